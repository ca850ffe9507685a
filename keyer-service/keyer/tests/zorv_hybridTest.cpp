/*
 * Checks the hybrid keying drivers, which key one image with two records: a body record that gives
 * a solid core matte and an edge record that keys the rest. The tests build a green-screen image
 * and both records, run a driver, and compare its output with the body matte, with a plain run of
 * the edge record or with the 16-bit result. The drivers return 1 on success and -1 when a buffer
 * cannot be had. Records go in by pointer and the body may be reshaped, so several tests build a
 * new record or keep a copy for comparison.
 */
#include "zorv_hybrid.h"

#include "KeyerTestAllocator.h"
#include "KeyerTestRecords.h"
#include "ZorvThread.h"
#include "zorv_coef.h"
#include "zorv_defocus.h"
#include "zorv_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <vector>

namespace {

constexpr int kHybridServiceFlags = kZorvFlagNoPlate | kZorvFlagFloatKernels;

// A body record with a tight outer polyhedron (opaque early) and an edge record with a wide one.
fixcoef bodyRecord()
{
    // Shares its centre and inner radius with edgeRecord, so the two differ only in how fast alpha
    // rises. About 12000 from the centre this record is already opaque (middle radius 10000),
    // while the edge record gives roughly (12000 - 6000) / (14000 - 6000) = 0.75.
    return sphereRecord(8000, 42000, 9000, 6000, 10000, 14000, kHybridServiceFlags);
}

fixcoef edgeRecord()
{
    return sphereRecord(8000, 42000, 9000, 6000, 14000, 26000, kHybridServiceFlags);
}

// Rescales 0..65535 to 0..maxval, alpha included: with maxval 1, a channel of 65535 becomes about
// 1.0.
std::vector<pixelf> floats(const std::vector<pixeli>& image, float maxval)
{
    std::vector<pixelf> out(image.size());
    const float k = maxval / 65535.0f;
    for (size_t i = 0; i < image.size(); ++i)
        out[i] = {image[i].r * k, image[i].g * k, image[i].b * k, image[i].a * k};
    return out;
}

} // namespace

TEST(HybridKeying, BodyCoreAndEdgeKeyingBlend)
{
    const int w = 64, h = 48;
    std::vector<pixeli> fg = greenScreen(w, h), out(fg.size()), bodyMatte(fg.size()), edgeOnly(fg.size());
    fixcoef body = bodyRecord(), edge = edgeRecord();
    const fixcoef bodyBefore = body;
    ASSERT_EQ(doHybridZorvProc(fg.data(), out.data(), nullptr, nullptr, w, h, 0.1f, &edge, &body, nullptr, 3), 1);
    EXPECT_TRUE(samePolyhedra(body, bodyBefore));   // the records differ: the body is not reshaped

    // The body matte: keyed, softened, pulled in and shrunk.
    fixcoef b = bodyRecord();
    // A new record is used here so that the matte does not depend on what the first run left in
    // body.
    ASSERT_EQ(doHybridMatte(fg.data(), bodyMatte.data(), nullptr, nullptr, w, h, 0.1f, &edge, &b, nullptr, 3), 1);
    // The matte is grey: all four channels carry the same value, so the loop below may read alpha
    // alone.
    for (const pixeli& p : bodyMatte)
        ASSERT_TRUE(p.r == p.a && p.g == p.a && p.b == p.a);
    int core = 0;
    for (size_t i = 0; i < fg.size(); ++i) {
        // A full matte value must survive the blend as full alpha, whatever the edge record says
        // about that pixel.
        if (bodyMatte[i].a == 65535) {
            ASSERT_EQ(out[i].a, 65535);
            ++core;
        }
        // A matte of 0 alone does not mean backing, since soft edges can fall there too; the
        // colour test narrows the check to pixels that are clearly green.
        if (bodyMatte[i].a == 0 && fg[i].g > 30000 && fg[i].r < 12000) {
            ASSERT_LT(out[i].a, 2000) << i;   // backing: the edge record's transparent key
        }
    }
    // Guards against an empty pass: with no opaque matte pixel the first check in the loop would
    // never run.
    EXPECT_GT(core, 200);
}

