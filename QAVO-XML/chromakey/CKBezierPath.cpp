/*
 * Stores an outline as a list of elements and replays that list for drawing, measuring and
 * comparing. The adding methods append one element and move the current point along, so the list
 * and the point stay in step. The rectangle and ellipse makers use those same methods, and the
 * bounds, the painter path and the comparison read only the list.
 */
#include "CKBezierPath.h"

#include <algorithm>

namespace {

// Points a kind does not use stay at 0, 0, so the comparison can check all three without looking
// at the kind.
CKBezierPath::Element element(CKBezierPath::Element::Kind kind, QPointF a = {}, QPointF b = {}, QPointF c = {})
{
    CKBezierPath::Element made;
    made.kind = kind;
    made.points[0] = a;
    made.points[1] = b;
    made.points[2] = c;
    return made;
}

} // namespace

void CKBezierPath::moveTo(const QPointF& point)
{
    m_elements.append(element(Element::Move, point));
    // The start is kept as well, because a later close brings the current point back to it.
    m_current = m_subpathStart = point;
}

void CKBezierPath::lineTo(const QPointF& point)
{
    m_elements.append(element(Element::Line, point));
    m_current = point;
}

void CKBezierPath::quadTo(const QPointF& control, const QPointF& end)
{
    m_elements.append(element(Element::Quad, control, end));
    m_current = end;
}

void CKBezierPath::cubicTo(const QPointF& control1, const QPointF& control2, const QPointF& end)
{
    m_elements.append(element(Element::Cubic, control1, control2, end));
    m_current = end;
}

void CKBezierPath::closeSubpath()
{
    // Nothing is added to an empty path or straight after another close, so callers may close
    // without checking first.
    if (m_elements.isEmpty() || m_elements.last().kind == Element::Close)
        return;
    m_elements.append(element(Element::Close));
    m_current = m_subpathStart;
}

CKBezierPath CKBezierPath::rectangle(const QRectF& rect)
{
    CKBezierPath path;
    path.moveTo(rect.topLeft());
    path.lineTo(QPointF(rect.right(), rect.top()));
    path.lineTo(rect.bottomRight());
    path.lineTo(QPointF(rect.left(), rect.bottom()));
    path.closeSubpath();
    return path;
}

// Starts at the middle of the right edge; k sets the handle lengths as a share of each radius. For
// a rectangle of 0, 0, 200, 100 the first quarter runs from (200, 50) through about (200, 77.6)
// and (155.2, 100) to (100, 100).
CKBezierPath CKBezierPath::ellipseInRect(const QRectF& rect)
{
    // Four cubic quarters, as the drawing systems make an ellipse.
    constexpr double k = 0.5522847498;
    const double cx = rect.center().x(), cy = rect.center().y();
    const double rx = rect.width() / 2, ry = rect.height() / 2;
    CKBezierPath path;
    path.moveTo({cx + rx, cy});
    path.cubicTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
    path.cubicTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
    path.cubicTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
    path.cubicTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
    path.closeSubpath();
    return path;
}

QRectF CKBezierPath::controlPointRect() const
{
    bool any = false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (const Element& element : m_elements) {
        const int count = element.kind == Element::Close ? 0 : element.kind == Element::Quad ? 2 : element.kind == Element::Cubic ? 3 : 1;
        for (int i = 0; i < count; ++i) {
            const QPointF& p = element.points[i];
            // The first point seeds the bounds; starting from the zeros would pull 0, 0 into the
            // box of a path that lies elsewhere.
            if (!any) {
                x0 = x1 = p.x();
                y0 = y1 = p.y();
                any = true;
            }
            x0 = std::min(x0, p.x());
            y0 = std::min(y0, p.y());
            x1 = std::max(x1, p.x());
            y1 = std::max(y1, p.y());
        }
    }
    return any ? QRectF(x0, y0, x1 - x0, y1 - y0) : QRectF();
}

QPainterPath CKBezierPath::toPainterPath() const
{
    QPainterPath path;
    // QPainterPath fills odd-even by default, which would leave holes where an outline overlaps
    // itself.
    path.setFillRule(Qt::WindingFill);
    for (const Element& element : m_elements) {
        switch (element.kind) {
        case Element::Move: path.moveTo(element.points[0]); break;
        case Element::Line: path.lineTo(element.points[0]); break;
        case Element::Quad: path.quadTo(element.points[0], element.points[1]); break;
        case Element::Cubic: path.cubicTo(element.points[0], element.points[1], element.points[2]); break;
        case Element::Close: path.closeSubpath(); break;
        }
    }
    return path;
}

// The current point is not compared, since it follows from the elements.
bool CKBezierPath::operator==(const CKBezierPath& other) const
{
    if (m_elements.size() != other.m_elements.size())
        return false;
    for (qsizetype i = 0; i < m_elements.size(); ++i) {
        const Element& a = m_elements[i];
        const Element& b = other.m_elements[i];
        if (a.kind != b.kind || a.points[0] != b.points[0] || a.points[1] != b.points[1] || a.points[2] != b.points[2])
            return false;
    }
    return true;
}
