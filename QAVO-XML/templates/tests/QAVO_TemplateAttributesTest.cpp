#include "QAVO_Template.h"

#include "CapturedStderr.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The tests see only the fonts of their own font configuration, set before the application starts.
const bool kFontsPinned = [] {
    qputenv("FONTCONFIG_FILE", QAVO_TEMPLATES_FONTCONFIG);
    return true;
}();

QAVO_TemplatePtr textLayer(const QString& font, int style, const QString& text = QStringLiteral("Hello"))
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeTextbox);
    if (!text.isNull())
        layer->setStringValue(text);
    layer->setFontName(font);
    layer->setObject(style, QAVO_Template::kFontStyleKey);
    return layer;
}

} // namespace

TEST(QAVO_TemplateAttributes, InstalledNamesAndTheHelveticaSubstitute)
{
    ASSERT_TRUE(kFontsPinned);
    // A name as installed, and one stored with spaces the installed name does not have.
    CapturedStderr quiet;
    const auto installed = textLayer(QStringLiteral("Nimbus Sans"), 0)->attributes();
    const auto joined = textLayer(QStringLiteral("D050 000L"), 0)->attributes();
    EXPECT_TRUE(quiet.text().isEmpty()) << quiet.text().toStdString();
    ASSERT_TRUE(installed && joined);
    EXPECT_EQ(installed->font.family(), QStringLiteral("Nimbus Sans"));
    EXPECT_EQ(joined->font.family(), QStringLiteral("D050000L"));

    CapturedStderr captured;
    const auto missing = textLayer(QStringLiteral("Comic Dreams"), 0)->attributes();
    const QStringList lines = captured.lines();
    ASSERT_TRUE(missing);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("Specified font (Comic Dreams) unavailable! Substituting Helvetica")));
    EXPECT_EQ(missing->font.family(), QStringLiteral("Helvetica"));
    // The font configuration's alias gives Helvetica its metric-compatible face.
    EXPECT_TRUE(QFontInfo(missing->font).family().startsWith(QStringLiteral("Nimbus Sans"))) << QFontInfo(missing->font).family().toStdString();
}

// A layer written without a font takes the desktop's general font, which the font configuration may
// answer with a family it only stands for ("Sans Serif"): drawn as it is, without a substitution line.
TEST(QAVO_TemplateAttributes, ALayerWithoutAFontDrawsInTheGeneralFontQuietly)
{
    ASSERT_TRUE(kFontsPinned);
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeStamp);
    layer->setStringValue(QStringLiteral("C1"));
    CapturedStderr captured;
    const auto attributes = layer->attributes();
    EXPECT_TRUE(captured.text().isEmpty()) << captured.text().toStdString();
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
}

TEST(QAVO_TemplateAttributes, StyleBitsBecomeTraitsWithFallbacks)
{
    struct Case { const char* font; int style; bool bold; bool italic; int stretch; double slant; int underline; double stroke; };
    const double slant = std::tan(13.0 * M_PI / 180.0);
    const Case cases[] = {
        {"Nimbus Sans", 0, false, false, QFont::Unstretched, 0, 0, 0},
        {"Nimbus Sans", 4, false, false, QFont::Unstretched, 0, 1, 0},       // underline only: the base font
        {"Nimbus Sans", 8, false, false, QFont::Unstretched, 0, 0, 3},       // outline
        {"Nimbus Sans", 3, true, true, QFont::Unstretched, 0, 0, 0},         // the family has bold italic
        {"D050000L", 2, false, false, QFont::Unstretched, slant, 0, 0},      // no italic: slanted upright
        {"D050000L", 1, false, false, QFont::Unstretched, 0, 0, -3},         // no bold: stroked and filled
        {"D050000L", 9, false, false, QFont::Unstretched, 0, 0, -3},         // the bold fallback wins over outline
        {"Nimbus Sans", 96, false, false, QFont::Condensed, 0, 0, 0},        // condensed and expanded: condensed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.font) + " style " + std::to_string(c.style));
        const auto attributes = textLayer(QLatin1String(c.font), c.style)->attributes();
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->font.bold(), c.bold);
        EXPECT_EQ(attributes->font.italic(), c.italic);
        // A font that asks no stretch draws unstretched.
        EXPECT_EQ(attributes->font.stretch() == QFont::AnyStretch ? int(QFont::Unstretched) : attributes->font.stretch(), c.stretch);
        EXPECT_DOUBLE_EQ(attributes->slant, c.slant);
        EXPECT_EQ(attributes->underlineStyle, c.underline);
        EXPECT_EQ(attributes->strokeWidth, c.stroke);
    }
    const auto slanted = textLayer(QStringLiteral("D050000L"), 2)->attributes();
    EXPECT_EQ(slanted->fontMatrix().map(QPointF(0, 10)), QPointF(10 * slant, 10));
}

