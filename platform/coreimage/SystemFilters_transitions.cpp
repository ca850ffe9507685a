// The slide show's transitions. The platform's exact drawing is not public; these are looks of our
// own with the platform's inputs and defaults: a curling page, rotating stripes, a copier's light bar.
#include "SystemFilters_transitions_p.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace CIFilterBuiltin;
using namespace CIFilterBuiltin::transitions;

namespace {

// --- CIModTransition ---------------------------------------------------------------------------

constexpr FilterInput kModInputs[] = {
    imageInput("inputImage"),
    imageInput("inputTargetImage"),
    textInput("inputCenter", InputClass::Vector, AttributeType::Position, "[150 150]"),
    numberInput("inputTime", AttributeType::Time, 0, 0, 1, 0, 1, 0),
    numberInput("inputAngle", AttributeType::Angle, 2, 0, 0, -kPi, kPi, 0, kAll),
    numberInput("inputRadius", AttributeType::Distance, 150, 1, 1e300, 1, 200, 1, kAll),
    numberInput("inputCompression", AttributeType::Distance, 300, 1, 1e300, 1, 800, 1, kAll),
};

CIImageRef* modOutput(void*, FilterContext* context) noexcept
{
    const CIImage source = image(context, "inputImage"), target = image(context, "inputTargetImage");
    if (source.isNull() || target.isNull())
        return nullptr;
    const CIVector centre = vector(context, "inputCenter", {150, 150});
    const double cx = centre.valueAtIndex(0), cy = centre.valueAtIndex(1);
    const float time = float(std::clamp(number(context, "inputTime", 0), 0.0, 1.0));
    const double angle = number(context, "inputAngle", 2);
    const float radius = float(std::max(1.0, number(context, "inputRadius", 150)));
    const float compression = float(std::max(1.0, number(context, "inputCompression", 300)));
    const float ca = float(std::cos(angle)), sa = float(std::sin(angle));
    return result(CIImage::applyKernel(unitedExtent(source, target), {source, target}, {},
        [=](const PixelTile* in, int, const PixelTile& out) {
            for (int r = 0; r < out.height; ++r) {
                const float* a = in[0].row(r);
                const float* b = in[1].row(r);
                float* o = out.row(r);
                const float dy = float(out.y + r + 0.5 - cy);
                for (int c = 0; c < out.width; ++c) {
                    const float dx = float(out.x + c + 0.5 - cx);
                    const float u = dx * ca + dy * sa, v = -dx * sa + dy * ca;
                    // Stripes across the rotated axis; each opens at its own moment.
                    float phase = u / (2 * radius) + std::abs(v) / compression;
                    phase -= std::floor(phase);
                    const float t = std::clamp((time * 1.2f - phase * 0.2f - phase) * 5.0f + 0.5f, 0.0f, 1.0f);
                    mix(a + ptrdiff_t(c) * 4, b + ptrdiff_t(c) * 4, time >= 1 ? 1 : (time <= 0 ? 0 : t), o + ptrdiff_t(c) * 4);
                }
            }
        }));
}

// --- CICopyMachineTransition -------------------------------------------------------------------

constexpr FilterInput kCopyMachineInputs[] = {
    imageInput("inputImage"),
    imageInput("inputTargetImage"),
    textInput("inputExtent", InputClass::Vector, AttributeType::Rectangle, "[0 0 300 300]"),
    textInput("inputColor", InputClass::Color, AttributeType::OpaqueColor, "0.6 1 0.8 1"),
    numberInput("inputTime", AttributeType::Time, 0, 0, 1, 0, 1, 0),
    numberInput("inputAngle", AttributeType::Angle, 0, 0, 0, 0, 2 * kPi, 0, kAll),
    numberInput("inputWidth", AttributeType::Distance, 200, 0.1, 1e300, 0.1, 500, 200, kAll),
    numberInput("inputOpacity", AttributeType::Scalar, 1.3, 0, 1e300, 0, 3, 0, kAll),
};

CIImageRef* copyMachineOutput(void*, FilterContext* context) noexcept
{
    const CIImage source = image(context, "inputImage"), target = image(context, "inputTargetImage");
    if (source.isNull() || target.isNull())
        return nullptr;
    const CIVector box = vector(context, "inputExtent", {0, 0, 300, 300});
    const QColor tint = color(context, "inputColor", QColor::fromRgbF(0.6f, 1.0f, 0.8f, 1.0f));
    const float time = float(std::clamp(number(context, "inputTime", 0), 0.0, 1.0));
    const double angle = number(context, "inputAngle", 0);
    const float width = float(std::max(0.1, number(context, "inputWidth", 200)));
    const float opacity = float(std::max(0.0, number(context, "inputOpacity", 1.3)));
    const float ca = float(std::cos(angle)), sa = float(std::sin(angle));
    // The bar sweeps the extent's projection on the direction of travel, from before it to past it.
    const double x0 = box.valueAtIndex(0), y0 = box.valueAtIndex(1), bw = box.valueAtIndex(2), bh = box.valueAtIndex(3);
    double lo = 1e300, hi = -1e300;
    for (double px : {x0, x0 + bw})
        for (double py : {y0, y0 + bh}) {
            lo = std::min(lo, px * ca + py * sa);
            hi = std::max(hi, px * ca + py * sa);
        }
    const float position = float(lo - width + (hi - lo + 2 * width) * time);
    const float light[4] = {float(tint.redF()), float(tint.greenF()), float(tint.blueF()), 1.0f};
    return result(CIImage::applyKernel(unitedExtent(source, target), {source, target}, {},
        [=](const PixelTile* in, int, const PixelTile& out) {
            for (int r = 0; r < out.height; ++r) {
                const float* a = in[0].row(r);
                const float* b = in[1].row(r);
                float* o = out.row(r);
                const float py = float(out.y + r + 0.5);
                for (int c = 0; c < out.width; ++c) {
                    const float d = float(out.x + c + 0.5) * ca + py * sa - position;
                    float* p = o + ptrdiff_t(c) * 4;
                    // Behind the bar the copy (target) shows; under the bar its light.
                    mix(a + ptrdiff_t(c) * 4, b + ptrdiff_t(c) * 4, d < 0 ? 1.0f : 0.0f, p);
                    const float glow = std::clamp(opacity * (1.0f - std::abs(d) / (width * 0.5f)), 0.0f, 1.0f);
                    if (glow > 0)
                        mix(p, light, glow, p);
                }
            }
        }));
}

// --- CIPageCurlTransition ----------------------------------------------------------------------

constexpr FilterInput kPageCurlInputs[] = {
    imageInput("inputImage"),
    imageInput("inputTargetImage"),
    imageInput("inputBacksideImage"),
    imageInput("inputShadingImage"),
    textInput("inputExtent", InputClass::Vector, AttributeType::Rectangle, "[0 0 300 300]"),
    numberInput("inputTime", AttributeType::Time, 0, 0, 1, 0, 1, 0),
    numberInput("inputAngle", AttributeType::Angle, 0, -kPi, kPi, -kPi, kPi, 0, kAll | kInputHasRange),
    numberInput("inputRadius", AttributeType::Distance, 100, 0.01, 1e300, 0.01, 400, 0, kAll),
};

CIImageRef* pageCurlOutput(void*, FilterContext* context) noexcept
{
    const CIImage source = image(context, "inputImage"), target = image(context, "inputTargetImage");
    if (source.isNull() || target.isNull())
        return nullptr;
    const CIImage backside = image(context, "inputBacksideImage");
    const CIVector box = vector(context, "inputExtent", {0, 0, 300, 300});
    const float time = float(std::clamp(number(context, "inputTime", 0), 0.0, 1.0));
    const double angle = number(context, "inputAngle", 0);
    const float radius = float(std::max(0.01, number(context, "inputRadius", 100)));
    const float ca = float(std::cos(angle)), sa = float(std::sin(angle));
    const double x0 = box.valueAtIndex(0), y0 = box.valueAtIndex(1), bw = box.valueAtIndex(2), bh = box.valueAtIndex(3);
    double lo = 1e300, hi = -1e300;
    for (double px : {x0, x0 + bw})
        for (double py : {y0, y0 + bh}) {
            lo = std::min(lo, px * ca + py * sa);
            hi = std::max(hi, px * ca + py * sa);
        }
    // The fold line travels against the direction of the angle, from the far corner to past the
    // near one; what it has passed shows the target, and a band of the curl's width shows the
    // back of the page, darkening towards the fold.
    const float fold = float(hi + radius - (hi - lo + 2 * radius) * time);
    const bool hasBack = !backside.isNull();
    std::vector<CIImage> inputs{source, target};
    if (hasBack)
        inputs.push_back(backside);
    return result(CIImage::applyKernel(unitedExtent(source, target), inputs, {},
        [=](const PixelTile* in, int count, const PixelTile& out) {
            for (int r = 0; r < out.height; ++r) {
                const float* a = in[0].row(r);
                const float* b = in[1].row(r);
                const float* back = count > 2 ? in[2].row(r) : a;
                float* o = out.row(r);
                const float py = float(out.y + r + 0.5);
                for (int c = 0; c < out.width; ++c) {
                    const float d = float(out.x + c + 0.5) * ca + py * sa - fold;
                    float* p = o + ptrdiff_t(c) * 4;
                    const float* under = d > 0 ? b + ptrdiff_t(c) * 4 : a + ptrdiff_t(c) * 4;
                    std::copy(under, under + 4, p);
                    if (d > 0 && d < radius) {
                        const float shade = 0.55f + 0.45f * (d / radius);
                        const float* q = back + ptrdiff_t(c) * 4;
                        const float rgba[4] = {q[0] * shade, q[1] * shade, q[2] * shade, q[3]};
                        mix(p, rgba, q[3] > 0 ? 1.0f : 0.0f, p);
                    }
                }
            }
        }));
}

} // namespace

void registerTransitionFilters(FilterRegistry* registry)
{
    add(registry, "CIPageCurlTransition", "Page Curl", kCategories, std::size(kCategories), kPageCurlInputs,
        std::size(kPageCurlInputs), pageCurlOutput);
    add(registry, "CIModTransition", "Mod", kCategories, std::size(kCategories), kModInputs, std::size(kModInputs),
        modOutput);
    add(registry, "CICopyMachineTransition", "Copy Machine", kCategories, std::size(kCategories),
        kCopyMachineInputs, std::size(kCopyMachineInputs), copyMachineOutput);
}
