// The slide show's transitions. The platform's exact drawing is not public; these are looks of our
// own with the platform's inputs and defaults: a curling page, rotating stripes, a copier's light bar.
#include "SystemFilters_transitions_p.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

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
    const CIVector centre = finiteVector(context, "inputCenter", {150, 150});
    const double cx = centre.valueAtIndex(0), cy = centre.valueAtIndex(1);
    const float time = timeInput(context);
    const double angle = held(context, "inputAngle", 2, -1e6, 1e6);
    const float radius = float(held(context, "inputRadius", 150, 1, 1e7));
    const float compression = float(held(context, "inputCompression", 300, 1, 1e7));
    const float ca = float(std::cos(angle)), sa = float(std::sin(angle));
    const float toPhaseU = 1 / (2 * radius), toPhaseV = 1 / compression;
    return result(applyTransitionKernel(unitedExtent(source, target), {source, target}, {},
        [=](const auto* in, int, const auto& out) {
            // Each stripe shows the source, then blends for a fifth of its opening, then shows the
            // target: a row's moments are worked out first (a loop the compiler vectorises), and
            // then the row is mixed from the two pictures by them.
            thread_local std::vector<float> moments;
            moments.resize(size_t(out.width));
            float* m = moments.data();
            for (int r = 0; r < out.height; ++r) {
                const auto* a = alignedRow(in[0], out, r);
                const auto* b = alignedRow(in[1], out, r);
                auto* o = out.row(r);
                if (time <= 0 || time >= 1) {
                    copyRun(time >= 1 ? b : a, o, out.width);
                    continue;
                }
                const float dy = float(out.y + r + 0.5 - cy), dx0 = float(out.x + 0.5 - cx);
                // u and v run linearly along the row: u0 + c x ca and v0 - c x sa.
                const float u0 = dx0 * ca + dy * sa, v0 = -dx0 * sa + dy * ca;
                const auto phaseAt = [=](int c) {
                    return (u0 + float(c) * ca) * toPhaseU + std::abs(v0 - float(c) * sa) * toPhaseV;
                };
                // |u| and |v| are largest at the row's ends, so the phase is bounded there; where it
                // stays well within an int the floor needs no library call.
                const float bound = std::max(std::abs(phaseAt(0)), std::abs(phaseAt(out.width - 1))) + 1;
                const float opening = time * 1.2f;
                if (bound < float(1 << 22)) {
                    for (int c = 0; c < out.width; ++c) {
                        const float phase = phaseAt(c);
                        // The floor without a branch, so that the loop vectorises.
                        const float truncated = phase - float(int(phase));
                        const float within = truncated + float(truncated < 0);
                        m[c] = std::min(std::max((opening - within * 0.2f - within) * 5.0f + 0.5f, 0.0f), 1.0f);
                    }
                } else {
                    for (int c = 0; c < out.width; ++c) {
                        const float phase = phaseAt(c);
                        const float within = phase - std::floor(phase);
                        m[c] = std::clamp((opening - within * 0.2f - within) * 5.0f + 0.5f, 0.0f, 1.0f);
                    }
                }
                mixByWeights(a, b, m, o, out.width);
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
    const CIVector box = finiteVector(context, "inputExtent", {0, 0, 300, 300});
    const QColor tint = color(context, "inputColor", QColor::fromRgbF(0.6f, 1.0f, 0.8f, 1.0f));
    const float time = timeInput(context);
    const double angle = held(context, "inputAngle", 0, -1e6, 1e6);
    const float width = float(held(context, "inputWidth", 200, 0.1, 1e7));
    const float opacity = float(held(context, "inputOpacity", 1.3, 0, 1e7));
    const float ca = float(std::cos(angle)), sa = float(std::sin(angle));
    // The bar sweeps the extent's projection on the direction of travel, from before it to past it.
    const auto [lo, hi] = projection(box, ca, sa);
    const float position = float(lo - width + (hi - lo + 2 * width) * time);
    const float light[4] = {float(tint.redF()), float(tint.greenF()), float(tint.blueF()), 1.0f};
    return result(applyTransitionKernel(unitedExtent(source, target), {source, target}, {},
        [=](const auto* in, int, const auto& out) {
            for (int r = 0; r < out.height; ++r) {
                const auto* a = alignedRow(in[0], out, r);
                const auto* b = alignedRow(in[1], out, r);
                auto* o = out.row(r);
                const float py = float(out.y + r + 0.5);
                const auto along = [&](int c) { return float(out.x + c + 0.5) * ca + py * sa - position; };
                // d runs (nearly) linearly along the row: only within half the bar's width of its
                // centre (and a margin for rounding) is there light, and the copy's edge lies there
                // too; either side of that is one picture, copied as a run.
                int first = 0, end = out.width;
                const float reach = width * 0.5f + 2, d0 = along(0);
                const float centre = -d0 / ca, spread = reach / std::abs(ca);
                const float low = std::floor(centre - spread) - 1, high = std::ceil(centre + spread) + 2;
                if (std::isnan(low) || std::isnan(high)) {
                    // Numbers beyond any drawable frame: every pixel is worked out on its own.
                } else if (std::abs(ca) > 1e-6f) {
                    first = int(std::clamp(low, 0.0f, float(out.width)));
                    end = int(std::clamp(high, float(first), float(out.width)));
                } else if (!(std::abs(d0) < reach + 1)) {
                    first = end = out.width;
                }
                for (const auto& [from, to] : {std::pair{0, first}, std::pair{end, out.width}})
                    if (to > from)
                        copyRun((along(from) < 0 ? b : a) + ptrdiff_t(from) * 4, o + ptrdiff_t(from) * 4, to - from);
                for (int c = first; c < end; ++c) {
                    const float d = along(c);
                    auto* p = o + ptrdiff_t(c) * 4;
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
    const CIVector box = finiteVector(context, "inputExtent", {0, 0, 300, 300});
    const float time = timeInput(context);
    const double angle = held(context, "inputAngle", 0, -1e6, 1e6);
    const float radius = float(held(context, "inputRadius", 100, 0.01, 1e7));
    const float ca = float(std::cos(angle)), sa = float(std::sin(angle));
    const auto [lo, hi] = projection(box, ca, sa);
    // The fold line travels against the direction of the angle, from the far corner to past the
    // near one; what it has passed shows the target, and a band of the curl's width shows the
    // back of the page, darkening towards the fold.
    const float fold = float(hi + radius - (hi - lo + 2 * radius) * time);
    const bool hasBack = !backside.isNull();
    std::vector<CIImage> inputs{source, target};
    if (hasBack)
        inputs.push_back(backside);
    return result(applyTransitionKernel(unitedExtent(source, target), inputs, {},
        [=](const auto* in, int count, const auto& out) {
            for (int r = 0; r < out.height; ++r) {
                const auto* a = alignedRow(in[0], out, r);
                const auto* b = alignedRow(in[1], out, r);
                const auto* back = count > 2 ? alignedRow(in[2], out, r) : a;
                auto* o = out.row(r);
                const float py = float(out.y + r + 0.5);
                const auto along = [&](int c) { return float(out.x + c + 0.5) * ca + py * sa - fold; };
                // d runs (nearly) linearly along the row: only between the fold and a radius past
                // it (and a margin for rounding) is the back of the page; either side of that is
                // one picture, copied as a run.
                int first = 0, end = out.width;
                const float d0 = along(0);
                const float zero = -d0 / ca, full = (radius - d0) / ca;
                if (!std::isfinite(d0)) {
                    // Numbers beyond any drawable frame: every pixel is worked out on its own.
                } else if (std::abs(ca) > 1e-6f && std::isfinite(zero) && std::isfinite(full)) {
                    first = int(std::clamp(std::floor(std::min(zero, full)) - 1, 0.0f, float(out.width)));
                    end = int(std::clamp(std::ceil(std::max(zero, full)) + 2, float(first), float(out.width)));
                } else if (std::abs(ca) <= 1e-6f && (d0 < -1 || d0 > radius + 1)) {
                    first = end = out.width;
                }
                for (const auto& [from, to] : {std::pair{0, first}, std::pair{end, out.width}})
                    if (to > from)
                        copyRun((along(from) > 0 ? b : a) + ptrdiff_t(from) * 4, o + ptrdiff_t(from) * 4, to - from);
                for (int c = first; c < end; ++c) {
                    const float d = along(c);
                    auto* p = o + ptrdiff_t(c) * 4;
                    const auto* q = back + ptrdiff_t(c) * 4;
                    if (d > 0 && d < radius && q[3] > 0)
                        shadeRun(q, 0.55f + 0.45f * (d / radius), p, 1);
                    else
                        copyRun((d > 0 ? b : a) + ptrdiff_t(c) * 4, p, 1);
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
