// The workflow canvas: set-up, the template shown, the preview, photo wells and pointer handling.
#include "QAVO_TemplateEditorView2.h"

#include "CanvasAnimation.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_TemplateCanvas_p.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_color.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>

// Runs a template canvas where the whole template is shown as one flat rendered preview and a
// single photo well at a time can hold the edit focus, with live layers standing in front of that
// preview. The owner's operation mode routes the pointer: arranging uses the inherited handlers,
// while the other modes go through pressInMode, which sets the focus, the press point and the drag
// flag that the move and release handlers then read. A new template is stored at once, but the old
// focus is dropped in a block queued on the main queue, and the preview is rendered by a timer
// after that. Code that ends the focus also unhides the flat preview, because setImagePreview
// keeps it hidden while a well is focused.
const QString QAVO_TemplateEditorView2::kDidUpdateImageNotification = QStringLiteral("com.vantorel.qavo.didUpdateImage");
const QString QAVO_TemplateEditorView2::kDidUpdateFileXMPNotification = QStringLiteral("com.vantorel.qavo.didUpdate.fileXMP");
const QString QAVO_TemplateEditorView2::kPrefZSRScrollWheelZoomsImageKey = QStringLiteral("prefZSRScrollWheelZoomsImage");
const QString QAVO_TemplateEditorView2::kPrefZSRSettingsChangeFileModDateKey = QStringLiteral("prefZSRSettingsChangeFileModDate");
const QString QAVO_TemplateEditorView2::kCropKey = QStringLiteral("crop");
const QString QAVO_TemplateEditorView2::kRotationKey = QStringLiteral("rotation");

namespace {

const QString kSelectedPhotoEffectKey = QStringLiteral("prefSelectedPhotoEffect");
const QString kDoubleClickFullScreenKey = QStringLiteral("prefFullScreenPreviewInDefaultPreviewTemplateOnDoubleClick");
// Both delays count from the same setTemplate call, so the rematch comes due 150 ms after the
// preview render.
constexpr int kPreviewAfterTemplateMilliseconds = 100;
constexpr int kRematchAfterTemplateMilliseconds = 250;

} // namespace

QAVO_TemplateEditorView2::QAVO_TemplateEditorView2(QWidget* parent)
    : QAVO_TemplateCanvas(parent)
{
    // Qt sends drag and drop events only to widgets that accept drops, so the drop handlers depend
    // on this.
    setAcceptDrops(true);
    observeDefaultsAndNotifications();
}

QAVO_TemplateEditorView2::~QAVO_TemplateEditorView2()
{
    NotificationCenter::defaultCenter().removeObserver(m_observerDidUpdateImage);
    NotificationCenter::defaultCenter().removeObserver(m_observerDidUpdateImageAtPath);
    // A view destroyed in the middle of a photo drag gets no release event, so the hand pushed by
    // dragPhoto is popped here.
    popClosedHand();
}

void QAVO_TemplateEditorView2::setWorkflowOwner(QAVO_WorkflowCanvasOwner* owner)
{
    // The pointer is not owned, and it is used wherever it is non-null, so it has to be set back
    // to null before the owner goes away. The base class gets the same owner here, which keeps the
    // two in step.
    m_workflowOwner = owner;
    setCanvasOwner(owner);
}

int QAVO_TemplateEditorView2::ownerMode() const
{
    // An owner's mode takes precedence; the mode stored in this view counts only while no owner is
    // set.
    return m_workflowOwner ? m_workflowOwner->operationMode() : m_operationMode;
}

