/*
 * Checks that keyer settings can be derived from a photo alone. Most checks either key the photo
 * with the resulting record and look at the alpha over known backing and subject areas, or repeat
 * the edits by hand and compare the polyhedra of the two records. The entry points change the
 * caller's record in place, so tests copy it beforehand to see what moved. Edits depend on those
 * made before them, which is why the hand-written sequences must keep the same order as the code
 * they are compared with.
 */
#include "zorv_autosettings.h"

#include "KeyerTestAllocator.h"
#include "KeyerTestRecords.h"
#include "ZorvThread.h"
#include "zorv_coef.h"
#include "zorv_defocus.h"
#include "zorv_driver.h"
#include "zorv_edit.h"
#include "zorv_edit_p.h"
#include "zorv_cluster.h"
#include "zorv_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

using namespace zorv_detail;

namespace {

constexpr pixeli kAutosettingsGreen{8000, 42000, 9000, 65535};
constexpr int kAutosettingsServiceFlags = kZorvFlagNoPlate | kZorvFlagFloatKernels;

fixcoef freshAutosettingsRecord(int flag = kAutosettingsServiceFlags)
{
    return sphereRecord(0, 0, 0, 0, 0, 0, flag);
}

// Takes the record by value: zorvcoef_begin and zorvcoef_finish bracket the keying on a copy, so
// the caller's record can still be compared or edited afterwards.
std::vector<pixeli> autosettingsKey(std::vector<pixeli>& photo, int w, int h, fixcoef rec)
{
    std::vector<pixeli> out(photo.size());
    zorvcoef_begin(&rec);
    doZorvProc(photo.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr);
    zorvcoef_finish(&rec);
    return out;
}

// Worst alpha of each area. The fields start at the best possible values, 0 and 65535, so that the
// first pixel of an area can replace them.
struct AlphaRange {
    int backingMax = 0;
    int subjectMin = 65535;
};

AlphaRange alphaRange(const std::vector<pixeli>& out, int w, int h)
{
    AlphaRange r;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int a = out[size_t(y) * w + x].a;
            // The two tests are separate, and a pixel in neither area, such as one on an edge,
            // counts for nothing.
            if (isScreenBacking(x, y, w, h))
                r.backingMax = std::max(r.backingMax, a);
            if (isScreenSubject(x, y, w, h))
                r.subjectMin = std::min(r.subjectMin, a);
        }
    }
    return r;
}

} // namespace

TEST(AutomaticSettings, KeyAGreenScreenPhotoFromThePhotoAlone)
{
    const int w = 160, h = 120;
    std::vector<pixeli> photo = screenPhoto(w, h, kAutosettingsGreen);
    // The same photo must key well both with the service's flags and with none set.
    for (int flag : {kAutosettingsServiceFlags, 0}) {
        fixcoef rec = freshAutosettingsRecord(flag);
        pixeli backing{1, 2, 3, 4};
        autocompute_pixel(photo.data(), w, h, &backing, nullptr, &rec, 0.0f, 0.0f, 1, 1.0f, 1.02f, nullptr, nullptr);
        EXPECT_NEAR(backing.g, kAutosettingsGreen.g * 0.975, 600);
        // Alpha comes out opaque, replacing the 4 put there before the call.
        EXPECT_EQ(backing.a, 65535);
        // The colour reported to the caller and the centre stored in the record must be the same
        // one.
        EXPECT_EQ(rec.center_g, float(backing.g));
        const AlphaRange r = alphaRange(autosettingsKey(photo, w, h, rec), w, h);
        // 5 % of 65535 is 3276.75, so the backing may reach alpha 3276 at most; the subjects need
        // at least 62259.
        EXPECT_LT(r.backingMax, 0.05 * 65535) << std::hex << flag;
        EXPECT_GT(r.subjectMin, 0.95 * 65535) << std::hex << flag;
    }
}

