/*
 * Checks the text form of image filters, a filter name followed by comma-separated key=value
 * pairs, by writing filters out, reading them back and comparing their inputs. The reader reports
 * trouble in two ways: an unknown name gives no filter, while a bad pair gives a filter together
 * with an error. The multi-line description and values outside the accepted range are covered too.
 * Each test makes its own filters and shares no state with the others.
 */
#include "MRVKLN_CIFilter.h"

#include "CIFilter.h"
#include "CIVector.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QTransform>

TEST(MRVKLN_CIFilter, BareNameReadsAsTheFilterAtItsDefaults)
{
    Error error;
    const auto sepia = MRVKLN_CIFilter::filterWithString(QStringLiteral("CISepiaTone"), &error);
    ASSERT_NE(sepia, nullptr) << error.toLogString().toStdString();
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(sepia->name(), QStringLiteral("CISepiaTone"));
    EXPECT_DOUBLE_EQ(sepia->value(QStringLiteral("inputIntensity")).toDouble(), 1.0);
    // The writer spells out inputs that are at their defaults, so the text is longer than the bare
    // name that was read.
    EXPECT_EQ(MRVKLN_CIFilter::stringRepresentation(*sepia), QStringLiteral("CISepiaTone,inputIntensity=1"));
}

TEST(MRVKLN_CIFilter, WrittenFiltersReadBack)
{
    // One filter for each kind of value with its own text form: a vector, a transform, and a
    // colour together with a number.
    auto matrix = CIFilter::filterWithName(QStringLiteral("CIColorMatrix"));
    ASSERT_NE(matrix, nullptr);
    ASSERT_TRUE(MRVKLN_CIFilter::setObjectForKeyedSubscript(*matrix, QVariant::fromValue(CIVector{0.5, 0.25, 0, 0}),
                                                            QStringLiteral("inputRVector")));
    auto affine = CIFilter::filterWithName(QStringLiteral("CIAffineTransform"));
    ASSERT_NE(affine, nullptr);
    const QTransform shift(1, 0, 0, 1, 5, 6);
    ASSERT_TRUE(affine->setValue(QStringLiteral("inputTransform"), shift));
    auto copy = CIFilter::filterWithName(QStringLiteral("CICopyMachineTransition"));
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->setValue(QStringLiteral("inputColor"), QColor::fromRgbF(0.25f, 0.5f, 1.0f, 1.0f)));
    ASSERT_TRUE(copy->setValue(QStringLiteral("inputTime"), 0.75));

    for (const CIFilter* filter : {matrix.get(), affine.get(), copy.get()}) {
        const QString text = MRVKLN_CIFilter::stringRepresentation(*filter);
        Error error;
        const auto read = MRVKLN_CIFilter::filterWithString(text, &error);
        ASSERT_NE(read, nullptr) << text.toStdString();
        // Writing the filter that was read must give the same text again, so repeated saving does
        // not drift.
        EXPECT_EQ(MRVKLN_CIFilter::stringRepresentation(*read), text);
        for (const QString& key : filter->inputKeys()) {
            // Images are not carried by the text, so the filter read back cannot match the
            // original in these two inputs.
            if (key != QLatin1String("inputImage") && key != QLatin1String("inputTargetImage")) {
                EXPECT_EQ(read->value(key), filter->value(key)) << text.toStdString() << " " << key.toStdString();
            }
        }
    }
    // The transform keeps its commas inside the filter text and reads back whole.
    EXPECT_EQ(MRVKLN_CIFilter::stringRepresentation(*affine), QStringLiteral("CIAffineTransform,inputTransform={5,6,1,0,0,1}"));
    EXPECT_EQ(MRVKLN_CIFilter::objectForKeyedSubscript(*MRVKLN_CIFilter::filterWithString(
                                                           QStringLiteral("CIAffineTransform,inputTransform={5,6,1,0,0,1}")),
                                                       QStringLiteral("inputTransform"))
                  .value<QTransform>(),
              shift);
    // A second image input has no text form and is left out.
    EXPECT_FALSE(MRVKLN_CIFilter::stringRepresentation(*copy).contains(QStringLiteral("inputTargetImage")));
}

