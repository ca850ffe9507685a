#include "zorv_grain.h"

#include "ZorvThread.h"
#include "zorv_convert_p.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace {

using zorv_detail::clampTrunc16;

static_assert(sizeof(pixeli) == 4 * sizeof(uint16_t) && sizeof(pixelf) == 4 * sizeof(float) &&
                  sizeof(pixel_bgr8) == 3,
              "the blurs address pixels as packed channel values");

// Blur strength by grain_level; any other level is off.
constexpr float kGrainStrength[4] = {0.0f, 0.01f, 0.02f, 0.03f};
// An int sum of 2r+1 sixteen-bit values stays in range up to this radius; grain levels reach it
// only on images over a million pixels wide, a hostile strength never gets past it.
constexpr int kMaxBoxRadius = 16383;

float grainStrength(const fixcoef* rec)
{
    return rec->grain_level >= 0 && rec->grain_level <= 3 ? kGrainStrength[rec->grain_level] : 0.0f;
}

// int(strength·((size ÷ 2) − 1)), the product a float truncated toward zero; a negative radius or a
// strength that is not a number blurs nothing.
int boxRadius(float strength, int size)
{
    const float r = strength * float(size / 2 - 1);
    if (!(r >= 1))
        return 0;
    return r >= float(kMaxBoxRadius) ? kMaxBoxRadius : int(r);
}

template <typename T>
struct Box;
template <>
struct Box<uint16_t> {
    using Sum = int;
    static uint16_t mean(int sum, double normaliser) { return uint16_t(int(double(sum) * normaliser)); }
};
template <>
struct Box<uint8_t> {
    using Sum = int;
    static uint8_t mean(int sum, double normaliser) { return uint8_t(int(double(sum) * normaliser)); }
};
template <>
struct Box<float> {
    using Sum = float;
    static float mean(float sum, double normaliser) { return float(double(sum) * normaliser); }
};

// The running sum's start, (r + 2)·p[0] + p[1] + … + p[r − 1], added up in that order (float sums
// depend on the order): the 2r + 1 values around position −1, limited to the row.
template <typename Sum, typename Value>
Sum windowStart(Value value, int r, int last)
{
    Sum s = Sum(r + 2) * Sum(value(0));
    for (int k = 1; k <= r - 1; ++k)
        s += Sum(value(std::min(k, last)));
    return s;
}

// Walks a row: at each x the running sum takes in p[x + r] and lets go of p[x − r − 1], both limited
// to the row, so the first and last pixel stand in beyond the ends.
template <typename Step>
void walkRow(int r, int last, Step step)
{
    int x = 0;
    for (; x <= r && x <= last; ++x)
        step(x, std::min(x + r, last), 0);
    for (; x <= last - r; ++x)
        step(x, x + r, x - r - 1);
    for (; x <= last; ++x)
        step(x, last, x - r - 1);
}

// One row's horizontal means, three channels: source values at src[x·S + c], means to dst[x·3 + c].
template <typename T, int S>
void boxRow(const T* src, T* dst, int w, int r, double normaliser)
{
    using Sum = typename Box<T>::Sum;
    const int last = w - 1;
    Sum sum[3];
    for (int c = 0; c < 3; ++c)
        sum[c] = windowStart<Sum>([&](int x) { return src[x * S + c]; }, r, last);
    walkRow(r, last, [&](int x, int in, int out) {
        T* d = dst + x * 3;
        for (int c = 0; c < 3; ++c) {
            sum[c] += Sum(src[in * S + c]) - Sum(src[out * S + c]);
            d[c] = Box<T>::mean(sum[c], normaliser);
        }
    });
}

