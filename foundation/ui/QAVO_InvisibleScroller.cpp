/*
 * Keeps a scroll bar's range and value working while it stays out of sight and lets mouse events
 * pass through.
 */
#include "QAVO_InvisibleScroller.h"

QAVO_InvisibleScroller::QAVO_InvisibleScroller(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(0, 0);
    QScrollBar::setVisible(false);
}

void QAVO_InvisibleScroller::setVisible(bool)
{
    QScrollBar::setVisible(false);
}

void QAVO_InvisibleScroller::paintEvent(QPaintEvent*)
{
}
