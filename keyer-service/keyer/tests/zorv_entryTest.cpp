/*
 * Checks the entry points that key runs of pixels in 16-bit, 8-bit and float form, the status
 * outputs and the composite by alpha. Records come from the shared test helpers, and many have
 * their kernel removed so that the per-pixel path does the work. Colours are chosen so that the
 * position between the inner, middle and outer faces is a simple ratio and the results can be
 * worked out by hand. Later tests compare long or threaded runs with single-pixel or serial ones,
 * byte for byte or channel by channel.
 */
#include "zorv_entry.h"

#include "KeyerTestRecords.h"
#include "zorv_workers.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr pixeli kTransparent{0, 0, 0, 0};

// EXPECT lets the other channels report after one has failed. Failures are located in this helper,
// so what is needed to tell several calls in one test apart.
void expectPixel(const pixeli& actual, const pixeli& expected, const char* what = "")
{
    EXPECT_EQ(actual.r, expected.r) << what;
    EXPECT_EQ(actual.g, expected.g) << what;
    EXPECT_EQ(actual.b, expected.b) << what;
    EXPECT_EQ(actual.a, expected.a) << what;
}

// A record with exact ratios 0.5 / 1.5 / 2 for colours 1000 above the centre in red, with no kernel
// so that the generic per-pixel path keys.
fixcoef genericRecord(int flag)
{
    fixcoef rec = ratioRecord(10000, 20000, 30000, 500, 1500, 2000, flag);
    // Set again after ratioRecord, so the record carries exactly the requested flags.
    rec.flag = flag;
    rec.kernel16 = nullptr;
    return rec;
}

} // namespace

TEST(zorv_entry, PreparedRecordAlwaysKeysThroughItsKernel)
{
    fixcoef rec = ratioRecord(10000, 20000, 30000, 500, 1500, 2000, kZorvFlagNoPlate);
    rec.flag = 0;   // changed after preparation: the plate-less kernel still keys, with no plate
    pixeli fg{11000, 20300, 29800, 0}, out{};
    zorvproc(&fg, nullptr, &fg, nullptr, nullptr, &out, 1, &rec);
    // The outer ratio 2 doubles the offset from the centre: (1000, 300, -200) becomes (2000, 600,
    // -400). Alpha is the position between inner and middle, (1 - 0.5) / (1.5 - 0.5) = 0.5, and
    // 32767.5 is cut to 32767.
    expectPixel(out, {12000, 20600, 29600, 32767});
}

TEST(zorv_entry, GenericPathKeysAndAppliesTheMaskExclusion)
{
    fixcoef rec = genericRecord(kZorvFlagNoPlate | kZorvFlagExtMask);
    std::vector<pixeli> fg = {{11000, 20300, 29800, 0}, {11000, 20300, 29800, 0}, {11000, 20300, 29800, 0}};
    // The exclusion is read from the mask's green channel. A value of 32768 leaves a factor just
    // under one half, so alpha 32767 becomes 16383.
    std::vector<pixeli> mask = {{0, 0, 0, 0}, {0, 65535, 0, 0}, {0, 32768, 0, 0}};
    std::vector<pixeli> out(3);
    zorvproc(fg.data(), nullptr, fg.data(), nullptr, mask.data(), out.data(), 3, &rec);
    expectPixel(out[0], {12000, 20600, 29600, 32767}, "exclusion 0: factor exactly 1");
    expectPixel(out[1], kTransparent, "exclusion 65535");
    EXPECT_EQ(out[2].a, 16383);

    // With the plate: the per-pixel path mixes toward the plate by the zone position.
    fixcoef plated = genericRecord(0);
    pixeli plate{3000, 6000, 9000, 0}, o{};
    zorvproc(fg.data(), nullptr, fg.data(), &plate, nullptr, &o, 1, &plated);
    // The position between inner and outer is (1 - 0.5) / (2 - 0.5) = 1/3, so a third of the keyed
    // colour meets two thirds of the plate: red is 12000 / 3 + 3000 * 2 / 3 = 6000. Alpha is the
    // same as without a plate.
    expectPixel(o, {6000, 10866, 15866, 32767});
}

TEST(zorv_entry, ToolClassRecordWithoutInstanceWritesNothing)
{
    fixcoef rec = genericRecord(kZorvFlagRTPlus | kZorvFlagNoPlate);
    zorvcoef_finish(&rec);   // a finished record holds no instance
    // The outputs start with values of their own, so an entry point that wrote anything, even
    // zeros, would show.
    pixeli fg{1, 2, 3, 4}, out{9, 9, 9, 9}, stat{8, 8, 8, 8};
    key_pixel(&fg, &fg, nullptr, &out, &rec);
    key_npm_status(&fg, &stat, &rec);
    key_npm3(&fg, &out, &stat, &rec);
    expectPixel(out, {9, 9, 9, 9});
    expectPixel(stat, {8, 8, 8, 8});
    pixelf f{1, 2, 3, 4}, fo{9, 9, 9, 9};
    super_key_npm(&f, &f, nullptr, &fo, &rec);
    EXPECT_EQ(fo.r, 9);
}