TEST(MRVKLN_CIFilter, UnknownNamesAndKeysAreRefused)
{
    Error error;
    EXPECT_EQ(MRVKLN_CIFilter::filterWithString(QStringLiteral("CINoSuchFilter,inputIntensity=1"), &error), nullptr);
    EXPECT_TRUE(error.is(kCIFilterErrorDomain, kCIFilterUnknownName)) << error.toLogString().toStdString();
    // Cleared so that the check after the next call cannot pass on the error left by the unknown
    // name.
    error = Error();
    EXPECT_EQ(MRVKLN_CIFilter::filterWithString(QString(), &error), nullptr);
    EXPECT_FALSE(error.isNull());

    struct Case { const char* text; int code; double intensity; };
    // The last column is the intensity after reading. It stays at the default 1.0 when its own
    // pair is malformed, even for 0.5=1, which starts with a usable number. In the last row the
    // good pair comes before the unknown key and is kept, giving 0.25.
    const Case cases[] = {
        {"CISepiaTone,inputBogus=0.5", kCIFilterUnknownKey, 1.0},
        {"CISepiaTone,inputIntensity=0.5=1", kCIFilterMalformedText, 1.0},   // "=" inside a value
        {"CISepiaTone,inputIntensity", kCIFilterMalformedText, 1.0},
        {"CISepiaTone,inputIntensity=0.25,inputBogus=2", kCIFilterUnknownKey, 0.25},
    };
    for (const Case& c : cases) {
        Error refused;
        const auto sepia = MRVKLN_CIFilter::filterWithString(QString::fromLatin1(c.text), &refused);
        ASSERT_NE(sepia, nullptr) << c.text;
        EXPECT_TRUE(refused.is(kCIFilterErrorDomain, c.code)) << c.text << ": " << refused.toLogString().toStdString();
        EXPECT_DOUBLE_EQ(sepia->value(QStringLiteral("inputIntensity")).toDouble(), c.intensity) << c.text;
    }
}

TEST(MRVKLN_CIFilter, LongDescriptionNamesInputsAndAttributes)
{
    const auto sepia = CIFilter::filterWithName(QStringLiteral("CISepiaTone"));
    ASSERT_NE(sepia, nullptr);
    const QStringList lines = MRVKLN_CIFilter::longDescription(*sepia).split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("CIFilter \""))) << lines.first().toStdString();
    // The name may stand alone on its line or be followed by a tab and more text; both forms pass.
    EXPECT_TRUE(lines.contains(QStringLiteral("   name = CISepiaTone")) || lines[1].startsWith(QStringLiteral("   name = CISepiaTone\t")));
    EXPECT_TRUE(lines.contains(QStringLiteral("   inputs {")));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& line) {
        return line.startsWith(QStringLiteral("      inputIntensity = <NSNumber>"));
    }));
    EXPECT_TRUE(lines.contains(QStringLiteral("        Current value = 1")));
    EXPECT_TRUE(lines.contains(QStringLiteral("        Default value = 1")));
    EXPECT_EQ(lines.last(), QStringLiteral("};"));
}

// A crafted filter text cannot set an unbounded radius or a vector of non-numbers.
TEST(MRVKLN_CIFilter, CraftedValuesAreHeldOrRefused)
{
    Error error;
    const auto sharpen = MRVKLN_CIFilter::filterWithString(QStringLiteral("CISharpenLuminance,inputRadius=1e300"), &error);
    ASSERT_TRUE(sharpen);
    EXPECT_TRUE(error.isNull());
    // A number beyond the range is held at the limit, here 20, and this is not reported as an
    // error.
    EXPECT_DOUBLE_EQ(sharpen->value(QStringLiteral("inputRadius")).toDouble(), 20.0);

    const auto matrix = MRVKLN_CIFilter::filterWithString(QStringLiteral("CIColorMatrix,inputRVector=[nan 0 0 0]"), &error);
    ASSERT_TRUE(matrix);
    // The error was still null after the first filter, so it must come from this text.
    EXPECT_FALSE(error.isNull());
    // Unlike the radius, a vector containing nan is refused as a whole and the input keeps the row
    // that passes red through.
    EXPECT_EQ(matrix->value(QStringLiteral("inputRVector")).value<CIVector>(), (CIVector{1, 0, 0, 0}));
}
