/*
 * Keys small synthetic green-screen images through the 16-bit, 8-bit, float and layered drivers,
 * and checks the spill passes and the shape composites by hand-worked numbers. The helpers turn
 * one 16-bit picture into the other pixel formats, and a record made by prepared() carries the
 * flags and settings into each driver call until zorvcoef_finish ends its use. Results are
 * compared with a lower-level call, with a second run or with fill values that show which pixels
 * were written. The render worker count outlives a single call, so tests that change it use the
 * fixture, which puts it back.
 */
#include "zorv_pipelines.h"

#include "KeyerTestAllocator.h"
#include "KeyerTestRecords.h"
#include "KeyerTestShapes.h"
#include "ZorvThread.h"
#include "zorv_coef.h"
#include "zorv_defocus.h"
#include "zorv_driver.h"
#include "zorv_entry.h"
#include "zorv_spill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

// The base flag set for tests that look at the keyed colour by itself: with no plate stage,
// transparent pixels are not filled from a plate, and the caller's plate shows up only outside the
// margins.
constexpr int kPipelinesServiceFlags = kZorvFlagNoPlate | kZorvFlagFloatKernels;

// Keeps the high byte of each 16-bit channel, so it truncates and does not round: 0x12ff becomes
// 0x12. Alpha is dropped, and the channel order turns from r, g, b into b, g, r, which matters
// when pixels are written as brace lists below.
std::vector<pixel_bgr8> eightBit(const std::vector<pixeli>& image)
{
    std::vector<pixel_bgr8> out(image.size());
    for (size_t i = 0; i < image.size(); ++i)
        out[i] = {uint8_t(image[i].b >> 8), uint8_t(image[i].g >> 8), uint8_t(image[i].r >> 8)};
    return out;
}

// The image on a 0..maxval float scale.
std::vector<pixelf> pipelineFloats(const std::vector<pixeli>& image, float maxval)
{
    std::vector<pixelf> out(image.size());
    // Maps 65535 to maxval, so with maxval 2 a channel of 65535 becomes 2.0 and one of 32768 about
    // 1.0. Alpha is scaled by the same factor as the colour.
    const float k = maxval / 65535.0f;
    for (size_t i = 0; i < image.size(); ++i)
        out[i] = {image[i].r * k, image[i].g * k, image[i].b * k, image[i].a * k};
    return out;
}

// Sets the flags before zorvcoef_begin sees the record. Every caller owes the returned record one
// zorvcoef_finish once its last driver call is done.
fixcoef prepared(int flag)
{
    fixcoef rec = greenScreenRecord(flag);
    zorvcoef_begin(&rec);
    return rec;
}

// Puts the worker count back to one after each test, also when an ASSERT leaves the test early, so
// a test that ended with four workers cannot change how the next one runs.
class Pipelines : public testing::Test {
protected:
    void TearDown() override { setZorvantaRenderThreads(1); }
};

} // namespace

// Checks that both pixel formats remove the same share of spill. The expected numbers move half of
// the screen channel's excess out of it and into the other two: for r 40, g 200, b 40 the excess
// is 160, so green loses 80 and red and blue gain 80, giving 120 each. A pixel without an excess
// in the screen colour keeps its values.
TEST(SpillPasses, EightBitAndFloatTwins)
{
    fixcoef green = greenScreenRecord(0), blue = sphereRecord(6000, 12000, 50000, 0, 0, 0, 0);
    // Brace order here is b, g, r, so the last pixel is a blue one. An excess of 255 has no whole
    // half: 127 goes to red and blue and green keeps 128, whereas the float pass below splits
    // 65535 into exact halves of 32767.5.
    std::vector<pixel_bgr8> eight = {{40, 200, 40}, {100, 100, 100}, {0, 255, 0}, {200, 40, 40}};
    force_supression8(eight.data(), int(eight.size()), &green);
    EXPECT_EQ(std::make_tuple(eight[0].r, eight[0].g, eight[0].b), std::make_tuple(120, 120, 120));
    EXPECT_EQ(std::make_tuple(eight[1].r, eight[1].g, eight[1].b), std::make_tuple(100, 100, 100));   // 2g = r + b
    EXPECT_EQ(std::make_tuple(eight[2].r, eight[2].g, eight[2].b), std::make_tuple(127, 128, 127));
    EXPECT_EQ(std::make_tuple(eight[3].r, eight[3].g, eight[3].b), std::make_tuple(40, 40, 200));      // not green
    // The blue pixel that the green record left alone now changes under the blue record, which
    // shows that the record picks the screen channel: 200 - 40 = 160, half of it is 80, and all
    // three channels meet at 120.
    force_supression8(eight.data() + 3, 1, &blue);
    EXPECT_EQ(std::make_tuple(eight[3].r, eight[3].g, eight[3].b), std::make_tuple(120, 120, 120));

    // Brace order for floats is r, g, b, a. The first pixel has a blue excess of 40000, so 20000
    // moves and each colour channel ends at 30000, while its alpha of 7 must come through
    // unchanged.
    std::vector<pixelf> f = {{10000, 10000, 50000, 7}, {40, 200, 40, 0}, {0, 0, 65535, 0}};
    force_supressionF(f.data(), int(f.size()), &blue);
    EXPECT_EQ(std::make_tuple(f[0].r, f[0].g, f[0].b, f[0].a), std::make_tuple(30000.0f, 30000.0f, 30000.0f, 7.0f));
    EXPECT_EQ(std::make_tuple(f[1].r, f[1].g, f[1].b), std::make_tuple(40.0f, 200.0f, 40.0f));
    EXPECT_EQ(std::make_tuple(f[2].r, f[2].g, f[2].b), std::make_tuple(32767.5f, 32767.5f, 32767.5f));
    force_supressionF(f.data() + 1, 1, &green);
    EXPECT_EQ(std::make_tuple(f[1].r, f[1].g, f[1].b), std::make_tuple(120.0f, 120.0f, 120.0f));
}

