#pragma once

#include <QString>
#include <QTransform>

// The text form of an affine transform: "{tX,tY,m11,m12,m21,m22}", translation first, each number
// in its shortest decimal text.
class MRVKLN_AffineTransform
{
public:
    static QString stringRepresentation(const QTransform& transform);
    // The identity when the text does not hold six numbers; a part that is no number reads as 0.
    static QTransform transformWithString(const QString& text);
    // The leading number of a text (blanks skipped, the longest numeric prefix), 0 when there is none.
    static double leadingDouble(const QString& text);
};
