#include "CIContext.h"
#include "CIFilter.h"
#include "CIImage.h"
#include "CIVector.h"
#include "ColorTable.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace {

// Gradients in every channel, a column without alpha, a half-transparent row, and a width that is
// no multiple of four.
QImage stagesPattern()
{
    QImage image(67, 23, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixelColor(x, y, QColor((x * 7 + y) % 256, (y * 13 + x * 3) % 256, (x * y) % 256,
                                             x == 5 ? 0 : (y == 7 ? 128 : 255)));
    return image;
}

QImage renderFloat(const CIImage& image)
{
    return CIContext::render(image, image.extent(), QImage::Format_RGBA32FPx4_Premultiplied);
}

// The largest difference of any component of two float renders of the same size.
float worstDifference(const QImage& a, const QImage& b)
{
    EXPECT_EQ(a.size(), b.size());
    const auto* p = reinterpret_cast<const float*>(a.constBits());
    const auto* q = reinterpret_cast<const float*>(b.constBits());
    float worst = 0;
    for (qsizetype i = 0; i < a.sizeInBytes() / qsizetype(sizeof(float)); ++i)
        worst = std::max(worst, std::abs(p[i] - q[i]));
    return worst;
}

struct Setting
{
    const char* filter;
    QVariantMap inputs;
};

// The photo adjustments, each away from its identity, in the order they are applied.
QList<Setting> adjustments()
{
    return {
        {"CIColorControls", {{"inputSaturation", 1.4}, {"inputBrightness", 0.1}, {"inputContrast", 1.3}}},
        {"CIColorMatrix", {{"inputRVector", QVariant::fromValue(CIVector{0.9, 0.1, 0, 0})},
                           {"inputAVector", QVariant::fromValue(CIVector{0, 0, 0, 0.8})},
                           {"inputBiasVector", QVariant::fromValue(CIVector{0.05, 0, 0, 0.1})}}},
        {"CIExposureAdjust", {{"inputEV", 0.7}}},
        {"CIGammaAdjust", {{"inputPower", 0.6}}},
        {"CIHighlightShadowAdjust", {{"inputShadowAmount", 0.4}, {"inputHighlightAmount", 0.6}}},
        {"CIHueAdjust", {{"inputAngle", 0.9}}},
        {"CISepiaTone", {{"inputIntensity", 0.5}}},
        {"CISharpenLuminance", {{"inputSharpness", 0.6}}},
    };
}

CIImage apply(const Setting& setting, const CIImage& input)
{
    auto filter = CIFilter::filterWithName(QString::fromLatin1(setting.filter));
    filter->setValue(kCIInputImageKey, QVariant::fromValue(input));
    for (auto it = setting.inputs.begin(); it != setting.inputs.end(); ++it)
        EXPECT_TRUE(filter->setValue(it.key(), it.value())) << setting.filter << " " << it.key().toStdString();
    return filter->outputImage();
}

} // namespace

// The chain as the preview runs it (the colour filters fused into one pass) against the same
// filters each rendered on its own and read back before the next one runs.
TEST(ColorStages, FusedChainEqualsTheFiltersOneByOne)
{
    const QList<Setting> chain = adjustments();
    CIImage fused = CIImage::imageWithQImage(stagesPattern());
    QImage stepwise = renderFloat(fused);
    for (int i = 0; i < chain.size(); ++i) {
        fused = apply(chain[i], fused);
        stepwise = renderFloat(apply(chain[i], CIImage::imageWithQImage(stepwise)));
        // Rendered after every step, so that a fault shows at the filter that makes it.
        EXPECT_LE(worstDifference(renderFloat(fused), stepwise), 2e-3f) << "after " << chain[i].filter;
    }
    // The seven colour filters ran in one pass, ahead of the sharpening.
    auto last = chain.mid(0, 7);
    CIImage colours = CIImage::imageWithQImage(stagesPattern());
    for (const Setting& setting : last)
        colours = apply(setting, colours);
    EXPECT_EQ(colours.fusedColorStageCount(), 7);
    EXPECT_EQ(fused.fusedColorStageCount(), 0);

    // Bytes out: within one level.
    const QImage bytes = CIContext::render(fused, fused.extent());
    const QImage reference = stepwise.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    int worst = 0;
    for (int y = 0; y < bytes.height(); ++y)
        for (int x = 0; x < bytes.width(); ++x) {
            const QColor a = bytes.pixelColor(x, y), b = reference.pixelColor(x, y);
            worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                              std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
        }
    EXPECT_LE(worst, 1);
}