void QAVO_TemplateEditorView2::observeDefaultsAndNotifications()
{
    Defaults& defaults = Defaults::standard();
    // The starting value goes straight into the field; later changes of the preference go through
    // setPhotoEffect.
    m_photoEffect = defaults.stringForKey(kSelectedPhotoEffectKey);
    defaults.observe(kSelectedPhotoEffectKey, this, [this](const QVariant& value) { setPhotoEffect(value.toString()); });
    m_doubleClickForFullScreenPreview = defaults.boolForKey(kDoubleClickFullScreenKey);
    defaults.observe(kDoubleClickFullScreenKey, this, [this](const QVariant&) {
        // Read again through boolForKey rather than converted from the value passed in, so that
        // the first read and later changes follow the same conversion.
        m_doubleClickForFullScreenPreview = Defaults::standard().boolForKey(kDoubleClickFullScreenKey);
    });

    // The notification blocks are queued and may run after the view is gone; the QPointer is null
    // by then and they return.
    QPointer<QAVO_TemplateEditorView2> self(this);
    // A photo's settings were edited (the chroma-key editor): the preview and the focused photo again.
    m_observerDidUpdateImage = NotificationCenter::defaultCenter().addObserver(
        kDidUpdateImageNotification, QVariant(), DispatchQueue::main(),
        [self](const Notification&) {
            if (!self)
                return;
            self->updatePreview();
            const QAVO_TemplatePtr focus = self->m_templateWithEditFocus;
            if (!focus)
                return;
            // The copy is what gets rendered, while the original pointer is kept to recognise the
            // focus when the picture arrives. If the focus has moved to another well or its photo
            // layer has been dropped by then, the picture is discarded.
            const QAVO_TemplatePtr copy = focus->copy();
            copy->getPreviewImageZoomShift(self->countedRender([self, focus, copy](const QImage& image, const QRectF&) {
                if (self && self->m_sublayerCK && self->m_templateWithEditFocus == focus)
                    self->showFocussedPhoto(image);
            }));
        },
        this);
    // Another part rewrote the record of a photo shown here: the template is rendered again.
    m_observerDidUpdateImageAtPath = NotificationCenter::defaultCenter().addObserver(
        kDidUpdateFileXMPNotification, QVariant(), DispatchQueue::main(),
        [self](const Notification& notification) {
            // The notification's object has to be a string holding the photo's path; with another
            // type, or with no template shown, it is ignored.
            if (!self || notification.object.typeId() != QMetaType::QString || !self->templateObject())
                return;
            const QString path = notification.object.toString();
            bool shown = false;
            for (const QVariant& image : self->templateObject()->keyedImages())
                shown = shown || image.toString() == path;
            if (!shown)
                return;
            self->updatePreview([self] {
                if (!self)
                    return;
                // The focus ends here, so the flat preview that setImagePreview hid for it has to
                // be shown again, or the canvas would stay without it.
                if (self->layerPreview())
                    self->layerPreview()->setHidden(false);
                self->setTemplateWithEditFocus(nullptr);
                self->m_thumbnailZoomShift = QImage();
                self->m_sublayerCK.reset();
                Q_EMIT self->thumbnailZoomShiftChanged();
            });
        },
        this);
}

// ---- The template

void QAVO_TemplateEditorView2::setTemplate(const QAVO_TemplatePtr& templateObject)
{
    // Templates are compared by pointer, so one that was edited in place returns here and needs
    // updatePreview to show its changes.
    if (templateObject == this->templateObject())
        return;
    // These settings are changed on the caller's own template object, not on a copy, and before it
    // is stored.
    if (templateObject) {
        if (m_workflowOwner && !m_workflowOwner->allowTemplateImageSettings())
            templateObject->setImageSettings(QString());
        templateObject->setPlaceholderImageLayerURL(m_placeholderImageLayerURL);
    }
    setTemplateStored(templateObject);
    QPointer<QAVO_TemplateEditorView2> self(this);
    MRVKLN_Dispatch::performAsyncOnMainQueue([self, templateObject] {
        // If A and then B are set before the queue runs, A's block finds B stored and returns, and
        // B's block does the resetting once for both.
        if (!self || self->templateObject() != templateObject)
            return;
        if (self->ownerMode() == QAVO_WorkflowCanvasOwner::kModeZoomShift && templateObject)
            templateObject->deselectAllLayers();
        self->dropTemplateContainer();
        if (self->layerPreview())
            self->layerPreview()->setHidden(false);
        self->setTemplateWithEditFocus(nullptr);
        self->m_thumbnailZoomShift = QImage();
        self->setObjectsScale();
        self->embedImageInTemplate();
        self->m_keyUpdatingImage.clear();
        // Sent last, so receivers find the focus cleared, the scale set and the photo already
        // offered to the new template's wells.
        Q_EMIT self->templateChanged();
    });
    // The timer does not hold the template: it renders whichever one is current when it fires.
    // Having this view as its context, it does not fire once the view is destroyed.
    QTimer::singleShot(kPreviewAfterTemplateMilliseconds, this, [this] { updatePreview(); });
    if (m_rematchOrientationOnNextTemplate) {
        // The request is used up by the next template change even when there is no photo to match,
        // so it cannot take effect on a later, unrelated template.
        m_rematchOrientationOnNextTemplate = false;
        const QUrl photo = m_urlImage;
        if (!photo.isEmpty() && templateObject) {
            QTimer::singleShot(kRematchAfterTemplateMilliseconds, this, [this, photo] {
                // A photo chosen during the wait is left alone; the rematch is meant for the one
                // shown when the template changed.
                if (m_urlImage == photo)
                    setUrlImage(photo, true);
            });
        }
    }
}

