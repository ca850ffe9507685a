#pragma once

// Plain helpers for pixel kernels, beside FilterRegistration.h: four pixels at a time in SSE
// registers, with the channels split into one vector each, and fast approximations of the functions
// colour kernels need. No Qt, no state; plug-ins may include it.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace FilterKernel {

using Vec = __m128;

inline Vec splat(float v) { return _mm_set1_ps(v); }
inline Vec vmin(Vec a, Vec b) { return _mm_min_ps(a, b); }
inline Vec vmax(Vec a, Vec b) { return _mm_max_ps(a, b); }
inline Vec clamp01(Vec v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), splat(1.0f)); }
// mask ? a : b, where mask comes from a comparison.
inline Vec select(Vec mask, Vec a, Vec b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// Four RGBA pixels, one vector per channel.
struct Quad
{
    Vec r, g, b, a;
};

inline Quad load(const float* p)
{
    Quad q{_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12)};
    _MM_TRANSPOSE4_PS(q.r, q.g, q.b, q.a);
    return q;
}

inline void store(float* p, Quad q)
{
    _MM_TRANSPOSE4_PS(q.r, q.g, q.b, q.a);
    _mm_storeu_ps(p, q.r);
    _mm_storeu_ps(p + 4, q.g);
    _mm_storeu_ps(p + 8, q.b);
    _mm_storeu_ps(p + 12, q.a);
}

// 1 / a where a > 0, else 0: unpremultiplies colour.
inline Vec inverseAlpha(Vec a)
{
    const Vec positive = _mm_cmpgt_ps(a, _mm_setzero_ps());
    return _mm_and_ps(positive, _mm_div_ps(splat(1.0f), vmax(a, splat(1e-30f))));
}

// log2 and exp2 to about 1e-6, for powers of values in 0..1.
inline Vec log2Positive(Vec x)
{
    const __m128i bits = _mm_castps_si128(x);
    const Vec exponent = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(127)));
    const Vec m = _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F800000)));
    const Vec t = _mm_sub_ps(m, splat(1.0f));
    // log2(1 + t) = t q(t) on [0, 1), q fitted to within about 1e-6.
    Vec p = splat(0.02049031911006052f);
    p = _mm_add_ps(_mm_mul_ps(p, t), splat(-0.09606616742991717f));
    p = _mm_add_ps(_mm_mul_ps(p, t), splat(0.21558843909403325f));
    p = _mm_add_ps(_mm_mul_ps(p, t), splat(-0.3392477238694685f));
    p = _mm_add_ps(_mm_mul_ps(p, t), splat(0.47770591907042054f));
    p = _mm_add_ps(_mm_mul_ps(p, t), splat(-0.7211627331880504f));
    p = _mm_add_ps(_mm_mul_ps(p, t), splat(1.442693256991619f));
    p = _mm_mul_ps(p, t);
    return _mm_add_ps(exponent, p);
}

inline Vec exp2Negative(Vec y)
{
    y = vmax(y, splat(-126.0f));
    y = vmin(y, splat(0.0f));
    const Vec whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(y)); // truncates towards 0
    Vec i = select(_mm_cmpgt_ps(whole, y), _mm_sub_ps(whole, splat(1.0f)), whole);
    const Vec f = _mm_sub_ps(y, i); // 0..1
    // 2^f on [0, 1], fitted to within about 1e-7.
    Vec p = splat(0.0018951071573034815f);
    p = _mm_add_ps(_mm_mul_ps(p, f), splat(0.008946214986714952f));
    p = _mm_add_ps(_mm_mul_ps(p, f), splat(0.05586328239564111f));
    p = _mm_add_ps(_mm_mul_ps(p, f), splat(0.24014077017728241f));
    p = _mm_add_ps(_mm_mul_ps(p, f), splat(0.6931546199943353f));
    p = _mm_add_ps(_mm_mul_ps(p, f), splat(0.9999998957632528f));
    const __m128i scale = _mm_slli_epi32(_mm_add_epi32(_mm_cvtps_epi32(i), _mm_set1_epi32(127)), 23);
    return _mm_mul_ps(p, _mm_castsi128_ps(scale));
}

// x^e for x in 0..1 and e > 0; 0 for x near 0.
inline Vec powUnit(Vec x, Vec e)
{
    const Vec tiny = _mm_cmpgt_ps(x, splat(1e-7f));
    const Vec result = exp2Negative(_mm_mul_ps(e, log2Positive(vmax(x, splat(1e-7f)))));
    return _mm_and_ps(tiny, vmin(result, splat(1.0f)));
}

// Cube root for t > 0: a first guess from the float's bits, refined by two Newton steps.
inline Vec cbrtPositive(Vec t)
{
    const __m128i bits = _mm_castps_si128(t);
    const __m128i third = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(bits), splat(1.0f / 3.0f)));
    Vec y = _mm_castsi128_ps(_mm_add_epi32(third, _mm_set1_epi32(709921077)));
    for (int i = 0; i < 2; ++i) {
        const Vec y2 = _mm_mul_ps(y, y);
        y = _mm_sub_ps(y, _mm_div_ps(_mm_sub_ps(_mm_mul_ps(y2, y), t), _mm_mul_ps(splat(3.0f), y2)));
    }
    return y;
}

// Cube root for t > 0 to about 5e-5 relative, without divisions: one Halley step from the bit-level
// guess, y (y^3 + 2t) / (2y^3 + t), dividing by a refined reciprocal estimate.
inline Vec cbrtApproximate(Vec t)
{
    const __m128i bits = _mm_castps_si128(t);
    const __m128i third = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(bits), splat(1.0f / 3.0f)));
    const Vec y = _mm_castsi128_ps(_mm_add_epi32(third, _mm_set1_epi32(709921077)));
    const Vec y3 = _mm_mul_ps(_mm_mul_ps(y, y), y);
    const Vec numerator = _mm_add_ps(y3, _mm_add_ps(t, t));
    const Vec denominator = _mm_add_ps(_mm_add_ps(y3, y3), t);
    Vec r = _mm_rcp_ps(denominator);
    r = _mm_mul_ps(r, _mm_sub_ps(splat(2.0f), _mm_mul_ps(denominator, r)));
    return _mm_mul_ps(_mm_mul_ps(y, numerator), r);
}

// Runs fn on every group of four pixels of a row; a last partial group goes through a padded copy.
template<typename Fn>
inline void forEachQuad(const float* in, float* out, int pixels, Fn fn)
{
    int x = 0;
    for (; x + 4 <= pixels; x += 4)
        fn(in + ptrdiff_t(x) * 4, out + ptrdiff_t(x) * 4, x);
    if (x < pixels) {
        float inTail[16] = {}, outTail[16] = {};
        std::memcpy(inTail, in + ptrdiff_t(x) * 4, size_t(pixels - x) * 16);
        fn(inTail, outTail, x);
        std::memcpy(out + ptrdiff_t(x) * 4, outTail, size_t(pixels - x) * 16);
    }
}

} // namespace FilterKernel
