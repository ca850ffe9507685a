#pragma once

#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>

// An outline as the masking-map text writes it: moves, lines, quadratic and cubic curves and closes,
// each kept as it was added. (A QPainterPath turns quadratic curves into cubic ones and a close into
// a line back to the start, which would change the text written from it.)
class CKBezierPath
{
public:
    struct Element
    {
        enum Kind { Move, Line, Quad, Cubic, Close };
        Kind kind = Move;
        // Move and Line: the point; Quad: control, end; Cubic: control 1, control 2, end.
        QPointF points[3];
    };

    void moveTo(const QPointF& point);
    void lineTo(const QPointF& point);
    void quadTo(const QPointF& control, const QPointF& end);
    void cubicTo(const QPointF& control1, const QPointF& control2, const QPointF& end);
    void closeSubpath();

    static CKBezierPath rectangle(const QRectF& rect);
    static CKBezierPath ellipseInRect(const QRectF& rect);

    const QList<Element>& elements() const { return m_elements; }
    bool isEmpty() const { return m_elements.isEmpty(); }
    // Where the last element ended (the start of its subpath after a close); 0, 0 when empty.
    QPointF currentPoint() const { return m_current; }
    // Every point of the path, control points included; the null rectangle when empty.
    QRectF controlPointRect() const;
    // For drawing and hit tests (non-zero winding).
    QPainterPath toPainterPath() const;
    bool contains(const QPointF& point) const { return toPainterPath().contains(point); }

    bool operator==(const CKBezierPath& other) const;

private:
    QList<Element> m_elements;
    QPointF m_current;
    QPointF m_subpathStart;
};