TEST(HybridKeying, WithoutAnOpaqueCoreTheEdgePassKeysAlone)
{
    // An image of backing only: the body matte is 0 everywhere, the mask reaches the edge pass as
    // it was and nothing is blended.
    const int w = 32, h = 24;
    std::vector<pixeli> fg(size_t(w) * h, pixeli{8100, 41800, 9050, 65535});
    // A lone subject pixel must not count as a core either, or the result would differ from the
    // plain edge run.
    fg[5] = {50000, 38000, 30000, 65535};
    std::vector<pixeli> mask(fg.size(), pixeli{0, 0, 0, 0});
    // The mask value sits in green, and 65535 cuts the pixel. It takes effect through
    // kZorvFlagExtMask, which both records get.
    mask[7] = {0, 65535, 0, 0};
    std::vector<pixeli> out(fg.size()), expected(fg.size());
    fixcoef body = bodyRecord(), edge = edgeRecord();
    body.flag |= kZorvFlagExtMask;
    edge.flag |= kZorvFlagExtMask;
    ASSERT_EQ(doHybridZorvProc(fg.data(), out.data(), nullptr, mask.data(), w, h, 0.99f, &edge, &body, nullptr, 2), 1);
    fixcoef plain = edgeRecord();
    plain.flag |= kZorvFlagExtMask;
    // The plain driver needs its record prepared by zorvcoef_begin and released by
    // zorvcoef_finish; the hybrid calls in these tests take records without that bracket.
    zorvcoef_begin(&plain);
    doZorvProc(fg.data(), expected.data(), nullptr, mask.data(), w, h, &plain, nullptr);
    zorvcoef_finish(&plain);
    EXPECT_TRUE(sameBytes(out, expected));
}

TEST(HybridKeying, EqualRecordsShapeTheBodyFromTheForeground)
{
    const int w = 48, h = 36;
    std::vector<pixeli> fg = greenScreen(w, h), out(fg.size());
    // Polyhedra so wide that the subject lies inside them: shaping dents them at its colours.
    fixcoef body = sphereRecord(8000, 42000, 9000, 6000, 40000, 60000, kHybridServiceFlags), edge = body;
    const fixcoef before = body;
    // Both records start as copies of each other, which is the case where the body gets reshaped.
    // The edge record must stay as it was, hence the two opposite checks below.
    ASSERT_EQ(doHybridMatte(fg.data(), out.data(), nullptr, nullptr, w, h, 0, &edge, &body, nullptr, 0), 1);
    EXPECT_FALSE(samePolyhedra(body, before));
    EXPECT_TRUE(samePolyhedra(edge, before));
}

TEST(HybridKeying, FloatFormsFollowTheSixteenBitOnes)
{
    const int w = 64, h = 48;
    const std::vector<pixeli> photo = greenScreen(w, h);
    std::vector<pixeli> wide = photo, out(photo.size());
    fixcoef body = bodyRecord(), edge = edgeRecord();
    ASSERT_EQ(doHybridZorvProc(wide.data(), out.data(), nullptr, nullptr, w, h, 0.1f, &edge, &body, nullptr, 3), 1);

    // On a 0..1 scale the matte stays on 0..65535: the body's core and the blend come out alike.
    std::vector<pixelf> fg = floats(photo, 1.0f), outF(fg.size());
    const std::vector<pixelf> fgBefore = fg;
    fixcoef bodyF = bodyRecord(), edgeF = edgeRecord();
    ASSERT_EQ(doHybridZorvProc_Float(fg.data(), outF.data(), nullptr, nullptr, w, h, 1.0f, 0.1f, &edgeF, &bodyF,
                                     nullptr, 3), 1);
    EXPECT_TRUE(sameBytes(fg, fgBefore));
    int differing = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // Only colour is scaled back before comparing: the float output holds alpha on 0..65535
        // but green on 0..1.
        EXPECT_NEAR(outF[i].a, out[i].a, 600) << i;
        EXPECT_NEAR(outF[i].g * 65535.0f, out[i].g, 600) << i;
        // The tolerance of 600 above allows for single pixels; this count keeps them rare. Of 3072
        // pixels, fewer than 3072 / 50 = 61 may differ by more than 2 in alpha.
        differing += std::abs(outF[i].a - out[i].a) > 2;
    }
    EXPECT_LT(differing, int(out.size()) / 50);

    std::vector<pixelf> matte(fg.size());
    fixcoef bodyM = bodyRecord();
    ASSERT_EQ(doHybridMatte_Float(fg.data(), matte.data(), nullptr, nullptr, w, h, 1.0f, 0.1f, &edgeF, &bodyM, nullptr, 3), 1);
    int opaque = 0;
    for (const pixelf& p : matte) {
        ASSERT_EQ(p.r, p.a);
        opaque += p.a == 65535.0f;
    }
    EXPECT_GT(opaque, 200);
}

