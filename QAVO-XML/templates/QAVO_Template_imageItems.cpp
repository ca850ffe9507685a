#include "QAVO_Template.h"

#include "QAVO_ImageURL.h"
#include "ZoomShiftViewController.h"

#include "Logger.h"

namespace {

// The preview template (or its variant for the photo's orientation) with the photo in every
// top-level image well, previewed unrotated on the caller's queue.
QImage previewWithPhoto(const QUrl& templateURL, const QUrl& photo)
{
    QAVO_TemplatePtr shown = QAVO_Template::instanceWithXMLObject(templateURL);
    if (!shown)
        return {};
    const QUrl variant = shown->filePathForTemplateNamedForMatchingOrientationOfImage(QVariant(photo));
    if (!variant.isEmpty() && variant != shown->documentURL()) {
        if (QAVO_TemplatePtr matching = QAVO_Template::instanceWithXMLObject(variant))
            shown = matching;
    }
    for (const QAVO_TemplatePtr& layer : shown->layers()) {
        if (layer && layer->layerType() == QAVO_Template::LayerTypeImage)
            layer->setGraphicPath(photo.toLocalFile());
    }
    return shown->previewImageUnrotated(false);
}

// The item's template given the photo with its crop, composed on the template's own queue. Runs on
// a thumbnail queue, which may wait for the template's queue (the main thread never does).
QImage composedImage(const std::shared_ptr<QAVO_XML_object>& documentTemplate, const QUrl& photo, const QString& cropRect)
{
    // The item's template is the job's shared input template: the photo goes into a copy of it.
    const QAVO_TemplatePtr shared = QAVO_Template::fromObject(documentTemplate);
    const QAVO_TemplatePtr composed = shared ? shared->copy() : nullptr;
    if (!composed)
        return {};
    if (!photo.isEmpty())
        composed->replaceImages({photo}, {cropRect});
    // What getComposedImage renders, waited for here on the template's own queue.
    return composed->imageUncached();
}

// The record stored in the same layer (by z-order) of a fresh instance of the layer's template
// file, which is then saved; the template being edited is left as it is.
Error saveAdjustmentsToTemplateFile(const QAVO_Template& layer, const std::optional<QVariantMap>& record)
{
    const QUrl file = layer.documentURL();
    const QAVO_TemplatePtr fresh = file.isEmpty() ? nullptr : QAVO_Template::instanceWithXMLObject(file);
    if (!fresh)
        return ZoomShiftViewController::horriblyWrong(
            QStringLiteral("the template at (%1) could not be instantiated to save settings").arg(file.toString()));
    for (const QAVO_TemplatePtr& candidate : fresh->layers()) {
        if (!candidate || candidate->zLevelString() != layer.zLevelString())
            continue;
        if (record)
            candidate->setImageAdjustments(*record);
        else
            candidate->setImageSettings(QString());
        break;
    }
    Error failure;
    QUrl written;
    fresh->saveChanges([&](const QUrl& url, const Error& error) {
        written = url;
        failure = error;
    });
    if (!failure && written != file)
        Logger::debug(QStringLiteral("-[ZoomShiftViewController templateSaveSettings:] saved to %1, not to %2")
                          .arg(Logger::escaped(written.toString()), Logger::escaped(file.toString())));
    return failure;
}

// What the photo adjustments read of the layer with edit focus.
ZoomShiftViewController::FocusedLayer focusedLayer(const QAVO_TemplatePtr& layer)
{
    ZoomShiftViewController::FocusedLayer focused;
    focused.key = layer->key();
    focused.keyXMPCustom = layer->keyXMPCustom();
    focused.graphicPath = layer->graphicPath();
    focused.photoEffect = layer->photoEffect();
    focused.imageSettings = layer->imageSettings();
    const std::weak_ptr<QAVO_Template> weak = layer;
    focused.imageProperties = [weak](const QVariantMap& record, const QString& key) {
        const QAVO_TemplatePtr held = weak.lock();
        return held ? held->imageProperties(record, key) : record.value(key);
    };
    focused.imageAdjustments = layer->imageAdjustments();
    focused.documentURL = layer->documentURL();
    focused.saveAdjustmentsToTemplateFile = [weak](const std::optional<QVariantMap>& record) -> Error {
        const QAVO_TemplatePtr held = weak.lock();
        if (!held)
            return {};
        return saveAdjustmentsToTemplateFile(*held, record);
    };
    focused.previewImageZoomShift = [weak](std::function<void(const QImage&)> reply) {
        if (const QAVO_TemplatePtr held = weak.lock())
            held->getPreviewImageZoomShift([reply](const QImage& picture, const QRectF&) { reply(picture); });
    };
    return focused;
}

} // namespace

void QAVO_Template::installImageItemOperations()
{
    QAVO_ImageURL::TemplateOperations operations;
    operations.previewWithPhoto = &previewWithPhoto;
    operations.composedImage = &composedImage;
    QAVO_ImageURL::setTemplateOperations(operations);
    ZoomShiftViewController::setLayerOperations(&focusedLayer);
}
