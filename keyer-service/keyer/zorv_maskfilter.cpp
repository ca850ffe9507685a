/*
 * Cleans the mask picture of one detected colour, and adds a sliding median and comparisons for
 * colour triples. FilterMask paints enclosed white pixels, marks the solidly white areas, lets the
 * colour creep into similar white pixels outside them, then closes holes once more. These passes
 * and the median write in place, so a pixel changed early is seen changed by those visited after
 * it, and scan order affects the result. The comparisons hold no state.
 */
#include "zorv_maskfilter.h"

#include "ZorvThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

bool isWhite(const uint8_t* image, int width, int x, int y)
{
    return image[(size_t(y) * size_t(width) + size_t(x)) * 3] == 255;
}

void paint(uint8_t* image, int width, int x, int y, const RGBVal& c)
{
    uint8_t* p = image + (size_t(y) * size_t(width) + size_t(x)) * 3;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
}

// A white pixel inside the border with at least 7 of its 8 neighbours coloured is painted.
void fillHoles(uint8_t* mask, int width, int height, const RGBVal& c)
{
    // Painting in place lets one hole help the next: of two white pixels side by side in colour,
    // the first has 7 coloured neighbours and is painted, after which the second has 8. A white
    // block of 2 x 2 stays, since each of its pixels has 5.
    for (int y = 1; y < height - 1; ++y) {
        for (int x = 1; x < width - 1; ++x) {
            if (!isWhite(mask, width, x, y))
                continue;
            int coloured = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && !isWhite(mask, width, x + dx, y + dy))
                        ++coloured;
            if (coloured >= 7)
                paint(mask, width, x, y, c);
        }
    }
}

bool allWhite(const uint8_t* mask, int width, int x, int y, int r)
{
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
            if (!isWhite(mask, width, x + dx, y + dy))
                return false;
    return true;
}

} // namespace

bool ExistNeibourhood(const uint8_t* image, int width, int height, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((dx || dy) && nx >= 0 && ny >= 0 && nx < width && ny < height && !isWhite(image, width, nx, ny))
                return true;
        }
    }
    return false;
}

void FilterMask(const uint8_t* src, uint8_t* mask, int width, int height, int n, const RGBVal* colours, int count)
{
    if (!src || !mask || !colours || n < 0 || n >= count || width <= 0 || height <= 0)
        return;
    const RGBVal& c = colours[n];
    fillHoles(mask, width, height, c);

    const size_t pixels = size_t(width) * size_t(height);
    ZorvScratch<uint8_t> marks(pixels);
    // Without this buffer the border growth is skipped and just the two hole fillings take effect.
    if (marks) {
        std::memset(marks.get(), 0, pixels);
        auto marked = [&](int x, int y) { return marks[size_t(y) * size_t(width) + size_t(x)] != 0; };
        // Solid white: the whole 5 x 5 window is white.
        for (int y = 2; y < height - 2; ++y)
            for (int x = 2; x < width - 2; ++x)
                if (allWhite(mask, width, x, y, 2))
                    marks[size_t(y) * size_t(width) + size_t(x)] = 1;
        // The marks grow into white 3 x 3 windows with at least 4 marked neighbours.
        for (int y = 1; y < height - 1; ++y) {
            for (int x = 1; x < width - 1; ++x) {
                if (marked(x, y) || !allWhite(mask, width, x, y, 1))
                    continue;
                // Marks set earlier in this scan count as well, so growth can run on to the right
                // and downwards in a single pass.
                int around = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if ((dx || dy) && marked(x + dx, y + dy))
                            ++around;
                if (around >= 4)
                    marks[size_t(y) * size_t(width) + size_t(x)] = 1;
            }
        }
        int largest = 0;
        for (int i = 1; i < count; ++i)
            if (colours[i].count > colours[largest].count)
                largest = i;
        if (largest == n) {
            const int R = c.r, G = c.g, B = c.b;
            // The kinds are tested in this order and exclude each other. Dark grey 20, 20, 20
            // counts as bluish because 40 < 70, while 120, 120, 120 fits no kind (240 is not below
            // 170) and grows nowhere.
            const bool bluish = G + R < B + 50, red = !bluish && G < R && B < R, green = !bluish && !red && B < G && R < G;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Marked pixels are held back so that the colour does not eat into solid
                    // white. The neighbour test reads the mask as it is being painted, so one
                    // painted pixel can open the way for the next.
                    if (!isWhite(mask, width, x, y) || marked(x, y) || !ExistNeibourhood(mask, width, height, x, y))
                        continue;
                    const uint8_t* s = src + (size_t(y) * size_t(width) + size_t(x)) * 3;
                    const int b = s[0], g = s[1], r = s[2];
                    bool same = false;
                    if (bluish)
                        same = g + r < b + 50 && std::abs(b - B) + std::abs(g - G) + std::abs(r - R) < 120;
                    else if (red)
                        same = b < r && g < r;
                    else if (green)
                        same = b < g && r < g;
                    if (same)
                        paint(mask, width, x, y, c);
                }
            }
        }
    }
    fillHoles(mask, width, height, c);
}

