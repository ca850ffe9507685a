/*
 * Computes new frames for a layer and hands them to the canvas, which files each change as an
 * undoable step. The two frame functions only calculate: they read sizes and content and answer
 * none when there is nothing to change. The commands below them check their pointers, turn such a
 * none into false, and otherwise pass the new frame to the canvas. No command sets a frame itself,
 * so a change made around the canvas would be missing from the undo stack.
 */
#include "QAVO_TemplateLayerCommands.h"

#include "MRVKLN_Image.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCanvas.h"

#include <QApplication>
#include <QFontMetricsF>

#include <cmath>

namespace {

// No side of a fitted frame is smaller than this: a layer of no size can no longer be grabbed.
constexpr double kFittedLayerMinimumSide = 1.0;

} // namespace

double QAVO_TemplateLayerCommands::roundHalfAwayFromZero(double value)
{
    return std::round(value);   // std::round takes halves away from zero
}

// Takes half of the space left over on each requested axis. A layer 101 wide on a canvas 200 wide
// gets x = 49.5, rounded to 50; one 199 wide on a canvas of 100 gets -49.5, rounded to -50, so it
// sticks out on both sides.
std::optional<QRectF> QAVO_TemplateLayerCommands::centredFrame(const QRectF& layerFrame, const QSizeF& canvasSize, int axis)
{
    // Written as "not greater than zero" so that a NaN side is turned away as well.
    if (!(layerFrame.width() > 0) || !(layerFrame.height() > 0))
        return std::nullopt;
    double x = layerFrame.x();
    double y = layerFrame.y();
    if (axis & kHorizontal)
        x = roundHalfAwayFromZero((canvasSize.width() - layerFrame.width()) / 2);
    if (axis & kVertical)
        y = roundHalfAwayFromZero((canvasSize.height() - layerFrame.height()) / 2);
    // An axis that was not asked for kept its coordinate and counts as in place, so an axis value
    // without either bit answers none.
    if (x == layerFrame.x() && y == layerFrame.y())
        return std::nullopt;
    return QRectF(x, y, layerFrame.width(), layerFrame.height());
}

std::optional<QRectF> QAVO_TemplateLayerCommands::fittedFrame(const QAVO_Template& layer, const QSizeF& canvasSize)
{
    const QRectF frame = layer.frame();
    // Only the low byte takes part in the choice below; higher bits of the layer type are ignored.
    const quint32 type = layer.layerType() & 0xff;
    QSizeF size;
    // Text is tested before graphics, so a type with both bits set is measured as text.
    if (type & (QAVO_Template::LayerTypeTextbox | QAVO_Template::LayerTypeStamp)) {
        const QString text = (type & QAVO_Template::LayerTypeStamp) ? layer.stampValue() : layer.stringValue();
        const std::optional<QAVO_TextAttributes> attributes = layer.stringAttributes();
        QRectF measured;
        if (!text.isEmpty() && attributes) {
            // Text wraps between the layer's own origin and the canvas edge: with x = 120 on a
            // canvas 300 wide, lines break at 180. An origin beyond the edge gives a room of 0,
            // not a negative one.
            const QRectF room(0, 0, std::max(0.0, canvasSize.width() - frame.x()), std::max(0.0, canvasSize.height() - frame.y()));
            measured = QFontMetricsF(attributes->font).boundingRect(room, int(attributes->qtAlignment()) | Qt::TextWordWrap, text);
            measured.moveTopLeft({0, 0});
        }
        // Nothing to measure (no text yet, or only line breaks) keeps room for one line of the
        // layer's font, so the box stays where the operator can see and type into it.
        const double line = QFontMetricsF(attributes ? attributes->font : QApplication::font()).height();
        // Each side falls back on its own: text of line breaks alone may have a height but no
        // width, and then only the width is replaced.
        if (!(measured.width() > 0))
            measured.setWidth(line);
        if (!(measured.height() > 0))
            measured.setHeight(line);
        // The border is added on both sides, so a border of 2 turns 80 x 20 into 84 x 24.
        if (layer.hasBorder() && !layer.borderClipsContent()) {
            const double border = layer.borderWidth();
            measured.adjust(-border, -border, border, border);
        }
        size = measured.size().expandedTo({kFittedLayerMinimumSide, kFittedLayerMinimumSide});
        // QSizeF compares with a small tolerance, so rounding noise in the measurement does not
        // file a step.
        if (size == frame.size())
            return std::nullopt;
    } else if (type & QAVO_Template::LayerTypeGraphic) {
        // The canvas size plays no part here: a graphic larger than the canvas still gets its full
        // size.
        size = MRVKLN_Image::orientedSizeForImage(layer.graphicPath());
        if (!(size.width() > 0) || !(size.height() > 0) || size == frame.size())
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The top left corner stays put; the layer grows or shrinks to the right and downwards.
    return QRectF(frame.topLeft(), size);
}

// Does not compare with the current frame, so true means that the frame was passed on, not that it
// differs.
bool QAVO_TemplateLayerCommands::moveLayer(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& layer, const QRectF& frame)
{
    if (!canvas || !layer || !(frame.width() > 0) || !(frame.height() > 0))
        return false;
    canvas->registerUndoMoveLayer(layer, frame);
    return true;
}

bool QAVO_TemplateLayerCommands::centerLayer(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject,
                                             const QAVO_TemplatePtr& layer, int axis)
{
    if (!canvas || !layer || !templateObject)
        return false;
    const std::optional<QRectF> frame = centredFrame(layer->frame(), templateObject->frame().size(), axis);
    if (!frame)
        return false;
    canvas->registerUndoMoveLayer(layer, *frame);
    return true;
}

bool QAVO_TemplateLayerCommands::resizeLayerToFitContent(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject,
                                                         const QAVO_TemplatePtr& layer)
{
    if (!canvas || !layer)
        return false;
    // Only text uses the room, so a graphic can be fitted without a template.
    const QSizeF room = templateObject ? templateObject->frame().size() : QSizeF();
    const std::optional<QRectF> frame = fittedFrame(*layer, room);
    if (!frame)
        return false;
    canvas->registerUndoMoveLayer(layer, *frame);
    return true;
}

bool QAVO_TemplateLayerCommands::fillTemplateWithLayer(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject,
                                                       const QAVO_TemplatePtr& layer)
{
    // The layer takes over the template's whole frame, its origin as well as its size.
    if (!canvas || !layer || !templateObject || layer->frame() == templateObject->frame())
        return false;
    canvas->registerUndoMoveLayer(layer, templateObject->frame());
    return true;
}

bool QAVO_TemplateLayerCommands::setCanvasWidth(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject, double width)
{
    if (!canvas || !templateObject)
        return false;
    // Zero is let through to the canvas; only values below it are refused.
    if (width < 0) {
        QApplication::beep();
        return false;
    }
    canvas->registerUndoTemplateSetWidth(templateObject, width);
    return true;
}

bool QAVO_TemplateLayerCommands::setCanvasHeight(QAVO_TemplateCanvas* canvas, const QAVO_TemplatePtr& templateObject, double height)
{
    if (!canvas || !templateObject)
        return false;
    if (height < 0) {
        QApplication::beep();
        return false;
    }
    canvas->registerUndoTemplateSetHeight(templateObject, height);
    return true;
}
