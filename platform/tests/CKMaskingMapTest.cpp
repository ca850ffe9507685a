/*
 * These tests follow a masking map from text to pixels: the map splits into tokens, a token's
 * numbers or path commands give its area, and the areas are painted in list order into an RGBA
 * image whose row 0 is the bottom. Number decoding and path commands are also checked on their
 * own, and coverTokens is checked through its callback, before colours come into play. The tests
 * share no state, only the helpers that build tokens and measure a colour. The last ones feed
 * random and oversized text to check that the limits cut work short instead of failing.
 */
#include "CKMaskingMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

using namespace ckfilter;

namespace {

std::vector<CKMapToken> tokens(const char* map)
{
    return CKMapToken::tokensFromMap(map);
}

// Counts pixels of a colour and reports their bounding box (x, y from the bottom-left).
struct Area
{
    size_t count = 0;
    // The box starts inverted so that the first match sets all four sides. With a count of zero it
    // stays inverted, so the corners mean something only when count is above zero.
    uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
};

// All four channels must match exactly. A blended edge pixel would be missed, so the exact counts
// below also show that rectangle edges are painted in full colour.
Area area(const CKMaskImage& image, uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    Area found;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = image.pixel(x, y);
            if (p[0] == r && p[1] == g && p[2] == b && p[3] == a) {
                ++found.count;
                found.x0 = std::min(found.x0, x);
                found.y0 = std::min(found.y0, y);
                found.x1 = std::max(found.x1, x);
                found.y1 = std::max(found.y1, y);
            }
        }
    return found;
}

} // namespace

TEST(CKMaskingMap, NumberListsDecodeTheirFiveForms)
{
    struct Case { const char* text; std::vector<double> numbers; };
    // Without a comma, digits are read as a fraction: "5" is 0.5 and "123" is 0.123. A comma
    // introduces a whole number, which may carry exactly three decimals. So "1.000" splits into
    // "1" and ".000", giving 0.1 and 0, while ",1.2505" splits into ",1" and ".2505".
    const Case cases[] = {
        {"5", {0.5}}, {"-25", {-0.25}}, {"123", {0.123}}, {"0", {0}}, {".250", {0.25}}, {"-.5", {-0.5}},
        {",1.250", {1.25}}, {",-2", {-2}}, {",.75", {0.75}}, {",-2.000", {-2}},
        {"-0.5", {0, 0.5}},              // the minus alone matches nothing and is skipped
        {"1.000", {0.1, 0}},             // without its comma
        {",1.2505", {1, 0.2505}},        // four decimals are not the three-decimal form
        {".250.250.500.500", {0.25, 0.25, 0.5, 0.5}},
        {"x-", {}}, {"", {}}, {",", {}}, {"--.", {}},
    };
    for (const Case& c : cases) {
        const std::vector<double> got = CKMapDecodeNumbers(c.text);
        // A size mismatch has to end the test here, because the loop indexes the expected list by
        // the decoded size.
        ASSERT_EQ(got.size(), c.numbers.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_DOUBLE_EQ(got[i], c.numbers[i]) << c.text << " #" << i;
    }
}

TEST(CKMaskingMap, TokensAreReadAsWritten)
{
    auto one = tokens("FR.250.250.500.500");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].shapeLetter(), 'F');
    EXPECT_EQ(one[0].typeLetter(), 'R');
    EXPECT_EQ(one[0].geometry(), ".250.250.500.500");
    EXPECT_FALSE(one[0].thresholds());
    // The four numbers are x, y, width and height as fractions of the picture, not two corners.
    EXPECT_EQ(one[0].normalizedRect(), (CKRect{0.25, 0.25, 0.5, 0.5}));
    EXPECT_EQ(one[0].description(), "FR.250.250.500.500");

    auto lower = tokens("er.1.1.5.5");
    ASSERT_EQ(lower.size(), 1u);
    EXPECT_EQ(lower[0].string(), "ER.1.1.5.5");
    // Both letters must be known: X is refused as a shape here and as a type on the next line.
    EXPECT_TRUE(tokens("XR.1.1.5.5").empty());
    EXPECT_TRUE(tokens("RX.1.1.5.5").empty());
    EXPECT_TRUE(tokens("").empty());

    // Text between tokens is skipped, yet no separator is needed: the third and fourth tokens
    // start directly after the digits before them. The colon ends the geometry of the second token
    // and starts its thresholds.
    auto several = tokens("RG.1.1.5.5 junk BB,M.1.1L.9.1L.5.9Z:.1.2.3.4EK.2.2.2.2rl.3.3.1.1");
    ASSERT_EQ(several.size(), 4u);
    EXPECT_EQ(several[1].shapeLetter(), 'B');
    EXPECT_EQ(several[1].geometry(), ",M.1.1L.9.1L.5.9Z");
    EXPECT_EQ(*several[1].thresholds(), ".1.2.3.4");
    EXPECT_EQ(several[1].description(), "BB,M.1.1L.9.1L.5.9Z:.1.2.3.4");
    EXPECT_TRUE(several[2].isSample());
    EXPECT_EQ(several[3].string(), "RL.3.3.1.1");

    // A token needs exactly two letters and some geometry, so one letter, three letters or empty
    // geometry give nothing.
    EXPECT_FALSE(CKMapToken::tokenWithType("R", ".1"));
    EXPECT_FALSE(CKMapToken::tokenWithType("RGB", ".1"));
    EXPECT_FALSE(CKMapToken::tokenWithType("RG", ""));

    // Three or five numbers give the zero rectangle: the token exists but paints nothing.
    for (const char* map : {"RG.5.5.5", "RG.1.1.5.5.5"}) {
        auto t = tokens(map);
        ASSERT_EQ(t.size(), 1u) << map;
        EXPECT_EQ(t[0].normalizedRect(), CKRect{}) << map;
        EXPECT_FALSE(t[0].newPathForSize(100, 100)) << map;
        // Such a token still counts as something to paint, so an image is made, but no pixel in it
        // turns green.
        EXPECT_FALSE(CKMaskingMap::newImageForTokens(t, 100, 100)->pixels.empty());
        EXPECT_EQ(area(*CKMaskingMap::newImageForTokens(t, 100, 100), 0, 255, 0, 255).count, 0u);
    }
}

