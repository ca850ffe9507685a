/*
 * Pins down the arithmetic of the pixel kernels, mostly on single pixels. A table lists the eight
 * 16-bit variants; tests run the same pixel through them and branch on a variant's traits where
 * results differ. Expected values come from ratios of a polyhedron's distance to the pixel's
 * distance from the backing centre: t_in of 1 or more is backing, t_out of 1 or less is
 * foreground, and in between alpha is (1 - t_in) / (t_mid - t_in), capped at full. Tests that call
 * a record's own kernel16 run zorvcoef_begin first.
 */
#include "zorv_kernels.h"

#include "KeyerTestRecords.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The three flags follow the digits in the kernel's name in order, so zorvproc_1_0_1 is float
// arithmetic, with a plate, with mask scaling. Tests choose their expectations by these flags, so
// a wrong entry would check a kernel against the wrong rule.
struct Kernel {
    const char* name;
    zorvkernel16 run;
    bool floatArith, noPlate, maskScale;
};

const Kernel kKernels[] = {
    {"zorvproc_0_0_0", &zorvproc_0_0_0, false, false, false}, {"zorvproc_0_0_1", &zorvproc_0_0_1, false, false, true},
    {"zorvproc_0_1_0", &zorvproc_0_1_0, false, true, false},  {"zorvproc_0_1_1", &zorvproc_0_1_1, false, true, true},
    {"zorvproc_1_0_0", &zorvproc_1_0_0, true, false, false},  {"zorvproc_1_0_1", &zorvproc_1_0_1, true, false, true},
    {"zorvproc_1_1_0", &zorvproc_1_1_0, true, true, false},   {"zorvproc_1_1_1", &zorvproc_1_1_1, true, true, true},
};

// Keys one pixel with a kernel; plate and mask pixels are passed when given.
pixeli key(const Kernel& k, fixcoef& rec, pixeli fg, const pixeli* plate = nullptr, const pixeli* mask = nullptr,
           const pixeli* fg2 = nullptr)
{
    // Starts with values no test expects as a whole, so a kernel that fails to write its pixel is
    // noticed.
    pixeli out{1, 2, 3, 4};
    pixeli p = plate ? *plate : pixeli{}, m = mask ? *mask : pixeli{}, f2 = fg2 ? *fg2 : fg;
    // Without a separate grain copy the same pixel serves as both inputs; an absent plate or mask
    // is passed as null.
    k.run(&fg, fg2 ? &f2 : &fg, plate ? &p : nullptr, mask ? &m : nullptr, &out, 1, &rec);
    return out;
}

void expectKernelPixel(const pixeli& actual, const pixeli& expected, const char* name)
{
    EXPECT_EQ(actual.r, expected.r) << name;
    EXPECT_EQ(actual.g, expected.g) << name;
    EXPECT_EQ(actual.b, expected.b) << name;
    EXPECT_EQ(actual.a, expected.a) << name;
}

// Backing comes out with its colour zeroed as well as its alpha, even in the plate variants.
constexpr pixeli kKernelTransparent{0, 0, 0, 0};

} // namespace

TEST(zorv_kernels, TransitionPixelFollowsTheRatios)
{
    // t_in 0.5, t_mid 1.5, t_out 2 for every colour 1000 above the centre in red.
    fixcoef rec = ratioRecord(10000, 20000, 30000, 500, 1500, 2000, 0);
    const pixeli c{11000, 20300, 29800, 9};
    const pixeli plate{3000, 6000, 9000, 0};
    for (const Kernel& k : kKernels) {
        const pixeli out = key(k, rec, c, &plate);
        // (1 - 0.5) / (1.5 - 0.5) is one half, and 32767.5 is truncated. The colour is pushed away
        // from the centre by t_out: red 10000 + 2 * 1000 = 12000. Plate variants then keep a third
        // of the way from the plate to that colour: 3000 + 9000 / 3 = 6000.
        EXPECT_EQ(out.a, 32767) << k.name;
        if (k.noPlate)
            expectKernelPixel(out, {12000, 20600, 29600, 32767}, k.name);   // cc + 2·(c - cc)
        else
            expectKernelPixel(out, {6000, 10866, 15866, 32767}, k.name);    // P + (p - P)/3
    }
}