TEST(zorv_entry, EightBitRunWidensKeysAndNarrows)
{
    fixcoef rec = sphereRecord(0, 65535, 0, 20000, 30000, 40000, kZorvFlagNoPlate);
    zorvcoef_begin(&rec);
    // pixel_bgr8 lists blue first, then green, then red.
    pixel_bgr8 white{255, 255, 255}, out{};
    unsigned char alpha = 0;
    zorvproc_8(&white, nullptr, &white, nullptr, nullptr, &out, &alpha, 1, &rec);
    EXPECT_EQ(out.r, 255);
    EXPECT_EQ(out.g, 255);
    EXPECT_EQ(alpha, 255);

    // A 16-bit alpha of 32767 narrows to its high byte, 127, without rounding; the mask then scales.
    fixcoef zone = genericRecord(kZorvFlagNoPlate | kZorvFlagExtMask);
    // 8-bit values are widened by 257, which maps 255 to 65535. The centre is therefore 8-bit red
    // 10, and red 20 lies 2570 above it, where the face values below give the ratios 0.5, 1.5 and
    // 2 again.
    zone.center_r = 257 * 10;
    for (int f = 0; f < kZorvFaceCount; ++f) {
        zone.b_in[f] = zone.b_mid[f] = zone.b_out[f] = zone.center_r;
        zone.a_in[f] = 0.5f * 257 * 10;
        zone.a_mid[f] = 1.5f * 257 * 10;
        zone.a_out[f] = 2.0f * 257 * 10;
    }
    pixel_bgr8 c{0, 80, 20}, mask{0, 0, 0}, o{};
    zorvproc_8(&c, nullptr, &c, nullptr, &mask, &o, &alpha, 1, &zone);
    EXPECT_EQ(alpha, 127);
    mask.g = 255;   // no cut before keying: colour kept, alpha 0
    zorvproc_8(&c, nullptr, &c, nullptr, &mask, &o, &alpha, 1, &zone);
    EXPECT_EQ(alpha, 0);
    // The keyed red is 2570 + 2 * 2570 = 7710, whose high byte is 30. Full exclusion clears only
    // the alpha here, whereas the 16-bit run above also clears the colour.
    EXPECT_EQ(o.r, uint8_t((20 * 257 * 2 - 2570) >> 8));
}

// A long run keys each colour as a run of one pixel does: colours repeated along the run, colours
// that share a place in the run's table of keyed colours, with and without the mask's scaling.
TEST(zorv_entry, EightBitLongRunKeysEveryColourAsOnItsOwn)
{
    constexpr int kCount = 128 * 128;
    std::vector<pixel_bgr8> image(kCount), mask(kCount);
    uint32_t noise = 7;
    for (int i = 0; i < kCount; ++i) {
        // The three backing channels are taken from the same top three bits, so odd pixels have at
        // most 8 different colours and repeat constantly, while even pixels range over all 24
        // bits.
        noise = noise * 1664525u + 1013904223u;
        // Half the run is a backing with few colours, the rest any colour at all.
        image[i] = i % 2 ? pixel_bgr8{uint8_t(35 + (noise >> 30)), uint8_t(160 + (noise >> 29)), uint8_t(31 + (noise >> 31))}
                         : pixel_bgr8{uint8_t(noise >> 8), uint8_t(noise >> 16), uint8_t(noise >> 24)};
        mask[i] = {0, uint8_t(noise >> 4), 0};
    }
    // The mask is passed in both rounds, but only the flag of the second makes it count.
    for (int flag : {kZorvFlagNoPlate, kZorvFlagNoPlate | kZorvFlagExtMask}) {
        fixcoef rec = greenScreenRecord(flag);
        zorvcoef_begin(&rec);
        std::vector<pixel_bgr8> out(kCount);
        std::vector<unsigned char> alpha(kCount);
        zorvproc_8(image.data(), nullptr, image.data(), nullptr, mask.data(), out.data(), alpha.data(), kCount, &rec);
        int differing = 0;
        for (int i = 0; i < kCount; ++i) {
            pixel_bgr8 o{};
            unsigned char a = 0;
            // A run of one pixel has no earlier colours to reuse, which makes it the reference for
            // the long run.
            zorvproc_8(&image[i], nullptr, &image[i], nullptr, &mask[i], &o, &a, 1, &rec);
            differing += (o.r != out[i].r || o.g != out[i].g || o.b != out[i].b || a != alpha[i]) ? 1 : 0;
        }
        EXPECT_EQ(differing, 0) << "flag " << flag;
        zorvcoef_finish(&rec);
    }
}

