/*
 * Checks the SSE helpers that filters use to handle four RGBA pixels at a time, with one vector
 * per channel.
 */
#include "FilterKernelSupport.h"

#include <gtest/gtest.h>


using namespace FilterKernel;

namespace {

float lane(Vec v, int i)
{
    float values[4];
    _mm_storeu_ps(values, v);
    return values[i];
}

} // namespace

TEST(FilterKernelSupport, InverseAlphaUnpremultipliesAndGuardsZero)
{
    // Each lane becomes 1 / alpha, so 0.25 gives 4, but alpha 0 gives 0 instead of infinity.
    const Vec inverse = inverseAlpha(_mm_setr_ps(0.0f, 0.5f, 1.0f, 0.25f));
    EXPECT_EQ(lane(inverse, 0), 0.0f);
    EXPECT_FLOAT_EQ(lane(inverse, 1), 2.0f);
    EXPECT_FLOAT_EQ(lane(inverse, 2), 1.0f);
    EXPECT_FLOAT_EQ(lane(inverse, 3), 4.0f);
    EXPECT_EQ(lane(clamp01(splat(1.5f)), 0), 1.0f);
    EXPECT_EQ(lane(clamp01(splat(-0.5f)), 0), 0.0f);
}

TEST(FilterKernelSupport, QuadsKeepPixelOrderAndTails)
{
    // Seven pixels make one full group of four and a tail of three.
    float in[7 * 4], out[7 * 4] = {};
    for (int i = 0; i < 28; ++i)
        in[i] = float(i);
    forEachQuad(in, out, 7, [](const float* from, float* to, int) { store(to, load(from)); });
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(out[i], in[i]);
    Quad q = load(in);
    EXPECT_EQ(lane(q.g, 2), 9.0f); // pixel 2, green

    // Reading only, with no output: every pixel seen (the tail too), and the row left as it was.
    float seen = 0;
    forEachQuad(in, nullptr, 7, [&](const float* from, float* to, int) {
        EXPECT_EQ(to, nullptr);
        const Quad p = load(from);
        seen += lane(p.r, 0) + lane(p.r, 1) + lane(p.r, 2) + lane(p.r, 3);
    });
    // Red of pixel i is 4 * i, which adds up to 84. The tail's unused lane must therefore read as
    // 0.
    EXPECT_EQ(seen, 0.0f + 4 + 8 + 12 + 16 + 20 + 24);
    for (int i = 0; i < 28; ++i)
        EXPECT_EQ(in[i], float(i));
}