TEST(HybridKeying, MissingBuffersAreReported)
{
    const int w = 16, h = 12;
    std::vector<pixeli> fg = greenScreen(w, h), out(fg.size(), pixeli{1, 2, 3, 4});
    std::vector<pixelf> fgF = floats(fg, 1.0f), outF(fg.size(), pixelf{1, 2, 3, 4});
    fixcoef body = bodyRecord(), edge = edgeRecord();
    const int flag = body.flag;
    // Declared after the images and records are built, so that the test's own allocations are not
    // the ones that fail.
    FailingAllocations failing;
    EXPECT_EQ(doHybridZorvProc(fg.data(), out.data(), nullptr, nullptr, w, h, 0, &edge, &body, nullptr, 2), -1);
    EXPECT_EQ(doHybridZorvProc_Float(fgF.data(), outF.data(), nullptr, nullptr, w, h, 1.0f, 0, &edge, &body, nullptr, 2), -1);
    // The output was prefilled with 1, 2, 3, 4, so an unchanged first pixel shows that the failed
    // call did not start writing the image.
    EXPECT_EQ(out[0].r, 1);
    EXPECT_EQ(outF[0].r, 1.0f);
    EXPECT_EQ(body.flag, flag);
}

TEST(HybridKeying, AnyOneFailedAllocationIsReportedAndGivesEveryBufferBack)
{
    // The drivers answer -1, or 1 with the image a complete run gives.
    const int w = 16, h = 12;
    std::vector<pixeli> fg = greenScreen(w, h), out(fg.size()), mask(fg.size());
    std::vector<pixelf> fgF = floats(fg, 1.0f), outF(fg.size()), maskF(fg.size());
    fixcoef body = bodyRecord(), edge = edgeRecord();
    const int flag = body.flag;
    // The lambdas capture by reference and share the records and output images. Repeated runs stay
    // comparable because the two records differ, so the body is not reshaped.
    const std::function<int()> drivers[] = {
        [&] { return doHybridZorvProc(fg.data(), out.data(), nullptr, mask.data(), w, h, 0.1f, &edge, &body, nullptr, 2); },
        [&] { return doHybridMatte(fg.data(), out.data(), nullptr, mask.data(), w, h, 0.1f, &edge, &body, nullptr, 2); },
        [&] {
            return doHybridZorvProc_Float(fgF.data(), outF.data(), nullptr, maskF.data(), w, h, 1.0f, 0.1f, &edge,
                                          &body, nullptr, 2);
        },
        [&] {
            return doHybridMatte_Float(fgF.data(), outF.data(), nullptr, maskF.data(), w, h, 1.0f, 0.1f, &edge, &body,
                                       nullptr, 2);
        },
    };
    // Returns the bytes of both output images and then zeroes them, so the next run cannot pass on
    // pixels left by an earlier one. Calling it twice in a row would give zeros the second time.
    auto written = [&] {
        std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(out.data()),
                                   reinterpret_cast<const uint8_t*>(out.data() + out.size()));
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(outF.data()),
                     reinterpret_cast<const uint8_t*>(outF.data() + outF.size()));
        std::fill(out.begin(), out.end(), pixeli{});
        std::fill(outF.begin(), outF.end(), pixelf{});
        return bytes;
    };
    for (size_t d = 0; d < std::size(drivers); ++d) {
        ASSERT_EQ(drivers[d](), 1);
        const std::vector<uint8_t> complete = written();
        OneFailedAllocation::eachInTurn(drivers[d], [&](int failAt, int result) {
            // Evaluated before the result is looked at, because written() must also clear the
            // images after a run that returned -1.
            const bool same = written() == complete;
            EXPECT_TRUE(result == -1 || (result == 1 && same)) << d << ", request " << failAt << ": " << result;
            // No buffer may remain allocated after a run, whether it failed or found a way to
            // finish.
            EXPECT_EQ(OneFailedAllocation::live(), 0) << d << ", request " << failAt;
            EXPECT_EQ(body.flag, flag);
        });
    }
}
