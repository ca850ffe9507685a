#include "zorv_defocus.h"

#include "ZorvThread.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Filter {
    float b = 0;       // decay, b^n = 0.04
    float c = 0;       // tail, b^(n+1)
    float norm = 0;    // 2·S as a float
    float invNorm = 0; // 1/(2·S) as a float
    int n = 0;
};

Filter filterFor(int n)
{
    Filter f;
    f.n = n;
    f.b = float(std::pow(0.04, 1.0 / n));
    f.c = float(std::pow(double(f.b), double(n + 1)));
    double S = 0, power = 1;
    for (int i = 1; i <= n; ++i) {
        power *= double(f.b);
        S += power;
    }
    f.norm = float(2 * S);
    f.invNorm = 1.0f / f.norm;
    return f;
}

// The two recursions over one line a[0..L-1]; F and B receive the forward and backward sums.
void runLine(const Filter& f, const float* a, int L, float* F, float* B)
{
    const int n = f.n;
    const float b = f.b, c = f.c;
    F[0] = a[0] * b;
    B[L - 1] = a[L - 1] * b;
    const int head = n < L - 1 ? n : L - 1;
    for (int l = 1; l <= head; ++l) {
        F[l] = (a[l] + F[l - 1]) * b;
        B[L - 1 - l] = (a[L - 1 - l] + B[L - l]) * b;
    }
    for (int l = n + 1; l < L; ++l) {
        F[l] = (a[l] + F[l - 1]) * b - a[l - n - 1] * c;
        B[L - 1 - l] = (a[L - 1 - l] + B[L - l]) * b - a[L - l + n] * c;
    }
}

// Line access into a raster of pixels: element i of the line is p[first + i·stride].
struct Line {
    int first;
    int stride;
};

// Working storage of one pass: the line read and its two sums.
struct LineBuffers {
    explicit LineBuffers(int length) : a(size_t(length)), F(size_t(length)), B(size_t(length)) {}
    std::vector<float> a, F, B;
};

enum class Output { Mask16, Image16, Byte, Float };

template <Output O>
float store(float F, float B, const Filter& f)
{
    if constexpr (O == Output::Mask16 || O == Output::Byte) {
        return (F + B) * f.invNorm;
    } else {
        return F / f.norm + B / f.norm;
    }
}

inline uint16_t to16(float v)
{
    if (v >= 65535)
        return 65535;
    if (v <= 0 || v != v)
        return 0;
    return uint16_t(v);
}

inline uint8_t to8(float v)
{
    if (v >= 255)
        return 255;
    if (v <= 0 || v != v)
        return 0;
    return uint8_t(v);
}

// Filters one channel of count lines; results go to elements [from, to) of each line.
template <typename Pixel, Output O, typename Channel>
void filterLines(Pixel* raster, const Filter& f, int lines, Line (*lineOf)(int, const void*), const void* geometry,
                 int L, int from, int to, Channel channel)
{
    LineBuffers buffers(L);
    for (int k = 0; k < lines; ++k) {
        const Line line = lineOf(k, geometry);
        for (int i = 0; i < L; ++i)
            buffers.a[size_t(i)] = float(*channel(raster[line.first + i * line.stride]));
        runLine(f, buffers.a.data(), L, buffers.F.data(), buffers.B.data());
        for (int m = from; m < to; ++m) {
            const float v = store<O>(buffers.F[size_t(m)], buffers.B[size_t(m)], f);
            auto* target = channel(raster[line.first + m * line.stride]);
            if constexpr (O == Output::Mask16 || O == Output::Image16)
                *target = to16(v);
            else if constexpr (O == Output::Byte)
                *target = to8(v);
            else
                *target = v;
        }
    }
}

struct Geometry {
    int W, H;
};

Line rowLine(int k, const void* g)
{
    return {k * static_cast<const Geometry*>(g)->W, 1};
}

Line columnLine(int k, const void* g)
{
    return {k, static_cast<const Geometry*>(g)->W};
}

template <typename Pixel, Output O, typename Channel>
void horizontalPass(Pixel* buffer, const Filter& f, int W, int rows, int from, int to, Channel channel)
{
    const Geometry g{W, 0};
    filterLines<Pixel, O>(buffer, f, rows, &rowLine, &g, W, from, to, channel);
}