// Runs the float driver with three different sets of stages and compares its inputs byte for byte
// with copies taken before the call. The foreground, plate and mask belong to the caller, so any
// scaling has to happen in the driver's own buffers.
TEST_F(Pipelines, FloatDriverKeepsForegroundAndItsCallersImages)
{
    const int w = 24, h = 16;
    for (int flag : {kPipelinesServiceFlags, kZorvFlagFloatKernels | kZorvFlagGrain | kZorvFlagSpill | kZorvFlagExtMask,
                     kZorvFlagFlatPlate | kZorvFlagLighting}) {
        fixcoef rec = prepared(flag);
        rec.grain_level = 2;
        std::vector<pixelf> fg = pipelineFloats(greenScreen(w, h), 1.0f);
        // A colour that is far from the green screen, so it must be kept as foreground. Its
        // channels are fractions that a float holds exactly, which lets the check below ask for
        // equality even after scaling to 65535 and back.
        fg[0] = {0.5f, 0.25f, 1.0f, 1.0f};
        std::vector<pixelf> plate(fg.size(), pixelf{0.1f, 0.2f, 0.3f, 1.0f}), mask(fg.size(), pixelf{0, 0, 0, 0});
        const std::vector<pixelf> fgBefore = fg, plateBefore = plate, maskBefore = mask;
        std::vector<pixelf> out(fg.size());
        EXPECT_EQ(doZorvProc_Float(fg.data(), out.data(), plate.data(), mask.data(), w, h, 1.0f, &rec, nullptr), 1);
        EXPECT_TRUE(sameBytes(fg, fgBefore)) << std::hex << flag;
        EXPECT_TRUE(sameBytes(plate, plateBefore));
        EXPECT_TRUE(sameBytes(mask, maskBefore));
        EXPECT_EQ(rec.flag, flag);
        // The colour comes back on the caller's 0..1 scale but the matte does not: opaque is 65535
        // whatever maxval is. With the lighting flag the output colour is not compared, only the
        // inputs, the return value and the flag word.
        if (!(flag & kZorvFlagLighting)) {
            EXPECT_EQ(std::make_tuple(out[0].r, out[0].g, out[0].b, out[0].a),
                      std::make_tuple(0.5f, 0.25f, 1.0f, 65535.0f)) << std::hex << flag;
        }
        zorvcoef_finish(&rec);
    }
}

TEST_F(Pipelines, FloatDriverScalesOnlyAwayFrom65535)
{
    const int w = 40, h = 30;
    const std::vector<pixeli> photo = greenScreen(w, h);
    fixcoef rec = prepared(kPipelinesServiceFlags);
    std::vector<pixelf> full = pipelineFloats(photo, 65535.0f), direct(full.size()), driven(full.size());
    // The reference result comes straight from the kernel on the 65535 scale. At that maxval the
    // driver has nothing to rescale, so its output must match to the byte, and any needless
    // multiplication that shifts a rounding would show up here.
    super_zorvproc(full.data(), nullptr, full.data(), nullptr, nullptr, direct.data(), int(full.size()), &rec);
    doZorvProc_Float(full.data(), driven.data(), nullptr, nullptr, w, h, 65535.0f, &rec, nullptr);
    EXPECT_TRUE(sameBytes(driven, direct));

    // On a 0..2 scale: the same matte, the colour on the caller's scale.
    std::vector<pixelf> two = pipelineFloats(photo, 2.0f), out(two.size());
    doZorvProc_Float(two.data(), out.data(), nullptr, nullptr, w, h, 2.0f, &rec, nullptr);
    // A tolerance is needed because the values are scaled in and out. For the colour, 1e-4 on the
    // 0..2 scale is about 3.3 steps of the 65535 scale; the matte stays on 65535 and may differ by
    // 2 steps.
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out[i].a, direct[i].a, 2.0f) << i;
        ASSERT_NEAR(out[i].g, direct[i].g * (2.0f / 65535.0f), 1e-4f) << i;
    }
    zorvcoef_finish(&rec);
}

