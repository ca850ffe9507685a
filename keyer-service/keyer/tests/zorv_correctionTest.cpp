/*
 * Checks colour correction: a 3x3 matrix built from hue, saturation and luminance, followed by a
 * curve per channel built from pedestal, value and gamma. The foreground and background use
 * separate sets of fields in one record, and preview forms do the same for eight-bit pixels.
 * Expected pixels are recomputed here with the same arithmetic or derived from the luma weights.
 * The last tests cover make_sup_color, which moves spill-tinted colours away from a green backing.
 */
#include "zorv_correction.h"

#include "KeyerTestRecords.h"
#include "ZorvThread.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Gives a record whose correction settings change nothing. Zeroing comes first so that a field
// initialize_data might leave alone holds zero instead of stack contents.
fixcoef neutralRecord()
{
    fixcoef rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    initialize_data(&rec);
    return rec;
}

// Colours over the whole cube, alpha telling the pixels apart.
std::vector<pixeli> colourRun(int count)
{
    std::vector<pixeli> run(static_cast<size_t>(count));
    // A fixed seed makes each call with the same count return the same pixels, which lets tests
    // build the source again or compare separate runs. The unsigned arithmetic wraps by
    // definition.
    uint32_t seed = 77;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        run[size_t(i)] = {uint16_t(seed >> 16), uint16_t(seed >> 8), uint16_t(seed), uint16_t(i)};
    }
    return run;
}

bool sameCorrectionPixels(const std::vector<pixeli>& a, const std::vector<pixeli>& b)
{
    // Sizes are compared first, so memcmp never reads past the shorter run; alpha takes part in
    // the comparison.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(pixeli)) == 0;
}

class Correction : public testing::Test {
protected:
    void TearDown() override { setZorvantaRenderThreads(1); }
};

} // namespace

TEST_F(Correction, MatrixMapsToLumaAndBack)
{
    // The neutral matrix is the identity up to the single-precision inverse.
    float m[9];
    // Arguments after the matrix are hue in radians, saturation and luminance. The matrix is
    // stored by rows, so the diagonal sits at 0, 4 and 8, the indices divisible by 4.
    makehsvmatrix(m, 0, 1, 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], i % 4 == 0 ? 1.0f : 0.0f, 1e-5f) << i;
    // Without saturation every row is the luma row.
    makehsvmatrix(m, 0, 0, 1);
    for (int row = 0; row < 3; ++row) {
        EXPECT_NEAR(m[row * 3], 0.3f, 1e-5f);
        EXPECT_NEAR(m[row * 3 + 1], 0.59f, 1e-5f);
        EXPECT_NEAR(m[row * 3 + 2], 0.11f, 1e-5f);
    }
    // A half turn of hue flips both colour differences: grey stays grey.
    makehsvmatrix(m, float(M_PI), 1, 1);
    // The first row has to sum to 1 for a grey of 1000 to come out as 1000 in red.
    const float grey = m[0] * 1000 + m[1] * 1000 + m[2] * 1000;
    EXPECT_NEAR(grey, 1000, 0.01f);
}

