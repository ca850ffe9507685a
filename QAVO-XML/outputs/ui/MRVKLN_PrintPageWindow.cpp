/*
 * Sets up a frameless top-level window that takes keyboard focus and activates when shown.
 */
#include "MRVKLN_PrintPageWindow.h"

MRVKLN_PrintPageWindow::MRVKLN_PrintPageWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
}
