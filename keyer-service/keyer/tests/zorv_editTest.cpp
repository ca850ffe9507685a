/*
 * Checks edits that reshape a record's three polyhedra, stored as one distance per axis in l_in,
 * l_mid and l_out, from sample colours. Most tests build a record with equal distances around
 * kCentre, place colours at known distances from it, run an edit and compare the distances it
 * leaves. Others check that the area edit gives the same bits on workers as in a serial run, and
 * cover the helpers for colour sets, median filtering, synthetic foregrounds, HSV and shape
 * resets. The worker count is state outside the records, so the test that changes it sets it back
 * to 1.
 */
#include "zorv_edit.h"

#include "KeyerTestRecords.h"
#include "ZorvThread.h"
#include "zorv_edit_p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace zorv_detail;

namespace {

// Far enough from 0 and 65535 that offsets of up to 20000 on a channel stay within uint16_t: red
// spans 0 to 40000, green 10000 to 50000 and blue 5000 to 45000.
constexpr float kCentre[3] = {20000, 30000, 25000};

// The three shapes start with the same distances, so whichever table an edit changes stands out
// against a known radius.
fixcoef editRecord(float radius, int flag = 0)
{
    return sphereRecord(kCentre[0], kCentre[1], kCentre[2], radius, radius, radius, flag);
}

// A colour at a distance along the (unnormalised) direction of an axis from the record's centre.
pixeli alongAxis(const fixcoef& rec, int axisIndex, float distance)
{
    // Rounded but not clamped, so the caller must pick a distance that keeps the channels within 0
    // to 65535. Axis 0 at distance 5000 gives {25000, 30000, 25000}.
    return {uint16_t(std::lround(rec.center_r + axtable[axisIndex][0] * distance)),
            uint16_t(std::lround(rec.center_g + axtable[axisIndex][1] * distance)),
            uint16_t(std::lround(rec.center_b + axtable[axisIndex][2] * distance)), 0};
}

bool sameDistances(const fixcoef& a, const fixcoef& b)
{
    // Bytes are compared, so a difference in the last bit of one float counts. The centre, the
    // flags and the other fields are left out.
    return std::memcmp(a.l_in, b.l_in, sizeof a.l_in) == 0 && std::memcmp(a.l_mid, b.l_mid, sizeof a.l_mid) == 0 &&
           std::memcmp(a.l_out, b.l_out, sizeof a.l_out) == 0;
}

using AreaFn = void (*)(pixeli*, int, int, fixcoef*);

// grows tells whether the shape must reach out to the samples or draw back from them; table names
// the distances the edit changes.
struct AreaCase {
    const char* name;
    AreaFn edit;
    bool grows;
    int table;   // 0 l_in, 1 l_mid, 2 l_out
};

const AreaCase kAreaEdits[] = {
    {"jut_in", &jut_in, true, 0},    {"jut_mid", &jut_mid, true, 1}, {"jut_out", &jut_out, true, 2},
    {"dnt_out", &dnt_out, false, 2}, {"dnt_mid", &dnt_mid, false, 1}, {"dnt_in", &dnt_in, false, 0},
};

// Values other than 0 and 1 select l_out. The pointer leads into rec, so it shows later edits and
// is good only while rec lives.
float* table(fixcoef& rec, int t)
{
    return t == 0 ? rec.l_in : t == 1 ? rec.l_mid : rec.l_out;
}

} // namespace