// Curves run from a table: it must follow steep curves near black and the ends of the range, and
// consecutive curves compose as one.
TEST(ColorStages, CurvesFollowTheirFunction)
{
    QImage ramp(1024, 1, QImage::Format_RGBA32FPx4_Premultiplied);
    auto* pixels = reinterpret_cast<float*>(ramp.bits());
    for (int x = 0; x < ramp.width(); ++x) {
        // From exactly black through tiny values (below 2^-32 too) up to exactly white.
        const float v = x == 0 ? 0.0f : x == ramp.width() - 1 ? 1.0f : std::pow(2.0f, -40.0f + 40.0f * float(x) / 1023.0f);
        pixels[4 * x] = pixels[4 * x + 1] = pixels[4 * x + 2] = v;
        pixels[4 * x + 3] = 1.0f;
    }
    const CIImage input = CIImage::imageWithQImage(ramp);
    const struct
    {
        const char* what;
        std::function<float(float)> curve;
    } cases[] = {
        {"power 1/4", [](float c) { return std::pow(c, 0.25f); }},
        {"power 4", [](float c) { return std::pow(c, 4.0f); }},
        {"lift of black", [](float c) { return 0.2f + 0.5f * c; }},
        {"overshoot held to 1", [](float c) { return 3.0f * c; }},
    };
    for (const auto& [what, curve] : cases) {
        const QImage out = renderFloat(CIImage::applyColorCurve(input, curve));
        const auto* o = reinterpret_cast<const float*>(out.constBits());
        float worst = 0;
        for (int x = 0; x < ramp.width(); ++x)
            worst = std::max(worst, std::abs(o[4 * x] - std::clamp(curve(pixels[4 * x]), 0.0f, 1.0f)));
        EXPECT_LE(worst, 2e-3f) << what; // well within half a level of a byte
    }

    const CIImage twice = CIImage::applyColorCurve(CIImage::applyColorCurve(input, [](float c) { return c * c; }),
                                                   [](float c) { return std::sqrt(c); });
    EXPECT_EQ(twice.fusedColorStageCount(), 2);
    EXPECT_LE(worstDifference(renderFloat(twice), renderFloat(input)), 1e-3f);
}

// Stages see unpremultiplied colour and black where there is no alpha; what they leave is held to
// [0, 1] and premultiplied by the alpha they leave.
TEST(ColorStages, StagesWorkOnUnpremultipliedColour)
{
    QImage half(5, 1, QImage::Format_RGBA32FPx4_Premultiplied);
    auto* p = reinterpret_cast<float*>(half.bits());
    const float rgba[5][4] = {{0.25f, 0.1f, 0.0f, 0.5f}, {0.3f, 0.3f, 0.3f, 0.0f}, {1, 1, 1, 1}, {0.2f, 0.4f, 0.6f, 1}, {0, 0, 0, 0.25f}};
    std::memcpy(p, rgba, sizeof rgba);
    std::vector<float> seenRed, seenAlpha;
    const CIImage staged = CIImage::applyColorStage(CIImage::imageWithQImage(half), [&](const CIImage::ColorPlanes& planes) {
        for (int i = 0; i < 5; ++i) {
            seenRed.push_back(planes.r[i]);
            seenAlpha.push_back(planes.a[i]);
            planes.r[i] *= 3.0f;   // past 1: held to 1
            planes.g[i] = -1.0f;   // below 0: held to 0
            planes.a[i] = 1.0f;
        }
    });
    const QImage out = renderFloat(staged);
    const auto* o = reinterpret_cast<const float*>(out.constBits());
    EXPECT_EQ(seenRed, (std::vector<float>{0.5f, 0.0f, 1.0f, 0.2f, 0.0f}));
    EXPECT_EQ(seenAlpha, (std::vector<float>{0.5f, 0.0f, 1.0f, 1.0f, 0.25f}));
    EXPECT_FLOAT_EQ(o[0], 1.0f);
    EXPECT_FLOAT_EQ(o[1], 0.0f);
    EXPECT_FLOAT_EQ(o[12], 0.6f);
    EXPECT_FLOAT_EQ(o[15], 1.0f);
}

