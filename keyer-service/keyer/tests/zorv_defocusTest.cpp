/*
 * Checks the blurs for mattes and images in their 16-bit, 8-bit and float forms. A mask call may
 * soften the alpha by a radius, pull the soft edge inward and shrink the alpha range, leaving the
 * colours alone; an image call blurs the colours and leaves the alpha. The mask form returns 1
 * when it accepts a radius and -1 when it refuses one, in which case the pixels must be unchanged.
 * The last tests pin down the largest accepted radius.
 */
#include "zorv_defocus.h"

#include "ZorvThread.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<pixeli> filled(int w, int h, pixeli value)
{
    return std::vector<pixeli>(size_t(w) * size_t(h), value);
}

// A matte with a soft diagonal edge and some structure, for comparing runs.
std::vector<pixeli> pattern(int w, int h)
{
    std::vector<pixeli> image(size_t(w) * size_t(h));
    // The alpha is full above the diagonal and a scattered but repeatable value below it. Products
    // past 65535 wrap in the casts, which does no harm since the image is only compared with
    // copies of itself.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image[size_t(y) * w + x] = {uint16_t(x * 977), uint16_t(y * 331), uint16_t((x * y) % 65536),
                                        uint16_t(x + y < w ? 65535 : ((x * 7919 + y * 104729) % 65536))};
    return image;
}

} // namespace

TEST(zorv_defocus, ZeroRadiusAndNoShrinkLeavesTheMask)
{
    // The inward setting must have no effect of its own when there is no radius.
    for (int inward : {0, 1}) {
        std::vector<pixeli> mask = pattern(13, 11);
        const std::vector<pixeli> before = mask;
        doDefocusMask(mask.data(), 13, 11, 0, inward, 0);
        EXPECT_EQ(std::memcmp(mask.data(), before.data(), mask.size() * sizeof(pixeli)), 0);
    }
}

TEST(zorv_defocus, ShrinkMapsTheAlphaRangeFromItsThreshold)
{
    struct Case {
        uint16_t in, out;
    };
    // With a shrink of 0.5 the range starts at 32767.5 and is stretched by two: 49151 lies 16383.5
    // above it and becomes 32767. Values below the start go to 0, and full opacity ends one short,
    // at 65534.
    const Case cases[] = {{32767, 0}, {32768, 1}, {49151, 32767}, {65535, 65534}, {0, 0}};
    std::vector<pixeli> mask;
    for (const Case& c : cases)
        mask.push_back({1, 2, 3, c.in});
    doDefocusMask(mask.data(), int(mask.size()), 1, 0, 1, 0.5f);   // inward ignored with radius 0
    for (size_t i = 0; i < mask.size(); ++i) {
        EXPECT_EQ(mask[i].a, cases[i].out) << cases[i].in;
        EXPECT_EQ(mask[i].r, 1);
    }
}

TEST(zorv_defocus, OpaqueMaskKeepsItsEdgesButNotItsCorners)
{
    std::vector<pixeli> mask = filled(20, 20, {100, 200, 300, 65535});
    doDefocusMask(mask.data(), 20, 20, 5, 0, 0);
    auto at = [&](int x, int y) { return mask[size_t(y) * 20 + x].a; };
    // Positions within the radius of 5 from a corner are left out, because there the matte does
    // lose opacity, to about 61830 at the corner pixel itself.
    for (int i = 5; i < 15; ++i) {
        EXPECT_GE(at(i, 0), 65534) << i;
        EXPECT_GE(at(0, i), 65534) << i;
        EXPECT_GE(at(19, i), 65534) << i;
        EXPECT_GE(at(i, 19), 65534) << i;
        EXPECT_GE(at(i, 10), 65534) << i;
    }
    for (auto [x, y] : {std::pair{0, 0}, std::pair{19, 0}, std::pair{0, 19}, std::pair{19, 19}})
        EXPECT_NEAR(at(x, y), 61830, 200) << x << "," << y;
    EXPECT_EQ(mask[0].g, 200);   // colours are carried, not filtered
}