TEST_F(Pipelines, FloatDriverWorkersAndMargins)
{
    // Neither side is a multiple of four, so an even split of rows or columns among four workers
    // leaves a remainder. Every pixel must still be the same as with one worker, with a plate
    // stage and without.
    const int w = 57, h = 41;
    std::vector<pixelf> fg = pipelineFloats(greenScreen(w, h), 1.0f), plate(fg.size(), pixelf{0.25f, 0.5f, 0.75f, 1.0f});
    for (int flag : {kPipelinesServiceFlags, kZorvFlagFloatKernels}) {
        fixcoef rec = prepared(flag);
        std::vector<pixelf> one(fg.size()), four(fg.size());
        setZorvantaRenderThreads(1);
        doZorvProc_Float(fg.data(), one.data(), plate.data(), nullptr, w, h, 1.0f, &rec, nullptr);
        setZorvantaRenderThreads(4);
        doZorvProc_Float(fg.data(), four.data(), plate.data(), nullptr, w, h, 1.0f, &rec, nullptr);
        EXPECT_TRUE(sameBytes(one, four)) << flag;
        zorvcoef_finish(&rec);
    }
    fixcoef rec = prepared(kPipelinesServiceFlags);
    // The order is left, right, top, bottom. On this 57 x 41 image the keyed area is therefore
    // columns 3 to 52 and rows 2 to 35, and everything else must show the plate.
    int margins[4] = {3, 4, 2, 5};
    std::vector<pixelf> out(fg.size());
    doZorvProc_Float(fg.data(), out.data(), plate.data(), nullptr, w, h, 1.0f, &rec, margins);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 3 && x < w - 4 && y >= 2 && y < h - 5;
            if (!inside) {
                const pixelf& p = out[size_t(y) * w + x];
                ASSERT_NEAR(p.g, 0.5f, 1e-6f) << x << "," << y;   // the plate, scaled in and back
                ASSERT_EQ(p.a, 1.0f);                              // the plate's alpha as it is
            }
        }
    }
    zorvcoef_finish(&rec);
}

TEST_F(Pipelines, EightBitDriverKeysAndDefocusesItsAlphaPlane)
{
    const int w = 64, h = 48;
    const std::vector<pixeli> photo = greenScreen(w, h);
    std::vector<pixel_bgr8> fg = eightBit(photo);
    fixcoef rec = prepared(kPipelinesServiceFlags);
    std::vector<pixel_bgr8> one(fg.size()), four(fg.size());
    std::vector<unsigned char> alphaOne(fg.size()), alphaFour(fg.size());
    setZorvantaRenderThreads(1);
    // The three zeros turn the defocus off, so alphaOne is the plain matte. It is checked against
    // four workers first and then serves as the starting point for the defocus comparison.
    EXPECT_EQ(doZorvProcAndDefocus_8bit(fg.data(), nullptr, nullptr, w, h, &rec, nullptr, 0, 0, 0, one.data(),
                                        alphaOne.data()), 1);
    setZorvantaRenderThreads(4);
    doZorvProcAndDefocus_8bit(fg.data(), nullptr, nullptr, w, h, &rec, nullptr, 0, 0, 0, four.data(), alphaFour.data());
    EXPECT_TRUE(sameBytes(one, four));
    EXPECT_TRUE(sameBytes(alphaOne, alphaFour));
    // One pixel from each end of the matte: the corner is screen and fully transparent, while
    // column 32 of row 26 is subject and fully opaque.
    EXPECT_EQ(alphaOne[0], 0);
    EXPECT_EQ(alphaOne[size_t(26 * w + 32)], 255);

    // The defocus runs on the alpha plane afterwards.
    std::vector<unsigned char> softened(fg.size()), expected = alphaOne;
    std::vector<pixel_bgr8> out(fg.size());
    // Keying and softening in one call must equal keying first and then running doDefocusMask_8 on
    // the finished matte with the same three settings. Four workers are still set here, whereas
    // the matte in expected came from one.
    doZorvProcAndDefocus_8bit(fg.data(), nullptr, nullptr, w, h, &rec, nullptr, 3, 1, 0.1f, out.data(), softened.data());
    doDefocusMask_8(expected.data(), w, h, 3, 1, 0.1f);
    EXPECT_TRUE(sameBytes(softened, expected));
    zorvcoef_finish(&rec);
}

