/*
 * Checks the RT keyer on single pixels: which colours turn transparent, what replaces the backing
 * colour, how distance edits move the keying limits, and how a short row runs through the driver.
 * Several tests start from RTSetup, whose record and instance belong together: the record holds
 * flags and distances, and translate turns them into the instance's alpha and spill ramps. A test
 * that sets rt_dlen by hand must therefore call translate again before it reads the ramps or keys
 * a pixel. The first tests cover the shared base class: sample edits, the backing kind and the
 * fixed number form.
 */
#include "ZorvantaRT.h"

#include "KeyerTestRecords.h"
#include "zorv_driver.h"
#include "zorv_select.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr pixeli kRTGreen{8000, 42000, 9000, 65535};

// A record with an RT set-up for the green backing, translated into a fresh instance.
struct RTSetup {
    ZorvantaRT rt;
    fixcoef rec;
    explicit RTSetup(int flag = kZorvFlagRT)
        : rec(sphereRecord(0, 0, 0, 0, 0, 0, flag))
    {
        zorvcoef_begin(&rec);   // centre cube of 1
        zorvcoef_finish(&rec);
        rt.set_center_backing(kRTGreen.r, kRTGreen.g, kRTGreen.b, &rec);
        // Comes last because the ramps are derived from the record, so the record has to be
        // complete by now.
        rt.translate(&rec);
    }
    // Keys one pixel that also serves as its own reference, the second argument of the kernels. A
    // test that needs a different reference calls pixelproc directly.
    pixeli key(pixeli fg, const pixeli* plate = nullptr, const pixeli* mask = nullptr)
    {
        // The nines make an output that the kernel failed to write stand out from a cleared pixel.
        pixeli out{9, 9, 9, 9};
        if (mask)
            rt.pixelproc_mask(&fg, &fg, plate, mask, &out, &rec, 1);
        else
            rt.pixelproc(&fg, &fg, plate, &out, &rec, 1);
        return out;
    }
};

std::vector<int> rtRgba(const pixeli& p)
{
    return {p.r, p.g, p.b, p.a};
}

} // namespace

TEST(ZorvantaBase, SampleOperationsWithoutSamplesDoNothing)
{
    ZorvantaRT rt;
    fixcoef rec = sphereRecord(8000, 42000, 9000, 0, 0, 0, kZorvFlagRT);
    rt.initialize(&rec);
    // The snapshot is taken after initialize, so only what the sample operations do can make the
    // comparison at the end fail.
    const fixcoef before = rec;
    pixeli s{1, 2, 3, 0};
    using Op = int (ZorvantaBase::*)(pixeli*, int, fixcoef*);
    for (Op op : {&ZorvantaBase::cleanBGColor, &ZorvantaBase::cleanFGColor, &ZorvantaBase::selectBGColor,
                  &ZorvantaBase::matteSponge, &ZorvantaBase::restoreDetail, &ZorvantaBase::makeFGTrans,
                  &ZorvantaBase::popDecolor, &ZorvantaBase::spillSponge})
        EXPECT_EQ((rt.*op)(&s, 0, &rec), -1);
    // A braced list deduces a single element type, so a method whose signature differs from its
    // neighbours would need a list of its own.
    for (auto op : {&ZorvantaBase::spillMinus, &ZorvantaBase::spillPlus, &ZorvantaBase::matteMinus,
                    &ZorvantaBase::mattePlus, &ZorvantaBase::detailMinus, &ZorvantaBase::detailPlus})
        EXPECT_EQ((rt.*op)(&s, 0, &rec), -1);
    EXPECT_EQ(std::memcmp(&rec, &before, sizeof rec), 0);
}

TEST(ZorvantaBase, SelectBackingTakesTheUnroundedMean)
{
    ZorvantaRT rt;
    fixcoef rec = sphereRecord(0, 0, 0, 0, 0, 0, kZorvFlagRT);
    // The two samples average to 0.5, 1 and 1.5. Rounding to whole pixel values would lose the
    // halves, which the exact comparisons below would show.
    pixeli s[2] = {{0, 0, 0, 0}, {1, 2, 3, 0}};
    EXPECT_EQ(rt.selectBGColor(s, 2, &rec), 1);
    EXPECT_EQ(rec.center_r, 0.5f);
    EXPECT_EQ(rec.center_g, 1.0f);
    EXPECT_EQ(rec.center_b, 1.5f);
}

