#pragma once

#include <QPointer>
#include <QWidget>

class ChromaKeyEditor;

// The chroma-key editor's image view: the displayed image, the masking map over it and the outlines
// of the override areas. Its pointer events go unchanged to the editor, in the view's unflipped
// coordinates (origin at the lower left, y upwards), as the areas are stored.
class CKEditorView : public QWidget
{
    Q_OBJECT
public:
    explicit CKEditorView(QWidget* parent = nullptr);

    ChromaKeyEditor* layerVC() const { return m_layerVC; }
    void setLayerVC(ChromaKeyEditor* editor) { m_layerVC = editor; }
    ChromaKeyEditor* viewController() const { return m_layerVC; }

    // The size the editor asks for (height from the photo's limit, width from its aspect).
    void setPreferredSize(const QSize& size);
    QSize sizeHint() const override { return m_preferredSize; }

    // A point of the widget in the unflipped coordinates, and back.
    QPointF unflipped(const QPointF& widgetPoint) const { return {widgetPoint.x(), height() - widgetPoint.y()}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<ChromaKeyEditor> m_layerVC;
    QSize m_preferredSize{400, 300};
};