TEST_F(Pipelines, EightBitDriverPlatesAndMargins)
{
    const int w = 20, h = 16;
    std::vector<pixel_bgr8> fg = eightBit(greenScreen(w, h)), plate(fg.size(), pixel_bgr8{10, 20, 30});
    // No plate stage: outside the margins the colour is the caller's plate, the alpha the caller's.
    fixcoef rec = prepared(kPipelinesServiceFlags);
    // With left 2, right 3, top 1 and bottom 4 on a 20 x 16 image, columns 2 to 16 and rows 1 to
    // 11 are keyed. The alpha plane starts at 77, so a pixel outside that still reads 77 was not
    // written.
    int margins[4] = {2, 3, 1, 4};
    std::vector<pixel_bgr8> out(fg.size());
    std::vector<unsigned char> alpha(fg.size(), 77);
    doZorvProcAndDefocus_8bit(fg.data(), plate.data(), nullptr, w, h, &rec, margins, 0, 0, 0, out.data(), alpha.data());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 2 && x < w - 3 && y >= 1 && y < h - 4;
            const size_t i = size_t(y) * w + x;
            if (!inside) {
                ASSERT_EQ(std::make_tuple(out[i].b, out[i].g, out[i].r), std::make_tuple(10, 20, 30));
                ASSERT_EQ(alpha[i], 77);
            }
        }
    }
    zorvcoef_finish(&rec);

    // A plate stage without a plate image: transparent pixels are black, not what the buffer held.
    fixcoef plated = prepared(kZorvFlagFloatKernels);
    std::vector<unsigned char> a(fg.size());
    doZorvProcAndDefocus_8bit(fg.data(), nullptr, nullptr, w, h, &plated, nullptr, 0, 0, 0, out.data(), a.data());
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(std::make_tuple(out[0].b, out[0].g, out[0].r), std::make_tuple(0, 0, 0));
    // A flat plate: the high bytes of the 16-bit colour.
    plated.flag |= kZorvFlagFlatPlate;
    // The colour is given as r, g, b and read back as b, g, r. Each channel loses its low byte, so
    // 0x1234 in red comes out as 0x12 in the last place. The flag and colour are set after
    // zorvcoef_begin and must still take effect.
    plated.trans = {0x1234, 0x5678, 0x9abc, 0};
    doZorvProcAndDefocus_8bit(fg.data(), nullptr, nullptr, w, h, &plated, nullptr, 0, 0, 0, out.data(), a.data());
    EXPECT_EQ(std::make_tuple(out[0].b, out[0].g, out[0].r), std::make_tuple(0x9a, 0x56, 0x12));
    zorvcoef_finish(&plated);
}

// When no working buffer can be had, each driver must answer -1, leave the flag word as it was and
// write nothing to its output. The outputs are filled with known values first and compared after
// both flag sets have run.
TEST_F(Pipelines, FailedAllocationsKeepTheFlagWordAndLeakNothing)
{
    const int w = 20, h = 16;
    const std::vector<pixeli> photo = greenScreen(w, h);
    std::vector<pixel_bgr8> fg8 = eightBit(photo), out8(fg8.size(), pixel_bgr8{1, 2, 3});
    std::vector<unsigned char> alpha(fg8.size(), 9);
    std::vector<pixelf> fgF = pipelineFloats(photo, 1.0f), outF(fgF.size(), pixelf{1, 2, 3, 4});
    std::vector<pixeli> fg = photo, out(photo.size(), pixeli{1, 2, 3, 4});
    const std::vector<pixel_bgr8> out8Before = out8;
    const std::vector<pixelf> outFBefore = outF;
    const std::vector<pixeli> outBefore = out;
    ShapePtr shape = makeRectangle(0.2f, 0.2f, 0.6f, 0.6f);
    // Shape lists end with a null pointer. The array only borrows the shape, so the ShapePtr has
    // to stay alive for as long as a record points at the list.
    ZorvantaShapeImpl* shapes[] = {shape.get(), nullptr};
    for (int flag : {kZorvFlagFloatKernels | kZorvFlagExtMask | kZorvFlagGrain, kPipelinesServiceFlags | kZorvFlagExtMask | kZorvFlagLighting}) {
        fixcoef rec = prepared(flag);
        rec.ext_shapes = shapes;
        // Declared after prepared(), so the record is set up normally and only what follows in
        // this pass of the loop meets failing requests.
        FailingAllocations failing;
        if (!(flag & kZorvFlagNoPlate)) {   // the 8-bit driver has a plate and a grain stage, no lighting
            EXPECT_EQ(doZorvProcAndDefocus_8bit(fg8.data(), nullptr, nullptr, w, h, &rec, nullptr, 2, 1, 0,
                                                out8.data(), alpha.data()), -1);
            EXPECT_EQ(rec.flag, flag);
        }
        EXPECT_EQ(doZorvProc_Float(fgF.data(), outF.data(), nullptr, nullptr, w, h, 1.0f, &rec, nullptr), -1);
        EXPECT_EQ(rec.flag, flag);
        EXPECT_EQ(doZorvProcLayer(fg.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr), -1);
        EXPECT_EQ(rec.flag, flag);
        zorvcoef_finish(&rec);
    }
    EXPECT_TRUE(sameBytes(out8, out8Before));
    EXPECT_EQ(alpha[0], 9);
    EXPECT_TRUE(sameBytes(outF, outFBefore));
    EXPECT_TRUE(sameBytes(out, outBefore));
}

