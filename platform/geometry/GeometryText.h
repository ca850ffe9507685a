#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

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

// The strict reading for outside files: the text holds exactly the numbers of its form, each
// finite and within ±limit, and nothing but braces, commas and blanks around them. Anything else
// ("{NaN, 2}", "{1e308, 2}", "{1, 2, 3}", "{1, 2} px") gives none, so a caller can refuse it.
std::optional<QPointF> checkedPointFromString(const QString& text, double limit);
std::optional<QSizeF> checkedSizeFromString(const QString& text, double limit);
std::optional<QRectF> checkedRectFromString(const QString& text, double limit);

// One number as the forms above write it: shortest decimal text, no exponent, "-0" written "0";
// not-a-number and infinities are written "0".
QString number(double value);

} // namespace GeometryText
