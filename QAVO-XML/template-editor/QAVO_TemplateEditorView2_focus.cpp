// The workflow canvas's photo: putting it into the wells, matching the layout to it, and the edit
// focus with its own layers (the photo between the composites of the layers around it).
#include "QAVO_TemplateEditorView2.h"

#include "QAVO_Template.h"
#include "QAVO_TemplateCanvasOwner.h"
#include "QAVO_TemplateCanvas_p.h"

#include "ImageSource.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"

using templatecanvas::isImageFile;
using templatecanvas::photoURL;

namespace {

// Names the delayed refresh of the composites, so that repeated requests are joined under one key.
const QString kUpdateForegroundAndBackgroundKey = QStringLiteral("updateForegroundAndBackground");
constexpr double kCompositesWait = 0.72;
// The focused photo's thumbnail for the zoom/shift popover is read at about this size.
constexpr double kThumbnailEdge = 512;

// Returns a null image when the file can't be opened or decoded; the popover then has no
// thumbnail.
QImage thumbnailOf(const QUrl& url)
{
    Error error;
    const ImageSource source = ImageSource::openFile(url.toLocalFile(), &error);
    if (!source.isValid())
        return {};
    // The reduction follows from the pixel size in the file, so a large photo need not be decoded
    // in full for a small picture.
    const int reduction = ImageSource::reductionFor(source.pixelSize(), QSizeF(kThumbnailEdge, kThumbnailEdge));
    return source.decode({0, true, reduction}, &error);
}

// The photos a well (or a container's wells) shows, to tell when a new one takes their place.
QVariantList photosOfWell(const QAVO_TemplatePtr& layer)
{
    // Compared as a whole list before and after embedding, so a container counts as changed when a
    // single one of its wells has a new path.
    QVariantList photos;
    if (!layer)
        return photos;
    if (layer->layerType() == QAVO_Template::LayerTypeContainer) {
        for (const QAVO_TemplatePtr& well : layer->layersOfType(QAVO_Template::LayerTypeImage))
            photos.append(well->graphicPath());
    } else {
        photos.append(layer->graphicPath());
    }
    return photos;
}

} // namespace

// ---- The photo

void QAVO_TemplateEditorView2::setUrlImage(const QUrl& url, bool autoMatching)
{
    // Makes a photo the canvas's current one. An empty URL clears every well; otherwise a better
    // matching layout may take over, and failing that the photo is embedded in the present
    // template and redrawn. The capture by reference holds because the call waits for the block to
    // finish.
    MRVKLN_Dispatch::performSyncOnMainQueue([&] { m_urlImage = url; });
    Q_EMIT urlImageChanged(url);
    if (m_workflowOwner)
        m_workflowOwner->setUrlImageForPartialPath(url);
    // Armed for a real photo and spent in embedImageInTemplate. It survives the early returns
    // below, so the package is still sent when another layout embeds the photo.
    m_didDropNewImage = !url.isEmpty();
    const QAVO_TemplatePtr root = templateObject();

    if (url.isEmpty()) {
        embedImageInTemplate();   // every well loses its photo
        removeFocusLayers();
        // Taken out of the layer tree while the pointer is still held: clearTemplateEditFocus
        // drops m_sublayerCK and does not detach the layer.
        if (m_sublayerCK)
            m_sublayerCK->removeFromSuperlayer();
        clearTemplateEditFocus();
        updatePreview();
        // A cleared key is null, which embedImageInTemplate reads as no restriction: the next
        // photo goes into all wells again.
        m_keyUpdatingImage.clear();
        return;
    }
    if (autoMatching && root) {
        const QAVO_TemplatePtr layout = root->matchingLayoutForImage(url);
        // Going on only for a different layout keeps a template that already fits from being set
        // again.
        if (layout && layout != root) {
            setTemplate(layout);   // the new layout embeds the photo when it is shown
            return;
        }
        const QUrl companion = root->filePathForTemplateNamedForMatchingOrientationOfImage(QVariant(url));
        // The paths are compared so that a template which is its own match falls through to the
        // embedding below and isn't chosen again in the list.
        if (!companion.isEmpty() && companion.toLocalFile() != root->documentURL().toLocalFile()) {
            // The template list chooses the file of the other orientation.
            if (m_workflowOwner)
                m_workflowOwner->setTemplatesListMatchingURL(companion);
            Logger::verbose(QStringLiteral("got a match with a view... %1").arg(Logger::escaped(companion.toLocalFile())));
            return;
        }
    }
    // Both are read before embedding, which overwrites the paths that the comparison needs.
    const QAVO_TemplatePtr focus = m_templateWithEditFocus;
    const QVariantList photosBefore = photosOfWell(focus);
    // False means no template or no well that qualified; nothing changed, so nothing is redrawn.
    if (embedImageInTemplate()) {
        endFocusOnReplacedPhoto(focus, photosBefore);
        updatePreview();
    }
}