TEST_F(Pipelines, AnyOneFailedAllocationIsReportedAndGivesEveryBufferBack)
{
    // Each working buffer of each driver fails in turn, after the ones before it were obtained: the
    // driver answers -1, or 1 with the image a complete run gives.
    const int w = 24, h = 18;
    const std::vector<pixeli> photo = greenScreen(w, h);
    std::vector<pixel_bgr8> fg8 = eightBit(photo), plate8(fg8.size(), pixel_bgr8{10, 20, 30}), mask8(fg8.size());
    std::vector<pixel_bgr8> out8(fg8.size());
    std::vector<unsigned char> alpha(fg8.size());
    std::vector<pixelf> fgF = pipelineFloats(photo, 1.0f), plateF(fgF.size(), pixelf{0.1f, 0.2f, 0.3f, 1}), maskF(fgF.size());
    std::vector<pixelf> outF(fgF.size());
    std::vector<pixeli> fg = photo, out(photo.size());
    ShapePtr shape = makeRectangle(0.2f, 0.2f, 0.6f, 0.6f);
    ZorvantaShapeImpl* shapes[] = {shape.get(), nullptr};
    // Switches on many stages together so that the drivers ask for as many different buffers as
    // possible, since each request is one more failure point to try.
    const int flag = kZorvFlagFloatKernels | kZorvFlagExtMask | kZorvFlagGrain | kZorvFlagLighting | kZorvFlagExtShapes;
    fixcoef rec = prepared(flag);
    rec.ext_shapes = shapes;
    // Hides the differing argument lists of the drivers behind one call without arguments, so a
    // single loop can treat all three alike.
    struct Driver {
        const char* name;
        std::function<int()> call;
        std::function<std::vector<uint8_t>()> result;   // the bytes the call wrote, after clearing them
    };
    // Appends the bytes of every image given and then resets those images to zero pixels. Reading
    // a result therefore also prepares the next run: nothing left over from an earlier run can
    // pass for fresh output.
    auto bytesOf = [](auto&... images) {
        std::vector<uint8_t> bytes;
        (bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(images.data()),
                      reinterpret_cast<const uint8_t*>(images.data() + images.size())),
         ...);
        (std::fill(images.begin(), images.end(), typename std::decay_t<decltype(images)>::value_type{}), ...);
        return bytes;
    };
    const Driver drivers[] = {
        {"8-bit",
         [&] { return doZorvProcAndDefocus_8bit(fg8.data(), plate8.data(), mask8.data(), w, h, &rec, nullptr, 2, 1, 0,
                                                out8.data(), alpha.data()); },
         [&] { return bytesOf(out8, alpha); }},
        {"float",
         [&] { return doZorvProc_Float(fgF.data(), outF.data(), plateF.data(), maskF.data(), w, h, 1.0f, &rec, nullptr); },
         [&] { return bytesOf(outF); }},
        {"layered", [&] { return doZorvProcLayer(fg.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr); },
         [&] { return bytesOf(out); }},
    };
    for (int workers : {1, 4}) {
        setZorvantaRenderThreads(workers);
        for (const Driver& d : drivers) {
            // Called only for its clearing effect, as the images may still hold pixels from the
            // pass with the other worker count.
            d.result();
            ASSERT_EQ(d.call(), 1) << d.name;
            const std::vector<uint8_t> complete = d.result();
            int runs = 0;
            OneFailedAllocation::eachInTurn(d.call, [&](int failAt, int result) {
                ++runs;
                // The result is read even when the driver answered -1, because reading clears the
                // images for the next request. A failed run may leave partial output here; only an
                // answer of 1 has to come with the complete image.
                const bool same = d.result() == complete;
                EXPECT_TRUE(result == -1 || (result == 1 && same)) << d.name << ", request " << failAt << ": " << result;
                EXPECT_EQ(OneFailedAllocation::live(), 0) << d.name << ", request " << failAt;
                EXPECT_EQ(rec.flag, flag) << d.name << ", request " << failAt;
            });
            EXPECT_GT(runs, 2) << d.name;   // the drivers take more than one buffer
        }
    }
    zorvcoef_finish(&rec);
}