namespace {

// A picture large enough for the colour chain to run from its table: every colour of a lattice
// four levels apart, then smooth gradients (as photos have), and a few pixels that are not opaque.
QImage largePicture()
{
    QImage image(1024, 640, QImage::Format_RGBA8888_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            const int n = y * image.width() + x;
            uchar* p = line + x * 4;
            if (n < 64 * 64 * 64) {
                p[0] = uchar(std::min(255, (n >> 12) * 4 + (n & 3)));
                p[1] = uchar(std::min(255, ((n >> 6) & 63) * 4 + ((n >> 2) & 3)));
                p[2] = uchar(std::min(255, (n & 63) * 4));
            } else {
                p[0] = uchar(x / 4);
                p[1] = uchar((x + y) % 256);
                p[2] = uchar(y * 255 / image.height());
            }
            p[3] = 255;
            if (y == image.height() - 1 && x % 7 == 0) { // premultiplied by a half
                p[0] /= 2;
                p[1] /= 2;
                p[2] /= 2;
                p[3] = 128;
            }
        }
    }
    return image;
}

} // namespace

// A large 8-bit picture bound for an 8-bit result runs the colour chain from a table of it. The
// table is checked against the chain inside every cell and serves only the cells where it stays
// within a quarter of a level; the rest run exactly. Against the exact chain (rendered in floats,
// which never takes the table) no component of any pixel may differ by more than one level, the
// sharpening after the colour filters included, and nearly all must be equal.
TEST(ColorStages, EightBitResultsOfATableStayWithinOneLevel)
{
    const QImage source = largePicture();
    const QList<Setting> preview{
        {"CIColorControls", {{"inputSaturation", 1.2}}},
        {"CIColorMatrix", {{"inputRVector", QVariant::fromValue(CIVector{0.9, 0.1, 0, 0})}}},
        {"CIExposureAdjust", {{"inputEV", 0.3}}},
        {"CIGammaAdjust", {{"inputPower", 1.1}}},
        {"CIHighlightShadowAdjust", {{"inputShadowAmount", 0.4}}},
        {"CIHueAdjust", {{"inputAngle", 0.2}}},
        {"CISepiaTone", {{"inputIntensity", 0.5}}},
        {"CISharpenLuminance", {{"inputSharpness", 0.6}}},
    };
    const struct
    {
        const char* what;
        QList<Setting> chain;
    } cases[] = {
        {"the preview's settings", preview},
        {"strong settings, steep near black, alpha changed", adjustments()},
        {"two colour filters", adjustments().mid(4, 2)},
    };
    for (const auto& [what, chain] : cases) {
        CIImage image = CIImage::imageWithQImage(source);
        for (const Setting& setting : chain)
            image = apply(setting, image);
        const QImage bytes = CIContext::render(image, image.extent());
        const QImage exact = renderFloat(image);
        ASSERT_EQ(bytes.size(), exact.size());
        int worst = 0;
        qint64 differing = 0;
        for (int y = 0; y < bytes.height(); ++y) {
            const uchar* b = bytes.constScanLine(y);
            const auto* f = reinterpret_cast<const float*>(exact.constScanLine(y));
            for (int k = 0; k < bytes.width() * 4; ++k) {
                const int d = std::abs(int(b[k]) - int(std::clamp(f[k], 0.0f, 1.0f) * 255.0f + 0.5f));
                worst = std::max(worst, d);
                differing += d != 0;
            }
        }
        EXPECT_LE(worst, 1) << what;
        EXPECT_LT(double(differing) / double(bytes.width() * bytes.height() * 4), 0.02) << what;
    }
}

