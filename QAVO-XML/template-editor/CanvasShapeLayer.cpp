/*
 * Draws a path inside a canvas layer, the fill first and the stroke over it. Each setter ignores
 * an equal value and otherwise stores it and notifies, so the canvas repaints only for real
 * changes; painting reads the stored values and alters none of them.
 */
#include "CanvasShapeLayer.h"

#include <QPainter>

CanvasShapeLayer::CanvasShapeLayer(QObject* parent)
    : CanvasLayer(parent)
{
}

CanvasShapeLayer::CanvasShapeLayer(const CanvasShapeLayer& source, QObject* parent)
    : CanvasLayer(source, parent), m_path(source.m_path), m_fillColor(source.m_fillColor), m_strokeColor(source.m_strokeColor),
      m_lineWidth(source.m_lineWidth), m_lineDashPattern(source.m_lineDashPattern), m_lineDashPhase(source.m_lineDashPhase)
{
}

std::unique_ptr<CanvasLayer> CanvasShapeLayer::presentationCopy() const
{
    // The null parent leaves the unique_ptr as sole owner; a QObject parent would delete the copy
    // a second time.
    return std::make_unique<CanvasShapeLayer>(*this, nullptr);
}

void CanvasShapeLayer::setPath(const QPainterPath& path)
{
    if (m_path == path)
        return;
    m_path = path;
    notifyChanged();
}

void CanvasShapeLayer::setFillColor(const QColor& color)
{
    if (m_fillColor == color)
        return;
    m_fillColor = color;
    notifyChanged();
}

void CanvasShapeLayer::setStrokeColor(const QColor& color)
{
    if (m_strokeColor == color)
        return;
    m_strokeColor = color;
    notifyChanged();
}

void CanvasShapeLayer::setLineWidth(double width)
{
    if (m_lineWidth == width)
        return;
    m_lineWidth = width;
    notifyChanged();
}

void CanvasShapeLayer::setLineDashPattern(const QList<double>& pattern)
{
    if (m_lineDashPattern == pattern)
        return;
    m_lineDashPattern = pattern;
    notifyChanged();
}

void CanvasShapeLayer::setLineDashPhase(double phase)
{
    if (m_lineDashPhase == phase)
        return;
    m_lineDashPhase = phase;
    notifyChanged();
}

void CanvasShapeLayer::paintOwnContent(QPainter& painter) const
{
    if (m_path.isEmpty())
        return;
    if (m_fillColor.isValid() && m_fillColor.alpha() > 0)
        painter.fillPath(m_path, m_fillColor);
    if (!m_strokeColor.isValid() || m_strokeColor.alpha() == 0 || m_lineWidth <= 0)
        return;
    QPen pen(m_strokeColor, m_lineWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setCapStyle(Qt::FlatCap);
    bool dashed = false;
    for (double length : m_lineDashPattern)
        dashed = dashed || length > 0;
    // Needs two entries and at least one positive length: {5} or {0, 0} strokes a solid line.
    if (dashed && m_lineDashPattern.size() >= 2) {
        // The painter counts dashes in line widths; the layer in its own units.
        QList<qreal> pattern;
        // At width 2, {6, 3} becomes {3, 1.5}. The width is above zero here, so the division
        // holds; negative lengths count as zero.
        for (double length : m_lineDashPattern)
            pattern.append(std::max(length, 0.0) / m_lineWidth);
        // The pen wants dashes and gaps in pairs, so {3, 1, 2} is repeated as {3, 1, 2, 3, 1, 2}.
        if (pattern.size() % 2)
            pattern.append(pattern);
        pen.setDashPattern(pattern);
        pen.setDashOffset(m_lineDashPhase / m_lineWidth);
    }
    painter.strokePath(m_path, pen);
}