// With no shape list in the record, layered keying has to give the same bytes as the plain driver,
// even with the shapes flag set. Both outputs start from the same fill of 9, so a pixel that only
// one of them writes shows as a difference. Null margins for the layered call are matched with
// four zeros for the plain one.
TEST_F(Pipelines, LayeredKeyingWithoutShapesIsTheDriver)
{
    const int w = 40, h = 30;
    std::vector<pixeli> fg = greenScreen(w, h), plate(fg.size(), pixeli{100, 200, 300, 400});
    for (bool withMargins : {false, true}) {
        int margins[4] = {2, 3, 1, 4};
        int* m = withMargins ? margins : nullptr;
        fixcoef rec = prepared(kPipelinesServiceFlags | kZorvFlagExtShapes);
        std::vector<pixeli> layered(fg.size(), pixeli{9, 9, 9, 9}), driven(fg.size(), pixeli{9, 9, 9, 9});
        EXPECT_EQ(doZorvProcLayer(fg.data(), layered.data(), plate.data(), nullptr, w, h, &rec, m), 1);
        fixcoef plain = prepared(kPipelinesServiceFlags);
        int zeros[4] = {0, 0, 0, 0};
        doZorvProc(fg.data(), driven.data(), plate.data(), nullptr, w, h, &plain, m ? m : zeros);
        EXPECT_TRUE(sameBytes(layered, driven));
        EXPECT_EQ(rec.flag, kPipelinesServiceFlags | kZorvFlagExtShapes);
        zorvcoef_finish(&rec);
        zorvcoef_finish(&plain);
    }
}

TEST_F(Pipelines, LayeredKeyingBlendsOnlyInsideTheShapes)
{
    const int w = 60, h = 40;
    std::vector<pixeli> fg = greenScreen(w, h);
    // Shape corners are fractions of the image: on 60 x 40 this rectangle covers about columns 15
    // to 45 and rows 10 to 30. The shapes flag is not set in this record, so the list alone has to
    // be enough for layered keying.
    ShapePtr shape = makeRectangle(0.25f, 0.25f, 0.75f, 0.75f);
    ZorvantaShapeImpl* shapes[] = {shape.get(), nullptr};
    fixcoef rec = prepared(kPipelinesServiceFlags);
    rec.ext_shapes = shapes;
    const pixeli sentinel{11, 22, 33, 44};
    std::vector<pixeli> out(fg.size(), sentinel), keyed(fg.size());
    ASSERT_EQ(doZorvProcLayer(fg.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr), 1);
    // Keys the whole image with the same record to get the expected pixels. Inside the shape the
    // layered result must equal them exactly, and outside it the sentinel must survive.
    doZorvProc(fg.data(), keyed.data(), nullptr, nullptr, w, h, &rec, nullptr);
    int inside = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            // A band of about two pixels along the shape's edge is left unchecked, as the blend
            // there depends on how the edge is drawn. The inner area is 28 x 18 = 504 pixels,
            // which the count after the loops uses to make sure it was really visited.
            if (x >= 16 && x < 44 && y >= 11 && y < 29) {   // well inside the shape
                ASSERT_EQ(std::memcmp(&out[i], &keyed[i], sizeof(pixeli)), 0) << x << "," << y;
                ++inside;
            } else if (x < 14 || x >= 46 || y < 9 || y >= 31) {   // well outside
                ASSERT_EQ(std::memcmp(&out[i], &sentinel, sizeof(pixeli)), 0) << x << "," << y;
            }
        }
    }
    EXPECT_GT(inside, 400);
    zorvcoef_finish(&rec);
}

TEST(LayerComposite, BlendsAllFourChannelsByTheMask)
{
    std::vector<pixeli> src = {{60000, 40000, 20000, 65535}, {1, 1, 1, 1}, {5, 5, 5, 5}};
    std::vector<pixeli> dst = {{10000, 20000, 30000, 0}, {7, 7, 7, 7}, {8, 8, 8, 8}};
    std::vector<pixeli> mask = {{0, 0, 0, 32768}, {0, 0, 0, 0}, {0, 0, 0, 65535}};
    // The box is left, top, right, bottom with both ends included: a right edge of 2 takes in the
    // third pixel, which the last check relies on. A box whose left is greater than its right,
    // like the one further down, is empty.
    const int box[4] = {0, 0, 2, 0};
    compositeLayers(src.data(), dst.data(), mask.data(), 3, 1, box);
    // The mask's alpha is the weight of the source. For red, 32768 / 65535 is just over one half,
    // so 60000 over 10000 gives about 35000.4, which is cut to 35000. A weight of 0 keeps the
    // destination and 65535 replaces it.
    const float x = 32768 * (1.0f / 65535.0f);
    auto mix = [&](float s, float d) { return uint16_t(int(s * x + d * (1 - x))); };
    EXPECT_EQ(std::make_tuple(dst[0].r, dst[0].g, dst[0].b, dst[0].a),
              std::make_tuple(mix(60000, 10000), mix(40000, 20000), mix(20000, 30000), mix(65535, 0)));
    EXPECT_EQ(dst[0].r, 35000);
    EXPECT_EQ(dst[1].r, 7);
    EXPECT_EQ(dst[2].r, 5);
    const int empty[4] = {2, 0, 1, 0};
    compositeLayers(src.data(), dst.data(), mask.data(), 3, 1, empty);
    compositeLayers(src.data(), dst.data(), mask.data(), 3, 1, nullptr);
    EXPECT_EQ(dst[1].r, 7);
}

