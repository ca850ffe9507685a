/*
 * Shows a template in one of two ways: while it has a layer selection, as one shape for each
 * top-level layer, and otherwise as a single rendered picture. updatePreview() makes that choice,
 * and setTemplate() leads to it through a deferred block. drawLayersNow() matches the shapes to
 * the template's layers and reuses those it already has, so it can be run again after any change.
 * The layers' pictures arrive later through callbacks, which must cope with a shape or the canvas
 * being gone. Left-button events go to the arranging methods and other buttons to the base canvas.
 */
#include "QAVO_TemplateEditorView.h"

#include "QAVO_Template.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_TemplateCanvas_p.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_color.h"

#include <QMouseEvent>
#include <QSet>

QAVO_TemplateEditorView::QAVO_TemplateEditorView(QWidget* parent)
    : QAVO_TemplateCanvas(parent)
{
}

QAVO_TemplateEditorView::~QAVO_TemplateEditorView() = default;

// The deferred block works on the template stored when it runs, not on the one passed in, which is
// used there only for the log line. The old container is dropped first so that no shape of the
// previous template remains, the scale is set before drawing, and templateChanged is sent last,
// when the canvas already follows the new template.
void QAVO_TemplateEditorView::setTemplate(const QAVO_TemplatePtr& templateObject)
{
    setTemplateStored(templateObject);
    QPointer<QAVO_TemplateEditorView> self(this);
    MRVKLN_Dispatch::performAsyncOnMainQueue([self, templateObject] {
        if (!self)
            return;
        if (!templateObject)
            Logger::error(QStringLiteral("no t"));
        self->dropTemplateContainer();
        self->setObjectsScale();
        self->updatePreview();
        Q_EMIT self->templateChanged();
    });
}

QRectF QAVO_TemplateEditorView::layerRectForConversion(const QAVO_Template& layer) const
{
    return layer.frame();
}

// ---- The layers

void QAVO_TemplateEditorView::drawCurrentTemplateLayers()
{
    if (!templateObject()) {
        dropTemplateContainer();
        return;
    }
    // Shapes jump to their new places instead of gliding there, which matters while a layer is
    // being dragged.
    disabledAnimationsMainQueue([this] { drawLayersNow(); });
}

void QAVO_TemplateEditorView::drawLayersNow()
{
    const QAVO_TemplatePtr root = templateObject();
    if (!root)
        return;
    ensureTemplateContainer();
    CanvasShapeLayer* container = layerTemplateObjects();
    const QList<QAVO_TemplatePtr> selected = root->layersSelected().value_or(QList<QAVO_TemplatePtr>());
    // Starts with all present shapes; each one that still belongs to a layer is taken out in the
    // loop. What remains belongs to layers that are gone and is detached at the end.
    QList<CanvasLayerPtr> leftovers = container->sublayers();
    // The whole-template preview goes once every shape that was there shows its own picture.
    auto pending = std::make_shared<QSet<const CanvasLayer*>>();
    // The raw pointers serve as identities only and are not dereferenced. Shapes made during this
    // pass are not in the set.
    for (const CanvasLayerPtr& layer : std::as_const(leftovers))
        pending->insert(layer.get());

    const QList<QAVO_TemplatePtr> layers = root->layers();
    for (qsizetype n = 0; n < layers.size(); ++n) {
        const QAVO_TemplatePtr& layer = layers.at(n);
        auto shape = std::dynamic_pointer_cast<CanvasShapeLayer>(shapeLayerForTemplate(layer.get()));
        if (!shape) {
            shape = std::make_shared<CanvasShapeLayer>();
            setShapeLayerForTemplate(layer.get(), shape);
            container->addSublayer(shape);
        }
        leftovers.removeAll(shape);
        // The shapes keep the z order of the template's layers.
        if (container->indexOfSublayer(shape.get()) != n && n < container->sublayers().size())
            container->insertSublayer(shape, n);
        // The shape is placed by its centre, with bounds starting at zero, and the rotation is
        // kept apart in the transform. A frame at (10, 20) of size 100 by 40 gives position (60,
        // 40) and bounds (0, 0, 100, 40).
        const QRectF f = layer->frame();
        shape->setPosition(f.center());
        shape->setBounds(QRectF(0, 0, f.width(), f.height()));
        shape->setTransform(QTransform().rotateRadians(templatecanvas::rotationOf(*layer)));
        // Stops the moving dashes of an earlier selection; a layer that is still selected gets
        // them again just below.
        shape->removeAllAnimations();
        if (selected.contains(layer)) {
            shape->setBorderWidth(0);
            enableMarchingAntsForLayer(shape.get());
            shape->setPath(rectPath(QRectF(0, 0, f.width(), f.height())));
        } else {
            shape->clearPath();
            shape->setBorderWidth(showsLayerFrames() ? 3.0 : 0.0);   // template units: the container scales it
            shape->setBorderColor(MRVKLN_color::colorForHexcode(QStringLiteral("999999")));
        }
        // The layer's own picture, rendered from a copy on its queue.
        const std::weak_ptr<CanvasShapeLayer> weakShape = shape;
        // The closure holds the copy, so it lives until its picture is done, but holds the shape
        // weakly, so a late picture does not keep a removed shape alive.
        QPointer<QAVO_TemplateEditorView> self(this);
        const QAVO_TemplatePtr copy = layer->copy();
        copy->getPreviewImageUnrotated(countedRender([self, weakShape, pending, copy](const QImage& image) {
            const CanvasShapeLayerPtr target = weakShape.lock();
            if (!target)
                return;   // a shape removed meanwhile shows nothing
            target->setContentsGravity(CanvasLayer::Gravity::Center);
            target->setContents(image);
            pending->remove(target.get());
            if (pending->isEmpty() && self)
                self->setImagePreview(QImage());
        }));
    }
    for (const CanvasLayerPtr& gone : std::as_const(leftovers))
        gone->removeFromSuperlayer();
}

