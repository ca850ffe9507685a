#include "zorv_histkey.h"

#include "KeyerTestAllocator.h"
#include "KeyerTestRecords.h"
#include "ZorvThread.h"
#include "zorv_coef.h"
#include "zorv_driver.h"
#include "zorv_edit.h"
#include "zorv_edit_p.h"
#include "zorv_select.h"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>
#include <vector>

using namespace zorv_detail;

namespace {

constexpr pixeli kGreen{8000, 42000, 9000, 65535};
constexpr int kHistkeyServiceFlags = kZorvFlagNoPlate | kZorvFlagFloatKernels;

// A record with its backing selected at the green of screenPhoto.
fixcoef selectedRecord(int flag = kHistkeyServiceFlags)
{
    fixcoef rec = sphereRecord(0, 0, 0, 0, 0, 0, flag);
    pixeli backing = kGreen;
    zorvanta_select_bg(&backing, &rec);
    return rec;
}

// A small photo with many repeated colours: a few hundred distinct ones over a few thousand pixels.
std::vector<pixeli> repetitiveColours(int w, int h)
{
    std::vector<pixeli> image = screenPhoto(w, h, kGreen);
    for (pixeli& p : image) {
        p.r &= 0xfe00;
        p.g &= 0xfe00;
        p.b &= 0xfe00;
    }
    return image;
}

class HistogramKeyingImage : public testing::Test {
protected:
    void TearDown() override { setZorvantaRenderThreads(1); }
};

} // namespace

TEST(HistogramKeyingParts, DistanceEntries)
{
    EXPECT_EQ(distanceEntry(0), 128);
    EXPECT_EQ(distanceEntry(-5000), 128);
    EXPECT_EQ(distanceEntry(63), 128);
    EXPECT_EQ(distanceEntry(64), 127);
    EXPECT_EQ(distanceEntry(1024 << 6), 0);
    EXPECT_EQ(distanceEntry((1025 << 6)), -1);
    EXPECT_LT(distanceEntry(200000), -100);
}

