/*
 * Checks doZorvProc, which takes a whole image through optional stages around the keying kernel: a
 * lighting pre-pass, grain removal, shape masks, margins and spill suppression. Flags in the
 * record switch the stages on, and zorvcoef_begin must have chosen the kernel before the driver
 * runs. Most tests rebuild the expected image by calling the stage functions and the kernel
 * directly in the same order, then compare bytes. Others check that worker count does not matter,
 * that the caller's foreground and flag word survive, and that a failing worker is reported.
 */
#include "zorv_driver.h"

#include "KeyerTestRecords.h"
#include "KeyerTestShapes.h"
#include "ZorvThread.h"
#include "zorv_entry.h"
#include "zorv_grain.h"
#include "zorv_settings_file.h"
#include "zorv_spill.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace {

// The base flags of most tests here. A test adds the flag of one stage to them, so that a
// difference from the plain result can be put down to that stage.
constexpr int kServiceFlags = kZorvFlagNoPlate | kZorvFlagFloatKernels;

// The kernel's own result for every pixel, keyed in one run.
std::vector<pixeli> kernelResult(std::vector<pixeli> fg, fixcoef rec)
{
    // Both arguments are copies, which lets the kernel take non-const pointers without touching
    // the caller's image. The record must have been through zorvcoef_begin, or kernel16 is not
    // set. The foreground is passed twice: as the source and as the image the decisions are made
    // on.
    std::vector<pixeli> out(fg.size());
    rec.kernel16(fg.data(), fg.data(), nullptr, nullptr, out.data(), int(fg.size()), &rec);
    return out;
}

class Driver : public testing::Test {
protected:
    // Also runs when a failed ASSERT leaves a test early, so four workers never carry over into
    // the next test.
    void TearDown() override { setZorvantaRenderThreads(1); }
};

} // namespace

TEST_F(Driver, ServicePathIsTheKernelOverTheWholeImage)
{
    fixcoef rec = greenScreenRecord(kServiceFlags);
    zorvcoef_begin(&rec);
    std::vector<pixeli> fg = greenScreen(64, 48), out(fg.size(), pixeli{1, 1, 1, 1});
    // Margins of zero must behave like none: the whole image is keyed.
    int margins[4] = {0, 0, 0, 0};
    doZorvProc(fg.data(), out.data(), nullptr, nullptr, 64, 48, &rec, margins);
    EXPECT_TRUE(sameBytes(out, kernelResult(fg, rec)));

    // The photo really keys: transparent backing, opaque centre, a soft edge.
    EXPECT_EQ(out[0].a, 0);
    // Row 26, column 32, inside the subject near the middle of the 64x48 image.
    EXPECT_EQ(out[size_t(26 * 64 + 32)].a, 65535);
    bool partial = false;
    for (const pixeli& p : out)
        partial = partial || (p.a > 0 && p.a < 65535);
    EXPECT_TRUE(partial);
    zorvcoef_finish(&rec);
}

TEST_F(Driver, FourWorkersGiveTheSameBytesAsOne)
{
    const int w = 333, h = 217;   // bands that do not divide evenly
    const std::vector<pixeli> fg = greenScreen(w, h);
    // The three flag sets cover no plate, a flat plate colour from trans, and a plate image. The
    // plate pointer is passed each time, so the flags decide what is used.
    for (int flag : {kServiceFlags, kZorvFlagFloatKernels | kZorvFlagFlatPlate, 0}) {
        fixcoef rec = greenScreenRecord(flag);
        rec.trans = {1000, 2000, 3000, 0};
        zorvcoef_begin(&rec);
        std::vector<pixeli> input = fg, plate(fg.size(), pixeli{30000, 20000, 10000, 65535});
        std::vector<pixeli> one(fg.size()), four(fg.size());
        setZorvantaRenderThreads(1);
        doZorvProc(input.data(), one.data(), plate.data(), nullptr, w, h, &rec, nullptr);
        setZorvantaRenderThreads(4);
        doZorvProc(input.data(), four.data(), plate.data(), nullptr, w, h, &rec, nullptr);
        EXPECT_TRUE(sameBytes(one, four)) << std::hex << flag;
        zorvcoef_finish(&rec);
    }
}

