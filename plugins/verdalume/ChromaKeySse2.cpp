/*
 * Runs the chroma-key rows four pixels at a time with SSE2, the path renderChromaKey takes when
 * the processor lacks AVX2 or FMA. V supplies the vector operations, ChromaKeyRows.inc is included
 * after it and provides the keyRows template, and keyRowsSse2 is the entry that joins them. V
 * keeps one channel per register, so pixels are transposed on loading and again on storing.
 */
#include "ChromaKey_p.h"

#include <emmintrin.h>

namespace ckfilter {

namespace {

struct V
{
    using T = __m128;
    static constexpr int N = 4;

    static T splat(float v) { return _mm_set1_ps(v); }
    static T add(T a, T b) { return _mm_add_ps(a, b); }
    static T sub(T a, T b) { return _mm_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm_mul_ps(a, b); }
    static T min(T a, T b) { return _mm_min_ps(a, b); }
    static T max(T a, T b) { return _mm_max_ps(a, b); }
    static T gt(T a, T b) { return _mm_cmpgt_ps(a, b); }
    static T andMask(T mask, T a) { return _mm_and_ps(mask, a); }
    // SSE2 has no blend instruction, so the two halves are masked and joined; mask lanes must be
    // all ones or all zeros, as gt() makes them.
    static T select(T mask, T a, T b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
    static T clamp01(T v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }
    static bool any(T mask) { return _mm_movemask_ps(mask) != 0; }
    static T loadAligned(const float* p) { return _mm_load_ps(p); }

    static T inverseAlpha(T a)
    {
        if (_mm_movemask_ps(_mm_cmpeq_ps(a, _mm_set1_ps(1.0f))) == 0xF) // opaque, as most photos are
            return _mm_set1_ps(1.0f);
        return _mm_and_ps(_mm_cmpgt_ps(a, _mm_setzero_ps()), _mm_div_ps(_mm_set1_ps(1.0f), _mm_max_ps(a, _mm_set1_ps(1e-30f))));
    }

    static void load(const float* p, T& r, T& g, T& b, T& a)
    {
        r = _mm_loadu_ps(p);
        g = _mm_loadu_ps(p + 4);
        b = _mm_loadu_ps(p + 8);
        a = _mm_loadu_ps(p + 12);
        _MM_TRANSPOSE4_PS(r, g, b, a);
    }

    static void store(float* p, T r, T g, T b, T a)
    {
        _MM_TRANSPOSE4_PS(r, g, b, a);
        _mm_storeu_ps(p, r);
        _mm_storeu_ps(p + 4, g);
        _mm_storeu_ps(p + 8, b);
        _mm_storeu_ps(p + 12, a);
    }

    static T table(const float* values, T x, float steps)
    {
        alignas(16) int32_t i[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i),
                        _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamp01(x), _mm_set1_ps(steps)), _mm_set1_ps(0.5f))));
        // Without a gather instruction the four indices go through memory and the entries are
        // fetched one by one.
        return _mm_setr_ps(values[i[0]], values[i[1]], values[i[2]], values[i[3]]);
    }

    // One Halley step from a bit-level guess, dividing by a refined reciprocal estimate.
    static T cbrt(T t)
    {
        // For t = 8 the guess is about 1.96 and the Halley step lands close to 2.
        const __m128i third = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_castps_si128(t)), _mm_set1_ps(1.0f / 3.0f)));
        const T y = _mm_castsi128_ps(_mm_add_epi32(third, _mm_set1_epi32(709921077)));
        const T y3 = _mm_mul_ps(_mm_mul_ps(y, y), y);
        const T denominator = _mm_add_ps(_mm_add_ps(y3, y3), t);
        T r = _mm_rcp_ps(denominator);
        // One Newton step, as the raw estimate has only about 12 correct bits.
        r = _mm_mul_ps(r, _mm_sub_ps(_mm_set1_ps(2.0f), _mm_mul_ps(denominator, r)));
        return _mm_mul_ps(_mm_mul_ps(y, _mm_add_ps(y3, _mm_add_ps(t, t))), r);
    }
};

#include "ChromaKeyRows.inc"

} // namespace

void keyRowsSse2(const KeyParameters& p, const Ranges& ranges, const PixelTile* in, const PixelTile* output)
{
    keyRows<V>(p, ranges, in, output);
}

} // namespace ckfilter
