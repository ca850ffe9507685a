/*
 * Checks the search for a screen's backing colour on small synthetic images whose answer is known
 * beforehand. The projection used to measure chroma is tested by itself first; the detection tests
 * then cover a found backing, a failed search, colour limits and the smallest accepted share of
 * the image. A return of 1 means a colour was accepted and -1 that none was, but the output pixel
 * can change in both cases. The worker count is shared by all tests of the process, so the fixture
 * puts it back after each one.
 */
#include "zorv_autodetect.h"

#include "KeyerTestAllocator.h"
#include "KeyerTestRecords.h"
#include "ZorvThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

namespace {

constexpr pixeli kAutodetectGreen{8000, 42000, 9000, 65535};
constexpr pixeli kBlue{6000, 12000, 50000, 65535};
// Four different small values, so that a write to a single channel of an output shows up.
constexpr pixeli kUntouched{1, 2, 3, 4};

std::vector<pixeli> uniform(int w, int h, pixeli c)
{
    return std::vector<pixeli>(size_t(w) * size_t(h), c);
}

// Rows from the top in the first colour, the rest in the second.
std::vector<pixeli> split(int w, int h, int rows, pixeli top, pixeli bottom)
{
    // Starts from the bottom colour and overwrites the first rows * w pixels, so rows must not
    // exceed h.
    std::vector<pixeli> image = uniform(w, h, bottom);
    std::fill(image.begin(), image.begin() + ptrdiff_t(rows) * w, top);
    return image;
}

class Detection : public testing::Test {
protected:
    void TearDown() override { setZorvantaRenderThreads(1); }
};

} // namespace

TEST(ChromaProjection, MeasuresDistanceTowardsGrey)
{
    float along[4], across[4];
    pix_backcolor_proc(&kAutodetectGreen, along, across);
    // Applies the three channel weights only; the offset in element 3 is added by the caller where
    // it is wanted.
    auto dot = [](const float* d, const pixeli& p) { return d[0] * p.r + d[1] * p.g + d[2] * p.b; };
    // 0 at the colour itself, its chroma length at grey, and grey is straight along the direction.
    EXPECT_NEAR(dot(along, kAutodetectGreen) + along[3], 0, 2);
    const pixeli grey{30000, 30000, 30000, 0};
    EXPECT_NEAR(dot(along, grey) + along[3], along[3], 1);
    EXPECT_NEAR(dot(across, grey), 0, 1);
    EXPECT_GT(along[3], 20000);

    const pixeli black{0, 0, 0, 0};
    // Black has no chroma and so no direction of its own. The result must still be a unit vector,
    // here (0, -0.707, 0.707), with a chroma length of 0 and no division by zero.
    pix_backcolor_proc(&black, along, across);
    EXPECT_FLOAT_EQ(along[0], 0);
    EXPECT_NEAR(along[1], -0.70710678f, 1e-6);
    EXPECT_NEAR(along[2], 0.70710678f, 1e-6);
    EXPECT_NEAR(across[0], -0.81649658f, 1e-6);
    EXPECT_EQ(along[3], 0);
}

TEST_F(Detection, UniformGreenIsItsOwnBacking)
{
    for (int workers : {1, 4}) {
        setZorvantaRenderThreads(workers);
        std::vector<pixeli> image = uniform(40, 30, kAutodetectGreen);
        pixeli out = kUntouched;
        EXPECT_EQ(autodetection_bgcolor(image.data(), 40, 30, &out, nullptr, nullptr), 1);
        EXPECT_EQ(out.r, kAutodetectGreen.r);
        EXPECT_EQ(out.g, kAutodetectGreen.g);
        EXPECT_EQ(out.b, kAutodetectGreen.b);
        // Only the three colour channels are written on success; the caller's alpha stays.
        EXPECT_EQ(out.a, kUntouched.a);
    }
}

TEST_F(Detection, FindsTheBackingOfAPhotoWithASubject)
{
    const int w = 160, h = 120;
    std::vector<pixeli> photo = screenPhoto(w, h, kAutodetectGreen);
    pixeli out = kUntouched;
    setZorvantaRenderThreads(1);
    ASSERT_EQ(autodetection_bgcolor(photo.data(), w, h, &out, nullptr, nullptr), 1);
    // The mean of the shaded, noisy backing: close to the backing colour, far from the subjects.
    EXPECT_NEAR(out.r, kAutodetectGreen.r, 300);
    // Shading lowers the mean green: 42000 * 0.975 = 40950, give or take 600.
    EXPECT_NEAR(out.g, kAutodetectGreen.g * 0.975, 600);
    EXPECT_NEAR(out.b, kAutodetectGreen.b, 300);
    setZorvantaRenderThreads(4);
    pixeli threaded = kUntouched;
    ASSERT_EQ(autodetection_bgcolor(photo.data(), w, h, &threaded, nullptr, nullptr), 1);
    // Exact equality, with no tolerance: splitting the work over four workers must not change the
    // mean at all.
    EXPECT_EQ(std::make_tuple(threaded.r, threaded.g, threaded.b), std::make_tuple(out.r, out.g, out.b));
}

