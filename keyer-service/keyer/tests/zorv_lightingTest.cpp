#include "zorv_lighting.h"

#include "KeyerTestAllocator.h"
#include "KeyerTestRecords.h"
#include "ZorvThread.h"
#include "zorv_coef.h"
#include "zorv_driver.h"
#include "zorv_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace {

constexpr int kLightingServiceFlags = kZorvFlagNoPlate | kZorvFlagFloatKernels;

// A green backing whose red and blue count the column and row: every grid sample shows backing and
// its 3 x 3 mean tells where it was taken.
std::vector<pixeli> ramp(int w, int h)
{
    std::vector<pixeli> image(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image[size_t(y) * w + x] = {uint16_t(8000 + x), 42000, uint16_t(9000 + y), 65535};
    return image;
}

fixcoef rampRecord()
{
    fixcoef rec = sphereRecord(8100, 42000, 9075, 0, 0, 0, kLightingServiceFlags);
    return rec;
}

// A photo on a backing lit from one side: bright green on the left, dim on the right.
std::vector<pixeli> unevenlyLit(int w, int h)
{
    std::vector<pixeli> photo = screenPhoto(w, h, pixeli{8000, 42000, 9000, 65535});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!isScreenBacking(x, y, w, h))
                continue;
            pixeli& p = photo[size_t(y) * w + x];
            const float light = 1.2f - 0.5f * float(x) / float(w);   // 1.2 .. 0.7
            p.r = uint16_t(std::min(65535.0f, p.r * light));
            p.g = uint16_t(std::min(65535.0f, p.g * light));
            p.b = uint16_t(std::min(65535.0f, p.b * light));
        }
    }
    return photo;
}

// A record selected at the backing in the middle of unevenlyLit.
fixcoef litRecord(int flag)
{
    fixcoef rec = sphereRecord(0, 0, 0, 0, 0, 0, flag);
    pixeli middle{7600, 39900, 8550, 65535};
    zorvanta_select_bg(&middle, &rec);
    return rec;
}

class Lighting : public testing::Test {
protected:
    void TearDown() override
    {
        setZorvantaRenderThreads(1);
        setZorvantaAdjustLightingOuterGridBoundry(5);
    }
};

} // namespace

TEST_F(Lighting, GridTwelveSamplesThirteenPointsFivePixelsInside)
{
    const int w = 200, h = 150;
    std::vector<pixeli> image = ramp(w, h);
    fixcoef rec = rampRecord();
    ASSERT_EQ(rec.light_grid, 12);
    std::vector<pixeli> grid(13 * 13, pixeli{1, 1, 1, 1});
    generateAdjustLightingSimulatedFG(image.data(), nullptr, w, h, &rec, grid.data());
    const float cellW = float(w - 1) / 12, cellH = float(h - 1) / 12;
    for (int i = 0; i < 13; ++i) {
        for (int j = 0; j < 13; ++j) {
            const int x = int(float(i) * cellW) + (i == 0 ? 5 : 0) - (i == 12 ? 5 : 0);
            const int y = int(float(j) * cellH) + (j == 0 ? 5 : 0) - (j == 12 ? 5 : 0);
            const pixeli& c = grid[size_t(i) * 13 + size_t(j)];   // column by column
            EXPECT_EQ(std::make_tuple(c.r, c.g, c.b, c.a), std::make_tuple(8000 + x, 42000, 9000 + y, 65535))
                << i << "," << j;
        }
    }
    EXPECT_EQ(grid[0].r, 8005);
    EXPECT_EQ(grid[12 * 13].r, 8000 + w - 1 - 5);
}

TEST_F(Lighting, OuterGridBoundaryIsKeptWithinZeroToTen)
{
    for (auto [set, stored] : {std::pair{-3, 0}, std::pair{25, 10}, std::pair{7, 7}, std::pair{0, 0}}) {
        setZorvantaAdjustLightingOuterGridBoundry(set);
        EXPECT_EQ(getZorvantaAdjustLightingOuterGridBoundry(), stored);
    }
    // At 0 the outer samples sit on the edges; their 3 x 3 means are clamped into the image.
    const int w = 200, h = 150;
    std::vector<pixeli> image = ramp(w, h);
    fixcoef rec = rampRecord();
    std::vector<pixeli> grid(13 * 13);
    generateAdjustLightingSimulatedBG(image.data(), nullptr, w, h, &rec, grid.data());
    EXPECT_EQ(grid[0].r, 8000);         // (0 + 0 + 1) / 3
    EXPECT_EQ(grid[12 * 13].r, 8198);   // (198 + 199 + 199) / 3
}

