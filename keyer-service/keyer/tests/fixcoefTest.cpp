/*
 * Checks the three functions that reset or copy a keyer record: initialize_data sets the full
 * reset state, init_KEYp resets a part of it, and copyKEYp copies the record byte for byte. The
 * reset tests start from a record filled with a marker, because a field that a function forgets
 * would otherwise hold 0 by chance and pass.
 */
#include "fixcoef.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A record whose every byte holds a marker, so that untouched fields show.
fixcoef markedRecord()
{
    fixcoef rec;
    // 0x5A in every byte reads as a non-zero number in int and float fields alike, so it cannot be
    // mistaken for a reset value.
    std::memset(static_cast<void*>(&rec), 0x5A, sizeof rec);
    return rec;
}

} // namespace

TEST(fixcoef, InitializeDataSetsTheResetValues)
{
    fixcoef rec = markedRecord();
    initialize_data(&rec);

    EXPECT_EQ(rec.center_r, 0);
    EXPECT_EQ(rec.center_g, 0);
    EXPECT_EQ(rec.center_b, 0);
    EXPECT_EQ(rec.flag, 0);
    EXPECT_EQ(rec.FGdefocuslevel, 0);
    EXPECT_EQ(rec.BGdefocuslevel, 5);
    EXPECT_EQ(rec.trans.r, 0);
    EXPECT_EQ(rec.trans.g, 0);
    EXPECT_EQ(rec.trans.b, 0);
    for (int i = 0; i < kZorvAxisCount; ++i) {
        EXPECT_EQ(rec.l_in[i], 0);
        EXPECT_EQ(rec.l_mid[i], 0);
        EXPECT_EQ(rec.l_out[i], 0);
    }
    EXPECT_EQ(rec.tool_obj, nullptr);
    EXPECT_EQ(rec.ext_shapes, nullptr);
    EXPECT_EQ(rec.obey_shapes, nullptr);
    EXPECT_EQ(rec.ext_shapes_capacity, 0);
    EXPECT_EQ(rec.obey_shapes_capacity, 0);
    EXPECT_EQ(rec.grain_level, 0);
    EXPECT_EQ(rec.grain_tol, 0);
    EXPECT_EQ(rec.light_grid, 12);
    EXPECT_EQ(rec.light_inner, 2550);

    const float fg[] = {rec.huefg, rec.lumfg, rec.satfg, rec.redpedfg, rec.grnpedfg, rec.blupedfg,
                        rec.redvalfg, rec.grnvalfg, rec.bluvalfg, rec.redgamfg, rec.grngamfg, rec.blugamfg};
    const float bg[] = {rec.huebg, rec.lumbg, rec.satbg, rec.redpedbg, rec.grnpedbg, rec.blupedbg,
                        rec.redvalbg, rec.grnvalbg, rec.bluvalbg, rec.redgambg, rec.grngambg, rec.blugambg};
    // In the order of the lists above: hue 0, luminance and saturation 1, the three pedestals 0,
    // then values and gammas 1. These settings leave a colour unchanged.
    const float expected[] = {0, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(fg[i], expected[i]) << i;
        EXPECT_EQ(bg[i], expected[i]) << i;
    }

    // g2 spans everything, while g1 and f1 are unset.
    const int rects[] = {rec.g1xs, rec.g1ys, rec.g1xe, rec.g1ye, rec.g2xs, rec.g2ys,
                         rec.g2xe, rec.g2ye, rec.f1xs, rec.f1ys, rec.f1xe, rec.f1ye};
    const int expectedRects[] = {-1, -1, -1, -1, -1, -1, 999999, 999999, -1, -1, -1, -1};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rects[i], expectedRects[i]) << i;
}

TEST(fixcoef, InitKEYpLeavesNamesTransAlphaAndCorrectionAlone)
{
    fixcoef rec = markedRecord();
    std::strcpy(rec.maskfilename, "mask.tif");
    std::strcpy(rec.transfilename, "plate.tif");
    // All four parts differ from 0, so the test can tell that red is cleared while alpha is kept.
    rec.trans = {1, 2, 3, 4};
    rec.lumfg = 0.25f;
    rec.satbg = 0.5f;
    rec.g2xe = 17;

    init_KEYp(&rec);

    EXPECT_STREQ(rec.maskfilename, "mask.tif");
    EXPECT_STREQ(rec.transfilename, "plate.tif");
    EXPECT_EQ(rec.trans.a, 4);
    EXPECT_EQ(rec.trans.r, 0);
    EXPECT_EQ(rec.lumfg, 0.25f);
    EXPECT_EQ(rec.satbg, 0.5f);
    EXPECT_EQ(rec.g2xe, 17);
    EXPECT_EQ(rec.BGdefocuslevel, 5);
}

TEST(fixcoef, CopyKEYpCopiesEveryFieldPointersIncluded)
{
    fixcoef source = markedRecord();
    initialize_data(&source);
    source.center_g = 40000;
    // The pointer refers to the source itself. The copy must hold the same address, as the pointer
    // is copied and not what it points to.
    source.spare_ptr = &source;
    // Starting from zeros makes a skipped field differ from the source, including bytes that still
    // hold the marker.
    fixcoef copy{};
    copyKEYp(&copy, &source);
    EXPECT_EQ(std::memcmp(&copy, &source, sizeof copy), 0);
}