TEST_F(Correction, EachPixelFollowsTheMatrixAndTheCurves)
{
    fixcoef rec = neutralRecord();
    rec.huefg = 1.1f, rec.satfg = 2.5f, rec.lumfg = 1.7f;   // plenty of results beyond both ends
    rec.redpedfg = 0.1f, rec.grnvalfg = 0.7f, rec.blugamfg = 0.45f;
    const std::vector<pixeli> src = colourRun(1003);   // four at a time, and three left over
    std::vector<pixeli> dst(src.size());
    // The cast only satisfies the non-const parameter; src has to stay unchanged because the
    // expected values are computed from it afterwards.
    fg_colcor(dst.data(), const_cast<pixeli*>(src.data()), int(src.size()), &rec);

    float m[9];
    makehsvmatrix(m, rec.huefg, rec.satfg, rec.lumfg);
    const float ped[3] = {rec.redpedfg, rec.grnpedfg, rec.blupedfg};
    const float val[3] = {rec.redvalfg, rec.grnvalfg, rec.bluvalfg};
    const float gam[3] = {rec.redgamfg, rec.grngamfg, rec.blugamfg};
    // The curve runs in a straight line from the pedestal at input 0 to the value at input 65535,
    // is clamped, then raised to 1 / gamma and truncated. Before gamma, red at input 0 gives
    // int(65535 * 0.1) = 6553, and green at full input gives int(65535 * 0.7) = 45874. The
    // comparison below is exact, so the float types and the order of operations matter.
    auto curve = [&](int c, int i) {
        const int p = int(65535.0f * ped[c]), v = int(65535.0f * val[c]);
        float x = float(p) + (float(v - p) / 65535.0f) * float(i);
        x = x >= 65535 ? 65535 : x <= 0 ? 0 : x;
        return uint16_t(std::pow(x / 65535.0f, 1.0f / gam[c]) * 65535.0f);
    };
    for (size_t i = 0; i < src.size(); ++i) {
        const float r = src[i].r, g = src[i].g, b = src[i].b;
        for (int c = 0; c < 3; ++c) {
            const float x = m[c * 3] * r + m[c * 3 + 1] * g + m[c * 3 + 2] * b;
            // Clamped before the conversion, since a float outside the range of int has no defined
            // result; the index then stays within 0 to 65535.
            const int index = x >= 65535 ? 65535 : x <= 0 ? 0 : int(x);
            const uint16_t got = c == 0 ? dst[i].r : c == 1 ? dst[i].g : dst[i].b;
            ASSERT_EQ(got, curve(c, index)) << i << " channel " << c;
        }
        ASSERT_EQ(dst[i].a, src[i].a);
    }
}

TEST_F(Correction, NoSaturationTurnsEachColourIntoItsGrey)
{
    fixcoef rec = neutralRecord();
    rec.satfg = 0;
    std::vector<pixeli> src = colourRun(5000), dst(src.size());
    fg_colcor(dst.data(), src.data(), int(src.size()), &rec);
    for (size_t i = 0; i < src.size(); ++i) {
        // With saturation 0 the three channels share this luma. One step of tolerance covers the
        // truncation.
        const double Y = 0.3 * src[i].r + 0.59 * src[i].g + 0.11 * src[i].b;
        ASSERT_NEAR(dst[i].r, Y, 1.0) << i;
        ASSERT_NEAR(dst[i].g, Y, 1.0) << i;
        ASSERT_NEAR(dst[i].b, Y, 1.0) << i;
        ASSERT_EQ(dst[i].a, src[i].a);
    }
}

TEST_F(Correction, PedestalOneAndValueZeroInvertAChannel)
{
    fixcoef rec = neutralRecord();
    // The curve now runs from 65535 down to 0, so an input of 10000 gives about 55535.
    rec.redpedbg = 1;
    rec.redvalbg = 0;
    std::vector<pixeli> src = colourRun(3000), dst(src.size());
    bg_colcor(dst.data(), src.data(), int(src.size()), &rec);
    for (size_t i = 0; i < src.size(); ++i) {
        ASSERT_NEAR(dst[i].r, 65535 - src[i].r, 1.0) << i;
        // Green keeps neutral settings but still passes through the matrix and a curve once red is
        // changed, so it may be off by one.
        ASSERT_NEAR(dst[i].g, src[i].g, 1.0) << i;
    }
    // The foreground set is untouched: fg_colcor only copies.
    std::vector<pixeli> copy(src.size());
    fg_colcor(copy.data(), src.data(), int(src.size()), &rec);
    EXPECT_TRUE(sameCorrectionPixels(copy, src));
}