TEST_F(Detection, FailuresLeaveTheOutputAlone)
{
    struct Case {
        const char* name;
        std::vector<pixeli> image;
    };
    const Case cases[] = {
        {"red backing lies outside the searched hues", uniform(30, 20, pixeli{50000, 5000, 6000, 0})},
        {"no saturated pixel", uniform(30, 20, pixeli{30000, 30500, 29500, 0})},
        {"black", uniform(30, 20, pixeli{0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        std::vector<pixeli> image = c.image;
        pixeli out = kUntouched;
        EXPECT_EQ(autodetection_bgcolor(image.data(), 30, 20, &out, nullptr, nullptr), -1) << c.name;
        // Compares the whole pixel, alpha included, so a partial write before the failure is
        // caught too.
        EXPECT_EQ(std::memcmp(&out, &kUntouched, sizeof out), 0) << c.name;
    }
    pixeli out = kUntouched;
    EXPECT_EQ(autodetection_bgcolor(nullptr, 30, 20, &out, nullptr, nullptr), -1);
    std::vector<pixeli> image = uniform(30, 20, kAutodetectGreen);
    EXPECT_EQ(autodetection_bgcolor(image.data(), 0, 20, &out, nullptr, nullptr), -1);
    {
        // The inner scope ends the forced allocation failures before the final comparison.
        FailingAllocations failing;
        EXPECT_EQ(autodetection_bgcolor(image.data(), 30, 20, &out, nullptr, nullptr), -1);
    }
    EXPECT_EQ(std::memcmp(&out, &kUntouched, sizeof out), 0);
}

TEST_F(Detection, KindsAndBoundsRejectAPeakAndTryTheNext)
{
    // A blue screen with a green area of a third of the photo.
    const int w = 30, h = 30;
    // 10 of 30 rows are green, so the peaks hold 300 and 600 of the 900 pixels and blue is tried
    // first.
    std::vector<pixeli> image = split(w, h, 10, kAutodetectGreen, kBlue);
    pixeli out = kUntouched;
    ASSERT_EQ(autodetection_bgcolor(image.data(), w, h, &out, nullptr, nullptr), 1);
    EXPECT_EQ(out.b, kBlue.b);   // the larger peak
    ASSERT_EQ(autodetection_bgcolor_green(image.data(), w, h, &out, nullptr, nullptr), 1);
    EXPECT_EQ(out.g, kAutodetectGreen.g);  // the blue peak is passed over
    ASSERT_EQ(autodetection_bgcolor_blue(image.data(), w, h, &out, nullptr, nullptr), 1);
    EXPECT_EQ(out.b, kBlue.b);

    // Upper limits for r, g and b. Blue's 50000 exceeds 20000 and is rejected; green's 9000
    // passes, so the smaller peak wins.
    const int noMoreBlueThan[3] = {65535, 65535, 20000};
    ASSERT_EQ(autodetection_bgcolor(image.data(), w, h, &out, nullptr, noMoreBlueThan), 1);
    EXPECT_EQ(out.g, kAutodetectGreen.g);
    // Lower limits. Neither blue (red 6000) nor green (red 8000) reaches 30000, so both peaks are
    // tried and refused.
    const int atLeastRed[3] = {30000, 0, 0};
    out = kUntouched;
    EXPECT_EQ(autodetection_bgcolor(image.data(), w, h, &out, atLeastRed, nullptr), -1);
    EXPECT_EQ(out.g, kAutodetectGreen.g);   // the last rejected candidate
    // Green only on a pure blue screen: nothing left to try.
    std::vector<pixeli> blue = uniform(w, h, kBlue);
    out = kUntouched;
    EXPECT_EQ(autodetection_bgcolor_green(blue.data(), w, h, &out, nullptr, nullptr), -1);
    // A refused candidate is left in the output even though the call returns -1, so callers must
    // test the return value and not the pixel.
    EXPECT_EQ(out.b, kBlue.b);
}

TEST_F(Detection, APeakOfFivePercentOrLessIsNeverChosen)
{
    // 5 % of saturated green in grey: the only peak, too small.
    const int w = 20, h = 20;
    // One row of 20 pixels out of 400 is exactly 5 %, which pins the limit as exclusive: a peak
    // must hold more than that.
    std::vector<pixeli> image = split(w, h, 1, kAutodetectGreen, pixeli{30000, 30000, 30000, 0});
    pixeli out = kUntouched;
    EXPECT_EQ(autodetection_bgcolor(image.data(), w, h, &out, nullptr, nullptr), -1);
    image = split(w, h, 2, kAutodetectGreen, pixeli{30000, 30000, 30000, 0});   // 10 %
    EXPECT_EQ(autodetection_bgcolor(image.data(), w, h, &out, nullptr, nullptr), 1);
    EXPECT_EQ(out.g, kAutodetectGreen.g);
}