QRectF QAVO_TemplateEditorView2::layerRectForConversion(const QAVO_Template& layer) const
{
    return layer.frameTopLevel();   // layers inside containers convert too
}

// ---- Display

void QAVO_TemplateEditorView2::boundsDidChange()
{
    const QSizeF preview = sizeImagePreview();
    // Keeps the division defined before the first layout. A preview of 300 by 200 gives 1.5; an
    // empty one gives 0 / 1 = 0, which is then replaced by 1.
    const double height = preview.height() == 0 ? 1 : preview.height();
    double aspect = preview.width() / height;
    if (aspect == 0 || !std::isfinite(aspect))
        aspect = 1;
    fitToPreviewAspect(aspect);
    // The focus outline follows the new geometry.
    if (m_shapeLayerFocussed && m_shapeLayerFocussed->hasPath())
        focusOnTemplate(m_templateWithEditFocus);
}

void QAVO_TemplateEditorView2::placeBesidePreview()
{
    // applyCanvasBorder calls this too, so that a border made after the last layout gets its place
    // at once. Without a border or a preview there is nothing to do.
    if (m_canvasBorderLayer && layerPreview()) {
        m_canvasBorderLayer->setPosition(layerPreview()->position());
        m_canvasBorderLayer->setBounds(layerPreview()->bounds());
    }
}

void QAVO_TemplateEditorView2::drawCurrentTemplateLayers()
{
    const QAVO_TemplatePtr root = templateObject();
    if (!root)
        return;
    // Only the focused well gets layers of its own; the rest is the rendered preview.
    ensureTemplateContainer();
    if (m_workflowOwner) {
        // A missing selection and an empty one are both reported as no layer; of several selected
        // layers the owner hears of the first.
        const auto selected = root->layersSelected();
        m_workflowOwner->setSelectedLayer(selected && !selected->isEmpty() ? selected->first() : nullptr);
    }
}

void QAVO_TemplateEditorView2::setImagePreview(const QImage& image)
{
    if (m_templateWithEditFocus && layerPreview()) {
        // The focused well's own layers stand in front: the flat preview waits behind them.
        layerPreview()->setHidden(true);
        // The picture is stored although the layer is hidden, so the preview is up to date when
        // the focus ends and it is unhidden.
        layerPreview()->setContents(image);
        Q_EMIT previewShown();
        return;
    }
    QAVO_TemplateCanvas::setImagePreview(image);
}

void QAVO_TemplateEditorView2::updatePreview(const Completion& completion)
{
    updateForegroundAndBackground();
    // Copied by value, so the render callback does not touch the view and uses the effect as it
    // was at this call, even if the preference changes meanwhile.
    const QString effect = m_photoEffect;
    QPointer<QAVO_TemplateEditorView2> self(this);
    renderWholePreview([effect](QAVO_Template& copy) { copy.setPhotoEffect(effect); },
                       [self, completion] {
                           // The completion runs even when the view is gone, so callers have to
                           // check their own pointers. It runs before the owner refreshes its
                           // full-screen preview.
                           if (completion)
                               completion();
                           if (self && self->m_workflowOwner)
                               self->m_workflowOwner->updateFullScreenPreview();
                       });
}