template <typename Pixel, Output O, typename Channel>
void verticalPass(Pixel* buffer, const Filter& f, int W, int H, int from, int to, Channel channel)
{
    const Geometry g{W, H};
    filterLines<Pixel, O>(buffer, f, W, &columnLine, &g, H, from, to, channel);
}

// The border of the mask blur: image rows with their first and last pixels repeated sideways, the
// first and last rows repeated above and below; the corners stay zero.
template <typename Pixel>
void fillBorder(Pixel* buffer, const Pixel* image, int w, int h, int n)
{
    const int W = w + 2 * n;
    for (int i = 0; i < h; ++i) {
        Pixel* row = buffer + size_t(n + i) * W;
        const Pixel* src = image + size_t(i) * w;
        std::memcpy(static_cast<void*>(row + n), src, sizeof(Pixel) * size_t(w));
        for (int x = 0; x < n; ++x) {
            row[x] = src[0];
            row[n + w + x] = src[w - 1];
        }
    }
    for (int y = 0; y < n; ++y) {
        std::memcpy(static_cast<void*>(buffer + size_t(y) * W + n), image, sizeof(Pixel) * size_t(w));
        std::memcpy(static_cast<void*>(buffer + size_t(n + h + y) * W + n), image + size_t(h - 1) * w,
                    sizeof(Pixel) * size_t(w));
    }
}

// The image blur places the image at rows 0..h-1, columns 2n..W-1 and reads the rest of the buffer:
// it is filled with edge copies (each row's first pixel to the left, the last image row below) so
// that the blur never reads memory that was not written.
template <typename Pixel>
void placeImage(Pixel* buffer, const Pixel* image, int w, int h, int n)
{
    const int W = w + 2 * n, H = h + 2 * n;
    for (int i = 0; i < h; ++i) {
        Pixel* row = buffer + size_t(i) * W;
        const Pixel* src = image + size_t(i) * w;
        std::memcpy(static_cast<void*>(row + 2 * n), src, sizeof(Pixel) * size_t(w));
        for (int x = 0; x < 2 * n; ++x)
            row[x] = src[0];
    }
    for (int y = h; y < H; ++y)
        std::memcpy(static_cast<void*>(buffer + size_t(y) * W), buffer + size_t(h - 1) * W, sizeof(Pixel) * size_t(W));
}

template <typename Pixel>
void takeImage(Pixel* image, const Pixel* buffer, int w, int h, int n)
{
    const int W = w + 2 * n;
    for (int i = 0; i < h; ++i)
        std::memcpy(static_cast<void*>(image + size_t(i) * w), buffer + size_t(i) * W + 2 * n, sizeof(Pixel) * size_t(w));
}

auto alphaF = [](pixelf& p) { return &p.a; };

auto self16 = [](uint16_t& a) { return &a; };

// One pass of the mask blur, run by one worker over the whole buffer when workers are configured.
// The buffer holds the alpha plane only: the blur changes nothing else of a pixel.
class doDefocusMaskX_ZorvThread : public ZorvThread {
public:
    doDefocusMaskX_ZorvThread(int index, int count, uint16_t* buffer, int W, int H, const Filter& f)
        : ZorvThread(index, count, W, H, true), m_buffer(buffer + ptrdiff_t(start) * W), m_W(W), m_H(H), m_filter(f)
    {
        height = H;   // the pass covers every row of the buffer
    }
    void* run() override
    {
        horizontalPass<uint16_t, Output::Mask16>(m_buffer, m_filter, m_W, m_H, m_filter.n, m_W, self16);
        return nullptr;
    }

private:
    uint16_t* m_buffer;
    int m_W, m_H;
    Filter m_filter;
};

class doDefocusMaskY_ZorvThread : public ZorvThread {
public:
    doDefocusMaskY_ZorvThread(int index, int count, uint16_t* buffer, int W, int H, int h, const Filter& f)
        : ZorvThread(index, count, W, H, false), m_buffer(buffer + start), m_W(W), m_H(H), m_h(h), m_filter(f)
    {
        width = W;   // the pass covers every column of the buffer
    }
    void* run() override
    {
        verticalPass<uint16_t, Output::Mask16>(m_buffer, m_filter, m_W, m_H, 0, m_h + m_filter.n, self16);
        return nullptr;
    }

private:
    uint16_t* m_buffer;
    int m_W, m_H, m_h;
    Filter m_filter;
};