TEST_F(Correction, ResultsOutsideTheRangeTakeTheCurveEnds)
{
    fixcoef rec = neutralRecord();
    rec.lumfg = 3;   // bright colours go beyond full scale
    std::vector<pixeli> src = {{60000, 60000, 60000, 1}, {0, 0, 0, 3}}, dst(2);
    // 3 * 60000 = 180000 lies far beyond full scale and takes the last curve entry, while black
    // stays at entry 0.
    fg_colcor(dst.data(), src.data(), 2, &rec);
    EXPECT_EQ(dst[0].r, 65535);
    EXPECT_EQ(dst[0].g, 65535);
    EXPECT_EQ(dst[1].r, 0);
    // Tripled colour differences push pure green's red and blue below zero: curve entry 0.
    rec.lumfg = 1;
    rec.satfg = 3;
    src = {{0, 65535, 0, 2}};
    // The luma of this green is 0.59 * 65535, about 38666. Red and blue become 38666 - 3 * 38666,
    // about -77331, and green becomes 38666 + 3 * 26869, about 119273.
    fg_colcor(dst.data(), src.data(), 1, &rec);
    EXPECT_EQ(dst[0].r, 0);
    EXPECT_EQ(dst[0].b, 0);
    EXPECT_EQ(dst[0].g, 65535);
}

TEST_F(Correction, NeutralSetCopiesAndTheSameRunIsCorrectedInPlace)
{
    fixcoef rec = neutralRecord();
    const std::vector<pixeli> src = colourRun(500);
    std::vector<pixeli> dst(src.size()), same = src;
    fg_colcor(dst.data(), const_cast<pixeli*>(src.data()), 500, &rec);
    // Byte equality is stricter than the one-step tolerance used elsewhere: a neutral set must
    // give an exact copy, also when source and destination are the same run.
    EXPECT_TRUE(sameCorrectionPixels(dst, src));
    fg_colcor(same.data(), same.data(), 500, &rec);
    EXPECT_TRUE(sameCorrectionPixels(same, src));

    rec.grngamfg = 2.2f;
    rec.satfg = 1.3f;
    std::vector<pixeli> apart(src.size()), inPlace = src;
    fg_colcor(apart.data(), const_cast<pixeli*>(src.data()), 500, &rec);
    fg_colcor(inPlace.data(), inPlace.data(), 500, &rec);
    EXPECT_TRUE(sameCorrectionPixels(apart, inPlace));
    // Shows that the settings really change pixels; otherwise the in-place comparison would also
    // pass for a plain copy.
    EXPECT_FALSE(sameCorrectionPixels(apart, src));
}

TEST_F(Correction, FourWorkersGiveTheSameBytesAsOne)
{
    fixcoef rec = neutralRecord();
    rec.huefg = 0.4f, rec.satfg = 1.4f, rec.lumfg = 0.9f;
    rec.redpedfg = 0.05f, rec.bluvalfg = 0.8f, rec.grngamfg = 1.8f;
    // Shared among four workers, 99 and 20011 leave three pixels over and 100 divides evenly.
    for (int count : {99, 100, 20011}) {
        const std::vector<pixeli> src = colourRun(count);
        std::vector<pixeli> one(src.size()), four(src.size());
        setZorvantaRenderThreads(1);
        fg_colcor(one.data(), const_cast<pixeli*>(src.data()), count, &rec);
        setZorvantaRenderThreads(4);
        fg_colcor(four.data(), const_cast<pixeli*>(src.data()), count, &rec);
        EXPECT_TRUE(sameCorrectionPixels(one, four)) << count;
    }
}