TEST(HistogramKeyingParts, DominantChannel)
{
    const pixeli green{0, 40000, 0, 0}, blue{0, 0, 40000, 0}, red{40000, 0, 0, 0};
    struct Case {
        pixeli colour;
        pixeli backing;
        float factor;
        bool dominated;
    };
    const Case cases[] = {
        {{10000, 10000, 10000, 0}, green, 1.0f, false},   // darker than 30720 in sum: never
        {{10000, 30000, 10000, 0}, green, 1.0f, true},    // green over twice blue, over red / 1.2
        {{26000, 30000, 10000, 0}, green, 1.0f, true},
        {{36000, 30000, 10000, 0}, green, 1.0f, false},
        {{20000, 30000, 20000, 0}, green, 1.0f, true},    // green not over twice blue: the factor test
        {{20000, 30000, 20000, 0}, green, 1.6f, false},
        {{20000, 20000, 30000, 0}, blue, 1.4f, true},
        {{20000, 20000, 30000, 0}, blue, 1.6f, false},
        {{30000, 20000, 20000, 0}, red, 5.0f, true},      // other backings: red the largest, no factor
        {{20000, 30000, 20000, 0}, red, 1.0f, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dominant_channel_test(&c.colour, &c.backing, c.factor), c.dominated)
            << c.colour.r << " " << c.colour.g << " " << c.colour.b;
}

TEST(HistogramKeyingParts, BoundarySearchHomesInOnTheEndOfDominance)
{
    const pixeli backing{8000, 42000, 9000, 0}, sample{20000, 44000, 21000, 0};
    pixeli q{}, half{};
    dominance_boundary_proc(&sample, &backing, &q, 1.0f, 1.0f);
    dominance_boundary_proc(&sample, &backing, &half, 0.5f, 1.0f);
    // q lies on the ray from the backing through the sample, beyond the sample.
    const double d[3] = {double(sample.r) - backing.r, double(sample.g) - backing.g, double(sample.b) - backing.b};
    const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double t = (double(q.r) - backing.r) / d[0];
    EXPECT_GT(t, 1);
    EXPECT_NEAR(q.g, backing.g + t * d[1], 20);   // each of the fifteen steps truncates
    EXPECT_NEAR(q.b, backing.b + t * d[2], 20);
    // Dominated just before it, no longer just after it.
    auto at = [&](double s) {
        return pixeli{uint16_t(q.r + s * d[0] / len), uint16_t(q.g + s * d[1] / len), uint16_t(q.b + s * d[2] / len), 0};
    };
    const pixeli before = at(-30), after = at(30);
    EXPECT_TRUE(dominant_channel_test(&before, &backing, 1.0f));
    EXPECT_FALSE(dominant_channel_test(&after, &backing, 1.0f));
    EXPECT_NEAR(half.g, (sample.g + q.g) / 2.0, 1);

    // A sample equal to the backing has no ray: it comes back as it is.
    pixeli out{1, 2, 3, 4};
    dominance_boundary_proc(&backing, &backing, &out, 1.0f, 1.0f);
    EXPECT_EQ(std::make_tuple(out.r, out.g, out.b, out.a), std::make_tuple(backing.r, backing.g, backing.b, uint16_t(4)));
}

TEST(HistogramKeyingParts, SkippingSamplesGivesTheRecordOfThePlainSequence)
{
    // Every pixel alone through the edit and remove_inconsistence, against the edit stream that skips
    // colours it already settled and samples on the wanted side.
    struct Case {
        AreaEdit edit;
        int mode;
        void (*plain)(pixeli*, int, int, fixcoef*);
        int flag;
    };
    const Case cases[] = {
        {AreaEdit::JutIn, 0, &jut_in, kHistkeyServiceFlags},
        {AreaEdit::DntOut, 2, &dnt_out, kHistkeyServiceFlags},
        {AreaEdit::DntMid, 2, &dnt_mid, 0},
        {AreaEdit::JutIn, 0, &jut_in, kZorvFlagRT},   // tool classes: every sample reaches the tools
    };
    const int w = 48, h = 36;
    std::vector<pixeli> image = repetitiveColours(w, h);
    for (const Case& c : cases) {
        fixcoef start = selectedRecord(c.flag);
        // Inconsistent on purpose: the first edit must still restore the nesting.
        start.l_in[3] = start.l_out[3] + 1000;
        start.l_mid[5] = start.l_out[5] + 500;
        fixcoef plain = start, skipping = start;
        for (pixeli p : image) {
            c.plain(&p, 1, 1, &plain);
            remove_inconsistence(c.mode, &plain);
        }
        EachSampleEdit stream(c.edit, c.mode, &skipping);
        for (const pixeli& p : image)
            stream.edit(p);
        EXPECT_EQ(stream.count(), image.size());
        EXPECT_TRUE(samePolyhedra(plain, skipping)) << int(c.edit) << " flag " << c.flag;
        EXPECT_FALSE(samePolyhedra(start, skipping)) << int(c.edit);
    }
}

TEST_F(HistogramKeyingImage, DentsTheForegroundAndKeysThePhoto)
{
    const int w = 96, h = 72;
    std::vector<pixeli> photo = screenPhoto(w, h, kGreen);
    fixcoef rec = selectedRecord();
    const fixcoef before = rec;
    EXPECT_EQ(histogram_proc(kGreen, photo.data(), w, h, &rec, false, true, true, false, true, 0.0f, 0.0f, 1.0f, 1.0f), 1);
    EXPECT_FALSE(samePolyhedra(before, rec));
    for (int i = 0; i < kZorvAxisCount; ++i) {
        EXPECT_LE(rec.l_in[i], rec.l_mid[i]);
        EXPECT_LE(rec.l_mid[i], rec.l_out[i]);
    }
    zorvcoef_begin(&rec);
    std::vector<pixeli> out(photo.size());
    doZorvProc(photo.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr);
    zorvcoef_finish(&rec);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const pixeli& o = out[size_t(y) * w + x];
            if (isScreenBacking(x, y, w, h)) {
                EXPECT_LT(o.a, 6554) << x << "," << y;   // no inner growth here: the backing keeps a trace
            }
            if (isScreenSubject(x, y, w, h)) {
                EXPECT_GT(o.a, 62250) << x << "," << y;
            }
        }
    }
}