// Pixels in cells the table refuses are the exact chain's, bit for bit: before their cell has had
// enough pixels to be worked out as a whole, after it, and with several threads at the same cell.
TEST(ColorStages, RefusedCellsGiveTheExactChainAtEveryColour)
{
    // A colour held to 1 bends at 2/3: the cells around byte 170 are refused.
    ColorTable table([](const CIImage::ColorPlanes& p) {
        for (int i = 0; i < p.count; ++i) {
            p.r[i] = std::min(p.r[i] * 1.5f, 1.0f);
            p.g[i] = std::min(p.g[i] * 1.5f, 1.0f);
            p.b[i] = std::min(p.b[i] * 0.5f + 0.1f, 1.0f);
        }
    });
    ASSERT_TRUE(table.ready());
    ASSERT_GT(table.exactCellCount(), 0);

    // Every colour of the bytes 160 to 183 (the refused cells and their neighbours) three times over,
    // then a large flat area of one colour in a refused cell.
    std::vector<uchar> pixels;
    for (int round = 0; round < 3; ++round)
        for (int r = 160; r < 184; ++r)
            for (int g = 160; g < 184; ++g)
                for (int b = 160; b < 184; b += 3)
                    pixels.insert(pixels.end(), {uchar(r), uchar(g), uchar(b), 255});
    for (int i = 0; i < 5000; ++i)
        pixels.insert(pixels.end(), {170, 171, 172, 255});
    const int count = int(pixels.size() / 4);
    std::vector<float> rgb(size_t(count) * 3), expected(size_t(count) * 4);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            rgb[size_t(i) * 3 + size_t(c)] = float(pixels[size_t(i) * 4 + size_t(c)]) * (1.0f / 255.0f);
    table.exact(rgb.data(), expected.data(), count);

    std::vector<std::vector<float>> outputs(4, std::vector<float>(size_t(count) * 4));
    std::vector<std::thread> threads;
    for (auto& out : outputs)
        threads.emplace_back([&] { table.mapOpaque(pixels.data(), out.data(), count); });
    for (std::thread& thread : threads)
        thread.join();
    for (const auto& out : outputs) {
        int differing = 0, worst = 0;
        for (int i = 0; i < count; ++i) {
            const uchar* p = &pixels[size_t(i) * 4];
            const bool refused = p[0] >= 168 && p[0] < 176 && p[1] >= 168 && p[1] < 176;
            for (int c = 0; c < 4; ++c) {
                const float got = out[size_t(i) * 4 + size_t(c)], want = expected[size_t(i) * 4 + size_t(c)];
                if (refused)
                    differing += got != want;
                worst = std::max(worst, int(std::lround(std::abs(got - want) * 255.0f * 4.0f)));
            }
        }
        EXPECT_EQ(differing, 0);
        EXPECT_LE(worst, 1); // a quarter of a level everywhere else
    }
}

// A pixel repeating its left neighbour takes the neighbour's result: a row of runs of every length
// gives, bit for bit, what each of its pixels gives alone. The runs change colour by one byte in one
// channel, straddle the passes of 256 pixels, and fall in cells the table serves and in refused ones
// (before and after their cell is worked out whole).
TEST(ColorStages, RepeatedPixelsMapLikeTheirNeighbour)
{
    ColorTable table([](const CIImage::ColorPlanes& p) {
        for (int i = 0; i < p.count; ++i) {
            p.r[i] = std::min(p.r[i] * 1.5f, 1.0f);
            p.g[i] = std::min(p.g[i] * 1.5f, 1.0f);
            p.b[i] = std::sqrt(p.b[i]);
        }
    });
    ASSERT_TRUE(table.ready());
    ASSERT_GT(table.exactCellCount(), 0);

    const uchar colours[][3] = {{20, 40, 60}, {20, 40, 61}, {21, 40, 61}, {170, 171, 172}, {170, 171, 173},
                                {0, 0, 0},    {0, 0, 1},    {255, 255, 255}, {100, 200, 50}, {171, 171, 172}};
    std::vector<uchar> pixels;
    for (int round = 0; round < 40; ++round)
        for (const auto& c : colours)
            for (int n = 0; n < 1 + (round * 7 + c[2]) % 13; ++n)
                pixels.insert(pixels.end(), {c[0], c[1], c[2], 255});
    const int count = int(pixels.size() / 4);
    ASSERT_GT(count, 600);

    std::vector<float> together(size_t(count) * 4), alone(size_t(count) * 4);
    table.mapOpaque(pixels.data(), together.data(), count);
    for (int i = 0; i < count; ++i)
        table.mapOpaque(pixels.data() + size_t(i) * 4, alone.data() + size_t(i) * 4, 1);
    int differing = 0;
    for (size_t k = 0; k < together.size(); ++k)
        differing += together[k] != alone[k];
    EXPECT_EQ(differing, 0);
}

// A run is mapped through the table only when every pixel in it is opaque: one that is not, wherever
// it falls (first, after a repeat of its own colour at full alpha, last, in a later pass of 256
// pixels), turns the whole run away so the caller maps it exactly.
TEST(ColorStages, TableTurnsAwayRunsWithAnyPixelNotOpaque)
{
    ColorTable table([](const CIImage::ColorPlanes& p) {
        for (int i = 0; i < p.count; ++i)
            p.g[i] = std::sqrt(p.g[i]);
    });
    ASSERT_TRUE(table.ready());

    const int count = 300;
    std::vector<uchar> opaque;
    for (int i = 0; i < count; ++i)
        opaque.insert(opaque.end(), {uchar(90 + i / 40), 120, 30, 255});
    std::vector<float> out(size_t(count) * 4);
    EXPECT_TRUE(table.mapOpaque(opaque.data(), out.data(), count));

    for (const int at : {0, 1, 39, 150, 255, 256, count - 1}) {
        for (const uchar alpha : {uchar(0), uchar(128), uchar(254)}) {
            std::vector<uchar> pixels = opaque;
            pixels[size_t(at) * 4 + 3] = alpha;
            // Colour never exceeds alpha in a premultiplied bitmap.
            for (int c = 0; c < 3; ++c)
                pixels[size_t(at) * 4 + c] = std::min(pixels[size_t(at) * 4 + c], alpha);
            EXPECT_FALSE(table.mapOpaque(pixels.data(), out.data(), count)) << "pixel " << at << ", alpha " << int(alpha);
        }
    }
}

