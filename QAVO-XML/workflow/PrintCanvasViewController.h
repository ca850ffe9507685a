#pragma once

#include "QAVO_CanOutputImagesBinding.h"

#include <QWidget>

// The print canvas, the second child of the package-canvas tabs, where the operator prints the
// template area without a package. The output-destination picker derives the real canvas from this
// class and registers it for the scene "PrintCanvasViewController". Main thread only.
class PrintCanvasViewController : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool canOutputImages READ canOutputImages WRITE setCanOutputImages NOTIFY canOutputImagesChanged)
public:
    explicit PrintCanvasViewController(QWidget* parent = nullptr);
    ~PrintCanvasViewController() override;

    bool canOutputImages() const { return m_canOutputImages; }
    virtual void setCanOutputImages(bool canOutputImages);
    void bindCanOutputImages(WorkflowViewControllerQV* workflow);
    void unbindCanOutputImages();
    bool isCanOutputImagesBound() const { return m_binding.isBound(); }

Q_SIGNALS:
    void canOutputImagesChanged(bool canOutputImages);

private:
    bool m_canOutputImages = false;
    QAVO_CanOutputImagesBinding m_binding;
};