TEST(CKMaskingMap, PathCommandsDrawWhatTheySay)
{
    auto triangle = CKMapCreatePathFromCommands("M.1.1L.9.1T.5.5L.5.9Z", 100, 100);
    ASSERT_TRUE(triangle);
    // M and the two L commands give the three points; Z closes the shape without adding one.
    EXPECT_EQ(triangle->pointCount(), 3u); // T added nothing
    EXPECT_TRUE(triangle->contains(50, 40));
    EXPECT_FALSE(triangle->contains(15, 80));

    EXPECT_FALSE(CKMapCreatePathFromCommands("Z", 100, 100));
    EXPECT_FALSE(CKMapCreatePathFromCommands("T.5.5Zz", 100, 100));
    EXPECT_FALSE(CKMapCreatePathFromCommands("M.5L.5", 100, 100)); // wrong counts are ignored

    // Relative: both the control point and the end point start from the point before the command.
    auto curve = CKMapCreatePathFromCommands("M.2.2q.2.4.4,0", 100, 100);
    ASSERT_TRUE(curve);
    const CKPoint end = curve->subpaths().front().back();
    EXPECT_NEAR(end.x, 60, 1e-9);
    EXPECT_NEAR(end.y, 20, 1e-9);
    const CKRect box = curve->boundingBox();
    // The top of the curve is at its middle: 0.25 * 20 + 0.5 * 60 + 0.25 * 20 = 40. The box
    // therefore follows the curve and not its control point, and the tolerance allows for a curve
    // held as separate points.
    EXPECT_NEAR(box.y + box.height, 40, 0.5); // the curve bulges towards the control point (40, 60)

    // H and V each change one coordinate, and the lower-case h moves back by 8, so the corners are
    // (1, 1), (9, 1), (9, 9) and (1, 9).
    auto hv = CKMapCreatePathFromCommands("M.1.1H.9V.9h-.8Z", 10, 10);
    ASSERT_TRUE(hv);
    EXPECT_TRUE(hv->contains(5, 5));
    // This arch peaks at (5, 7.5), so (5, 3) lies between it and the closing line along the
    // bottom.
    auto cubic = CKMapCreatePathFromCommands("M0,0C0,1,1,1,1,0Z", 10, 10);
    ASSERT_TRUE(cubic);
    EXPECT_TRUE(cubic->contains(5, 3));
}