#if defined(__x86_64__)
// boxRow for 16-bit pixels of four values: the three channels' sums advance together in the lanes of
// one vector (the alpha lane rides along unused), the same integer sums and the same truncated
// products as the scalar form, in about half its instructions.
void boxRowPixels(const uint16_t* src, uint16_t* dst, int w, int r, double normaliser)
{
    const int last = w - 1;
    const __m128i zero = _mm_setzero_si128();
    auto pixel = [&](int x) {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + size_t(x) * 4)), zero);
    };
    int start[4];
    for (int c = 0; c < 4; ++c)
        start[c] = windowStart<int>([&](int x) { return src[size_t(x) * 4 + size_t(c)]; }, r, last);
    __m128i sum = _mm_setr_epi32(start[0], start[1], start[2], start[3]);
    const __m128d scale = _mm_set1_pd(normaliser);
    const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(-32768);
    // Four values are stored for three: the fourth is overwritten by the next pixel's, and the last
    // pixel stores only its three.
    walkRow(r, last, [&](int x, int in, int out) {
        sum = _mm_add_epi32(sum, _mm_sub_epi32(pixel(in), pixel(out)));
        const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(sum), scale));
        const __m128i high = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sum, 0xEE)), scale));
        // Means of 0..65535 to sixteen bits: shifted into the signed range, packed, shifted back.
        const __m128i means = _mm_unpacklo_epi64(low, high);
        const __m128i packed = _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(means, bias32), zero), bias16);
        uint16_t* d = dst + size_t(x) * 3;
        if (x < last)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), packed);
        else
            std::memcpy(d, &packed, 3 * sizeof(uint16_t));
    });
}
#endif

#if defined(__x86_64__)
// The column sums' means of one row written as 16-bit pixels with their alpha, in vector lanes: four
// sums are read for three (sums hold one value more than the row), the fourth lane becomes alpha.
void storePixelMeans(const int* sums, uint16_t* dst, int w, double normaliser, uint16_t alpha)
{
    const __m128d scale = _mm_set1_pd(normaliser);
    const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(-32768);
    const __m128i colour = _mm_setr_epi16(-1, -1, -1, 0, 0, 0, 0, 0);
    const __m128i alphaLane = _mm_setr_epi16(0, 0, 0, short(alpha), 0, 0, 0, 0);
    for (int x = 0; x < w; ++x) {
        const __m128i sum = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + size_t(x) * 3));
        const __m128i low = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(sum), scale));
        const __m128i high = _mm_cvttpd_epi32(_mm_mul_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(sum, 0xEE)), scale));
        const __m128i means = _mm_unpacklo_epi64(low, high);
        const __m128i packed =
            _mm_add_epi16(_mm_packs_epi32(_mm_sub_epi32(means, bias32), _mm_setzero_si128()), bias16);
        // Written past the caches: the image is far larger than them and this pass never reads it back.
        _mm_stream_si64(reinterpret_cast<long long*>(dst + size_t(x) * 4),
                        _mm_cvtsi128_si64(_mm_or_si128(_mm_and_si128(packed, colour), alphaLane)));
    }
    _mm_sfence();
}
#endif

// One row's horizontal means, by the vector form where it applies.
template <typename T, int S>
void horizontalRow(const T* src, T* dst, int w, int r, double normaliser)
{
#if defined(__x86_64__)
    if constexpr (std::is_same_v<T, uint16_t> && S == 4) {
        boxRowPixels(src, dst, w, r, normaliser);
        return;
    }
#endif
    boxRow<T, S>(src, dst, w, r, normaliser);
}

// Copies red, green and blue of count pixels from stride 3 to stride D; a fourth value becomes alpha.
template <typename T, int D>
void storeRow(const T* row, T* dst, int count, T alpha)
{
    if constexpr (D == 3) {
        if (row != dst)
            std::memmove(dst, row, size_t(count) * 3 * sizeof(T));
    } else {
        for (int x = 0; x < count; ++x) {
            dst[x * D] = row[x * 3];
            dst[x * D + 1] = row[x * 3 + 1];
            dst[x * D + 2] = row[x * 3 + 2];
            dst[x * D + 3] = alpha;
        }
    }
}

// The working memory of one blur: the rows of horizontal means that the column sums still need (a
// ring of 2r + 2 rows, or every row of a short image) and one running sum per column and channel.
// Its size follows the radius, not the image: a whole plane would cost more in first-touch page
// faults than the blur itself.
template <typename T>
class BoxWork {
public:
    using Sum = typename Box<T>::Sum;

    BoxWork(int w, int h, int rH, int rV)
        : m_rows(rV > 0 ? std::min(2 * rV + 2, h) : 1), m_rowValues(size_t(w) * 3)
    {
        if (rH == 0)
            return;   // nothing to blur: nothing needed
        m_ring = zorvAllocate<T>(size_t(m_rows) * m_rowValues);
        if (rV > 0)
            m_sums = zorvAllocate<Sum>(m_rowValues + 1);   // one more, read by the vector form
        if (m_sums)
            m_sums[m_rowValues] = 0;
        m_isReady = m_ring && (rV == 0 || m_sums);
    }
    ~BoxWork()
    {
        zorvFree(m_ring);
        zorvFree(m_sums);
    }
    BoxWork(const BoxWork&) = delete;
    BoxWork& operator=(const BoxWork&) = delete;

