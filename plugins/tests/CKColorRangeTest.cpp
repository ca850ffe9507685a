#include "CKColorRange.h"
#include "CKVisionMask.h"

#include "CIFilterRegistry.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace ckfilter;

namespace {

// Points are stored flat as L, a, b, so the vector holds three floats per point and its size is
// three times the count.
CKLabPoints repeated(float L, float a, float b, size_t count)
{
    CKLabPoints points;
    for (size_t i = 0; i < count; ++i)
        points.insert(points.end(), {L, a, b});
    return points;
}

// A deterministic cloud around a centre, spread on each axis.
CKLabPoints cloud(float L, float a, float b, float spread, size_t count)
{
    CKLabPoints points;
    for (size_t i = 0; i < count; ++i) {
        // Sine and cosine stay within -1..1, so no coordinate leaves the centre by more than the
        // spread.
        const float t = float(i) * 0.61803398875f;
        points.insert(points.end(), {L + spread * std::sin(t * 7.1f), a + spread * std::cos(t * 3.3f),
                                     b + spread * std::sin(t * 5.7f + 1.0f)});
    }
    return points;
}

} // namespace

TEST(CKColorRange, ColourConversions)
{
    EXPECT_DOUBLE_EQ(CKLabABFromLegacyUnit(0), -128);
    EXPECT_DOUBLE_EQ(CKLabABFromLegacyUnit(1), 127);
    // The mapping is not a straight line, which would give 0.133 * 255 - 128 = -94.09. The
    // expected value matches sRGB encoding first, 0.133 to 0.4002, and then 0.4002 * 255 - 128 =
    // -25.95.
    EXPECT_NEAR(CKLabABFromLegacyUnit(0.133), -25.95, 0.01);
    EXPECT_NEAR(CKLegacyUnitFromLabAB(-128), 0, 1e-12);
    EXPECT_NEAR(CKLegacyUnitFromLabAB(127), 1, 1e-12);
    EXPECT_NEAR(CKSRGBDecode(0.5), 0.21404, 1e-5);
    double lab[3];
    CKLabFromLinearSRGB(1, 1, 1, lab);
    EXPECT_NEAR(lab[0], 100, 0.01);
    EXPECT_NEAR(lab[1], 0, 0.01);
    EXPECT_NEAR(lab[2], 0, 0.01);
    CKLabFromLinearSRGB(0, 1, 0, lab);
    EXPECT_LT(lab[1], -80); // green is far down the a axis
}

TEST(CKColorRange, MeanCovarianceAndInverse)
{
    const float one[3] = {10, 20, 30};
    double mean[3], cov[6];
    EXPECT_EQ(ck_mean_cov(one, 1, nullptr, mean, cov), 1u); // one point divides by 1
    EXPECT_DOUBLE_EQ(mean[1], 20);
    // A zero in the mask leaves the point out, and the returned count is of the points used.
    const uint8_t none[1] = {0};
    EXPECT_EQ(ck_mean_cov(one, 1, none, mean, cov), 0u);

    double inv[6];
    // A symmetric matrix is passed as its upper triangle, row by row, so entries 0, 3 and 5 are
    // the diagonal. The determinant here is 1e-31: not zero, but too small to invert.
    const double nearlySingular[6] = {1e-31, 0, 0, 1, 0, 1};
    EXPECT_FALSE(ck_invert_sym3(nearlySingular, inv));
    const double infinite[6] = {INFINITY, 0, 0, 1, 0, 1};
    EXPECT_FALSE(ck_invert_sym3(infinite, inv));
    const double notANumber[6] = {NAN, 0, 0, 1, 0, 1};
    EXPECT_FALSE(ck_invert_sym3(notANumber, inv));
    const double diagonal[6] = {2, 0, 0, 4, 0, 8};
    ASSERT_TRUE(ck_invert_sym3(diagonal, inv));
    EXPECT_DOUBLE_EQ(inv[0], 0.5);
    EXPECT_DOUBLE_EQ(inv[3], 0.25);
    EXPECT_DOUBLE_EQ(inv[5], 0.125);
}