// Tables are kept between images by the whole key: an equal key gets the same table, a key that
// differs anywhere (in one bit of a value, or only by being longer) a new one; past the cap the
// table asked for longest ago is dropped, the one asked for again kept.
TEST(ColorStages, SharedTablesAreKeptByTheirWholeKey)
{
    auto chain = [](float gain) {
        return [gain](const CIImage::ColorPlanes& p) {
            for (int i = 0; i < p.count; ++i)
                p.r[i] = std::min(p.r[i] * gain, 1.0f);
        };
    };
    auto key = [](const char* name, float value) {
        QByteArray made(name);
        made.append(reinterpret_cast<const char*>(&value), sizeof value);
        return made;
    };
    const auto first = ColorTable::shared(key("gain", 1.2f), chain(1.2f));
    EXPECT_EQ(ColorTable::shared(key("gain", 1.2f), chain(1.2f)), first);
    EXPECT_NE(ColorTable::shared(key("gain", std::nextafter(1.2f, 2.0f)), chain(std::nextafter(1.2f, 2.0f))), first);
    EXPECT_NE(ColorTable::shared(key("gain", 1.2f) + 'x', chain(1.2f)), first);
    EXPECT_EQ(ColorTable::shared(key("gain", 1.2f), chain(1.2f)), first);

    // Fill the cache with others, asking for the first again before its turn to go.
    std::vector<std::shared_ptr<const ColorTable>> others;
    for (int i = 0; i < ColorTable::kKept - 1; ++i)
        others.push_back(ColorTable::shared(key("other", float(i)), chain(float(i))));
    EXPECT_EQ(ColorTable::shared(key("gain", 1.2f), chain(1.2f)), first);
    ColorTable::shared(key("newest", 0), chain(0));
    EXPECT_EQ(ColorTable::shared(key("gain", 1.2f), chain(1.2f)), first);
    EXPECT_NE(ColorTable::shared(key("other", 0), chain(0)), others.front()); // dropped: made again
}

namespace {

CIImage applyAll(const QImage& source, const QList<Setting>& chain)
{
    CIImage image = CIImage::imageWithQImage(source);
    for (const Setting& setting : chain)
        image = apply(setting, image);
    return image;
}

// The largest difference of any component between an 8-bit render and a float one, in levels.
int worstLevels(const QImage& bytes, const QImage& exact)
{
    EXPECT_EQ(bytes.size(), exact.size());
    int worst = 0;
    for (int y = 0; y < bytes.height(); ++y) {
        const uchar* b = bytes.constScanLine(y);
        const auto* f = reinterpret_cast<const float*>(exact.constScanLine(y));
        for (int k = 0; k < bytes.width() * 4; ++k)
            worst = std::max(worst, std::abs(int(b[k]) - int(std::clamp(f[k], 0.0f, 1.0f) * 255.0f + 0.5f)));
    }
    return worst;
}

} // namespace

