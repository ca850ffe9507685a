/*
 * Checks the vector kernels against a scalar reference on one synthetic row. The test builds the
 * row, an override map, a keep mask and two packed ranges, works out the expected pixels with
 * keyPixel, then runs each kernel the CPU supports over the same data. The ranges exist twice, as
 * raw floats for the kernels and as parsed items for keyPixel, so the two must be changed
 * together.
 */
#include "ChromaKey_p.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace ckfilter;

namespace {

struct Frame
{
    int width;
    std::vector<float> pixels;
    // The tile borrows the vector's storage, so the frame must outlive it and keep its size.
    PixelTile tile() { return PixelTile{pixels.data(), 0, 0, width, 1, ptrdiff_t(width) * 4}; }
};

Frame frame(int width, float (*value)(int pixel, int channel))
{
    Frame f{width, std::vector<float>(size_t(width) * 4)};
    for (int x = 0; x < width; ++x)
        for (int c = 0; c < 4; ++c)
            f.pixels[size_t(x) * 4 + c] = value(x, c);
    return f;
}

} // namespace

// Both vector widths give what the one-pixel path gives, including the last pixels of a row, areas
// of the override map, ranges and a keep mask.
TEST(ChromaKey, VectorRowsMatchThePixelPath)
{
    // 203 leaves three pixels over after blocks of either 4 or 8, so the end-of-row handling runs
    // too.
    constexpr int kWidth = 203;
    Frame source = frame(kWidth, [](int x, int c) {
        const float a = x % 17 == 0 ? 0.5f : 1.0f;
        // The multipliers are odd, so each channel takes 203 different levels before the modulo
        // 256 repeats.
        const float v[4] = {float((x * 37) % 256) / 255, float((x * 91 + 40) % 256) / 255, float((x * 53 + 7) % 256) / 255, 1};
        return c == 3 ? a : v[c] * a;
    });
    Frame map = frame(kWidth, [](int x, int c) {
        if (x >= 40 && x < 48) { const float red[4] = {1, 0, 0, 1}; return red[c]; }
        if (x >= 60 && x < 70) { const float green[4] = {0, 1, 0, 1}; return green[c]; }
        if (x >= 90 && x < 95) { const float custom[4] = {0.2f, 0.1f, 0.6f, 0.8f}; return custom[c]; }
        return 0.0f;
    });
    Frame mask = frame(kWidth, [](int x, int c) { return c == 3 ? 1.0f : (x > 150 && x < 160 ? 0.7f : 0.0f); });
    float ranges[2 * 16] = {60, -40, 30, 1, 0, 0.02f, 0.001f, 1, 0, 0.03f, 0.002f, 1, 0.025f, 9.35f, 16, 1,
                            50, 20, 10, 1, 1, 0.05f, 0, 1, 0, 0.05f, 0, 1, 0.05f, 9.35f, 20, 1};
    Frame packed{8, std::vector<float>(ranges, ranges + 32)};

    KeyParameters p;
    p.box[0] = -128, p.box[1] = -25.95f, p.box[2] = -128, p.box[3] = 127;
    p.decode = chromaKeyDecodeTable();
    p.hasMap = true;
    p.hasKeepMask = true;
    p.rangeCount = 2;
    Ranges parsed;
    parsed.count = 2;
    for (int i = 0; i < 2; ++i) {
        // Each range takes four RGBA pixels, 16 floats, and the fourth float of each pixel is
        // padding that is not read here.
        const float* px = ranges + i * 16;
        parsed.items[i] = KernelRange{{px[0], px[1], px[2]}, {px[5], px[6], px[8], px[9], px[10], px[12]}, px[13], px[14], px[4] > 0.5f};
    }

    for (float blur : {0.0f, 3.0f}) {
        p.blur = blur;
        std::vector<float> expected(size_t(kWidth) * 4);
        for (int x = 0; x < kWidth; ++x) {
            float alpha = keyPixel(p, parsed, &source.pixels[size_t(x) * 4], &source.pixels[size_t(x) * 4], &map.pixels[size_t(x) * 4]);
            alpha = std::max(alpha, mask.pixels[size_t(x) * 4]);
            for (int c = 0; c < 4; ++c)
                expected[size_t(x) * 4 + c] = source.pixels[size_t(x) * 4 + c] * alpha;
        }
        std::vector<void (*)(const KeyParameters&, const Ranges&, const PixelTile*, const PixelTile*)> kernels{keyRowsSse2};
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
            kernels.push_back(keyRowsAvx2);
        for (auto* kernel : kernels) {
            // Expected values are never negative, so a pixel the kernel fails to write keeps its
            // -1 and fails the comparison.
            Frame out{kWidth, std::vector<float>(size_t(kWidth) * 4, -1)};
            const PixelTile inputs[5] = {source.tile(), source.tile(), map.tile(), packed.tile(), mask.tile()};
            const PixelTile output = out.tile();
            kernel(p, parsed, inputs, &output);
            // The tolerance is about half of one 8-bit step (1/255 is about 0.0039), which leaves
            // room for approximate vector maths.
            for (size_t i = 0; i < expected.size(); ++i)
                ASSERT_NEAR(out.pixels[i], expected[i], 2e-3) << "pixel " << i / 4 << " channel " << i % 4 << " blur " << blur;
        }
    }
}
