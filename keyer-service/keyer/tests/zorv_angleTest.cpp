/*
 * Compares the fast arc tangent with std::atan2 in two ways. A pseudo-random sweep keeps the
 * largest difference it meets and holds it below kAtan2NearError. A table of signed zeros and axis
 * points then checks the sign bit of each result as well as its value, including the origin, which
 * the sweep skips.
 */
#include "zorv_angle_p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

using zorv_detail::atan2Near;
using zorv_detail::kAtan2NearError;

// The chroma coordinates the keyer's stages take arc tangents of: integer channel differences of
// 16-bit colours scaled by 1/sqrt(2) or 1/sqrt(6), and 0..1 colours scaled the same way.
TEST(QuickArcTangent, StaysWithinItsBoundOfTheLibrarysOverTheWholeCircle)
{
    double worst = 0;
    uint32_t seed = 1;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        // The top 17 bits give 0..131071, so the result runs from -65536 to 65535.
        return int(seed >> 15) - 65536;
    };
    for (int k = 0; k < 4000000; ++k) {
        const int a = next(), b = next();
        const float pairs[3][2] = {{float(a) * 0.408248290f, float(b) * 0.707106781f},
                                   {float(a % 7), float(b % 3000)},
                                   {0.707106781f * (float(a) / 65535.0f), 0.707106781f * (float(b) / 65535.0f)}};
        for (const auto& p : pairs) {
            if (p[0] == 0 && p[1] == 0)
                continue;
            worst = std::max(worst, std::fabs(double(atan2Near(p[0], p[1])) - double(std::atan2(p[0], p[1]))));
        }
    }
    EXPECT_LT(worst, double(kAtan2NearError));
}

TEST(QuickArcTangent, TakesTheLibrarysSignsAndQuadrantsForZeros)
{
    const float cases[][2] = {{0.0f, 0.0f}, {-0.0f, 0.0f}, {0.0f, -0.0f}, {-0.0f, -0.0f}, {0.0f, -5.0f},
                              {-0.0f, -5.0f}, {0.0f, 5.0f},  {-0.0f, 5.0f}, {5.0f, 0.0f},   {-5.0f, -0.0f}};
    for (const auto& c : cases) {
        const float want = std::atan2(c[0], c[1]), got = atan2Near(c[0], c[1]);
        EXPECT_NEAR(got, want, kAtan2NearError) << c[0] << ", " << c[1];
        // EXPECT_NEAR treats 0.0 and -0.0 as equal, so only the sign bit tells atan2(-0, 5) = -0
        // from +0.
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << c[0] << ", " << c[1];
    }
}

} // namespace