TEST_F(HistogramKeyingImage, GridSamplesAreTheListOfEveryStrideThPixel)
{
    const int w = 150, h = 100, sx = 3, sy = 2;
    std::vector<pixeli> photo = screenPhoto(w, h, kGreen);
    std::vector<pixeli> sampled;
    for (int y = 0; y < h; y += sy)
        for (int x = 0; x < w; x += sx)
            sampled.push_back(photo[size_t(y) * w + x]);
    ASSERT_LE(sampled.size(), 10000u);   // below the grid form's cut
    fixcoef grid = selectedRecord(), list = grid;
    const int a = histogram_proc(kGreen, photo.data(), w, h, &grid, false, true, 0.2f, 0.1f, false, true, sx, sy, 1.0f, 1.02f);
    const int b = histogram_proc(kGreen, sampled.data(), w / sx, int(sampled.size()) / (w / sx), &list, false, true,
                                 true, false, true, 0.2f, 0.1f, 1.0f, 1.02f);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(samePolyhedra(grid, list));
}

TEST_F(HistogramKeyingImage, WorkersGiveTheSameRecord)
{
    const int w = 200, h = 150;
    std::vector<pixeli> photo = screenPhoto(w, h, kGreen);
    for (bool grid : {false, true}) {
        fixcoef one = selectedRecord(), four = one;
        auto run = [&](fixcoef* rec) {
            return grid ? histogram_proc(kGreen, photo.data(), w, h, rec, true, true, 0.0f, 0.5f, false, true, 1, 1, 1.0f, 1.02f)
                        : histogram_proc(kGreen, photo.data(), w, h, rec, true, true, true, false, true, 0.0f, 0.5f, 1.0f, 1.02f);
        };
        setZorvantaRenderThreads(1);
        const int a = run(&one);
        setZorvantaRenderThreads(4);
        const int b = run(&four);
        EXPECT_EQ(a, b);
        EXPECT_TRUE(samePolyhedra(one, four)) << grid;
    }
}

TEST_F(HistogramKeyingImage, TheListsLayoutDoesNotMatter)
{
    // The list form reads its samples in order whatever their width: one sample to a row, a width
    // that leaves a part of a group of four, and one row give the record of the photo's own layout.
    const int w = 97, h = 71;
    const std::vector<pixeli> photo = screenPhoto(w, h, kGreen);
    auto record = [&](int width, int height) {
        fixcoef rec = selectedRecord();
        std::vector<pixeli> samples = photo;
        EXPECT_EQ(histogram_proc(kGreen, samples.data(), width, height, &rec, true, true, true, false, true, 0.0f, 0.5f,
                                 1.0f, 1.02f),
                  1);
        return rec;
    };
    const fixcoef asTaken = record(w, h);
    EXPECT_TRUE(samePolyhedra(asTaken, record(1, w * h)));
    EXPECT_TRUE(samePolyhedra(asTaken, record(w * h, 1)));
    EXPECT_TRUE(samePolyhedra(asTaken, record(h, w)));
}

TEST_F(HistogramKeyingImage, CollapsedRangesAndMissingBuffersEditNothing)
{
    const int w = 64, h = 48;
    std::vector<pixeli> photo = screenPhoto(w, h, kGreen);
    fixcoef rec = selectedRecord();
    const fixcoef before = rec;
    // A widening of -1 narrows the backing range past nothing: no inner growth.
    EXPECT_EQ(histogram_proc(kGreen, photo.data(), w, h, &rec, true, false, false, false, false, -1.0f, 0.0f, 1.0f, 1.0f), 0);
    EXPECT_TRUE(samePolyhedra(before, rec));
    // Without it, the same call grows the inner polyhedron.
    EXPECT_EQ(histogram_proc(kGreen, photo.data(), w, h, &rec, true, false, false, false, false, 0.0f, 0.0f, 1.0f, 1.0f), 1);
    EXPECT_FALSE(samePolyhedra(before, rec));

    fixcoef untouched = before;
    {
        FailingAllocations failing;
        EXPECT_EQ(histogram_proc(kGreen, photo.data(), w, h, &untouched, true, true, true, false, true, 0.0f, 0.0f, 1.0f, 1.0f), 0);
        EXPECT_EQ(histogram_proc(kGreen, photo.data(), w, h, &untouched, true, true, 0.0f, 0.0f, false, true, 1, 1, 1.0f, 1.0f), 0);
    }
    EXPECT_TRUE(samePolyhedra(before, untouched));
    EXPECT_EQ(histogram_proc(kGreen, nullptr, w, h, &untouched, true, true, 0.0f, 0.0f, false, true, 0, -3, 1.0f, 1.0f), 0);
}
