/*
 * Checks the text form of a QTransform in both directions: the exact text written, the round trip
 * through the reader, and what the reader makes of incomplete or untidy text. The text puts the
 * translation before the four matrix terms.
 */
#include "MRVKLN_AffineTransform.h"

#include <gtest/gtest.h>

TEST(MRVKLN_AffineTransform, TranslationComesFirst)
{
    const QTransform shift = MRVKLN_AffineTransform::transformWithString(QStringLiteral("{5,6,1,0,0,1}"));
    EXPECT_EQ(shift, QTransform::fromTranslate(5, 6));
    EXPECT_EQ(shift.map(QPointF(1, 1)), QPointF(6, 7));
    EXPECT_EQ(MRVKLN_AffineTransform::stringRepresentation(shift), QStringLiteral("{5,6,1,0,0,1}"));

    // The constructor takes dx and dy last, so -120 and 3.75 move to the front of the text.
    const QTransform general(0.5, -0.25, 2, 1.5, -120, 3.75);
    const QString text = MRVKLN_AffineTransform::stringRepresentation(general);
    EXPECT_EQ(text, QStringLiteral("{-120,3.75,0.5,-0.25,2,1.5}"));
    EXPECT_EQ(MRVKLN_AffineTransform::transformWithString(text), general);

    // The matrix holds rounded sines and cosines, so this round trip is compared with a tolerance.
    const QTransform turned = QTransform().rotate(30).translate(10.125, -3);
    EXPECT_TRUE(qFuzzyCompare(MRVKLN_AffineTransform::transformWithString(MRVKLN_AffineTransform::stringRepresentation(turned)), turned));
}

TEST(MRVKLN_AffineTransform, ReaderIsForgiving)
{
    struct Case { const char* text; QTransform expected; };
    // Three or seven fields give the identity; six are read as far as each is a number, so 5px
    // counts as 5 and x as 0.
    const Case cases[] = {
        {"{1,2,3}", QTransform()},
        {"", QTransform()},
        {"{1,2,3,4,5,6,7}", QTransform()},
        {"{ 5, 6,1,0,0,1}", QTransform::fromTranslate(5, 6)},
        {"5,6,1,0,0,1", QTransform::fromTranslate(5, 6)},
        {"{{5px,6,1,0,0,1}}", QTransform::fromTranslate(5, 6)},
        {"{x,6,1,0,0,1}", QTransform::fromTranslate(0, 6)},
        {"{1e1,-.5,1,0,0,1}", QTransform::fromTranslate(10, -0.5)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MRVKLN_AffineTransform::transformWithString(QString::fromLatin1(c.text)), c.expected) << c.text;
}
