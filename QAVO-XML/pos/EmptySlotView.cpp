/*
 * Paints the dashed outline of a vacant slot and gives the slot its minimum size; the editing and
 * drop-target states that choose whether and how it is drawn are read from the base class.
 */
#include "EmptySlotView.h"

#include <QPainter>
#include <QPainterPath>

EmptySlotView::EmptySlotView(QWidget* parent)
    : ButtonSlotDropTarget(parent)
{
    setMinimumHeight(kMinimumHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void EmptySlotView::paintEvent(QPaintEvent*)
{
    if (!isEditing())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor color = palette().color(isDropTarget() ? QPalette::Highlight : QPalette::PlaceholderText);
    if (!isDropTarget())
        color.setAlphaF(0.4f);
    // Dash lengths count in pen widths, so with width 1 the pattern is 4 pixels on, 4 off.
    QPen pen(color, 1, Qt::CustomDashLine);
    pen.setDashPattern({4, 4});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Drawn inside the edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCornerRadius, kCornerRadius);
}