TEST(PolyhedronEdit, ContributionSnapsToCornersAndSumsToOne)
{
    fixcoef rec = editRecord(1000);
    int group[3];
    float w[3];
    // Exactly along axis 0 (pure red): full weight on that corner.
    pixeli red = alongAxis(rec, 0, 5000);
    ASSERT_EQ(getcontrib(&red, group, w, &rec), 1);
    // The order of the corners in group is not assumed: whichever slot holds vertex 0 must carry
    // the whole weight and the other slots none.
    for (int k = 0; k < 3; ++k)
        EXPECT_FLOAT_EQ(w[k], group[k] == 0 ? 1.0f : 0.0f);

    // Inside a face: barycentric weights, all in 0..1, summing to 1.
    pixeli mixed{uint16_t(kCentre[0] + 5000), uint16_t(kCentre[1] + 3000), uint16_t(kCentre[2] + 1000), 0};
    ASSERT_EQ(getcontrib(&mixed, group, w, &rec), 1);
    EXPECT_NEAR(w[0] + w[1] + w[2], 1.0f, 1e-5f);
    for (float x : w) {
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
    }

    // Within 1 of the centre: -1, nothing written.
    int untouchedGroup[3] = {-7, -7, -7};
    // 9 lies outside the 0..1 range of a weight, so a write by getcontrib would show.
    float untouchedW[3] = {9, 9, 9};
    pixeli centre{uint16_t(kCentre[0]), uint16_t(kCentre[1]), uint16_t(kCentre[2]), 0};
    EXPECT_EQ(getcontrib(&centre, untouchedGroup, untouchedW, &rec), -1);
    EXPECT_EQ(untouchedGroup[0], -7);
    EXPECT_EQ(untouchedW[0], 9);
}

TEST(PolyhedronEdit, GrowAndDentAlongAVertexUseOnePercentMargins)
{
    for (const AreaCase& c : kAreaEdits) {
        fixcoef rec = editRecord(c.grows ? 1000 : 20000);
        pixeli s = alongAxis(rec, 1, 8000);   // pure green direction, outside 1000 and inside 20000
        // Measured from the rounded sample rather than taken as 8000, and before the edit runs,
        // because jut_out moves s.
        const float distance = std::sqrt(std::pow(s.r - rec.center_r, 2.0f) + std::pow(s.g - rec.center_g, 2.0f) +
                                         std::pow(s.b - rec.center_b, 2.0f));
        c.edit(&s, 1, 1, &rec);
        // For a distance of 8000, jut_out gives 1.1 * 1.01 * 8000 = 8888, as it moves the sample
        // out by a tenth before the one percent margin. The other growing edits give 8080 and the
        // dents 7920. The std::string makes this a comparison of text, not of pointers.
        const float expected = (c.name == std::string("jut_out") ? 1.1f * 1.01f : c.grows ? 1.01f : 0.99f) * distance;
        EXPECT_NEAR(table(rec, c.table)[1], expected, 2.0f) << c.name;
        // Only the vertex of the sample moved.
        EXPECT_EQ(table(rec, c.table)[0], c.grows ? 1000 : 20000) << c.name;
    }
}

TEST(PolyhedronEdit, GrownSamplesLieInsideAndDentedOnesOutside)
{
    const std::vector<pixeli> photo = greenScreen(40, 30);
    for (const AreaCase& c : kAreaEdits) {
        if (c.name == std::string("jut_out"))
            continue;   // moves its samples; checked by the vertex case
        // The start radius leaves the edit work to do: growing begins with a tiny shape, denting
        // with 120000, while the farthest possible colour, white, lies only about 70600 from the
        // centre.
        fixcoef rec = editRecord(c.grows ? 100 : 120000);
        // The edits take a writable pointer, so each case works on its own copy of the photo.
        std::vector<pixeli> samples = photo;
        c.edit(samples.data(), 40, 30, &rec);
        int wrongSide = 0;
        for (const pixeli& s : samples) {
            int group[3];
            getgroup(getsegment(&s, &rec), group);
            const float* X = table(rec, c.table);
            const float d[3] = {X[group[0]], X[group[1]], X[group[2]]};
            const int side = face_side_test(d, group, &s, &rec);
            // After growing, a sample still outside its face (1) is wrong; after denting, one
            // still inside (-1) is.
            wrongSide += c.grows ? side == 1 : side == -1;
        }
        // The bisection stops within a unit of the plane: only colours right on it may stay there.
        EXPECT_LE(wrongSide, int(samples.size()) / 50) << c.name;
    }
}

