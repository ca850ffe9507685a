#include "PrintCanvasViewController.h"

PrintCanvasViewController::PrintCanvasViewController(QWidget* parent)
    : QWidget(parent)
{
}

PrintCanvasViewController::~PrintCanvasViewController() = default;

void PrintCanvasViewController::setCanOutputImages(bool canOutputImages)
{
    if (canOutputImages == m_canOutputImages)
        return;
    m_canOutputImages = canOutputImages;
    Q_EMIT canOutputImagesChanged(canOutputImages);
}

void PrintCanvasViewController::bindCanOutputImages(WorkflowViewControllerQV* workflow)
{
    m_binding.bind(this, workflow, [this](bool canOutputImages) { setCanOutputImages(canOutputImages); });
}

void PrintCanvasViewController::unbindCanOutputImages()
{
    m_binding.unbind();
}
