#include "zorv_maskfilter.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr RGBVal kPaint{30, 160, 35, 900, 259};

// A w x h three-byte image, every pixel (b, g, r).
std::vector<uint8_t> maskFilterFilled(int w, int h, uint8_t b, uint8_t g, uint8_t r)
{
    std::vector<uint8_t> image(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < image.size(); i += 3) {
        image[i] = b;
        image[i + 1] = g;
        image[i + 2] = r;
    }
    return image;
}

void set(std::vector<uint8_t>& image, int w, int x, int y, uint8_t b, uint8_t g, uint8_t r)
{
    uint8_t* p = image.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
    p[0] = b;
    p[1] = g;
    p[2] = r;
}

bool isPaint(const std::vector<uint8_t>& image, int w, int x, int y)
{
    const uint8_t* p = image.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
    return p[0] == kPaint.b && p[1] == kPaint.g && p[2] == kPaint.r;
}

} // namespace

TEST(DetectionMaskFilters, FillsAWhiteHoleInsideThePaint)
{
    const int w = 9, h = 9;
    std::vector<uint8_t> mask = maskFilterFilled(w, h, kPaint.b, kPaint.g, kPaint.r);
    set(mask, w, 4, 4, 255, 255, 255);
    const std::vector<uint8_t> src = maskFilterFilled(w, h, 0, 0, 0);
    FilterMask(src.data(), mask.data(), w, h, 0, &kPaint, 1);
    EXPECT_TRUE(isPaint(mask, w, 4, 4));
}

TEST(DetectionMaskFilters, GrowsIntoSimilarBorderPixelsOnlyForTheLargestColour)
{
    // Left half painted green, right half white; the source is greenish on the right too.
    const int w = 20, h = 12;
    std::vector<uint8_t> start = maskFilterFilled(w, h, 255, 255, 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            set(start, w, x, y, kPaint.b, kPaint.g, kPaint.r);
    const std::vector<uint8_t> src = maskFilterFilled(w, h, 40, 150, 50);
    const RGBVal colours[2] = {kPaint, {200, 20, 20, 100, 260}};

    std::vector<uint8_t> largest = start;
    FilterMask(src.data(), largest.data(), w, h, 0, colours, 2);
    for (int y = 0; y < h; ++y)
        EXPECT_TRUE(isPaint(largest, w, w / 2, y)) << y;   // the column next to the paint
    EXPECT_FALSE(isPaint(largest, w, w - 3, h / 2));      // solid white stays

    // The same colour when it is not the most frequent: only the two fills, which find no holes.
    const RGBVal smaller[2] = {kPaint, {200, 20, 20, 5000, 260}};
    std::vector<uint8_t> notLargest = start;
    FilterMask(src.data(), notLargest.data(), w, h, 0, smaller, 2);
    EXPECT_EQ(notLargest, start);

    std::vector<uint8_t> untouched = start;
    FilterMask(src.data(), untouched.data(), w, h, 2, colours, 2);   // no colour 2
    FilterMask(src.data(), untouched.data(), w, h, -1, colours, 2);
    EXPECT_EQ(untouched, start);
}

TEST(DetectionMaskFilters, NeighbourhoodLooksOnlyInsideTheImage)
{
    const int w = 3, h = 3;
    std::vector<uint8_t> image = maskFilterFilled(w, h, 255, 255, 255);
    EXPECT_FALSE(ExistNeibourhood(image.data(), w, h, 0, 0));
    set(image, w, 1, 1, 0, 0, 0);
    EXPECT_TRUE(ExistNeibourhood(image.data(), w, h, 0, 0));
    EXPECT_FALSE(ExistNeibourhood(image.data(), w, h, 1, 1));   // itself does not count
}

TEST(DetectionMaskFilters, MedianStaysInsideTheImageForAnyKernel)
{
    const int w = 7, h = 6;
    std::vector<uint8_t> image(size_t(w) * h * 3);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t((i * 37) % 200);
    set(image, w, 3, 3, 255, 0, 255);   // an outlier
    const std::vector<uint8_t> original = image;

    std::vector<uint8_t> one = original;
    Median_linear_rect(one.data(), w, h, 1, 1);
    EXPECT_EQ(one, original);

    std::vector<uint8_t> three = original, two = original;
    Median_linear_rect(three.data(), w, h, 3, 3);
    EXPECT_NE(three, original);
    EXPECT_NE(three[(3 * w + 3) * 3], 255);
    EXPECT_EQ(std::vector<uint8_t>(three.begin(), three.begin() + w * 3),
              std::vector<uint8_t>(original.begin(), original.begin() + w * 3));   // the first row has no window
    // An even kernel spans the rows and columns within half a kernel: the 3 x 3 window.
    Median_linear_rect(two.data(), w, h, 2, 2);
    EXPECT_EQ(two, three);

    for (int16_t k : {int16_t(-3), int16_t(0), int16_t(13), int16_t(32767)}) {
        std::vector<uint8_t> same = original;
        Median_linear_rect(same.data(), w, h, k, 3);
        Median_linear_rect(same.data(), w, h, 3, k);
        EXPECT_EQ(same, original) << k;
    }
}

TEST(DetectionMaskFilters, Comparisons)
{
    EXPECT_EQ(compareByte(5, 5), 1);
    EXPECT_EQ(compareByte(6, 5), -1);
    EXPECT_EQ(compareByte(5, 6), 1);
    EXPECT_EQ(sign(-1), 1);
    EXPECT_EQ(sign(0), 0);

    struct Case {
        uint8_t a[3], b[3];
        int uv, yuv;
    };
    const Case cases[] = {
        {{10, 20, 30}, {10, 20, 30}, 0, 0},
        {{10, 25, 35}, {5, 20, 30}, 10, 15},     // all above: plain sums
        {{0, 15, 25}, {5, 20, 30}, -10, -15},    // all below
        {{10, 25, 25}, {5, 20, 30}, 10, 15},     // u above, v below: magnitudes
        {{0, 25, 35}, {5, 20, 30}, 10, 15},      // y below, u and v above
    };
    for (const Case& c : cases) {
        EXPECT_EQ(comparebyUV(c.a, c.b), c.uv);
        EXPECT_EQ(comparebyYUV(c.a, c.b), c.yuv);
    }
}