// Runs worker 0 of a stage of N alone: its band starts at the buffer start and covers it whole.
// False when its job did not complete.
bool runSingleWorker(ZorvThread* worker)
{
    if (worker->StartThread() != 0)
        runZorvWorkerInline(worker);
    worker->WaitForExit();
    const bool complete = !worker->failed;
    delete worker;
    return complete;
}

// The padded size W × H of the working buffer; false when it does not fit an int.
bool paddedSize(int w, int h, int n, int* W, int* H)
{
    const long long padW = (long long)w + 2LL * n, padH = (long long)h + 2LL * n;
    if (w < 1 || h < 1 || n < 0 || padW > INT32_MAX || padH > INT32_MAX || padW * padH > INT32_MAX)
        return false;
    *W = int(padW);
    *H = int(padH);
    return true;
}

// The same for a mask blur, whose radius comes from stored settings: a radius beyond the image's
// larger side is refused (the filter has decayed to 4 % within the radius, so it would blur no
// further), and so is a padded buffer of more than twice the image's pixels or
// kDefocusMinimumBudget, whichever is larger: a hostile radius cannot ask for gigabytes.
constexpr long long kDefocusMinimumBudget = 1LL << 22;

bool maskPaddedSize(int w, int h, int n, int* W, int* H)
{
    if (w < 1 || h < 1 || n > std::max(w, h) || !paddedSize(w, h, n, W, H))
        return false;
    return (long long)*W * *H <= std::max(2LL * w * h, kDefocusMinimumBudget);
}

int truncToInt(float v)
{
    if (!(v > -2147483520.0f))
        return v != v ? 0 : -2147483520;
    if (v >= 2147483520.0f)
        return 2147483520;
    return int(v);
}

} // namespace

namespace {

// Step 5 of the mask defocus on `count` alpha values, each reached through alphaAt(i).
template <typename AlphaAt>
void pullInAndShrink(size_t count, int n, int inward, float s, AlphaAt alphaAt)
{
    const bool in = n != 0 && inward;
    if (!in && s == 0)
        return;
    const float k = float(n) * 0.05f;
    const float g = 65535 * s;
    // Equal 65536 and g would divide by zero: the scale is 0 then.
    const float l = (65536 - g) == 0 ? 0.0f : 65536 / (65536 - g);
    for (size_t i = 0; i < count; ++i) {
        uint16_t& alpha = alphaAt(i);
        const float a = alpha;
        int result;
        if (in && s == 0)
            result = int(a) + truncToInt((a - 65535) * k);
        else if (!in)
            result = truncToInt((a - g) * l + 0.5f);
        else
            result = truncToInt((float(int(a) + truncToInt((a - 65535) * k + 0.5f)) - g) * l + 0.5f);
        alpha = uint16_t(result < 0 ? 0 : result > 65535 ? 65535 : result);
    }
}

} // namespace

