/*
 * Tests the box blur and the grain removal against a slow reference that sums each window afresh.
 * Seeded noise fills the images, directMean works out the expected means, and the blur's results
 * for sixteen-bit, byte and float values are compared with them. The grain tests then use the same
 * reference for the order of work: the margins take the key colour, the blur runs over the result,
 * and alpha becomes full. Where no work can be done, the image has to stay as it was, alpha
 * included.
 */
#include "zorv_grain.h"

#include "KeyerTestAllocator.h"
#include "KeyerTestRecords.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

// Deterministic noise over the whole 16-bit range.
std::vector<uint16_t> noisePlane(int w, int h, uint32_t seed)
{
    std::vector<uint16_t> plane(size_t(w) * size_t(h) * 3);
    for (uint16_t& v : plane) {
        seed = seed * 1664525u + 1013904223u;
        // The upper half of the state is used because the low bits of such a generator repeat
        // after short periods.
        v = uint16_t(seed >> 16);
    }
    return plane;
}

std::vector<pixeli> noiseImage(int w, int h, uint32_t seed)
{
    const std::vector<uint16_t> plane = noisePlane(w, h, seed);
    std::vector<pixeli> image(size_t(w) * size_t(h));
    // Alpha is i * 7 cut to sixteen bits. It varies from pixel to pixel, so a kept alpha can be
    // told from one set to 65535.
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = {plane[i * 3], plane[i * 3 + 1], plane[i * 3 + 2], uint16_t(i * 7)};
    return image;
}

// The box mean straight from its definition: 2r + 1 values around each position, the first and last
// standing in beyond the ends, the sum times the double 1/(2r + 1) truncated. No vertical pass
// without a horizontal one.
template <typename T>
std::vector<T> directMean(const std::vector<T>& plane, int w, int h, int rH, int rV)
{
    if (rH == 0)
        return plane;
    // Whole numbers are multiplied by the rounded reciprocal and not divided, because the two can
    // truncate differently: a sum of 49 over 49 values gives 0.9999999999999999 and so 0, where a
    // division gives 1. The double form keeps its fraction.
    auto mean = [](double sum, int r) {
        if constexpr (std::is_same_v<T, double>)
            return sum / (2 * r + 1);
        else
            return int(sum * (1.0 / (2 * r + 1)));
    };
    // Positions beyond an edge read the edge itself. With radius 2, column 0 averages columns 0,
    // 0, 0, 1 and 2.
    auto at = [&](const std::vector<T>& p, int x, int y, int c) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return p[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)];
    };
    // The vertical pass reads the row means after their truncation. One mean over the whole
    // rectangle would truncate once and could differ by a step.
    std::vector<T> across(plane.size()), down(plane.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int k = -rH; k <= rH; ++k)
                    sum += at(plane, x + k, y, c);
                across[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = mean(sum, rH);
            }
    if (rV == 0)
        return across;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                for (int k = -rV; k <= rV; ++k)
                    sum += at(across, x, y + k, c);
                down[(size_t(y) * size_t(w) + size_t(x)) * 3 + size_t(c)] = mean(sum, rV);
            }
    return down;
}

std::vector<int> directBlur(const std::vector<int>& plane, int w, int h, int rH, int rV)
{
    return directMean(plane, w, h, rH, rV);
}

std::vector<int> rgbOf(const std::vector<pixeli>& image)
{
    // Alpha is left out, so comparisons through this helper cover colour alone and alpha needs its
    // own check.
    std::vector<int> plane;
    for (const pixeli& p : image)
        plane.insert(plane.end(), {p.r, p.g, p.b});
    return plane;
}

fixcoef grainRecord(int level)
{
    // The first three numbers are the key colour that the margin tests expect to find in the
    // image.
    fixcoef rec = sphereRecord(8000, 42000, 9000, 6000, 14000, 22000, 0);
    rec.grain_level = level;
    return rec;
}

bool samePixels(const std::vector<pixeli>& a, const std::vector<pixeli>& b)
{
    // The sizes are compared first because memcmp reads a.size() pixels from both vectors. Alpha
    // takes part in this comparison.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(pixeli)) == 0;
}

} // namespace

// The radii are written out as plain numbers, so a changed rule from strength to radius makes the
// test fail and does not shift the expectation along with it.
struct BoxCase {
    int w, h;
    float strength;
    int rH, rV;   // the radii the strength gives
};

