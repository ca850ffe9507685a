/*
 * Checks how a barcode element becomes the option dictionary of the code generator and how
 * elementForOptions turns such options back into an element. The reader answers origin and scale
 * as properties and puts type, scale, message and flips under the generator's keys. Origins are
 * pixels in the XML but fractions of the output size in the options given to elementForOptions, so
 * that call needs the size as well.
 */
#include "QAVO_OuputBarcode.h"

#include "OutputXmlTestSupport.h"

#include "CapturedStderr.h"
#include "MRVKLN_2dCodeGenerator.h"

#include <gtest/gtest.h>

namespace {

using outputtest::element;
using Generator = MRVKLN_2dCodeGenerator;

} // namespace

TEST(QAVO_OuputBarcode, TypesAreReadWithoutRegardToCaseAndAlwaysSetTheOption)
{
    struct Case
    {
        const char* type;
        qint64 expected;
    };
    // The unknown word datamatrix falls back to 0, the number of QRCode, and still sets the
    // option. Only an element without a type leaves the option out, as the check after the loop
    // shows.
    const Case cases[] = {{"QRCode", 0}, {"code128", 1}, {"AZTEC", 2}, {"pdf417", 3}, {"datamatrix", 0}};
    for (const Case& c : cases) {
        const QAVO_OuputBarcode barcode(element(QStringLiteral("<barcode type='%1'/>").arg(QLatin1String(c.type))));
        EXPECT_EQ(barcode.type(), c.expected) << c.type;
        EXPECT_EQ(barcode.valuesDict().value(Generator::kTypeKey).toLongLong(), c.expected) << c.type;
    }
    EXPECT_FALSE(QAVO_OuputBarcode(element(QStringLiteral("<barcode/>"))).valuesDict().contains(Generator::kTypeKey));
}

TEST(QAVO_OuputBarcode, ReadsOriginScaleMessageAndFlips)
{
    CapturedStderr captured;
    // The origin is given twice: {1, 2} from the attribute is replaced by {300, 200} from the
    // child. Only xflip is given, so the y option stays absent instead of being stored as false.
    const QAVO_OuputBarcode barcode(element(QStringLiteral(
        "<barcode ORIGIN='{1, 2}' Scale='1.5' colour='x'><Message>order 42</Message><!-- c -->"
        "<origin xflip='YES'>{300, 200}</origin><size>9</size></barcode>")));
    EXPECT_TRUE(captured.text().contains(QStringLiteral("Found unexpected XML element \"size\" while parsing barcode")));
    EXPECT_EQ(barcode.origin(), QPointF(300, 200));
    EXPECT_EQ(barcode.scale(), 1.5);
    const QVariantMap options = barcode.valuesDict();
    EXPECT_EQ(options.value(Generator::kScaleKey).toDouble(), 1.5);
    EXPECT_EQ(options.value(Generator::kMessageKey).toString(), QStringLiteral("order 42"));
    EXPECT_EQ(options.value(Generator::kIsFlippedXKey), QVariant(true));
    EXPECT_FALSE(options.contains(Generator::kIsFlippedYKey));
    // The message property is the caller's own; the reader leaves it.
    EXPECT_TRUE(barcode.message().isNull());
}

TEST(QAVO_OuputBarcode, TheElementOfItsOptionsReadsBackTheSame)
{
    const QSizeF outputSize(1200, 800);
    const QAVO_OuputBarcode read(element(QStringLiteral(
        "<barcode type='aztec' scale='2'><message>hi</message><origin xflip='no' yflip='yes'>{300, 200}</origin></barcode>")));
    QVariantMap options = read.valuesDict();
    // 0.25 of 1200 is 300 and 0.25 of 800 is 200, so the element written below has the pixel
    // origin that was read.
    options.insert(Generator::kOriginKey, QStringLiteral("{0.25, 0.25}"));
    const XmlElement written = QAVO_OuputBarcode::elementForOptions(options, outputSize);
    EXPECT_EQ(written.attribute(QStringLiteral("origin")), QStringLiteral("{300, 200}"));
    EXPECT_EQ(written.attribute(QStringLiteral("type")), QStringLiteral("aztec"));
    const QAVO_OuputBarcode again(written);
    EXPECT_EQ(again.origin(), QPointF(300, 200));
    EXPECT_EQ(again.valuesDict(), read.valuesDict());
}