TEST(QAVO_TemplateAttributes, SizeColourAndAlignment)
{
    const QAVO_TemplatePtr layer = textLayer(QStringLiteral("Nimbus Sans"), 0);
    layer->setScale(0.5);
    layer->setTextColorCode(QStringLiteral("#FF000080"));
    auto attributes = layer->attributes();
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->font.pointSizeF(), 24);
    EXPECT_EQ(attributes->foregroundColor.red(), 255);
    EXPECT_EQ(attributes->foregroundColor.alpha(), 128);
    EXPECT_EQ(attributes->alignment, QAVO_TextAttributes::AlignmentNatural);   // the default paragraph style

    struct Case { const char* text; int alignment; };
    for (const Case& c : {Case{"Justified", 3}, Case{"right", 1}, Case{"center", 2}, Case{"left", 0}, Case{"diagonal", 0}}) {
        layer->setTextAlignmentString(QLatin1String(c.text));
        EXPECT_EQ(layer->attributes()->alignment, c.alignment) << c.text;
    }

    // Only text boxes and stamps with a string value have attributes.
    EXPECT_FALSE(textLayer(QStringLiteral("Nimbus Sans"), 0, QString())->attributes());
    const QAVO_TemplatePtr graphic = textLayer(QStringLiteral("Nimbus Sans"), 0);
    graphic->setLayerType(QAVO_Template::LayerTypeGraphic);
    EXPECT_FALSE(graphic->attributes());
    const QAVO_TemplatePtr stamp = textLayer(QStringLiteral("Nimbus Sans"), 0);
    stamp->setLayerType(QAVO_Template::LayerTypeStamp);
    EXPECT_TRUE(stamp->stringAttributes());
}

namespace {

// How far the ink's top third lies right of its bottom third (centres of the opaque pixels).
double leanOf(const QImage& picture)
{
    int top = picture.height(), bottom = -1;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (qAlpha(picture.pixel(x, y)) > 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    const int third = (bottom - top + 1) / 3;
    const auto centre = [&](int from, int to) {
        double sum = 0;
        int count = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < picture.width(); ++x)
                if (qAlpha(picture.pixel(x, y)) > 128) {
                    sum += x;
                    ++count;
                }
        return count ? sum / count : 0.0;
    };
    return centre(top, top + third) - centre(bottom + 1 - third, bottom + 1);
}

} // namespace

TEST(QAVO_TemplateAttributes, AMissingItalicFaceIsDrawnSlanted)
{
    ASSERT_TRUE(kFontsPinned);
    const auto render = [](int style) {
        const QAVO_TemplatePtr layout = QAVO_Template::makeForCopy();
        layout->setLayerType(QAVO_Template::LayerTypeContainer);
        layout->setFrame(QRectF(0, 0, 240, 120));
        const QAVO_TemplatePtr box = textLayer(QStringLiteral("D050000L"), style, QStringLiteral("IIII"));
        box->setFontSize(QStringLiteral("80"));
        layout->addLayer(box);
        box->setFrame(QRectF(0, 0, 240, 120));
        return layout->newOutputImageForSize(QSizeF(240, 120)).convertToFormat(QImage::Format_ARGB32);
    };
    const QImage upright = render(0);
    const QImage slanted = render(2);
    ASSERT_FALSE(upright.isNull());
    ASSERT_FALSE(slanted.isNull());
    EXPECT_NE(upright, slanted);
    // 13° over a third of the glyphs' height and more: the slanted tops lean clearly to the right.
    EXPECT_GT(leanOf(slanted) - leanOf(upright), 4.0) << leanOf(slanted) << " " << leanOf(upright);
}