    bool isReady(int rH) const { return rH == 0 || m_isReady; }
    T* row(int k) const { return m_ring + size_t(k % m_rows) * m_rowValues; }
    Sum* sums() const { return m_sums; }

private:
    int m_rows;
    size_t m_rowValues;
    T* m_ring = nullptr;
    Sum* m_sums = nullptr;
    bool m_isReady = false;
};

// The blur of src (stride S) into dst (stride D) with radii rH and rV: each row's horizontal means,
// then the same running sums down every column, (r + 2)·row 0 + row 1 + … + row r − 1 to start,
// taking in row y + r and letting go of row y − r − 1, both limited to the image. Horizontal rows are
// made as the column sums first need them, so src and dst may be the same image: a row is read
// before its results are written. Without a horizontal radius only the channels are copied.
template <typename T, int S, int D>
void boxBlur(const T* src, T* dst, int w, int h, int rH, int rV, const BoxWork<T>& work, T alpha)
{
    using Sum = typename Box<T>::Sum;
    const size_t srcRow = size_t(w) * S, dstRow = size_t(w) * D;
    if (rH == 0) {
        for (int y = 0; y < h; ++y)
            if constexpr (S == 3)
                storeRow<T, D>(src + y * srcRow, dst + y * dstRow, w, alpha);
            else
                for (int x = 0; x < w; ++x)   // four-value pixels are blurred in place: only alpha changes
                    dst[y * dstRow + size_t(x) * D + 3] = alpha;
        return;
    }
    const double normaliserH = 1.0 / double(2 * rH + 1);
    if (rV == 0) {
        for (int y = 0; y < h; ++y) {
            T* row = work.row(0);
            horizontalRow<T, S>(src + y * srcRow, row, w, rH, normaliserH);
            storeRow<T, D>(row, dst + y * dstRow, w, alpha);
        }
        return;
    }

    int made = 0;
    auto horizontal = [&](int k) -> const T* {
        for (; made <= k; ++made)
            horizontalRow<T, S>(src + made * srcRow, work.row(made), w, rH, normaliserH);
        return work.row(k);
    };
    const int last = h - 1, n = w * 3;
    const double normaliserV = 1.0 / double(2 * rV + 1);
    Sum* sums = work.sums();
    const T* first = horizontal(0);
    for (int i = 0; i < n; ++i)
        sums[i] = Sum(rV + 2) * Sum(first[i]);
    for (int k = 1; k <= rV - 1; ++k) {
        const T* p = horizontal(std::min(k, last));
        for (int i = 0; i < n; ++i)
            sums[i] += Sum(p[i]);
    }
    for (int y = 0; y < h; ++y) {
        const T* in = horizontal(std::min(y + rV, last));
        const T* out = horizontal(std::max(y - rV - 1, 0));
        T* d = dst + size_t(y) * dstRow;
        if constexpr (D == 3) {
            for (int i = 0; i < n; ++i) {
                sums[i] += Sum(in[i]) - Sum(out[i]);
                d[i] = Box<T>::mean(sums[i], normaliserV);
            }
        } else {
            for (int i = 0; i < n; ++i)
                sums[i] += Sum(in[i]) - Sum(out[i]);
#if defined(__x86_64__)
            if constexpr (std::is_same_v<T, uint16_t>) {
                storePixelMeans(sums, d, w, normaliserV, alpha);
                continue;
            }
#endif
            for (int x = 0; x < w; ++x) {
                d[x * D] = Box<T>::mean(sums[x * 3], normaliserV);
                d[x * D + 1] = Box<T>::mean(sums[x * 3 + 1], normaliserV);
                d[x * D + 2] = Box<T>::mean(sums[x * 3 + 2], normaliserV);
                d[x * D + 3] = alpha;
            }
        }
    }
}

// The public blurs on packed planes; without their working memory dst is not written.
template <typename T>
void boxBlurPlane(float strength, const T* src, T* dst, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    const int rH = boxRadius(strength, w), rV = boxRadius(strength, h);
    const BoxWork<T> work(w, h, rH, rV);
    if (work.isReady(rH))
        boxBlur<T, 3, 3>(src, dst, w, h, rH, rV, work, T(0));
}