void QAVO_TemplateEditorView2::enableMarchingAntsForLayer(CanvasShapeLayer* layer)
{
    if (!layer)
        return;
    const CanvasLayer* above = layer->superlayer();
    // The dash lengths are mapped back through the parent layer's transform, so that its zoom does
    // not stretch them on screen. With a parent scaled by 2, 10 and 6.18 become 5 and 3.09.
    const QPointF dashes = above ? above->transform().inverted().map(QPointF(10, 6.180339887498948)) : QPointF(10, 6.180339887498948);
    const QList<double> pattern{dashes.x(), dashes.y(), dashes.y(), dashes.y()};
    layer->setLineDashPattern(pattern);
    layer->setLineWidth(3.0);
    layer->setStrokeColor(MRVKLN_color::colorForHexcode(QStringLiteral("ffffff")));
    layer->setFillColor(QColor());
    double sum = 0;
    for (double length : pattern)
        sum += length;
    // The phase travels exactly one pattern length per run, so each repeat starts on the same
    // picture and the dashes seem to move on without a jump. Unscaled that is 10 + 3 * 6.18, about
    // 28.5 units in 0.53 seconds.
    layer->addAnimation(animationForProperty("lineDashPhase", 0.0, -sum, 0.53, std::numeric_limits<double>::infinity()),
                        QStringLiteral("linePhase"));
}

QVariantAnimation* QAVO_TemplateEditorView2::animationForProperty(const QByteArray& property, const QVariant& from, const QVariant& to,
                                                                  double seconds, double repeatCount) const
{
    // The type of the start value alone decides whether the run is reversed; the end value is not
    // looked at.
    const int type = from.typeId();
    const bool number = type == QMetaType::Double || type == QMetaType::Float || type == QMetaType::Int || type == QMetaType::UInt
                        || type == QMetaType::LongLong || type == QMetaType::ULongLong;
    return new CanvasAnimation(property, from, to, seconds, repeatCount, !number);
}

void QAVO_TemplateEditorView2::applyCanvasBorder(double radius, double width, const QColor& color)
{
    // The layer is made on the first call; further calls restyle the same one until
    // removeCanvasBorder drops it.
    if (!m_canvasBorderLayer) {
        m_canvasBorderLayer = std::make_shared<CanvasLayer>();
        m_canvasBorderLayer->setZPosition(1000);
        rootLayer()->addSublayer(m_canvasBorderLayer);
    }
    m_canvasBorderLayer->setCornerRadius(radius);
    m_canvasBorderLayer->setBorderWidth(width);
    m_canvasBorderLayer->setBorderColor(color);
    placeBesidePreview();
}

void QAVO_TemplateEditorView2::removeCanvasBorder()
{
    if (m_canvasBorderLayer)
        m_canvasBorderLayer->removeFromSuperlayer();
    m_canvasBorderLayer.reset();
}

// ---- Wells

QRectF QAVO_TemplateEditorView2::rectForTemplate(const QRectF& rect, const QAVO_Template& layer) const
{
    const QSizeF contents = layer.sizeOfImageLayerContents();
    const double photoAspect = contents.height() > 0 ? contents.width() / contents.height() : 1;
    // k is the width-to-height ratio of the result, which is centred on the given rectangle. For
    // the unit square, a layer ratio of 2 and a 300 by 200 photo, k is 2 / 1.5 = 1.33, giving the
    // full width and a height of 0.75 from y = 0.125. Taken as fractions of the photo that is 300
    // by 150, the well's own shape. Contents without a width or height do not divide by zero: an
    // empty height counts as ratio 1, an empty width sets k to 1.
    const double k = photoAspect > 0 ? layer.aspectRatio() / photoAspect : 1;
    if (k >= 1)
        return QRectF(rect.x(), rect.y() + (rect.height() - rect.width() / k) * 0.5, rect.width(), rect.width() / k);
    return QRectF(rect.x() + (rect.width() - k * rect.height()) * 0.5, rect.y(), k * rect.height(), rect.height());
}