TEST(zorv_entry, FloatPathNeitherClampsNorRounds)
{
    fixcoef rec = genericRecord(kZorvFlagNoPlate);
    for (int f = 0; f < kZorvFaceCount; ++f)
        rec.a_out[f] = 100000;   // t_out 100
    zorvcoef_begin(&rec);
    // Written after zorvcoef_begin, so the keying below uses exactly these values: planes that
    // look at red alone, offset to the centre, with ratios 0.5, 1.5 and 100 for a red 1000 above
    // it.
    for (int f = 0; f < kZorvFaceCount; ++f) {
        rec.pl_in[f] = rec.pl_mid[f] = rec.pl_out[f] = {1, 0, 0, 0};
        rec.b_in[f] = rec.b_mid[f] = rec.b_out[f] = rec.center_r;
        rec.a_in[f] = 500;
        rec.a_mid[f] = 1500;
        rec.a_out[f] = 100000;
    }
    pixelf fg{11000, 19000, 30000.5f, 0}, out{};
    super_key_npm(&fg, &fg, nullptr, &out, &rec);
    // The offset (1000, -1000, 0.5) is multiplied by 100. Red ends above 65535, green below zero,
    // and the half unit of blue survives as 50.
    EXPECT_FLOAT_EQ(out.r, 110000);
    EXPECT_FLOAT_EQ(out.g, -80000);
    EXPECT_FLOAT_EQ(out.b, 30050);
    EXPECT_FLOAT_EQ(out.a, 65535.0f * (0.5f / 1.0f));

    pixelf mask{0, 16384, 0, 0}, masked{};
    rec.flag |= kZorvFlagExtMask;
    super_zorvproc(&fg, nullptr, &fg, nullptr, &mask, &masked, 1, &rec);
    // The mask leaves 49151 / 65535, about three quarters, of the alpha: 32767.5 becomes about
    // 24575.5.
    EXPECT_FLOAT_EQ(masked.a, out.a * (65535.0f - 16384) * (1.0f / 65535.0f));
}

TEST(zorv_entry, StatusPixels)
{
    fixcoef rec = genericRecord(kZorvFlagNoPlate);
    pixeli transition{11000, 20000, 30000, 0}, stat{};
    key_npm_status(&transition, &stat, &rec);
    // Blue holds the position between inner and outer, a third of 65535 or about 21845, and alpha
    // the position between inner and middle. Green stays 0 in the transition and is full for the
    // clear foreground below.
    expectPixel(stat, {0, 0, uint16_t(65535.0f * (0.5f / 1.5f)), 32767});

    fixcoef sphere = sphereRecord(10000, 50000, 10000, 4000, 8000, 12000, kZorvFlagNoPlate);
    zorvcoef_begin(&sphere);
    pixeli foreground{60000, 1000, 2000, 0}, backing{10000, 50000, 10000, 0};
    key_npm_status(&foreground, &stat, &sphere);
    expectPixel(stat, {0, 65535, 65535, 65535});
    key_npm_status(&backing, &stat, &sphere);
    expectPixel(stat, kTransparent);

    pixeli out{}, stat3{5, 5, 5, 5};
    // key_npm3 gives the keyed pixel and the status in one call; both must agree with what the
    // separate entry points return for the same colours.
    key_npm3(&transition, &out, &stat3, &rec);
    expectPixel(out, {12000, 20000, 30000, 32767});
    expectPixel(stat3, {0, 0, uint16_t(65535.0f * (0.5f / 1.5f)), 32767});
    key_npm3(&foreground, &out, &stat3, &sphere);
    expectPixel(out, {60000, 1000, 2000, 65535});
    expectPixel(stat3, {0, 65535, 65535, 65535});

    std::vector<pixeli> in = {foreground, backing}, stats(2);
    zorvstatproc(in.data(), nullptr, nullptr, nullptr, stats.data(), 2, &sphere);
    expectPixel(stats[0], {0, 65535, 65535, 65535});
    expectPixel(stats[1], kTransparent);
}

TEST(zorv_entry, ProcdFormsKeepTheFlagWord)
{
    fixcoef rec = genericRecord(kZorvFlagExtMask | kZorvFlagLighting);
    // The same colour as the plate in the generic test, so key_npm_procd must give the same mixed
    // result, while zorvproc_procd_nm leaves the plate out.
    rec.trans = {3000, 6000, 9000, 0};
    pixeli in{11000, 20300, 29800, 0}, out{};
    key_npm_procd(&in, &out, &rec);   // plate is the trans colour
    expectPixel(out, {6000, 10866, 15866, 32767});
    zorvproc_procd_nm(&in, &out, 1, &rec);
    expectPixel(out, {12000, 20600, 29600, 32767});
    // Both calls key without a mask although the record asks for one, and the caller must find its
    // flags as they were.
    EXPECT_EQ(rec.flag, kZorvFlagExtMask | kZorvFlagLighting);
    EXPECT_EQ(zorvproc_procd(&in, &out, 1, &rec), 0);
}

