/*
 * Checks how a picked backing colour becomes the inner, middle and outer distances a fixcoef holds
 * per axis, and how the tuning calls move them afterwards. Selection fills a zeroed record, which
 * goes through zorvcoef_begin before doZorvProc keys with it and through zorvcoef_finish after.
 * Tuning needs a colour registered first, since the sliders count from the distances registered
 * with it. The last tests cover the nine-pixel medians and the version record.
 */
#include "zorv_select.h"

#include "KeyerTestRecords.h"
#include "zorv_driver.h"
#include "zorv_edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kSelectServiceFlags = kZorvFlagNoPlate | kZorvFlagFloatKernels;

// Centre and distances all start at zero, so nonzero values found later come from the selection
// call.
fixcoef freshRecord(int flag)
{
    return sphereRecord(0, 0, 0, 0, 0, 0, flag);
}

} // namespace

TEST(BackingSelection, GreenScreenKeysGreenAwayAndKeepsGreyAndRed)
{
    // A synthetic green screen with a grey and a red patch; the backing is picked at a green pixel.
    // The synthetic foreground colours keep a saturation margin, so the polyhedron alone leaves mid
    // greys just inside its outer surface (alpha about 0.9); a light grey lies beyond it.
    const int w = 30, h = 20;
    const pixeli green{8000, 42000, 9000, 65535}, grey{58000, 58000, 58000, 65535}, red{52000, 9000, 7000, 65535};
    std::vector<pixeli> photo(size_t(w) * h, green);
    for (int y = 5; y < 15; ++y) {
        for (int x = 5; x < 12; ++x)
            photo[size_t(y) * w + x] = grey;
        for (int x = 18; x < 25; ++x)
            photo[size_t(y) * w + x] = red;
    }
    // Both flag sets must give the same exact pixels, with and without kZorvFlagNoPlate and
    // kZorvFlagFloatKernels.
    for (int flag : {kSelectServiceFlags, 0}) {
        fixcoef rec = freshRecord(flag);
        pixeli picked = photo[0];
        zorvanta_select_bg(&picked, &rec);
        EXPECT_EQ(rec.center_g, 42000);
        zorvcoef_begin(&rec);
        std::vector<pixeli> out(photo.size());
        doZorvProc(photo.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr);
        zorvcoef_finish(&rec);

        EXPECT_EQ(out[0].a, 0) << flag;
        // Row 10, columns 8 and 20, lie well inside the grey patch (columns 5 to 11) and the red
        // one (18 to 24).
        const pixeli& g = out[size_t(10) * w + 8];
        const pixeli& r = out[size_t(10) * w + 20];
        EXPECT_EQ(g.a, 65535) << flag;
        EXPECT_EQ(r.a, 65535) << flag;
        EXPECT_EQ(std::vector<int>({g.r, g.g, g.b}), std::vector<int>({grey.r, grey.g, grey.b})) << flag;
        EXPECT_EQ(std::vector<int>({r.r, r.g, r.b}), std::vector<int>({red.r, red.g, red.b})) << flag;
    }
}

TEST(BackingSelection, AchromaticBackingGetsTheFallbackSpheres)
{
    // A pure grey, a near black and a near white: channels at most 1000 apart give no hue to key
    // on. Middle and outer distance then coincide on every axis.
    for (pixeli backing : {pixeli{30000, 30000, 30000, 0}, pixeli{500, 600, 550, 0}, pixeli{65000, 65000, 64000, 0}}) {
        fixcoef rec = freshRecord(0);
        zorvanta_select_bg(&backing, &rec);
        for (int i = 0; i < kZorvAxisCount; ++i) {
            EXPECT_EQ(rec.l_in[i], 1);
            EXPECT_EQ(rec.l_mid[i], 32640);
            EXPECT_EQ(rec.l_out[i], 32640);
        }
    }
}

