// The old-time photo filter "OldTimeSepia": a brown-toned monochrome with per-channel adjustments
// and a share of the original image.
#include "FilterKernelSupport.h"
#include "FilterRegistration.h"
#include "OldTimeSepiaFactors.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

namespace {

// Offers one photo filter to a host program and renders it on request. The exported entry point at
// the end stores the host's function table in this pointer and registers the filter's description.
// The output callback depends on that pointer, so registration has to come first. For each output
// image the callback reads the inputs, builds a kernel with its own lookup tables and passes it to
// the host together with the render and release functions. Rendering then needs nothing but that
// kernel and the pixel tiles.
const FilterHost* g_host = nullptr;

constexpr uint32_t kAll = kInputHasDefault | kInputHasRange | kInputHasSlider | kInputHasIdentity;

// With the defaults the channel factors are 1 / 1.43 = 0.699 for red, 1.09 for green and 1.31 for
// blue. A grey of 0.5 is toned to 0.616, 0.470 and 0.403, and mixing in a share of 0.2 of the
// original gives 0.593, 0.476 and 0.423.
constexpr FilterInput kInputs[] = {
    imageInput("inputImage"),
    described(numberInput("inputAdjustRed", AttributeType::Scalar, 0.43, -1, 1, -1, 1, 0, kAll), "Red",
              "The amount of Red adjustment"),
    described(numberInput("inputAdjustGreen", AttributeType::Scalar, -0.09, -1, 1, -1, 1, 0, kAll), "Green",
              "The amount of Green adjustment"),
    described(numberInput("inputAdjustBlue", AttributeType::Scalar, -0.31, -1, 1, -1, 1, 0, kAll), "Blue",
              "The amount of Blue adjustment"),
    described(numberInput("inputHowMuch", AttributeType::Scalar, 0.2, 0, 1, 0, 1, 0, kAll), "Original",
              "The amount of Original Image content"),
};

const char* const kCategories[] = {"CICategoryColorEffect", "CICategoryStillImage", "CICategoryVideo"};

// The kernel "oldTime2": the luminance raised per channel to that channel's factor (a factor below 1
// lifts the channel, above 1 holds it back, so the defaults give a warm brown), then mixed with the
// original by the share. The three curves are tabulated once per output image and read at the
// nearest of 4096 steps, well within an 8-bit level.
struct Kernel
{
    static constexpr int kSteps = 4096;
    // One entry more than the steps, because a luminance of exactly 1 reads index 4096.
    float curve[3][kSteps + 1];
    float share;

    Kernel(const float factors[3], float originalShare) : share(originalShare)
    {
        for (int c = 0; c < 3; ++c)
            for (int i = 0; i <= kSteps; ++i)
                curve[c][i] = std::pow(float(i) / kSteps, factors[c]);
    }
};

void renderOldTime(const void* userData, const PixelTile* inputs, uint32_t, const PixelTile* output) noexcept
{
    using namespace FilterKernel;
    const Kernel& k = *static_cast<const Kernel*>(userData);
    const Vec keep = splat(k.share), tone = splat(1.0f - k.share);
    for (int r = 0; r < output->height; ++r) {
        forEachQuad(inputs[0].row(r), output->row(r), output->width, [&](const float* from, float* to, int) {
            Quad q = load(from);
            // The curves are not linear, so they need colour that is free of alpha: a grey of 0.5
            // at half opacity is stored as 0.25 and would otherwise read the wrong entry. The last
            // step multiplies by alpha again.
            const Vec inverse = inverseAlpha(q.a);
            const Vec red = _mm_mul_ps(q.r, inverse), green = _mm_mul_ps(q.g, inverse), blue = _mm_mul_ps(q.b, inverse);
            // The weights add up to 1, so a grey keeps its value. The clamp keeps the table index
            // in 0..4096 for colours outside 0..1.
            const Vec luma = clamp01(_mm_add_ps(_mm_add_ps(_mm_mul_ps(red, splat(0.299f)), _mm_mul_ps(green, splat(0.587f))),
                                                _mm_mul_ps(blue, splat(0.114f))));
            // The conversion truncates, so adding 0.5 first rounds to the nearest step: 0.3 gives
            // 1229.3 and reads entry 1229, while 1 gives 4096.5 and still reads the last entry.
            // The aligned store requires the 16-byte alignment.
            alignas(16) int32_t at[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(at),
                            _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(luma, splat(float(Kernel::kSteps))), splat(0.5f))));
            auto toned = [&](int c) {
                const float* curve = k.curve[c];
                return _mm_setr_ps(curve[at[0]], curve[at[1]], curve[at[2]], curve[at[3]]);
            };
            // The original enters the mix unclamped; only the sum is limited to 0..1. Alpha itself
            // passes through unchanged.
            q.r = _mm_mul_ps(clamp01(_mm_add_ps(_mm_mul_ps(toned(0), tone), _mm_mul_ps(red, keep))), q.a);
            q.g = _mm_mul_ps(clamp01(_mm_add_ps(_mm_mul_ps(toned(1), tone), _mm_mul_ps(green, keep))), q.a);
            q.b = _mm_mul_ps(clamp01(_mm_add_ps(_mm_mul_ps(toned(2), tone), _mm_mul_ps(blue, keep))), q.a);
            store(to, q);
        });
    }
}