int doDefocusMaskLargestRadius(int w, int h)
{
    int W, H;
    if (w < 1 || h < 1)
        return 0;
    // Allowed radii are 0 up to some largest one: the padded area grows with the radius.
    int low = 0, high = std::max(w, h);
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (maskPaddedSize(w, h, middle, &W, &H))
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

int doDefocusMask(pixeli* mask, int w, int h, int n, int inward, float s)
{
    if (n < 0)
        n = 0;   // a negative radius softens nothing
    if (!mask || (n == 0 && s == 0))
        return 1;
    if (n == 0) {
        pullInAndShrink(size_t(w) * size_t(h), 0, inward, s, [mask](size_t i) -> uint16_t& { return mask[i].a; });
        return 1;
    }
    int W, H;
    if (!maskPaddedSize(w, h, n, &W, &H))
        return -1;
    // The alpha plane of the padded image: the blur changes no other channel.
    uint16_t* buffer = zorvAllocate<uint16_t>(size_t(W) * size_t(H));
    if (!buffer)
        return -1;   // no working buffer: the mask stays as it was
    std::memset(buffer, 0, sizeof(uint16_t) * size_t(W) * size_t(H));
    for (int i = 0; i < h; ++i) {
        uint16_t* row = buffer + size_t(n + i) * W;
        const pixeli* src = mask + size_t(i) * w;
        for (int x = 0; x < w; ++x)
            row[n + x] = src[x].a;
        for (int x = 0; x < n; ++x) {
            row[x] = src[0].a;
            row[n + w + x] = src[w - 1].a;
        }
    }
    for (int y = 0; y < n; ++y) {
        std::memcpy(buffer + size_t(y) * W + n, buffer + size_t(n) * W + n, sizeof(uint16_t) * size_t(w));
        std::memcpy(buffer + size_t(n + h + y) * W + n, buffer + size_t(n + h - 1) * W + n, sizeof(uint16_t) * size_t(w));
    }
    const Filter f = filterFor(n);
    const int workers = zorvantaRenderThreads();
    if (workers >= 2 && W >= 10 && H >= 10) {
        // A pass that did not complete leaves the mask as it was, and the call fails.
        const bool complete = runSingleWorker(new doDefocusMaskX_ZorvThread(0, workers, buffer, W, H, f))
                              && runSingleWorker(new doDefocusMaskY_ZorvThread(0, workers, buffer, W, H, h, f));
        if (!complete) {
            zorvFree(buffer);
            return -1;
        }
    } else {
        horizontalPass<uint16_t, Output::Mask16>(buffer, f, W, H, n, W, self16);
        verticalPass<uint16_t, Output::Mask16>(buffer, f, W, H, 0, h + n, self16);
    }
    // Only the image's own pixels go back, so the transform needs no more of the buffer.
    for (int i = 0; i < h; ++i) {
        const uint16_t* row = buffer + size_t(n + i) * W + n;
        pixeli* dst = mask + size_t(i) * w;
        for (int x = 0; x < w; ++x)
            dst[x].a = row[x];
    }
    zorvFree(buffer);
    pullInAndShrink(size_t(w) * size_t(h), n, inward, s, [mask](size_t i) -> uint16_t& { return mask[i].a; });
    return 1;
}

int doDefocus(pixeli* img, int w, int h, int n)
{
    int W, H;
    if (!img || n <= 0 || w < 1 || h < 1)
        return 1;   // nothing to blur
    if (!paddedSize(w, h, n, &W, &H))
        return -1;
    pixeli* buffer = zorvAllocate<pixeli>(size_t(W) * size_t(H));
    if (!buffer)
        return -1;
    placeImage(buffer, img, w, h, n);
    const Filter f = filterFor(n);
    for (auto channel : {+[](pixeli& p) { return &p.r; }, +[](pixeli& p) { return &p.g; }, +[](pixeli& p) { return &p.b; }})
        horizontalPass<pixeli, Output::Image16>(buffer, f, W, h, n, W, channel);
    for (auto channel : {+[](pixeli& p) { return &p.r; }, +[](pixeli& p) { return &p.g; }, +[](pixeli& p) { return &p.b; }})
        verticalPass<pixeli, Output::Image16>(buffer, f, W, H, 0, h + n, channel);
    takeImage(img, buffer, w, h, n);
    zorvFree(buffer);
    return 1;
}

int doDefocusMask_8(unsigned char* mask, int w, int h, int n, int inward, float s)
{
    if (n < 0)
        n = 0;
    int W, H;
    if (!mask || (n == 0 && s == 0))
        return 1;
    if (!maskPaddedSize(w, h, n, &W, &H))
        return -1;
    unsigned char* buffer = zorvAllocate<unsigned char>(size_t(W) * size_t(H));
    if (!buffer)
        return -1;
    placeImage(buffer, mask, w, h, n);
    auto self = [](unsigned char& p) { return &p; };
    if (n != 0) {
        const Filter f = filterFor(n);
        horizontalPass<unsigned char, Output::Byte>(buffer, f, W, h, n, W, self);
        verticalPass<unsigned char, Output::Byte>(buffer, f, W, H, 0, h + n, self);
    }
    if (inward || s != 0) {
        for (size_t i = 0, total = size_t(W) * size_t(H); i < total; ++i) {
            int a = buffer[i];
            if (inward) {
                a = a + truncToInt(float((a - 255) * n) * 0.05f);
                a = a < 0 ? 0 : a > 254 ? 254 : a;
            }
            if (s != 0) {
                // 256 and 255·s are equal only for s = 256/255, outside the shrink range; guard anyway.
                const float d = 256 - 255 * s;
                a = d == 0 ? 0 : truncToInt(256 * (float(a) - 255 * s) / d);
                a = a < 0 ? 0 : a > 254 ? 254 : a;
            }
            buffer[i] = uint8_t(a);
        }
    }
    takeImage(mask, buffer, w, h, n);
    zorvFree(buffer);
    return 1;
}

int doDefocusMask_float(pixelf* mask, int w, int h, int n, int inward, float M, float s)
{
    if (n < 0)
        n = 0;
    if (!mask || (n == 0 && s == 0))
        return 1;
    pixelf* buffer = mask;
    int W = w, H = h;
    if (n != 0) {
        if (!maskPaddedSize(w, h, n, &W, &H))
            return -1;
        buffer = zorvAllocate<pixelf>(size_t(W) * size_t(H));
        if (!buffer)
            return -1;
        std::memset(static_cast<void*>(buffer), 0, sizeof(pixelf) * size_t(W) * size_t(H));
        fillBorder(buffer, mask, w, h, n);
        const Filter f = filterFor(n);
        horizontalPass<pixelf, Output::Float>(buffer, f, W, H, n, W, alphaF);
        verticalPass<pixelf, Output::Float>(buffer, f, W, H, 0, h + n, alphaF);
    }
    const bool in = n != 0 && inward;
    if ((in || s != 0) && M != 0) {
        const float k = float(n) * 0.05f;
        const float g = 65535 * s;
        const float l = (65536 - g) == 0 ? 0.0f : 65536 / (65536 - g);
        const float up = 65535 / M, down = M / 65535;
        for (size_t i = 0, total = size_t(W) * size_t(H); i < total; ++i) {
            float u = buffer[i].a * up;
            if (in && s == 0)
                u = (u - 65535) * k + u;
            else if (!in)
                u = float(truncToInt((u - g) * l));
            else
                u = float(truncToInt((float(truncToInt((u - 65535) * k)) + u - g) * l));
            u = u < 0 ? 0 : u > 65535 ? 65535 : u;
            buffer[i].a = u * down;
        }
    }
    if (buffer != mask) {
        for (int i = 0; i < h; ++i)
            std::memcpy(static_cast<void*>(mask + size_t(i) * w), buffer + size_t(n + i) * W + n, sizeof(pixelf) * size_t(w));
        zorvFree(buffer);
    }
    return 1;
}

int doDefocus_8(pixel_bgr8* img, int w, int h, int n)
{
    int W, H;
    if (!img || n <= 0 || w < 1 || h < 1)
        return 1;   // nothing to blur
    if (!paddedSize(w, h, n, &W, &H))
        return -1;
    pixel_bgr8* buffer = zorvAllocate<pixel_bgr8>(size_t(W) * size_t(H));
    if (!buffer)
        return -1;
    placeImage(buffer, img, w, h, n);
    const Filter f = filterFor(n);
    for (auto channel : {+[](pixel_bgr8& p) { return &p.r; }, +[](pixel_bgr8& p) { return &p.g; },
                         +[](pixel_bgr8& p) { return &p.b; }})
        horizontalPass<pixel_bgr8, Output::Byte>(buffer, f, W, h, n, W, channel);
    for (auto channel : {+[](pixel_bgr8& p) { return &p.r; }, +[](pixel_bgr8& p) { return &p.g; },
                         +[](pixel_bgr8& p) { return &p.b; }})
        verticalPass<pixel_bgr8, Output::Byte>(buffer, f, W, H, 0, h + n, channel);
    takeImage(img, buffer, w, h, n);
    zorvFree(buffer);
    return 1;
}

int doDefocus_float(pixelf* img, int w, int h, int n)
{
    int W, H;
    if (!img || n <= 0 || w < 1 || h < 1)
        return 1;   // nothing to blur
    if (!paddedSize(w, h, n, &W, &H))
        return -1;
    pixelf* buffer = zorvAllocate<pixelf>(size_t(W) * size_t(H));
    if (!buffer)
        return -1;
    placeImage(buffer, img, w, h, n);
    const Filter f = filterFor(n);
    for (auto channel : {+[](pixelf& p) { return &p.r; }, +[](pixelf& p) { return &p.g; }, +[](pixelf& p) { return &p.b; }})
        horizontalPass<pixelf, Output::Float>(buffer, f, W, h, n, W, channel);
    for (auto channel : {+[](pixelf& p) { return &p.r; }, +[](pixelf& p) { return &p.g; }, +[](pixelf& p) { return &p.b; }})
        verticalPass<pixelf, Output::Float>(buffer, f, W, H, 0, h + n, channel);
    takeImage(img, buffer, w, h, n);
    zorvFree(buffer);
    return 1;
}