QAVO_TemplatePtr QAVO_TemplateEditorView2::imageHostingLayerUnderPoint(const QPointF& viewPoint, bool requiresImageLayer) const
{
    const QAVO_TemplatePtr root = templateObject();
    if (!root)
        return nullptr;
    const QPointF T = templateTranslatedFromViewPoint(viewPoint);
    const QList<QAVO_TemplatePtr> layers = root->layers();
    // Searched from the end of the list, so where wells overlap the later layer wins.
    for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
        const QAVO_TemplatePtr& layer = *it;
        const quint32 type = layer->layerType();
        if (!layer->hasMovableFrame() && type != QAVO_Template::LayerTypeImage && type != QAVO_Template::LayerTypeContainer)
            continue;
        const QRectF frame = layer->frame();
        // The point is turned back about the frame's centre instead of turning the frame, so a
        // plain rectangle test also works for rotated layers.
        if (!templatecanvas::containsPoint(frame, templatecanvas::turnedBack(T, frame.center(), templatecanvas::rotationOf(*layer))))
            continue;
        if (type == QAVO_Template::LayerTypeContainer) {
            // Its first photo well, whatever part of the container the point is in.
            for (const QAVO_TemplatePtr& inner : layer->layers()) {
                if (inner->layerType() == QAVO_Template::LayerTypeImage)
                    return requiresImageLayer ? inner : layer;
            }
            continue;   // a container without a well: the layers beneath are tried
        }
        // A layer with a movable frame can be returned here even when an image layer was asked
        // for, which is why pressInMode tests hasMovableFrame before treating the result as a
        // photo well.
        return layer;
    }
    return nullptr;
}

QAVO_TemplatePtr QAVO_TemplateEditorView2::layerAtPoint(const QPointF& viewPoint,
                                                        const std::function<bool(const QAVO_Template&, const QByteArray&)>& test)
{
    const QAVO_TemplatePtr root = templateObject();
    if (!root)
        return nullptr;
    const QPointF T = templateTranslatedFromViewPoint(viewPoint);
    const QSizeF size = root->frame().size();
    // The far edges are excluded: in a template 800 wide, x = 0 is inside and x = 800 is not.
    if (T.x() < 0 || T.y() < 0 || T.x() >= size.width() || T.y() >= size.height())
        return nullptr;   // nothing is rendered for a point beside the template
    for (const QVariant& entry : root->layersHitAtPoint(T)) {
        const QVariantMap hit = entry.toMap();
        const QAVO_TemplatePtr layer = hit.value(QStringLiteral("layer")).value<QAVO_TemplatePtr>();
        // Hits are tried in the order the template returns them. An empty test accepts the first
        // hit that carries a layer.
        if (layer && (!test || test(*layer, hit.value(QStringLiteral("pixelBytes")).toByteArray())))
            return layer;
    }
    return nullptr;
}

// ---- Pointer and keys

bool QAVO_TemplateEditorView2::layerMovesUnderHand(const QAVO_Template& layer) const
{
    return isLayerSelected(layer) || &layer == m_templateWithEditFocus.get() || layer.hasMovableFrame();
}

void QAVO_TemplateEditorView2::keyPressEvent(QKeyEvent* event)
{
    // Escape ends the edit focus (the window's cancel), unless it cancels a move.
    if (event->key() == Qt::Key_Escape && !m_isDraggingObject) {
        clearTemplateEditFocus();
        return;
    }
    QAVO_TemplateCanvas::keyPressEvent(event);
}

void QAVO_TemplateEditorView2::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAVO_TemplateCanvas::mousePressEvent(event);
    // Keyboard focus is taken on the press so that Escape reaches keyPressEvent.
    setFocus(Qt::MouseFocusReason);
    if (ownerMode() == QAVO_WorkflowCanvasOwner::kModeArrange)
        pressForArranging(event->position(), event->modifiers());
    else
        pressInMode(event->position(), false);
}

void QAVO_TemplateEditorView2::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers an ordinary press and release before the double click, so the well has usually
    // been focused by then; pressInMode ends that focus again after opening the full-screen view.
    if (event->button() == Qt::LeftButton && ownerMode() != QAVO_WorkflowCanvasOwner::kModeArrange && m_doubleClickForFullScreenPreview) {
        setFocus(Qt::MouseFocusReason);
        pressInMode(event->position(), true);
        return;
    }
    // Otherwise the second click of a quick pair counts as a plain press, so it can start dragging
    // the photo that the first click focused.
    mousePressEvent(event);
}

