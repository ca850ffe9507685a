#pragma once

#include <QRectF>

#include <memory>
#include <optional>

class QAVO_Template;
class QAVO_TemplateCanvas;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// The geometry commands both template editors give their layers (the workflow window's template
// area and the template editor window): move, centre, fit to content, fill and the canvas size.
// The frames are computed here; every change goes through the canvas's undoable family ("Move
// Layer", "Change Canvas Width", "Change Canvas Height"). Each command answers whether it filed a
// change. Main thread only.
class QAVO_TemplateLayerCommands
{
public:
    // The axis bits of centring.
    static constexpr int kHorizontal = 1;
    static constexpr int kVertical = 2;

    // Halves go away from zero (49.5 -> 50, -49.5 -> -50).
    static double roundHalfAwayFromZero(double value);

    // The layer's frame centred on the canvas along the axes; none when the layer has no area or
    // is already there.
    static std::optional<QRectF> centredFrame(const QRectF& layerFrame, const QSizeF& canvasSize, int axis);
    // The layer's frame sized to its content: the text measured within the room left on the canvas
    // (grown by a border that does not clip; an empty text measures as one line of its font, so the
    // frame never shrinks to nothing), or a graphic's upright pixel size; none for other layers, a
    // graphic of no size, or a size the layer already has.
    static std::optional<QRectF> fittedFrame(const QAVO_Template& layer, const QSizeF& canvasSize);

    // A move to a frame of no area is ignored.
    static bool moveLayer(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& layer, const QRectF& frame);
    static bool centerLayer(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject,
                            const QAVO_TemplatePtr& layer, int axis);
    static bool resizeLayerToFitContent(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject,
                                        const QAVO_TemplatePtr& layer);
    static bool fillTemplateWithLayer(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject,
                                      const QAVO_TemplatePtr& layer);
    // A negative size beeps and changes nothing.
    static bool setCanvasWidth(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject, double width);
    static bool setCanvasHeight(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject, double height);
};
