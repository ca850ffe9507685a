// The template canvas's toolkit: resize cursors, path builders and animations.
#include "QAVO_TemplateCanvas.h"

#include "CanvasAnimation.h"

#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QtMath>

#include <array>
#include <numbers>

namespace {

// Outlines centred on (0, 0), in points: shaft half-width 1, reach 12, arrowheads from 6, 4 wide.
constexpr std::array<QPointF, 18> kSideOutline{{{1, 1}, {1, 12}, {-1, 12}, {-1, 1}, {-6, 1}, {-6, 4}, {-12, 0}, {-6, -4}, {-6, -1},
                                                {-1, -1}, {-1, -12}, {1, -12}, {1, -1}, {6, -1}, {6, -4}, {12, 0}, {6, 4}, {6, 1}}};
// Four arrowheads on a cross, for two hit edges at once. It looks the same at every corner, so
// resizeCursorImage turns it by the layer's rotation alone.
constexpr std::array<QPointF, 24> kCornerOutline{{{1, 1},   {1, 6},   {4, 6},   {0, 12},  {-4, 6},  {-1, 6},
                                                  {-1, 1},  {-6, 1},  {-6, 4},  {-12, 0}, {-6, -4}, {-6, -1},
                                                  {-1, -1}, {-1, -6}, {-4, -6}, {0, -12}, {4, -6},  {1, -6},
                                                  {1, -1},  {6, -1},  {6, -4},  {12, 0},  {6, 4},   {6, 1}}};
// The outlines' 24-point box, half as large again.
constexpr double kCursorSide = 36;

// Joins the points in order and closes the last to the first, so the tables need not repeat their
// starting point. The array must not be empty.
template<size_t N>
QPainterPath outlinePath(const std::array<QPointF, N>& points)
{
    QPainterPath path;
    path.moveTo(points[0]);
    for (size_t i = 1; i < N; ++i)
        path.lineTo(points[i]);
    path.closeSubpath();
    return path;
}

} // namespace

// The side arrow lies horizontally in its table. For a top edge on a layer turned by a quarter of
// pi, the angle is pi/2 + pi/4, drawn as 135 degrees.
QImage QAVO_TemplateCanvas::resizeCursorImage(const Edges& edges, std::optional<double> rotation, double scale)
{
    const bool corner = edges.size() >= 2;
    double angle = rotation.value_or(0.0);
    // An upper or lower edge turns the double arrow to point up and down.
    if (!corner && !edges.isEmpty() && (edges.first() == EdgeTop || edges.first() == EdgeBottom))
        angle += std::numbers::pi / 2;
    const QPainterPath outline = corner ? outlinePath(kCornerOutline) : outlinePath(kSideOutline);
    // Rounded up so that a fractional scale does not cut the drawing: 36 points at 1.1 need 39.6,
    // hence 40 pixels.
    const int pixels = std::max(1, int(std::ceil(kCursorSide * scale)));
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Set before the painter begins, so that the drawing below works in points at any scale.
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The origin goes to the centre first; the rotation then turns the outline in place.
    painter.translate(kCursorSide / 2, kCursorSide / 2);
    painter.rotate(qRadiansToDegrees(angle));
    // A soft shadow below, the black arrow, then its thin white rim.
    painter.strokePath(outline.translated(0, 1), QPen(QColor(0, 0, 0, 70), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(outline, Qt::black);
    painter.strokePath(outline, QPen(Qt::white, 0.5));
    painter.end();
    return image;
}

QCursor QAVO_TemplateCanvas::resizeCursor(const Edges& edges, std::optional<double> rotation) const
{
    const double scale = screen() ? screen()->devicePixelRatio() : 1.0;
    QString key = QString::number(scale);
    for (int edge : edges)
        key += QLatin1Char(',') + QString::number(edge);
    // Rotations are told apart to a thousandth of a radian: 0.7854 becomes 785. Scale and edges
    // are in the key as well, since each changes the image.
    key += QLatin1Char('@') + QString::number(std::lround(rotation.value_or(0.0) * 1000));
    const auto found = m_cursorCache.constFind(key);
    if (found != m_cursorCache.constEnd())
        return *found;
    const QPixmap pixmap = QPixmap::fromImage(resizeCursorImage(edges, rotation, scale));
    // The hot spot at the image's centre.
    const QCursor cursor(pixmap, int(kCursorSide / 2), int(kCursorSide / 2));
    // Turning a layer yields many distinct keys, so the cache is emptied once it exceeds 256
    // entries. That happens before the insert, which keeps the new cursor.
    if (m_cursorCache.size() > 256)
        m_cursorCache.clear();
    m_cursorCache.insert(key, cursor);
    return cursor;
}

QPainterPath QAVO_TemplateCanvas::rectPath(const QRectF& rect, std::optional<double> rotation)
{
    QPainterPath path;
    path.addRect(rect);
    if (!rotation || *rotation == 0)
        return path;
    const QPointF centre = rect.center();
    // Qt applies these factors from left to right: centre to the origin, turn, and back. Another
    // order would swing the rectangle about the origin.
    const QTransform turn = QTransform::fromTranslate(-centre.x(), -centre.y()) * QTransform().rotateRadians(*rotation)
                            * QTransform::fromTranslate(centre.x(), centre.y());
    return turn.map(path);
}

QPainterPath QAVO_TemplateCanvas::rectangularPath(const QPointF& from, const QPointF& to, std::optional<double> rotation)
{
    // The size may be negative when `to` lies left of or above `from`; it is passed on as it is,
    // whereas ellipsePath normalizes.
    return rectPath(QRectF(from, QSizeF(to.x() - from.x(), to.y() - from.y())), rotation);
}

QPainterPath QAVO_TemplateCanvas::ellipsePath(const QPointF& from, const QPointF& to)
{
    QPainterPath path;
    path.addEllipse(QRectF(from, to).normalized());
    return path;
}

QVariantAnimation* QAVO_TemplateCanvas::animationForProperty(const QByteArray& property, const QVariant& from, const QVariant& to,
                                                              double seconds, double repeatCount) const
{
    // No parent is passed, so the caller has to see to the object's lifetime.
    return new CanvasAnimation(property, from, to, seconds, repeatCount, false);
}