TEST(PolyhedronEdit, SamplesAlreadyOnTheWantedSideChangeNothing)
{
    fixcoef grow = editRecord(30000);
    fixcoef before = grow;
    // Offsets of at most 1000 per channel lie well inside a radius of 30000. For the dent below,
    // offsets of 40000 and 28000 lie well beyond a radius of 100.
    std::vector<pixeli> inside = {{21000, 31000, 26000, 0}, {19000, 30500, 24000, 0}};
    jut_in(inside.data(), 2, 1, &grow);
    EXPECT_TRUE(sameDistances(grow, before));

    fixcoef dent = editRecord(100);
    before = dent;
    std::vector<pixeli> outside = {{60000, 30000, 25000, 0}, {20000, 2000, 25000, 0}};
    dnt_out(outside.data(), 2, 1, &dent);
    EXPECT_TRUE(sameDistances(dent, before));

    // A colour at the centre: getcontrib refuses it, no distance moves.
    fixcoef centre = editRecord(500);
    before = centre;
    pixeli c{20000, 30000, 25000, 0};
    // The edits run one after another on the same record, so the single compare at the end covers
    // the area edits and the point edit together.
    jut_in(&c, 1, 1, &centre);
    dnt_in(&c, 1, 1, &centre);
    ljut_out(c, &centre, 1);
    EXPECT_TRUE(sameDistances(centre, before));
}

TEST(PolyhedronEdit, PlaneSearchesAssignVertexValuesEvenAgainstTheirDirection)
{
    fixcoef rec = editRecord(1000);
    pixeli s = alongAxis(rec, 2, 5000);
    int group[3];
    float w[3];
    ASSERT_EQ(getcontrib(&s, group, w, &rec), 1);
    // The sample lies on axis 2, so one corner carries nearly all the weight; k is the slot in
    // which getcontrib put it.
    const int k = w[0] > 0.999f ? 0 : w[1] > 0.999f ? 1 : 2;
    float d[3] = {50000, 50000, 50000};
    // The start value does not hold the result back: swell_plane lowers 50000 to about 5050, and
    // push_plane below raises 10 to about 4950. A caller that wants movement in one direction only
    // has to test the side first.
    ASSERT_EQ(swell_plane(&s, group, w, d, &rec), 1);
    EXPECT_NEAR(d[k], 1.01f * 5000, 2.0f);   // smaller than before, still assigned
    float e[3] = {10, 10, 10};
    ASSERT_EQ(push_plane(&s, group, w, e, &rec), 1);
    EXPECT_NEAR(e[k], 0.99f * 5000, 2.0f);
}

TEST(PolyhedronEdit, JutOutMovesTheCallersSamplesOutward)
{
    fixcoef rec = editRecord(100);
    pixeli s[2] = {{21000, 30000, 25000, 7}, {65000, 30000, 25000, 7}};
    // Offsets from the centre grow by a tenth: 1000 becomes 1100, giving 21100, while 45000
    // becomes 49500, and 69500 is cut to 65535. Channels level with the centre and the alpha keep
    // their values.
    jut_out(s, 2, 1, &rec);
    EXPECT_EQ(s[0].r, 21100);
    EXPECT_EQ(s[0].g, 30000);
    EXPECT_EQ(s[1].r, 65535);   // clamped
    EXPECT_EQ(s[0].a, 7);
}

