/*
 * Checks how colour codes are read into components from 0 to 1 and written back, how colours in
 * other models and named colours behave, and a few text helpers. Reading divides a byte by 255 and
 * a single digit by 15; writing multiplies by 255 and cuts off the fraction. Many expected values
 * rest on that cut: 0.5 gives 127.5 and so 7F, not 80.
 */
#include "MRVKLN_color.h"

#include "MRVKLN_NSColor.h"
#include "MRVKLN_StringAdditions.h"

#include <QUrl>

#include <gtest/gtest.h>

namespace {

// The expected components stand in the order red, green, blue, alpha.
struct CodeCase { const char* code; MRVKLN_color::Components expected; };

class HexCodeReading : public testing::TestWithParam<CodeCase> {};

} // namespace

TEST_P(HexCodeReading, GivesComponents)
{
    const CodeCase c = GetParam();
    // The message names the code and the index of the component, since one test body serves all
    // the layouts.
    const MRVKLN_color::Components got = MRVKLN_color::colorComponents(QString::fromLatin1(c.code));
    for (int i = 0; i < 4; ++i)
        EXPECT_DOUBLE_EQ(got[i], c.expected[i]) << c.code << " component " << i;
}

// Three or four digits give one digit per channel: the 8 in "#F80" is 8/15, the same as 88 in the
// long form (136/255). Without alpha digits the colour is opaque. Lengths that fit no layout, such
// as 5 or 7, give opaque black, and so does an empty text.
INSTANTIATE_TEST_SUITE_P(Layouts, HexCodeReading, testing::Values(
    CodeCase{"#FF8000", {1, 128 / 255.0, 0, 1}},
    CodeCase{"FF8000", {1, 128 / 255.0, 0, 1}},
    CodeCase{"##FF8000", {1, 128 / 255.0, 0, 1}},
    CodeCase{"#ff800040", {1, 128 / 255.0, 0, 64 / 255.0}},
    CodeCase{"#F80", {1, 8 / 15.0, 0, 1}},
    CodeCase{"#F808", {1, 8 / 15.0, 0, 8 / 15.0}},
    CodeCase{"#12345", {0, 0, 0, 1}},
    CodeCase{"#1234567", {0, 0, 0, 1}},
    CodeCase{"", {0, 0, 0, 1}},
    // The length counts characters, not the digits read.
    CodeCase{"#GGGGGG", {0, 0, 0, 1}}));

