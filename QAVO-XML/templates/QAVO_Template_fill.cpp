// Filling the keyed layers of a template with an order's values before it is rendered: photos,
// texts, crops, destinations and rotations by key, and photos composed through an input template.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "GeometryText.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "QAVO_Job.h"
#include "QAVO_Output.h"
#include "QAVO.h"
#include "QAVO_Package.h"
#include "PathConfinement.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Writes an order's values into a template's layers so that a later render shows them.
// replaceKeyValues looks a layer's key up in the replacements, then in the package's job, and
// sends containers back through itself. An image or graphic goes either to fillPhoto, which writes
// photo and geometry directly, or to composeThroughInputTemplate, which fills and renders a second
// template and stores that picture in the layer. Package, output and replacements are read from
// the template being filled, so they must be set before the fill.
const QString kPreprocessKey = QStringLiteral("preprocess");

// Containers nest the fill; a tree that holds itself stops here.
thread_local int t_fillDepth = 0;

bool exists(const QVariant& value)
{
    // Empty text passes this test and can blank a text layer; look-ups where empty means absent
    // test the string as well.
    return value.isValid() && !value.isNull();
}

// A file URL for a photo value: a text is a path, a URL stays a URL, anything else gives none.
// A relative path (as job bundles write them) is the photo in the bundle's Images, in the bundle or
// in the data folder, the first that is there and stays inside; none when it is nowhere.
QUrl composedPhotoFileURL(const QVariant& value, const QUrl& jobContainer)
{
    QString path;
    if (value.typeId() == QMetaType::QUrl && value.toUrl().isLocalFile())
        path = value.toUrl().toLocalFile();
    else if (value.typeId() == QMetaType::QUrl)
        return value.toUrl();
    else if (value.typeId() == QMetaType::QString)
        path = value.toString();
    if (path.isEmpty())
        return {};
    if (!QDir::isRelativePath(path))
        return QUrl::fromLocalFile(path);
    QStringList folders;
    if (jobContainer.isLocalFile())
        folders << QDir(jobContainer.toLocalFile()).filePath(QStringLiteral("Images")) << jobContainer.toLocalFile();
    if (const QUrl data = QAVO::qavoDirectory(); data.isLocalFile())
        folders << data.toLocalFile();
    for (const QString& folder : std::as_const(folders)) {
        const QString inside = PathConfinement::confineBelow(folder, path, QStringLiteral("filepath"));
        if (!inside.isEmpty() && QFileInfo(inside).isFile())
            return QUrl::fromLocalFile(inside);
    }
    Logger::debug(QStringLiteral("no photo %1 in the job or the data folder").arg(path));
    return {};
}

// The package's name for the job's look-ups: its PLU code, else its name.
QString packageNameOf(const std::shared_ptr<QAVO_Package>& package)
{
    if (!package)
        return {};
    const QString plu = package->pluCode();
    return plu.isEmpty() ? package->name() : plu;
}

// For a value that is not text, a failed conversion, NaN or infinity gives 0, so it adds nothing
// when fillPhoto sums two rotations.
double numberIn(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return QAVO_TemplatePrivate::numberFromText(value.toString());
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) ? number : 0.0;
}

} // namespace

void QAVO_Template::replaceKeyValues()
{
    replaceKeyValues(false, false, false);
}

