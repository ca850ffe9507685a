#pragma once

#include <QColor>
#include <QImage>
#include <QSizeF>

// Images made from images: a turned copy and the dots of status columns.
class MRVKLN_NSImage
{
public:
    // The image turned clockwise by `degrees` on a canvas that just holds it; the corners outside the
    // turned picture are transparent.
    static QImage imageRotatedByDegrees(const QImage& image, qreal degrees);
    // A filled oval inset by a tenth of the width and height, with a thin grey outline.
    static QImage ellipseOfSize(const QSizeF& size, const QColor& color);

    // Colours of the platform's palette used by the dots.
    static QColor systemGreenColor() { return QColor(52, 199, 89); }
    static QColor systemRedColor() { return QColor(255, 59, 48); }
    static QColor systemGrayColor() { return QColor(142, 142, 147); }
};