TEST_F(Lighting, BackgroundModeInterpolatesTheSamples)
{
    const int w = 200, h = 150;
    std::vector<pixeli> image = ramp(w, h), out(image.size());
    fixcoef rec = rampRecord();
    generateAdjustLightingSimulatedBG(image.data(), out.data(), w, h, &rec, nullptr);
    for (int y = 0; y < h; y += 7) {
        int previous = 0;
        for (int x = 0; x < w; ++x) {
            const pixeli& p = out[size_t(y) * w + x];
            EXPECT_NEAR(p.g, 42000, 1);
            EXPECT_GE(p.r, 8005);
            EXPECT_LE(p.r, 8000 + w - 1 - 5);
            EXPECT_GE(p.r, previous);   // the grid's columns rise left to right
            previous = p.r;
            EXPECT_EQ(p.a, 65535);
        }
    }
    // Between two sample columns the colour is their blend.
    const int x = 30, y = 75;
    EXPECT_NEAR(out[size_t(y) * w + x].r, 8000 + x, 2);
}

TEST_F(Lighting, ForegroundModeSwapsTheLocalBackingForTheFlatOne)
{
    const int w = 160, h = 120;
    std::vector<pixeli> photo = unevenlyLit(w, h), out(photo.size());
    fixcoef rec = litRecord(kLightingServiceFlags);
    generateAdjustLightingSimulatedFG(photo.data(), out.data(), w, h, &rec, nullptr);
    // Backing far from the subjects comes out nearer the flat backing colour, on both sides (as far
    // as its saturation resembles the backing's).
    const pixeli flat{uint16_t(rec.center_r), uint16_t(rec.center_g), uint16_t(rec.center_b), 0};
    for (int x : {3, w - 4}) {
        const pixeli& p = out[size_t(5) * w + x];
        const pixeli& s = photo[size_t(5) * w + x];
        EXPECT_LT(std::abs(p.g - flat.g), std::abs(s.g - flat.g) / 2) << x;
        EXPECT_EQ(p.a, 65535);
    }
    // Cells holding subject pixels are painted with the flat backing colour.
    const pixeli& red = out[size_t(h / 2) * w + w / 4];
    EXPECT_EQ(std::make_tuple(red.r, red.g, red.b), std::make_tuple(flat.r, flat.g, flat.b));
}