void QAVO_TemplateEditorView2::endFocusOnReplacedPhoto(const QAVO_TemplatePtr& focus, const QVariantList& photosBefore)
{
    // Compares paths, so setting the same photo again leaves the focus and its zoom alone. The
    // second test covers a focus that moved on in the meantime.
    if (!focus || focus != m_templateWithEditFocus || photosOfWell(focus) == photosBefore)
        return;
    // The focused well's photo layer still has the shape of the photo it held: a zoom there would
    // write a crop worked out on that shape into the new photo's record. The focus ends, and the
    // old photo layer goes, so that the next focus builds one from the new photo.
    clearTemplateEditFocus();
    // The well's layer is still found after the focus is cleared, because leaving the focus
    // detaches such layers without unregistering them.
    if (const CanvasLayerPtr well = shapeLayerForTemplate(focus.get())) {
        // The list is held apart from the layer, since each removal changes the well's own
        // sublayers.
        const QList<CanvasLayerPtr> photos = well->sublayers();
        for (const CanvasLayerPtr& photo : photos)
            photo->removeFromSuperlayer();
    }
}

// Writes the current photo's path into the wells that qualify and returns whether any took it. It
// changes the template only; redrawing is left to the caller.
bool QAVO_TemplateEditorView2::embedImageInTemplate()
{
    const QAVO_TemplatePtr root = templateObject();
    if (!root)
        return false;
    const QUrl url = m_urlImage;
    // A well without a photo keeps the placeholder text.
    const QString path = url.isEmpty() ? QAVO_Template::kImageFilePlaceholder : url.toLocalFile();
    bool embedded = false;
    for (const QAVO_TemplatePtr& layer : root->layers()) {
        // With m_keyUpdatingImage "A", the layers keyed "A" and those without a key qualify, and
        // "B" keeps its photo. A null key lets all through, and so does an empty URL, since
        // clearing spares no well.
        const bool qualifies = url.isEmpty() || layer->key().isEmpty() || m_keyUpdatingImage.isNull() || layer->key() == m_keyUpdatingImage;
        if (!qualifies)
            continue;
        if (layer->layerType() == QAVO_Template::LayerTypeImage) {
            layer->setGraphicPath(path);
            embedded = true;
        } else if (layer->layerType() == QAVO_Template::LayerTypeContainer) {
            // The key was tested on the container, so its image wells all receive the same photo.
            for (const QAVO_TemplatePtr& well : layer->layersOfType(QAVO_Template::LayerTypeImage)) {
                well->setGraphicPath(path);
                embedded = true;
            }
        }
    }
    if (m_didDropNewImage && embedded && !url.isEmpty()) {
        // Spent before the call is queued, so embedding the same photo again, for instance in
        // another layout, does not ask for a second package.
        m_didDropNewImage = false;
        QPointer<QAVO_TemplateEditorView2> self(this);
        // Queued so that the embedding and the redraw that follows it are done before the owner is
        // asked.
        MRVKLN_Dispatch::performAsyncOnMainQueue([self, url] {
            if (self)
                self->sendPackageOnce(url);
        });
    }
    return embedded;
}

