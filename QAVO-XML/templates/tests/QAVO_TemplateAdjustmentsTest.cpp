/*
 * Checks how a template turns a map of colour adjustments into a list of Core Image filters.
 * Settings that belong to one filter are gathered in a single instance, inputs that are not given
 * keep neutral values, and the list is ordered by filter name. Keys match in several spellings,
 * while unknown keys add no filter. The helpers run one conversion and reduce its result to names
 * or numbers for comparison.
 */
#include "QAVO_Template.h"

#include "CapturedStderr.h"

#include "CIFilter.h"
#include "CIVector.h"

#include <QDateTime>

#include <cmath>

#include <gtest/gtest.h>

namespace {

QList<std::shared_ptr<CIFilter>> filtersFor(const QVariantMap& adjustments)
{
    return QAVO_Template::makeForCopy()->filtersForOLDQAVOColorAdjustments(adjustments);
}

// Keeps the list order, so one comparison covers the order, the count and any repeated filter.
QStringList names(const QList<std::shared_ptr<CIFilter>>& filters)
{
    QStringList list;
    for (const auto& filter : filters)
        list.append(filter->name());
    return list;
}

// An input that is missing or not numeric reads as 0, so it fails against the non-zero values
// expected here.
double number(const std::shared_ptr<CIFilter>& filter, const char* key)
{
    return filter->value(QLatin1String(key)).toDouble();
}

} // namespace

TEST(QAVO_TemplateAdjustments, OneFilterPerNameWithTheNamedInputsOnly)
{
    // Two settings share one filter, and the contrast given as the string "1.2" is read as the
    // number 1.2.
    const auto filters = filtersFor({{QStringLiteral("brightnessAdjust"), 0.1}, {QStringLiteral("contrastAdjust"), QStringLiteral("1.2")}});
    ASSERT_EQ(names(filters), QStringList{QStringLiteral("CIColorControls")});
    EXPECT_DOUBLE_EQ(number(filters[0], "inputBrightness"), 0.1);
    EXPECT_DOUBLE_EQ(number(filters[0], "inputContrast"), 1.2);
    // Saturation was not in the map, so it stays at the neutral 1.0.
    EXPECT_DOUBLE_EQ(number(filters[0], "inputSaturation"), 1.0);

    const auto matrix = filtersFor({{QStringLiteral("Red"), 0.5}});
    ASSERT_EQ(names(matrix), QStringList{QStringLiteral("CIColorMatrix")});
    // Red scales only its own row, from 1 to 0.5; green and blue keep their identity rows.
    EXPECT_EQ(matrix[0]->value(QStringLiteral("inputRVector")).value<CIVector>(), (CIVector{0.5, 0, 0, 0}));
    EXPECT_EQ(matrix[0]->value(QStringLiteral("inputGVector")).value<CIVector>(), (CIVector{0, 1, 0, 0}));
    EXPECT_EQ(matrix[0]->value(QStringLiteral("inputBVector")).value<CIVector>(), (CIVector{0, 0, 1, 0}));
}