void QAVO_TemplateEditorView2::pressInMode(const QPointF& viewPoint, bool doubleClick)
{
    if (m_isAnimating)
        return;
    m_isDraggingObject = false;
    m_templateLayerHit.reset();   // no layer hit test here: a release selects nothing
    m_edgesHit.clear();
    // dragPhoto measures the whole way from this point, not from the previous move event.
    m_pointMouseDown = viewPoint;
    const int mode = ownerMode();
    if (mode == QAVO_WorkflowCanvasOwner::kModeNone || mode == QAVO_WorkflowCanvasOwner::kModeZoomShift) {
        const QAVO_TemplatePtr layer = imageLayerUnderPoint(viewPoint);
        if (!layer) {
            clearTemplateEditFocus();
        } else if (layer->hasMovableFrame()) {
            // A movable layer can be dragged from its first press. Its moves go to
            // dragForArranging, since dragPhoto is kept for wells with a fixed frame.
            m_isDraggingObject = true;
            setTemplateWithEditFocus(layer);
            drawFocussedLayer();
        } else if (!doubleClick) {
            // A first click only focuses; dragging the photo takes a second press.
            if (layer == m_templateWithEditFocus) {
                m_isDraggingObject = true;
                // The anchor at the press is the base to which dragPhoto applies the pointer's
                // whole way.
                if (const CanvasLayer* photo = focusedPhoto())
                    m_anchorPointZoomShift = photo->anchorPoint();
            } else {
                setTemplateWithEditFocus(layer);
                drawFocussedLayer();
            }
            if (m_workflowOwner)
                m_workflowOwner->showPopoverZSRForRect(convertRectFromTemplate(layer));
        } else {
            if (m_workflowOwner) {
                const QList<QScreen*> screens = QGuiApplication::screens();
                const QVariant path = layer->graphicPath();
                // The layer may hold its photo as a URL or as a plain path; both are brought to a
                // URL for the owner.
                const QUrl photo = path.typeId() == QMetaType::QUrl ? path.toUrl() : QUrl::fromLocalFile(path.toString());
                m_workflowOwner->fullScreenPreviewImage(photo, nullptr, true, screens.isEmpty() ? nullptr : screens.last());
            }
            clearTemplateEditFocus();
        }
    } else if (mode == QAVO_WorkflowCanvasOwner::kModeCK) {
        m_isDraggingObject = true;
        const QAVO_TemplatePtr layer = imageLayerUnderPoint(viewPoint);
        // A press beside the wells gives a null layer, which is passed on as the new focus and
        // builds no layers. A press on the focused well keeps its layers, so painting goes on in
        // them.
        if (layer != m_templateWithEditFocus) {
            // The photo is painted on in its own layer: a well not focused yet gets it built.
            setTemplateWithEditFocus(layer);
            if (layer)
                drawFocussedLayer();
        }
    }
}

void QAVO_TemplateEditorView2::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return QAVO_TemplateCanvas::mouseMoveEvent(event);
    const QPointF point = event->position();
    const int mode = ownerMode();
    if (mode == QAVO_WorkflowCanvasOwner::kModeCK) {
        mouseDraggedForCK(point);
        return;
    }
    // After the click that first focuses a well the drag flag is still false, so moving on with
    // the button held does not shift the photo. That movement goes to dragForArranging, for which
    // pressInMode has left no hit layer and no edges.
    if (mode != QAVO_WorkflowCanvasOwner::kModeArrange && m_templateWithEditFocus && !m_templateWithEditFocus->hasMovableFrame()
        && m_isDraggingObject) {
        dragPhoto(point);
        return;
    }
    dragForArranging(point);
}