void QAVO_TemplateEditorView2::sendPackageOnce(const QUrl& photo)
{
    // The window decides whether the package is due (photos newly taken in, once each, also across
    // restarts); it is asked once per photo shown here.
    const QString key = photo.toLocalFile();
    // Without an owner the photo isn't recorded, so it can still be sent once there is one.
    if (!m_workflowOwner || m_packageSentFor.contains(key))
        return;
    m_packageSentFor.insert(key);
    m_workflowOwner->sendPackageOnAddNewImage(photo);
}

void QAVO_TemplateEditorView2::setPlaceholderImageLayerURL(const QUrl& url)
{
    if (url == m_placeholderImageLayerURL)
        return;
    // Kept even without a template; handing it on and redrawing need one.
    m_placeholderImageLayerURL = url;
    const QAVO_TemplatePtr root = templateObject();
    if (!root)
        return;
    root->setPlaceholderImageLayerURL(url);
    QPointer<QAVO_TemplateEditorView2> self(this);
    // By the time this runs another template may be shown, and its layers must not be dropped for
    // the old one's placeholder.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self, root] {
        if (!self || self->templateObject() != root)
            return;
        // The container goes first, so that the preview is built anew and no layer with the former
        // placeholder is kept.
        self->dropTemplateContainer();
        self->updatePreview();
    });
}

void QAVO_TemplateEditorView2::setPhotoEffect(const QString& effect)
{
    // The effect is stored and announced without a template too; only the redraw depends on one.
    m_photoEffect = effect;
    Q_EMIT photoEffectChanged();
    if (templateObject())
        updatePreview();
}

// ---- The edit focus

CanvasShapeLayer* QAVO_TemplateEditorView2::focusedWell() const
{
    // The pointer is borrowed from the layer registry: use it at once and don't keep it. It is
    // null without a focus, or before the well's layer has been built.
    if (!m_templateWithEditFocus)
        return nullptr;
    return qobject_cast<CanvasShapeLayer*>(shapeLayerForTemplate(m_templateWithEditFocus.get()).get());
}

// Relies on drawFocussedLayer putting the photo into the well as its first sublayer; in an empty
// well this is the placeholder picture.
CanvasLayer* QAVO_TemplateEditorView2::focusedPhoto() const
{
    const CanvasShapeLayer* well = focusedWell();
    if (!well || well->sublayers().isEmpty())
        return nullptr;
    return well->sublayers().first().get();
}

void QAVO_TemplateEditorView2::removeWellLayer(const QAVO_TemplatePtr& layer)
{
    if (!layer)
        return;
    // Detaches the layer but leaves it registered, so drawFocussedLayer can find it and attach it
    // again at the next focus.
    if (const CanvasLayerPtr well = shapeLayerForTemplate(layer.get()))
        well->removeFromSuperlayer();
}

void QAVO_TemplateEditorView2::removeFocusLayers()
{
    // Addresses of the members, so that the reset below clears the members and not copies.
    for (CanvasLayerPtr* layer : {&m_sublayerFG, &m_sublayerBG}) {
        if (*layer)
            (*layer)->removeFromSuperlayer();
        // Needed as well as the removal: the composite callback builds a foreground only when the
        // pointer is null, and would otherwise fill a layer that is no longer in the tree.
        layer->reset();
    }
}

