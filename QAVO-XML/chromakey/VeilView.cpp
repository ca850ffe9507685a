/*
 * Accepts each mouse press, move, release and double click without acting on it, so Qt does not
 * pass the event on to the parent widget.
 */
#include "VeilView.h"

#include <QMouseEvent>

VeilView::VeilView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
}

void VeilView::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void VeilView::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

void VeilView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void VeilView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
}
