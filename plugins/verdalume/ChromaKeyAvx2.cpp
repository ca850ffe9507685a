// Compiled with -mavx2 -mfma and called only when the processor has both.
#include "ChromaKey_p.h"

#include <immintrin.h>

namespace ckfilter {

namespace {

// Eight pixels at once, one per lane, for the row template in ChromaKeyRows.inc. Both
// instruction-set files define their own V in an unnamed namespace, so the two instantiations of
// keyRows stay apart at link time.
struct V
{
    using T = __m256;
    static constexpr int N = 8;

    static T splat(float v) { return _mm256_set1_ps(v); }
    static T add(T a, T b) { return _mm256_add_ps(a, b); }
    static T sub(T a, T b) { return _mm256_sub_ps(a, b); }
    static T mul(T a, T b) { return _mm256_mul_ps(a, b); }
    static T min(T a, T b) { return _mm256_min_ps(a, b); }
    static T max(T a, T b) { return _mm256_max_ps(a, b); }
    static T gt(T a, T b) { return _mm256_cmp_ps(a, b, _CMP_GT_OQ); }
    static T andMask(T mask, T a) { return _mm256_and_ps(mask, a); }
    // blendv takes its second operand where the mask's sign bit is set, hence b before a.
    static T select(T mask, T a, T b) { return _mm256_blendv_ps(b, a, mask); }
    // The max yields its second operand when v is NaN, so NaN becomes 0 and table() below still
    // gets an index in range.
    static T clamp01(T v) { return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f)); }
    static bool any(T mask) { return _mm256_movemask_ps(mask) != 0; }
    static T loadAligned(const float* p) { return _mm256_load_ps(p); }

    static T inverseAlpha(T a)
    {
        if (_mm256_movemask_ps(_mm256_cmp_ps(a, _mm256_set1_ps(1.0f), _CMP_EQ_OQ)) == 0xFF) // opaque, as most photos are
            return _mm256_set1_ps(1.0f);
        // The divisor is raised to 1e-30 to avoid dividing by zero, and lanes without alpha are
        // then masked to 0: alpha 0.5 gives 2, alpha 0 gives 0.
        return _mm256_and_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GT_OQ),
                             _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(a, _mm256_set1_ps(1e-30f))));
    }

    // Eight pixels: two groups of four transposed, then joined channel by channel.
    static void load(const float* p, T& r, T& g, T& b, T& a)
    {
        __m128 r0 = _mm_loadu_ps(p), g0 = _mm_loadu_ps(p + 4), b0 = _mm_loadu_ps(p + 8), a0 = _mm_loadu_ps(p + 12);
        __m128 r1 = _mm_loadu_ps(p + 16), g1 = _mm_loadu_ps(p + 20), b1 = _mm_loadu_ps(p + 24), a1 = _mm_loadu_ps(p + 28);
        _MM_TRANSPOSE4_PS(r0, g0, b0, a0);
        _MM_TRANSPOSE4_PS(r1, g1, b1, a1);
        // The first four pixels go to the low half and the next four to the high half, so lane i
        // is pixel i; store() relies on the same order.
        r = _mm256_set_m128(r1, r0);
        g = _mm256_set_m128(g1, g0);
        b = _mm256_set_m128(b1, b0);
        a = _mm256_set_m128(a1, a0);
    }

    static void store(float* p, T r, T g, T b, T a)
    {
        __m128 r0 = _mm256_castps256_ps128(r), g0 = _mm256_castps256_ps128(g), b0 = _mm256_castps256_ps128(b),
               a0 = _mm256_castps256_ps128(a);
        __m128 r1 = _mm256_extractf128_ps(r, 1), g1 = _mm256_extractf128_ps(g, 1), b1 = _mm256_extractf128_ps(b, 1),
               a1 = _mm256_extractf128_ps(a, 1);
        _MM_TRANSPOSE4_PS(r0, g0, b0, a0);
        _MM_TRANSPOSE4_PS(r1, g1, b1, a1);
        _mm_storeu_ps(p, r0);
        _mm_storeu_ps(p + 4, g0);
        _mm_storeu_ps(p + 8, b0);
        _mm_storeu_ps(p + 12, a0);
        _mm_storeu_ps(p + 16, r1);
        _mm_storeu_ps(p + 20, g1);
        _mm_storeu_ps(p + 24, b1);
        _mm_storeu_ps(p + 28, a1);
    }

    static T table(const float* values, T x, float steps)
    {
        // Adding 0.5 before truncation picks the nearest entry. With 4080 steps, x = 1 gives
        // 4080.5 and so index 4080, which is why values needs steps + 1 entries.
        const __m256i index = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamp01(x), _mm256_set1_ps(steps)),
                                                                _mm256_set1_ps(0.5f)));
        return _mm256_i32gather_ps(values, index, 4);
    }

    // One Halley step from a bit-level guess, dividing by a refined reciprocal estimate.
    static T cbrt(T t)
    {
        // Dividing the float's bits by three roughly divides its exponent by three, and the added
        // constant restores the bias. For t = 1 the guess is about 0.981 and the step below brings
        // it to about 1. t must be positive.
        const __m256i third = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_castps_si256(t)),
                                                                _mm256_set1_ps(1.0f / 3.0f)));
        const T y = _mm256_castsi256_ps(_mm256_add_epi32(third, _mm256_set1_epi32(709921077)));
        const T y3 = _mm256_mul_ps(_mm256_mul_ps(y, y), y);
        const T denominator = _mm256_add_ps(_mm256_add_ps(y3, y3), t);
        T r = _mm256_rcp_ps(denominator);
        r = _mm256_mul_ps(r, _mm256_sub_ps(_mm256_set1_ps(2.0f), _mm256_mul_ps(denominator, r)));
        return _mm256_mul_ps(_mm256_mul_ps(y, _mm256_add_ps(y3, _mm256_add_ps(t, t))), r);
    }
};

#include "ChromaKeyRows.inc"

} // namespace

void keyRowsAvx2(const KeyParameters& p, const Ranges& ranges, const PixelTile* in, const PixelTile* output)
{
    keyRows<V>(p, ranges, in, output);
}

} // namespace ckfilter
