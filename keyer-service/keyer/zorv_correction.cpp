#include "zorv_correction.h"

#include "ZorvThread.h"
#include "zorv_convert_p.h"
#include "zorv_edit_p.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

using zorv_detail::clampTrunc16;
using zorv_detail::truncInt;

constexpr int kCurveSize = 65536;
// Below this many pixels the workers cost more than they save.
constexpr int kThreadedMinimum = 100;

// One correction set of a record, in the order the record keeps it.
struct CorrectionSet {
    float hue, lum, sat;
    float ped[3], val[3], gam[3];

    bool isNeutral() const
    {
        return hue == 0 && lum == 1 && sat == 1 && ped[0] == 0 && ped[1] == 0 && ped[2] == 0 && val[0] == 1 &&
               val[1] == 1 && val[2] == 1 && gam[0] == 1 && gam[1] == 1 && gam[2] == 1;
    }
};

CorrectionSet foregroundSet(const fixcoef* r)
{
    return {r->huefg,
            r->lumfg,
            r->satfg,
            {r->redpedfg, r->grnpedfg, r->blupedfg},
            {r->redvalfg, r->grnvalfg, r->bluvalfg},
            {r->redgamfg, r->grngamfg, r->blugamfg}};
}

CorrectionSet backgroundSet(const fixcoef* r)
{
    return {r->huebg,
            r->lumbg,
            r->satbg,
            {r->redpedbg, r->grnpedbg, r->blupedbg},
            {r->redvalbg, r->grnvalbg, r->bluvalbg},
            {r->redgambg, r->grngambg, r->blugambg}};
}

// a·b of two 3 × 3 matrices in row order, single precision.
void multiply(const float* a, const float* b, float* out)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            out[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
}