// Moves the edit focus to a well, or ends it with null. It loads the thumbnail, picks up the photo
// layer if one has been built, draws the outline, and only then swaps the focus and clears away
// the old layers. The signals come last, when the members agree with each other.
void QAVO_TemplateEditorView2::setTemplateWithEditFocus(const QAVO_TemplatePtr& layer)
{
    // The thumbnail of the well's photo (of the last well of a container).
    QList<QAVO_TemplatePtr> wells;
    if (layer && layer->layerType() == QAVO_Template::LayerTypeImage)
        wells = {layer};
    else if (layer && layer->layerType() == QAVO_Template::LayerTypeContainer)
        wells = layer->layersOfType(QAVO_Template::LayerTypeImage);
    for (const QAVO_TemplatePtr& well : std::as_const(wells)) {
        const QUrl url = photoURL(well->graphicPath());
        if (isImageFile(url)) {
            m_thumbnailZoomShift = thumbnailOf(url);
            // The owner follows the same wells, so for a container it ends up with the last well's
            // photo.
            if (m_workflowOwner)
                m_workflowOwner->setUrlImageForPartialPath(url);
        } else {
            m_thumbnailZoomShift = QImage();
        }
    }
    // Skipped when there is no well, so ending the focus changes no thumbnail here;
    // clearTemplateEditFocus does that itself.
    if (!wells.isEmpty())
        Q_EMIT thumbnailZoomShiftChanged();

    const CanvasLayerPtr wellLayer = layer ? shapeLayerForTemplate(layer.get()) : nullptr;
    // At a first focus there may be no photo layer yet; drawFocussedLayer then sets the same
    // fields once the picture is rendered.
    const CanvasLayerPtr photo = wellLayer && !wellLayer->sublayers().isEmpty() ? wellLayer->sublayers().first() : nullptr;
    if (photo)
        m_contentsRectZoomShift = contentsRectForSublayer(*photo);
    // Null also for the picture of an empty well, which is a plain layer, so the framing and map
    // methods have nothing to act on there.
    m_sublayerCK = std::dynamic_pointer_cast<CALayerPreviewHider>(photo);
    m_anchorPointZoomShift = photo ? photo->anchorPoint() : QPointF(0.5, 0.5);
    // The map belonged to the photo focused before; setFocussedMap makes a new one when it is next
    // needed.
    m_mapLayer.reset();
    focusOnTemplate(layer);

    // A copy of the pointer, because the member is reset below while the old well is still needed
    // for clearing up.
    const QAVO_TemplatePtr previous = m_templateWithEditFocus;
    if (layer != previous) {
        if (layer) {
            // From one well to another the old layers go at once.
            removeWellLayer(previous);
            removeFocusLayers();
        } else {
            // Reset ahead of updatePreview, so that the redraw, and a callback that comes right
            // away, find no focus.
            m_templateWithEditFocus.reset();
            QPointer<QAVO_TemplateEditorView2> self(this);
            // On leaving, the focus layers stay until the flat preview is up to date, so no gap
            // shows. If another well was focused meanwhile, the callback returns and leaves the
            // layers of that focus alone.
            updatePreview([self, previous] {
                if (!self || self->m_templateWithEditFocus)
                    return;
                self->removeWellLayer(previous);
                self->removeFocusLayers();
            });
        }
    }
    m_templateWithEditFocus = layer;
    if (layer != previous)
        Q_EMIT templateWithEditFocusChanged();
    // Sent for a repeated focus on the same well too, since its layer and placement were read
    // again above.
    Q_EMIT focussedSublayerChanged();
    Q_EMIT focussedPlacementChanged();
}

void QAVO_TemplateEditorView2::focusOnTemplate(const QAVO_TemplatePtr& layer)
{
    if (layer && ownerMode() != QAVO_WorkflowCanvasOwner::kModeNone) {
        // Made at the first focus and reused: later calls only give the two layers a new path.
        if (!m_shapeLayerFocussed) {
            m_shapeLayerFocussed = std::make_shared<CanvasShapeLayer>();
            m_shapeLayerFocussedBackground = std::make_shared<CanvasShapeLayer>();
            m_shapeLayerFocussedBackground->setLineWidth(3);
            m_shapeLayerFocussedBackground->setStrokeColor(Qt::black);
        }
        const QRectF rect = convertRectFromTemplate(layer);
        // The layer's rotation goes into the outline itself, so it lies along the edges of a
        // turned well.
        const QPainterPath outline = rectangularPath(rect.topLeft(), rect.bottomRight(), templatecanvas::rotationOf(*layer));
        m_shapeLayerFocussed->setPath(outline);
        m_shapeLayerFocussedBackground->setPath(outline);
        // The black line is added first and lies under the marching one, which keeps the gaps
        // between the dashes visible on a light photo.
        rootLayer()->addSublayer(m_shapeLayerFocussedBackground);
        rootLayer()->addSublayer(m_shapeLayerFocussed);
        enableMarchingAntsForLayer(m_shapeLayerFocussed.get());
        return;
    }
    // Reached when the focus ends and also when the owner's mode is none, so a well can have the
    // focus without an outline.
    if (m_workflowOwner)
        m_workflowOwner->hidePopoverZSR();
    if (m_shapeLayerFocussed) {
        m_shapeLayerFocussed->removeFromSuperlayer();
        m_shapeLayerFocussed->clearPath();
        // Not tested on its own, because the two layers are created together.
        m_shapeLayerFocussedBackground->removeFromSuperlayer();
    }
}