TEST(MRVKLN_color, WritesUpperCaseCodes)
{
    EXPECT_EQ(MRVKLN_color::hexcodeForRGBAComponents({1, 0.5, 0, 1}, false), QStringLiteral("#FF7F00"));
    EXPECT_EQ(MRVKLN_color::hexcodeForRGBAComponents({1, 0.5, 0, 0.5}, true), QStringLiteral("#FF7F007F"));
    // The alpha pair is appended to a code that had none; 2 in the next line is held to the upper
    // limit 1 and gives FF.
    EXPECT_EQ(MRVKLN_color::hexcodeForChangingAlpha(QStringLiteral("#FF8000"), 0.5), QStringLiteral("#FF80007F"));
    EXPECT_EQ(MRVKLN_color::hexcodeForChangingAlpha(QStringLiteral("#FF8000"), 2), QStringLiteral("#FF8000FF"));
    EXPECT_DOUBLE_EQ(MRVKLN_color::alphaForHexcode(QStringLiteral("#F808")), 8 / 15.0);
    // Every byte survives a trip through the colour type.
    for (int v = 0; v < 256; ++v) {
        // One argument fills all four places, so 10 gives "#0A0A0A0A". As writing cuts and does
        // not round, a component that came back from the colour type slightly too small would lose
        // one here.
        const QString code = QStringLiteral("#%1%1%1%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
        EXPECT_EQ(MRVKLN_color::hexcodeForColor(MRVKLN_color::colorForHexcode(code)), code);
    }
}

TEST(MRVKLN_color, ColorModels)
{
    // Black given only by the key channel: it has to be converted to RGB before red, green and
    // blue can be read.
    const QColor cmykBlack = QColor::fromCmykF(0, 0, 0, 1, 1);
    EXPECT_EQ(MRVKLN_color::hexcodeForColor(cmykBlack), QStringLiteral("#000000FF"));
    EXPECT_EQ(MRVKLN_color::hexcodeForColorIgnoringAlpha(cmykBlack), QStringLiteral("#000000"));
    EXPECT_EQ(MRVKLN_color::hexcodeForColor(QColor::fromCmykF(0, 0.5f, 1, 0, 1)), QStringLiteral("#FF7F00FF"));
    // An invalid colour gives black without alpha digits, even from the function that writes them
    // for valid colours.
    EXPECT_EQ(MRVKLN_color::hexcodeForColor(QColor()), QStringLiteral("#000000"));
    // This writer leaves alpha out when it is full and adds it when it is not, as the next check
    // shows.
    EXPECT_EQ(MRVKLN_NSColor::hexcolor(MRVKLN_NSColor::colorWithHexColor(QStringLiteral("#FF8000"))),
              QStringLiteral("#FF8000"));
    EXPECT_EQ(MRVKLN_NSColor::hexcolor(MRVKLN_NSColor::colorWithHexColor(QStringLiteral("#FF800080"))),
              QStringLiteral("#FF800080"));
    // Each colour channel becomes 1 minus itself and alpha stays: 1, 0.25, 0 turn into 0, 0.75, 1,
    // and 0.75 × 255 = 191.25 is cut to BF.
    EXPECT_EQ(MRVKLN_NSColor::hexcolor(MRVKLN_NSColor::invertedColor(QColor::fromRgbF(1, 0.25f, 0, 0.5f))),
              QStringLiteral("#00BF FF7F").remove(QLatin1Char(' ')));
    // A CMYK colour comes back as it was, not inverted.
    EXPECT_EQ(MRVKLN_NSColor::invertedColor(cmykBlack), cmykBlack);
}

TEST(MRVKLN_color, NamedColorsReadWhatWasWritten)
{
    // An unknown name and a null name both give an invalid colour, so callers can tell "not set"
    // from black.
    EXPECT_FALSE(MRVKLN_color::colorForKey(QStringLiteral("never set")).isValid());
    EXPECT_FALSE(MRVKLN_color::colorForKey(QString()).isValid());
    MRVKLN_color::setColorWithHexcode(QStringLiteral("#336699"), QStringLiteral("accent"));
    EXPECT_EQ(MRVKLN_color::hexcodeForColorIgnoringAlpha(MRVKLN_color::colorForKey(QStringLiteral("accent"))),
              QStringLiteral("#336699"));
    // A second write under the same name replaces the first.
    MRVKLN_color::setColorWithHexcode(QStringLiteral("#000"), QStringLiteral("accent"));
    EXPECT_EQ(MRVKLN_color::hexcodeForColorIgnoringAlpha(MRVKLN_color::colorForKey(QStringLiteral("accent"))),
              QStringLiteral("#000000"));
}

TEST(MRVKLN_StringAdditions, BookingIdentifiersAndPaths)
{
    EXPECT_TRUE(MRVKLN_StringAdditions::validbookingid(QStringLiteral("ABC123")));
    // Texts with "json" or "base64" in them are refused in whatever case they are written.
    EXPECT_FALSE(MRVKLN_StringAdditions::validbookingid(QStringLiteral("data:JSON;Base64,e30=")));
    EXPECT_FALSE(MRVKLN_StringAdditions::validbookingid(QStringLiteral("xJsOn")));
    EXPECT_FALSE(MRVKLN_StringAdditions::validbookingid(QStringLiteral("BASE64")));

    const auto paths = MRVKLN_StringAdditions::paths({QUrl::fromLocalFile(QStringLiteral("/a/b.jpg")),
                                                      QUrl::fromLocalFile(QStringLiteral("/c d.png"))});
    ASSERT_TRUE(paths.has_value());
    EXPECT_EQ(*paths, (QStringList{QStringLiteral("/a/b.jpg"), QStringLiteral("/c d.png")}));
    // Neither entry is a file URL. The answer is then no list at all, which a caller can tell from
    // an empty one.
    EXPECT_FALSE(MRVKLN_StringAdditions::paths({QUrl(), QStringLiteral("/not/a/url")}).has_value());

    // The text is escaped before it goes into the span, so "<" is shown and cannot open a tag.
    EXPECT_EQ(MRVKLN_StringAdditions::getAttributedStringWithColor(QStringLiteral("a<b"), QColor(255, 0, 0)),
              QStringLiteral("<span style=\"color:#FF0000;\">a&lt;b</span>"));
}
