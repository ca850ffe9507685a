/*
 * Checks how a textbox layer answers for its look: shadow, border, background, text values and
 * photo effect. The tests put values in through a setter or straight under a key, then read them
 * back through the getter or the raw value table, which tells a stored value from a default worked
 * out while reading. Two kinds of state lie outside the layer: the Defaults store, which holds the
 * last used border colour and background opacity and the sepia settings, and the role that asRole
 * puts into the environment. Tests that depend on either one prepare it before their first check.
 */
#include "QAVO_Template.h"

#include "QAVO.h"
#include "QAVO_TemplateTestSupport.h"

#include "CIFilter.h"
#include "CIPlugIn.h"
#include "Defaults.h"
#include "Paths.h"

#include <gtest/gtest.h>

using namespace templatetest;

namespace {

QAVO_TemplatePtr styleTextLayer()
{
    const QAVO_TemplatePtr layer = QAVO_Template::makeForCopy();
    layer->setLayerType(QAVO_Template::LayerTypeTextbox);
    return layer;
}

} // namespace

// The alpha is added while reading, so a stored colour without one still answers with one, in the
// same short or long form.
TEST(QAVO_TemplateStyle, ShadowColoursAlwaysCarryAnAlpha)
{
    struct Case { const char* stored; const char* answered; };
    // Six digits gain 55 and three digits gain a single 5, with or without the leading #. Eight
    // digits, and four as in FF00, already end in an alpha and come back unchanged.
    const Case cases[] = {{nullptr, "#00000055"}, {"#FF0000", "#FF000055"}, {"F00", "F005"}, {"#F00", "#F005"},
                          {"#FF000080", "#FF000080"}, {"FF00", "FF00"}};
    for (const Case& c : cases) {
        const QAVO_TemplatePtr layer = styleTextLayer();
        if (c.stored)
            layer->setShadowColorCode(QLatin1String(c.stored));
        EXPECT_EQ(layer->shadowColorCode(), QLatin1String(c.answered)) << (c.stored ? c.stored : "none");
    }
    const QAVO_TemplatePtr layer = styleTextLayer();
    // A colour stored under the text shadow key stands in when the layer has no shadow colour of
    // its own, and it is enough to turn the shadow on.
    layer->setObject(QStringLiteral("#112233"), QAVO_Template::kTextShadowKey);
    EXPECT_EQ(layer->shadowColorCode(), QStringLiteral("#11223355"));
    EXPECT_TRUE(layer->hasShadow());
    // Setting the opacity writes a full colour under the shadow colour key: 112233 is taken from
    // the text shadow and 1 becomes FF.
    layer->setShadowOpacity(1);
    EXPECT_EQ(layer->objectForKeyedSubscript(QAVO_Template::kShadowColorKey).toString(), QStringLiteral("#112233FF"));
}

