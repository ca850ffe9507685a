/*
 * Checks the transformers that turn a value into a status dot or a percentage. They are called
 * first through their static functions and then through the objects found by name in the registry,
 * which install() must have filled beforehand. Both ways have to agree on image size, colour and
 * numbers. The dots are judged by size and by the one pixel in the middle.
 */
#include "StatusImageTransformer.h"

#include "MRVKLN_NSImage.h"
#include "MRVKLN_ValueTransformer.h"
#include "MRVKLN_ValueTransformer_ui.h"
#include "NetworkStatusImage.h"
#include "PercentValueTransformer.h"

#include <gtest/gtest.h>

TEST(StatusImageTransformer, DotsByValue)
{
    struct Case { QVariant value; bool status; };
    // Besides real booleans and numbers, text is read as yes or no: " 007" counts as true despite
    // the space and zeros. No value and a list both count as false.
    const Case cases[] = {{QVariant(), false}, {true, true}, {false, false}, {1, true}, {0, false},
                          {QStringLiteral("YES"), true}, {QStringLiteral("no"), false}, {QStringLiteral(" 007"), true},
                          {QVariantList{1}, false}};
    for (const Case& c : cases) {
        const QImage status = StatusImageTransformer::transformedValue(c.value);
        ASSERT_EQ(status.size(), QSize(16, 16));
        // The middle pixel is clear of the dot's smoothed edge. Green has opposite meanings: here
        // it stands for false, while the network dot below uses it for true.
        EXPECT_EQ(status.pixelColor(8, 8), c.status ? QColor(Qt::yellow) : MRVKLN_NSImage::systemGreenColor()) << c.value.toString().toStdString();
        const QImage network = NetworkStatusImage::transformedValue(c.value);
        ASSERT_EQ(network.size(), QSize(12, 12));
        EXPECT_EQ(network.pixelColor(6, 6), c.status ? MRVKLN_NSImage::systemGreenColor() : MRVKLN_NSImage::systemRedColor());
    }
    EXPECT_FALSE(StatusImageTransformer::allowsReverseTransformation());
}

TEST(PercentValueTransformer, FractionsAndPercent)
{
    EXPECT_DOUBLE_EQ(PercentValueTransformer::transformedValue(0.25).toDouble(), 25);
    EXPECT_DOUBLE_EQ(PercentValueTransformer::reverseTransformedValue(25).toDouble(), 0.25);
    // No value gives 1 in both directions, neither 0 nor a scaled 100.
    EXPECT_DOUBLE_EQ(PercentValueTransformer::transformedValue(QVariant()).toDouble(), 1);
    EXPECT_DOUBLE_EQ(PercentValueTransformer::reverseTransformedValue(QVariant()).toDouble(), 1);
    EXPECT_TRUE(PercentValueTransformer::allowsReverseTransformation());
}

// Bindings find the controls' transformers by name in the one registry, and a one-way transformer
// gives nothing back.
TEST(StatusImageTransformer, RegisteredByName)
{
    MRVKLN_ValueTransformerUi::install();
    const auto percent = MRVKLN_ValueTransformer::valueTransformerForName(QStringLiteral("PercentValueTransformer"));
    ASSERT_TRUE(percent);
    EXPECT_TRUE(percent->allowsReverseTransformation());
    EXPECT_DOUBLE_EQ(percent->transformedValue(0.25).toDouble(), 25);
    EXPECT_DOUBLE_EQ(percent->reverseTransformedValue(25).toDouble(), 0.25);
    EXPECT_DOUBLE_EQ(percent->transformedValue(QVariant()).toDouble(), 1);

    const struct { const char* name; QSize size; QColor onTrue; } dots[] = {
        {"StatusImageTransformer", QSize(16, 16), QColor(Qt::yellow)},
        {"NetworkStatusImage", QSize(12, 12), MRVKLN_NSImage::systemGreenColor()},
    };
    for (const auto& dot : dots) {
        const auto transformer = MRVKLN_ValueTransformer::valueTransformerForName(QString::fromLatin1(dot.name));
        ASSERT_TRUE(transformer) << dot.name;
        EXPECT_FALSE(transformer->allowsReverseTransformation()) << dot.name;
        // value() yields a null image if the variant holds something else, and the size check then
        // stops the test.
        const QImage image = transformer->transformedValue(true).value<QImage>();
        ASSERT_EQ(image.size(), dot.size) << dot.name;
        // Half the size gives the middle: (8, 8) for the larger dot and (6, 6) for the smaller.
        EXPECT_EQ(image.pixelColor(dot.size.width() / 2, dot.size.height() / 2), dot.onTrue) << dot.name;
    }
    // The foundation's own are still there.
    EXPECT_TRUE(MRVKLN_ValueTransformer::valueTransformerForName(QStringLiteral("ColorTransformer")));
}