// A preview rendered again with the same settings (new filters, a new image) reuses the table its
// chain made before; a change to any one value makes a new table, and its result is the new chain's,
// never the old one's.
TEST(ColorStages, PreviewsShareTablesOnlyForEqualSettings)
{
    const QImage source = largePicture();
    const QList<Setting> base{
        {"CIColorControls", {{"inputSaturation", 1.2}, {"inputBrightness", 0.02}, {"inputContrast", 1.1}}},
        {"CIColorMatrix", {{"inputRVector", QVariant::fromValue(CIVector{0.9, 0.1, 0, 0})}}},
        {"CIExposureAdjust", {{"inputEV", 0.3}}},
        {"CIGammaAdjust", {{"inputPower", 1.1}}},
        {"CIHighlightShadowAdjust", {{"inputShadowAmount", 0.4}, {"inputHighlightAmount", 0.8}}},
        {"CIHueAdjust", {{"inputAngle", 0.2}}},
        {"CISepiaTone", {{"inputIntensity", 0.5}}},
        {"CISharpenLuminance", {{"inputSharpness", 0.6}}},
    };
    const QImage baseBytes = CIContext::render(applyAll(source, base), QRectF(source.rect()));
    const int built = ColorTable::builtCount();
    EXPECT_EQ(CIContext::render(applyAll(source, base), QRectF(source.rect())), baseBytes);
    EXPECT_EQ(ColorTable::builtCount(), built) << "equal settings built a new table";

    // Each value of each colour filter changed on its own.
    const struct
    {
        int filter;
        const char* input;
        QVariant value;
    } changes[] = {
        {0, "inputSaturation", 1.3},
        {0, "inputBrightness", -0.03},
        {0, "inputContrast", 1.25},
        {1, "inputRVector", QVariant::fromValue(CIVector{0.8, 0.1, 0, 0})},
        {1, "inputGVector", QVariant::fromValue(CIVector{0, 0.9, 0.1, 0})},
        {1, "inputBiasVector", QVariant::fromValue(CIVector{0, 0, 0.05, 0})},
        {2, "inputEV", 0.5},
        {3, "inputPower", 0.9},
        {4, "inputShadowAmount", 0.1},
        {4, "inputHighlightAmount", 0.5},
        {5, "inputAngle", -0.4},
        {6, "inputIntensity", 0.8},
    };
    for (const auto& change : changes) {
        QList<Setting> chain = base;
        chain[change.filter].inputs[QString::fromLatin1(change.input)] = change.value;
        const CIImage image = applyAll(source, chain);
        const QImage exact = renderFloat(image);
        const int before = ColorTable::builtCount();
        const QImage bytes = CIContext::render(image, image.extent());
        EXPECT_EQ(ColorTable::builtCount(), before + 1) << change.input;
        // The old table's result is visibly off from the new chain, so reusing it would show.
        ASSERT_GT(worstLevels(baseBytes, exact), 1) << change.input;
        EXPECT_LE(worstLevels(bytes, exact), 1) << change.input;
    }

    // The same filters in another order: exposure and gamma are composed into one curve, whose
    // table must not be the other order's.
    QList<Setting> swapped = base;
    swapped.swapItemsAt(2, 3);
    const CIImage image = applyAll(source, swapped);
    const QImage exact = renderFloat(image);
    const int before = ColorTable::builtCount();
    const QImage bytes = CIContext::render(image, image.extent());
    EXPECT_EQ(ColorTable::builtCount(), before + 1);
    ASSERT_GT(worstLevels(baseBytes, exact), 1);
    EXPECT_LE(worstLevels(bytes, exact), 1);
}

// Stages that do not say what they do never share a table, however alike they look.
TEST(ColorStages, StagesWithoutKeysNeverShareTables)
{
    const QImage source = largePicture();
    auto render = [&] {
        CIImage image = CIImage::imageWithQImage(source);
        for (int i = 0; i < 2; ++i)
            image = CIImage::applyColorStage(image, [](const CIImage::ColorPlanes& p) {
                for (int k = 0; k < p.count; ++k)
                    p.g[k] = std::sqrt(p.g[k]);
            });
        return CIContext::render(image, image.extent());
    };
    const int before = ColorTable::builtCount();
    const QImage first = render();
    EXPECT_EQ(render(), first);
    EXPECT_EQ(ColorTable::builtCount(), before + 2);
}

// Renders on several threads at once, of the same settings and of more settings than tables are
// kept (so tables are dropped while others still use them), each give what it gives alone.
TEST(ColorStages, SharedTablesHoldWithManyRendersAtOnce)
{
    const QImage source = largePicture();
    const int variants = ColorTable::kKept + 2;
    auto chain = [](int variant) {
        return QList<Setting>{
            {"CIColorControls", {{"inputSaturation", 1.0 + 0.1 * variant}}},
            {"CIGammaAdjust", {{"inputPower", 1.1}}},
            {"CIHueAdjust", {{"inputAngle", 0.2}}},
        };
    };
    std::vector<QImage> expected;
    for (int v = 0; v < variants; ++v)
        expected.push_back(CIContext::render(applyAll(source, chain(v)), QRectF(source.rect())));
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 6; ++round) {
                const int v = (t + round * 3) % variants;
                wrong[size_t(t)] += CIContext::render(applyAll(source, chain(v)), QRectF(source.rect())) != expected[size_t(v)];
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(wrong[size_t(t)], 0) << "thread " << t;
}