TEST(CKColorRange, FitsOneRange)
{
    // Seven points are too few for a fit; eight, on the next line, are enough.
    EXPECT_FALSE(CKColorRange::rangeOfType(CKColorRange::Lose, repeated(50, -60, 40, 7), {}));
    auto same = CKColorRange::rangeOfType(CKColorRange::Keep, repeated(50, -60, 40, 8), {});
    ASSERT_TRUE(same);
    double cov[6];
    same->getCovariance(cov);
    // Identical points have no spread of their own, so the 0.255 on the diagonal comes from the
    // fit. It keeps the matrix invertible, which the distance needs.
    EXPECT_DOUBLE_EQ(cov[0], 0.255);
    EXPECT_DOUBLE_EQ(cov[3], 0.255);
    EXPECT_DOUBLE_EQ(cov[5], 0.255);
    EXPECT_DOUBLE_EQ(cov[1], 0);
    EXPECT_EQ(same->type(), CKColorRange::Keep);
    EXPECT_EQ(same->count(), 8u);
    const double centre[3] = {50, -60, 40};
    EXPECT_DOUBLE_EQ(same->mahalanobis2(centre), 0);

    // The stored cloud is thinned to at most 2000 points. The sizes match a whole step rounded up:
    // 10000 points take every 5th and keep 2000, while 2001 points take every 2nd and keep 1001.
    EXPECT_EQ(CKColorRange::rangeOfType(0, cloud(50, 0, 0, 5, 10000), {})->cloud().size(), 2000u * 3);
    EXPECT_EQ(CKColorRange::rangeOfType(0, cloud(50, 0, 0, 5, 2001), {})->cloud().size(), 1001u * 3);

    // Everything inside an excluded range: nothing left to fit.
    auto lose = CKColorRange::rangeOfType(CKColorRange::Lose, cloud(60, -70, 50, 3, 500), {});
    ASSERT_TRUE(lose);
    EXPECT_FALSE(CKColorRange::rangeOfType(CKColorRange::Keep, repeated(60, -70, 50, 100), {lose}));
    auto mixed = repeated(60, -70, 50, 100);
    const auto other = cloud(40, 30, 20, 2, 100);
    mixed.insert(mixed.end(), other.begin(), other.end());
    auto keep = CKColorRange::rangeOfType(CKColorRange::Keep, mixed, {lose});
    ASSERT_TRUE(keep);
    // 100 of the 200 points lie in the excluded range, hence one half. The centre then comes from
    // the other cloud alone, whose a is about 30.
    EXPECT_DOUBLE_EQ(keep->contaminated(), 0.5);
    EXPECT_NEAR(keep->center()[1], 30, 1);

    // A factor below 1 does not shrink a range; its scale stays at 1.
    auto unscaled = keep->rangeScaledBy(0.5);
    EXPECT_DOUBLE_EQ(unscaled->scale(), 1);
    auto doubled = keep->rangeScaledBy(2);
    const double p[3] = {41, 31, 21};
    // The scale divides the squared distance, so a scale of 2 widens the range by the square root
    // of 2 along each axis, not by 2.
    EXPECT_NEAR(doubled->mahalanobis2(p), keep->mahalanobis2(p) / 2, 1e-9);
    EXPECT_DOUBLE_EQ(doubled->scale(), 2);
}