TEST_F(Driver, CopyOnlyCopiesColourWithFullAlpha)
{
    fixcoef rec = greenScreenRecord(kServiceFlags | kZorvFlagCopyOnly);
    zorvcoef_begin(&rec);
    std::vector<pixeli> fg = greenScreen(20, 10), out(fg.size());
    // A low alpha in the source, so that 65535 in the output proves the alpha is set and not
    // copied.
    for (pixeli& p : fg)
        p.a = 3;
    doZorvProc(fg.data(), out.data(), nullptr, nullptr, 20, 10, &rec, nullptr);
    for (size_t i = 0; i < fg.size(); ++i) {
        ASSERT_EQ(out[i].g, fg[i].g);
        ASSERT_EQ(out[i].a, 65535);
    }
}

TEST_F(Driver, ShapeFlagWithoutShapesKeysAsWithoutIt)
{
    fixcoef plain = greenScreenRecord(kServiceFlags);
    zorvcoef_begin(&plain);
    const std::vector<pixeli> fg = greenScreen(16, 16);
    const std::vector<pixeli> expected = kernelResult(fg, plain);
    // No shapes can mean a null list or a list whose first entry is the null end mark; both must
    // key the whole image.
    ZorvantaShapeImpl* none[] = {nullptr};
    for (ZorvantaShapeImpl** shapes : {static_cast<ZorvantaShapeImpl**>(nullptr), none}) {
        fixcoef rec = greenScreenRecord(kServiceFlags | kZorvFlagExtShapes);
        zorvcoef_begin(&rec);
        rec.ext_shapes = shapes;
        std::vector<pixeli> input = fg, out(fg.size(), pixeli{7, 7, 7, 7});
        doZorvProc(input.data(), out.data(), nullptr, nullptr, 16, 16, &rec, nullptr);
        EXPECT_TRUE(sameBytes(out, expected));
    }
}

TEST_F(Driver, ShapesFromASettingsFileKeyOnlyInsideThem)
{
    // An inverted rectangle, its outline against the image frame: the mask excludes everything
    // outside the outline, so only the inside is keyed.
    const int w = 80, h = 60;
    ShapePtr window =
        makeShape({{0.25f, 0.25f, 3}, {0.25f, 0.75f, 3}, {0.75f, 0.75f, 3}, {0.75f, 0.25f, 3}}, 1, 0, true);
    ZorvantaShapeImpl* stored[] = {window.get(), nullptr};
    // The record takes a trip through the settings file, so the test also covers writing and
    // reading shapes.
    fixcoef saved = greenScreenRecord(kServiceFlags | kZorvFlagExtShapes);
    saved.ext_shapes = stored;
    QTemporaryDir dir;
    const std::string path = dir.filePath("keyer.txt").toStdString();
    ASSERT_EQ(saveKEYp(path.c_str(), &saved), 1);

    // Starts without flags: the shape flag and the service flags have to come from the file, or
    // the mask would not be applied.
    fixcoef rec = greenScreenRecord(0);
    // The caller provides the slots for the loaded shapes and states how many there are. Zeroed
    // entries keep the list terminated by null.
    ZorvantaShapeImpl* list[4] = {};
    rec.ext_shapes = list;
    rec.ext_shapes_capacity = 4;
    ASSERT_EQ(loadKEYp(path.c_str(), &rec), 1);
    ASSERT_NE(list[0], nullptr);
    zorvcoef_begin(&rec);
    const std::vector<pixeli> fg = greenScreen(w, h);
    std::vector<pixeli> input = fg, out(fg.size());
    doZorvProc(input.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr);
    // The unmasked result of the same record, against which the pixels inside the outline are
    // compared.
    const std::vector<pixeli> keyed = kernelResult(fg, rec);
    int inside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            // A quarter to three quarters of 80 and of 60 give columns 20 to 59 and rows 15 to 44.
            const bool isInside = x >= 20 && x < 60 && y >= 15 && y < 45;
            const pixeli expected = isInside ? keyed[i] : pixeli{0, 0, 0, 0};
            ASSERT_EQ(std::memcmp(&out[i], &expected, sizeof(pixeli)), 0) << x << "," << y;
            // Counts opaque pixels inside, so the test cannot pass on an image that is transparent
            // throughout.
            inside += isInside && out[i].a == 65535;
        }
    EXPECT_GT(inside, 100);   // the subject inside is really keyed opaque
    // A shape loaded from the file belongs to the caller, whereas window is released by its own
    // pointer.
    freeShape(list[0]);
}