TEST(zorv_kernels, BoundariesOfTheZones)
{
    // Only red is off the centre, by 1000, so each distance in the table divided by 1000 is its
    // ratio. In the last case alpha is 0.5 / 0.501 of 65535, truncated to 65404.
    const pixeli c{11000, 20000, 30000, 0};
    const pixeli plate{0, 0, 0, 0};
    struct Case {
        float aIn, aMid, aOut;
        pixeli expected;
        const char* what;
    };
    const Case cases[] = {
        {1000, 1500, 2000, kKernelTransparent, "t_in exactly 1 is backing"},
        {500, 800, 1000, {11000, 20000, 30000, 65535}, "t_out exactly 1 is foreground"},
        {500, 1000, 2000, {12000, 20000, 30000, 65535}, "on the middle polyhedron: full alpha"},
        {500, 1001, 2000, {12000, 20000, 30000, 65404}, "just inside the middle: just below full"},
    };
    for (const Case& cs : cases) {
        fixcoef rec = ratioRecord(10000, 20000, 30000, cs.aIn, cs.aMid, cs.aOut, 0);
        for (const Kernel& k : kKernels) {
            // The expected colours hold for the variants without a plate; the others would mix the
            // black plate into the transition cases.
            if (!k.noPlate)
                continue;
            expectKernelPixel(key(k, rec, c, &plate), cs.expected, cs.what);
        }
    }
}

TEST(zorv_kernels, CentreColourIsTransparentEverywhere)
{
    fixcoef rec = sphereRecord(10000, 40000, 10000, 3000, 6000, 9000, 0);
    zorvcoef_begin(&rec);
    const pixeli plate{500, 500, 500, 0};
    // At the centre the pixel's distance is zero and no ratio can be formed, so this colour needs
    // its own path to transparent. The plate's 500 must not show through.
    for (const Kernel& k : kKernels)
        expectKernelPixel(key(k, rec, {10000, 40000, 10000, 65535}, &plate), kKernelTransparent, k.name);
}

TEST(zorv_kernels, IntegerCubeIsTheTruncatedCentreFloatCubeIsOpen)
{
    fixcoef rec = ratioRecord(1000.5f, 1000.5f, 1000.5f, 0.25f, 0.5f, 0.75f, 0);
    // By the ratios alone this pixel is opaque: it lies 0.5 from the centre and t_mid is 0.5 / 0.5
    // = 1. Float kernels still take it as backing, while integer kernels compare with the
    // truncated centre 1000, find 1001 different and go on to the ratios.
    const pixeli near{1001, 1001, 1001, 0};   // within 0.5 of the centre
    const pixeli plate{};
    for (const Kernel& k : kKernels) {
        const pixeli out = key(k, rec, near, &plate);
        if (k.floatArith)
            expectKernelPixel(out, kKernelTransparent, k.name);
        else
            EXPECT_EQ(out.a, 65535) << k.name;   // keyed: on the middle polyhedron
    }
    const pixeli exact{1000, 1000, 1000, 0};
    for (const Kernel& k : kKernels)
        if (!k.floatArith)
            expectKernelPixel(key(k, rec, exact, &plate), kKernelTransparent, k.name);
}

TEST(zorv_kernels, MaskCutsAndScales)
{
    fixcoef rec = ratioRecord(10000, 20000, 30000, 100, 200, 300, 0);   // t_out 0.3: foreground
    const pixeli c{11000, 20000, 30000, 0};
    const pixeli plate{};
    // The mask is read from green. Full value cuts the pixel in every variant; half value lowers
    // alpha only where maskScale is set, to 65535 - 32768 = 32767.
    const pixeli cut{0, 65535, 0, 0}, half{0, 32768, 0, 0}, none{0, 0, 0, 0};
    for (const Kernel& k : kKernels) {
        expectKernelPixel(key(k, rec, c, &plate, &cut), kKernelTransparent, k.name);
        EXPECT_EQ(key(k, rec, c, &plate, &half).a, k.maskScale ? 32767 : 65535) << k.name;
        EXPECT_EQ(key(k, rec, c, &plate, &none).a, 65535) << k.name;
    }
}

TEST(zorv_kernels, GrainCopyDecidesBackingIncomingPixelDecidesColour)
{
    fixcoef rec = ratioRecord(10000, 20000, 30000, 500, 1500, 2000, 0);
    const pixeli plate{};
    const pixeli incoming{11000, 20000, 30000, 0};    // a transition pixel
    const pixeli backing{10100, 20000, 30000, 0};     // t_in 5 in the grain copy
    // Were alpha taken from this copy, it would be 65535. The expected 32767 comes from the
    // incoming pixel, 1000 off the centre, with ratios 0.5 and 1.5.
    const pixeli foreground{14000, 20000, 30000, 0};  // t_out 0.5 in the grain copy
    for (const Kernel& k : kKernels) {
        expectKernelPixel(key(k, rec, incoming, &plate, nullptr, &backing), kKernelTransparent, k.name);
        const pixeli out = key(k, rec, incoming, &plate, nullptr, &foreground);
        EXPECT_EQ(out.a, 32767) << k.name;   // the incoming pixel's ratios
    }
}