TEST_F(Lighting, EveryRowOfAFlaggedCellIsPainted)
{
    // Cells of 20 x 10.8 px; with 4 workers the bands of 32 rows cut the cells of rows 22..32 and
    // 55..64. One subject pixel sits on the first row of the one cell and near the last row of the
    // other, so the cell is flagged after some of its rows were already simulated.
    const int w = 241, h = 131;
    const pixeli subject{50000, 6000, 5000, 65535};
    std::vector<pixeli> image = ramp(w, h);
    image[size_t(22) * w + 45] = subject;
    image[size_t(63) * w + 150] = subject;
    const float cellW = float(w - 1) / 12, cellH = float(h - 1) / 12;
    const float invW = 1 / cellW, invH = 1 / cellH;
    auto cellOf = [&](int x, int y) { return std::make_pair(int(float(x) * invW), int(float(y) * invH)); };
    const std::pair<int, int> flagged[] = {cellOf(45, 22), cellOf(150, 63)};
    // Elsewhere the background mode gives the grid colours mixed bilinearly, column by column.
    std::vector<pixeli> reference(image.size());
    {
        fixcoef rec = rampRecord();
        std::vector<pixeli> grid(13 * 13);
        doAdjustLighting(image.data(), nullptr, w, h, 12, 2550, &rec, grid.data(), 1);
        auto split = [](float g, int* i0, int* i1, float* f) {
            const float fl = std::floor(g);
            *i0 = std::clamp(int(fl), 0, 12);
            *i1 = std::min(*i0 + 1, 12);
            *f = g - fl;
        };
        for (int y = 0; y < h; ++y) {
            int j0, j1;
            float fy;
            split(float(y) * invH, &j0, &j1, &fy);
            for (int x = 0; x < w; ++x) {
                int i0, i1;
                float fx;
                split(float(x) * invW, &i0, &i1, &fx);
                const float w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy, w10 = fx * (1 - fy), w11 = fx * fy;
                auto mix = [&](uint16_t pixeli::*c) {
                    const float v = w00 * float(grid[size_t(i0 * 13 + j0)].*c) + w01 * float(grid[size_t(i0 * 13 + j1)].*c) +
                                    w10 * float(grid[size_t(i1 * 13 + j0)].*c) + w11 * float(grid[size_t(i1 * 13 + j1)].*c);
                    return uint16_t(std::clamp(v, 0.0f, 65535.0f));
                };
                reference[size_t(y) * w + x] = {mix(&pixeli::r), mix(&pixeli::g), mix(&pixeli::b), 65535};
            }
        }
    }
    for (int workers : {1, 4}) {
        for (int mode : {0, 1}) {
            setZorvantaRenderThreads(workers);
            fixcoef rec = rampRecord();
            const pixeli flat{uint16_t(rec.center_r), uint16_t(rec.center_g), uint16_t(rec.center_b), 65535};
            std::vector<pixeli> out(image.size());
            doAdjustLighting(image.data(), out.data(), w, h, 12, 2550, &rec, nullptr, mode);
            int painted = 0;
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const pixeli& p = out[size_t(y) * w + x];
                    const bool isFlat = std::tie(p.r, p.g, p.b, p.a) == std::tie(flat.r, flat.g, flat.b, flat.a);
                    const std::pair<int, int> cell = cellOf(x, y);
                    if (std::find(std::begin(flagged), std::end(flagged), cell) != std::end(flagged)) {
                        ASSERT_TRUE(isFlat) << workers << " workers, mode " << mode << " at " << x << ", " << y;
                        ++painted;
                    } else if (mode == 1) {
                        ASSERT_EQ(std::tie(p.r, p.g, p.b, p.a), std::tie(reference[size_t(y) * w + x].r,
                                                                         reference[size_t(y) * w + x].g,
                                                                         reference[size_t(y) * w + x].b,
                                                                         reference[size_t(y) * w + x].a))
                            << workers << " workers at " << x << ", " << y;
                    }
                }
            }
            EXPECT_EQ(painted, 20 * 11 + 20 * 10);
        }
    }
}

TEST_F(Lighting, WorkersGiveTheSameBytesAsOne)
{
    // 4 bands of 37 rows cut through the grid's cells, some of which hold subject pixels.
    const int w = 211, h = 150;
    std::vector<pixeli> photo = unevenlyLit(w, h);
    for (int mode : {0, 1}) {
        fixcoef rec = litRecord(kLightingServiceFlags);
        std::vector<pixeli> one(photo.size()), four(photo.size());
        setZorvantaRenderThreads(1);
        doAdjustLighting(photo.data(), one.data(), w, h, 12, 2550, &rec, nullptr, mode);
        setZorvantaRenderThreads(4);
        doAdjustLighting(photo.data(), four.data(), w, h, 12, 2550, &rec, nullptr, mode);
        EXPECT_TRUE(sameBytes(one, four)) << mode;
        EXPECT_FALSE(sameBytes(one, photo));
    }
    // Through the driver's pre-pass too.
    fixcoef rec = litRecord(kLightingServiceFlags | kZorvFlagLighting);
    zorvcoef_begin(&rec);
    std::vector<pixeli> one(photo.size()), four(photo.size());
    setZorvantaRenderThreads(1);
    doZorvProc(photo.data(), one.data(), nullptr, nullptr, w, h, &rec, nullptr);
    setZorvantaRenderThreads(4);
    doZorvProc(photo.data(), four.data(), nullptr, nullptr, w, h, &rec, nullptr);
    zorvcoef_finish(&rec);
    EXPECT_TRUE(sameBytes(one, four));
}

