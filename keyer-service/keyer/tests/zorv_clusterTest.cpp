/*
 * Checks how an image's colours are grouped into clusters and sorted into background and
 * foreground. Most tests paint a photo with known blocks, run the grouping and compare the
 * colours, pixel counts and labels that come back. The 16-bit entry point returns 0 or -1, while
 * MakeDetection works on packed 8-bit BGR and also fills a label map. Labels tie the parts
 * together: a result's count has to equal the number of map entries carrying its label, even after
 * clusters were merged.
 */
#include "zorv_cluster.h"

#include "KeyerTestAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

constexpr Rgb kClusterGreen{30, 160, 35}, kRed{200, 25, 22}, kSkin{210, 155, 125}, kGrey{128, 128, 128};

// An 8-bit photo as 16-bit pixels holding 8-bit values: a green backing with a little noise, a red
// block, a skin-toned block and a grey block of different sizes.
std::vector<pixeli> eightBitPhoto(int w, int h, bool noise = true)
{
    std::vector<pixeli> image(size_t(w) * size_t(h));
    // A fixed seed gives the same noise on every run.
    uint32_t n = 99;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            n = n * 1664525u + 1013904223u;
            // One offset serves all three channels, so noise moves the brightness and leaves the
            // differences between channels alone. The block colours lie far enough from 0 and 255
            // that nothing leaves the 8-bit range.
            const int j = noise ? int(n >> 30) - 1 : 0;   // -1..2
            // Green fills whatever the three blocks leave. At 100 x 60 red covers 30 x 36 = 1080
            // pixels, skin 40 x 30 = 1200 and grey 10 x 6 = 60.
            Rgb c = kClusterGreen;
            if (x >= w / 10 && x < w * 4 / 10 && y >= h / 5 && y < h * 4 / 5)
                c = kRed;
            else if (x >= w / 2 && x < w * 9 / 10 && y >= h / 4 && y < h * 3 / 4)
                c = kSkin;
            else if (x >= w / 2 && x < w * 6 / 10 && y < h / 10)
                c = kGrey;
            image[size_t(y) * size_t(w) + size_t(x)] = {uint16_t(c.r + j), uint16_t(c.g + j), uint16_t(c.b + j), 65535};
        }
    }
    return image;
}

std::vector<uint8_t> toBgr(const std::vector<pixeli>& image)
{
    // Three bytes per pixel, blue first, without row padding. The channels must already be 8-bit
    // values, as the casts keep the low byte only.
    std::vector<uint8_t> bgr(image.size() * 3);
    for (size_t i = 0; i < image.size(); ++i) {
        bgr[3 * i] = uint8_t(image[i].b);
        bgr[3 * i + 1] = uint8_t(image[i].g);
        bgr[3 * i + 2] = uint8_t(image[i].r);
    }
    return bgr;
}

bool near(const pixeli& p, Rgb c, int tolerance)
{
    // The tolerance holds for each channel separately and includes its end value, so 0 asks for an
    // exact match.
    return std::abs(p.r - c.r) <= tolerance && std::abs(p.g - c.g) <= tolerance && std::abs(p.b - c.b) <= tolerance;
}

bool contains(const std::vector<pixeli>& colours, Rgb c, int tolerance)
{
    return std::any_of(colours.begin(), colours.end(), [&](const pixeli& p) { return near(p, c, tolerance); });
}

ColorNode node(uint8_t y, uint8_t u, uint8_t v, int count, uint32_t label)
{
    // Zeroes the remaining fields, the score among them; tests that need other values set them
    // afterwards.
    ColorNode n{};
    n.y = y;
    n.u = u;
    n.v = v;
    n.count = count;
    n.label = label;
    n.chromatic = 1;
    return n;
}

} // namespace

TEST(ColourClusters, ConvertsToFullRangeYCbCr)
{
    // White, black, pure red and pure blue in BGR order, so {0, 0, 255} is red.
    const uint8_t bgr[] = {255, 255, 255, 0, 0, 0, 0, 0, 255, 255, 0, 0};
    uint8_t y[4], u[4], v[4];
    // The last argument is the number of bytes, 12 here for 4 pixels, not the number of pixels.
    RGB2YUV444(bgr, y, u, v, int(sizeof bgr));
    EXPECT_EQ(std::vector<int>(y, y + 4), (std::vector<int>{255, 0, 76, 29}));
    EXPECT_EQ(std::vector<int>(u, u + 4), (std::vector<int>{128, 128, 84, 255}));
    // Red's luminance is 0.299 * 255 = 76 and blue's 0.114 * 255 = 29; a chroma of 255.5 is held
    // at 255.
    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{128, 128, 255, 107}));
}