TEST(PolyhedronEdit, OneTrialPerDistinctColourOfALargeArea)
{
    // A 2000 x 2000 sample rectangle of one colour is one edit, not four million.
    const int w = 2000, h = 2000;
    std::vector<pixeli> area(size_t(w) * h, pixeli{50000, 10000, 8000, 65535});
    fixcoef big = editRecord(100);
    // The return value is the number of distinct colours tried, not the number of samples.
    EXPECT_EQ(areaEdit(AreaEdit::JutIn, area.data(), w, h, &big), 1);

    // The result is that of the single colour.
    fixcoef one = editRecord(100);
    pixeli single = area[0];
    jut_in(&single, 1, 1, &one);
    EXPECT_TRUE(sameDistances(big, one));

    // Interleaved colours are each tried once, in the order they first appear.
    std::vector<pixeli> mixed;
    // Each of the three colours occurs 1000 times and never twice in a row, so comparing a sample
    // with its predecessor alone would not find the repeats.
    for (int i = 0; i < 3000; ++i)
        mixed.push_back(i % 3 == 0 ? pixeli{50000, 10000, 8000, 0} : i % 3 == 1 ? pixeli{9000, 9000, 60000, 0}
                                                                                : pixeli{40000, 40000, 1000, 0});
    fixcoef rec = editRecord(100);
    EXPECT_EQ(areaEdit(AreaEdit::DntOut, mixed.data(), 3000, 1, &rec), 3);
}

TEST(PolyhedronEdit, DistinctColoursOnWorkersGiveTheSerialRecord)
{
    // 20000 different colours in random order around the centre: many of them move faces that
    // later samples share, so many side tests found before the edit are taken again.
    std::vector<pixeli> colours;
    // areaEditOfDistinctColours is given this list directly, so repeats have to be kept out here.
    ColourSet seen;
    // A constant seed gives the same colours on each run, so a mismatch can be reproduced.
    uint32_t noise = 2024;
    while (colours.size() < 20000) {
        auto next = [&] {
            // Unsigned arithmetic wraps at 32 bits by definition. The upper 16 bits are used
            // because the low bits of such a generator repeat after short periods; the result lies
            // in -20000..20000.
            noise = noise * 1664525u + 1013904223u;
            return int(noise >> 16) % 40001 - 20000;
        };
        // Clauses in braces are evaluated left to right, so red, green and blue take their draws
        // in a fixed order.
        const pixeli c{uint16_t(kCentre[0] + next()), uint16_t(kCentre[1] + next()), uint16_t(kCentre[2] + next()), 0};
        if (seen.insert(c))
            colours.push_back(c);
    }
    // JutOut is not in the list: it moves the samples it is given, while here one samples vector
    // feeds the serial run and both worker runs.
    const AreaEdit edits[] = {AreaEdit::JutIn, AreaEdit::JutMid, AreaEdit::DntOut, AreaEdit::DntMid, AreaEdit::DntIn};
    for (AreaEdit edit : edits) {
        const bool grows = edit == AreaEdit::JutIn || edit == AreaEdit::JutMid;
        const fixcoef start = editRecord(grows ? 2000 : 60000);
        fixcoef serial = start;
        std::vector<pixeli> samples = colours;
        setZorvantaRenderThreads(1);
        ASSERT_EQ(areaEdit(edit, samples.data(), int(samples.size()), 1, &serial), 20000);
        // Without a real change, the comparisons below would hold even if the workers did nothing.
        ASSERT_FALSE(sameDistances(serial, start)) << int(edit);
        // The run with one worker tells a difference in the distinct-colour path itself from one
        // that threading brings in.
        for (int workers : {1, 4}) {
            setZorvantaRenderThreads(workers);
            fixcoef parallel = start;
            EXPECT_EQ(areaEditOfDistinctColours(edit, samples.data(), int(samples.size()), &parallel), 20000);
            EXPECT_TRUE(sameDistances(parallel, serial)) << int(edit) << ", " << workers << " workers";
        }
    }
    // The setting outlives this test. The ASSERTs above run while the count is 1, so an early
    // return leaves it at 1 as well.
    setZorvantaRenderThreads(1);
}

