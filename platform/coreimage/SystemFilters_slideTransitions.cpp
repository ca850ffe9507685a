// More of the slide show's transitions, with the platform's names, inputs and defaults and looks of
// our own: a ring wave that leaves the target behind it, a soft edge sweeping across, a plain
// dissolve, a burst of light with rays, and the picture folding down like an accordion.
#include "SystemFilters_transitions_p.h"

#include "FilterKernelSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace CIFilterBuiltin;
using namespace CIFilterBuiltin::transitions;

namespace {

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
    return result(applyTransitionKernel(unitedExtent(source, target), {source, target}, {},
        [=](const auto* in, int, const auto& out) {
            for (int r = 0; r < out.height; ++r)
                mixRun(alignedRow(in[0], out, r), alignedRow(in[1], out, r), time, out.row(r), out.width);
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
    return result(applyTransitionKernel(unitedExtent(source, target), {source, target}, {},
        [=](const auto* in, int, const auto& out) {
            for (int r = 0; r < out.height; ++r) {
                const auto* a = alignedRow(in[0], out, r);
                const auto* b = alignedRow(in[1], out, r);
                auto* o = out.row(r);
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
                    auto* p = o + ptrdiff_t(c) * 4;
                    mix(b + ptrdiff_t(c) * 4, a + ptrdiff_t(c) * 4, std::clamp(d, 0.0f, 1.0f), p);
                    if (opacity > 0 && d > 0 && d < 1)
                        mix(p, light, opacity * (1.0f - std::abs(2 * d - 1)), p);
                }
            }
        }));
}

// --- CIRippleTransition ------------------------------------------------------------------------

// The ring's wave: where it is, how far it pushes, the columns a pushed pixel is held within.
struct Wave
{
    float cx, radius, inverseHalf, scale;
    bool bounded;
    float left, right;
};

// A row's pixels across the ring, one array each: the picture each is taken from (1 for the
// target, inside the ring's middle), the column it is taken from, and the light on it.
struct RingSamples
{
    std::vector<int> sides;
    std::vector<int> columns;
    std::vector<float> lights;

    void resize(int count)
    {
        const size_t padded = size_t(std::max(0, count) + 4);
        sides.resize(padded);
        columns.resize(padded);
        lights.resize(padded);
    }
};

// The samples of `count` pixels of a row, the first centred at x0, dy above the centre, four at a
// time. Inside the ring the picture is pushed along the radius and lit on the wave's slope; sin(πp)
// and cos(πp) are parabolas there, close enough for a wave and cheap. Outside it (|p| >= 1) the
// push and the light are nothing, so a pixel there is its own picture's, unchanged.
void ringSamples(float x0, int count, const Wave& shared, float dy, RingSamples& out)
{
    const Wave wave = shared; // in registers, not read again for every four pixels
    using namespace FilterKernel;
    const Vec one = splat(1.0f), zero = _mm_setzero_ps(), signless = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const Vec lanes = _mm_setr_ps(0, 1, 2, 3);
    const auto magnitude = [&](Vec v) { return _mm_and_ps(v, signless); };
    for (int c = 0; c < count; c += 4) {
        const Vec x = _mm_add_ps(splat(x0 + float(c)), lanes);
        const Vec dx = _mm_sub_ps(x, splat(wave.cx));
        const Vec d = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), splat(dy * dy)));
        const Vec p = _mm_mul_ps(_mm_sub_ps(d, splat(wave.radius)), splat(wave.inverseHalf));
        const Vec rest = _mm_max_ps(_mm_sub_ps(one, magnitude(p)), zero);
        const Vec swing = _mm_mul_ps(_mm_mul_ps(splat(4.0f), p), rest);
        const Vec push = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(splat(wave.scale), swing), rest), _mm_max_ps(d, one));
        Vec sx = _mm_add_ps(x, _mm_mul_ps(dx, push));
        if (wave.bounded)
            sx = _mm_min_ps(_mm_max_ps(sx, splat(wave.left)), splat(wave.right));
        sx = _mm_min_ps(_mm_max_ps(sx, splat(-1e9f)), splat(1e9f));
        // The floor: truncation, one less where that went up.
        const __m128i truncated = _mm_cvttps_epi32(sx);
        const __m128i column = _mm_add_epi32(truncated, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(truncated), sx)));
        const Vec upper = _mm_cmpgt_ps(p, splat(0.5f));
        const Vec shifted = _mm_add_ps(p, select(upper, splat(-1.5f), splat(0.5f)));
        const Vec light = _mm_mul_ps(_mm_mul_ps(shifted, _mm_sub_ps(one, magnitude(shifted))), rest);
        const __m128i side = _mm_srli_epi32(_mm_castps_si128(_mm_cmplt_ps(p, zero)), 31);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.sides.data() + c), side);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out.columns.data() + c), column);
        _mm_storeu_ps(out.lights.data() + c, light);
    }
}

// A run of `count` ring pixels, from sample `first` on: each taken from its picture's row at its
// column (held within the row) and lit.
template<typename Pixel>
void takeRingEach(const Pixel* const rows[2], const int origins[2], const int widths[2], const RingSamples& samples,
                  int first, int count, Pixel* out)
{
    for (int c = 0; c < count; ++c) {
        const size_t i = size_t(first + c);
        const int k = samples.sides[i];
        const int column = std::clamp(samples.columns[i] - origins[k], 0, widths[k] - 1);
        lightUp(rows[k] + ptrdiff_t(column) * 4, samples.lights[i], out + ptrdiff_t(c) * 4);
    }
}

