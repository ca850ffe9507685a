/*
 * Checks a keyer that places a colour relative to a backing colour and turns its distance into
 * alpha, using thresholds held as seven triples in rec.rtplus_dlen. Entry 0 is the centre and the
 * other six are corners around it. PlusSetup prepares record and keyer in a fixed order, and
 * translate() has to run again before keying when a test has changed the triples by hand. The
 * editing calls weight the entries through contrib and write the triples back into the record. The
 * last test goes through the driver instead of calling the keyer directly.
 */
#include "ZorvantaRTPlus.h"

#include "KeyerTestRecords.h"
#include "zorv_driver.h"
#include "zorv_edit.h"
#include "zorv_select.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr pixeli kRTPlusGreen{8000, 42000, 9000, 65535};

// Couples a keyer with the record it reads. The constructor completes the record first, then sets
// the backing, and calls translate() last because it derives the coefficients from both.
struct PlusSetup {
    ZorvantaRTPlus plus;
    fixcoef rec;
    explicit PlusSetup(pixeli backing = kRTPlusGreen, int flag = kZorvFlagRTPlus)
        : rec(sphereRecord(0, 0, 0, 0, 0, 0, flag))
    {
        zorvcoef_begin(&rec);   // centre cube of 1
        zorvcoef_finish(&rec);
        plus.set_center_backing(backing.r, backing.g, backing.b, &rec);
        plus.translate(&rec);
    }
    pixeli key(pixeli fg, const pixeli* plate = nullptr, const pixeli* mask = nullptr)
    {
        // Nonzero start values, so a pixel left unwritten cannot pass for a fully keyed {0, 0, 0,
        // 0}.
        pixeli out{9, 9, 9, 9};
        plus.pixelproc(&fg, &fg, plate, mask, &out, &rec, 1);
        return out;
    }
    // transfer() takes channels scaled to 0..1. Its third output is the distance that the alpha
    // ramp is applied to; the other two are not needed here.
    float keyingCoordinate(pixeli c)
    {
        float o0, o1, z;
        plus.transfer(c.r / 65535.0f, c.g / 65535.0f, c.b / 65535.0f, o0, o1, z);
        return z;
    }
};

// As vectors, all four channels compare in one expectation and are printed when it fails.
std::vector<int> rgba(const pixeli& p)
{
    return {p.r, p.g, p.b, p.a};
}

} // namespace

TEST(ZorvantaRTPlus, EqualTriplesGiveOneRampInEverySector)
{
    PlusSetup s;
    // With the same triple everywhere, blending between entries cannot change the result, whatever
    // the hue of the colour.
    for (auto& v : s.rec.rtplus_dlen) {
        v[0] = 0.1f;
        v[1] = 0.4f;
        v[2] = 0.6f;
    }
    s.plus.translate(&s.rec);
    // Colours around the backing in several hue directions and brightnesses.
    const pixeli colours[] = {{20000, 40000, 9000, 0}, {8000, 40000, 25000, 0}, {12000, 30000, 12000, 0},
                              {9000, 50000, 12000, 0}, {15000, 42000, 20000, 0}, {4000, 36000, 3000, 0}};
    for (const pixeli& c : colours) {
        const float z = s.keyingCoordinate(c);
        // Alpha climbs linearly from the first threshold to the second: z = 0.1 gives 0, 0.25
        // gives about 32768, and 0.4 or more gives 65535.
        const double expected = std::clamp(65535.0 * (z - 0.1) / (0.4 - 0.1), 0.0, 65535.0);
        EXPECT_NEAR(s.key(c).a, expected, 3) << c.r << "," << c.g << "," << c.b;
    }
}

TEST(ZorvantaRTPlus, VanishingWidthsUseTheSmallestRamp)
{
    PlusSetup s;
    // Equal thresholds leave ramps of width zero, whose slope would be a division by zero. The
    // expected 64 is the slope of a ramp 1/64 wide.
    for (auto& v : s.rec.rtplus_dlen)
        v[0] = v[1] = v[2] = 0.3f;
    s.plus.translate(&s.rec);
    for (int sector = 0; sector < 6; ++sector) {
        EXPECT_EQ(s.plus.sect_coef[7][sector], 64.0f);
        EXPECT_EQ(s.plus.sect_coef[15][sector], 64.0f);
        for (int j = 0; j < 16; ++j)
            EXPECT_TRUE(std::isfinite(s.plus.sect_coef[j][sector]));
    }
}

