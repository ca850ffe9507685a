#pragma once

#include <QPointer>
#include <QWidget>

class PrintCanvasViewController;

// The content view of the output-destination picker. It answers the picker as its view
// controller, so a control inside it finds the picker through MRVKLN_Extras_NSView::viewController.
class PrintCanvasView : public QWidget
{
    Q_OBJECT
public:
    explicit PrintCanvasView(QWidget* parent = nullptr);
    ~PrintCanvasView() override;

    PrintCanvasViewController* layerVC() const;
    void setLayerVC(PrintCanvasViewController* controller);
    // The picker that owns this view.
    QObject* viewController() const;

private:
    QPointer<PrintCanvasViewController> m_layerVC;
};