void takeRing(const float* const rows[2], const int origins[2], const int widths[2], const RingSamples& samples,
              int first, int count, float* out)
{
    takeRingEach(rows, origins, widths, samples, first, count, out);
}

// Bytes four pixels at a time: the pixels are fetched one by one, then lit together in 16-bit
// lanes as lightUp() does (the light rounded once per pixel, colour held within alpha).
void takeRing(const uchar* const rows[2], const int origins[2], const int widths[2], const RingSamples& samples,
              int first, int count, uchar* out)
{
    const __m128i zero = _mm_setzero_si128(), colourOnly = _mm_setr_epi16(-1, -1, -1, 0, -1, -1, -1, 0);
    int c = 0;
    for (; c + 4 <= count; c += 4) {
        alignas(16) uint32_t fetched[4];
        for (int j = 0; j < 4; ++j) {
            const size_t i = size_t(first + c + j);
            const int k = samples.sides[i];
            const int column = std::clamp(samples.columns[i] - origins[k], 0, widths[k] - 1);
            std::memcpy(&fetched[j], rows[k] + ptrdiff_t(column) * 4, 4);
        }
        const __m128i pixels = _mm_load_si128(reinterpret_cast<const __m128i*>(fetched));
        const __m128 alpha = _mm_cvtepi32_ps(_mm_srli_epi32(pixels, 24));
        const __m128 light = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(samples.lights.data() + first + c), _mm_set1_ps(-1.0f)),
                                        _mm_set1_ps(1.0f));
        const __m128i step = _mm_sub_epi32(_mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(light, alpha), _mm_set1_ps(256.5f))),
                                           _mm_set1_epi32(256));
        const __m128i step16 = _mm_packs_epi32(step, step);
        const __m128i pairs = _mm_unpacklo_epi16(step16, step16);
        const auto lit = [&](__m128i colour, __m128i steps) {
            const __m128i alphas = _mm_shufflehi_epi16(_mm_shufflelo_epi16(colour, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
            const __m128i sum = _mm_add_epi16(colour, _mm_and_si128(steps, colourOnly));
            return _mm_min_epi16(_mm_max_epi16(sum, zero), alphas);
        };
        const __m128i low = lit(_mm_unpacklo_epi8(pixels, zero), _mm_unpacklo_epi32(pairs, pairs));
        const __m128i high = lit(_mm_unpackhi_epi8(pixels, zero), _mm_unpackhi_epi32(pairs, pairs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ptrdiff_t(c) * 4), _mm_packus_epi16(low, high));
    }
    takeRingEach(rows, origins, widths, samples, first + c, count - c, out + ptrdiff_t(c) * 4);
}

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
    const Wave wave{cx, radius, 1 / half, scale, bounded, left, right};
    return result(applyTransitionKernel(extent, {source, target}, {widened, widened},
        [=](const auto* in, int, const auto& out) {
            const float inner = radius - half, outer = radius + half;
            for (int r = 0; r < out.height; ++r) {
                auto* o = out.row(r);
                const auto* a = alignedRow(in[0], out, r);
                const auto* b = alignedRow(in[1], out, r);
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
                // The wave's numbers for the whole ring first, four pixels at a time; then each
                // pixel is taken from where the wave pushed it.
                thread_local RingSamples samples;
                samples.resize(ringEnd - ringFirst);
                ringSamples(float(out.x + ringFirst + 0.5), ringEnd - ringFirst, wave, dy, samples);
                const decltype(a) rows[2] = {nearest(in[0], float(in[0].x), y), nearest(in[1], float(in[1].x), y)};
                const int origins[2] = {in[0].x, in[1].x}, widths[2] = {in[0].width, in[1].width};
                for (const auto& [from, to] : {std::pair{ringFirst, insideFirst}, std::pair{std::max(insideEnd, ringFirst), ringEnd}})
                    takeRing(rows, origins, widths, samples, from - ringFirst, to - from, o + ptrdiff_t(from) * 4);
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
    return result(applyTransitionKernel(unitedExtent(source, target), {source, target}, {},
        [=](const auto* in, int, const auto& out) {
            // Rays reach at most 1 + 0.2 x strength times the light's radius; beyond that the
            // picture only takes the overall glow.
            const float lit = flash > 0 && floorLight < 1 ? reach * (1 + 0.2f * strength) : 0.0f;
            for (int r = 0; r < out.height; ++r) {
                const auto* base = alignedRow(in[showTarget ? 1 : 0], out, r);
                auto* o = out.row(r);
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
    return result(applyTransitionKernel(unitedExtent(source, target), {source, target}, {rows, {}},
        [=](const auto* in, int, const auto& out) {
            for (int r = 0; r < out.height; ++r) {
                const float y = float(out.y + r + 0.5) - y0;
                auto* o = out.row(r);
                if (y < 0 || y >= height) {
                    copyRun(alignedRow(in[1], out, r), o, out.width);
                    continue;
                }
                const float along = y / height * 2 * folds;
                const int panel = int(along);
                const float within = along - float(panel);
                const float shade = 1 - shadow * time * 4 * (panel % 2 ? within : 1 - within);
                const auto* s = nearest(in[0], float(out.x) + 0.5f, y0 + y * stretch);
                shadeRun(s, std::max(0.0f, shade), o, out.width);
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