TEST_F(Correction, PreviewFormCorrectsEightBitPixels)
{
    fixcoef rec = neutralRecord();
    // Four bytes a pixel: byte 0 is carried along, then come blue, green and red, as the luma
    // weights below show. The count passed to the functions is in pixels, not bytes.
    std::vector<unsigned char> src, dst(4 * 256), grey(4 * 256);
    for (int i = 0; i < 256; ++i)
        src.insert(src.end(), {uint8_t(i ^ 0x5A), uint8_t(i), uint8_t(255 - i), uint8_t(i / 2)});
    // Neutral: each channel within 2 of itself (tables and curves truncate), byte 0 carried over.
    guifg_colcor(dst.data(), src.data(), 256, &rec);
    for (size_t i = 0; i < src.size(); ++i)
        ASSERT_NEAR(dst[i], src[i], i % 4 == 0 ? 0 : 2) << i;
    // Without saturation every channel is the colour's grey.
    rec.satbg = 0;
    guibg_colcor(grey.data(), src.data(), 256, &rec);
    for (size_t p = 0; p < 256; ++p) {
        const double Y = 0.3 * src[p * 4 + 3] + 0.59 * src[p * 4 + 2] + 0.11 * src[p * 4 + 1];
        for (int c = 1; c < 4; ++c)
            ASSERT_NEAR(grey[p * 4 + size_t(c)], Y, 4.0) << p;
    }
    // The same run in place gives what separate runs give.
    std::vector<unsigned char> inPlace = src;
    guibg_colcor(inPlace.data(), inPlace.data(), 256, &rec);
    // Whole buffers are compared, and grey started as zeros, so this also shows that byte 0 is
    // copied to a separate destination.
    EXPECT_EQ(inPlace, grey);
}

TEST_F(Correction, SpillColoursMoveGreenOutOfDominance)
{
    float green[3] = {8000, 42000, 9000};
    const std::vector<pixeli> src = {{18000, 32000, 19000, 7},   // a spill-tinted grey: pushed
                                     {8000, 42000, 9000, 8},     // the backing itself: no direction
                                     {40000, 30000, 9000, 9}};   // towards red: kept
    std::vector<pixeli> dst(src.size(), pixeli{1, 1, 1, 1});
    make_sup_color(dst.data(), const_cast<pixeli*>(src.data()), 3, green);

    // The colour moves along the line from the backing through itself. Per unit of length green
    // loses e = 20000 / 17320.5 = 1.1547 against red and blue, so it meets red after 34000 /
    // 1.1547, about 29445, the larger of the two distances. Going 2550 further gives A of about
    // 31995 and the pixel 26472, 23527, 27472.
    const double d[3] = {10000, -10000, 10000}, length = std::sqrt(3e8);
    const double e = 20000 / length, t = std::max((42000 - 8000) / e, (42000 - 9000) / e), A = t + 2550;
    EXPECT_EQ(dst[0].r, uint16_t(d[0] / length * A + 8000));
    EXPECT_EQ(dst[0].g, uint16_t(d[1] / length * A + 42000));
    EXPECT_EQ(dst[0].b, uint16_t(d[2] / length * A + 9000));
    EXPECT_LT(dst[0].g, dst[0].r);   // green no longer dominates
    // A pixel equal to the backing has a difference of length zero, which cannot be normalised, so
    // it must come through unchanged.
    EXPECT_EQ(dst[1].r, 8000);
    EXPECT_EQ(dst[1].g, 42000);
    EXPECT_EQ(dst[2].r, 40000);
    for (const pixeli& p : dst)
        EXPECT_EQ(p.a, 1);   // alpha is never written
}

TEST_F(Correction, SpillColoursKeepEveryColourForOtherBackings)
{
    // None of these has a single highest channel: two or three are equal at the top.
    float backings[][3] = {{50000, 50000, 5000},    // yellow
                           {5000, 50000, 50000},    // cyan
                           {50000, 5000, 50000},    // magenta
                           {30000, 30000, 30000}};  // grey
    const std::vector<pixeli> src = colourRun(200);
    for (auto& backing : backings) {
        std::vector<pixeli> dst(src.size(), pixeli{0, 0, 0, 4321});
        make_sup_color(dst.data(), const_cast<pixeli*>(src.data()), 200, backing);
        for (size_t i = 0; i < src.size(); ++i) {
            ASSERT_EQ(dst[i].r, src[i].r);
            ASSERT_EQ(dst[i].b, src[i].b);
            ASSERT_EQ(dst[i].a, 4321);
        }
    }
}
