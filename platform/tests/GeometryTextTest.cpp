/*
 * Checks the text form of points, sizes and rectangles in both directions. Writing uses the
 * shortest digits and does not depend on the process locale. Reading comes in two kinds: the
 * lenient functions take whatever numbers they find and fill the rest with 0, while the checked
 * ones return an empty result unless the whole text has the right shape and its values lie within
 * a given limit.
 */
#include "GeometryText.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

TEST(GeometryText, WritesNumbersInTheirShortestFormAsStoredFilesHoldThem)
{
    EXPECT_EQ(GeometryText::stringFromRect(QRectF(0.25, 0.25, 0.5, 0.5)), QStringLiteral("{{0.25, 0.25}, {0.5, 0.5}}"));
    EXPECT_EQ(GeometryText::stringFromRect(QRectF(100, 50, 400, 300)), QStringLiteral("{{100, 50}, {400, 300}}"));
    EXPECT_EQ(GeometryText::stringFromPoint(QPointF(-2.5, 1e6)), QStringLiteral("{-2.5, 1000000}"));
    // One third needs sixteen digits to read back as the same double, while 0.1 needs just one.
    EXPECT_EQ(GeometryText::stringFromSize(QSizeF(1.0 / 3, 0.1)), QStringLiteral("{0.3333333333333333, 0.1}"));
    EXPECT_EQ(GeometryText::stringFromRect(QRectF(0, 1266, 2448, 1236)), QStringLiteral("{{0, 1266}, {2448, 1236}}"));
    EXPECT_EQ(GeometryText::stringFromSize(QSizeF(-0.0, 3)), QStringLiteral("{0, 3}"));
    EXPECT_EQ(GeometryText::stringFromSize(QSizeF(1e-3, 4e9)), QStringLiteral("{0.001, 4000000000}"));
    EXPECT_EQ(GeometryText::number(-0.0), QStringLiteral("0"));
    // The text form has no spelling for NaN or infinity, so both are written as 0.
    EXPECT_EQ(GeometryText::number(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0"));
    EXPECT_EQ(GeometryText::number(std::numeric_limits<double>::infinity()), QStringLiteral("0"));
}

TEST(GeometryText, RoundTripsEveryForm)
{
    const QRectF rects[] = {{0.25, 0.25, 0.5, 0.5}, {-10, 20.125, 1200, 900}, {1e-7, 3, 123456789.5, 0},
                            {26, 923.5, 1504, 3008}, {1e-3, 4e9, 0.1, 1.0 / 3}};
    // Qt compares these types approximately, so this shows that values survive the trip; the exact
    // digits are pinned by the test above.
    for (const QRectF& rect : rects) {
        EXPECT_EQ(GeometryText::rectFromString(GeometryText::stringFromRect(rect)), rect);
        EXPECT_EQ(GeometryText::pointFromString(GeometryText::stringFromPoint(rect.topLeft())), rect.topLeft());
        EXPECT_EQ(GeometryText::sizeFromString(GeometryText::stringFromSize(rect.size())), rect.size());
    }
}

TEST(GeometryText, ReadsLenientlyNumbersFoundFillInTurn)
{
    struct Case
    {
        const char* text;
        QRectF rect;
    };
    // Braces do not decide which field a number belongs to, only its position does: "{{1, 2},
    // {3}}" fills x, y and width, and the height stays 0.
    const Case cases[] = {
        {"{{0, 0.25}, {10, 5e1}}", {0, 0.25, 10, 50}},
        {"{{1,2},{3,4}}", {1, 2, 3, 4}},
        {"{{1, 2}, {3}}", {1, 2, 3, 0}},
        {"1 2 3 4 5", {1, 2, 3, 4}},
        {"{{+1, -.5}, {.25, 2.}}", {1, -0.5, 0.25, 2}},
        {"nonsense", {}},
        {"", {}},
        {"{{1e999, -1e999}, {-, .}}", {}},   // out of range reads as 0; lone signs and dots are no numbers
        {"{{1, 2}}", {1, 2, 0, 0}},
        {"width=-7.5e1 height=x 9", {-75, 9, 0, 0}},
        {"{{1e, .5}, {+3, nan}}", {1, 0.5, 3, 0}},   // a broken exponent keeps its mantissa
    };
    for (const Case& c : cases)
        EXPECT_EQ(GeometryText::rectFromString(QString::fromLatin1(c.text)), c.rect) << c.text;
    EXPECT_EQ(GeometryText::pointFromString(QStringLiteral("{0.5}")), QPointF(0.5, 0));
    EXPECT_EQ(GeometryText::sizeFromString(QStringLiteral("{w 4, h 6}")), QSizeF(4, 6));
    EXPECT_EQ(GeometryText::sizeFromString(QStringLiteral("{64, 64}")), QSizeF(64, 64));
    EXPECT_EQ(GeometryText::pointFromString(QStringLiteral("{10,40}")), QPointF(10, 40));
}

TEST(GeometryText, ReadsTheSameWhateverTheProcessLocale)
{
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string restore = saved ? saved : "C";
    // German and French write a decimal comma, so a locale-aware parser would stop at the point in
    // "0.5" and read 0. Where neither locale is installed, the current one stays in force.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(GeometryText::pointFromString(QStringLiteral("{0.5, 1.25}")), QPointF(0.5, 1.25));
    EXPECT_EQ(GeometryText::stringFromPoint(QPointF(0.5, 1.25)), QStringLiteral("{0.5, 1.25}"));
    // The locale belongs to the whole process, so leaving it changed would affect the tests that
    // run afterwards.
    std::setlocale(LC_NUMERIC, restore.c_str());
}

TEST(GeometryText, AHugeTextIsReadOnlyAsFarAsAGeometryTextGoes)
{
    // The numbers stand behind ten million braces, beyond the part that is read, so the result is
    // a zero point. With "{3, 4}" in front, the same text gives its numbers at once.
    const QString huge = QString(10 * 1000 * 1000, QLatin1Char('{')) + QStringLiteral("1, 2");
    EXPECT_EQ(GeometryText::pointFromString(huge), QPointF());
    EXPECT_EQ(GeometryText::pointFromString(QStringLiteral("{3, 4}") + huge), QPointF(3, 4));
}

TEST(GeometryText, TheCheckedReadingRefusesWhatIsNoGeometry)
{
    // A negative height is accepted: the check concerns shape and magnitude, not whether the
    // rectangle makes sense.
    EXPECT_EQ(GeometryText::checkedRectFromString(QStringLiteral("{{600, 400}, {120.5, -90}}"), 1e6), QRectF(600, 400, 120.5, -90));
    EXPECT_EQ(GeometryText::checkedPointFromString(QStringLiteral(" {+1, -2.5} "), 1e6), QPointF(1, -2.5));
    EXPECT_EQ(GeometryText::checkedSizeFromString(QStringLiteral("{1e3, 2}"), 1e6), QSizeF(1000, 2));
    // Each text breaks one rule, such as a missing brace, too few or too many numbers, a wrong
    // separator or trailing text. 1000001 lies just above the limit of 1e6, and "1e", which the
    // lenient reading takes as 1, is refused here.
    for (const char* text : {"{{600, 400}, {NaN, NaN}}", "{{600, 400}, {inf, 1}}", "{{600, 400}, {1e308, 1}}", "{{600, 400}, {1000001, 1}}",
                             "{{600, 400}, {1, 1}", "{{600, 400}, {1}}", "{{1, 2}, {3, 4}, {5, 6}}", "{{1, 2}, {3, 4}} px", "", "{{1;2},{3,4}}",
                             "{{1, 2}, {3, 1e}}"})
        EXPECT_FALSE(GeometryText::checkedRectFromString(QString::fromLatin1(text), 1e6)) << text;
    EXPECT_FALSE(GeometryText::checkedPointFromString(QStringLiteral("{1, 2, 3}"), 1e6));
    // A single leading space was accepted above, but 2000 of them are refused even though a valid
    // size follows.
    EXPECT_FALSE(GeometryText::checkedSizeFromString(QString(2000, u' ') + QStringLiteral("{1, 2}"), 1e6));
}