void QAVO_TemplateEditorView2::clearTemplateEditFocus()
{
    if (m_workflowOwner)
        m_workflowOwner->hidePopoverZSR();
    if (layerPreview())
        layerPreview()->setHidden(false);
    // Runs before the thumbnail is emptied, and with null it leaves the thumbnail as it was, which
    // is why that and its signal follow here.
    setTemplateWithEditFocus(nullptr);
    m_thumbnailZoomShift = QImage();
    m_sublayerCK.reset();
    Q_EMIT thumbnailZoomShiftChanged();
}

// Builds the layers of the focused well: composites below and above, the photo between them. Two
// renders run independently and may finish in either order; whichever comes second finds the
// other's result and makes the whole visible. An empty well or a layer of another type needs one
// render only.
void QAVO_TemplateEditorView2::drawFocussedLayer()
{
    const QAVO_TemplatePtr focus = m_templateWithEditFocus;
    const QAVO_TemplatePtr root = templateObject();
    if (!focus || !root)
        return;
    // Each call makes the renders of earlier calls stale: after calls 4 and 5, results from 4 fail
    // the test in current() and are dropped.
    const quint64 generation = ++m_focusGeneration;
    ensureTemplateContainer();
    CanvasShapeLayer* container = layerTemplateObjects();

    auto well = std::dynamic_pointer_cast<CanvasShapeLayer>(shapeLayerForTemplate(focus.get()));
    if (!well) {
        well = std::make_shared<CanvasShapeLayer>();
        setShapeLayerForTemplate(focus.get(), well);
        container->addSublayer(well);
    } else if (well->superlayer() != container) {
        container->addSublayer(well);
    }
    // Position is the centre and the bounds start at zero, so the rotation turns the well about
    // its middle. A frame at (100, 50) of 200 by 100 gives the position (200, 100).
    const QRectF frame = focus->frameTopLevel();
    well->setPosition(frame.center());
    well->setBounds(QRectF(0, 0, frame.width(), frame.height()));
    well->setTransform(QTransform().rotateRadians(templatecanvas::rotationOf(*focus)));
    well->removeAllAnimations();
    // The well stays alone in the container; what surrounded it returns as the two composites.
    for (const CanvasLayerPtr& other : container->sublayers()) {
        if (other != well)
            other->removeFromSuperlayer();
    }
    // Null pointers tell the composite callback to build new layers.
    m_sublayerBG.reset();
    m_sublayerFG.reset();

    QPointer<QAVO_TemplateEditorView2> self(this);
    // Weak, so a pending render doesn't keep a discarded well alive.
    const std::weak_ptr<CanvasShapeLayer> weakWell = well;
    auto current = [self, generation, focus] { return self && self->m_focusGeneration == generation && self->m_templateWithEditFocus == focus; };
    const quint32 type = focus->layerType();
    const QUrl photoFile = photoURL(focus->graphicPath());

    if (type != QAVO_Template::LayerTypeImage && type != QAVO_Template::LayerTypeGraphic) {
        const QAVO_TemplatePtr copy = focus->copy();
        // Rendered unrotated because the well's layer already carries the rotation; otherwise it
        // would be applied twice. The callback holds the copy until the render is done.
        copy->getPreviewImageUnrotated(countedRender([current, weakWell, copy](const QImage& image) {
            const auto target = weakWell.lock();
            if (!current() || !target)
                return;
            target->setContentsGravity(CanvasLayer::Gravity::Center);
            target->setContents(image);
        }));
        return;
    }
    well->setName(focus->key());
    if (photoFile.isEmpty()) {
        // An empty well shows the layer's own picture (its placeholder).
        const QAVO_TemplatePtr copy = focus->copy();
        copy->getPreviewImageUnrotated(countedRender([current, weakWell, copy](const QImage& image) {
            const auto target = weakWell.lock();
            if (!current() || !target)
                return;
            // The picture from an earlier drawing is reused, so repeated calls don't pile up
            // sublayers in the well.
            CanvasLayerPtr picture = target->sublayers().isEmpty() ? nullptr : target->sublayers().first();
            if (!picture) {
                picture = std::make_shared<CanvasLayer>();
                picture->setFrame(target->bounds());
                target->addSublayer(picture);
            }
            picture->setContents(image);
        }));
        return;
    }

    // The layers below and above the well, around the photo.
    auto compositesArrived = std::make_shared<bool>(false);
    root->getCompositeSublayersSurrounding(focus, countedRender([self, current, weakWell, root, compositesArrived](const QImage& below, const QImage& above) {
        const auto target = weakWell.lock();
        // The composites are placed beside the well, so a well taken out of its container in the
        // meantime leaves nowhere to put them.
        if (!current() || !target || !target->superlayer())
            return;
        CanvasLayer* container = target->superlayer();
        // Covers the whole template: the picture is stretched to the template's frame, whatever
        // its size in pixels.
        auto composite = [root](const QImage& image) {
            auto layer = std::make_shared<CanvasLayer>();
            const QRectF frame = root->frame();
            layer->setBounds(QRectF(QPointF(0, 0), frame.size()));
            layer->setPosition(frame.center());
            layer->setContentsGravity(CanvasLayer::Gravity::Resize);
            layer->setContents(image);
            return layer;
        };
        // The well must be see-through, or its fill would cover the composite below.
        target->setBackgroundColor(QColor());
        // A null picture gives no foreground layer, which is why later uses of m_sublayerFG are
        // tested. The background is built in any case.
        if (!above.isNull()) {
            if (!self->m_sublayerFG) {
                self->m_sublayerFG = composite(above);
                container->insertSublayerAbove(self->m_sublayerFG, target.get());
            } else {
                self->m_sublayerFG->setContents(above);
            }
        }
        if (self->m_sublayerBG)
            self->m_sublayerBG->removeFromSuperlayer();
        self->m_sublayerBG = composite(below);
        container->insertSublayerBelow(self->m_sublayerBG, target.get());
        *compositesArrived = true;
        if (CALayerPreviewHider* photo = self->m_sublayerCK.get()) {
            photo->setLayerBG(self->m_sublayerBG.get());
            photo->setLayerFG(self->m_sublayerFG.get());
            photo->setHasCompositeLayers(true);
            // The photo layer may exist before its picture does. Until then the layers wait hidden
            // and the flat preview stays, so the canvas isn't blank in between.
            const bool ready = !photo->contents().isNull();
            if (self->m_sublayerFG)
                self->m_sublayerFG->setHidden(!ready);
            photo->setHidden(!ready);
            self->m_sublayerBG->setHidden(!ready);
            if (ready && self->layerPreview())
                self->layerPreview()->setHidden(true);
        } else {
            // The composites came first: the background waits hidden until the photo callback
            // hands it to the new photo layer.
            self->m_sublayerBG->setHidden(true);
        }
    }));

    // The photo itself, as the layer renders it before framing.
    const QAVO_TemplatePtr copy = focus->copy();
    copy->getPreviewImageZoomShift(countedRender([self, current, weakWell, focus, copy, photoFile, compositesArrived](const QImage& image, const QRectF&) {
        if (!current())
            return;
        // Handed on before the checks below, so the photo adjustments also hear of a null image.
        self->m_inputImage = image;
        Q_EMIT self->inputImageChanged();
        const auto target = weakWell.lock();
        const QSizeF wellSize = target ? target->bounds().size() : QSizeF();
        // The heights are divisors further down, so a flat well or image must stop here.
        if (!target || image.isNull() || wellSize.height() <= 0 || image.height() <= 0)
            return;
        focus->setSizeOfImageLayerContents(QSizeF(image.size()));
        // The photo normally overlaps the well in one direction; this cuts off what sticks out.
        target->setMasksToBounds(true);
        // An existing photo layer is kept with its size; only a new one is measured and placed
        // below.
        auto photo = target->sublayers().isEmpty() ? nullptr : std::dynamic_pointer_cast<CALayerPreviewHider>(target->sublayers().first());
        if (!photo) {
            photo = std::make_shared<CALayerPreviewHider>();
            photo->setHidden(true);
            photo->setPreviewLayer(self->layerPreview());
            photo->setLayerBG(self->m_sublayerBG.get());
            photo->setLayerFG(self->m_sublayerFG.get());
            // The shared flag tells whether the composites came before this layer existed; if so,
            // their callback had no photo to inform and it is done here.
            photo->setHasCompositeLayers(*compositesArrived);
            photo->setName(focus->key());
            const double aspect = double(image.width()) / image.height();
            // The photo covers the well without gaps. In a well of 400 by 400, an image of 3000 by
            // 2000 has aspect 1.5, above 1, and becomes 600 by 400; one of 2000 by 3000 becomes
            // 400 by 600.
            const QSizeF size = aspect > wellSize.width() / wellSize.height() ? QSizeF(wellSize.height() * aspect, wellSize.height())
                                                                              : QSizeF(wellSize.width(), wellSize.width() / aspect);
            photo->setBounds(QRectF(QPointF(0, 0), size));
            photo->setPosition(QPointF(wellSize.width() / 2, wellSize.height() / 2));
            photo->setContentsGravity(CanvasLayer::Gravity::ResizeAspect);
            target->addSublayer(photo);
        }
        self->m_sublayerCK = photo;
        // The stored zoom and shift go on top of the covering size set above, so this has to
        // follow it.
        if (isImageFile(photoFile))
            self->applyStoredFraming(*photo, *focus, QSizeF(image.size()));
        else
            Logger::debug(QStringLiteral("-[QAVO_TemplateEditorView2 drawFocussedLayer]: %1 is no photo file").arg(Logger::escaped(photoFile.toString())));
        // Read after the framing has been applied, so that the zoom and shift controls start from
        // the stored values.
        self->m_contentsRectZoomShift = self->contentsRectForSublayer(*photo);
        self->m_anchorPointZoomShift = photo->anchorPoint();
        // On a composed photo the contents show it and hide the flat preview; before the composites
        // come it waits hidden, so the operator never sees a half-built well.
        photo->setContents(image);
        Q_EMIT self->focussedSublayerChanged();
        Q_EMIT self->focussedPlacementChanged();
    }));
}