TEST(QAVO_TemplateAdjustments, KeysNormaliseAndAFullSetRunsInNameOrder)
{
    const auto exposure = [](const char* key) {
        const auto filters = filtersFor({{QLatin1String(key), 0.7}});
        // The size is tested first, so an empty list gives false instead of an invalid index.
        return filters.size() == 1 && filters[0]->name() == QLatin1String("CIExposureAdjust")
               && number(filters[0], "inputEV") == 0.7;
    };
    EXPECT_TRUE(exposure("exposureAdjust"));
    EXPECT_TRUE(exposure("exposure"));
    EXPECT_TRUE(exposure("EXPOSURE"));
    // Keys that match no filter give an empty list, just like an empty map.
    EXPECT_TRUE(filtersFor({{QStringLiteral("vignette"), 1.0}, {QStringLiteral("MirrorH"), true}}).isEmpty());
    EXPECT_TRUE(filtersFor({}).isEmpty());

    EXPECT_EQ(names(filtersFor({{QStringLiteral("sepia"), 0.8}, {QStringLiteral("exposure"), 1}})),
              (QStringList{QStringLiteral("CIExposureAdjust"), QStringLiteral("CISepiaTone")}));

    // Fourteen settings make nine filters: brightness, contrast and saturation share one, red,
    // green and blue another, highlight and shadow a third, and the other six get one each.
    const QVariantMap full{{QStringLiteral("Exposure"), 0.1}, {QStringLiteral("Sepia"), 0.2}, {QStringLiteral("Highlight"), 0.9},
                           {QStringLiteral("Shadow"), 0.1}, {QStringLiteral("photoEffect"), QStringLiteral("NOIR")},
                           {QStringLiteral("Hue"), 0.3}, {QStringLiteral("Gamma"), 1.1}, {QStringLiteral("Sharpness"), 0.5},
                           {QStringLiteral("Brightness"), 0.1}, {QStringLiteral("Contrast"), 1.1}, {QStringLiteral("Saturation"), 0.9},
                           {QStringLiteral("Red"), 0.9}, {QStringLiteral("Green"), 0.9}, {QStringLiteral("Blue"), 0.9}};
    // The order follows the filter names, not the settings. The map yields "Blue" before
    // "Brightness", so first-come order would put CIColorMatrix ahead of CIColorControls.
    EXPECT_EQ(names(filtersFor(full)),
              (QStringList{QStringLiteral("CIColorControls"), QStringLiteral("CIColorMatrix"), QStringLiteral("CIExposureAdjust"),
                           QStringLiteral("CIGammaAdjust"), QStringLiteral("CIHighlightShadowAdjust"), QStringLiteral("CIHueAdjust"),
                           QStringLiteral("CIPhotoEffectNoir"), QStringLiteral("CISepiaTone"), QStringLiteral("CISharpenLuminance")}));
}

TEST(QAVO_TemplateAdjustments, PhotoEffectsTakeAWordOnly)
{
    EXPECT_EQ(names(filtersFor({{QStringLiteral("photoEffect"), QStringLiteral("noir")}})), QStringList{QStringLiteral("CIPhotoEffectNoir")});
    // A number is not taken as an index into the effects, and an empty or unknown word selects
    // none.
    EXPECT_TRUE(filtersFor({{QStringLiteral("photoEffect"), 3}}).isEmpty());
    EXPECT_TRUE(filtersFor({{QStringLiteral("photoEffect"), QString()}}).isEmpty());
    EXPECT_TRUE(filtersFor({{QStringLiteral("photoEffect"), QStringLiteral("sparkle")}}).isEmpty());
}

// Values of another kind, and numbers that are no numbers, are logged and skipped; the rest apply.
TEST(QAVO_TemplateAdjustments, BadValuesAreLoggedAndSkipped)
{
    // Must exist before the conversion runs, since the message is written to stderr during that
    // call.
    CapturedStderr captured;
    const auto filters = filtersFor({{QStringLiteral("exposure"), QDateTime::currentDateTimeUtc()},
                                     {QStringLiteral("gamma"), std::nan("")},
                                     {QStringLiteral("sepia"), 0.4}});
    const QString log = captured.text();
    // The two bad values end differently: the date leaves no exposure filter at all, while the NaN
    // still yields a gamma filter, whose power stays at 1.0.
    ASSERT_EQ(names(filters), (QStringList{QStringLiteral("CIGammaAdjust"), QStringLiteral("CISepiaTone")}));
    EXPECT_DOUBLE_EQ(number(filters[0], "inputPower"), 1.0);
    EXPECT_DOUBLE_EQ(number(filters[1], "inputIntensity"), 0.4);
    // The message names both the offending type and the key as it was passed in; the whole log is
    // printed if the text is not found.
    EXPECT_TRUE(log.contains(QStringLiteral("bad value type (QDateTime) passed via plist into "
                                            "-[QAVO_Template filtersForOLDQAVOColorAdjustments:] for key exposure")))
        << log.toStdString();
}