void Median_linear_rect(uint8_t* image, int width, int height, int16_t kernelWidth, int16_t kernelHeight)
{
    if (!image || kernelWidth < 1 || kernelHeight < 1 || width <= 0 || height <= 0)
        return;
    // Kernels of 4 and 5 both give a half of 2 and a window of 5; an image 4 wide then has no
    // fitting pixel, since 4 - 2 <= 2.
    const int hw = kernelWidth / 2, hh = kernelHeight / 2;
    if (width - hw <= hw || height - hh <= hh)
        return;   // no pixel whose window fits
    // The window spans the rows and columns within half a kernel: one more than an even kernel.
    const size_t windowSize = size_t(2 * hw + 1) * size_t(2 * hh + 1);
    ZorvScratch<uint8_t> window(windowSize);
    if (!window)
        return;
    for (int i = hh; i < height - hh; ++i) {
        for (int j = hw; j < width - hw; ++j) {
            for (int ch = 0; ch < 3; ++ch) {
                size_t k = 0;
                for (int y = i - hh; y <= i + hh; ++y)
                    for (int x = j - hw; x <= j + hw; ++x)
                        window[k++] = image[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(ch)];
                // The middle of the values in descending order.
                uint8_t* middle = window.get() + windowSize / 2;
                // The window has an odd number of values, so the middle is the true median, and
                // just that one need be in its place.
                std::nth_element(window.get(), middle, window.get() + windowSize, std::greater<uint8_t>());
                image[(size_t(i) * size_t(width) + size_t(j)) * 3 + size_t(ch)] = *middle;
            }
        }
    }
}

int compareByte(uint8_t a, uint8_t b)
{
    return a > b ? -1 : 1;
}

int sign(int v)
{
    return v < 0 ? 1 : 0;
}

// Differences of opposite sign give their total size: 10 and -4 give 14, where -10 and -4 give
// -14.
int comparebyUV(const uint8_t* a, const uint8_t* b)
{
    const int du = int(a[1]) - int(b[1]), dv = int(a[2]) - int(b[2]);
    if ((du > 0 && dv < 0) || (du < 0 && dv > 0))
        return std::abs(du) + std::abs(dv);
    return du + dv;
}

int comparebyYUV(const uint8_t* a, const uint8_t* b)
{
    const int dy = int(a[0]) - int(b[0]), du = int(a[1]) - int(b[1]), dv = int(a[2]) - int(b[2]);
    // A zero difference counts as not negative: 0, -3 and -2 are mixed signs and give 5, while -1,
    // -3 and -2 agree and give -6.
    const int negative = sign(dy) + sign(du) + sign(dv);
    if (negative == 0 || negative == 3)
        return dy + du + dv;
    return std::abs(dy) + std::abs(du) + std::abs(dv);
}
