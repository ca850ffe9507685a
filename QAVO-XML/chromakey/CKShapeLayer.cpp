/*
 * Builds a tree of outlines and paints it from the root down. A superlayer holds its sublayers by
 * shared pointers, while the way back is a plain pointer that addSublayer and removeFromSuperlayer
 * keep in step with the list. A change of position calls the observer; a change of bounds alone
 * does not.
 */
#include "CKShapeLayer.h"

#include <QPainter>

QRectF CKShapeLayer::frame() const
{
    // A position of (50, 40) with a size of 20 by 10 gives a frame with its origin at (40, 35).
    return QRectF(m_position - QPointF(m_size.width() / 2, m_size.height() / 2), m_size);
}

void CKShapeLayer::setFrame(const QRectF& frame)
{
    m_size = frame.size();
    m_position = frame.center();
    if (m_positionObserver)
        m_positionObserver();
}

void CKShapeLayer::setPosition(const QPointF& position)
{
    m_position = position;
    if (m_positionObserver)
        m_positionObserver();
}

void CKShapeLayer::setBounds(const QRectF& bounds)
{
    m_size = bounds.size();
}

void CKShapeLayer::addSublayer(const Ptr& layer)
{
    if (!layer || layer.get() == this)
        return;
    const Ptr held = layer;   // leaving the old superlayer must not end it
    held->removeFromSuperlayer();
    held->m_superlayer = this;
    m_sublayers.append(held);
}

void CKShapeLayer::removeFromSuperlayer()
{
    CKShapeLayer* superlayer = m_superlayer;
    if (!superlayer)
        return;
    m_superlayer = nullptr;
    const Ptr self = shared_from_this();   // the superlayer's reference may be the last
    superlayer->m_sublayers.removeOne(self);
}

void CKShapeLayer::removeAllSublayers()
{
    // A copy, because each removal takes an entry out of m_sublayers.
    const QList<Ptr> sublayers = m_sublayers;
    for (const Ptr& layer : sublayers)
        layer->removeFromSuperlayer();
}

void CKShapeLayer::paint(QPainter* painter) const
{
    if (m_hidden)
        return;
    painter->save();
    // From here on the origin is the layer's lower left corner, so the path and the sublayers draw
    // in its own coordinates.
    painter->translate(frame().topLeft());
    if (!m_path.isEmpty()) {
        const QPainterPath path = m_path.toPainterPath();
        if (m_shadowOpacity > 0 && m_lineWidth > 0) {
            // A soft dark line under the stroke keeps light outlines visible on light photos.
            QPen shadow(QColor(0, 0, 0, int(255 * m_shadowOpacity)), m_lineWidth + 1.5);
            // Cosmetic: the width stays the same whatever the painter's scale.
            shadow.setCosmetic(true);
            painter->setPen(shadow);
            painter->setBrush(Qt::NoBrush);
            // Shifted right and down, as y points upwards.
            painter->drawPath(path.translated(1, -1));
        }
        painter->setBrush(m_fillColor.alpha() ? QBrush(m_fillColor) : QBrush(Qt::NoBrush));
        if (m_lineWidth > 0) {
            QPen pen(m_strokeColor, m_lineWidth);
            pen.setCosmetic(true);
            painter->setPen(pen);
        } else {
            painter->setPen(Qt::NoPen);
        }
        painter->drawPath(path);
    }
    for (const Ptr& layer : m_sublayers)
        layer->paint(painter);
    painter->restore();
}
