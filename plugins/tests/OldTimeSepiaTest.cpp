/*
 * Tests the sepia filter at two levels: first the bare arithmetic that turns adjustments into
 * factors, then the filter loaded as a staged plug-in. The fixture loads the plug-ins before each
 * test, and its helpers render a flat image and hand back one pixel. The filter tests cover the
 * declared attributes, the rendered colours and the round trip through the text form.
 */
#include "CIContext.h"
#include "CIFilter.h"
#include "MRVKLN_CIFilter.h"
#include "CIImage.h"
#include "OldTimeSepiaFactors.h"
#include "PlugInSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace OldTimeSepiaFactors;

// A positive adjustment a gives 1 / (1 + a) and a negative one gives 1 - a, held between 0.5 and
// 2. So 0.43 gives 1 / 1.43, about 0.70, while -3 would give 4 and stops at 2. Both branches meet
// at 1 for an adjustment of 0.
TEST(OldTimeSepia, FactorsFollowTheAdjustments)
{
    struct Case { float adjustment; float factor; };
    const Case cases[] = {
        {0.43f, 1.0f / 1.43f}, {-0.09f, 1.09f}, {-0.31f, 1.31f}, // the defaults
        {2.0f, 0.5f}, {1.0f, 0.5f}, {-3.0f, 2.0f}, {-1.0f, 2.0f}, // capped
        {0.0f, 1.0f}, {0.0001f, 0.9999f}, {-0.0001f, 1.0001f},    // continuous through the identity
    };
    for (const Case& c : cases)
        EXPECT_NEAR(channelFactor(c.adjustment), c.factor, 1e-4) << c.adjustment;
    // The share is clamped to 0..1. NaN has its own case because it fails ordinary comparisons and
    // could slip through a clamp; it must come out as 0.
    EXPECT_FLOAT_EQ(originalShare(1.5f), 1.0f);
    EXPECT_FLOAT_EQ(originalShare(-0.2f), 0.0f);
    EXPECT_FLOAT_EQ(originalShare(0.2f), 0.2f);
    EXPECT_FLOAT_EQ(originalShare(std::nanf("")), 0.0f);
}

class OldTimeSepiaFilter : public testing::Test
{
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs without the
    // plug-in.
    void SetUp() override { ASSERT_TRUE(loadStagedPlugIns("OldTimeSepia")); }

    static QImage grey(int level)
    {
        QImage image(8, 8, QImage::Format_RGBA8888_Premultiplied);
        image.fill(QColor(level, level, level));
        return image;
    }

    // Only the image is set here; other inputs keep what the test gave them, so the order of calls
    // matters. The extent check is an EXPECT because ASSERT macros need a function returning void.
    // The picture is one flat colour, so a single pixel away from the border stands for the whole.
    static QColor apply(CIFilter& filter, const QImage& image)
    {
        filter.setValue(QStringLiteral("inputImage"), QVariant::fromValue(CIImage::imageWithQImage(image)));
        const CIImage out = filter.outputImage();
        EXPECT_EQ(out.extent(), QRectF(0, 0, image.width(), image.height()));
        return CIContext::render(out, out.extent()).pixelColor(3, 3);
    }
};