class BoxBlur : public testing::TestWithParam<BoxCase> {};

TEST_P(BoxBlur, IsTheClampedBoxMeanAlongEachAxis)
{
    const BoxCase c = GetParam();
    const std::vector<uint16_t> src = noisePlane(c.w, c.h, 99);
    // The output starts as ones, so a position that is never written shows up. This matters most
    // where both radii are 0 and the source must still be copied across.
    std::vector<uint16_t> dst(src.size(), 1);
    boxBlurRGB16(c.strength, src.data(), dst.data(), c.w, c.h);
    const std::vector<int> expected = directBlur(std::vector<int>(src.begin(), src.end()), c.w, c.h, c.rH, c.rV);
    ASSERT_EQ(std::vector<int>(dst.begin(), dst.end()), expected);

    // In place gives the same, and bytes blur like sixteen-bit values below 256.
    std::vector<uint16_t> same = src;
    boxBlurRGB16(c.strength, same.data(), same.data(), c.w, c.h);
    EXPECT_EQ(same, dst);
    std::vector<uint8_t> bytes(src.size()), blurredBytes(src.size());
    for (size_t i = 0; i < src.size(); ++i)
        bytes[i] = uint8_t(src[i] >> 8);
    boxBlurRGB8(c.strength, bytes.data(), blurredBytes.data(), c.w, c.h);
    EXPECT_EQ(std::vector<int>(blurredBytes.begin(), blurredBytes.end()),
              directBlur(std::vector<int>(bytes.begin(), bytes.end()), c.w, c.h, c.rH, c.rV));

    // Float sums give the mean within their rounding, without truncation.
    std::vector<float> floats(src.begin(), src.end()), blurredFloats(src.size());
    boxBlurRGBF(c.strength, floats.data(), blurredFloats.data(), c.w, c.h);
    const std::vector<double> exact = directMean(std::vector<double>(src.begin(), src.end()), c.w, c.h, c.rH, c.rV);
    // The allowance is half a unit or a thousandth of the mean, whichever is larger: 0.5 for a
    // mean of 100, 32 for a mean of 32000.
    for (size_t i = 0; i < src.size(); ++i)
        ASSERT_NEAR(blurredFloats[i], exact[i], std::max(0.5, exact[i] * 1e-3)) << i;   // huge sums round
}

// The largest radius, 16383, makes a window of 32767 values. At 65535 each they sum to 2147385345,
// just below the signed 32-bit limit of 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Radii, BoxBlur,
    testing::Values(BoxCase{7, 1, 1.0f, 2, 0},          // a seven-pixel row: five-pixel means
                    BoxCase{2000, 40, 0.03f, 29, 0},    // rows only
                    BoxCase{60, 200, 0.03f, 0, 0},      // no horizontal radius: nothing at all
                    BoxCase{123, 97, 0.2f, 12, 9},      // both passes, odd sizes
                    BoxCase{1200, 30, 0.05f, 29, 0},    // strips of 500 columns and a remainder
                    BoxCase{1100, 90, 0.07f, 38, 3},
                    BoxCase{20, 16, 5.0f, 45, 35},      // radii beyond the image: edge values repeat
                    BoxCase{20, 16, -1.0f, 0, 0},       // a negative strength blurs nothing
                    BoxCase{20, 16, std::numeric_limits<float>::quiet_NaN(), 0, 0},
                    BoxCase{20, 16, 1e30f, 16383, 16383}));   // radius limited, sums in range

TEST(BoxBlur, EqualValuesComeOutUnchanged)
{
    // Seven pixels at strength 1 give radius 2, so each sum is 5 * 40000 = 200000. A reciprocal
    // rounded too low would truncate the mean to 39999.
    std::vector<uint16_t> row(7 * 3, 40000), out(row.size());
    boxBlurRGB16(1.0f, row.data(), out.data(), 7, 1);
    EXPECT_EQ(out, row);
}