TEST(ColourClusters, FindsTheBackgroundAndTheSubjects)
{
    // Small photos index their colour cells by hash, large ones (more pixels than cells) by table.
    for (const auto& [w, h] : {std::pair{120, 80}, std::pair{800, 750}}) {
        // 9600 pixels in the first round and 600000 in the second, which puts one photo on each
        // side of the switch.
        std::vector<pixeli> photo = eightBitPhoto(w, h);
        std::vector<pixeli> bg(2), fg(3);
        ASSERT_EQ(zorv_analyze(photo.data(), w, h, 2, 3, bg.data(), fg.data()), 0);
        EXPECT_TRUE(near(bg[0], kClusterGreen, 3)) << bg[0].r << " " << bg[0].g << " " << bg[0].b;
        // The photo's alpha is 65535, but result colours carry 0.
        EXPECT_EQ(bg[0].a, 0);
        EXPECT_TRUE(contains(fg, kRed, 3)) << w;
        EXPECT_TRUE(contains(fg, kSkin, 3)) << w;
        // The wider tolerance of 20 also rules out a noisy or slightly shifted copy of the backing
        // among the subjects.
        EXPECT_FALSE(contains(fg, kClusterGreen, 20)) << w;
    }
    const int w = 120, h = 80;
    std::vector<pixeli> photo = eightBitPhoto(w, h);
    std::vector<pixeli> bg(2), fg(3);
    ASSERT_EQ(zorv_analyze(photo.data(), w, h, 2, 3, bg.data(), fg.data()), 0);

    // The same photo scaled to 16 bits gives the same colours scaled.
    std::vector<pixeli> wide = photo;
    for (pixeli& p : wide) {
        // Green 160 becomes 40960. The call gets no bit depth, so the pixel values alone have to
        // tell the two kinds of photo apart.
        p.r = uint16_t(p.r << 8);
        p.g = uint16_t(p.g << 8);
        p.b = uint16_t(p.b << 8);
    }
    std::vector<pixeli> bgWide(2), fgWide(3);
    ASSERT_EQ(zorv_analyze(wide.data(), w, h, 2, 3, bgWide.data(), fgWide.data()), 0);
    for (size_t i = 0; i < bg.size(); ++i)
        EXPECT_EQ(std::make_tuple(bgWide[i].r, bgWide[i].g, bgWide[i].b),
                  std::make_tuple(uint16_t(bg[i].r << 8), uint16_t(bg[i].g << 8), uint16_t(bg[i].b << 8)));
    for (size_t i = 0; i < fg.size(); ++i)
        EXPECT_EQ(std::make_tuple(fgWide[i].r, fgWide[i].g, fgWide[i].b),
                  std::make_tuple(uint16_t(fg[i].r << 8), uint16_t(fg[i].g << 8), uint16_t(fg[i].b << 8)));
}

TEST(ColourClusters, BrightPixelsAreWhiteAndDarkOnesBlackWhateverTheirHue)
{
    // Luminance 249 and up in several hues, then luminance 6 and below.
    const std::vector<pixeli> photo = {{255, 255, 240, 0}, {240, 255, 255, 0}, {255, 250, 255, 0}, {255, 255, 255, 0},
                                       {0, 10, 0, 0},      {20, 0, 0, 0},      {0, 0, 40, 0},      {30, 160, 35, 0}};
    std::vector<uint8_t> bgr = toBgr(photo);
    // Starts at -1 so that a pixel that never received a label fails the checks below.
    std::vector<int32_t> labels(photo.size(), -1);
    RGBVal bg[1];
    RGBVal fg[2];
    // The eight pixels are passed as a single row, 8 wide and 1 high.
    MakeDetection(bgr.data(), int(photo.size()), 1, nullptr, labels.data(), nullptr, bg, fg, 1, 2, 40, 3, 10);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(labels[size_t(i)], int32_t(kClusterLabelWhite)) << i;
    for (int i = 4; i < 7; ++i)
        EXPECT_EQ(labels[size_t(i)], int32_t(kClusterLabelBlack)) << i;
    EXPECT_GE(labels[7], int32_t(kClusterLabelChromatic));
}