TEST(ZorvantaRTPlus, BackingKeysToNothingAndBlackBackingPassesThrough)
{
    PlusSetup s;
    EXPECT_EQ(rgba(s.key(kRTPlusGreen)), (std::vector<int>{0, 0, 0, 0}));
    const pixeli grey = s.key({30000, 30000, 30000, 0});
    EXPECT_GE(grey.a, 65534);
    EXPECT_LE(std::abs(grey.g - 30000), 1);
    // The same grey that was opaque above drops to alpha 0 under a full mask, here set in the
    // green channel.
    const pixeli fullMask{0, 65535, 0, 0};
    EXPECT_EQ(s.key({30000, 30000, 30000, 0}, nullptr, &fullMask).a, 0);

    // With a black backing the colour is copied and alpha becomes 65535 whatever came in. Even
    // black, which equals the backing, is not keyed out.
    PlusSetup black(pixeli{0, 0, 0, 0});
    EXPECT_EQ(black.plus.check_bw(), 3);
    EXPECT_EQ(rgba(black.key({1, 2, 3, 4})), (std::vector<int>{1, 2, 3, 65535}));
    EXPECT_EQ(rgba(black.key({0, 0, 0, 4})), (std::vector<int>{0, 0, 0, 65535}));
}

TEST(ZorvantaRTPlus, DarkAchromaticBackingAddsThePlateItself)
{
    PlusSetup s(pixeli{10000, 10000, 10000, 0}, kZorvFlagRTPlus | kZorvFlagNoPlate);
    // The rest holds just for this backing class, so the test stops here if the class is wrong.
    ASSERT_EQ(s.plus.check_bw(), 1);
    // No plate pointer is passed, so the plate colour comes from the record. Its channels differ
    // so that a mix-up would show: a share of 0.5 would add 500, 1000 and 1500.
    s.rec.trans = {1000, 2000, 3000, 0};
    const pixeli fg{30000, 31000, 32000, 0};
    pixelf f{30000, 31000, 32000, 0}, o{};
    s.plus.super_pixelproc(&f, &f, nullptr, &o, &s.rec);
    ASSERT_GT(o.a, 0);
    // The same share of the plate colour in every channel: (o - fg) / plate is one k.
    const float k = (o.r - fg.r) / 1000;
    EXPECT_NEAR((o.g - fg.g) / 2000, k, 1e-3);
    EXPECT_NEAR((o.b - fg.b) / 3000, k, 1e-3);
}

TEST(ZorvantaRTPlus, ContributionOfSampleColours)
{
    PlusSetup s;
    // The backing itself lies at the centre, so entry 0 takes the full weight and the corners
    // none.
    s.plus.get_contribute(&kRTPlusGreen, 1);
    EXPECT_EQ(std::vector<float>(s.plus.contrib, s.plus.contrib + 7), (std::vector<float>{1, 0, 0, 0, 0, 0, 0}));
    const pixeli far{60000, 5000, 60000, 0};
    s.plus.get_contribute(&far, 1);
    // Far from the backing the centre keeps a weight of 0.3 while two corners get 1, so the
    // weights are not normalised to a sum of 1.
    EXPECT_FLOAT_EQ(s.plus.contrib[0], 0.3f);
    int corners = 0;
    for (int v = 1; v < 7; ++v)
        corners += s.plus.contrib[v] == 1;
    EXPECT_EQ(corners, 2);
}

TEST(ZorvantaRTPlus, StepEditsAndTuning)
{
    PlusSetup s;
    pixeli sample{60000, 5000, 60000, 0};
    // An empty sample set is reported as -1.
    EXPECT_EQ(s.plus.spillMinus(&sample, 0, &s.rec), -1);
    // The outer thresholds start close to 0 and 1, so that a single step reaches past those ends.
    // The first must stop at 0, while the third may go beyond 1.
    for (auto& v : s.rec.rtplus_dlen)
        v[0] = 0.01f, v[1] = 0.5f, v[2] = 0.99f;
    EXPECT_EQ(s.plus.detailPlus(&sample, 1, &s.rec), 1);
    for (auto& v : s.rec.rtplus_dlen)
        EXPECT_GE(v[0], 0.0f);
    s.plus.spillMinus(&sample, 1, &s.rec);
    float highest = 0;
    for (auto& v : s.rec.rtplus_dlen)
        highest = std::max(highest, v[2]);
    EXPECT_GT(highest, 1.0f);

    float before[7][3];
    std::memcpy(before, s.rec.rtplus_dlen, sizeof before);
    // Registering must come before modify_key(), which works from the values held at this moment.
    s.plus.registerTuneColor(sample, &s.rec);
    s.plus.modify_key(0.8f, &s.rec);
    // Entries without weight must keep their exact value; a setting above 0.5 raises the others.
    for (int v = 0; v < 7; ++v) {
        if (s.plus.contrib[v] == 0)
            EXPECT_EQ(s.rec.rtplus_dlen[v][1], before[v][1]) << v;
        else
            EXPECT_GT(s.rec.rtplus_dlen[v][1], before[v][1]) << v;
    }
    // 0.5 is the neutral setting. It restores the registered values instead of adding to the
    // earlier 0.8, so repeated calls do not accumulate.
    s.plus.modify_key(0.5f, &s.rec);
    for (int v = 0; v < 7; ++v)
        EXPECT_FLOAT_EQ(s.rec.rtplus_dlen[v][1], before[v][1]) << v;
}