// Gauss–Jordan elimination without pivoting, single precision: the luma matrix has no zero pivot.
void invert(const float* m, float* out)
{
    float a[3][6];
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 6; ++k)
            a[i][k] = k < 3 ? m[i * 3 + k] : (k - 3 == i ? 1.0f : 0.0f);
    for (int c = 0; c < 3; ++c) {
        const float pivot = a[c][c];
        for (int k = 0; k < 6; ++k)
            a[c][k] /= pivot;
        for (int r = 0; r < 3; ++r) {
            if (r == c)
                continue;
            const float f = a[r][c];
            for (int k = 0; k < 6; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            out[i * 3 + k] = a[i][3 + k];
}

// The level and gamma curve of one channel over 16-bit input: levels p (input 0) and v (full scale).
struct Curve16 {
    Curve16() = default;
    Curve16(int p, int v, float gamma)
        : base(float(p)), step(float((long long)v - p) / 65535.0f), exponent(1.0f / gamma)
    {
    }

    uint16_t entry(int i) const
    {
        float x = base + step * float(i);
        x = x >= 65535.0f ? 65535.0f : x <= 0 ? 0.0f : x;
        return clampTrunc16(std::pow(x / 65535.0f, exponent) * 65535.0f);
    }

    float base = 0, step = 0, exponent = 1;
};

// Entries [start, start + length) of the three curves laid end to end.
void buildCurves(uint16_t* curves, const Curve16* channel, int start, int length)
{
    for (int e = start; e < start + length; ++e)
        curves[e] = channel[e / kCurveSize].entry(e % kCurveSize);
}

void correctPixels(pixeli* dst, const pixeli* src, int count, const float* m, const uint16_t* curves)
{
    const uint16_t* red = curves;
    const uint16_t* green = curves + kCurveSize;
    const uint16_t* blue = curves + 2 * kCurveSize;
    for (int i = 0; i < count; ++i) {
        const pixeli p = src[i];
        const float r = p.r, g = p.g, b = p.b;
        const uint16_t xr = clampTrunc16(m[0] * r + m[1] * g + m[2] * b);
        const uint16_t xg = clampTrunc16(m[3] * r + m[4] * g + m[5] * b);
        const uint16_t xb = clampTrunc16(m[6] * r + m[7] * g + m[8] * b);
        dst[i] = {red[xr], green[xg], blue[xb], p.a};
    }
}

// The serial loop: each pixel's channels read before any is written, so dst may be src.
void correctRun(pixeli* dst, const pixeli* src, int count, const float* m, const uint16_t* curves)
{
#if defined(__x86_64__)
    // Four pixels at a time: the same single-precision products and sums, in the same order, in
    // vector lanes; limiting to 0..65535 before truncating gives what clampTrunc16 gives (a value that
    // is not a number takes the lower limit).
    const uint16_t* red = curves;
    const uint16_t* green = curves + kCurveSize;
    const uint16_t* blue = curves + 2 * kCurveSize;
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(65535.0f);
    __m128 M[9];
    for (int k = 0; k < 9; ++k)
        M[k] = _mm_set1_ps(m[k]);
    auto index = [&](__m128 r, __m128 g, __m128 b, int row) {
        const __m128 x = _mm_add_ps(_mm_add_ps(_mm_mul_ps(M[row * 3], r), _mm_mul_ps(M[row * 3 + 1], g)),
                                    _mm_mul_ps(M[row * 3 + 2], b));
        return _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(x, zero), top));
    };
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 2));
        const __m128i low = _mm_unpacklo_epi16(first, second), high = _mm_unpackhi_epi16(first, second);
        const __m128i rg = _mm_unpacklo_epi16(low, high), ba = _mm_unpackhi_epi16(low, high);
        const __m128i none = _mm_setzero_si128();
        const __m128 r = _mm_cvtepi32_ps(_mm_unpacklo_epi16(rg, none));
        const __m128 g = _mm_cvtepi32_ps(_mm_unpackhi_epi16(rg, none));
        const __m128 b = _mm_cvtepi32_ps(_mm_unpacklo_epi16(ba, none));
        alignas(16) int xr[4], xg[4], xb[4];
        alignas(16) uint16_t alpha[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(xr), index(r, g, b, 0));
        _mm_store_si128(reinterpret_cast<__m128i*>(xg), index(r, g, b, 1));
        _mm_store_si128(reinterpret_cast<__m128i*>(xb), index(r, g, b, 2));
        _mm_store_si128(reinterpret_cast<__m128i*>(alpha), ba);
        for (int k = 0; k < 4; ++k)
            dst[i + k] = {red[xr[k]], green[xg[k]], blue[xb[k]], alpha[4 + k]};
    }
    correctPixels(dst + i, src + i, count - i, m, curves);
#else
    correctPixels(dst, src, count, m, curves);
#endif
}

} // namespace

// One worker building its band of the three curves, 3 × 65536 entries end to end.
class curve16_ZorvThread : public ZorvThread {
public:
    curve16_ZorvThread(int index, int count, uint16_t* curves, const Curve16* channel)
        : ZorvThread(index, count, 3 * kCurveSize), m_curves(curves), m_channel(channel)
    {
    }
    void* run() override
    {
        buildCurves(m_curves, m_channel, start, length);
        return nullptr;
    }

private:
    uint16_t* m_curves;
    const Curve16* m_channel;
};

// One worker of the threaded 16-bit correction: its band of the run, with the matrix and curves that
// every worker shares read-only.
class ccxloop16_ZorvThread : public ZorvThread {
public:
    ccxloop16_ZorvThread(int index, int count, int size, pixeli* dst, pixeli* src, const float* matrix,
                         const uint16_t* curves)
        : ZorvThread(index, count, size), m_dst(getRasterOffset(dst)), m_src(getRasterOffset(src)),
          m_matrix(matrix), m_curves(curves)
    {
    }
    void* run() override
    {
        correctRun(m_dst, m_src, length, m_matrix, m_curves);
        return nullptr;
    }

private:
    pixeli* m_dst;
    pixeli* m_src;
    const float* m_matrix;
    const uint16_t* m_curves;
};