void QAVO_Template::replaceKeyValues(bool printToFile, bool preprocess, bool onlyImageWithAlpha)
{
    // Checked before the count goes up, so a refused call has nothing to undo. The count is per
    // thread and also covers layouts filled from composeThroughInputTemplate, not containers
    // alone.
    if (t_fillDepth >= QAVO_TemplatePrivate::kMaxTreeDepth) {
        Logger::error(QStringLiteral("template %1 nests deeper than %2 layouts: its keyed values are not filled")
                          .arg(Logger::escaped(name())).arg(QAVO_TemplatePrivate::kMaxTreeDepth));
        return;
    }
    ++t_fillDepth;
    struct DepthScope { ~DepthScope() { --t_fillDepth; } } depthScope;

    const std::shared_ptr<QAVO_Package> package = this->package();
    const QAVO_JobPtr job = package ? package->job() : nullptr;
    const QString packageName = packageNameOf(package);
    const QVariantMap replacements = this->replacements();
    const std::shared_ptr<QAVO_Output> output = this->output();
    QAVO_TemplatePtr inputTemplate = output ? output->inputTemplate() : nullptr;
    if (!inputTemplate && job)
        inputTemplate = job->inputTemplate();

    for (const QAVO_TemplatePtr& layer : layers()) {
        if (!layer || layer.get() == this)
            continue;
        const quint32 type = layer->layerType();
        if (type == LayerTypeContainer) {
            layer->setPackage(package);
            layer->setOutput(output);
            layer->setReplacements(replacements);
            layer->replaceKeyValues(printToFile, preprocess, onlyImageWithAlpha);
            continue;
        }
        const QString key = layer->keyPlaceholder();
        if (key.isEmpty())
            continue;
        // A replacement wins over the job; a null replacement counts as absent and lets the job
        // answer.
        QVariant value = replacements.value(key);
        if (!exists(value) && job)
            value = job->valueForKey(key, packageName);

        if (type == LayerTypeTextbox) {
            if (exists(value))
                layer->setObject(value, kStringKey);
            continue;
        }
        if (type != LayerTypeImage && type != LayerTypeGraphic)
            continue;
        const QVariant templatePath = job ? job->templateForKey(key, packageName) : QVariant();
        const bool namesTemplate = templatePath.typeId() == QMetaType::QString ? !templatePath.toString().isEmpty()
                                                                              : exists(templatePath);
        // A preprocess fill goes straight to fillPhoto. composeThroughInputTemplate asks for one
        // on its layout, so a composed layout does not compose through a further template. A layer
        // without a value takes the same way and may still get its crop and rotation from the job.
        if (!preprocess && exists(value) && (inputTemplate || namesTemplate))
            composeThroughInputTemplate(*layer, key, value, inputTemplate, templatePath, printToFile, onlyImageWithAlpha);
        else
            fillPhoto(*layer, key, value, preprocess);
    }
}

// Copies a layout, fills it with the same replacements and package, renders it and gives the
// picture to the layer as its photo. When no layout is found the layer stays as it was.
void QAVO_Template::composeThroughInputTemplate(QAVO_Template& layer, const QString& key, const QVariant& value,
                                                const QAVO_TemplatePtr& inputTemplate, const QVariant& templatePath,
                                                bool printToFile, bool onlyImageWithAlpha)
{
    const std::shared_ptr<QAVO_Package> package = this->package();
    // Work on a copy, because the input template belongs to the output or the job and serves other
    // layers of the same fill.
    QAVO_TemplatePtr source = inputTemplate ? inputTemplate->copy() : nullptr;
    if (!source)
        source = templateWithPath(templatePath, package ? package->urlJobContainer() : QUrl(), self());
    if (!source) {
        Logger::error(QStringLiteral("no input template for %1: the layer keeps its photo").arg(Logger::escaped(key)));
        return;
    }
    const QVariantMap replacements = this->replacements();
    const QVariant photo = replacements.contains(key) ? replacements.value(key) : value;
    // Without the photo file the layout cannot follow its orientation: the template is used as it is.
    const QUrl photoFile = composedPhotoFileURL(photo, package ? package->urlJobContainer() : QUrl());
    const QAVO_TemplatePtr matching = photoFile.isEmpty() ? source : source->matchingLayoutForImage(photoFile);
    const QAVO_TemplatePtr layout = matching ? matching->copy() : nullptr;
    if (!layout)
        return;
    // fillPhoto prefers the replacement under the filling template's key, so a layout with at most
    // one keyed image takes the order's key here and that image can get this photo. With two or
    // more, one photo would end up in several of them.
    if (layout->keyedImages().size() < 2)
        layout->setKey(key);
    layout->setReplacements(replacements);
    layout->setPackage(package);
    layout->replaceKeyValues(printToFile, true, onlyImageWithAlpha);
    layout->isRenderingPrintToFile = printToFile;
    layout->setAutorotate(false);
    const QImage composed = onlyImageWithAlpha ? layout->composedImageWithOnlyImageLayers() : layout->imageUncached();

    // The output keeps the composed picture; without an output the layer takes it directly.
    QVariant stored;
    if (const std::shared_ptr<QAVO_Output> output = this->output()) {
        if (onlyImageWithAlpha) {
            output->setInputTemplateAsIsAlphaOnly(composed);
            stored = output->inputTemplateAsIsAlphaOnly();
        } else {
            output->setInputTemplateAsIs(composed);
            stored = output->inputTemplateAsIs();
        }
    }
    layer.setObject(exists(stored) ? stored : QVariant(composed), kFilepathKey);
}

