#pragma once

#include "QAVO_TemplateCanvas.h"

// The canvas of the template editor window: every top-level layer of the template is a layer of
// the canvas showing that layer's own preview, so layers move and resize on their own while the
// operator arranges them; the selected ones carry moving dashed outlines. The window gives it its
// template and undo stack, and an inset of 20 points.
class QAVO_TemplateEditorView : public QAVO_TemplateCanvas
{
    Q_OBJECT

public:
    explicit QAVO_TemplateEditorView(QWidget* parent = nullptr);
    ~QAVO_TemplateEditorView() override;

    // Kept at once; the canvas is rebuilt later on the main queue.
    void setTemplate(const QAVO_TemplatePtr& templateObject) override;
    void drawCurrentTemplateLayers() override;
    void updatePreview(const Completion& completion = {}) override;
    void enableMarchingAntsForLayer(CanvasShapeLayer* layer) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QRectF layerRectForConversion(const QAVO_Template& layer) const override;

private:
    void drawLayersNow();
};