void QAVO_TemplateEditorView2::dragPhoto(const QPointF& viewPoint)
{
    CanvasLayer* photo = focusedPhoto();
    if (!photo)
        return;
    // The hand changes with the first real movement, so a mere click leaves the cursor as it is.
    if (!m_didDragObject) {
        pushClosedHand();
        m_didDragObject = true;
    }
    // The pointer's way in the photo's own coordinates: the photo follows it, whatever the zoom
    // and the turns of the photo and of its well.
    bool invertible = false;
    const QTransform toPhoto = photo->toRoot().inverted(&invertible);
    const QSizeF size = photo->bounds().size();
    if (!invertible || size.width() <= 0 || size.height() <= 0)
        return;
    // Only the difference of the two mapped points counts, so the offset that earlier anchor
    // changes put into the photo's transform cancels out.
    const QPointF moved = toPhoto.map(viewPoint) - toPhoto.map(m_pointMouseDown);
    // The anchor is the point of the photo held at the layer's position, so it moves against the
    // pointer. In a photo layer 400 wide, 40 to the right is 0.1 of the width: an anchor at 0.5
    // goes to 0.4 and the photo moves right by 40. Starting from the anchor at the press keeps
    // rounding from building up over the steps.
    photo->setAnchorPoint(m_anchorPointZoomShift - QPointF(moved.x() / size.width(), moved.y() / size.height()));
    Q_EMIT focussedPlacementChanged();
    templateLayerSetXMPForSublayer(m_templateWithEditFocus, *photo);
}

void QAVO_TemplateEditorView2::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QAVO_TemplateCanvas::mouseReleaseEvent(event);
    finishPaintedArea();
    // Resized edges and movable layers need the arranging release, which completes their change; a
    // photo in a fixed well has been placed by the drag steps already and needs just its drag
    // state cleared.
    if (m_edgesHit.isEmpty() && m_templateWithEditFocus && !m_templateWithEditFocus->hasMovableFrame()) {
        // A photo drag, or a click on the focused photo.
        popClosedHand();
        m_isDraggingObject = false;
        m_didDragObject = false;
    } else {
        releaseForArranging(event->position(), event->modifiers());
    }
    dropSelectionLayer(true);   // a new one is made for the next marquee or stroke
}

void QAVO_TemplateEditorView2::resizeStep(const QAVO_TemplatePtr& layer, CanvasLayer* shape, const QRectF& rect)
{
    // A null shape or one of another layer class gives null here and is left to the base class.
    auto* well = qobject_cast<CanvasShapeLayer*>(shape);
    if (layer && well && layer->isImageType()) {
        // A photo well is not rendered again while it is resized.
        well->setBounds(rect);
        well->setPath(rectPath(rect));
        return;
    }
    QAVO_TemplateCanvas::resizeStep(layer, shape, rect);
}

void QAVO_TemplateEditorView2::moveStep(const QPointF& offset)
{
    QAVO_TemplateCanvas::moveStep(offset);
    if (m_templateWithEditFocus && m_templateWithEditFocus->hasMovableFrame()) {
        if (CanvasShapeLayer* well = focusedWell()) {
            const QRectF f = m_templateWithEditFocus->frameTopLevel();
            // The position is the centre of the layer's frame plus the offset, not the well's last
            // position plus a step. A frame at (100, 50) sized 200 by 80 with offset (10, 5) puts
            // the well at (210, 95).
            well->setPosition(f.topLeft() + offset + QPointF(f.width() / 2, f.height() / 2));
        }
    }
}

void QAVO_TemplateEditorView2::commitFocusMove(const QPointF& offset)
{
    // This local pointer keeps the layer at hand after the focus field is reset below.
    const QAVO_TemplatePtr focus = m_templateWithEditFocus;
    if (!focus || !focus->hasMovableFrame())
        return;
    // The undo step takes the layer's own frame, while the well is placed by the top-level frame,
    // which differs for layers inside containers. The same offset applies to both.
    const QRectF moved = focus->frame().translated(offset);
    if (CanvasShapeLayer* well = focusedWell())
        well->setPosition(focus->frameTopLevel().translated(offset).center());
    registerUndoMoveLayer(focus, moved);
    // The moved layer shows in the rendered preview again.
    m_templateWithEditFocus.reset();
    dropTemplateContainer();
    if (layerPreview())
        layerPreview()->setHidden(false);
    // The focus field was reset directly, without setTemplateWithEditFocus, so the signal is sent
    // by hand, once the live layers are gone and the preview is visible.
    Q_EMIT templateWithEditFocusChanged();
}