void QAVO_TemplateEditorView2::showFocussedPhoto(const QImage& image)
{
    // A photo whose key changed: the photo adjustments take the new picture as their input, so that
    // they show it with their filters and the photo effect, and never put back the old key.
    m_inputImage = image;
    Q_EMIT inputImageChanged();
    if (m_sublayerCK)
        m_sublayerCK->setContents(image);
}

// Refreshes the composites while a well stays focused, for example after a change to another
// layer. It fills the layers that are there and builds none; that is drawFocussedLayer's work.
void QAVO_TemplateEditorView2::updateForegroundAndBackground()
{
    if (!m_templateWithEditFocus)
        return;
    QPointer<QAVO_TemplateEditorView2> self(this);
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(kUpdateForegroundAndBackgroundKey, DispatchQueue::main(), kCompositesWait, [self] {
        // The focus or the template may have gone during the wait, so both are tested again here.
        if (!self || !self->m_templateWithEditFocus || !self->templateObject())
            return;
        // Read after the wait, so the render is for the well focused now and not the one at the
        // time of the request.
        const QAVO_TemplatePtr focus = self->m_templateWithEditFocus;
        self->templateObject()->getCompositeSublayersSurrounding(focus, self->countedRender([self, focus](const QImage& below, const QImage& above) {
            // The render takes time of its own; its pictures fit around one well only and are
            // dropped if the focus has moved.
            if (!self || self->m_templateWithEditFocus != focus)
                return;
            if (self->m_sublayerBG)
                self->m_sublayerBG->setContents(below);
            if (self->m_sublayerFG)
                self->m_sublayerFG->setContents(above);
        }));
    });
}