void releaseKernel(void* userData) noexcept
{
    delete static_cast<Kernel*>(userData);
}

float numberOrZero(FilterContext* context, const char* key)
{
    double value = 0;
    // An input the host cannot supply counts as 0, which means factor 1 for an adjustment and no
    // original for the share.
    return g_host->number(context, key, &value) ? float(value) : 0.0f;
}

CIImageRef* outputImage(void*, FilterContext* context) noexcept
{
    const CIImageRef* input = g_host->image(context, "inputImage");
    if (!input)
        return nullptr;
    const float factors[3] = {OldTimeSepiaFactors::channelFactor(numberOrZero(context, "inputAdjustRed")),
                              OldTimeSepiaFactors::channelFactor(numberOrZero(context, "inputAdjustGreen")),
                              OldTimeSepiaFactors::channelFactor(numberOrZero(context, "inputAdjustBlue"))};
    // This function is noexcept, so a throwing allocation would end the program; a null result
    // becomes "no image" instead.
    auto* kernel = new (std::nothrow) Kernel(factors, OldTimeSepiaFactors::originalShare(numberOrZero(context, "inputHowMuch")));
    if (!kernel)
        return nullptr;
    // An image without bounds keeps them (the result covers the input's domain).
    double extent[4] = {-8.98846567431158e307, -8.98846567431158e307, 1.79769313486231e308, 1.79769313486231e308};
    g_host->imageExtent(input, extent);
    const CIImageRef* images[] = {input};
    KernelCall call;
    std::copy(extent, extent + 4, call.extent);
    call.images = images;
    call.imageCount = 1;
    // Holds because each output pixel is computed from the input pixel at the same position alone;
    // a kernel that read neighbours could not set it.
    call.flags = kKernelPointwise;
    call.render = renderOldTime;
    call.userData = kernel;
    call.releaseUserData = releaseKernel;
    return g_host->applyKernel(&call); // the host releases the kernel data, also on failure
}

} // namespace

QAVO_PLUGIN_EXPORT int qavoRegisterFilters(FilterRegistry* registry) noexcept
{
    if (!isUsableFilterRegistry(registry))
        return -1;
    g_host = registry->host;
    FilterDescription description;
    description.name = "OldTimeSepia";
    description.displayName = "Old Time Photo";
    description.description = "A filter that applies an 'Old time' effect, similar to Sepia tone";
    // The category and input arrays have static storage, so pointers to them outlive this call,
    // unlike the description itself.
    description.categories = kCategories;
    description.categoryCount = std::size(kCategories);
    description.inputs = kInputs;
    description.inputCount = std::size(kInputs);
    description.outputImage = outputImage;
    return registry->add(registry, &description);
}
