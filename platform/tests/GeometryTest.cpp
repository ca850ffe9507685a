/*
 * Checks that points, sizes and rectangles are written as brace text and read back, and that
 * reading tolerates malformed text.
 */
#include "Geometry.h"

#include <gtest/gtest.h>

TEST(Geometry, TextFormsRoundTrip)
{
    EXPECT_EQ(NSStringFromRect(QRectF(0, 1266, 2448, 1236)), QStringLiteral("{{0, 1266}, {2448, 1236}}"));
    EXPECT_EQ(NSStringFromSize(QSizeF(1844, 2436)), QStringLiteral("{1844, 2436}"));
    EXPECT_EQ(NSStringFromPoint(QPointF(-2.5, 0.1)), QStringLiteral("{-2.5, 0.1}"));
    // Negative zero is written without its sign.
    EXPECT_EQ(NSStringFromSize(QSizeF(-0.0, 3)), QStringLiteral("{0, 3}"));
    const QRectF rect(26, 923.5, 1504, 3008);
    EXPECT_EQ(NSRectFromString(NSStringFromRect(rect)), rect);
    EXPECT_EQ(NSSizeFromString(NSStringFromSize(QSizeF(1e-3, 4e9))), QSizeF(1e-3, 4e9));
}

TEST(Geometry, ReadingIsLenient)
{
    struct Case { const char* text; QRectF rect; };
    // Reading collects numbers in order and ignores the text between them: "width=-7.5e1 height=x
    // 9" yields -75 and 9, which fill x and y, while width and height stay 0. A cut-off exponent
    // such as "1e" still counts as 1.
    const Case cases[] = {
        {"{{1,2},{3,4}}", {1, 2, 3, 4}},
        {"1 2 3 4 5 6", {1, 2, 3, 4}},           // only the numbers a rectangle needs
        {"{{1, 2}}", {1, 2, 0, 0}},               // missing ones are 0
        {"", {0, 0, 0, 0}},
        {"width=-7.5e1 height=x 9", {-75, 9, 0, 0}},
        {"{{1e, .5}, {+3, nan}}", {1, 0.5, 3, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NSRectFromString(QString::fromLatin1(c.text)), c.rect) << c.text;
    EXPECT_EQ(NSSizeFromString(QStringLiteral("{64, 64}")), QSizeF(64, 64));
    EXPECT_EQ(NSPointFromString(QStringLiteral("{10,40}")), QPointF(10, 40));
    // A long text is read only as far as the numbers go.
    EXPECT_EQ(NSSizeFromString(QString(1'000'000, u'{')), QSizeF(0, 0));
}
