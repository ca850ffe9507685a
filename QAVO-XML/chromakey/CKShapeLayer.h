#pragma once

#include "CKBezierPath.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>

class QPainter;

// One outline on the chroma-key editor's image: a path stroked (and maybe filled) inside a frame,
// with sublayers (the selection handles) and a superlayer, in unflipped coordinates (origin at the
// lower left, y upwards) as the editor's image view uses them. The frame is kept as a position (its
// centre in the superlayer) and bounds (origin 0, 0), so that moving an outline changes only its
// position. Shared: a map object and its superlayer both hold it. Main thread only.
class CKShapeLayer : public std::enable_shared_from_this<CKShapeLayer>
{
public:
    using Ptr = std::shared_ptr<CKShapeLayer>;

    static Ptr layer() { return std::make_shared<CKShapeLayer>(); }

    QRectF frame() const;
    void setFrame(const QRectF& frame);
    QPointF position() const { return m_position; }
    void setPosition(const QPointF& position);
    QSizeF size() const { return m_size; }
    // The layer's own coordinates: origin 0, 0 and its size.
    QRectF bounds() const { return QRectF(QPointF(0, 0), m_size); }
    void setBounds(const QRectF& bounds);

    // In the layer's own coordinates.
    const CKBezierPath& path() const { return m_path; }
    void setPath(const CKBezierPath& path) { m_path = path; }
    QColor strokeColor() const { return m_strokeColor; }
    void setStrokeColor(const QColor& color) { m_strokeColor = color; }
    QColor fillColor() const { return m_fillColor; }
    void setFillColor(const QColor& color) { m_fillColor = color; }
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width) { m_lineWidth = width; }
    double shadowOpacity() const { return m_shadowOpacity; }
    void setShadowOpacity(double opacity) { m_shadowOpacity = opacity; }
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }

    CKShapeLayer* superlayer() const { return m_superlayer; }
    const QList<Ptr>& sublayers() const { return m_sublayers; }
    // Added on top of the others; a layer already in another superlayer leaves it first.
    void addSublayer(const Ptr& layer);
    void removeFromSuperlayer();
    void removeAllSublayers();

    // Told after every change of the position (a move, a new frame).
    void setPositionObserver(std::function<void()> observer) { m_positionObserver = std::move(observer); }

    // A point of the superlayer in this layer's own coordinates.
    QPointF convertPointFromSuperlayer(const QPointF& point) const { return point - frame().topLeft(); }

    // Draws the layer and its sublayers; the painter is in the superlayer's unflipped coordinates.
    void paint(QPainter* painter) const;

private:
    QPointF m_position;
    QSizeF m_size{0, 0};
    CKBezierPath m_path;
    QColor m_strokeColor = Qt::black;
    QColor m_fillColor = Qt::transparent;
    double m_lineWidth = 1.0;
    double m_shadowOpacity = 0;
    bool m_hidden = false;
    CKShapeLayer* m_superlayer = nullptr;
    QList<Ptr> m_sublayers;
    std::function<void()> m_positionObserver;
};