TEST(zorv_defocus, InwardPullsTowardTransparency)
{
    std::vector<pixeli> mask = filled(30, 30, {0, 0, 0, 65535});
    for (int y = 0; y < 30; ++y)
        for (int x = 15; x < 30; ++x)
            mask[size_t(y) * 30 + x].a = 0;
    std::vector<pixeli> soft = mask;
    doDefocusMask(soft.data(), 30, 30, 4, 0, 0);
    doDefocusMask(mask.data(), 30, 30, 4, 1, 0);
    // Row 15, column 14: the last opaque pixel before the alpha drops to 0 at column 15.
    const size_t edge = 15 * 30 + 14;
    EXPECT_LT(mask[edge].a, soft[edge].a);
    // Column 2 is 12 columns away from that edge, well beyond the radius of 4.
    EXPECT_GE(mask[15 * 30 + 2].a, 65534);   // full opacity stays
}

TEST(zorv_defocus, ThreadedPassesGiveTheSameMatte)
{
    // Neither 57 nor 43 divides by four, so the workers' shares are uneven whichever way a pass is
    // split.
    std::vector<pixeli> serial = pattern(57, 43), threaded = serial;
    doDefocusMask(serial.data(), 57, 43, 6, 1, 0.1f);
    setZorvantaRenderThreads(4);
    doDefocusMask(threaded.data(), 57, 43, 6, 1, 0.1f);
    // These tests have no fixture, so the worker count is put back by hand before later tests run.
    setZorvantaRenderThreads(1);
    EXPECT_EQ(std::memcmp(serial.data(), threaded.data(), serial.size() * sizeof(pixeli)), 0);
}

TEST(zorv_defocus, ImageBlurKeepsAlphaAndFlatColour)
{
    std::vector<pixeli> image = filled(40, 30, {20000, 40000, 60000, 0});
    // 1199 * 37 = 44363 still fits in 16 bits, so no two pixels share an alpha and a misplaced one
    // would show.
    for (size_t i = 0; i < image.size(); ++i)
        image[i].a = uint16_t(i * 37);
    doDefocus(image.data(), 40, 30, 4);
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(image[i].a, uint16_t(i * 37)) << i;
    // Away from the sides (the filter's tail reaches past the padding) a flat colour stays flat.
    for (int y = 12; y < 27; ++y)
        for (int x = 3; x < 28; ++x) {
            const pixeli& p = image[size_t(y) * 40 + x];
            ASSERT_NEAR(p.r, 20000, 6) << x << "," << y;
            ASSERT_NEAR(p.b, 60000, 6) << x << "," << y;   // float rounding of the sums
        }
}

TEST(zorv_defocus, EightBitMatteStaysBelowFullWhenPulledOrShrunk)
{
    std::vector<unsigned char> mask(16 * 16, 255);
    doDefocusMask_8(mask.data(), 16, 16, 3, 1, 0);
    // The input is flat 255, yet pulling inward leaves at most 254, like the shrink below.
    for (unsigned char a : mask)
        ASSERT_LE(a, 254);
    std::vector<unsigned char> shrunk(16 * 16, 255);
    doDefocusMask_8(shrunk.data(), 16, 16, 0, 0, 0.25f);
    EXPECT_EQ(shrunk[100], 254);
}

TEST(zorv_defocus, FloatTwinsKeepFlatValues)
{
    std::vector<pixelf> mask(30 * 30, pixelf{1, 2, 3, 1.0f});
    // The alpha runs from 0 to 1 here, not to 65535. The shrink call further down works on the
    // result of this one, and full opacity must survive both.
    doDefocusMask_float(mask.data(), 30, 30, 3, 0, 1.0f, 0);
    EXPECT_NEAR(mask[15 * 30 + 15].a, 1.0f, 1e-4);
    EXPECT_EQ(mask[15 * 30 + 15].r, 1);
    doDefocusMask_float(mask.data(), 30, 30, 0, 0, 1.0f, 0.5f);
    EXPECT_NEAR(mask[15 * 30 + 15].a, 65535.0f / 65535.0f, 1e-3);

    std::vector<pixelf> image(30 * 30, pixelf{1000, 2000, 3000, 7});
    doDefocus_float(image.data(), 30, 30, 3);
    EXPECT_NEAR(image[20 * 30 + 10].g, 2000, 0.5);
    // The image form carries the alpha through, even a value of 7 outside the 0 to 1 range.
    EXPECT_EQ(image[20 * 30 + 10].a, 7);

    std::vector<pixel_bgr8> bytes(30 * 30, pixel_bgr8{10, 100, 200});
    doDefocus_8(bytes.data(), 30, 30, 3);
    EXPECT_NEAR(bytes[20 * 30 + 10].r, 200, 1);
}