TEST(AutomaticSettings, ChromaScreenAndSpillForms)
{
    const int w = 120, h = 90;
    const pixeli blue{6000, 12000, 50000, 65535};
    std::vector<pixeli> photo = screenPhoto(w, h, blue);
    fixcoef rec = freshAutosettingsRecord();
    pixeli backing{};
    EXPECT_EQ(autocompute_pixel_chromascreen(photo.data(), w, h, &backing, nullptr, &rec, 0.0f, 0.0f, 1), 1);
    EXPECT_NEAR(backing.b, blue.b * 0.975, 900);
    const AlphaRange r = alphaRange(autosettingsKey(photo, w, h, rec), w, h);
    EXPECT_LT(r.backingMax, 0.05 * 65535);
    EXPECT_GT(r.subjectMin, 0.95 * 65535);

    // The spill call works on the record the chroma screen call has already set up, so its effect
    // is measured from here.
    const fixcoef before = rec;
    EXPECT_EQ(autocompute_pixel_spill(photo.data(), w, h, &backing, &rec, 0.0f, 0.0f, 1.0f, 1.0f), 1);
    for (int i = 0; i < kZorvAxisCount; ++i)
        EXPECT_GE(rec.l_out[i], before.l_out[i]);   // transition colours only grow the outer polyhedron
}