TEST(BackingSelection, ChromaticBackingDentsTheOuterPolyhedronAndKeepsNesting)
{
    for (auto select : {&zorvanta_select_bg, &zorvanta_select_bg_chromascreen}) {
        fixcoef rec = freshRecord(0);
        pixeli blue{5000, 9000, 50000, 0};
        select(&blue, &rec);
        bool dented = false;
        for (int i = 0; i < kZorvAxisCount; ++i) {
            EXPECT_EQ(rec.l_in[i], 1);
            EXPECT_LE(rec.l_mid[i], rec.l_out[i]);
            // An axis the backing does not dent may stay at 130560, four times the achromatic
            // 32640; a single axis below it counts as a dent.
            EXPECT_LE(rec.l_out[i], 130560);
            dented = dented || rec.l_out[i] < 130560;
        }
        EXPECT_TRUE(dented);
    }
}

TEST(Tuning, SliderMovesTheRegisteredAxis)
{
    fixcoef rec = sphereRecord(8000, 42000, 9000, 2000, 8000, 20000, 0);
    const pixeli colour{40000, 30000, 20000, 0};
    ASSERT_EQ(zorvanta_registtuneaxis(colour, &rec), 1);
    int group[3];
    float w[3];
    ASSERT_EQ(getcontrib(&colour, group, w, &rec), 1);

    // With a weight of 0.5 the full slider gives 20000 + 32767.5 = 52767.5. Sliders count from the
    // registered distance, not the last result, or 0.5 could not bring 20000 back.
    zorvanta_modify_color(&rec, 1, 1.0f);   // + 65535 * weight
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(rec.l_out[group[k]], 65535 * w[k] + 20000);
    zorvanta_modify_color(&rec, 1, 0.5f);   // back to the registered distances
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(rec.l_out[group[k]], 20000);

    // The floor takes over once a weight passes 2000 / 65535, about 0.03. At 0.5 the difference is
    // -30767.5, so 1 is expected.
    zorvanta_modify_low(&rec, 1, 0.0f);   // - 65535 * weight, never below 1
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(rec.l_in[group[k]], std::max(1.0f, 2000 - 65535 * w[k]));

    fixcoef before = rec;
    zorvanta_modify_high(&rec, 0, 0.9f);   // apply other than 1: only the tool classes
    EXPECT_EQ(std::memcmp(rec.l_mid, before.l_mid, sizeof rec.l_mid), 0);
    zorvanta_modify_high(&rec, 1, 0.9f);
    // The order must hold on every axis, not just the three registered ones, after both the low
    // and the high slider have moved.
    for (int i = 0; i < kZorvAxisCount; ++i) {
        EXPECT_LE(rec.l_in[i], rec.l_mid[i]);
        EXPECT_LE(rec.l_mid[i], rec.l_out[i]);
    }

    // A colour equal to the centre has no direction from it, so there is no axis to register.
    pixeli centre{8000, 42000, 9000, 0};
    EXPECT_EQ(zorvanta_registtuneaxis(centre, &rec), -1);
}

TEST(Tuning, MedianOfNine)
{
    pixeli window[9] = {};
    // One white pixel among eight black ones can never be fifth in order, even from the middle of
    // the window.
    window[4] = {65535, 65535, 65535, 0};
    pixeli m = eval_median_pixel(window);
    EXPECT_EQ(m.r, 0);
    EXPECT_EQ(m.a, 0);

    pixeli ladder[9];
    const int order[9] = {7, 2, 9, 4, 1, 8, 3, 6, 5};   // distinct luminances, shuffled
    for (int i = 0; i < 9; ++i)
        ladder[i] = {uint16_t(order[i] * 1000), uint16_t(order[i] * 1000), uint16_t(order[i] * 1000), 0};
    EXPECT_EQ(eval_median_pixel(ladder).r, 5000);

    pixelf fl[9];
    // Only red carries the quarter, so 5.25 shows that the chosen pixel's own value comes back
    // unrounded.
    for (int i = 0; i < 9; ++i)
        fl[i] = {float(order[i]) + 0.25f, float(order[i]), float(order[i]), 0};
    EXPECT_FLOAT_EQ(eval_median_pixelf(fl).r, 5.25f);
}

TEST(Tuning, VersionRecord)
{
    const zorvanta_version* v = zorvanta_version_info();
    // The lengths are those of the standard __DATE__ ("Mmm dd yyyy") and __TIME__ ("hh:mm:ss")
    // macros.
    EXPECT_EQ(std::strlen(v->date), 11u);
    EXPECT_EQ(std::strlen(v->time), 8u);
    EXPECT_EQ(v->reserved, 0u);
}