namespace {

// 1, or -1 when a worker's band did not complete (dst is then not a corrected run).
int correct16(pixeli* dst, pixeli* src, int count, const CorrectionSet& set)
{
    if (count <= 0)
        return 1;
    const bool same = dst == src;
    auto copyRun = [&] {
        if (!same)
            std::memmove(static_cast<void*>(dst), src, size_t(count) * sizeof(pixeli));
    };
    if (set.isNeutral()) {
        copyRun();
        return 1;
    }
    uint16_t* curves = zorvAllocate<uint16_t>(3 * kCurveSize);
    if (!curves) {
        copyRun();   // no room for the curves: the run passes uncorrected rather than unwritten
        return 1;
    }
    float m[9];
    makehsvmatrix(m, set.hue, set.sat, set.lum);
    Curve16 channel[3];
    for (int c = 0; c < 3; ++c)
        channel[c] = Curve16(truncInt(65535.0f * set.ped[c]), truncInt(65535.0f * set.val[c]), set.gam[c]);
    const int workers = zorvantaRenderThreads();
    bool complete = true;
    if (workers >= 2 && count >= kThreadedMinimum) {
        // The curves' power functions are split over the workers too, ahead of the pixels; pixels are
        // not corrected through curves that a failed band left unbuilt.
        try {
            complete = runZorvStage(workers, [&](int i, int n) { return new curve16_ZorvThread(i, n, curves, channel); }) &&
                       runZorvStage(workers, [&](int i, int n) {
                           return new ccxloop16_ZorvThread(i, n, count, dst, src, m, curves);
                       });
        } catch (...) {
            complete = false;   // a worker could not be made; every started one has been joined
        }
    } else {
        buildCurves(curves, channel, 0, 3 * kCurveSize);
        correctRun(dst, src, count, m, curves);
    }
    zorvFree(curves);
    return complete ? 1 : -1;
}

uint8_t limit8(long long v)
{
    return uint8_t(v <= 0 ? 0 : v >= 255 ? 255 : v);
}

void correct8(unsigned char* dst, const unsigned char* src, int count, const CorrectionSet& set)
{
    if (count <= 0)
        return;
    float m[9];
    makehsvmatrix(m, set.hue, set.sat, set.lum);
    int table[9][256];
    for (int k = 0; k < 9; ++k)
        for (int i = 0; i < 256; ++i)
            table[k][i] = truncInt(m[k] * float(i));
    uint8_t curve[3][256];
    for (int c = 0; c < 3; ++c) {
        const int p = truncInt(255.0f * set.ped[c]), v = truncInt(255.0f * set.val[c]);
        const float step = float((long long)v - p) / 255.0f;
        for (int i = 0; i < 256; ++i) {
            const int x = limit8(truncInt(float(p) + step * float(i)));
            curve[c][i] = limit8(truncInt(std::pow(double(x) / 255.0, 1.0 / double(set.gam[c])) * 255.0));
        }
    }
    for (int i = 0; i < count; ++i) {
        // Every byte of the source pixel is read before the destination is written.
        const unsigned char* s = src + size_t(i) * 4;
        const int first = s[0], B = s[1], G = s[2], R = s[3];
        unsigned char* d = dst + size_t(i) * 4;
        d[3] = curve[0][limit8((long long)table[0][R] + table[1][G] + table[2][B])];
        d[2] = curve[1][limit8((long long)table[3][R] + table[4][G] + table[5][B])];
        d[1] = curve[2][limit8((long long)table[6][R] + table[7][G] + table[8][B])];
        d[0] = uint8_t(first);
    }
}

enum class Backing { Red, Yellow, Green, Cyan, Blue, Magenta, White, Black, Grey };

Backing classify(const float backing[3])
{
    float h, s, v;
    rgb_to_hsv(backing[0] / 65535.0f, backing[1] / 65535.0f, backing[2] / 65535.0f, &h, &s, &v);
    if (s < 0.1f)
        return v > 0.7f ? Backing::White : v < 0.3f ? Backing::Black : Backing::Grey;
    if (s < 0.6f && v < 0.07f)
        return Backing::Black;
    if (s < 0.6f && v > 0.93f)
        return Backing::White;
    if (h < 0.5f)
        return Backing::Red;
    if (h < 1.5f)
        return Backing::Yellow;
    if (h < 2.5f)
        return Backing::Green;
    if (h < 3.5f)
        return Backing::Cyan;
    if (h < 4.5f)
        return Backing::Blue;
    if (h < 5.5f)
        return Backing::Magenta;
    return Backing::Red;
}

} // namespace