TEST(RemoveGrain, LevelThreeOnAWideImageBlursRowsOnly)
{
    const int w = 2000, h = 40;
    fixcoef rec = grainRecord(3);
    std::vector<pixeli> image = noiseImage(w, h, 5);
    // The expectation is taken before the call, which overwrites the image. The radii are those of
    // the 2000 by 40 case at strength 0.03 in the blur table.
    const std::vector<int> expected = directBlur(rgbOf(image), w, h, 29, 0);
    remove_grain(image.data(), w, h, &rec, nullptr);
    EXPECT_EQ(rgbOf(image), expected);
    for (const pixeli& p : image)
        ASSERT_EQ(p.a, 65535);
}

TEST(RemoveGrain, WithoutAHorizontalRadiusColoursStayAndAlphaBecomesFull)
{
    struct Case {
        int level, w, h;
    };
    // The first image is 2000 pixels high, a length that gives radius 29 when it is the width. Its
    // colours must still stay, as the vertical pass does not run alone.
    for (const Case c : {Case{3, 60, 2000}, Case{1, 150, 150}}) {
        fixcoef rec = grainRecord(c.level);
        std::vector<pixeli> image = noiseImage(c.w, c.h, 6);
        const std::vector<int> before = rgbOf(image);
        remove_grain(image.data(), c.w, c.h, &rec, nullptr);
        EXPECT_EQ(rgbOf(image), before) << c.level;
        for (const pixeli& p : image)
            ASSERT_EQ(p.a, 65535);
    }
}

TEST(RemoveGrain, LevelsOffOrOutsideTheTableChangeNothing)
{
    for (int level : {0, 7, -1, 4}) {
        fixcoef rec = grainRecord(level);
        std::vector<pixeli> image = noiseImage(300, 200, 7);
        const std::vector<pixeli> before = image;
        remove_grain(image.data(), 300, 200, &rec, nullptr);
        // Alpha counts here as well: level 1 without a radius sets it to 65535, while these levels
        // must leave it alone.
        EXPECT_TRUE(samePixels(image, before)) << level;
    }
}

TEST(RemoveGrain, MarginsPutTheKeyColourOutsideTheRectangleFirst)
{
    // Without blur the two left columns show the key colour itself.
    {
        // Level 1 on a 150 by 150 image has no horizontal radius, so the filled columns can be
        // read back without any blur mixed in.
        fixcoef rec = grainRecord(1);
        rec.center_r = 1234.9f;   // truncated
        std::vector<pixeli> image = noiseImage(150, 150, 8);
        const std::vector<pixeli> before = image;
        int margins[4] = {2, 0, 0, 0};
        remove_grain(image.data(), 150, 150, &rec, margins);
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 150; ++x) {
                const pixeli& p = image[size_t(y) * 150 + size_t(x)];
                const pixeli& q = before[size_t(y) * 150 + size_t(x)];
                const pixeli expected = x < 2 ? pixeli{1234, 42000, 9000, 65535} : pixeli{q.r, q.g, q.b, 65535};
                ASSERT_EQ(std::memcmp(&p, &expected, sizeof p), 0) << x << "," << y;
            }
    }
    // With blur they are blurred like any other column after taking the key colour.
    {
        const int w = 2000, h = 40;
        fixcoef rec = grainRecord(3);
        std::vector<pixeli> image = noiseImage(w, h, 9), keyed = image;
        // Builds the expected input by hand, with the key colour in place before the blur. The
        // order shows in the result: with radius 29, columns up to 30 reach back to column 1 and
        // take in some key colour.
        for (int y = 0; y < h; ++y)
            for (int x : {0, 1})
                keyed[size_t(y) * w + size_t(x)] = {8000, 42000, 9000, 0};
        int margins[4] = {2, 0, 0, 0};
        remove_grain(image.data(), w, h, &rec, margins);
        EXPECT_EQ(rgbOf(image), directBlur(rgbOf(keyed), w, h, 29, 0));
    }
    // Margins on every side.
    {
        fixcoef rec = grainRecord(1);
        std::vector<pixeli> image = noiseImage(20, 10, 10);
        const std::vector<pixeli> before = image;
        // The order is left, right, top, bottom. A width of 20 with margins 1 and 2 keeps columns
        // 1 to 17, and a height of 10 with margins 3 and 4 keeps rows 3 to 5.
        int margins[4] = {1, 2, 3, 4};
        remove_grain(image.data(), 20, 10, &rec, margins);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 1 && x <= 17 && y >= 3 && y <= 5;
                const pixeli& p = image[size_t(y) * 20 + size_t(x)];
                EXPECT_EQ(p.g, inside ? before[size_t(y) * 20 + size_t(x)].g : 42000) << x << "," << y;
            }
    }
}