// ---- What the template area hands on

QAVO_PhotoPlacement QAVO_TemplateEditorView2::focussedPlacement() const
{
    const CanvasLayer* photo = m_sublayerCK.get();
    // A default placement is the answer when no photo is focused or it has been taken out of its
    // well, whose bounds are needed below.
    if (!photo || !photo->superlayer())
        return {};
    QAVO_PhotoPlacement placement;
    placement.bounds = photo->bounds();
    placement.anchorPoint = photo->anchorPoint();
    placement.transform = photo->transform();
    placement.wellBounds = photo->superlayer()->bounds();
    placement.name = photo->name().isEmpty() ? QStringLiteral("photo") : photo->name();
    return placement;
}

// Takes over bounds, anchor point and transform; the well's bounds and the name are for reading
// only. The signal goes out even if nothing differs, so a listener must not answer it by setting
// the placement again.
void QAVO_TemplateEditorView2::setFocussedPlacement(const QAVO_PhotoPlacement& placement)
{
    CanvasLayer* photo = m_sublayerCK.get();
    if (!photo)
        return;
    photo->setBounds(placement.bounds);
    photo->setAnchorPoint(placement.anchorPoint);
    photo->setTransform(placement.transform);
    Q_EMIT focussedPlacementChanged();
}

// Changes what is shown but not m_inputImage, so the adjustments keep working from the unfiltered
// picture; showFocussedPhoto replaces both.
void QAVO_TemplateEditorView2::setFocussedContents(const QImage& picture)
{
    if (m_sublayerCK)
        m_sublayerCK->setContents(picture);
}