TEST(AutomaticSettings, FailuresLeaveTheRecordAsItWas)
{
    const int w = 60, h = 40;
    std::vector<pixeli> photo = screenPhoto(w, h, kAutosettingsGreen);
    // A red backing lies outside the hues that detection searches, which makes it fail on a valid
    // image.
    std::vector<pixeli> red = screenPhoto(w, h, pixeli{50000, 5000, 6000, 0});
    fixcoef rec = freshAutosettingsRecord();
    pixeli seed = kAutosettingsGreen;
    // Selecting a backing first gives the record real contents, so that a reset to defaults on
    // failure would be noticed as well.
    zorvanta_select_bg(&seed, &rec);
    const fixcoef before = rec;
    pixeli backing{1, 2, 3, 4};

    // With neither output pixel given the call is refused, although the photo and record are good.
    EXPECT_EQ(autocompute_pixel_common(photo.data(), w, h, nullptr, nullptr, &rec, 0, 0, 1, 1, 1, nullptr, nullptr, 1), -1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(autocompute_pixel_common(red.data(), w, h, &backing, nullptr, &rec, 0, 0, 1, 1, 1, nullptr, nullptr, 1), -1);
    // The message goes to standard output and is compared in full, line end included.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "zorvanta error: autodetection failed\n");
    {
        FailingAllocations failing;
        testing::internal::CaptureStdout();   // without a buffer detection fails and says so
        EXPECT_EQ(autocompute_pixel_common(photo.data(), w, h, &backing, nullptr, &rec, 0, 0, 1, 1, 1, nullptr, nullptr, 1), -1);
        EXPECT_EQ(autocompute_pixel_whitescreen(photo.data(), w, h, &backing, nullptr, &rec, 0, 0, 0), -1);
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(autocompute_pixel_whitescreen(photo.data(), w, h, nullptr, nullptr, &rec, 0, 0, 0), -1);
    // Compares every byte of the record after all five failing calls, so no step may edit it
    // before the call is sure to succeed.
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
    EXPECT_EQ(std::make_tuple(backing.r, backing.g, backing.b, backing.a), std::make_tuple(1, 2, 3, 4));
}

TEST(AutomaticSettings, WithOnlyTheSecondOutputTheBackingIsNotSelected)
{
    const int w = 80, h = 60;
    std::vector<pixeli> photo = screenPhoto(w, h, kAutosettingsGreen);
    fixcoef rec = freshAutosettingsRecord();
    pixeli seed{9000, 40000, 10000, 0};
    zorvanta_select_bg(&seed, &rec);
    const fixcoef before = rec;
    pixeli second{1, 2, 3, 4};
    // Passing null for the first output keeps the record's own centre, yet the polyhedra are still
    // fitted to the photo.
    EXPECT_EQ(autocompute_pixel_common(photo.data(), w, h, nullptr, &second, &rec, 0, 0, 1, 1, 1, nullptr, nullptr, 1.02f), 1);
    EXPECT_EQ(rec.center_g, before.center_g);
    EXPECT_FALSE(samePolyhedra(rec, before));
    // The second pixel selects this mode here but receives nothing.
    EXPECT_EQ(std::make_tuple(second.r, second.g, second.b, second.a), std::make_tuple(1, 2, 3, 4));
}

TEST(AutomaticSettings, WhiteScreenDentsOnlyWithDarkerColours)
{
    const int w = 80, h = 60;
    const pixeli white{64000, 64500, 63500, 65535};
    // Light subjects only: every detected colour has luminance 0.9 or more.
    std::vector<pixeli> light = screenPhoto(w, h, white);
    // Lifts the darker pixels until they count as light. One raised to exactly (62000, 60000,
    // 59000) has luminance 0.283 + 0.537 + 0.103 = 0.923, just above the 0.9 limit.
    for (pixeli& p : light) {
        if (p.r < 60000 || p.g < 60000) {
            p.r = uint16_t(std::max<int>(p.r, 62000));
            p.g = uint16_t(std::max<int>(p.g, 60000));
            p.b = uint16_t(std::max<int>(p.b, 59000));
        }
    }
    // The weights add up to 1, so full white gives 1.0.
    auto luminanceOf = [](const pixeli& c) {
        return 0.299f * c.r / 65535 + 0.5864f * c.g / 65535 + 0.1146f * c.b / 65535;
    };
    fixcoef rec = freshAutosettingsRecord();
    pixeli backing{}, colour{1, 2, 3, 4};
    EXPECT_EQ(autocompute_pixel_whitescreen(light.data(), w, h, &backing, &colour, &rec, 0, 0, 0), 1);
    // The colour output holds the last colour that dented: none of the light ones. (Colours asked
    // for beyond the clusters found come without pixels, as black.)
    EXPECT_LT(luminanceOf(colour), 0.9f);
    EXPECT_EQ(std::make_tuple(colour.r, colour.g, colour.b), std::make_tuple(0, 0, 0));
    // The backing is reported as full white, not as the 64000, 64500, 63500 of the photo.
    EXPECT_EQ(std::make_tuple(backing.r, backing.g, backing.b), std::make_tuple(65535, 65535, 65535));

    // The record is the one of the steps with the light colours left out, not the one with them in.
    auto stepByStep = [&](bool lightToo) {
        fixcoef expected = freshAutosettingsRecord();
        pixeli white{65535, 65535, 65535, 65535};
        zorvanta_select_bg(&white, &expected);
        pixeli bg[5], fg[20];
        zorv_analyze(light.data(), w, h, 5, 20, bg, fg);
        std::vector<pixeli> detected(bg, bg + 5);
        detected.insert(detected.end(), fg, fg + 20);
        for (pixeli c : detected) {
            if (luminanceOf(c) < 0.9f || lightToo) {
                // Each dent is followed at once by remove_inconsistence, before the next colour is
                // applied; doing it once at the end would be a different sequence of edits.
                dnt_out(&c, 1, 1, &expected);
                remove_inconsistence(2, &expected);
            }
        }
        // The matte is made once, from the record as the detected colours left it. The dents below
        // do not refresh it, so they cannot change which later pixels are picked.
        std::vector<pixeli> mask = autosettingsKey(light, w, h, expected);
        doDefocusMask(mask.data(), w, h, 30, 1, 0);
        for (size_t i = 0; i < light.size(); ++i) {
            // 0.8 corresponds to an alpha of 52428, so a pixel counts from 52429 up.
            if (mask[i].a / 65535.0f > 0.8f) {
                pixeli p = light[i];
                dnt_out(&p, 1, 1, &expected);
                remove_inconsistence(2, &expected);
            }
        }
        return expected;
    };
    EXPECT_TRUE(samePolyhedra(rec, stepByStep(false)));
    // Shows that the light colours would have made a difference; without this the check above
    // could pass with the limit ignored.
    EXPECT_FALSE(samePolyhedra(rec, stepByStep(true)));

    // With the red and skin subjects, a darker colour dents the outer polyhedron and comes out.
    std::vector<pixeli> photo = screenPhoto(w, h, white);
    fixcoef dented = freshAutosettingsRecord();
    // The backing output may be null here while the other one is still filled.
    EXPECT_EQ(autocompute_pixel_whitescreen(photo.data(), w, h, nullptr, &colour, &dented, 0, 0, 0), 1);
    EXPECT_LT(luminanceOf(colour), 0.9f);
    EXPECT_EQ(colour.a, 65535);
    // The subjects key opaque.
    const AlphaRange r = alphaRange(autosettingsKey(photo, w, h, dented), w, h);
    EXPECT_GT(r.subjectMin, 0.95 * 65535);
}

TEST(AutomaticSettings, ForegroundHistogramOfAFloatImage)
{
    const int w = 60, h = 40;
    std::vector<pixeli> photo = screenPhoto(w, h, kAutosettingsGreen);
    std::vector<pixelf> floats(photo.size());
    for (size_t i = 0; i < photo.size(); ++i)
        floats[i] = {photo[i].r / 65535.0f, photo[i].g / 65535.0f, photo[i].b / 65535.0f, 1.0f};
    // Values above 1 test the clamp: 7.0 * 65535 = 458745 has to become 65535 before the
    // conversion to 16 bits, where it would not fit.
    floats[0] = {1.0f, 1.5f, 7.0f, 1.0f};   // clamped to 65535
    photo[0] = {65535, 65535, 65535, 65535};
    fixcoef seeded = freshAutosettingsRecord();
    pixeli seed = kAutosettingsGreen;
    zorvanta_select_bg(&seed, &seeded);
    fixcoef fromFloat = seeded, fromWide = seeded;
    select_fg_histogram(1.0f, floats.data(), w, h, &fromFloat, 1);
    // The float form converts each channel by truncation: the 16-bit form over the same values.
    std::vector<pixeli> converted(photo.size());
    for (size_t i = 0; i < floats.size(); ++i)
        converted[i] = {uint16_t(std::min(floats[i].r * 65535.0f, 65535.0f)), uint16_t(std::min(floats[i].g * 65535.0f, 65535.0f)),
                        uint16_t(std::min(floats[i].b * 65535.0f, 65535.0f)), 65535};
    // This overload takes the image first and its float arguments last, unlike the float form
    // above.
    select_fg_histogram(converted.data(), w, h, &fromWide, 1, 1.0f, 1.0f);
    EXPECT_TRUE(samePolyhedra(fromFloat, fromWide));
    // Rules out that the two records agree merely because neither call did anything.
    EXPECT_FALSE(samePolyhedra(fromFloat, seeded));
}

TEST(AutomaticSettings, CleanerKeysOnceAndEditsWhereTheMattesDisagree)
{
    const int w = 80, h = 60;
    std::vector<pixeli> photo = greenScreen(w, h);
    fixcoef rec = greenScreenRecord(kAutosettingsServiceFlags);
    const fixcoef before = rec;
    pixeli a{}, b{};
    // With the last argument 0 no edit is asked for: the call succeeds and the polyhedra stay as
    // they were.
    EXPECT_EQ(autocompute_cleaner(photo.data(), w, h, &a, &b, &rec, 0, 0, 0.2f, 0.3f, 4, 0), 1);
    EXPECT_TRUE(samePolyhedra(rec, before));

    // Dents and growths one pixel at a time: the same record as the plain sequence of edits.
    fixcoef cleaned = before;
    EXPECT_EQ(autocompute_cleaner(photo.data(), w, h, &a, &b, &cleaned, 0, 0, 0.2f, 0.3f, 4, 0x2 | 0x4), 1);
    EXPECT_FALSE(samePolyhedra(cleaned, before));

    fixcoef plain = before;
    // Both mattes come from the record before any edit; raw stays as keyed while smoothed is
    // filtered twice below.
    std::vector<pixeli> raw = autosettingsKey(photo, w, h, plain), smoothed = raw;
    doDefocusMask(smoothed.data(), w, h, 4, 1, 0.2f);
    for (size_t i = 0; i < photo.size(); ++i) {
        const float r = raw[i].a / 65535.0f, d = smoothed[i].a / 65535.0f;
        // Picks pixels that smoothing made more opaque. Raw 0.5 and smoothed 0.6 dents; raw 0.2 is
        // below the 0.3 limit and is skipped however far smoothing raised it.
        if (r > 0.3f && d > r) {
            pixeli p = photo[i];
            dnt_out(&p, 1, 1, &plain);
            remove_inconsistence(2, &plain);
        }
    }
    // The second filtering starts from the already smoothed matte, not from raw, so the two calls
    // build on each other.
    doDefocusMask(smoothed.data(), w, h, 4, 0, 0.2f);
    for (size_t i = 0; i < photo.size(); ++i) {
        const float r = raw[i].a / 65535.0f, d = smoothed[i].a / 65535.0f;
        // The opposite case: nearly opaque pixels that smoothing lowered. Raw 0.9 and smoothed 0.8
        // is grown with jut_in.
        if (r > 0.7f && r > d) {
            pixeli p = photo[i];
            jut_in(&p, 1, 1, &plain);
            remove_inconsistence(0, &plain);
        }
    }
    EXPECT_TRUE(samePolyhedra(cleaned, plain));

    FailingAllocations failing;
    fixcoef untouched = before;
    // Unlike the other entry points, the cleaner still returns 1 when it gets no memory, so
    // success does not prove that an edit was made.
    EXPECT_EQ(autocompute_cleaner(photo.data(), w, h, &a, &b, &untouched, 0, 0, 0.2f, 0.3f, 4, 0x6), 1);
    EXPECT_TRUE(samePolyhedra(untouched, before));
}
