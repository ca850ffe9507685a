#include "FilterKernelSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace FilterKernel;

namespace {

float lane(Vec v, int i)
{
    float values[4];
    _mm_storeu_ps(values, v);
    return values[i];
}

} // namespace

TEST(FilterKernelSupport, ApproximationsStayClose)
{
    double worstPow = 0, worstCbrt = 0, worstQuick = 0;
    for (int i = 0; i <= 4000; ++i) {
        const float x = float(i) / 4000.0f;
        for (float e : {0.5f, 0.6993f, 1.0f, 1.09f, 1.31f, 2.0f}) {
            const float got = lane(powUnit(splat(x), splat(e)), 0);
            worstPow = std::max(worstPow, double(std::abs(got - std::pow(x, e))));
        }
        const float t = 0.008856f + x * 1.1f;
        worstCbrt = std::max(worstCbrt, double(std::abs(lane(cbrtPositive(splat(t)), 2) - std::cbrt(t))));
        worstQuick = std::max(worstQuick, double(std::abs(lane(cbrtApproximate(splat(t)), 1) / std::cbrt(t) - 1)));
    }
    EXPECT_LT(worstPow, 2e-5);
    EXPECT_LT(worstCbrt, 5e-6); // float rounding of values near 1
    EXPECT_LT(worstQuick, 5e-5);
    EXPECT_EQ(lane(powUnit(splat(0.0f), splat(1.3f)), 1), 0.0f);
    EXPECT_EQ(lane(inverseAlpha(splat(0.0f)), 3), 0.0f);
}

TEST(FilterKernelSupport, QuadsKeepPixelOrderAndTails)
{
    float in[7 * 4], out[7 * 4] = {};
    for (int i = 0; i < 28; ++i)
        in[i] = float(i);
    forEachQuad(in, out, 7, [](const float* from, float* to, int) { store(to, load(from)); });
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(out[i], in[i]);
    Quad q = load(in);
    EXPECT_EQ(lane(q.g, 2), 9.0f); // pixel 2, green
}