// Nothing may be written unless the flag is set and the list holds a shape. On 20 x 10 the
// rectangle spans about columns 5 to 15 and rows 2 to 8, so column 10 of row 5 lies inside and
// column 0 of the same row outside.
TEST(ObeyComposite, OnlyWithTheFlagAndInsideTheShapesBox)
{
    const int w = 20, h = 10;
    std::vector<pixeli> a(size_t(w) * h, pixeli{1000, 1000, 1000, 65535}), b(a.size(), pixeli{2000, 2000, 2000, 0});
    const pixeli sentinel{3, 3, 3, 3};
    std::vector<pixeli> out(a.size(), sentinel);
    ShapePtr shape = makeRectangle(0.25f, 0.2f, 0.75f, 0.8f);
    ZorvantaShapeImpl* shapes[] = {shape.get(), nullptr};
    fixcoef rec = greenScreenRecord(0);
    rec.obey_shapes = shapes;
    zorvObeyMaskComposite(&rec, a.data(), b.data(), out.data(), w, h);
    EXPECT_EQ(out[size_t(5) * w + 10].r, 3);   // no flag: nothing written
    rec.flag |= kZorvFlagObeyShapes;
    zorvObeyMaskComposite(&rec, a.data(), b.data(), out.data(), w, h);
    EXPECT_EQ(out[size_t(5) * w + 10].r, 1000);   // inside: a
    EXPECT_EQ(out[size_t(5) * w + 0].r, 3);       // outside the box: untouched
    // A list that holds nothing but its end marker. The flag is still set from above, so this
    // shows that an empty list alone is enough to keep the output untouched.
    ZorvantaShapeImpl* none[] = {nullptr};
    rec.obey_shapes = none;
    std::vector<pixeli> untouched(a.size(), sentinel);
    zorvObeyMaskComposite(&rec, a.data(), b.data(), untouched.data(), w, h);
    EXPECT_EQ(untouched[size_t(5) * w + 10].r, 3);
}