TEST(PolyhedronEdit, ColourSetTellsNewColoursFromSeenOnes)
{
    ColourSet set;
    EXPECT_TRUE(set.insert({1, 2, 3, 0}));
    EXPECT_FALSE(set.insert({1, 2, 3, 99}));   // alpha is not part of a colour
    EXPECT_TRUE(set.insert({3, 2, 1, 0}));
    EXPECT_FALSE(set.insert({1, 2, 3, 0}));
    // The 5000 colours differ in red, none equals the two inserted above, and the largest blue,
    // 4999 * 13 = 64987, does not wrap.
    int fresh = 0;
    for (int i = 0; i < 5000; ++i)   // grows past its first size
        fresh += set.insert({uint16_t(i), uint16_t(i * 7), uint16_t(i * 13), 0});
    EXPECT_EQ(fresh, 5000);
}

TEST(PolyhedronEdit, MedianPrefilterOnlyWithFlagAndThreeByThree)
{
    std::vector<pixeli> samples(25, pixeli{100, 100, 100, 0});
    samples[12] = {60000, 60000, 60000, 0};   // one white speck in the middle
    fixcoef plain = editRecord(100);
    int n = 0;
    // When no filtering takes place, the caller's own pointer comes back and n is the full sample
    // count.
    EXPECT_EQ(median_prefilter(samples.data(), 5, 5, &plain, &n), samples.data());
    EXPECT_EQ(n, 25);

    fixcoef filtered = editRecord(100, kZorvFlagMedianSamples);
    // A 3 by 3 window fits at (5 - 2) * (5 - 2) = 9 places. Each of them contains the speck at row
    // 2, column 2, but eight of the nine values are 100, so the median is too.
    pixeli* medians = median_prefilter(samples.data(), 5, 5, &filtered, &n);
    ASSERT_NE(medians, samples.data());
    EXPECT_EQ(n, 9);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(medians[i].r, 100);   // the speck is filtered out
    // A filtered result is a buffer of its own that the caller frees. The ASSERT above keeps this
    // call from reaching the vector's storage.
    zorvFree(medians);

    // With a height of 1 no 3 by 3 window fits, so the input comes back even with the flag set.
    EXPECT_EQ(median_prefilter(samples.data(), 25, 1, &filtered, &n), samples.data());   // a row of colours
    EXPECT_EQ(n, 25);
}

TEST(PolyhedronEdit, PointEditsScaleTheFaceCorners)
{
    fixcoef rec = editRecord(1000);
    const pixeli s = alongAxis(rec, 3, 5000);   // pure negative red
    ljut_in(s, &rec, 1);
    EXPECT_FLOAT_EQ(rec.l_in[3], 1000 * (1 + 0.07f));
    ldnt_in(s, &rec, 1);
    // The dent nearly undoes the jut but not exactly: 1000 * 1.07 * 0.9346 = 1000.022.
    EXPECT_NEAR(rec.l_in[3], 1000 * 1.07f * (1 - 0.0654f), 1e-3f);
    EXPECT_NEAR(rec.l_in[3] / 1000, 1.00002f, 1e-5f);
    ldnt_out(s, &rec, 2);
    // The step count multiplies the rate and is not compounded: two steps give 1000 * (1 - 0.1308)
    // = 869.2, where two single dents would give about 873.5.
    EXPECT_FLOAT_EQ(rec.l_out[3], 1000 * (1 - 0.0654f * 2));
    ljut_mid(s, &rec, 1);
    EXPECT_FLOAT_EQ(rec.l_mid[3], 1000 * 1.07f);
    EXPECT_EQ(rec.l_mid[0], 1000);
}