// Takes the geometry from the preprocess record of the template being filled, if that is asked for
// and there, else from the job. The job's part runs even when there is no photo value.
void QAVO_Template::fillPhoto(QAVO_Template& layer, const QString& key, const QVariant& value, bool preprocess)
{
    const QVariantMap settings = objectForKeyedSubscript(kPreprocessKey).toMap();
    if (preprocess && !settings.isEmpty()) {
        for (const QString& name : {kFilepathKey, kCropRectKey, kCroppedDestRectKey, kMaxDestRectKey})
            if (settings.contains(name))
                layer.setObject(settings.value(name), name);
        layer.setAutorotate(false);
        // Adds to the layer's rotation, where the job's value further down replaces it: a setting
        // of 90 on a layer at 180 stores 270. The sum is not reduced to one turn, and a second
        // fill of the same layer would add 90 again.
        if (settings.contains(kRotationKey))
            layer.setObject(numberIn(settings.value(kRotationKey)) + numberIn(layer.rotation()), kRotationKey);
        return;
    }
    if (exists(value)) {
        // A replacement under this template's own key beats the value found for the layer's key;
        // composeThroughInputTemplate relies on this when it sets the key.
        const QVariant own = replacements().value(this->key());
        layer.setObject(exists(own) ? own : value, kFilepathKey);
    }
    const std::shared_ptr<QAVO_Package> package = this->package();
    const QAVO_JobPtr job = package ? package->job() : nullptr;
    if (!job)
        return;
    const QString packageName = packageNameOf(package);
    const QVariant crop = job->cropRectForKey(key, packageName);
    // Stored when it parses to a width and height above zero; otherwise the template's crop stays.
    // The length limit applies to the text being parsed, while the layer gets the value uncut.
    if (!GeometryText::rectFromString(crop.toString().left(QAVO_TemplatePrivate::kMaxGeometryTextLength)).isEmpty())
        layer.setObject(crop, kCropRectKey);
    const QVariant destination = job->destinationRectForKey(key, packageName);
    if (!destination.toString().isEmpty())
        layer.setObject(destination, kCroppedDestRectKey);
    const QVariant size = job->destinationSizeForKey(key, packageName);
    // Weaker than the crop's test: isNull needs both sides zero, so 0 by 300 is stored and 0 by 0
    // is not.
    if (!GeometryText::sizeFromString(size.toString().left(QAVO_TemplatePrivate::kMaxGeometryTextLength)).isNull())
        layer.setObject(size, kMaxDestRectKey);
    const QVariant rotation = job->rotationForKey(key, packageName);
    if (exists(rotation))
        layer.setObject(rotation, kRotationKey);
}

// Puts the first photo, with the first crop, into the image layers of the tree down to the depth
// limit; further list entries are not used. Graphic layers are passed over.
void QAVO_Template::replaceImages(const QList<QUrl>& photos, const QStringList& cropRects)
{
    const std::function<void(const QAVO_Template&, int)> fill = [&](const QAVO_Template& owner, int depth) {
        if (depth >= QAVO_TemplatePrivate::kMaxTreeDepth)
            return;
        for (const QAVO_TemplatePtr& layer : owner.layers()) {
            if (!layer || layer.get() == &owner)
                continue;
            if (layer->layerType() == LayerTypeContainer) {
                fill(*layer, depth + 1);
                continue;
            }
            if (layer->layerType() != LayerTypeImage)
                continue;
            layer->setAutorotate(false);
            layer->setObject(cropRects.isEmpty() ? QVariant() : QVariant(cropRects.first()), kCropRectKey);
            // The image item shows its own photo through the template: the first photo fills
            // every well.
            if (!photos.isEmpty() && photos.first().isLocalFile())
                layer->setGraphicPath(photos.first().toLocalFile());
        }
    };
    fill(*this, 0);
    // Runs last, so a keyed image with a value in the replacements or the job ends up with that
    // value.
    replaceKeyValues();
}

// Previews a copy filled with its own keyed images, given both as replacements and through a job
// made for the purpose, so the normal fill runs without an order.
void QAVO_Template::getReplacementPreviewImage(const ImageCompletion& completion)
{
    if (!completion)
        return;
    const QAVO_TemplatePtr copied = copy();
    const QVariantMap keyed = copied->keyedImages();
    // The template holds its package weakly: the completion keeps it (and its job) alive.
    const std::shared_ptr<QAVO_Package> package = QAVO_Package::makeEmpty();
    // The PLU code gives packageNameOf a non-empty name for the job's look-ups. Without a package
    // the preview still runs on the replacements alone.
    if (package) {
        package->setPluCode(QStringLiteral("preview"));
        if (const QAVO_JobPtr job = QAVO_Job::makeEmpty()) {
            job->addReplacements(keyed);
            package->setJob(job);
        }
        copied->setPackage(package);
    }
    copied->setReplacements(keyed);
    copied->replaceKeyValues();
    copied->getUnrotatedPreviewImage(false, [copied, package, completion](const QImage& picture) { completion(picture); });
}