TEST_F(Driver, GrainStageKeysOnABlurredCopy)
{
    const int w = 400, h = 60;
    fixcoef rec = greenScreenRecord(kServiceFlags | kZorvFlagGrain);
    // Set before zorvcoef_begin, which derives the centre tolerance from the grain settings.
    rec.grain_level = 3;
    zorvcoef_begin(&rec);
    const std::vector<pixeli> fg = greenScreen(w, h);
    std::vector<pixeli> input = fg, out(fg.size());
    int margins[4] = {0, 0, 0, 0};
    doZorvProc(input.data(), out.data(), nullptr, nullptr, w, h, &rec, margins);
    EXPECT_TRUE(sameBytes(input, fg));   // the caller's foreground is not blurred

    std::vector<pixeli> blurred = fg, expected(fg.size());
    remove_grain(blurred.data(), w, h, &rec, nullptr);
    // The sharp image is the source and the blurred copy is what the decisions are made on, so the
    // blur does not soften the output colours.
    rec.kernel16(input.data(), blurred.data(), nullptr, nullptr, expected.data(), w * h, &rec);
    EXPECT_TRUE(sameBytes(out, expected));
    EXPECT_FALSE(sameBytes(out, kernelResult(fg, rec)));   // the blur changed decisions
}

TEST_F(Driver, MarginsKeepTheKernelInsideTheRectangle)
{
    fixcoef rec = greenScreenRecord(kServiceFlags);
    zorvcoef_begin(&rec);
    // One opaque foreground colour everywhere, so alpha alone tells a keyed pixel from one the
    // margins kept out.
    std::vector<pixeli> fg(100, pixeli{50000, 38000, 30000, 0});   // foreground everywhere
    std::vector<pixeli> plate(100, pixeli{1, 2, 3, 4});
    // The order is left, right, top, bottom. On a 10x10 image that keeps columns 1 to 10 - 1 - 2 =
    // 7 and rows 3 to 10 - 1 - 4 = 5.
    int margins[4] = {1, 2, 3, 4};
    for (bool withPlate : {false, true}) {
        std::vector<pixeli> out(100, pixeli{9, 9, 9, 9});
        doZorvProc(fg.data(), out.data(), withPlate ? plate.data() : nullptr, nullptr, 10, 10, &rec, margins);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const pixeli& p = out[size_t(y * 10 + x)];
                const bool keyed = y >= 3 && y <= 5 && x >= 1 && x <= 7;
                // Outside the rectangle the plate is copied with its alpha, although the record
                // carries the no-plate flag; without a plate the pixels are cleared.
                const pixeli expected = keyed ? pixeli{50000, 38000, 30000, 65535}
                                              : withPlate ? pixeli{1, 2, 3, 4} : pixeli{0, 0, 0, 0};
                ASSERT_EQ(std::memcmp(&p, &expected, sizeof p), 0) << x << "," << y << " plate " << withPlate;
            }
    }

    // One row: the margins are not used and every pixel is keyed.
    std::vector<pixeli> row(10, pixeli{50000, 38000, 30000, 0}), out(10);
    doZorvProc(row.data(), out.data(), nullptr, nullptr, 10, 1, &rec, margins);
    for (const pixeli& p : out)
        EXPECT_EQ(p.a, 65535);
}

TEST_F(Driver, FlatPlateFillsTransparentPixels)
{
    fixcoef rec = greenScreenRecord(kZorvFlagFloatKernels | kZorvFlagFlatPlate);
    // The alpha of 77 must not reach the output: filled pixels take the three colours and keep
    // alpha 0, which is how the loop below finds them.
    rec.trans = {1000, 2000, 3000, 77};
    zorvcoef_begin(&rec);
    std::vector<pixeli> fg = greenScreen(40, 30), out(fg.size());
    doZorvProc(fg.data(), out.data(), nullptr, nullptr, 40, 30, &rec, nullptr);
    int transparent = 0;
    for (const pixeli& p : out)
        if (p.a == 0) {
            ++transparent;
            ASSERT_EQ(p.r, 1000);
            ASSERT_EQ(p.g, 2000);
            ASSERT_EQ(p.b, 3000);
        }
    // Without this count the loop would also pass if no pixel were transparent.
    EXPECT_GT(transparent, 100);
}