TEST(PolyhedronEdit, SyntheticForegroundStaysOnTheFarSideOfTheHueCircle)
{
    struct Case {
        pixeli centre;
        int count;
    };
    // Grey, near-black and near-white centres have no usable hue, so generate_fakefg returns 0 for
    // them.
    const Case cases[] = {
        {{0, 65535, 0, 0}, 10000},          {{8000, 42000, 9000, 0}, 10000}, {{30000, 30000, 30000, 0}, 0},
        {{1000, 2000, 1500, 0}, 0},         {{64000, 65000, 63000, 0}, 0},
    };
    for (const Case& c : cases) {
        fixcoef rec = sphereRecord(c.centre.r, c.centre.g, c.centre.b, 1, 1, 1, 0);
        pixeli* buffer = nullptr;
        EXPECT_EQ(generate_fakefg(&buffer, &rec), c.count);
        // A buffer is handed out even when the count is 0, so it has to be freed in that case too.
        ASSERT_NE(buffer, nullptr);
        if (c.count && c.centre.r == 0) {
            // Pure green: every coloured entry has green as its smallest channel.
            for (int i = 0; i < c.count; ++i) {
                const pixeli& e = buffer[i];
                if (e.r == 65535 && e.g == 65535 && e.b == 65535)
                    continue;
                EXPECT_LE(e.g, e.r);
                EXPECT_LE(e.g, e.b);
            }
        }
        // Freed before the next call, which stores a new buffer in the same pointer.
        zorvFree(buffer);
        ASSERT_EQ(generate_fakefg2(&buffer, &rec, 0.1f), 10000);   // no achromatic test
        zorvFree(buffer);
    }
}

TEST(PolyhedronEdit, HsvRoundTrip)
{
    const float colours[][3] = {{1, 0, 0}, {0.2f, 0.9f, 0.3f}, {0.1f, 0.2f, 0.8f}, {0.5f, 0.5f, 0.5f}, {0, 0, 0}};
    for (const auto& c : colours) {
        float h, s, v, r, g, b;
        rgb_to_hsv(c[0], c[1], c[2], &h, &s, &v);
        // Hue runs over a half-open circle of six units. Grey and black have no hue of their own
        // but must still give a number in range; a NaN would fail both bounds.
        EXPECT_GE(h, 0.0f);
        EXPECT_LT(h, 6.0f);
        hsv_to_rgb(h, s, v, &r, &g, &b);
        EXPECT_NEAR(r, c[0], 1e-5f);
        EXPECT_NEAR(g, c[1], 1e-5f);
        EXPECT_NEAR(b, c[2], 1e-5f);
    }
    float h, s, v;
    rgb_to_hsv(0, 1, 0, &h, &s, &v);
    // One unit is 60 degrees, with red at 0, so green at 120 degrees is 2.
    EXPECT_FLOAT_EQ(h, 2);
}

TEST(PolyhedronEdit, ShapeResetsAndNesting)
{
    fixcoef rec = editRecord(0);
    makesmallestshape(&rec);
    EXPECT_EQ(rec.l_out[65], 1.0f);
    makesphereshape(500, 7, &rec);   // any other value is the outer polyhedron
    EXPECT_EQ(rec.l_out[10], 500);
    // The middle distances still hold the 1 from makesmallestshape, so the call above changed the
    // outer shape alone.
    EXPECT_EQ(rec.l_mid[10], 1);

    // Sets the same three distances on every axis and reads back vertex 4. The inputs break the
    // order in <= mid <= out on purpose; modes 0, 1 and 2 name the shape that keeps its distance
    // while the others are brought to it, and other modes change nothing.
    auto nested = [](float in, float mid, float out, int mode) {
        fixcoef r = editRecord(0);
        for (int i = 0; i < kZorvAxisCount; ++i)
            r.l_in[i] = in, r.l_mid[i] = mid, r.l_out[i] = out;
        remove_inconsistence(mode, &r);
        return std::vector<float>{r.l_in[4], r.l_mid[4], r.l_out[4]};
    };
    EXPECT_EQ(nested(300, 200, 100, 0), (std::vector<float>{300, 300, 300}));
    EXPECT_EQ(nested(300, 200, 100, 1), (std::vector<float>{200, 200, 200}));
    EXPECT_EQ(nested(300, 200, 100, 2), (std::vector<float>{100, 100, 100}));
    EXPECT_EQ(nested(300, 200, 100, 3), (std::vector<float>{300, 200, 100}));
    EXPECT_EQ(nested(300, 200, 100, -1), (std::vector<float>{300, 200, 100}));
}
