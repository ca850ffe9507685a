// The old-time photo filter "OldTimeSepia": a brown-toned monochrome with per-channel adjustments
// and a share of the original image.
#include "FilterRegistration.h"
#include "OldTimeSepiaFactors.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

namespace {

const FilterHost* g_host = nullptr;

constexpr uint32_t kAll = kInputHasDefault | kInputHasRange | kInputHasSlider | kInputHasIdentity;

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
// original by the share. The powers come from a table built once per output image.
struct Kernel
{
    static constexpr int kSteps = 4096;
    float curve[3][kSteps + 2];
    float share;

    Kernel(const float factors[3], float originalShare) : share(originalShare)
    {
        for (int c = 0; c < 3; ++c) {
            for (int i = 0; i <= kSteps; ++i)
                curve[c][i] = std::pow(float(i) / kSteps, factors[c]);
            curve[c][kSteps + 1] = curve[c][kSteps];
        }
    }

    float tone(int channel, float luma) const
    {
        const float position = std::clamp(luma, 0.0f, 1.0f) * kSteps;
        const int index = int(position);
        const float fraction = position - float(index);
        return curve[channel][index] + (curve[channel][index + 1] - curve[channel][index]) * fraction;
    }
};

void renderOldTime(const void* userData, const PixelTile* inputs, uint32_t, const PixelTile* output) noexcept
{
    const Kernel& k = *static_cast<const Kernel*>(userData);
    const PixelTile& in = inputs[0];
    const float keep = k.share, tone = 1.0f - k.share;
    for (int r = 0; r < output->height; ++r) {
        const float* p = in.row(r);
        float* o = output->row(r);
        for (int c = 0; c < output->width; ++c, p += 4, o += 4) {
            const float a = p[3];
            if (a <= 0.0f) {
                o[0] = o[1] = o[2] = o[3] = 0.0f;
                continue;
            }
            const float inverse = a >= 1.0f ? 1.0f : 1.0f / a;
            const float red = p[0] * inverse, green = p[1] * inverse, blue = p[2] * inverse;
            const float luma = 0.299f * red + 0.587f * green + 0.114f * blue;
            o[0] = std::clamp(k.tone(0, luma) * tone + red * keep, 0.0f, 1.0f) * a;
            o[1] = std::clamp(k.tone(1, luma) * tone + green * keep, 0.0f, 1.0f) * a;
            o[2] = std::clamp(k.tone(2, luma) * tone + blue * keep, 0.0f, 1.0f) * a;
            o[3] = a;
        }
    }
}

void releaseKernel(void* userData) noexcept
{
    delete static_cast<Kernel*>(userData);
}

float numberOrZero(FilterContext* context, const char* key)
{
    double value = 0;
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
    call.render = renderOldTime;
    call.userData = kernel;
    call.releaseUserData = releaseKernel;
    return g_host->applyKernel(&call); // the host releases the kernel data, also on failure
}

} // namespace

QAVO_PLUGIN_EXPORT int qavoRegisterFilters(FilterRegistry* registry) noexcept
{
    if (!registry || registry->size < sizeof(FilterRegistry) || registry->abiVersion != kFilterAbiVersion
        || !registry->host || registry->host->size < sizeof(FilterHost))
        return -1;
    g_host = registry->host;
    FilterDescription description;
    description.name = "OldTimeSepia";
    description.displayName = "Old Time Photo";
    description.description = "A filter that applies an 'Old time' effect, similar to Sepia tone";
    description.categories = kCategories;
    description.categoryCount = std::size(kCategories);
    description.inputs = kInputs;
    description.inputCount = std::size(kInputs);
    description.outputImage = outputImage;
    return registry->add(registry, &description);
}