TEST_F(Driver, MaskBitIsClearedForTheCallAndRestored)
{
    fixcoef rec = greenScreenRecord(kServiceFlags | kZorvFlagExtMask);
    zorvcoef_begin(&rec);
    std::vector<pixeli> fg = greenScreen(16, 12), out(fg.size());
    // No mask is given although the flag asks for one, so the driver has to work without the bit
    // and put it back, as the caller goes on using the record.
    doZorvProc(fg.data(), out.data(), nullptr, nullptr, 16, 12, &rec, nullptr);
    EXPECT_EQ(rec.flag, kServiceFlags | kZorvFlagExtMask);

    // With a mask, its exclusion scales the alpha.
    std::vector<pixeli> mask(fg.size(), pixeli{0, 65535, 0, 0}), masked(fg.size(), pixeli{5, 5, 5, 5});
    doZorvProc(fg.data(), masked.data(), nullptr, mask.data(), 16, 12, &rec, nullptr);
    for (const pixeli& p : masked)
        ASSERT_EQ(p.a, 0);
}

TEST_F(Driver, GrainLevelZeroKeysAsWithoutTheStage)
{
    fixcoef plain = greenScreenRecord(kServiceFlags);
    zorvcoef_begin(&plain);
    std::vector<pixeli> fg = greenScreen(48, 32), expected(fg.size()), out(fg.size());
    doZorvProc(fg.data(), expected.data(), nullptr, nullptr, 48, 32, &plain, nullptr);

    fixcoef staged = greenScreenRecord(kServiceFlags | kZorvFlagGrain);
    zorvcoef_begin(&staged);
    // The grain flag is set but the level stays as greenScreenRecord leaves it, in contrast to the
    // blurred test above, which sets 3.
    doZorvProc(fg.data(), out.data(), nullptr, nullptr, 48, 32, &staged, nullptr);
    EXPECT_TRUE(sameBytes(out, expected));
}

TEST_F(Driver, LightingPrePassFeedsTheStagesAfterIt)
{
    // Copy only after the pre-pass: the colour is the simulated background, alpha full.
    const int w = 64, h = 48;
    std::vector<pixeli> fg = greenScreen(w, h), expected(fg.size()), out(fg.size());
    fixcoef rec = greenScreenRecord(kServiceFlags | kZorvFlagLighting | kZorvFlagCopyOnly);
    zorvcoef_begin(&rec);
    // A last argument of 1 asks for the simulated background, and 0, further down, for the
    // simulated foreground.
    doAdjustLighting(fg.data(), expected.data(), w, h, rec.light_grid, rec.light_inner, &rec, nullptr, 1);
    doZorvProc(fg.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr);
    EXPECT_TRUE(sameBytes(out, expected));
    // Makes sure the pre-pass changed something; otherwise a driver that skipped it would pass as
    // well.
    EXPECT_FALSE(sameBytes(out, fg));

    // Keying after the pre-pass keys the simulated foreground.
    fixcoef keyed = greenScreenRecord(kServiceFlags | kZorvFlagLighting);
    zorvcoef_begin(&keyed);
    doAdjustLighting(fg.data(), expected.data(), w, h, keyed.light_grid, keyed.light_inner, &keyed, nullptr, 0);
    doZorvProc(fg.data(), out.data(), nullptr, nullptr, w, h, &keyed, nullptr);
    const std::vector<pixeli> keyedWhole = kernelResult(expected, keyed);
    EXPECT_TRUE(sameBytes(out, keyedWhole));

    // With margins out is cleared before the rectangle is keyed: the pre-pass's image must live
    // elsewhere, with 1 worker and with 4.
    int margins[4] = {3, 5, 7, 2};
    for (int workers : {1, 4}) {
        setZorvantaRenderThreads(workers);
        std::vector<pixeli> framed(fg.size(), pixeli{9, 9, 9, 9});
        ASSERT_EQ(doZorvProc(fg.data(), framed.data(), nullptr, nullptr, w, h, &keyed, margins), 1);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const bool inside = x >= 3 && x <= w - 1 - 5 && y >= 7 && y <= h - 1 - 2;
                const pixeli& p = framed[size_t(y) * w + x];
                // The kernel works on each pixel alone, so the framed result must match the
                // whole-image one inside the rectangle.
                const pixeli want = inside ? keyedWhole[size_t(y) * w + x] : pixeli{0, 0, 0, 0};
                ASSERT_EQ(std::memcmp(&p, &want, sizeof p), 0) << workers << " workers at " << x << "," << y;
            }
        }
    }
}

