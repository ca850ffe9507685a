#pragma once

// Plain helpers for pixel kernels, beside FilterRegistration.h: four pixels at a time in SSE
// registers, with the channels split into one vector each. No Qt, no state; plug-ins may include it.

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace FilterKernel {

using Vec = __m128;

inline Vec splat(float v) { return _mm_set1_ps(v); }
inline Vec clamp01(Vec v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), splat(1.0f)); }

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
    if (_mm_movemask_ps(_mm_cmpeq_ps(a, splat(1.0f))) == 0xF) // opaque, as most photos are
        return splat(1.0f);
    const Vec positive = _mm_cmpgt_ps(a, _mm_setzero_ps());
    return _mm_and_ps(positive, _mm_div_ps(splat(1.0f), _mm_max_ps(a, splat(1e-30f))));
}

inline Vec select(Vec mask, Vec ifTrue, Vec ifFalse)
{
    return _mm_or_ps(_mm_and_ps(mask, ifTrue), _mm_andnot_ps(mask, ifFalse));
}

// Runs fn on every group of four pixels of a row; a last partial group goes through a padded copy.
// With `out` null, fn only reads (and gets a null output): the row is left as it is.
template<typename Fn>
inline void forEachQuad(const float* in, float* out, int pixels, Fn fn)
{
    int x = 0;
    for (; x + 4 <= pixels; x += 4)
        fn(in + ptrdiff_t(x) * 4, out ? out + ptrdiff_t(x) * 4 : nullptr, x);
    if (x < pixels) {
        float inTail[16] = {}, outTail[16] = {};
        std::memcpy(inTail, in + ptrdiff_t(x) * 4, size_t(pixels - x) * 16);
        fn(inTail, out ? outTail : nullptr, x);
        if (out)
            std::memcpy(out + ptrdiff_t(x) * 4, outTail, size_t(pixels - x) * 16);
    }
}

} // namespace FilterKernel