TEST(ColourClusters, ResultsCountThePixelsThatCarryTheirLabel)
{
    // Narrow images (the count weight divides by width / 4) and every luminance resolution.
    for (int w : {1, 3, 7}) {
        // From 0 bits, where luminance separates nothing, to 9, one more than an 8-bit luminance
        // has.
        for (int bits : {0, 1, 3, 6, 8, 9}) {
            const int h = 90;
            std::vector<pixeli> photo = eightBitPhoto(w * 10, h);
            // Keep w columns, so that every colour is there.
            std::vector<pixeli> narrow;
            // Takes the middle of each group of ten columns: a width of 3 reads columns 5, 15 and
            // 25 of a photo 30 wide.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    narrow.push_back(photo[size_t(y) * size_t(w * 10) + size_t(x * 10 + 5)]);
            std::vector<uint8_t> bgr = toBgr(narrow);
            std::vector<int32_t> labels(narrow.size());
            std::vector<uint8_t> out(bgr.size());
            RGBVal bg[3], fg[4];
            EXPECT_EQ(MakeDetection(bgr.data(), w, h, out.data(), labels.data(), nullptr, bg, fg, 3, 4, 40, bits, 10), 1);
            for (const RGBVal& c : fg) {
                // Counts in the map itself, so a merge that adds up counts but leaves old labels
                // behind is caught.
                const auto carried = std::count(labels.begin(), labels.end(), int32_t(c.label));
                EXPECT_EQ(carried, c.count) << w << " x " << h << ", bits " << bits;
            }
            const auto background = std::count(labels.begin(), labels.end(), int32_t(bg[0].label));
            EXPECT_EQ(background, bg[0].count);
            // The output image keeps the background's pixels and whitens the rest.
            for (size_t i = 0; i < labels.size(); ++i) {
                const bool kept = labels[i] == int32_t(bg[0].label);
                // A whitened pixel has 255 in every channel, and blue in this photo stays at or
                // below 130, so equal blue and green bytes mean that the pixel was kept.
                EXPECT_EQ(out[3 * i] == bgr[3 * i] && out[3 * i + 1] == bgr[3 * i + 1], kept || bgr[3 * i] == 255);
            }
        }
    }
}

TEST(ColourClusters, OneBackgroundColourAloneStopsAfterTheChoice)
{
    std::vector<pixeli> photo = eightBitPhoto(60, 40);
    std::vector<uint8_t> bgr = toBgr(photo);
    std::vector<int32_t> labels(photo.size());
    // 777 and 888 are markers: with one background colour and no foreground asked for, the count
    // and label must come back unchanged.
    RGBVal bg[1] = {{1, 2, 3, 777, 888}};
    MakeDetection(bgr.data(), 60, 40, nullptr, labels.data(), nullptr, bg, nullptr, 1, 0, 40, 3, 10);
    // Three bits split 256 luminance levels into 8 steps of 32, and 16 is half a step.
    EXPECT_NEAR(bg[0].g, kClusterGreen.g, 16);   // the colour of its cell: luminance in steps of 32
    EXPECT_EQ(bg[0].count, 777);   // the colour only
    EXPECT_EQ(bg[0].label, 888u);
}

TEST(ColourClusters, MoreForegroundColoursThanClustersRepeatTheLast)
{
    // Without noise each block is a single exact colour, which allows a tolerance of 0 below.
    std::vector<pixeli> photo = eightBitPhoto(100, 60, false);
    std::vector<pixeli> bg(1), fg(6);
    ASSERT_EQ(zorv_analyze(photo.data(), 100, 60, 1, 6, bg.data(), fg.data()), 0);
    // Skin (1200 pixels), red (1080) and grey, largest first; then the grey again.
    EXPECT_TRUE(near(fg[0], kSkin, 0));
    EXPECT_TRUE(near(fg[1], kRed, 0));
    EXPECT_TRUE(near(fg[2], kGrey, 0));
    // Six colours were asked for and three clusters exist, so entries 3 to 5 repeat entry 2
    // instead of staying unset.
    for (size_t i = 3; i < fg.size(); ++i)
        EXPECT_TRUE(near(fg[i], kGrey, 0)) << i;
}

TEST(ColourClusters, DefinedResultsWithoutAChromaticClusterOrABackgroundRequest)
{
    // Only greys: the most frequent grey is the background.
    std::vector<pixeli> greys(40 * 30, pixeli{200, 200, 200, 0});
    // 200 of the 1200 pixels become dark grey, leaving 1000 light ones as the majority.
    std::fill(greys.begin(), greys.begin() + 200, pixeli{60, 60, 60, 0});
    std::vector<pixeli> bg(2), fg(1);
    ASSERT_EQ(zorv_analyze(greys.data(), 40, 30, 2, 1, bg.data(), fg.data()), 0);
    EXPECT_TRUE(near(bg[0], {200, 200, 200}, 0));
    EXPECT_TRUE(near(bg[1], {200, 200, 200}, 0));   // no other background colour: the background repeats
    EXPECT_TRUE(near(fg[0], {60, 60, 60}, 0));

    // Foreground colours without background colours: the backing is still kept out of them.
    std::vector<pixeli> photo = eightBitPhoto(100, 60);
    std::vector<pixeli> only(2);
    // A null background output is accepted here because the count asked for is 0.
    ASSERT_EQ(zorv_analyze(photo.data(), 100, 60, 0, 2, nullptr, only.data()), 0);
    EXPECT_TRUE(contains(only, kRed, 3));
    EXPECT_TRUE(contains(only, kSkin, 3));
}