TEST(zorv_defocus, HostileRadiiNeverReachPastTheImage)
{
    // The radius comes from a photo's stored settings: a negative one softens nothing and one whose
    // padded buffer cannot exist leaves the image as it was.
    std::vector<pixeli> mask = pattern(12, 9);
    const std::vector<pixeli> before = mask;
    // A negative radius counts as none and succeeds, while the huge one is refused with -1. The
    // single comparison after the four calls covers them together, since none may change a pixel.
    EXPECT_EQ(doDefocusMask(mask.data(), 12, 9, -7, 1, 0), 1);
    EXPECT_EQ(doDefocusMask(mask.data(), 12, 9, 1 << 30, 0, 0), -1);
    doDefocus(mask.data(), 12, 9, -3);
    doDefocus(mask.data(), 12, 9, 1 << 30);
    EXPECT_EQ(std::memcmp(mask.data(), before.data(), mask.size() * sizeof(pixeli)), 0);

    std::vector<unsigned char> bytes(12 * 9, 200);
    doDefocusMask_8(bytes.data(), 12, 9, -4, 0, 0);
    EXPECT_EQ(bytes[50], 200);
}

TEST(zorv_defocus, AMaskRadiusIsBoundedByTheImageAndItsBuffer)
{
    struct Case { int w, h, n; int expected; };
    // The buffer adds the radius on each side. For 4000x10 a radius of 1000 needs 6000 * 2010,
    // about 12 million pixels against 40,000 in the image; a radius of 100 needs 4200 * 210 =
    // 882,000, which the allowance for small images lets through.
    const Case cases[] = {
        {40, 30, 40, 1},         // up to the larger side
        {40, 30, 41, -1},        // beyond it
        {20, 20, 20000, -1},     // a stored 20,000 on a small mask: gigabytes, refused
        {4000, 10, 1000, -1},    // within the side, but a buffer of more than twice the pixels
        {4000, 10, 100, 1},      // small images may always use a few megapixels
    };
    for (const Case& c : cases) {
        std::vector<pixeli> mask = pattern(c.w, c.h);
        const std::vector<pixeli> before = mask;
        EXPECT_EQ(doDefocusMask(mask.data(), c.w, c.h, c.n, 0, 0), c.expected) << c.w << "x" << c.h << " n " << c.n;
        if (c.expected < 0) {
            EXPECT_EQ(std::memcmp(mask.data(), before.data(), mask.size() * sizeof(pixeli)), 0);
        }
        std::vector<unsigned char> bytes(size_t(c.w) * c.h, 100);
        // The eight-bit form must obey the same limits; its refusal is seen from the first byte,
        // which stays 100.
        doDefocusMask_8(bytes.data(), c.w, c.h, c.n, 1, 0);
        if (c.expected < 0) {
            EXPECT_EQ(bytes[0], 100);
        }
    }
}

TEST(zorv_defocus, TheLargestRadiusIsTheLargerSideOrTheBudget)
{
    // Beyond the larger side a radius blurs no further; a 24-megapixel photo's padded buffer may hold
    // twice its pixels, which a radius of 1000 just fills.
    EXPECT_EQ(doDefocusMaskLargestRadius(64, 48), 64);
    EXPECT_EQ(doDefocusMaskLargestRadius(1, 1), 1);
    // (6000 + 2000) * (4000 + 2000) = 48 million pixels, exactly twice the image's 24 million.
    EXPECT_EQ(doDefocusMaskLargestRadius(6000, 4000), 1000);
    EXPECT_EQ(doDefocusMaskLargestRadius(0, 5), 0);
    std::vector<pixeli> mask(64 * 48, pixeli{0, 0, 0, 65535});
    // The reported limit and the check inside doDefocusMask have to agree: 64 is accepted and 65
    // refused.
    EXPECT_EQ(doDefocusMask(mask.data(), 64, 48, 64, 0, 0), 1);
    EXPECT_EQ(doDefocusMask(mask.data(), 64, 48, 65, 0, 0), -1);
}