TEST_F(OldTimeSepiaFilter, HasItsInputsDefaultsAndAttributes)
{
    auto filter = CIFilter::filterWithName(QStringLiteral("OldTimeSepia"));
    ASSERT_TRUE(filter);
    // List equality includes the order, so moving an input in the filter's declaration fails here.
    EXPECT_EQ(filter->inputKeys(), (QStringList{"inputImage", "inputAdjustRed", "inputAdjustGreen", "inputAdjustBlue", "inputHowMuch"}));
    // The defaults must be held as doubles: 0.43 stored as a float would read back as about
    // 0.43000001 and fail.
    EXPECT_DOUBLE_EQ(filter->value(QStringLiteral("inputAdjustRed")).toDouble(), 0.43);
    EXPECT_DOUBLE_EQ(filter->value(QStringLiteral("inputAdjustGreen")).toDouble(), -0.09);
    EXPECT_DOUBLE_EQ(filter->value(QStringLiteral("inputAdjustBlue")).toDouble(), -0.31);
    EXPECT_DOUBLE_EQ(filter->value(QStringLiteral("inputHowMuch")).toDouble(), 0.2);
    const QVariantMap attributes = filter->attributes();
    EXPECT_EQ(attributes.value(kCIAttributeFilterDisplayName).toString(), QStringLiteral("Old Time Photo"));
    EXPECT_EQ(attributes.value(kCIAttributeDescription).toString(),
              QStringLiteral("A filter that applies an 'Old time' effect, similar to Sepia tone"));
    const QVariantMap red = attributes.value(QStringLiteral("inputAdjustRed")).toMap();
    EXPECT_EQ(red.value(kCIAttributeDisplayName).toString(), QStringLiteral("Red"));
    EXPECT_EQ(red.value(kCIAttributeDescription).toString(), QStringLiteral("The amount of Red adjustment"));
    EXPECT_DOUBLE_EQ(red.value(kCIAttributeMin).toDouble(), -1.0);
    EXPECT_DOUBLE_EQ(red.value(kCIAttributeSliderMax).toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(red.value(kCIAttributeIdentity).toDouble(), 0.0);
    const QVariantMap howMuch = attributes.value(QStringLiteral("inputHowMuch")).toMap();
    EXPECT_EQ(howMuch.value(kCIAttributeDisplayName).toString(), QStringLiteral("Original"));
    EXPECT_DOUBLE_EQ(howMuch.value(kCIAttributeMin).toDouble(), 0.0);
    EXPECT_EQ(attributes.value(kCIAttributeFilterCategories).toStringList(),
              (QStringList{"CICategoryColorEffect", "CICategoryStillImage", "CICategoryVideo"}));
}

TEST_F(OldTimeSepiaFilter, TonesGreyWarmAndKeepsAShareOfTheOriginal)
{
    auto filter = CIFilter::filterWithName(QStringLiteral("OldTimeSepia"));
    ASSERT_TRUE(filter);
    EXPECT_TRUE(filter->outputImage().isNull()); // no input image, no output
    const QColor toned = apply(*filter, grey(128));
    // The default adjustments correspond to factors of about 0.70, 1.09 and 1.31, and the smaller
    // factor is expected to give the brighter channel.
    EXPECT_GT(toned.red(), toned.green());
    EXPECT_GT(toned.green(), toned.blue());

    // With every adjustment at its identity the tone is the plain luminance: grey stays grey,
    // which a factor of 0 (a white channel) would not give.
    for (const char* key : {"inputAdjustRed", "inputAdjustGreen", "inputAdjustBlue"})
        filter->setValue(QString::fromLatin1(key), 0.0);
    // With a share of 0 none of the original grey is mixed in, so it cannot dilute an error in the
    // tone.
    filter->setValue(QStringLiteral("inputHowMuch"), 0.0);
    const QColor neutral = apply(*filter, grey(100));
    EXPECT_NEAR(neutral.red(), 100, 1);
    EXPECT_NEAR(neutral.green(), 100, 1);
    EXPECT_NEAR(neutral.blue(), 100, 1);

    // The whole original: the photo comes back unchanged.
    filter->setDefaults();
    // 1.5 is above the range and must act as 1. The defaults were restored first, so the toning is
    // active again and the unchanged colour can be put down to the share alone.
    filter->setValue(QStringLiteral("inputHowMuch"), 1.5);
    QImage colour(8, 8, QImage::Format_RGBA8888_Premultiplied);
    colour.fill(QColor(200, 40, 90));
    EXPECT_EQ(apply(*filter, colour), QColor(200, 40, 90));
}

TEST_F(OldTimeSepiaFilter, TextFormCarriesTheAdjustments)
{
    auto filter = MRVKLN_CIFilter::filterWithString(
        QStringLiteral("OldTimeSepia,inputAdjustRed=0.5,inputAdjustGreen=-0.1,inputAdjustBlue=-0.3,inputHowMuch=0"));
    ASSERT_TRUE(filter);
    // 0 differs from the default of 0.2, so a key dropped while parsing would show.
    EXPECT_DOUBLE_EQ(filter->value(QStringLiteral("inputHowMuch")).toDouble(), 0.0);
    // Writing must reproduce the parsed text exactly, including key order and short number forms
    // such as 0.5 and 0.
    EXPECT_EQ(MRVKLN_CIFilter::stringRepresentation(*filter),
              QStringLiteral("OldTimeSepia,inputAdjustRed=0.5,inputAdjustGreen=-0.1,inputAdjustBlue=-0.3,inputHowMuch=0"));
}