// The rectangle the margins leave inside the image, {left, right, top, bottom} counted in from each
// side; the whole image without margins.
struct Inside {
    long long x0, x1, y0, y1;
    bool isEmpty() const { return x0 > x1 || y0 > y1; }
};

Inside insideMargins(int w, int h, const int* margins)
{
    if (!margins)
        return {0, w - 1, 0, h - 1};
    return {std::max<long long>(margins[0], 0), std::min<long long>((long long)w - 1 - margins[1], w - 1),
            std::max<long long>(margins[2], 0), std::min<long long>((long long)h - 1 - margins[3], h - 1)};
}

// Pixels outside the rectangle take the key colour.
template <typename P, typename Fill>
void keyOutside(P* img, int w, int h, const Inside& inside, Fill fill)
{
    for (int y = 0; y < h; ++y) {
        P* row = img + size_t(y) * size_t(w);
        if (y < inside.y0 || y > inside.y1) {
            for (int x = 0; x < w; ++x)
                fill(row[x]);
            continue;
        }
        for (long long x = 0; x < inside.x0; ++x)
            fill(row[x]);
        for (long long x = inside.x1 + 1; x < w; ++x)
            fill(row[x]);
    }
}

// The shared course of the three grain removals: level, margins, buffer, key colour, blur. P is the
// pixel type, T its channel type and S its number of channels.
template <typename P, typename T, int S, typename Fill>
void removeGrain(P* img, int w, int h, const fixcoef* rec, const int* margins, Fill fill, T alpha)
{
    const float strength = grainStrength(rec);
    if (strength == 0 || w <= 0 || h <= 0)
        return;
    const int rH = boxRadius(strength, w);
    // A rectangle with nothing inside, or no working plane, is refused before anything is written.
    const Inside inside = insideMargins(w, h, margins);
    if (inside.isEmpty())
        return;
    const int rV = boxRadius(strength, h);
    const BoxWork<T> work(w, h, rH, rV);
    if (!work.isReady(rH))
        return;
    if (margins)
        keyOutside(img, w, h, inside, fill);
    T* values = reinterpret_cast<T*>(img);
    boxBlur<T, S, S>(values, values, w, h, rH, rV, work, alpha);
}

} // namespace

void remove_grain(pixeli* img, int w, int h, fixcoef* rec, int* margins)
{
    const uint16_t r = clampTrunc16(rec->center_r), g = clampTrunc16(rec->center_g), b = clampTrunc16(rec->center_b);
    removeGrain<pixeli, uint16_t, 4>(
        img, w, h, rec, margins,
        [=](pixeli& p) {
            p.r = r;
            p.g = g;
            p.b = b;
        },
        uint16_t(65535));
}

void remove_grain_8(pixel_bgr8* img, int w, int h, fixcoef* rec, int* margins)
{
    const pixel_bgr8 key{uint8_t(clampTrunc16(rec->center_b) >> 8), uint8_t(clampTrunc16(rec->center_g) >> 8),
                         uint8_t(clampTrunc16(rec->center_r) >> 8)};
    removeGrain<pixel_bgr8, uint8_t, 3>(img, w, h, rec, margins, [=](pixel_bgr8& p) { p = key; }, uint8_t(0));
}

void remove_grain_float(pixelf* img, int w, int h, fixcoef* rec, int* margins)
{
    const float r = rec->center_r, g = rec->center_g, b = rec->center_b;
    removeGrain<pixelf, float, 4>(
        img, w, h, rec, margins,
        [=](pixelf& p) {
            p.r = r;
            p.g = g;
            p.b = b;
        },
        65535.0f);
}

void boxBlurRGB16(float strength, const unsigned short* src, unsigned short* dst, int w, int h)
{
    boxBlurPlane<uint16_t>(strength, src, dst, w, h);
}

void boxBlurRGB8(float strength, const unsigned char* src, unsigned char* dst, int w, int h)
{
    boxBlurPlane<uint8_t>(strength, src, dst, w, h);
}

void boxBlurRGBF(float strength, const float* src, float* dst, int w, int h)
{
    boxBlurPlane<float>(strength, src, dst, w, h);
}
