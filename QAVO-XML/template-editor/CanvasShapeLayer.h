#pragma once

#include "CanvasLayer.h"

#include <QList>
#include <QPainterPath>

// A canvas layer that also draws a path: filled, then stroked with a dash pattern whose phase may
// be animated (marching ants). The path, the line width and the dashes are in the layer's own
// coordinates, so a scaled superlayer scales them too. No path draws nothing of its own.
class CanvasShapeLayer : public CanvasLayer
{
    Q_OBJECT
    Q_PROPERTY(double lineDashPhase READ lineDashPhase WRITE setLineDashPhase)
    Q_PROPERTY(QColor strokeColor READ strokeColor WRITE setStrokeColor)

public:
    explicit CanvasShapeLayer(QObject* parent = nullptr);
    CanvasShapeLayer(const CanvasShapeLayer& source, QObject* parent);
    std::unique_ptr<CanvasLayer> presentationCopy() const override;

    QPainterPath path() const { return m_path; }
    bool hasPath() const { return !m_path.isEmpty(); }
    void setPath(const QPainterPath& path);
    void clearPath() { setPath(QPainterPath()); }
    // No colour (invalid or clear) draws no fill or no stroke.
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color);
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor& color);
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width);
    // Lengths of the dashes and gaps in turn; empty draws a solid line.
    QList<double> lineDashPattern() const { return m_lineDashPattern; }
    void setLineDashPattern(const QList<double>& pattern);
    double lineDashPhase() const { return m_lineDashPhase; }
    void setLineDashPhase(double phase);

protected:
    void paintOwnContent(QPainter& painter) const override;

private:
    QPainterPath m_path;
    QColor m_fillColor;
    QColor m_strokeColor;
    double m_lineWidth = 1;
    QList<double> m_lineDashPattern;
    double m_lineDashPhase = 0;
};

using CanvasShapeLayerPtr = std::shared_ptr<CanvasShapeLayer>;