TEST(CKMaskingMap, MaskPaintsAreasFromTheBottomLeft)
{
    auto image = CKMaskingMap::newImageForTokens(tokens("FR.250.250.500.500"), 1000, 800);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 1000u);
    EXPECT_EQ(image->height, 800u);
    const Area red = area(*image, 255, 0, 0, 255);
    EXPECT_EQ(red.count, 500u * 400u);
    // Columns run from 0.25 * 1000 = 250 through 250 + 500 - 1 = 749, and rows from 200 through
    // 599, so the far edge is exclusive.
    EXPECT_EQ(red.x0, 250u);
    EXPECT_EQ(red.y0, 200u);
    EXPECT_EQ(red.x1, 749u);
    EXPECT_EQ(red.y1, 599u);

    // Later tokens paint over earlier ones: A clears, R covers G, B without thresholds clears.
    auto layered = CKMaskingMap::newImageForTokens(tokens("RG0,0,1.000,1.000RR0,0.5.5RA.1.1.2.2BB,M.6.6L.9.6L.9.9L.6.9Z"), 100, 100);
    ASSERT_TRUE(layered);
    // The cleared 20 by 20 square lies wholly inside the red one and takes nothing from green. The
    // counts 2100, 1300 and 6600 add up to the 10,000 pixels.
    EXPECT_EQ(area(*layered, 255, 0, 0, 255).count, 50u * 50u - 20u * 20u);
    EXPECT_EQ(area(*layered, 0, 0, 0, 0).count, 20u * 20u + 30u * 30u);
    EXPECT_EQ(area(*layered, 0, 255, 0, 255).count, 100u * 100u - 50u * 50u - 30u * 30u);

    // Thresholds: the second number goes to blue, the third to green; blue and alpha at least 1/255.
    auto zero = CKMaskingMap::newImageForTokens(tokens("RB.1.1.5.5:0.0.0.0"), 10, 10);
    ASSERT_TRUE(zero);
    const uint8_t* p = zero->pixel(3, 3);
    EXPECT_EQ(p[3], 1);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    auto threshold = CKMaskingMap::newImageForTokens(tokens("RB0,0,1.000,1.000:,1.000,1.000.5,1.000"), 4, 4);
    ASSERT_TRUE(threshold);
    p = threshold->pixel(1, 1);
    EXPECT_EQ(p[0], 255);
    // Green is stored with the sRGB curve applied: a linear 0.5 becomes about 0.7354, which rounds
    // to 188 and not 128.
    EXPECT_EQ(p[1], uint8_t(std::lround((1.055 * std::pow(0.5, 1 / 2.4) - 0.055) * 255)));
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[3], 255);

    auto ellipse = CKMaskingMap::newImageForTokens(tokens("EG0,0,1.000,1.000"), 100, 100);
    const size_t inside = area(*ellipse, 0, 255, 0, 255).count;
    // The ellipse fills its rectangle, here a circle of radius 50 with an area near 7854. The
    // tolerance absorbs pixels on the rim, and the corner outside it stays transparent.
    EXPECT_NEAR(double(inside), 3.14159 * 50 * 50, 60);
    EXPECT_EQ(ellipse->pixel(0, 0)[3], 0);
}

TEST(CKMaskingMap, GivesNoImageWithoutSomethingToPaint)
{
    EXPECT_FALSE(CKMaskingMap::newImageForTokens({}, 100, 100));
    // Types L and K paint nothing, so a map holding only these counts as empty.
    EXPECT_FALSE(CKMaskingMap::newImageForTokens(tokens("RL.1.1.5.5FK.2.2.2.2"), 100, 100));
    // A width of 0.5 does not reach one whole pixel.
    EXPECT_FALSE(CKMaskingMap::newImageForTokens(tokens("RG.1.1.5.5"), 0.5, 100));
    EXPECT_FALSE(CKMaskingMap::newImageForTokens(tokens("RG.1.1.5.5"), 100, 0));
    EXPECT_FALSE(CKMaskingMap::newImageForTokens(tokens("RG.1.1.5.5"), NAN, 100));
}