TEST_F(Driver, SpillStageSuppressesTheKeyedImage)
{
    fixcoef plain = greenScreenRecord(kServiceFlags);
    zorvcoef_begin(&plain);
    std::vector<pixeli> fg = greenScreen(48, 32), expected(fg.size()), out(fg.size());
    doZorvProc(fg.data(), expected.data(), nullptr, nullptr, 48, 32, &plain, nullptr);
    // Suppression is applied to the keyed output, not to the foreground before keying, and the
    // driver's stage must keep that order.
    force_supression(expected.data(), int(expected.size()), &plain);

    fixcoef spill = greenScreenRecord(kServiceFlags | kZorvFlagSpill);
    zorvcoef_begin(&spill);
    doZorvProc(fg.data(), out.data(), nullptr, nullptr, 48, 32, &spill, nullptr);
    EXPECT_TRUE(sameBytes(out, expected));
}

TEST(DriverLighting, GridCountsAndDegenerateGrids)
{
    std::vector<pixeli> src(4, pixeli{1, 2, 3, 4}), dst(4);
    fixcoef rec = greenScreenRecord(0);
    // A grid of 0 returns before anything is written, so dst keeps its initial zeros.
    doAdjustLighting(src.data(), dst.data(), 2, 2, 0, 2550, &rec, nullptr, 0);   // grid 0: nothing
    EXPECT_EQ(dst[0].r, 0);
    // One column is too narrow for a grid, but the image is still copied, so the caller gets
    // usable pixels.
    doAdjustLighting(src.data(), dst.data(), 1, 4, 12, 2550, &rec, nullptr, 0);  // copies, then stops
    EXPECT_EQ(dst[3].b, 3);
    // The null destination is acceptable only because a negative grid returns before dst is used.
    doAdjustLighting(src.data(), nullptr, 2, 2, -5, 2550, &rec, nullptr, 0);     // ignored
}

TEST_F(Driver, AWorkerBandThatFailsIsReportedNotKeyedAsComplete)
{
    const int w = 64, h = 48;
    fixcoef rec = greenScreenRecord(kServiceFlags);
    zorvcoef_begin(&rec);
    std::vector<pixeli> fg = greenScreen(w, h), out(fg.size());
    // Both worker counts succeed first, so the -1 further down comes from the replaced kernel and
    // not from the setup.
    EXPECT_EQ(doZorvProc(fg.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr), 1);
    setZorvantaRenderThreads(4);
    EXPECT_EQ(doZorvProc(fg.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr), 1);

    // The kernel of the third band runs out of memory, as a worker may.
    static pixeli* thirdBand = nullptr;
    // 64 * 48 / 4 = 768 pixels a band, or 12 full rows, so the third band starts at pixel 1536.
    // The test relies on the driver cutting the image this way: with other bands the address would
    // not match and nothing would be thrown.
    thirdBand = fg.data() + (w * h / 4) * 2;
    const zorvkernel16 kernel = rec.kernel16;
    rec.kernel16 = [](pixeli* source, pixeli*, pixeli*, pixeli*, pixeli*, int, fixcoef*) {
        if (source == thirdBand)
            throw std::bad_alloc();
    };
    const int flag = rec.flag;
    // An exception leaving a thread's function would end the process, so the driver has to catch
    // it in the worker and turn it into -1 for the caller.
    EXPECT_EQ(doZorvProc(fg.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr), -1);
    // The flag word has to be intact after a failure too, not just after a normal return.
    EXPECT_EQ(rec.flag, flag);
    // The real kernel goes back in before zorvcoef_finish, which then sees the record as
    // zorvcoef_begin left it.
    rec.kernel16 = kernel;
    zorvcoef_finish(&rec);
}
