#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The text forms of points, sizes and rectangles that stored files hold: "{x, y}", "{w, h}" and
// "{{x, y}, {w, h}}", numbers in their shortest decimal form ("100", "0.25", never an exponent).
// Reading is lenient, as the stored files were read where they came from: the numbers found fill
// x, y, w, h in turn, missing ones are 0, anything else in the text is skipped.
namespace GeometryText {

QString stringFromPoint(const QPointF& point);
QString stringFromSize(const QSizeF& size);
QString stringFromRect(const QRectF& rect);

QPointF pointFromString(const QString& text);
QSizeF sizeFromString(const QString& text);
QRectF rectFromString(const QString& text);

// One number as the forms above write it: shortest decimal text, no exponent, "-0" written "0";
// not-a-number and infinities are written "0".
QString number(double value);

} // namespace GeometryText