TEST(zorv_kernels, TransitionColoursClampNeverWrap)
{
    // With a factor of 100, red reaches 30000 + 100000 and green 30000 - 100000, both outside 16
    // bits, while blue lands on 30000 + 100 * 100 = 40000 and must pass unclamped. Wrapping would
    // turn red into 64464.
    fixcoef rec = ratioRecord(30000, 30000, 30000, 500, 1500, 100000, 0);   // t_out 100
    const pixeli c{31000, 29000, 30100, 0};
    const pixeli plate{};
    for (const Kernel& k : kKernels) {
        if (!k.noPlate)
            continue;
        const pixeli out = key(k, rec, c, &plate);
        EXPECT_EQ(out.r, 65535) << k.name;
        EXPECT_EQ(out.g, 0) << k.name;
        EXPECT_EQ(out.b, 40000) << k.name;
    }
}

TEST(zorv_kernels, RunWritesEveryPixelAndStepsOnlyGivenRuns)
{
    fixcoef rec = sphereRecord(10000, 50000, 10000, 4000, 8000, 12000, kZorvFlagNoPlate | kZorvFlagFloatKernels);
    zorvcoef_begin(&rec);
    // The third pixel is 7000 below the centre in green, between the inner 4000 and middle 8000,
    // so its alpha is only bounded, not pinned. Null plate and mask must stay null while the
    // kernel steps over three pixels.
    std::vector<pixeli> fg = {{10000, 50000, 10000, 0}, {60000, 1000, 2000, 0}, {10000, 43000, 10000, 0}};
    std::vector<pixeli> out(3, pixeli{7, 7, 7, 7});
    rec.kernel16(fg.data(), fg.data(), nullptr, nullptr, out.data(), 3, &rec);
    expectKernelPixel(out[0], kKernelTransparent, "backing");
    expectKernelPixel(out[1], {60000, 1000, 2000, 65535}, "foreground");
    EXPECT_GT(out[2].a, 0);
    EXPECT_LT(out[2].a, 65535);
    rec.kernel16(fg.data(), fg.data(), nullptr, nullptr, out.data(), 0, &rec);   // writes nothing
}

TEST(zorv_kernels, EightBitKernelsTouchNothing)
{
    fixcoef rec = sphereRecord(0, 0, 0, 0, 0, 0, 0);
    pixel_bgr8 px[2] = {{1, 2, 3}, {4, 5, 6}};
    unsigned char alpha[2] = {7, 8};
    // All image arguments point at the same two pixels, so a write through any of them could show
    // up in the checks below.
    for (auto k : {&zorvproc8_0_0_0, &zorvproc8_0_0_1, &zorvproc8_0_1_0, &zorvproc8_0_1_1, &zorvproc8_1_0_0,
                   &zorvproc8_1_0_1, &zorvproc8_1_1_0, &zorvproc8_1_1_1})
        k(px, px, px, px, px, alpha, 2, &rec);
    EXPECT_EQ(px[1].r, 6);
    EXPECT_EQ(alpha[0], 7);
}

TEST(zorv_kernels, ToolClassKernelsKeyThroughTheSingleton)
{
    // A record without a backing keys everything opaque with its colour unchanged.
    for (int flag : {kZorvFlagRT, kZorvFlagRT | kZorvFlagExtMask}) {
        // Each pass closes its record with zorvcoef_finish before the next flag set begins. The
        // mask is passed both times, and its zero value must leave the pixel opaque with or
        // without kZorvFlagExtMask.
        fixcoef rec = sphereRecord(0, 0, 0, 0, 0, 0, flag);
        zorvcoef_begin(&rec);
        pixeli fg{1, 2, 3, 4}, out{9, 9, 9, 9}, mask{0, 0, 0, 0};
        rec.kernel16(&fg, &fg, nullptr, &mask, &out, 1, &rec);
        expectKernelPixel(out, {1, 2, 3, 65535}, "zorvproc_rt");
        zorvcoef_finish(&rec);
    }
}