TEST(CKColorRange, FitsSeveralRangesByClustering)
{
    EXPECT_TRUE(CKColorRange::rangesOfType(0, repeated(1, 2, 3, 7), 4, 0, {}).empty());
    CKLabPoints two = cloud(80, -60, 50, 3, 600);
    const CKLabPoints blue = cloud(40, 20, -70, 3, 600);
    two.insert(two.end(), blue.begin(), blue.end());
    const auto ranges = CKColorRange::rangesOfType(CKColorRange::Lose, two, 4, 0.975, {});
    // Up to four clusters are asked for, so a cloud may be split further; only fewer than two
    // would mean that the colours were merged.
    ASSERT_GE(ranges.size(), 2u);
    size_t covered = 0;
    for (size_t i = 0; i < two.size() / 3; ++i) {
        const double p[3] = {two[i * 3], two[i * 3 + 1], two[i * 3 + 2]};
        for (const auto& range : ranges)
            if (range->contains(p)) {
                // Stopping at the first hit counts a point once even where ranges overlap.
                ++covered;
                break;
            }
    }
    EXPECT_GE(double(covered) / double(two.size() / 3), 0.95);
    for (const auto& range : ranges)
        EXPECT_GE(range->scale(), 1.0);
    // A cluster count of 0 behaves as 1.
    EXPECT_EQ(CKColorRange::rangesOfType(0, cloud(50, 0, 0, 5, 400), 0, 0, {}).size(), 1u);

    // The extra text is placed last, just before the closing brace. The ranges were fitted as
    // Lose, so the check also fixes that type as 0 in the output.
    const std::string json = ranges.front()->dictionaryJson("\"auto\":1");
    for (const char* key : {"\"type\":0", "\"center\":[", "\"sigma\":[", "\"cov\":[", "\"invcov\":[", "\"count\":",
                            "\"kept\":", "\"cloud\":{\"$data\":\"", "\"contaminated\":", "\"scale\":", "\"auto\":1}"})
        EXPECT_NE(json.find(key), std::string::npos) << key;
}

TEST(CKVisionMask, ModesFollowTheHostsPersonSegmentation)
{
    for (const char* mode : {"person", "scene", "both", "off", ""})
        EXPECT_FALSE(CKVisionMask::isModeAvailable(CIFilterRegistry::host(), mode)) << mode;
    // Returning the picture as its own mask is enough to make segmentation available. "scene"
    // stays unavailable, since person segmentation does not provide it.
    CIFilterRegistry::setPersonSegmentation([](const QImage& picture, unsigned, QString*) { return picture; });
    for (const auto& [mode, available] : {std::pair{"person", true}, {"both", true}, {"scene", false}, {"off", false}, {"", false}})
        EXPECT_EQ(CKVisionMask::isModeAvailable(CIFilterRegistry::host(), mode), available) << mode;
    CIFilterRegistry::setPersonSegmentation({});
    EXPECT_FALSE(CKVisionMask::isModeAvailable(nullptr, "person"));
}

TEST(CKVisionMask, AFailedSegmentationGivesNoMaskWithItsReason)
{
    const FilterHost* host = CIFilterRegistry::host();
    CIFilterRegistry::setPersonSegmentation([](const QImage&, unsigned, QString* error) {
        *error = QStringLiteral("nobody here");
        return QImage();
    });
    // The temporary arrays live until the end of this statement, so their pointers are valid
    // during the call.
    CIImageRef* image = host->constantImage(std::array<float, 4>{0.5f, 0.5f, 0.5f, 1}.data(), std::array<double, 4>{0, 0, 16, 16}.data());
    CKVisionError error;
    EXPECT_EQ(CKVisionMask::maskForImage(host, image, "person", 0, &error), nullptr);
    EXPECT_EQ(error.code, kCKVisionNoMask);
    EXPECT_EQ(error.description, "Vision produced no mask: nobody here");
    // The same error object is used again, so this also shows that a second failure replaces both
    // the code and the description.
    EXPECT_EQ(CKVisionMask::maskForImage(host, image, "scene", 0, &error), nullptr);
    EXPECT_EQ(error.code, kCKVisionModeUnavailable);
    EXPECT_EQ(error.description, "Vision mask mode \"scene\" is not available on this OS");
    host->releaseImage(image);
    CIFilterRegistry::setPersonSegmentation({});
}