TEST(ColourClusters, BadArgumentsAreRefused)
{
    std::vector<pixeli> photo = eightBitPhoto(20, 10);
    pixeli bg[2], fg[2];
    struct Case {
        pixeli* image;
        int w, h, nB, nF;
        pixeli *bgOut, *fgOut;
    };
    // Covers no colours requested, negative counts, an empty or negative size, a null image, and a
    // null output whose count is above 0.
    const Case cases[] = {
        {photo.data(), 20, 10, 0, 0, bg, fg},       {photo.data(), 20, 10, -1, -2, bg, fg},
        {photo.data(), 0, 10, 1, 1, bg, fg},        {photo.data(), 20, -1, 1, 1, bg, fg},
        {nullptr, 20, 10, 1, 1, bg, fg},            {photo.data(), 20, 10, 1, 0, nullptr, fg},
        {photo.data(), 20, 10, 0, 1, bg, nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zorv_analyze(c.image, c.w, c.h, c.nB, c.nF, c.bgOut, c.fgOut), -1);
    EXPECT_EQ(zorv_analyze_guide(photo.data(), nullptr, 20, 10, 1, 1, bg, fg), -1);
    // The guided form needs at least one background colour, whereas zorv_analyze accepts 0 as long
    // as foreground colours are wanted.
    EXPECT_EQ(zorv_analyze_guide(photo.data(), photo.data(), 20, 10, 0, 1, bg, fg), -1);
    // The photo may serve as its own guide.
    EXPECT_EQ(zorv_analyze_guide(photo.data(), photo.data(), 20, 10, 1, 1, bg, fg), 0);
    FailingAllocations failing;
    EXPECT_EQ(zorv_analyze(photo.data(), 20, 10, 1, 1, bg, fg), -1);
}

TEST(ColourClusters, MergedForegroundClustersAreRelabelledAlongTheirChain)
{
    // R merges into Q in the first pass; Q, moved by it, merges into P in the second. R's pixels
    // end with P's label, as rewriting the map at every merge gives.
    std::vector<ColorNode> rest = {node(100, 100, 100, 10, 300), node(106, 104, 100, 9, 301), node(106, 96, 100, 8, 302)};
    std::vector<int32_t> labels;
    // Gives each cluster as many map entries as its count says, so counts and map agree before the
    // merge.
    for (const ColorNode& n : rest)
        labels.insert(labels.end(), size_t(n.count), int32_t(n.label));
    labels.push_back(999);   // a pixel of a cluster not in the list keeps its label
    // The 10 + 9 + 8 cluster pixels and the extra one form a single row of 28.
    const int w = int(labels.size());
    ColorNode out[1];
    FoundFgColorN(rest.data(), 3, out, nullptr, 1, labels.data(), w, 1, 10);
    // The largest cluster's label survives. R's 8 pixels must follow two steps, 302 to 301 to 300,
    // or the map would hold fewer than the 27 pixels reported.
    EXPECT_EQ(out[0].label, 300u);
    EXPECT_EQ(out[0].count, 27);
    EXPECT_EQ(std::count(labels.begin(), labels.end(), 300), 27);
    EXPECT_EQ(labels.back(), 999);
}

TEST(ColourClusters, ComparisonsAndTheBackgroundTest)
{
    ColorNode a = node(10, 20, 30, 5, 1), b = node(10, 20, 30, 9, 2);
    a.score = 40;
    b.score = 15;
    // As with qsort, a positive result places a after b: its count of 5 is below 9, and its score
    // of 40 is above 15.
    EXPECT_GT(comparebyNodesCount(&a, &b), 0);   // larger counts first
    EXPECT_GT(comparebyNodesPlacement(&a, &b), 0);   // lower scores first

    const YUVVal green{110, 80, 60};
    const RGBVal greenRgb{30, 160, 35, 0, 0};
    // 30 away in luminance but only 10 in each chroma channel, which still counts as the
    // background colour.
    ColorNode nearby = node(140, 90, 70, 1, 3), grey = nearby;
    // The same colour with the chromatic mark cleared is refused, so the mark decides before any
    // distance can.
    grey.chromatic = 0;
    EXPECT_TRUE(CheckColorIsEqual(&nearby, green, greenRgb, 0));
    EXPECT_FALSE(CheckColorIsEqual(&grey, green, greenRgb, 0));
    // Converted back to RGB this is roughly (27, 236, 30), so green leads by far although both
    // chroma values are 20 off.
    ColorNode otherGreen = node(150, 60, 40, 1, 4);   // far in chroma, green still dominant
    EXPECT_TRUE(CheckColorIsEqual(&otherGreen, green, greenRgb, 0));
    // These are the values that pure red converts to in the YCbCr test above, rounding included.
    ColorNode red = node(76, 84, 255, 1, 5);
    EXPECT_FALSE(CheckColorIsEqual(&red, green, greenRgb, 0));
}
