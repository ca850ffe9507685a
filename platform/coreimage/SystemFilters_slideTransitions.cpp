// More of the slide show's transitions, with the platform's names, inputs and defaults and looks of
// our own: a ring wave that leaves the target behind it, a soft edge sweeping across, a plain
// dissolve, a burst of light with rays, and the picture folding down like an accordion.
#include "SystemFilters_transitions_p.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace CIFilterBuiltin;
using namespace CIFilterBuiltin::transitions;

namespace {

// A number input held to [low, high]; a value that is not finite counts as the fallback.
double held(FilterContext* context, const char* key, double fallback, double low, double high)
{
    const double value = number(context, key, fallback);
    return std::clamp(std::isfinite(value) ? value : fallback, low, high);
}

float timeInput(FilterContext* context)
{
    return float(held(context, "inputTime", 0, 0, 1));
}

// A vector input whose components are all finite and of a drawable size, else the fallback.
CIVector finiteVector(FilterContext* context, const char* key, const CIVector& fallback)
{
    const CIVector value = vector(context, key, fallback);
    for (qsizetype i = 0; i < fallback.count(); ++i)
        if (!std::isfinite(value.valueAtIndex(i)) || std::abs(value.valueAtIndex(i)) > 1e7)
            return fallback;
    return value;
}

// Where a rectangle lies along a direction: the least and greatest projection of its corners.
std::pair<double, double> projection(const CIVector& box, double ca, double sa)
{
    const double x0 = box.valueAtIndex(0), y0 = box.valueAtIndex(1), w = box.valueAtIndex(2), h = box.valueAtIndex(3);
    double lo = 1e300, hi = -1e300;
    for (double px : {x0, x0 + w})
        for (double py : {y0, y0 + h}) {
            lo = std::min(lo, px * ca + py * sa);
            hi = std::max(hi, px * ca + py * sa);
        }
    return {lo, hi};
}

// The pixel of a tile nearest to an image position, held to the tile's edge.
inline const float* nearest(const PixelTile& tile, float x, float y)
{
    const int c = std::clamp(int(std::floor(x)) - tile.x, 0, tile.width - 1);
    const int r = std::clamp(int(std::floor(y)) - tile.y, 0, tile.height - 1);
    return tile.row(r) + ptrdiff_t(c) * 4;
}

// Row spans: most of a transition's frame is one picture or the other, so whole runs of a row are
// copied (copyRun) or mixed at one rate, and only the moving edge is worked out pixel by pixel.
inline void mixRun(const float* a, const float* b, float t, float* out, int count)
{
    for (int i = 0; i < count * 4; ++i)
        out[i] = a[i] + (b[i] - a[i]) * t;
}

inline void mixRunWithColor(const float* a, const float* color, float t, float* out, int count)
{
    for (int c = 0; c < count; ++c)
        for (int k = 0; k < 4; ++k)
            out[c * 4 + k] = a[c * 4 + k] + (color[k] - a[c * 4 + k]) * t;
}

// The columns [first, end) of a row of `width` whose centres lie within `half` of `centre`
// (columns counted from the row's `originX`); empty when `half` is not positive. `inward` keeps only
// columns certainly inside, otherwise every column that may be.
std::pair<int, int> columnsWithin(float centre, float half, int originX, int width, bool inward)
{
    if (!(half > 0))
        return {0, 0};
    const float from = centre - half - float(originX) - 0.5f, to = centre + half - float(originX) - 0.5f;
    const float first = inward ? std::ceil(from) + 1 : std::floor(from) - 1;
    const float end = inward ? std::floor(to) : std::ceil(to) + 2;
    const int a = int(std::clamp(first, 0.0f, float(width)));
    const int b = int(std::clamp(end, float(a), float(width)));
    return {a, b};
}

// A tile's row that lines up with the output's row r and column 0.
inline const float* alignedRow(const PixelTile& tile, const PixelTile& out, int r)
{
    return tile.row(out.y + r - tile.y) + ptrdiff_t(out.x - tile.x) * 4;
}

// --- CIDissolveTransition ----------------------------------------------------------------------

constexpr FilterInput kDissolveInputs[] = {
    imageInput("inputImage"),
    imageInput("inputTargetImage"),
    numberInput("inputTime", AttributeType::Time, 0, 0, 1, 0, 1, 0),
};

CIImageRef* dissolveOutput(void*, FilterContext* context) noexcept
{
    const CIImage source = image(context, "inputImage"), target = image(context, "inputTargetImage");
    if (source.isNull() || target.isNull())
        return nullptr;
    const float time = timeInput(context);
    return result(CIImage::applyKernel(unitedExtent(source, target), {source, target}, {},
        [=](const PixelTile* in, int, const PixelTile& out) {
            const int n = out.width * 4;
            for (int r = 0; r < out.height; ++r) {
                const float* a = in[0].row(r);
                const float* b = in[1].row(r);
                float* o = out.row(r);
                for (int i = 0; i < n; ++i)
                    o[i] = a[i] + (b[i] - a[i]) * time;
            }
        },
        true));
}

// --- CISwipeTransition -------------------------------------------------------------------------

constexpr FilterInput kSwipeInputs[] = {
    imageInput("inputImage"),
    imageInput("inputTargetImage"),
    textInput("inputExtent", InputClass::Vector, AttributeType::Rectangle, "[0 0 300 300]"),
    textInput("inputColor", InputClass::Color, AttributeType::OpaqueColor, "1 1 1 1"),
    numberInput("inputTime", AttributeType::Time, 0, 0, 1, 0, 1, 0),
    numberInput("inputAngle", AttributeType::Angle, 0, 0, 0, -kPi, kPi, 0, kAll),
    numberInput("inputWidth", AttributeType::Distance, 300, 0.1, 1e300, 0.1, 1000, 300, kAll),
    numberInput("inputOpacity", AttributeType::Scalar, 0, 0, 1e300, 0, 1, 0, kAll),
};

CIImageRef* swipeOutput(void*, FilterContext* context) noexcept
{
    const CIImage source = image(context, "inputImage"), target = image(context, "inputTargetImage");
    if (source.isNull() || target.isNull())
        return nullptr;
    const CIVector box = finiteVector(context, "inputExtent", {0, 0, 300, 300});
    const QColor tint = color(context, "inputColor", Qt::white);
    const float time = timeInput(context);
    const double angle = held(context, "inputAngle", 0, -1e6, 1e6);
    const float width = float(held(context, "inputWidth", 300, 0.1, 1e7));
    const float opacity = float(held(context, "inputOpacity", 0, 0, 1));
    const float ca = float(std::cos(angle)), sa = float(std::sin(angle));
    // The soft edge travels along the angle from before the extent to past it; behind it the
    // target shows, across it the two pictures blend under a touch of the colour.
    const auto [lo, hi] = projection(box, ca, sa);
    const float position = float(lo - width + (hi - lo + width) * time);
    const float light[4] = {float(tint.redF()), float(tint.greenF()), float(tint.blueF()), 1.0f};
    return result(CIImage::applyKernel(unitedExtent(source, target), {source, target}, {},
        [=](const PixelTile* in, int, const PixelTile& out) {
            for (int r = 0; r < out.height; ++r) {
                const float* a = in[0].row(r);
                const float* b = in[1].row(r);
                float* o = out.row(r);
                const float py = float(out.y + r + 0.5) * sa;
                // d runs linearly along the row; only where it lies between 0 and 1 is there a blend.
                const float d0 = (float(out.x + 0.5) * ca + py - position) / width, step = ca / width;
                int first = 0, end = out.width;
                if (std::abs(step) > 1e-9f) {
                    const float zero = -d0 / step, one = (1 - d0) / step;
                    first = int(std::clamp(std::floor(std::min(zero, one)) - 1, 0.0f, float(out.width)));
                    end = int(std::clamp(std::ceil(std::max(zero, one)) + 2, float(first), float(out.width)));
                } else if (d0 <= 0 || d0 >= 1) {
                    first = end = out.width;
                }
                for (const auto& [from, to] : {std::pair{0, first}, std::pair{end, out.width}}) {
                    if (to <= from)
                        continue;
                    const bool source = d0 + step * float(from) >= 1;
                    copyRun((source ? a : b) + ptrdiff_t(from) * 4, o + ptrdiff_t(from) * 4, to - from);
                }
                for (int c = first; c < end; ++c) {
                    const float d = d0 + step * float(c);
                    float* p = o + ptrdiff_t(c) * 4;
                    mix(b + ptrdiff_t(c) * 4, a + ptrdiff_t(c) * 4, std::clamp(d, 0.0f, 1.0f), p);
                    if (opacity > 0 && d > 0 && d < 1)
                        mix(p, light, opacity * (1.0f - std::abs(2 * d - 1)), p);
                }
            }
        }));
}

// --- CIRippleTransition ------------------------------------------------------------------------

constexpr FilterInput kRippleInputs[] = {
    imageInput("inputImage"),
    imageInput("inputTargetImage"),
    imageInput("inputShadingImage"),
    textInput("inputCenter", InputClass::Vector, AttributeType::Position, "[150 150]"),
    textInput("inputExtent", InputClass::Vector, AttributeType::Rectangle, "[0 0 300 300]"),
    numberInput("inputTime", AttributeType::Time, 0, 0, 1, 0, 1, 0),
    numberInput("inputWidth", AttributeType::Distance, 100, 1, 1e300, 10, 300, 100, kAll),
    numberInput("inputScale", AttributeType::Scalar, 50, -50, 50, -50, 50, 0, kAll | kInputHasRange),
};

CIImageRef* rippleOutput(void*, FilterContext* context) noexcept
{
    const CIImage source = image(context, "inputImage"), target = image(context, "inputTargetImage");
    if (source.isNull() || target.isNull())
        return nullptr;
    const CIVector centre = finiteVector(context, "inputCenter", {150, 150});
    const CIVector box = finiteVector(context, "inputExtent", {0, 0, 300, 300});
    const float time = timeInput(context);
    const float width = float(held(context, "inputWidth", 100, 1, 1e7));
    const float scale = float(held(context, "inputScale", 50, -50, 50));
    const float cx = float(centre.valueAtIndex(0)), cy = float(centre.valueAtIndex(1));
    // The ring starts at the centre and has passed the farthest corner of the extent at the end.
    float reach = 0;
    for (double px : {box.valueAtIndex(0), box.valueAtIndex(0) + box.valueAtIndex(2)})
        for (double py : {box.valueAtIndex(1), box.valueAtIndex(1) + box.valueAtIndex(3)})
            reach = std::max(reach, float(std::hypot(px - cx, py - cy)));
    const float radius = (reach + width) * time - width / 2;
    const float half = width / 2;
    const int margin = int(std::ceil(std::abs(scale))) + 1;
    // Pushed pixels are taken from inside the pictures, never from the clear beyond their edges.
    const QRectF extent = unitedExtent(source, target);
    const bool bounded = !CIImage::isInfinite(extent);
    const float left = float(extent.left()), right = float(extent.right()) - 0.5f;
    // Pixels are pushed sideways only, so a band of rows reads the same rows of its inputs: render
    // bands are a few rows high, and reading rows above and below would cost many times the band.
    const CIImage::RegionOfInterest widened = [margin](const QRect& d) { return d.adjusted(-margin, 0, margin, 0); };
    return result(CIImage::applyKernel(extent, {source, target}, {widened, widened},
        [=](const PixelTile* in, int, const PixelTile& out) {
            const float inner = radius - half, outer = radius + half;
            for (int r = 0; r < out.height; ++r) {
                float* o = out.row(r);
                const float* a = alignedRow(in[0], out, r);
                const float* b = alignedRow(in[1], out, r);
                const float y = float(out.y + r + 0.5);
                const float dy = y - cy;
                // Beyond the ring the source, inside it the target, across it the wave.
                const auto [ringFirst, ringEnd] = columnsWithin(cx, std::sqrt(std::max(0.0f, outer * outer - dy * dy)) * (outer > 0),
                                                                out.x, out.width, false);
                const auto [insideFirst, insideEnd] = inner > std::abs(dy)
                    ? columnsWithin(cx, std::sqrt(inner * inner - dy * dy), out.x, out.width, true)
                    : std::pair<int, int>{ringFirst, ringFirst};
                copyRun(a, o, ringFirst);
                copyRun(a + ptrdiff_t(ringEnd) * 4, o + ptrdiff_t(ringEnd) * 4, out.width - ringEnd);
                copyRun(b + ptrdiff_t(insideFirst) * 4, o + ptrdiff_t(insideFirst) * 4, insideEnd - insideFirst);
                for (int c = ringFirst; c < ringEnd; ++c) {
                    if (c == insideFirst && insideEnd > insideFirst) {
                        c = insideEnd - 1;
                        continue;
                    }
                    const float x = float(out.x + c + 0.5);
                    const float dx = x - cx;
                    const float d = std::sqrt(dx * dx + dy * dy);
                    const float p = (d - radius) / half;   // -1 .. 1 across the ring
                    float* q = o + ptrdiff_t(c) * 4;
                    if (p <= -1 || p >= 1) {
                        const float* s = (p <= -1 ? b : a) + ptrdiff_t(c) * 4;
                        std::copy(s, s + 4, q);
                        continue;
                    }
                    // Inside the ring the picture is pushed along the radius and lit on the wave's slope.
                    // sin(πp) and cos(πp) by parabolas: close enough for a wave, and cheap.
                    const float wave = 4 * p * (1 - std::abs(p));
                    const float push = scale * wave * (1 - std::abs(p)) / std::max(d, 1.0f);
                    float sx = x + dx * push;
                    if (bounded)
                        sx = std::clamp(sx, left, right);
                    const float* s = nearest(in[p < 0 ? 1 : 0], sx, y);
                    const float shifted = p > 0.5f ? p - 1.5f : p + 0.5f;
                    const float light = 0.25f * 4 * shifted * (1 - std::abs(shifted)) * (1 - std::abs(p));
                    for (int k = 0; k < 3; ++k)
                        q[k] = std::clamp(s[k] + light * s[3], 0.0f, s[3]);
                    q[3] = s[3];
                }
            }
        }));
}

// --- CIFlashTransition -------------------------------------------------------------------------

constexpr FilterInput kFlashInputs[] = {
    imageInput("inputImage"),
    imageInput("inputTargetImage"),
    textInput("inputCenter", InputClass::Vector, AttributeType::Position, "[150 150]"),
    textInput("inputExtent", InputClass::Vector, AttributeType::Rectangle, "[0 0 300 300]"),
    textInput("inputColor", InputClass::Color, AttributeType::OpaqueColor, "1 0.8 0.6 1"),
    numberInput("inputTime", AttributeType::Time, 0, 0, 1, 0, 1, 0),
    numberInput("inputMaxStriationRadius", AttributeType::Scalar, 2.58, 0, 10, 0, 10, 0, kAll | kInputHasRange),
    numberInput("inputStriationStrength", AttributeType::Scalar, 0.5, 0, 3, 0, 3, 0, kAll | kInputHasRange),
    numberInput("inputStriationContrast", AttributeType::Scalar, 1.375, 0, 5, 0, 5, 0, kAll | kInputHasRange),
    numberInput("inputFadeThreshold", AttributeType::Scalar, 0.85, 0, 1, 0, 1, 0, kAll | kInputHasRange),
};

CIImageRef* flashOutput(void*, FilterContext* context) noexcept
{
    const CIImage source = image(context, "inputImage"), target = image(context, "inputTargetImage");
    if (source.isNull() || target.isNull())
        return nullptr;
    const CIVector centre = finiteVector(context, "inputCenter", {150, 150});
    const CIVector box = finiteVector(context, "inputExtent", {0, 0, 300, 300});
    const QColor tint = color(context, "inputColor", QColor::fromRgbF(1.0f, 0.8f, 0.6f, 1.0f));
    const float time = timeInput(context);
    const float striationRadius = float(held(context, "inputMaxStriationRadius", 2.58, 0, 10));
    const float strength = float(held(context, "inputStriationStrength", 0.5, 0, 3));
    const float contrast = float(held(context, "inputStriationContrast", 1.375, 0, 5));
    const float threshold = float(held(context, "inputFadeThreshold", 0.85, 0.01, 1));
    const float cx = float(centre.valueAtIndex(0)), cy = float(centre.valueAtIndex(1));
    // The light swells from the centre over the first half and ebbs over the second, when the
    // target is already underneath; above the threshold it covers everything.
    const float flash = 1 - std::abs(2 * time - 1);
    const float diagonal = float(std::hypot(box.valueAtIndex(2), box.valueAtIndex(3)));
    const float reach = std::max(1.0f, flash * diagonal * (0.25f + striationRadius / 5.16f));
    const float floorLight = flash >= threshold ? 1.0f : std::pow(flash / threshold, 3.0f);
    const bool showTarget = time >= 0.5f;
    const float light[4] = {float(tint.redF()), float(tint.greenF()), float(tint.blueF()), 1.0f};
    return result(CIImage::applyKernel(unitedExtent(source, target), {source, target}, {},
        [=](const PixelTile* in, int, const PixelTile& out) {
            // Rays reach at most 1 + 0.2 x strength times the light's radius; beyond that the
            // picture only takes the overall glow.
            const float lit = flash > 0 && floorLight < 1 ? reach * (1 + 0.2f * strength) : 0.0f;
            for (int r = 0; r < out.height; ++r) {
                const float* base = in[showTarget ? 1 : 0].row(r);
                float* o = out.row(r);
                const float dy = float(out.y + r + 0.5) - cy;
                const auto [first, end] = columnsWithin(cx, std::sqrt(std::max(0.0f, lit * lit - dy * dy)), out.x, out.width, false);
                for (const auto& [from, to] : {std::pair{0, first}, std::pair{end, out.width}}) {
                    if (floorLight <= 0)
                        copyRun(base + ptrdiff_t(from) * 4, o + ptrdiff_t(from) * 4, to - from);
                    else
                        mixRunWithColor(base + ptrdiff_t(from) * 4, light, floorLight, o + ptrdiff_t(from) * 4, to - from);
                }
                for (int c = first; c < end; ++c) {
                    const float dx = float(out.x + c + 0.5) - cx;
                    const float d = std::sqrt(dx * dx + dy * dy);
                    // Eight rays: cos 8θ from cos θ, without an arc tangent per pixel.
                    const float u = d > 0 ? dx / d : 1.0f, u2 = u * u;
                    const float rays = 128 * u2 * u2 * u2 * u2 - 256 * u2 * u2 * u2 + 160 * u2 * u2 - 32 * u2 + 1;
                    const float k = flash <= 0 ? 0.0f : std::clamp((1 - d / (reach * (1 + 0.2f * strength * rays))) * (1 + contrast * flash), 0.0f, 1.0f);
                    mix(base + ptrdiff_t(c) * 4, light, std::max(k, floorLight), o + ptrdiff_t(c) * 4);
                }
            }
        }));
}

// --- CIAccordionFoldTransition -----------------------------------------------------------------

constexpr FilterInput kAccordionInputs[] = {
    imageInput("inputImage"),
    imageInput("inputTargetImage"),
    numberInput("inputBottomHeight", AttributeType::Distance, 0, 0, 1e300, 0, 1000, 0, kAll),
    numberInput("inputNumberOfFolds", AttributeType::Scalar, 3, 1, 50, 1, 50, 3, kAll | kInputHasRange),
    numberInput("inputFoldShadowAmount", AttributeType::Scalar, 0.1, 0, 1, 0, 1, 0.1, kAll | kInputHasRange),
    numberInput("inputTime", AttributeType::Time, 0, 0, 1, 0, 1, 0),
};

CIImageRef* accordionOutput(void*, FilterContext* context) noexcept
{
    const CIImage source = image(context, "inputImage"), target = image(context, "inputTargetImage");
    if (source.isNull() || target.isNull())
        return nullptr;
    const QRectF sourceExtent = source.extent();
    if (CIImage::isInfinite(sourceExtent) || sourceExtent.isEmpty())
        return result(target);
    const float time = timeInput(context);
    const float fullHeight = float(sourceExtent.height());
    const float bottom = float(held(context, "inputBottomHeight", 0, 0, fullHeight));
    const float folds = float(std::round(held(context, "inputNumberOfFolds", 3, 1, 50)));
    const float shadow = float(held(context, "inputFoldShadowAmount", 0.1, 0, 1));
    const float y0 = float(sourceExtent.y());
    // The picture folds down onto its bottom edge, pleated in 2 x folds panels that turn away from
    // the light as it closes; what it leaves open shows the target.
    const float height = std::max(1e-3f, fullHeight - (fullHeight - bottom) * time);
    const float stretch = fullHeight / height;
    const CIImage::RegionOfInterest rows = [=](const QRect& d) {
        const int top = int(std::floor(y0 + (d.top() - y0) * stretch)) - 1;
        const int end = int(std::ceil(y0 + (d.bottom() + 1 - y0) * stretch)) + 1;
        const int lowest = int(std::floor(y0)), highest = int(std::ceil(y0 + fullHeight));
        const int from = std::clamp(top, lowest, highest - 1), to = std::clamp(end, from + 1, highest);
        return QRect(d.x(), from, d.width(), to - from);
    };
    return result(CIImage::applyKernel(unitedExtent(source, target), {source, target}, {rows, {}},
        [=](const PixelTile* in, int, const PixelTile& out) {
            for (int r = 0; r < out.height; ++r) {
                const float y = float(out.y + r + 0.5) - y0;
                float* o = out.row(r);
                if (y < 0 || y >= height) {
                    const float* b = in[1].row(r);
                    std::copy(b, b + ptrdiff_t(out.width) * 4, o);
                    continue;
                }
                const float along = y / height * 2 * folds;
                const int panel = int(along);
                const float within = along - float(panel);
                const float shade = 1 - shadow * time * 4 * (panel % 2 ? within : 1 - within);
                const float* s = nearest(in[0], float(out.x) + 0.5f, y0 + y * stretch);
                const float factor = std::max(0.0f, shade);
                for (int c = 0; c < out.width; ++c) {
                    for (int k = 0; k < 3; ++k)
                        o[c * 4 + k] = s[c * 4 + k] * factor;
                    o[c * 4 + 3] = s[c * 4 + 3];
                }
            }
        }));
}

} // namespace

void registerSlideTransitionFilters(FilterRegistry* registry)
{
    add(registry, "CIRippleTransition", "Ripple", kCategories, std::size(kCategories), kRippleInputs,
        std::size(kRippleInputs), rippleOutput);
    add(registry, "CISwipeTransition", "Swipe", kCategories, std::size(kCategories), kSwipeInputs,
        std::size(kSwipeInputs), swipeOutput);
    add(registry, "CIDissolveTransition", "Dissolve", kCategories, std::size(kCategories), kDissolveInputs,
        std::size(kDissolveInputs), dissolveOutput);
    add(registry, "CIFlashTransition", "Flash", kCategories, std::size(kCategories), kFlashInputs,
        std::size(kFlashInputs), flashOutput);
    add(registry, "CIAccordionFoldTransition", "Accordion Fold", kCategories, std::size(kCategories),
        kAccordionInputs, std::size(kAccordionInputs), accordionOutput);
}
