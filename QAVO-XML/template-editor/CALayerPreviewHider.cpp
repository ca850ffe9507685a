/*
 * A canvas layer that brings itself and its background into view in place of a flat preview as
 * soon as a picture arrives through setContents; its presentation copies point at the same partner
 * layers.
 */
#include "CALayerPreviewHider.h"

#include "Logger.h"

CALayerPreviewHider::CALayerPreviewHider(QObject* parent)
    : CanvasLayer(parent)
{
}

CALayerPreviewHider::CALayerPreviewHider(const CanvasLayer& source, QObject* parent)
    : CanvasLayer(source, parent)
{
    if (const auto* hider = qobject_cast<const CALayerPreviewHider*>(&source)) {
        m_previewLayer = hider->m_previewLayer;
        m_layerBG = hider->m_layerBG;
        m_layerFG = hider->m_layerFG;
    }
}

std::unique_ptr<CanvasLayer> CALayerPreviewHider::presentationCopy() const
{
    // The copy's composed flag starts as false, so contents set on the copy do not switch the
    // layers it shares with the original.
    return std::make_unique<CALayerPreviewHider>(*this, nullptr);
}

void CALayerPreviewHider::setContents(const QImage& contents)
{
    CanvasLayer::setContents(contents);
    const bool switches = !contents.isNull() && m_hasCompositeLayers;
    Logger::debug(QStringLiteral("%1 has all contents:%2")
                      .arg(QLatin1String("-[CALayerPreviewHider setContents:]"), switches ? QStringLiteral("Y") : QStringLiteral("N")));
    if (!switches)
        return;
    // All three before the canvas paints again: the keyed photo never shows beside its preview.
    setHidden(false);
    if (m_layerBG)
        m_layerBG->setHidden(false);
    if (m_previewLayer)
        m_previewLayer->setHidden(true);
}