void QAVO_TemplateEditorView2::setFocussedHidden(bool hidden)
{
    if (m_sublayerCK)
        m_sublayerCK->setHidden(hidden);
}

void QAVO_TemplateEditorView2::setFocussedMap(const QImage& picture)
{
    if (!m_sublayerCK)
        return;
    // A map layer left from another photo doesn't count, since it would be shown with that photo
    // or not at all.
    if (!m_mapLayer || m_mapLayer->superlayer() != m_sublayerCK.get()) {
        // Over the photo, following its framing.
        m_mapLayer = std::make_shared<CanvasLayer>();
        // Half transparent, so the photo stays visible under its map.
        m_mapLayer->setOpacity(0.5);
        m_mapLayer->setContentsGravity(CanvasLayer::Gravity::Resize);
        // As a child of the photo the map takes part in its zoom, shift and turn without further
        // work.
        m_sublayerCK->addSublayer(m_mapLayer);
    }
    // Set at each call, because setFocussedPlacement may have changed the photo's bounds since the
    // layer was made.
    m_mapLayer->setFrame(m_sublayerCK->bounds());
    m_mapLayer->setHidden(m_mapHidden);
    m_mapLayer->setContents(picture);
}

void QAVO_TemplateEditorView2::setFocussedMapHidden(bool hidden)
{
    // Remembered even without a map layer; setFocussedMap applies it to the next one.
    m_mapHidden = hidden;
    if (m_mapLayer)
        m_mapLayer->setHidden(hidden);
}
