/*
 * Checks the steps that work on finished pixels: spill suppression in place, compositing by
 * foreground alpha or by a separate mask, and the blending of two keying records. Small cases
 * carry hand-computed values, and larger images are run with one worker and with four and compared
 * byte for byte. The worker count is set through a free function and outlasts a test, so the
 * fixture puts it back to 1.
 */
#include "zorv_composite.h"

#include "KeyerTestRecords.h"
#include "ZorvThread.h"
#include "zorv_spill.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

std::vector<int> compositeRgba(const pixeli& p)
{
    return {p.r, p.g, p.b, p.a};
}

class Compositing : public testing::Test {
protected:
    // Without this a test that asks for four workers would change how the following ones run.
    void TearDown() override { setZorvantaRenderThreads(1); }
};

} // namespace

TEST_F(Compositing, SpillSuppressionPullsTheBackingChannelDown)
{
    struct Case {
        float centreG, centreB;
        pixeli in;
        std::vector<int> expected;
    };
    // Half of the backing channel's excess over the mean of the other two is taken from it and
    // added to both others. First case: 5000 - (1000 + 2000) / 2 = 3500, half is 1750, so green
    // falls to 3250 while red and blue rise to 2750 and 3750.
    const Case cases[] = {
        {42000, 9000, {1000, 5000, 2000, 7}, {2750, 3250, 3750, 7}},    // green backing
        {42000, 9000, {4000, 3000, 2000, 7}, {4000, 3000, 2000, 7}},    // 2g = r + b: unchanged
        {20000, 20000, {1000, 2000, 5000, 9}, {2750, 3750, 3250, 9}},   // equal: the blue rule
        {42000, 9000, {65535, 65535, 0, 0}, {65535, 49151, 16384, 0}},  // red clamped
    };
    for (const Case& c : cases) {
        fixcoef rec = sphereRecord(5000, c.centreG, c.centreB, 0, 0, 0, 0);
        pixeli p = c.in;
        force_supression(&p, 1, &rec);
        EXPECT_EQ(compositeRgba(p), c.expected);
    }
}

TEST_F(Compositing, SpillWorkersGiveTheSameResultAsOne)
{
    fixcoef rec = greenScreenRecord(0);
    // 37 * 23 = 851 pixels do not divide by four, so the workers get uneven shares.
    std::vector<pixeli> serial = greenScreen(37, 23), threaded = serial;
    force_supression(serial.data(), int(serial.size()), &rec);
    setZorvantaRenderThreads(4);
    force_supression(threaded.data(), int(threaded.size()), &rec);
    EXPECT_EQ(std::memcmp(serial.data(), threaded.data(), serial.size() * sizeof(pixeli)), 0);
}

TEST_F(Compositing, CompositeByForegroundAlpha)
{
    std::vector<pixeli> fg = {{100, 200, 300, 0}, {100, 200, 300, 65535}, {65535, 0, 1000, 32768}};
    std::vector<pixeli> bg = {{7, 8, 9, 10}, {7, 8, 9, 10}, {0, 65535, 1000, 10}};
    std::vector<pixeli> out(3, pixeli{1, 1, 1, 4242}), mask(3, pixeli{1, 1, 1, 555});
    doComposite(fg.data(), bg.data(), out.data(), mask.data(), 3, 1);
    // At alpha 0 and 65535 the whole source pixel is copied, its alpha included; the mixed pixel
    // below keeps the alpha already in out.
    EXPECT_EQ(compositeRgba(out[0]), compositeRgba(bg[0]));
    EXPECT_EQ(compositeRgba(out[1]), compositeRgba(fg[1]));
    EXPECT_EQ(compositeRgba(out[2]), (std::vector<int>{32768, 32767, 1000, 4242}));   // alpha kept
    // The mask's colours receive the foreground alpha, while its own alpha stays 555.
    EXPECT_EQ(compositeRgba(mask[2]), (std::vector<int>{32768, 32768, 32768, 555}));
    EXPECT_EQ(mask[0].r, 0);
}

TEST_F(Compositing, CompositeWorkersGiveTheSameResultAsOne)
{
    const int w = 31, h = 19;
    std::vector<pixeli> fg = greenScreen(w, h), bg(size_t(w) * h, pixeli{1000, 2000, 3000, 4000});
    // The step of 997 wraps around and spreads the alphas over the range, so the runs mostly
    // compare real mixing rather than plain copies.
    for (size_t i = 0; i < fg.size(); ++i)
        fg[i].a = uint16_t(i * 997 % 65536);
    std::vector<pixeli> out1(fg.size()), mask1(fg.size()), out4(fg.size()), mask4(fg.size());
    doComposite(fg.data(), bg.data(), out1.data(), mask1.data(), w, h);
    setZorvantaRenderThreads(4);
    doComposite(fg.data(), bg.data(), out4.data(), mask4.data(), w, h);
    EXPECT_EQ(std::memcmp(out1.data(), out4.data(), out1.size() * sizeof(pixeli)), 0);
    EXPECT_EQ(std::memcmp(mask1.data(), mask4.data(), mask1.size() * sizeof(pixeli)), 0);
}