TEST(zorv_entry, CompositeByAlpha)
{
    std::vector<pixeli> img = {{40000, 1000, 65535, 32768}, {100, 200, 300, 65535}, {100, 200, 300, 0}};
    std::vector<pixeli> bg = {{20000, 3000, 0, 0}, {9, 9, 9, 0}, {7, 8, 9, 0}};
    zorvcompositeLoop(img.data(), bg.data(), 3);
    // Both weights are raised by one, 32769 for the image and 32768 for the background, so that
    // the shift by 16 returns a channel unchanged at alpha 65535. The sum here gives 30000. The
    // 64-bit casts matter for the next line, where 65535 * 32769 exceeds a signed 32-bit int.
    EXPECT_EQ(img[0].r, (uint64_t(40000) * 32769 + uint64_t(20000) * 32768) >> 16);
    EXPECT_EQ(img[0].b, (uint64_t(65535) * 32769) >> 16);
    EXPECT_EQ(img[0].a, 32768);
    expectPixel(img[1], {100, 200, 300, 65535});
    expectPixel(img[2], {7, 8, 9, 0});
}

TEST(zorv_entry, ThreadedCompositeMatchesSerial)
{
    // 1001 does not divide by 4, so the bands cannot all have the same length.
    std::vector<pixeli> img(1001), bg(1001);
    for (size_t i = 0; i < img.size(); ++i) {
        img[i] = {uint16_t(i * 61), uint16_t(i * 17), uint16_t(i * 7), uint16_t(i * 65)};
        bg[i] = {uint16_t(i * 3), uint16_t(65535 - i), uint16_t(i), 0};
    }
    // The composite writes over its image, so the serial reference needs its own copy.
    std::vector<pixeli> serial = img;
    zorvcompositeLoop(serial.data(), bg.data(), int(serial.size()));
    setZorvantaRenderThreads(4);
    zorvcomposite(img.data(), bg.data(), int(img.size()));
    // Put back before the comparison, because a failed ASSERT leaves the test at once.
    setZorvantaRenderThreads(1);
    for (size_t i = 0; i < img.size(); ++i)
        ASSERT_EQ(std::memcmp(&img[i], &serial[i], sizeof(pixeli)), 0) << i;
}

TEST(zorv_entry, BandWorkersKeyTheirBandsLikeOneRun)
{
    fixcoef rec = sphereRecord(10000, 50000, 10000, 4000, 8000, 12000, kZorvFlagNoPlate);
    zorvcoef_begin(&rec);
    // Divisible by neither 4 nor 3, so both worker runs below have a remainder to share out.
    constexpr int size = 203;
    std::vector<pixelf> fg(size);
    std::vector<pixel_bgr8> fg8(size);
    for (int i = 0; i < size; ++i) {
        // The colours start at the record's centre and end about 35300 away from it, far beyond
        // the outer radius of 12000, so the bands cover backing, transition and foreground.
        fg[size_t(i)] = {float(10000 + i * 150), float(50000 - i * 90), 10000, 0};
        fg8[size_t(i)] = {uint8_t(40), uint8_t(195 - i / 2), uint8_t(40 + i / 2)};
    }
    std::vector<pixelf> one(size), bands(size);
    super_zorvproc(fg.data(), nullptr, fg.data(), nullptr, nullptr, one.data(), size, &rec);
    // Each worker gets its index, the worker count and the pointers for the whole run, and finds
    // its own band from them. The captured buffers and rec must outlive the stage.
    runZorvStage(4, [&](int i, int n) {
        return new super_zorvproc_ZorvThread(i, n, size, fg.data(), nullptr, fg.data(), nullptr, nullptr,
                                             bands.data(), &rec);
    });
    EXPECT_EQ(std::memcmp(one.data(), bands.data(), sizeof(pixelf) * size), 0);

    std::vector<pixel_bgr8> out1(size), outN(size);
    std::vector<unsigned char> alpha1(size), alphaN(size);
    zorvproc_8(fg8.data(), nullptr, fg8.data(), nullptr, nullptr, out1.data(), alpha1.data(), size, &rec);
    runZorvStage(3, [&](int i, int n) {
        return new zorvproc_8_ZorvThread(i, n, size, fg8.data(), nullptr, fg8.data(), nullptr, nullptr, outN.data(),
                                         alphaN.data(), &rec);
    });
    EXPECT_EQ(std::memcmp(out1.data(), outN.data(), sizeof(pixel_bgr8) * size), 0);
    EXPECT_EQ(alpha1, alphaN);
}
