/*
 * Gives the adjustments pane its root widget: the view holds its controller weakly, registers it
 * with the view-controller helper, and passes hover questions on to the controller's workflow
 * window, answering false when either is missing.
 */
#include "ZoomShiftView.h"

#include "MRVKLN_Extras_NSView.h"
#include "ViewControllerQV.h"
#include "ZoomShiftViewController.h"

ZoomShiftView::ZoomShiftView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ZoomShiftView"));
}

void ZoomShiftView::setLayerVC(ZoomShiftViewController* controller)
{
    m_layerVC = controller;
    MRVKLN_Extras_NSView::setViewController(this, controller);
}

bool ZoomShiftView::mouseInGroup(const QObject* button) const
{
    const ViewControllerQV* window = m_layerVC ? m_layerVC->vcQV() : nullptr;
    return window && window->mouseInGroup(button);
}

QAVO_ClickThroughImageView::QAVO_ClickThroughImageView(QWidget* parent)
    : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}