TEST(ZorvantaBase, BackingKindAndColourFrame)
{
    struct Case {
        float r, g, b;
        int bw;
    };
    ZorvantaRT rt;
    // Between grey 30000 and grey 40000 the kind changes from 1 to 2, while a saturated green is
    // kind 0.
    for (const Case& c : {Case{30000, 30000, 30000, 1}, Case{40000, 40000, 40000, 2}, Case{0, 65535, 0, 0}}) {
        fixcoef rec = sphereRecord(c.r, c.g, c.b, 0, 0, 0, 0);
        rt.regist_bw(&rec);
        EXPECT_EQ(rt.check_bw(), c.bw) << c.r;
    }
    // o0 and o2 swap places for an achromatic backing.
    for (int i = 0; i < 9; ++i)
        rt.xform[i] = float(i + 1) / 10;
    float a0, a1, a2, b0, b1, b2;
    // Setting bw directly changes the backing kind but leaves the matrix alone, so both calls work
    // from the same nine values. The exchange also scales: one output is halved, the other
    // doubled, and the middle one stays.
    rt.bw = 0;
    rt.transfer(0.2f, 0.4f, 0.6f, a0, a1, a2);
    rt.bw = 2;
    rt.transfer(0.2f, 0.4f, 0.6f, b0, b1, b2);
    EXPECT_FLOAT_EQ(b0, 0.5f * a2);
    EXPECT_FLOAT_EQ(b2, 2 * a0);
    EXPECT_FLOAT_EQ(b1, a1);
}

TEST(ZorvantaBase, FixedFormAndStatusPixels)
{
    float out = 0;
    // The fixed form multiplies by 65536 and is capped. 5000 would give 327680000, but the result
    // stays at 268435456, which is 4096 times 65536. A negative value is scaled too: -0.5 becomes
    // -32768. With false the number passes through unchanged.
    ZorvantaBase::float_to_fix(out, 5000, true);
    EXPECT_EQ(out, 268435456.0f);
    ZorvantaBase::float_to_fix(out, -0.5f, true);
    EXPECT_EQ(out, -32768.0f);
    ZorvantaBase::float_to_fix(out, -0.5f, false);
    EXPECT_EQ(out, -0.5f);

    RTSetup s;
    // With 0 as the factor and 65534.5 as the offset, the alpha is 65534.5 whatever the pixel's
    // distance. The status pixel shows it in blue as well, and the fraction proves that the float
    // form does not round.
    s.rt.alpha_ramp[0] = 0;
    s.rt.alpha_ramp[1] = 65534.5f;
    pixelf fg{50000, 10000, 10000, 0}, o{};
    s.rt.status_pixelproc(&fg, &fg, nullptr, &o, &s.rec);
    EXPECT_EQ(o.r, 0);
    EXPECT_EQ(o.g, 0);
    EXPECT_EQ(o.b, 65534.5f);
    EXPECT_EQ(o.a, 65534.5f);
}

TEST(ZorvantaRT, BackingKeysToNothingAndGreyStaysOpaque)
{
    RTSetup s;
    EXPECT_FLOAT_EQ(s.rec.rt_dlen[0], 0.05f);
    EXPECT_FLOAT_EQ(s.rec.rt_dlen[1], s.rec.rt_dlen[2]);
    EXPECT_EQ(rtRgba(s.key(kRTGreen)), (std::vector<int>{0, 0, 0, 0}));
    // A pixel whose reference lies in the centre cube is cleared whatever the pixel is.
    pixeli fg{60000, 1000, 1000, 0}, out{};
    // The foreground is a strong red and the reference is the backing itself, so the cleared
    // result can come only from the reference.
    s.rt.pixelproc(&fg, &kRTGreen, nullptr, &out, &s.rec, 1);
    EXPECT_EQ(rtRgba(out), (std::vector<int>{0, 0, 0, 0}));
    // Close to the backing (o2 at most 0.05): nothing.
    EXPECT_EQ(s.key({8500, 41000, 9500, 0}).a, 0);

    for (uint16_t v : {5000, 30000, 60000}) {
        const pixeli grey = s.key({v, v, v, 65535});
        EXPECT_GE(grey.a, 65534) << v;
        // The 16-bit values are promoted to int before the subtraction, so a result one below v
        // gives -1 and does not wrap around.
        EXPECT_LE(std::abs(grey.r - v), 1) << v;
        EXPECT_LE(std::abs(grey.g - v), 1) << v;
    }
}