TEST_F(Lighting, ThePrePassEvensOutTheBackingsMatte)
{
    const int w = 200, h = 150;
    std::vector<pixeli> photo = unevenlyLit(w, h);
    auto backingSpread = [&](int flag) {
        fixcoef rec = litRecord(flag);
        zorvcoef_begin(&rec);
        std::vector<pixeli> out(photo.size());
        doZorvProc(photo.data(), out.data(), nullptr, nullptr, w, h, &rec, nullptr);
        zorvcoef_finish(&rec);
        double sum = 0, sumSq = 0;
        int n = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                if (!isScreenBacking(x, y, w, h))
                    continue;
                const double a = out[size_t(y) * w + x].a;
                sum += a;
                sumSq += a * a;
                ++n;
            }
        }
        const double mean = sum / n;
        return std::sqrt(std::max(0.0, sumSq / n - mean * mean));
    };
    const double without = backingSpread(kLightingServiceFlags), with = backingSpread(kLightingServiceFlags | kZorvFlagLighting);
    EXPECT_GT(without, 3000);   // the dim side keys partly opaque
    EXPECT_LT(with, without / 2);
}

TEST_F(Lighting, NoBackingSampleLeavesTheCopy)
{
    const int w = 40, h = 30;
    std::vector<pixeli> red(size_t(w) * h, pixeli{50000, 6000, 5000, 65535}), out(red.size());
    fixcoef rec = litRecord(kLightingServiceFlags);
    generateAdjustLightingSimulatedFG(red.data(), out.data(), w, h, &rec, nullptr);
    EXPECT_TRUE(sameBytes(out, red));
    std::vector<pixeli> grid(169, pixeli{1, 2, 3, 4});
    generateAdjustLightingSimulatedFG(red.data(), nullptr, w, h, &rec, grid.data());
    EXPECT_EQ(grid[0].r, 1);   // nothing written
    rec.light_grid = 0;
    std::vector<pixeli> untouched(red.size(), pixeli{7, 7, 7, 7});
    generateAdjustLightingSimulatedFG(red.data(), untouched.data(), w, h, &rec, nullptr);
    EXPECT_EQ(untouched[0].r, 7);
}

TEST_F(Lighting, DifferenceKeyAgainstAPlate)
{
    const float backing[3] = {8000, 42000, 9000};
    // The backing's own hue and relative saturation (similarity 1), and a red (similarity 0).
    std::vector<pixeli> src = {{7200, 37800, 8100, 100}, {50000, 6000, 5000, 100}};
    std::vector<pixeli> plate = {{7000, 40000, 8000, 0}, {1000, 1000, 1000, 0}}, dst(2);
    generateDiffKeyBasedAdjustLightingSimulatedFG(src.data(), plate.data(), dst.data(), 2, 1, backing);
    EXPECT_EQ(std::make_tuple(dst[0].r, dst[0].g, dst[0].b, dst[0].a),
              std::make_tuple(7200 - 7000 + 8000, 37800 - 40000 + 42000, 8100 - 8000 + 9000, 65535));
    EXPECT_EQ(std::make_tuple(dst[1].r, dst[1].g, dst[1].b, dst[1].a), std::make_tuple(50000, 6000, 5000, 65535));
}

TEST_F(Lighting, FloatFormsFollowTheSixteenBitOnes)
{
    const int w = 120, h = 90;
    std::vector<pixeli> photo = unevenlyLit(w, h), wide(photo.size());
    fixcoef rec = litRecord(kLightingServiceFlags);
    generateAdjustLightingSimulatedFG(photo.data(), wide.data(), w, h, &rec, nullptr);
    std::vector<pixelf> src(photo.size()), dst(photo.size());
    for (size_t i = 0; i < photo.size(); ++i)
        src[i] = {float(photo[i].r), float(photo[i].g), float(photo[i].b), float(photo[i].a)};
    const std::vector<pixelf> original = src;
    generateAdjustLightingSimulatedFG_Float(src.data(), dst.data(), w, h, &rec, nullptr, 65535.0f);
    EXPECT_TRUE(sameBytes(src, original));
    for (size_t i = 0; i < photo.size(); ++i) {
        EXPECT_EQ(dst[i].r, float(wide[i].r));
        EXPECT_EQ(dst[i].g, float(wide[i].g));
        EXPECT_EQ(dst[i].a, 65535.0f);
    }
    // On a 0..2 scale the result comes back on that scale.
    for (pixelf& p : src)
        p = {p.r / 32767.5f, p.g / 32767.5f, p.b / 32767.5f, p.a / 32767.5f};
    generateAdjustLightingSimulatedBG_Float(src.data(), dst.data(), w, h, &rec, nullptr, 2.0f);
    std::vector<pixeli> background(photo.size());
    generateAdjustLightingSimulatedBG(photo.data(), background.data(), w, h, &rec, nullptr);
    for (size_t i = 0; i < photo.size(); i += 37)
        EXPECT_NEAR(dst[i].g, background[i].g / 32767.5f, 3.0f / 32767.5f) << i;
}