// Dash lengths are divided by the container's scale so that they look the same at any zoom. At
// scale 2 the lengths 10 and 6.18 become 5 and 3.09. Without a parent layer they are used as they
// are.
void QAVO_TemplateEditorView::enableMarchingAntsForLayer(CanvasShapeLayer* layer)
{
    if (!layer)
        return;
    const CanvasLayer* above = layer->superlayer();
    const QPointF dashes = above ? above->transform().inverted().map(QPointF(10, 6.180339887498948)) : QPointF(10, 6.180339887498948);
    const QList<double> pattern{dashes.x(), dashes.y(), dashes.y(), dashes.y()};
    const double width = 2 * scaleTemplate();
    Logger::verbose(QStringLiteral("linewidth %1").arg(width));
    layer->setLineDashPattern(pattern);
    layer->setLineWidth(width);
    layer->setStrokeColor(palette().color(QPalette::Highlight));
    layer->setFillColor(MRVKLN_color::colorForHexcode(QStringLiteral("FFFFFF10")));
    // The phase moves by exactly one full pattern per cycle, so the endless repeat shows no jump.
    // Unscaled, that is 10 + 3 × 6.18, about 28.54.
    double sum = 0;
    for (double length : pattern)
        sum += length;
    layer->addAnimation(animationForProperty("lineDashPhase", 0.0, -sum, 1.0, std::numeric_limits<double>::infinity()),
                        QStringLiteral("linePhase"));
}

// ---- Preview

void QAVO_TemplateEditorView::updatePreview(const Completion& completion)
{
    const QAVO_TemplatePtr root = templateObject();
    // Tests whether a selection exists at all, not whether it has entries: an empty list still
    // counts as arranging.
    if (root && root->layersSelected()) {
        // Layers being arranged show as their own shapes: the composite is not rendered again.
        drawCurrentTemplateLayers();
        // Posted to the queue and not called directly, so the caller's code does not run before
        // this method has returned.
        if (completion)
            MRVKLN_Dispatch::performAsyncOnMainQueue(completion);
        return;
    }
    if (CanvasShapeLayer* container = layerTemplateObjects()) {
        // With frames shown, the shapes stay but lose their pictures, so that these do not cover
        // the whole-template picture rendered next.
        if (showsLayerFrames()) {
            for (const CanvasLayerPtr& shape : container->sublayers())
                shape->setContents(QImage());   // outlines stay
        } else {
            dropTemplateContainer();
        }
    }
    renderWholePreview({}, completion);
}

// ---- Pointer

void QAVO_TemplateEditorView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAVO_TemplateCanvas::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    pressForArranging(event->position(), event->modifiers());
}

void QAVO_TemplateEditorView::mouseMoveEvent(QMouseEvent* event)
{
    // A move event names no button of its own, so the held buttons are tested here, while press
    // and release test the button that caused them.
    if (event->buttons() & Qt::LeftButton)
        dragForArranging(event->position());
    else
        QAVO_TemplateCanvas::mouseMoveEvent(event);
}

void QAVO_TemplateEditorView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAVO_TemplateCanvas::mouseReleaseEvent(event);
    releaseForArranging(event->position(), event->modifiers());
}
