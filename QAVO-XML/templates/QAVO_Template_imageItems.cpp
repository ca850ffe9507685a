#include "QAVO_Template.h"

#include "QAVO_ImageURL.h"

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
    const QAVO_TemplatePtr composed = QAVO_Template::fromObject(documentTemplate);
    if (!composed)
        return {};
    if (!photo.isEmpty())
        composed->replaceImages({photo}, {cropRect});
    // What getComposedImage renders, waited for here on the template's own queue.
    return composed->imageUncached();
}

} // namespace

void QAVO_Template::installImageItemOperations()
{
    QAVO_ImageURL::TemplateOperations operations;
    operations.previewWithPhoto = &previewWithPhoto;
    operations.composedImage = &composedImage;
    QAVO_ImageURL::setTemplateOperations(operations);
}
