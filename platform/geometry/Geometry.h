#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

// The platform's text forms of points, sizes and rectangles: "{x, y}", "{w, h}" and
// "{{x, y}, {w, h}}", numbers in their shortest decimal form. Reading is lenient as the platform's
// is: the numbers found fill the fields in turn, missing ones are 0, anything between them is
// skipped; only the first numbers a value needs are read.
QString NSStringFromPoint(const QPointF& point);
QString NSStringFromSize(const QSizeF& size);
QString NSStringFromRect(const QRectF& rect);

QPointF NSPointFromString(const QString& text);
QSizeF NSSizeFromString(const QString& text);
QRectF NSRectFromString(const QString& text);
