#pragma once

#include "CanvasLayer.h"

#include <QPointer>

// The photo layer of a picture that takes time to compute (a keyed photo composed between a
// background and a foreground layer). The canvas makes it hidden, with a flat preview standing in
// for it; when its contents arrive on a layer composed with background and foreground, it shows
// itself and the background and hides the preview in one step. The three layers it refers to belong
// to the canvas and are held weakly.
class CALayerPreviewHider : public CanvasLayer
{
    Q_OBJECT

public:
    explicit CALayerPreviewHider(QObject* parent = nullptr);
    // A copy of any layer; from a preview hider it also refers to the same preview, background and
    // foreground layers (whether it is composed is not copied).
    CALayerPreviewHider(const CanvasLayer& source, QObject* parent);

    std::unique_ptr<CanvasLayer> presentationCopy() const override;

    // Only on a composed layer do arriving contents switch the layers.
    bool hasCompositeLayers() const { return m_hasCompositeLayers; }
    void setHasCompositeLayers(bool composite) { m_hasCompositeLayers = composite; }
    CanvasLayer* previewLayer() const { return m_previewLayer; }
    void setPreviewLayer(CanvasLayer* layer) { m_previewLayer = layer; }
    CanvasLayer* layerBG() const { return m_layerBG; }
    void setLayerBG(CanvasLayer* layer) { m_layerBG = layer; }
    // Kept for the canvas; never switched here.
    CanvasLayer* layerFG() const { return m_layerFG; }
    void setLayerFG(CanvasLayer* layer) { m_layerFG = layer; }

    // Sets the contents; contents on a composed layer show it and the background and hide the
    // preview. Clearing the contents changes nothing else (the preview does not come back).
    void setContents(const QImage& contents) override;

private:
    bool m_hasCompositeLayers = false;
    QPointer<CanvasLayer> m_previewLayer;
    QPointer<CanvasLayer> m_layerBG;
    QPointer<CanvasLayer> m_layerFG;
};