void makehsvmatrix(float out[9], float hue, float sat, float lum)
{
    static constexpr float T[9] = {0.3f, 0.59f, 0.11f, 0.7f, -0.59f, -0.11f, -0.3f, -0.59f, 0.89f};
    float Ti[9];
    invert(T, Ti);
    const float c = float(std::cos(double(hue))), s = float(std::sin(double(hue)));
    const float R[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    const float L[9] = {lum, 0, 0, 0, 1, 0, 0, 0, 1};
    const float S[9] = {1, 0, 0, 0, sat, 0, 0, 0, sat};
    float LS[9], H[9], TiH[9];
    multiply(L, S, LS);
    multiply(LS, R, H);
    multiply(Ti, H, TiH);
    multiply(TiH, T, out);
}

int fg_colcor(pixeli* dst, pixeli* src, int count, fixcoef* rec)
{
    return correct16(dst, src, count, foregroundSet(rec));
}

int bg_colcor(pixeli* dst, pixeli* src, int count, fixcoef* rec)
{
    return correct16(dst, src, count, backgroundSet(rec));
}

void guifg_colcor(unsigned char* dst, unsigned char* src, int count, fixcoef* rec)
{
    correct8(dst, src, count, foregroundSet(rec));
}

void guibg_colcor(unsigned char* dst, unsigned char* src, int count, fixcoef* rec)
{
    correct8(dst, src, count, backgroundSet(rec));
}

void make_sup_color(pixeli* dst, pixeli* src, int count, float backing[3])
{
    int D, O1, O2;
    switch (classify(backing)) {
    case Backing::Blue:
        D = 2, O1 = 0, O2 = 1;
        break;
    case Backing::Green:
        D = 1, O1 = 0, O2 = 2;
        break;
    case Backing::Red:
        D = 0, O1 = 1, O2 = 2;
        break;
    default:
        D = -1, O1 = O2 = 0;
        break;
    }
    for (int i = 0; i < count; ++i) {
        const pixeli p = src[i];
        const float channel[3] = {float(p.r), float(p.g), float(p.b)};
        uint16_t result[3] = {p.r, p.g, p.b};
        if (D >= 0) {
            const float d[3] = {channel[0] - backing[0], channel[1] - backing[1], channel[2] - backing[2]};
            const double length =
                std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
            // A colour equal to the backing has no direction to move in: it keeps its colour.
            if (length > 0) {
                const double u[3] = {d[0] / length, d[1] / length, d[2] / length};
                const double e1 = u[O1] - u[D], e2 = u[O2] - u[D];
                if (!(e1 > -1 && e1 < 1) && !(e2 > -1 && e2 < 1)) {
                    const double t1 = (double(backing[D]) - backing[O1]) / e1;
                    const double t2 = (double(backing[D]) - backing[O2]) / e2;
                    const double A = std::max(t1, t2) + 2550;
                    for (int c = 0; c < 3; ++c)
                        result[c] = clampTrunc16(u[c] * A + double(backing[c]));
                }
            }
        }
        dst[i].r = result[0];
        dst[i].g = result[1];
        dst[i].b = result[2];
    }
}
