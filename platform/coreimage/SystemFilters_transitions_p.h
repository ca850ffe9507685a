#pragma once

// What the slide show's transition filters share: their categories, the input flags of their
// number inputs, the extent of the two pictures, checked inputs and the per-pixel steps.
//
// Each transition's kernel is written once, as a generic lambda over its tiles, and runs on float
// tiles or, when both pictures are 8-bit bitmaps rendered to an 8-bit bitmap, on the bytes
// themselves: the steps below come in both kinds, and byte tiles are whole bitmaps, so a kernel
// finds its rows through alignedRow() and nearest(), never by assuming its inputs match its output.
#include "SystemFilters_p.h"

#include "CIImage_p.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

namespace CIFilterBuiltin::transitions {

inline constexpr double kPi = std::numbers::pi;
inline const char* const kCategories[] = {"CICategoryTransition", "CICategoryVideo", "CICategoryStillImage",
                                          "CICategoryBuiltIn"};
inline constexpr uint32_t kAll = kInputHasDefault | kInputHasSlider | kInputHasIdentity;

using ByteTile = CIImage::ByteTile;

// Both pictures' extents together (infinite when either is).
inline QRectF unitedExtent(const CIImage& a, const CIImage& b)
{
    if (CIImage::isInfinite(a.extent()) || CIImage::isInfinite(b.extent()))
        return CIImage::infiniteRect();
    return a.extent().united(b.extent());
}

// A kernel with both its float and its byte form, from one generic lambda.
template<typename Kernel>
CIImage applyTransitionKernel(const QRectF& extent, const std::vector<CIImage>& inputs,
                              const std::vector<CIImage::RegionOfInterest>& rois, const Kernel& kernel,
                              bool pointwise = false)
{
    return CIImage::applyKernel(extent, inputs, rois, CIImage::Kernel(kernel), CIImage::ByteKernel(kernel), pointwise);
}

// --- Checked inputs ----------------------------------------------------------------------------

// A number input held to [low, high]; a value that is not finite counts as the fallback.
inline double held(FilterContext* context, const char* key, double fallback, double low, double high)
{
    const double value = number(context, key, fallback);
    return std::clamp(std::isfinite(value) ? value : fallback, low, high);
}

inline float timeInput(FilterContext* context)
{
    return float(held(context, "inputTime", 0, 0, 1));
}

// A vector input whose components are all finite and of a drawable size, else the fallback.
inline CIVector finiteVector(FilterContext* context, const char* key, const CIVector& fallback)
{
    const CIVector value = vector(context, key, fallback);
    for (qsizetype i = 0; i < fallback.count(); ++i)
        if (!std::isfinite(value.valueAtIndex(i)) || std::abs(value.valueAtIndex(i)) > 1e7)
            return fallback;
    return value;
}

// Where a rectangle lies along a direction: the least and greatest projection of its corners.
inline std::pair<double, double> projection(const CIVector& box, double ca, double sa)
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

// The columns [first, end) of a row of `width` whose centres lie within `half` of `centre`
// (columns counted from the row's `originX`); empty when `half` is not positive. `inward` keeps only
// columns certainly inside, otherwise every column that may be.
inline std::pair<int, int> columnsWithin(float centre, float half, int originX, int width, bool inward)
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

// --- Finding pixels (either kind of tile) ------------------------------------------------------

// A tile's row that lines up with the output's row r and column 0.
template<typename Tile, typename Out>
inline auto alignedRow(const Tile& tile, const Out& out, int r)
{
    return tile.row(out.y + r - tile.y) + ptrdiff_t(out.x - tile.x) * 4;
}

// The pixel of a tile nearest to an image position, held to the tile's edge.
template<typename Tile>
inline auto nearest(const Tile& tile, float x, float y)
{
    const int c = std::clamp(int(std::floor(x)) - tile.x, 0, tile.width - 1);
    const int r = std::clamp(int(std::floor(y)) - tile.y, 0, tile.height - 1);
    return tile.row(r) + ptrdiff_t(c) * 4;
}

// --- Float pixels ------------------------------------------------------------------------------

// One RGBA pixel from a towards b by t.
inline void mix(const float* a, const float* b, float t, float* out)
{
    for (int k = 0; k < 4; ++k)
        out[k] = a[k] + (b[k] - a[k]) * t;
}

// A run of whole pixels copied from one row to another.
inline void copyRun(const float* from, float* to, int count)
{
    if (count > 0)
        std::copy(from, from + ptrdiff_t(count) * 4, to);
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

// Each pixel from a towards b by its own weight (0 .. 1): runs of 0 or 1 are copied, only the
// pixels between are mixed.
inline void mixByWeights(const float* a, const float* b, const float* weights, float* out, int count)
{
    for (int c = 0; c < count;) {
        int end = c + 1;
        if (weights[c] <= 0 || weights[c] >= 1) {
            const bool second = weights[c] >= 1;
            while (end < count && (second ? weights[end] >= 1 : weights[end] <= 0))
                ++end;
            copyRun((second ? b : a) + ptrdiff_t(c) * 4, out + ptrdiff_t(c) * 4, end - c);
        } else {
            mix(a + ptrdiff_t(c) * 4, b + ptrdiff_t(c) * 4, weights[c], out + ptrdiff_t(c) * 4);
        }
        c = end;
    }
}

// The colour of a run of pixels times `factor` (0 .. 1), the alpha kept.
inline void shadeRun(const float* in, float factor, float* out, int count)
{
    for (int c = 0; c < count; ++c) {
        for (int k = 0; k < 3; ++k)
            out[c * 4 + k] = in[c * 4 + k] * factor;
        out[c * 4 + 3] = in[c * 4 + 3];
    }
}

// A pixel lit by `light` (a share of its alpha, either sign), its colour held within its alpha.
inline void lightUp(const float* in, float light, float* out)
{
    for (int k = 0; k < 3; ++k)
        out[k] = std::clamp(in[k] + light * in[3], 0.0f, in[3]);
    out[3] = in[3];
}

// --- Byte pixels -------------------------------------------------------------------------------
// The same steps on premultiplied bytes. A single pixel is worked in floats and rounded once, so it
// lands within one step of the float kernel's rounded result; runs at one rate use weights of 1/256
// in 16-bit lanes, which stay within one step as well and vectorise.

inline uchar rounded(float v)
{
    return uchar(v + 0.5f);
}

// Fixed-point weight of t (0 .. 1) in 256ths.
inline int weight256(float t)
{
    return int(std::clamp(t, 0.0f, 1.0f) * 256 + 0.5f);
}

inline void mix(const uchar* a, const uchar* b, float t, uchar* out)
{
    for (int k = 0; k < 4; ++k)
        out[k] = rounded(float(a[k]) + float(int(b[k]) - int(a[k])) * t);
}

// Towards a colour given in floats (0 .. 1).
inline void mix(const uchar* a, const float* color, float t, uchar* out)
{
    for (int k = 0; k < 4; ++k)
        out[k] = rounded(float(a[k]) + (color[k] * 255.0f - float(a[k])) * t);
}

inline void copyRun(const uchar* from, uchar* to, int count)
{
    if (count > 0)
        std::memcpy(to, from, size_t(count) * 4);
}

inline void mixRun(const uchar* a, const uchar* b, float t, uchar* out, int count)
{
    const uint16_t w = uint16_t(weight256(t)), v = uint16_t(256 - w);
    for (int i = 0; i < count * 4; ++i)
        out[i] = uchar((uint16_t(a[i] * v) + uint16_t(b[i] * w) + 128) >> 8);
}

inline void mixRunWithColor(const uchar* a, const float* color, float t, uchar* out, int count)
{
    // The colour's share in 256ths of a step: a x (256 - w) + share stays within 255 x 256 + 255.
    const uint32_t w = uint32_t(weight256(t)), v = 256 - w;
    uint32_t share[4];
    for (int k = 0; k < 4; ++k)
        share[k] = uint32_t(std::clamp(color[k], 0.0f, 1.0f) * 255.0f * float(w) + 0.5f) + 128;
    for (int c = 0; c < count; ++c)
        for (int k = 0; k < 4; ++k)
            out[c * 4 + k] = uchar((a[c * 4 + k] * v + share[k]) >> 8);
}

// Four pixels at a time in 16-bit lanes, each with its weight in 256ths: no branch per pixel, so a
// row of stripes costs the same however they fall. Weight 0 gives a and 256 gives b exactly.
inline void mixByWeights(const uchar* a, const uchar* b, const float* weights, uchar* out, int count)
{
    const __m128i zero = _mm_setzero_si128(), full = _mm_set1_epi16(256), half = _mm_set1_epi16(128);
    const __m128 scale = _mm_set1_ps(256.0f);
    int c = 0;
    for (; c + 4 <= count; c += 4) {
        const __m128 t = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(weights + c), _mm_setzero_ps()), _mm_set1_ps(1.0f));
        // Four pixels of one picture (most of a row) read that picture only.
        const int none = _mm_movemask_ps(_mm_cmple_ps(t, _mm_setzero_ps())), all = _mm_movemask_ps(_mm_cmpge_ps(t, _mm_set1_ps(1.0f)));
        if (none == 0xF || all == 0xF) {
            std::memcpy(out + ptrdiff_t(c) * 4, (none == 0xF ? a : b) + ptrdiff_t(c) * 4, 16);
            continue;
        }
        const __m128i w32 = _mm_cvtps_epi32(_mm_mul_ps(t, scale));
        const __m128i w16 = _mm_packs_epi32(w32, w32);              // w0 w1 w2 w3 (twice)
        const __m128i pairs = _mm_unpacklo_epi16(w16, w16);          // w0 w0 w1 w1 w2 w2 w3 w3
        const __m128i wLow = _mm_unpacklo_epi32(pairs, pairs);       // w0 x4, w1 x4
        const __m128i wHigh = _mm_unpackhi_epi32(pairs, pairs);      // w2 x4, w3 x4
        const __m128i pa = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + ptrdiff_t(c) * 4));
        const __m128i pb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + ptrdiff_t(c) * 4));
        const auto blend = [&](__m128i x, __m128i y, __m128i w) {
            const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(x, _mm_sub_epi16(full, w)), _mm_mullo_epi16(y, w));
            return _mm_srli_epi16(_mm_add_epi16(sum, half), 8);
        };
        const __m128i low = blend(_mm_unpacklo_epi8(pa, zero), _mm_unpacklo_epi8(pb, zero), wLow);
        const __m128i high = blend(_mm_unpackhi_epi8(pa, zero), _mm_unpackhi_epi8(pb, zero), wHigh);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ptrdiff_t(c) * 4), _mm_packus_epi16(low, high));
    }
    for (; c < count; ++c) {
        const int w = weight256(weights[c]), v = 256 - w;
        for (int k = 0; k < 4; ++k)
            out[c * 4 + k] = uchar((a[c * 4 + k] * v + b[c * 4 + k] * w + 128) >> 8);
    }
}

inline void shadeRun(const uchar* in, float factor, uchar* out, int count)
{
    const uint16_t f = uint16_t(weight256(factor));
    const uint16_t factors[4] = {f, f, f, 256};
    for (int i = 0; i < count * 4; ++i)
        out[i] = uchar((in[i] * factors[i & 3] + 128) >> 8);
}

inline void lightUp(const uchar* in, float light, uchar* out)
{
    // The light is the same for the three channels: rounded once (to the nearest, halves up, as
    // the float kernel's result is), then added in whole steps.
    const int alpha = in[3];
    const int step = int(std::clamp(light, -1.0f, 1.0f) * float(alpha) + 256.5f) - 256;
    for (int k = 0; k < 3; ++k)
        out[k] = uchar(std::clamp(in[k] + step, 0, alpha));
    out[3] = in[3];
}

} // namespace CIFilterBuiltin::transitions
