/*
 * Remembers the picker in a guarded pointer and registers it as this view's controller.
 */
#include "PrintCanvasView.h"

#include "PrintCanvasViewController.h"

#include "MRVKLN_Extras_NSView.h"

PrintCanvasView::PrintCanvasView(QWidget* parent)
    : QWidget(parent)
{
}

PrintCanvasView::~PrintCanvasView() = default;

PrintCanvasViewController* PrintCanvasView::layerVC() const
{
    return m_layerVC;
}

void PrintCanvasView::setLayerVC(PrintCanvasViewController* controller)
{
    m_layerVC = controller;
    // Keeps the lookup through MRVKLN_Extras_NSView in step with layerVC().
    MRVKLN_Extras_NSView::setViewController(this, controller);
}

QObject* PrintCanvasView::viewController() const
{
    return m_layerVC;
}
