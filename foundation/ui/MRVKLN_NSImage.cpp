/*
 * Paints into fresh transparent images with QPainter, either a turned copy of a given picture or
 * an oval dot. The methods share no state, and the picture passed in stays unchanged.
 */
#include "MRVKLN_NSImage.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

QImage MRVKLN_NSImage::imageRotatedByDegrees(const QImage& image, qreal degrees)
{
    if (image.isNull())
        return {};
    const QSizeF source = image.size();
    // Qt's y axis points down, so a positive angle already turns clockwise on screen.
    const QRectF bounds = QTransform().rotate(degrees).mapRect(QRectF(QPointF(0, 0), source));
    // Rounding to nearest absorbs the tiny floating-point errors of the rotation: 40 by 20 turned
    // by 90 degrees gives 20 by 40, where rounding up could add a stray pixel. The minimum of 1
    // keeps the image valid for the painter.
    const QSize canvas(std::max(1, int(std::lround(bounds.width()))), std::max(1, int(std::lround(bounds.height()))));
    QImage turned(canvas, QImage::Format_ARGB32_Premultiplied);
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(canvas.width() / 2.0, canvas.height() / 2.0);
    painter.rotate(degrees);
    painter.translate(-canvas.width() / 2.0, -canvas.height() / 2.0);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRectF(QPointF((canvas.width() - source.width()) / 2, (canvas.height() - source.height()) / 2), source),
                      image);
    return turned;
}

QImage MRVKLN_NSImage::ellipseOfSize(const QSizeF& size, const QColor& color)
{
    // Rounds up so that a fractional size loses no edge: a width of 12.5 gets 13 pixels, while the
    // oval is still computed from 12.5 and spans 1.25 to 11.25.
    const QSize pixels(std::max(1, int(std::ceil(size.width()))), std::max(1, int(std::ceil(size.height()))));
    QImage dot(pixels, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::transparent);
    QPainter painter(&dot);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal dx = size.width() * 0.1;
    const qreal dy = size.height() * 0.1;
    const QRectF oval = QRectF(QPointF(0, 0), size).adjusted(dx, dy, -dx, -dy);
    painter.setBrush(color);
    painter.setPen(QPen(systemGrayColor(), 0.332));
    painter.drawEllipse(oval);
    return dot;
}