TEST(ZorvantaRTPlus, SurfaceEditsFitTheSamples)
{
    PlusSetup s;
    const float start[7][3] = {{0.05f, 0.6f, 0.6f}, {0.05f, 0.6f, 0.6f}, {0.05f, 0.6f, 0.6f}, {0.05f, 0.6f, 0.6f},
                               {0.05f, 0.6f, 0.6f}, {0.05f, 0.6f, 0.6f}, {0.05f, 0.6f, 0.6f}};
    // A sample below the base surface changes nothing.
    std::memcpy(s.rec.rtplus_dlen, start, sizeof start);
    pixeli nearBacking = kRTPlusGreen;
    s.plus.csm_jut_base(&nearBacking, 1, &s.rec);
    EXPECT_EQ(std::memcmp(s.rec.rtplus_dlen, start, sizeof start), 0);

    // A sample above it raises the base surface at the centre and two corners only.
    pixeli above{14000, 38000, 12000, 0};
    s.plus.csm_jut_base(&above, 1, &s.rec);
    int changed = 0;
    for (int v = 0; v < 7; ++v) {
        changed += s.rec.rtplus_dlen[v][0] != start[v][0];
        for (int k = 0; k < 3; ++k) {
            EXPECT_GE(s.rec.rtplus_dlen[v][k], 0.0f);
            EXPECT_LE(s.rec.rtplus_dlen[v][k], 1.0f);
        }
        // Raising the base must not push it past the second threshold, or the ramp between them
        // would turn around.
        EXPECT_LE(s.rec.rtplus_dlen[v][0], s.rec.rtplus_dlen[v][1]);
    }
    EXPECT_GT(changed, 0);
    EXPECT_LE(changed, 3);

    // A large area of one colour fits exactly as that one colour does.
    fixcoef one = s.rec, many = s.rec;
    pixeli single{30000, 20000, 30000, 0};
    std::vector<pixeli> area(250000, single);
    s.plus.csm_dent_key(&single, 1, &one);
    s.plus.csm_dent_key(area.data(), int(area.size()), &many);
    // Compared byte for byte, so even a rounding difference that grew with the sample count would
    // show.
    EXPECT_EQ(std::memcmp(one.rtplus_dlen, many.rtplus_dlen, sizeof one.rtplus_dlen), 0);
}

TEST(ZorvantaRTPlus, GreenScreenThroughTheDriverAndBlend)
{
    const pixeli grey{30000, 30000, 30000, 65535}, red{52000, 9000, 7000, 65535};
    std::vector<pixeli> photo = {kRTPlusGreen, grey, red};
    fixcoef rec = sphereRecord(0, 0, 0, 0, 0, 0, kZorvFlagRTPlus | kZorvFlagNoPlate | kZorvFlagFloatKernels);
    pixeli picked = kRTPlusGreen;
    // Here the backing is chosen through the record alone, and the driver runs between
    // zorvcoef_begin() and zorvcoef_finish().
    zorvanta_select_bg(&picked, &rec);
    zorvcoef_begin(&rec);
    std::vector<pixeli> out(photo.size());
    doZorvProc(photo.data(), out.data(), nullptr, nullptr, 3, 1, &rec, nullptr);
    zorvcoef_finish(&rec);
    // The backing turns fully transparent with no colour left, grey keeps its green to within 1,
    // and red stays fully opaque.
    EXPECT_EQ(rgba(out[0]), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_GE(out[1].a, 65534);
    EXPECT_LE(std::abs(out[1].g - grey.g), 1);
    EXPECT_EQ(out[2].a, 65535);
}