// Margins from a stored or hand-made record may be anything: each driver holds them to the image as
// grain removal does (a negative margin counts as 0; margins that meet or cross key nothing) and
// writes only its own pixels. Guard pixels before and after each image catch a stray write; the
// sanitized build catches a stray read.
TEST_F(Pipelines, HostileMarginsAreHeldToTheImage)
{
    const int w = 23, h = 17;
    constexpr int kMin = std::numeric_limits<int>::min(), kMax = std::numeric_limits<int>::max();
    // Pairs extreme margins with ordinary ones that must give the same image, both as left, right,
    // top, bottom. For example, -5, 3, 2, -7 must act as 0, 3, 2, 0. The int limits matter because
    // kMax + kMax and -kMin do not fit an int, so a driver cannot simply add or negate what it is
    // given.
    struct Case {
        std::array<int, 4> hostile, same;
    };
    const Case cases[] = {
        {{-3, -1, -2, -4}, {0, 0, 0, 0}},
        {{-5, 3, 2, -7}, {0, 3, 2, 0}},
        {{kMin, 2, kMin, 1}, {0, 2, 0, 1}},
        {{kMin, kMin, kMin, kMin}, {0, 0, 0, 0}},
        {{kMax, kMax, 1, 1}, {w, 0, 0, 0}},     // nothing inside
        {{1, 1, h + 5, -2}, {0, 0, h, 0}},
        {{2, w, 0, 0}, {w, 0, 0, 0}},
    };
    // Counted in pixels. A row is 23 pixels, so 64 catch a write that strays up to two full rows
    // before or after the image.
    constexpr size_t kGuard = 64;
    // An image with guard pixels either side, filled with a pattern; the guards must keep it.
    auto guarded = [](auto pattern, size_t count) {
        using P = decltype(pattern);
        return std::vector<P>(count + 2 * kGuard, pattern);
    };
    auto guardsKept = [](const auto& image, auto pattern) {
        // Walks inwards from both ends at once and compares bytes, so one loop covers the leading
        // and trailing guards for every pixel type.
        for (size_t i = 0; i < kGuard; ++i)
            if (std::memcmp(&image[i], &pattern, sizeof pattern) != 0 ||
                std::memcmp(&image[image.size() - 1 - i], &pattern, sizeof pattern) != 0)
                return false;
        return true;
    };
    const std::vector<pixeli> photo = greenScreen(w, h);
    const size_t pixels = photo.size();
    std::vector<pixel_bgr8> fg8 = eightBit(photo), plate8(pixels, pixel_bgr8{10, 20, 30});
    std::vector<pixelf> fgF = floats(photo, 1.0f), plateF(pixels, pixelf{0.1f, 0.2f, 0.3f, 1});
    std::vector<pixeli> fg = photo, plate(pixels, pixeli{100, 200, 300, 400});
    ShapePtr shape = makeRectangle(0.1f, 0.1f, 0.9f, 0.8f);
    ZorvantaShapeImpl* shapes[] = {shape.get(), nullptr};
    fixcoef rec = prepared(kServiceFlags | kZorvFlagGrain);
    rec.grain_level = 2;
    // The layered driver gets its own record because it needs a shape list, which the other three
    // drivers should not see.
    fixcoef layered = prepared(kServiceFlags | kZorvFlagExtShapes);
    layered.ext_shapes = shapes;

    // Each driver keys with the margins given into guarded images and answers the bytes of its
    // images, or fails the test when it wrote outside them.
    struct Driver {
        const char* name;
        std::function<std::vector<uint8_t>(int* margins)> run;
    };
    auto bytesOf = [](const auto& image) {
        // Skips the guards on both sides, so only image pixels go into the comparison between two
        // runs.
        const auto* first = reinterpret_cast<const uint8_t*>(image.data() + kGuard);
        return std::vector<uint8_t>(first, first + (image.size() - 2 * kGuard) * sizeof(image[0]));
    };
    const Driver drivers[] = {
        {"16-bit",
         [&](int* margins) {
             auto out = guarded(pixeli{7, 7, 7, 7}, pixels);
             EXPECT_EQ(doZorvProc(fg.data(), out.data() + kGuard, plate.data(), nullptr, w, h, &rec, margins), 1);
             EXPECT_TRUE(guardsKept(out, pixeli{7, 7, 7, 7}));
             return bytesOf(out);
         }},
        {"8-bit",
         [&](int* margins) {
             auto out = guarded(pixel_bgr8{7, 7, 7}, pixels);
             auto alpha = guarded(uint8_t(7), pixels);
             EXPECT_EQ(doZorvProcAndDefocus_8bit(fg8.data(), plate8.data(), nullptr, w, h, &rec, margins, 0, 0, 0,
                                                 out.data() + kGuard, alpha.data() + kGuard), 1);
             EXPECT_TRUE(guardsKept(out, pixel_bgr8{7, 7, 7}));
             EXPECT_TRUE(guardsKept(alpha, uint8_t(7)));
             std::vector<uint8_t> bytes = bytesOf(out), alphaBytes = bytesOf(alpha);
             bytes.insert(bytes.end(), alphaBytes.begin(), alphaBytes.end());
             return bytes;
         }},
        {"float",
         [&](int* margins) {
             auto out = guarded(pixelf{7, 7, 7, 7}, pixels);
             EXPECT_EQ(doZorvProc_Float(fgF.data(), out.data() + kGuard, plateF.data(), nullptr, w, h, 1.0f, &rec, margins), 1);
             EXPECT_TRUE(guardsKept(out, pixelf{7, 7, 7, 7}));
             return bytesOf(out);
         }},
        {"layered",
         [&](int* margins) {
             auto out = guarded(pixeli{7, 7, 7, 7}, pixels);
             EXPECT_EQ(doZorvProcLayer(fg.data(), out.data() + kGuard, plate.data(), nullptr, w, h, &layered, margins), 1);
             EXPECT_TRUE(guardsKept(out, pixeli{7, 7, 7, 7}));
             return bytesOf(out);
         }},
    };
    for (const Driver& d : drivers) {
        for (const Case& c : cases) {
            // The drivers take a non-const pointer, so they get copies. That keeps the table
            // intact for the next driver and makes it possible to check afterwards that the
            // margins were clamped without writing to the caller's array.
            std::array<int, 4> hostile = c.hostile, same = c.same;
            const std::vector<uint8_t> held = d.run(hostile.data());
            // Two separate runs must agree to the byte, so grain removal has to be repeatable for
            // the same record and image. Pixels that a driver leaves alone agree too, since both
            // runs start from the same fill of 7.
            EXPECT_EQ(held, d.run(same.data())) << d.name << " " << c.hostile[0] << "," << c.hostile[1] << ","
                                                << c.hostile[2] << "," << c.hostile[3];
            EXPECT_EQ(hostile, c.hostile) << d.name << ": the caller's margins are not changed";
        }
    }
    zorvcoef_finish(&rec);
    zorvcoef_finish(&layered);
}