TEST_F(Compositing, MaskCompositeWholeImageAndRectangle)
{
    const int w = 6, h = 4;
    std::vector<pixeli> fg(size_t(w) * h, pixeli{60000, 60000, 60000, 0}), bg(fg.size(), pixeli{0, 0, 0, 9});
    // The foreground's alpha is 0 and the mask's is full, so getting the foreground back shows
    // that the weight comes from the mask's alpha.
    std::vector<pixeli> mask(fg.size(), pixeli{0, 0, 0, 65535});
    std::vector<pixeli> out(fg.size(), pixeli{5, 5, 5, 5});
    doObeyMaskComposite(fg.data(), bg.data(), out.data(), mask.data(), w, h);
    EXPECT_EQ(compositeRgba(out[7]), compositeRgba(fg[7]));

    std::vector<pixeli> boxed(fg.size(), pixeli{5, 5, 5, 5});
    // Both ends are inclusive: columns 1 to 2 and rows 1 to 2, four pixels.
    const int rect[4] = {1, 1, 2, 2};
    doObeyMaskComposite(fg.data(), bg.data(), boxed.data(), mask.data(), w, h, rect);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            EXPECT_EQ(boxed[size_t(y) * w + x].r, inside ? 60000 : 5) << x << "," << y;
        }

    std::vector<pixeli> untouched(fg.size(), pixeli{5, 5, 5, 5});
    const int empty[4] = {5, 5, 4, 9};
    doObeyMaskComposite(fg.data(), bg.data(), untouched.data(), mask.data(), w, h, empty);
    // An explicit null rectangle writes nothing, unlike the call above that leaves the argument
    // out and covers the whole image.
    doObeyMaskComposite(fg.data(), bg.data(), untouched.data(), mask.data(), w, h, nullptr);
    EXPECT_EQ(untouched[0].r, 5);
}

TEST_F(Compositing, RecordBlend)
{
    fixcoef a = sphereRecord(1000, 2000, 3000, 10, 20, 30, kZorvFlagRT);
    fixcoef b = sphereRecord(3000, 4000, 5000, 30, 40, 50, kZorvFlagNoPlate);
    std::strcpy(a.maskfilename, "mask-a");
    std::strcpy(b.maskfilename, "mask-b");
    a.trans = {100, 200, 300, 1};
    b.trans = {300, 400, 500, 2};
    // An odd value whose half, 499999.5, shows that the blend truncates. The grain levels 2 and 3
    // do the same: 2.5 becomes 2.
    a.g2xe = 999999;
    b.g2xe = 0;
    a.grain_level = 2;
    b.grain_level = 3;
    a.grain_tol = 0.1f;
    b.grain_tol = 0.3f;
    a.lumfg = 1;
    b.lumfg = 2;
    a.rt_dlen[1] = 0.2f;
    b.rt_dlen[1] = 0.6f;
    a.rtplus_dlen[3][2] = 0.1f;
    b.rtplus_dlen[3][2] = 0.5f;

    fixcoef out = sphereRecord(0, 0, 0, 0, 0, 0, 0);
    out.trans.a = 77;
    // Numbers are blended, but the flags of the inputs are not carried over, the mask name comes
    // from the first record and the alpha of trans stays as it was in out.
    weightave(&out, &a, &b, 0.5f);
    EXPECT_EQ(out.center_r, 2000);
    EXPECT_EQ(out.flag, 0);
    EXPECT_STREQ(out.maskfilename, "mask-a");
    EXPECT_EQ(compositeRgba(out.trans), (std::vector<int>{200, 300, 400, 77}));
    EXPECT_EQ(out.l_mid[5], 30);
    EXPECT_EQ(out.lumfg, 1.5f);
    EXPECT_EQ(out.g2xe, 499999);
    EXPECT_EQ(out.grain_level, 2);
    EXPECT_FLOAT_EQ(out.grain_tol, 0.2f);

    fixcoef same = sphereRecord(0, 0, 0, 0, 0, 0, 0);
    // Weight 0 gives the first record's numbers, so the weight is the second record's share.
    weightave(&same, &a, &b, 0.0f);
    EXPECT_EQ(same.center_g, a.center_g);
    EXPECT_EQ(same.l_out[3], a.l_out[3]);
    EXPECT_EQ(same.flag, 0);
}