namespace {

// The similarity written out from its definition, each step in the precision it names, with the
// library's arc tangent, and the plate swap of the backing-plate form.
uint16_t swappedReference(uint16_t src, float f, uint16_t flat, uint16_t plate)
{
    float v = float(src) + f * (float(flat) - float(plate));
    v = v > 65535 ? 65535 : v;
    return v > 0 ? uint16_t(v) : 0;
}

float similarityReference(const pixeli& p, const pixeli& c)
{
    auto hueSat = [](const pixeli& q, float* hue, double* sat) {
        const float r = float(q.r) * (1.0f / 65535.0f), g = float(q.g) * (1.0f / 65535.0f),
                    b = float(q.b) * (1.0f / 65535.0f);
        const float y = 0.707106781f * (-2 * r + g + b), x = 0.707106781f * (b - g);
        const double s = std::sqrt(double(y) * y + double(x) * x);
        *sat = s < 0 ? 0 : s > 1 ? 1 : s;
        *hue = std::atan2(y, x) * 0.15915963f;
    };
    float hueC, hue;
    double satC, sat;
    hueSat(c, &hueC, &satC);
    hueSat(p, &hue, &sat);
    const float invSat = satC >= 0.05 ? float(1.0 / satC) : 0;
    double satRef = satC;
    if (satC >= 0.05) {
        sat *= invSat;
        satRef = 1;
    }
    if (hue - hueC > 0.5f)
        hue -= 1;
    else if (hueC - hue > 0.5f)
        hue += 1;
    const double dh = double(6 * hue) - double(6 * hueC), ds = sat - satRef;
    const double d = std::sqrt(dh * dh + ds * ds);
    double e = 1.5 * std::min(d, 1.0) - 0.25;
    e = e < 0 ? 0 : e > 1 ? 1 : e;
    return float(1 - e);
}

} // namespace

// The quick arc tangent settles only the pixels clearly like or unlike the backing: over colours all
// round the backing, and those where the similarity starts and stops falling, every pixel is the
// one the definition gives.
TEST_F(Lighting, SimilarityIsTheDefinitionsForEveryColour)
{
    const float backing[3] = {8000, 42000, 9000};
    const pixeli c16{8000, 42000, 9000, 0};
    std::vector<pixeli> src;
    for (int r = 0; r < 65536; r += 1111)
        for (int g = 0; g < 65536; g += 1013)
            for (int b = 0; b < 65536; b += 1087)
                src.push_back({uint16_t(r), uint16_t(g), uint16_t(b), 65535});
    // A fine ramp of hues away from the backing's across both edges of the falling band.
    for (int k = 0; k < 20000; ++k)
        src.push_back({uint16_t(8000 + k), 42000, uint16_t(9000 + k / 3), 65535});
    const int w = int(src.size());
    std::vector<pixeli> plate(src.size(), pixeli{7000, 40000, 8000, 65535}), dst(src.size());
    generateDiffKeyBasedAdjustLightingSimulatedFG(src.data(), plate.data(), dst.data(), w, 1, backing);
    int inBand = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        const float f = similarityReference(src[i], c16);
        inBand += f > 0 && f < 1 ? 1 : 0;
        const pixeli want = f != 0 ? pixeli{swappedReference(src[i].r, f, c16.r, plate[i].r),
                                            swappedReference(src[i].g, f, c16.g, plate[i].g),
                                            swappedReference(src[i].b, f, c16.b, plate[i].b), 65535}
                                   : pixeli{src[i].r, src[i].g, src[i].b, 65535};
        ASSERT_EQ(std::make_tuple(dst[i].r, dst[i].g, dst[i].b, dst[i].a),
                  std::make_tuple(want.r, want.g, want.b, want.a))
            << i;
    }
    EXPECT_GT(inBand, 1000);   // the falling band is covered, not only its two sides
}