TEST(ZorvantaRT, ReplacementColourPlateOrTrans)
{
    RTSetup plated;
    const pixeli half{20000, 30000, 15000, 0};   // part way between the backing and grey
    const pixeli plate{60000, 60000, 60000, 0};
    const pixeli withPlate = plated.key(half, &plate);
    EXPECT_GT(withPlate.a, 0);
    EXPECT_GT(withPlate.r, half.r);   // the plate's brightness replaces backing colour

    RTSetup flat(kZorvFlagRT | kZorvFlagNoPlate);
    flat.rec.trans = {0, 0, 0, 0};
    // The plate is passed here too, but the flag makes the kernel use the record's trans colour.
    // Alpha equals that of the plated run because the replacement colour has no part in it.
    const pixeli withTrans = flat.key(half, &plate);
    EXPECT_LT(withTrans.g, half.g);   // the black trans colour takes the backing's green out
    EXPECT_EQ(withTrans.a, withPlate.a);

    // Only the green channel of the mask is set, and that is enough to bring the alpha to 0.
    const pixeli fullMask{0, 65535, 0, 0};
    const pixeli masked = plated.key(half, &plate, &fullMask);
    EXPECT_EQ(masked.a, 0);
    EXPECT_EQ(masked.r, withPlate.r);   // colours still computed
}

TEST(ZorvantaRT, FloatFormsLeaveAlphaUnclamped)
{
    RTSetup s;
    pixelf fg{65535, 0, 65535, 0}, o{};   // far beyond the key distance
    s.rt.super_pixelproc(&fg, &fg, nullptr, &o, &s.rec);
    EXPECT_GT(o.a, 65535);
    // The pixelf arguments select the float overload, which takes no pixel count. It holds the
    // colours to 65535 but lets the alpha run past it, so a caller must expect larger alphas.
    s.rt.pixelproc(&fg, &fg, nullptr, &o, &s.rec);
    EXPECT_GT(o.a, 65535);
    EXPECT_LE(o.r, 65535);
}

TEST(ZorvantaRT, EqualOrVanishingRampWidthsStayFinite)
{
    for (float d : {0.3f, 0.0f}) {
        RTSetup s;
        // Equal distances leave the ramps no width to divide by. The slope then takes the cap of
        // the fixed form, 268435456, rather than infinity. The 0.3 case has equal widths away from
        // zero, the 0 case has none at all.
        s.rec.rt_dlen[0] = s.rec.rt_dlen[1] = s.rec.rt_dlen[2] = d;
        s.rt.translate(&s.rec);
        for (float v : {s.rt.alpha_ramp[0], s.rt.alpha_ramp[1], s.rt.spill_ramp[0], s.rt.spill_ramp[1]})
            EXPECT_TRUE(std::isfinite(v)) << d;
        EXPECT_EQ(s.rt.alpha_ramp[0], 268435456.0f);
        // The fixed form turns the ramp into a step: every alpha is 0 or full.
        for (pixeli p : {pixeli{60000, 20000, 60000, 0}, pixeli{65535, 0, 65535, 0}, pixeli{30000, 30000, 30000, 0}}) {
            const uint16_t a = s.key(p).a;
            EXPECT_TRUE(a == 0 || a == 65535) << d << " " << a;
        }
    }
    // Equal base and backing colours: no backing chosen, everything opaque.
    ZorvantaRT rt;
    fixcoef black = sphereRecord(0, 0, 0, 0, 0, 0, kZorvFlagRT);
    rt.initialize(&black);
    EXPECT_EQ(rt.alpha_ramp[1], 65535);
    EXPECT_FLOAT_EQ(black.rt_dlen[1], 1.732f);
}