// Hostile text: a long deterministic run of generated maps, number lists and command strings.
// Built with -DQAVO_SANITIZE=ON this is the reader's memory-safety check.
TEST(CKMaskingMap, SurvivesGeneratedHostileText)
{
    // The fixed seed repeats the same run, so a failing round can be reproduced.
    std::mt19937 random(20261216);
    const std::string alphabet = "REBFGALKrebfgalkMLHVQCZTmlhvqczt0123456789-.,:  ";
    auto text = [&](size_t length) {
        std::string s;
        for (size_t i = 0; i < length; ++i) {
            // 85 in 100 characters come from the map's own alphabet, so that many strings get past
            // the first letters. The others can be any byte, including zero and values above 127.
            const unsigned pick = random() % 100;
            if (pick < 85)
                s += alphabet[random() % alphabet.size()];
            else
                s += char(random() % 256);
        }
        return s;
    };
    size_t drawn = 0;
    for (int round = 0; round < 150000; ++round) {
        const std::string map = text(random() % 300);
        const auto found = CKMapToken::tokensFromMap(map);
        for (const auto& token : found) {
            (void)token.normalizedRect();
            // Both sizes can be 0, which exercises paths in an empty picture.
            const double w = double(random() % 70), h = double(random() % 50);
            if (auto path = token.newPathForSize(w, h)) {
                (void)path->contains(w / 2, h / 2);
                (void)path->boundingBox();
            }
        }
        if (auto image = CKMaskingMap::newImageForTokens(found, double(random() % 64), double(random() % 48))) {
            // Rows are packed at four bytes a pixel, with no padding.
            ASSERT_EQ(image->pixels.size(), size_t(image->width) * image->height * 4);
            ++drawn;
        }
        (void)CKMapDecodeNumbers(map);
        (void)CKMapCreatePathFromCommands(map, 1e9, -1e9);
    }
    // Without this the loop would also pass if no generated map ever produced an image.
    EXPECT_GT(drawn, 100u);

    // Extremes: huge numbers, very long runs, many tokens, a path with too many points.
    EXPECT_TRUE(CKMapDecodeNumbers("," + std::string(5000, '9')).empty());
    EXPECT_EQ(CKMapDecodeNumbers(std::string(200000, '5')).size(), 1u);
    // Only the last point joins the digit; the points before it are skipped.
    EXPECT_EQ(CKMapDecodeNumbers(std::string(200000, '.') + "5").size(), 1u);
    EXPECT_LE(CKMapDecodeNumbers(std::string(300000, '0')).size(), kMaxNumbers);
    std::string many;
    for (int i = 0; i < 20000; ++i)
        many += "RG.1.1.5.5";
    // Tokens beyond the limit are dropped and the earlier ones kept, rather than the whole map
    // being refused.
    EXPECT_EQ(CKMapToken::tokensFromMap(many).size(), kMaxTokens);
    std::string curves = "M0,0";
    for (int i = 0; i < 80000; ++i)
        curves += "C.1.1.2.2.3.3";
    auto path = CKMapCreatePathFromCommands(curves, 100, 100);
    // Too many points likewise shorten the path instead of losing it.
    ASSERT_TRUE(path);
    EXPECT_LE(path->pointCount(), kMaxPathPoints);
    auto big = CKMaskingMap::newImageForTokens(CKMapToken::tokensFromMap(many), 32, 32);
    ASSERT_TRUE(big);
}

TEST(CKMaskingMap, EachPixelIsDecidedOnceByTheLastAreaOverIt)
{
    // Three areas: the whole picture, its left half, a square in the middle; listed last to first.
    const std::vector<CKMapToken> areas = tokens("RR0,0,1.000,1.000RG0,0.5,1.000RA.25.25.5.5FL.1.1.1.1");
    // -1 marks a pixel that no run has covered yet.
    std::vector<int> decidedBy(100 * 80, -1);
    int visits = 0;
    // Each call reports one run in a row, from begin up to but not including end, with the index
    // of the token that wins it. With no pixel decided twice, 8000 visits mean that none is left
    // out.
    ASSERT_TRUE(CKMaskingMap::coverTokens(areas, 100, 80, [&](uint32_t row, uint32_t begin, uint32_t end, size_t index) {
        for (uint32_t x = begin; x < end; ++x) {
            EXPECT_EQ(decidedBy[row * 100 + x], -1) << "pixel decided twice";
            decidedBy[row * 100 + x] = int(index);
            ++visits;
        }
    }));
    EXPECT_EQ(visits, 100 * 80);
    EXPECT_EQ(decidedBy[40 * 100 + 50], 2);   // the square, listed last
    EXPECT_EQ(decidedBy[5 * 100 + 10], 1);    // the left half
    EXPECT_EQ(decidedBy[5 * 100 + 90], 0);    // the rest
    // With only an L token there is nothing to cover, and the result is false.
    EXPECT_FALSE(CKMaskingMap::coverTokens(tokens("FL.1.1.1.1"), 100, 80, [](uint32_t, uint32_t, uint32_t, size_t) {}));
}

TEST(CKMaskingMap, AZigzagOverTheWholePictureStopsAtItsEdgeBudget)
{
    // 150,000 edges from the bottom to the top: every row meets all of them.
    std::string map = "BRM.000.000";
    for (int i = 1; i <= 150000; ++i) {
        char command[32];
        // Odd steps go to the top (",1.000") and even ones to the bottom (".000"), while x
        // advances by a thousandth and wraps after 999. Three digits are needed, as ".1" would
        // read as a tenth.
        std::snprintf(command, sizeof command, "L.%03d%s", i % 1000, i % 2 ? ",1.000" : ".000");
        map += command;
    }
    uint32_t highest = 0;
    size_t runs = 0;
    CKMaskingMap::coverTokens(tokens(map.c_str()), 1000, 1000, [&](uint32_t row, uint32_t, uint32_t, size_t) {
        highest = std::max(highest, row);
        ++runs;
    });
    EXPECT_GT(runs, 0u);
    // One row costs 150,000 visits, so the bound comes down to kMaxEdgeVisits / 150,000 + 1. A
    // budget of 15 million, for example, would allow 100 rows. The highest row can stand for the
    // number of rows because they are worked through from row 0 upwards.
    EXPECT_LT(highest, 1000u * kMaxEdgeVisits / (150000u * 1000u) + 1);   // the rows the budget allows
}