TEST(RemoveGrain, NothingIsWrittenWithoutPixelsInsideOrWithoutAWorkingPlane)
{
    const int w = 2000, h = 40;
    fixcoef rec = grainRecord(3);
    const std::vector<pixeli> before = noiseImage(w, h, 11);
    // Four ways to leave no pixel inside: left and right meet at 1000 + 1000 = 2000, top takes all
    // 40 rows, right takes the full width, and bottom is the largest int beside a negative left
    // margin.
    int empty[][4] = {{1000, 1000, 0, 0}, {0, 0, 40, 0}, {0, 2000, 0, 0}, {-5, 0, 0, 2147483647}};
    for (auto& margins : empty) {
        std::vector<pixeli> image = before;
        remove_grain(image.data(), w, h, &rec, margins);
        EXPECT_TRUE(samePixels(image, before)) << margins[0] << " " << margins[1] << " " << margins[3];
    }
    std::vector<pixeli> image = before;
    {
        // The inner block limits this object's life to the one call under test, so it is gone
        // before the comparison.
        FailingAllocations failing;
        remove_grain(image.data(), w, h, &rec, nullptr);
    }
    EXPECT_TRUE(samePixels(image, before));
}

TEST(RemoveGrain, NegativeMarginsLeaveTheWholeImageInside)
{
    fixcoef rec = grainRecord(3);
    std::vector<pixeli> image = noiseImage(2000, 40, 12), plain = image;
    // Negative margins must act like 0. The copy processed with no margins at all gives the
    // expected image, alpha included.
    int margins[4] = {-3, -1, -2, -4};
    remove_grain(image.data(), 2000, 40, &rec, margins);
    remove_grain(plain.data(), 2000, 40, &rec, nullptr);
    EXPECT_TRUE(samePixels(image, plain));
}

TEST(RemoveGrain, EightBitAndFloatTwinsBlurTheirOwnPixels)
{
    const int w = 2000, h = 40;
    fixcoef rec = grainRecord(3);
    int margins[4] = {2, 0, 0, 0};
    const std::vector<pixeli> wide = noiseImage(w, h, 13);

    std::vector<pixel_bgr8> bytes(wide.size());
    std::vector<int> keyedBytes;
    for (size_t i = 0; i < wide.size(); ++i) {
        bytes[i] = {uint8_t(wide[i].b >> 8), uint8_t(wide[i].g >> 8), uint8_t(wide[i].r >> 8)};
        // The flat index modulo the width is the column, so this picks the two left columns that
        // the margin covers. Their expected bytes are 35, 164 and 31 for blue, green and red.
        const bool key = i % w < 2;
        // The key colour's components shifted to bytes, in blue, green, red order.
        keyedBytes.insert(keyedBytes.end(), {key ? 9000 >> 8 : bytes[i].b, key ? 42000 >> 8 : bytes[i].g,
                                             key ? 8000 >> 8 : bytes[i].r});
    }
    remove_grain_8(bytes.data(), w, h, &rec, margins);
    std::vector<int> got;
    for (const pixel_bgr8& p : bytes)
        got.insert(got.end(), {p.b, p.g, p.r});
    EXPECT_EQ(got, directBlur(keyedBytes, w, h, 29, 0));

    std::vector<pixelf> floats(wide.size());
    for (size_t i = 0; i < wide.size(); ++i)
        floats[i] = {float(wide[i].r), float(wide[i].g), float(wide[i].b), 3.0f};
    remove_grain_float(floats.data(), w, h, &rec, nullptr);
    const std::vector<int> expected = directBlur(rgbOf(wide), w, h, 29, 0);
    for (size_t i = 0; i < floats.size(); ++i) {
        // The reference truncates once here, as the vertical radius is 0, and so loses less than
        // 1; the rest of the allowance covers float rounding.
        ASSERT_NEAR(floats[i].r, float(expected[i * 3]), 1.5f) << i;
        ASSERT_NEAR(floats[i].b, float(expected[i * 3 + 2]), 1.5f) << i;
        ASSERT_EQ(floats[i].a, 65535.0f);
    }
}