TEST(ZorvantaRT, DistanceEditsAndConsistency)
{
    RTSetup s;
    float* d = s.rec.rt_dlen;
    d[2] = 1.5f;
    // This edit works without samples. It holds 1.5 to the ceiling of 1.0, and it moves 0.5 out by
    // 0.06.
    s.rt.csm_ljut_out(nullptr, 0, &s.rec);
    EXPECT_FLOAT_EQ(d[2], 1.0f);
    d[2] = 0.5f;
    s.rt.csm_ljut_out(nullptr, 0, &s.rec);
    EXPECT_FLOAT_EQ(d[2], 0.56f);

    pixeli one{1, 1, 1, 0};
    // Each value sits close to its limit: detailPlus stops d[0] at 0, and spillPlus stops d[2] at
    // d[1], which keeps the three distances in ascending order.
    d[0] = 0.02f, d[1] = 0.3f, d[2] = 0.31f;
    s.rt.detailPlus(&one, 1, &s.rec);
    EXPECT_EQ(d[0], 0);
    s.rt.spillPlus(&one, 1, &s.rec);
    EXPECT_FLOAT_EQ(d[2], 0.3f);

    // registerTuneColor fixes the starting point for modify_key. A level of 0.9 gives 0.7, and 0.5
    // then gives 0.3 again, so the second call starts from the registered distance and not from
    // the first result.
    s.rt.registerTuneColor(one, &s.rec);
    s.rt.modify_key(0.9f, &s.rec);
    EXPECT_FLOAT_EQ(d[1], 0.7f);
    s.rt.modify_key(0.5f, &s.rec);
    EXPECT_FLOAT_EQ(d[1], 0.3f);

    // Sample edits called with no samples: dents keep their distances, grows raise negatives to 0.
    d[0] = -0.2f, d[1] = 0.3f, d[2] = 0.4f;
    s.rt.csm_dent_col(nullptr, 0, &s.rec);
    EXPECT_FLOAT_EQ(d[2], 0.4f);
    s.rt.csm_jut_base(nullptr, 0, &s.rec);
    EXPECT_EQ(d[0], 0);

    // A sample edit moves its distance to the sample's keying coordinate.
    pixeli grey{30000, 30000, 30000, 0};
    s.rt.csm_dent_key(&grey, 1, &s.rec);
    float o0, o1, z;
    s.rt.transfer(30000 / 65535.0f, 30000 / 65535.0f, 30000 / 65535.0f, o0, o1, z);
    // The edit can only pull d[1] inwards: a sample that lies farther out than 0.3 leaves it where
    // it was.
    EXPECT_FLOAT_EQ(d[1], std::min(0.3f, z));
    EXPECT_LE(d[0], d[1]);
    EXPECT_LE(d[1], d[2]);
}

TEST(ZorvantaRT, GreenScreenThroughTheDriver)
{
    // The backing picked at a green pixel keys to nothing; grey and red keep their colour, opaque.
    const pixeli grey{30000, 30000, 30000, 65535}, red{52000, 9000, 7000, 65535};
    std::vector<pixeli> photo = {kRTGreen, grey, red, kRTGreen};
    fixcoef rec = sphereRecord(0, 0, 0, 0, 0, 0, kZorvFlagRT | kZorvFlagNoPlate | kZorvFlagFloatKernels);
    pixeli picked = kRTGreen;
    zorvanta_select_bg(&picked, &rec);
    // The driver runs between zorvcoef_begin and zorvcoef_finish, after the backing has been
    // picked into the record.
    zorvcoef_begin(&rec);
    std::vector<pixeli> out(photo.size());
    doZorvProc(photo.data(), out.data(), nullptr, nullptr, 4, 1, &rec, nullptr);
    zorvcoef_finish(&rec);
    EXPECT_EQ(rtRgba(out[0]), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_GE(out[1].a, 65534);
    EXPECT_LE(std::abs(out[1].g - grey.g), 1);
    EXPECT_EQ(out[2].a, 65535);
    EXPECT_LE(std::abs(out[2].r - red.r), 1);
    EXPECT_LE(std::abs(out[2].g - red.g), 1);
}