TEST(QAVO_TemplateStyle, ShadowOffsetsAndBlur)
{
    const QAVO_TemplatePtr layer = styleTextLayer();
    layer->setShadowOffsetX(4);
    layer->setShadowOffsetY(6);
    EXPECT_EQ(layer->objectForKeyedSubscript(QAVO_Template::kOffsetKey).toString(), QStringLiteral("{4, 6}"));
    // The stored text keeps y as it was set, while shadowOffset turns its sign round: 6 is stored,
    // -6 is answered. shadowOffsetY gives the stored 6, so the two getters must not be mixed up.
    EXPECT_EQ(layer->shadowOffset(), QSizeF(4, -6));
    EXPECT_EQ(layer->shadowOffsetY(), 6);
    layer->setShadowOffsetY(0);
    layer->setShadowOffsetX(0);
    // An offset of zero both ways is removed rather than stored as a zero pair.
    EXPECT_FALSE(layer->hasValue(QAVO_Template::kOffsetKey));

    // No blur is stored yet, so 9 is the default.
    EXPECT_EQ(layer->shadowBlur(), 9);
    layer->setShadowBlur(2.5);
    // A negative blur and a NaN are both passed over, which leaves the 2.5 set before them.
    layer->setShadowBlur(-1);
    layer->setShadowBlur(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(layer->shadowBlur(), 2.5);

    const QAVO_TemplatePtr plain = styleTextLayer();
    EXPECT_FALSE(plain->hasShadow());
    plain->setHasShadow(false);   // no colour and no blur: the value goes
    EXPECT_FALSE(plain->hasValue(QAVO_Template::kShadowEnabledKey));
    layer->setHasShadow(true);
    EXPECT_TRUE(layer->hasShadow());
    layer->setHasShadow(false);   // a blur is there: "no" is kept
    EXPECT_EQ(layer->objectForKeyedSubscript(QAVO_Template::kShadowEnabledKey).toString(), QStringLiteral("no"));
    EXPECT_FALSE(layer->hasShadow());
}

TEST(QAVO_TemplateStyle, BordersAndBackgroundsWithTheLastUsedColours)
{
    // Last used values go through the shared Defaults store, so what an earlier test left there
    // would change the defaults expected below.
    Defaults::standard().removeObjectForKey(QAVO_Template::kLastUsedColorBorderKey);
    Defaults::standard().removeObjectForKey(QAVO_Template::kLastUsedOpacityBackgroundKey);
    const QAVO_TemplatePtr layer = styleTextLayer();
    EXPECT_EQ(layer->borderWidth(), 5);
    // The width is multiplied by the layer's scale on reading: the default 5 times 2 gives 10.
    layer->setScale(2);
    EXPECT_EQ(layer->borderWidth(), 10);
    layer->setObject(QStringLiteral("wide"), QAVO_Template::kBorderWidthKey);
    EXPECT_EQ(layer->borderWidth(), 0);   // a text without a number reads 0, times the scale
    layer->setObject(QVariantList(), QAVO_Template::kBorderWidthKey);
    EXPECT_EQ(layer->borderWidth(), 10);  // no number value at all: the default

    // White is the answer while neither the layer nor the last used setting has a colour.
    EXPECT_EQ(layer->borderColorCode(), QStringLiteral("#FFFFFF"));
    styleTextLayer()->setBorderColorCode(QStringLiteral("#123456"));
    EXPECT_EQ(layer->borderColorCode(), QStringLiteral("#123456"));   // the last set anywhere on this station

    EXPECT_FALSE(layer->hasBorder());
    layer->setHasBorder(false);
    EXPECT_FALSE(layer->hasValue(QAVO_Template::kBorderEnabledKey));
    // Once another border value is stored, switching the border off has to be written down as
    // "no". On the bare layer above, removing the value was enough.
    layer->setBorderClipsContent(true);
    layer->setHasBorder(false);
    EXPECT_EQ(layer->objectForKeyedSubscript(QAVO_Template::kBorderEnabledKey).toString(), QStringLiteral("no"));

    // A background turned on gets white at the last used opacity, or full opacity before any.
    layer->setHasBackground(true);
    EXPECT_EQ(layer->backgroundColorCode(), QStringLiteral("#FFFFFFFF"));
    const QAVO_TemplatePtr other = styleTextLayer();
    // This also records 0.2 as the last used opacity. The third layer picks it up: 0.2 times 255
    // is 51, which is 33 in hex.
    other->setBackgroundOpacity(0.2);
    const QAVO_TemplatePtr third = styleTextLayer();
    third->setHasBackground(true);
    EXPECT_EQ(third->backgroundColorCode(), QStringLiteral("#FFFFFF33"));
    EXPECT_TRUE(third->hasBackground());
    third->setHasBackground(false);
    EXPECT_EQ(third->objectForKeyedSubscript(QAVO_Template::kBackgroundEnabledKey).toString(), QStringLiteral("no"));
    // Switching the background off keeps its colour, so the opacity can still be read from the 33.
    EXPECT_NEAR(third->backgroundOpacity(), 0.2, 0.01);
}

TEST(QAVO_TemplateStyle, TextValuesAndTheirDefaults)
{
    const QAVO_TemplatePtr layer = styleTextLayer();
    EXPECT_EQ(layer->fontSize(), QStringLiteral("48"));
    EXPECT_FALSE(layer->hasValue(QAVO_Template::kFontKey));
    const QString userFont = layer->fontName();
    EXPECT_FALSE(userFont.isEmpty());
    // Only read: a layer looked at keeps no font, and the template stays as its file has it.
    EXPECT_FALSE(layer->hasValue(QAVO_Template::kFontKey));
    EXPECT_EQ(layer->fontName(), userFont);
    layer->setFontName(userFont);   // chosen by the operator, the same family is stored
    EXPECT_EQ(layer->objectForKeyedSubscript(QAVO_Template::kFontKey).toString(), userFont);
    layer->setObject(36, QAVO_Template::kSizeKey);
    EXPECT_EQ(layer->fontSize(), QStringLiteral("36"));
    EXPECT_EQ(layer->textColorCode(), QStringLiteral("#000000"));

    layer->setTextAlignment(2);
    EXPECT_EQ(layer->textAlignmentString(), QStringLiteral("center"));
    layer->setTextAlignmentString(QStringLiteral("CENTER"));
    EXPECT_EQ(layer->textAlignment(), 2);
    // 7 is no known alignment, so the stored text stays, still in the capitals it was given.
    layer->setTextAlignment(7);
    EXPECT_EQ(layer->textAlignmentString(), QStringLiteral("CENTER"));
    // A text that names no alignment reads as 0.
    layer->setTextAlignmentString(QStringLiteral("middle"));
    EXPECT_EQ(layer->textAlignment(), 0);

    layer->setObject(QStringLiteral("5"), QAVO_Template::kFontStyleKey);
    EXPECT_EQ(layer->fontStyle(), 5);
    layer->setExcludeFromPrintToFile(true);
    EXPECT_TRUE(layer->excludeFromPrintToFile());
    layer->setExcludeFromPrintToFile(false);
    EXPECT_FALSE(layer->hasValue(QAVO_Template::kExcludeFromPrintToFileKey));   // removed, not "no"
    // The text counts as true despite its leading spaces, plus sign and zeros, because a digit
    // other than zero follows.
    layer->setObject(QStringLiteral("  +007"), QAVO_Template::kHideExtensionKey);
    EXPECT_TRUE(layer->hideExtension());
    // This flag is stored as a real bool, unlike the shadow, border and background flags, which
    // are kept as "no" texts when off.
    layer->setPerformChromaKey(true);
    EXPECT_EQ(layer->objectForKeyedSubscript(QAVO_Template::kDoCKImageKey).typeId(), QMetaType::Bool);

    EXPECT_EQ(QAVO_Template::availableBarcodeTypes().first(), QStringLiteral("qrcode"));
    EXPECT_EQ(QAVO_Template::availableBarcodeTypes().last(), QStringLiteral("pdf417"));

    // The map is packed into the image settings text and has to come out equal. A text that cannot
    // be unpacked gives no map at all, rather than an empty one.
    const QVariantMap adjustments{{QStringLiteral("rotation"), 0.5}, {QStringLiteral("crop"), QStringLiteral("{{0, 0}, {1, 1}}")}};
    layer->setImageAdjustments(adjustments);
    EXPECT_FALSE(layer->imageSettings().isEmpty());
    EXPECT_EQ(layer->imageAdjustments(), std::optional<QVariantMap>(adjustments));
    layer->setImageSettings(QStringLiteral("not base64!"));
    EXPECT_EQ(layer->imageAdjustments(), std::nullopt);
}

TEST(QAVO_TemplateStyle, TheStationStoresItsSepiaAsAFilterText)
{
    // The station's registered adjustments, as its start-up registers them.
    Defaults::standard().registerDefaults({{QStringLiteral("prefOldTimeR"), 0.43}, {QStringLiteral("prefOldTimeG"), -0.09},
                                           {QStringLiteral("prefOldTimeB"), -0.31}, {QStringLiteral("prefOldTimeEV"), 0.2},
                                           {QStringLiteral("prefOldTimeSepiaR"), 0.43}, {QStringLiteral("prefOldTimeSepiaG"), -0.09},
                                           {QStringLiteral("prefOldTimeSepiaB"), -0.31}});
    // Zero loaded plug-ins is accepted here; the next line is what insists on the filter being
    // there.
    ASSERT_GE(CIPlugIn::loadPlugInsFromFolder(Paths::resourcesFolder(), {QStringLiteral("QAVOOldTimeSepia")}), 0);
    ASSERT_TRUE(CIFilter::isFilterAvailable(QStringLiteral("OldTimeSepia")));

    const QAVO_TemplatePtr layer = styleTextLayer();
    // In the processor's role the effect name is stored as given.
    asRole(QAVO::bundleIdentifierForQAVOProcessor(), [&] {
        layer->setPhotoEffect(QStringLiteral("sepia"));
        EXPECT_EQ(layer->photoEffect(), QStringLiteral("sepia"));
    });
    // In the station's role "sepia" becomes a filter text that carries the registered numbers,
    // 0.43 for red and -0.31 for blue, so the text no longer depends on the settings of whoever
    // reads it.
    asRole(QAVO::bundleIdentifierForQAVOVantorel(), [&] {
        layer->setPhotoEffect(QStringLiteral("sepia"));
        const QString text = layer->photoEffect();
        EXPECT_TRUE(text.startsWith(QStringLiteral("OldTimeSepia,"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("inputHowMuch=0"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("inputAdjustRed=0.43"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("inputAdjustBlue=-0.31"))) << text.toStdString();
        layer->setPhotoEffect(QStringLiteral("oldtimephoto"));
        // The old time photo uses the same filter input with 0.2, the number registered as
        // prefOldTimeEV, where plain sepia has 0.
        EXPECT_TRUE(layer->photoEffect().contains(QStringLiteral("inputHowMuch=0.2"))) << layer->photoEffect().toStdString();
        // An effect without such a filter text keeps its plain name in this role too.
        layer->setPhotoEffect(QStringLiteral("mono"));
        EXPECT_EQ(layer->photoEffect(), QStringLiteral("mono"));
    });
}
