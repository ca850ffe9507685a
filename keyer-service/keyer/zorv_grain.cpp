#include "zorv_grain.h"

#include "ZorvThread.h"
#include "zorv_convert_p.h"

#include <algorithm>
#include <cstring>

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
// The vertical pass walks the rows once per strip of this many columns, its sums kept together.
constexpr int kStripColumns = 500;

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

// One row, three channels: source values at src[x·S + c], means to dst[x·3 + c]. The running sum
// starts as (r + 2)·p[0] + p[1] + … + p[r − 1] and then takes in p[x + r] and lets go of
// p[x − r − 1], both limited to the row, so the first and last pixel stand in beyond the ends.
template <typename T, int S>
void boxRow(const T* src, T* dst, int w, int r, double normaliser)
{
    using Sum = typename Box<T>::Sum;
    const int last = w - 1;
    Sum sum[3];
    for (int c = 0; c < 3; ++c) {
        Sum s = Sum(r + 2) * Sum(src[c]);
        for (int k = 1; k <= r - 1; ++k)
            s += Sum(src[std::min(k, last) * S + c]);
        sum[c] = s;
    }
    auto step = [&](int x, int in, int out) {
        for (int c = 0; c < 3; ++c) {
            sum[c] += Sum(src[in * S + c]) - Sum(src[out * S + c]);
            dst[x * 3 + c] = Box<T>::mean(sum[c], normaliser);
        }
    };
    int x = 0;
    for (; x <= r && x <= last; ++x)
        step(x, std::min(x + r, last), 0);
    for (; x <= last - r; ++x)
        step(x, x + r, x - r - 1);
    for (; x <= last; ++x)
        step(x, last, x - r - 1);
}

// The same sums down the columns of a packed plane (stride 3), written with stride D; a fourth value
// per pixel, when there is one, becomes alpha.
template <typename T, int D>
void boxColumns(const T* src, T* dst, int w, int h, int r, double normaliser, T alpha)
{
    using Sum = typename Box<T>::Sum;
    const int last = h - 1;
    const size_t rowValues = size_t(w) * 3;
    Sum sums[kStripColumns * 3];
    for (int start = 0; start < w; start += kStripColumns) {
        const int columns = std::min(kStripColumns, w - start);
        const int n = columns * 3;
        const T* strip = src + size_t(start) * 3;
        auto row = [&](int y) { return strip + size_t(y) * rowValues; };
        for (int i = 0; i < n; ++i)
            sums[i] = Sum(r + 2) * Sum(strip[i]);
        for (int k = 1; k <= r - 1; ++k) {
            const T* p = row(std::min(k, last));
            for (int i = 0; i < n; ++i)
                sums[i] += Sum(p[i]);
        }
        for (int y = 0; y < h; ++y) {
            const T* in = row(std::min(y + r, last));
            const T* out = row(std::max(y - r - 1, 0));
            for (int i = 0; i < n; ++i)
                sums[i] += Sum(in[i]) - Sum(out[i]);
            T* d = dst + (size_t(y) * size_t(w) + size_t(start)) * D;
            if constexpr (D == 3) {
                for (int i = 0; i < n; ++i)
                    d[i] = Box<T>::mean(sums[i], normaliser);
            } else {
                for (int p = 0; p < columns; ++p) {
                    d[p * D] = Box<T>::mean(sums[p * 3], normaliser);
                    d[p * D + 1] = Box<T>::mean(sums[p * 3 + 1], normaliser);
                    d[p * D + 2] = Box<T>::mean(sums[p * 3 + 2], normaliser);
                    d[p * D + 3] = alpha;
                }
            }
        }
    }
}

// Copies red, green and blue from stride S to stride D; a fourth value becomes alpha.
template <typename T, int S, int D>
void copyChannels(const T* src, T* dst, size_t pixels, T alpha)
{
    if constexpr (S == 3 && D == 3) {
        if (src != dst)
            std::memmove(dst, src, pixels * 3 * sizeof(T));
    } else {
        for (size_t i = 0; i < pixels; ++i) {
            dst[i * D] = src[i * S];
            dst[i * D + 1] = src[i * S + 1];
            dst[i * D + 2] = src[i * S + 2];
            if constexpr (D == 4)
                dst[i * D + 3] = alpha;
        }
    }
}

// The blur of src (stride S) into dst (stride D) with radii rH and rV, through temp (w·h·3 values,
// needed only when rH > 0). src and dst may be the same image.
template <typename T, int S, int D>
void boxBlur(const T* src, T* dst, int w, int h, int rH, int rV, T* temp, T alpha)
{
    const size_t pixels = size_t(w) * size_t(h);
    if (rH == 0) {
        copyChannels<T, S, D>(src, dst, pixels, alpha);
        return;
    }
    const double normaliserH = 1.0 / double(2 * rH + 1);
    for (int y = 0; y < h; ++y)
        boxRow<T, S>(src + size_t(y) * size_t(w) * S, temp + size_t(y) * size_t(w) * 3, w, rH, normaliserH);
    if (rV == 0)
        copyChannels<T, 3, D>(temp, dst, pixels, alpha);
    else
        boxColumns<T, D>(temp, dst, w, h, rV, 1.0 / double(2 * rV + 1), alpha);
}

// The public blurs on packed planes: the temporary plane comes from the keyer's pair; when it
// cannot be had, dst is not written.
template <typename T>
void boxBlurPlane(float strength, const T* src, T* dst, int w, int h)
{
    if (w <= 0 || h <= 0)
        return;
    const int rH = boxRadius(strength, w);
    T* temp = nullptr;
    if (rH > 0 && !(temp = zorvAllocate<T>(size_t(w) * size_t(h) * 3)))
        return;
    boxBlur<T, 3, 3>(src, dst, w, h, rH, boxRadius(strength, h), temp, T(0));
    zorvFree(temp);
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
    T* temp = nullptr;
    if (rH > 0 && !(temp = zorvAllocate<T>(size_t(w) * size_t(h) * 3)))
        return;
    if (margins)
        keyOutside(img, w, h, inside, fill);
    T* values = reinterpret_cast<T*>(img);
    boxBlur<T, S, S>(values, values, w, h, rH, boxRadius(strength, h), temp, alpha);
    zorvFree(temp);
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
