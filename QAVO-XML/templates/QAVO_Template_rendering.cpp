// The renderer: one walk over a template's layers that draws each into a shared canvas, or probes
// which of them cover a point.
#include "QAVO_Template.h"
#include "QAVO_Template_p.h"

#include "LargeBuffer.h"
#include "Logger.h"
#include "MRVKLN_2dCodeGenerator.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Image.h"
#include "Paths.h"
#include "QAVO.h"
#include "QAVO_EditableText.h"
#include "QAVO_Job.h"
#include "QAVO_Output.h"
#include "QAVO_Package.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <cstring>

namespace {

using RenderingImagePtr = std::shared_ptr<MRVKLN_Image>;

// Nested nodes render through this same walk; a node file that holds itself stops here.
thread_local int t_renderDepth = 0;

// The text drawing's attributes for a layer's resolved text attributes.
QVariantMap drawingAttributes(const std::optional<QAVO_TextAttributes>& attributes)
{
    QVariantMap map;
    if (!attributes)
        return map;
    map.insert(kNSFontAttributeName, QVariant::fromValue(attributes->font));
    map.insert(kNSForegroundColorAttributeName, QVariant::fromValue(attributes->foregroundColor));
    if (attributes->alignment != QAVO_TextAttributes::AlignmentNatural)
        map.insert(kNSParagraphStyleAttributeName, attributes->alignment);
    map.insert(kNSUnderlineStyleAttributeName, attributes->underlineStyle);
    map.insert(kNSStrokeWidthAttributeName, attributes->strokeWidth);
    if (attributes->slant != 0)
        map.insert(kNSObliquenessAttributeName, attributes->slant);
    return map;
}

// A layer's stored rotation in radians; 0 when none is stored or it is no number.
double radiansOf(const QVariant& rotation)
{
    bool ok = false;
    const double value = rotation.toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0.0;
}

// The angle old jobs add for the photo's own orientation: 3 turns by −π, 6 by −π/2, 8 by +π/2.
double oldJobOrientationAngle(int orientation)
{
    switch (orientation) {
    case 3: return -M_PI;
    case 6: return -M_PI_2;
    case 8: return M_PI_2;
    default: return 0.0;
    }
}

QString canonical(const QString& path)
{
    return path.isEmpty() ? QString() : QFileInfo(path).canonicalFilePath();
}

bool isInsideForRendering(const QString& canonicalPath, const QString& root)
{
    return !canonicalPath.isEmpty() && !root.isEmpty()
           && (canonicalPath == root || canonicalPath.startsWith(root + QLatin1Char('/')));
}

// A path of a graphic as a file URL: a URL stays a URL, a text is a file path, anything else none.
QUrl fileURLOf(const QVariant& path)
{
    if (path.typeId() == QMetaType::QUrl)
        return path.toUrl();
    if (path.typeId() == QMetaType::QString && !path.toString().isEmpty())
        return QUrl::fromLocalFile(path.toString());
    return {};
}

// The number a placeholder shows: the key without a leading "image" ("image3" gives 3).
int placeholderNumber(const QString& key)
{
    const QString digits = key.startsWith(QLatin1String("image")) ? key.mid(5) : key;
    return digits.toInt();
}

// The drawing model has its origin at the bottom left: a frame at (x, y) from the top left of a
// template of height H lies at y' = H − h − y.
QRectF flipped(const QRectF& rect, double height)
{
    return QRectF(rect.x(), height - rect.height() - rect.y(), rect.width(), rect.height());
}

// A barcode of the text when the layer has a barcode type; the layer then fits it with aspect.
RenderingImagePtr barcodeContent(const QAVO_TemplatePtr& layer, const QString& text)
{
    const QString type = layer->barcodeType();
    if (type.isEmpty())
        return nullptr;
    const QImage code = MRVKLN_2dCodeGenerator::imageWithMessage(text, {{MRVKLN_2dCodeGenerator::kTypeKey, type}});
    if (code.isNull())
        return nullptr;
    RenderingImagePtr content = MRVKLN_Image::imageWithObject(code);
    if (content)
        layer->setGravity(MRVKLN_Image::kCAGravityResizeAspect);
    return content;
}

// A nested node, rendered at its own frame size with the owner's package, output and flags.
RenderingImagePtr nodeContent(const QAVO_TemplatePtr& owner, const QAVO_TemplatePtr& node)
{
    node->setParent(owner);
    node->setPackage(owner->package());
    node->setOutput(owner->output());
    node->setReplacements(owner->replacements());
    node->isRenderingPreview = owner->isRenderingPreview.load();
    node->isRenderingPrintToFile = owner->isRenderingPrintToFile.load();
    const QImage picture = node->newOutputImageForSize(node->frame().size());
    if (picture.isNull())
        return nullptr;
    return std::make_shared<MRVKLN_Image>(picture, QVariantMap());
}

// A stamp: its text drawn, or its barcode.
RenderingImagePtr stampContent(const QAVO_TemplatePtr& owner, const QAVO_TemplatePtr& stamp)
{
    QVariant customImage = owner->filepathCustomImage();
    if (!customImage.isValid() || customImage.toString().isEmpty()) {
        const std::shared_ptr<QAVO_Package> package = owner->package();
        const QAVO_JobPtr job = package ? package->job() : nullptr;
        if (job)
            customImage = job->valueForKey(QStringLiteral("image1"), package->pluCode());
    }
    stamp->setFilepathCustomImage(customImage);
    stamp->setKeyImage(owner->key());
    const QString value = stamp->stampValue();
    if (value.isEmpty())
        return nullptr;
    if (RenderingImagePtr code = barcodeContent(stamp, value))
        return code;
    if (!stamp->barcodeType().isEmpty())
        return MRVKLN_Image::imageWithDrawingString(value, drawingAttributes(stamp->attributes()));
    const QAVO_TemplatePtr copy = stamp->copy();
    copy->setStringValue(value);
    copy->setParent(owner->parent());
    return MRVKLN_Image::imageWithDrawingString(value, drawingAttributes(copy->attributes()));
}

} // namespace

QVariant QAVO_TemplatePrivate::confinedFile(const QVariant& value, const QAVO_Template& owner, const QString& key)
{
    QString path;
    if (value.typeId() == QMetaType::QUrl && value.toUrl().isLocalFile())
        path = value.toUrl().toLocalFile();
    else if (value.typeId() == QMetaType::QString)
        path = value.toString();
    else
        return value;
    if (path.isEmpty())
        return {};
    // The renderer looks for a relative one beside the template, within the bundle and the data folder.
    if (!QDir::isAbsolutePath(path))
        return value;
    // Nothing there (a path of another machine, say), nothing to open: no refusal to log at every render.
    const QFileInfo named(path);
    if (!named.exists() && !named.isSymLink())
        return {};
    PathConfinement::Roots roots = QAVO::outsideDataRoots(owner.urlJobContainer());
    const QUrl document = owner.documentURL();
    if (document.isLocalFile())
        roots.allowed.append(QFileInfo(document.toLocalFile()).absolutePath());
    Error error;
    const QString confined = PathConfinement::confine(path, roots, key.isEmpty() ? QStringLiteral("filepath") : key, &error);
    if (confined.isEmpty()) {
        Logger::error(QStringLiteral("template %1 refuses a file: %2").arg(Logger::escaped(owner.name()), Logger::escaped(error.localizedDescription())));
        return {};
    }
    return confined;
}

namespace {

// The graphic of a layer found beside the template: in the job bundle (or the template's folder)
// and in the templates root, each as it is and in its Images, Graphics and Templates folders. Only
// files inside the job bundle or the data folder are taken, links resolved.
RenderingImagePtr searchedGraphic(const QAVO_TemplatePtr& owner, const QAVO_TemplatePtr& layer)
{
    const QVariant stored = layer->graphicPath();
    if (stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::QUrl) {
        Logger::error(QStringLiteral("oops string was instead %1").arg(Logger::escaped(QAVO_Template::descriptionForObject(stored))));
        return nullptr;
    }
    const QUrl document = owner->documentURL();
    const QUrl url = fileURLOf(stored);
    if (!url.isLocalFile())
        return nullptr;
    QString path = url.toLocalFile();
    const QUrl dataFolder = QAVO::qavoDirectory();
    QString relative;
    if (MRVKLN_Extras_NSURL::hasParentDirectory(url, dataFolder, &relative) && !relative.isEmpty()) {
        layer->setGraphicPath(relative);
        path = relative;
    }
    const std::shared_ptr<QAVO_Package> package = owner->package();
    const QAVO_JobPtr job = package ? package->job() : nullptr;
    const QUrl jobContainer = job ? job->urlJobContainer() : QUrl();
    const QString container = jobContainer.isLocalFile() ? jobContainer.toLocalFile()
                                                         : QFileInfo(document.toLocalFile()).absolutePath();
    const QString documentPath = document.toLocalFile();
    const qsizetype templatesAt = documentPath.indexOf(QLatin1String("Templates/"));
    const QString templatesRoot = templatesAt >= 0 ? documentPath.left(templatesAt) : documentPath;
    QStringList roots{canonical(jobContainer.toLocalFile()), canonical(dataFolder.toLocalFile())};
    roots.removeAll(QString());

    const auto load = [&](const QString& candidate) -> ImagePtr {
        QVariant swapped = QAVO_Template::swapPSDforPNG(QDir::cleanPath(candidate));
        // A Photoshop file that is not there has no type to tell by: its name says it.
        const QFileInfo named(swapped.toString());
        if (!named.exists() && named.suffix().compare(QLatin1String("psd"), Qt::CaseInsensitive) == 0)
            swapped = named.dir().filePath(named.completeBaseName() + QLatin1String(".png"));
        const QString file = canonical(swapped.toString());
        if (file.isEmpty() || !QFileInfo(file).isFile())
            return nullptr;
        if (std::none_of(roots.cbegin(), roots.cend(), [&](const QString& root) { return isInsideForRendering(file, root); })) {
            Logger::error(QStringLiteral("refusing graphic %1: %2 lies outside the job bundle and the data folder")
                              .arg(Logger::escaped(path), Logger::escaped(file)));
            return nullptr;
        }
        RenderingImagePtr found = MRVKLN_Image::imageWithObject(file);
        if (found)
            layer->setGraphicPath(swapped.toString());
        return found;
    };
    for (const char* folder : {"", "Images", "Graphics", "Templates"}) {
        const QString sub = QLatin1String(folder);
        const auto join = [&](const QString& base) -> QString {
            if (sub.isEmpty())
                return base + QLatin1Char('/') + path;
            return base + QLatin1Char('/') + sub + QLatin1Char('/') + path;
        };
        if (!container.isEmpty())
            if (RenderingImagePtr found = load(join(container)))
                return found;
        if (!templatesRoot.isEmpty())
            if (RenderingImagePtr found = load(join(templatesRoot)))
                return found;
    }
    return nullptr;
}

// The picture of an image or graphic layer: its file, a file found beside the template, the
// template's custom image (outputs), or a numbered placeholder (previews).
RenderingImagePtr imageContent(const QAVO_TemplatePtr& owner, const QAVO_TemplatePtr& layer, bool preview)
{
    // As written only when it is absolute and, when it is outside data (the job bundle's values
    // and templates, or a path still as the template's file named it, wherever that file lies),
    // allowed; a relative path is looked for beside the template below, never in the process's folder.
    const QVariant stored = layer->graphicPath();
    const QUrl asFile = fileURLOf(stored);
    const bool relative = asFile.isLocalFile() && QDir::isRelativePath(asFile.toLocalFile());
    const bool fromOutside = owner->urlJobContainer().isLocalFile();
    const bool confined = fromOutside || QAVO_TemplatePrivate::isPathAsRead(*layer);
    const QVariant direct = relative ? QVariant() : confined ? QAVO_TemplatePrivate::confinedFile(stored, *owner, layer->key()) : stored;
    RenderingImagePtr content = direct.isValid() ? MRVKLN_Image::imageWithObject(direct) : nullptr;
    if (!content && layer->graphicPath().isValid() && owner->documentURL().isLocalFile())
        content = searchedGraphic(owner, layer);
    const bool isImage = layer->layerType() == QAVO_Template::LayerTypeImage;
    if (!content && !preview && isImage) {
        const QVariant custom = fromOutside ? QAVO_TemplatePrivate::confinedFile(owner->filepathCustomImage(), *owner, owner->key())
                                            : owner->filepathCustomImage();
        const QUrl customFile = fileURLOf(custom);
        const bool relative = customFile.isLocalFile() && QDir::isRelativePath(customFile.toLocalFile());
        if (custom.isValid() && !custom.toString().isEmpty() && !relative) {
            content = MRVKLN_Image::imageWithObject(custom);
            if (content)
                layer->setGraphicPath(custom);
        }
    }
    if (!content && preview && isImage) {
        QUrl picture = layer->placeholderImageLayerURLInherited();
        if (picture.isEmpty() || !QFileInfo(picture.toLocalFile()).isReadable())
            picture = owner->placeholderImageLayerURLInherited();
        QVariant object;
        if (!picture.isEmpty() && QFileInfo(picture.toLocalFile()).isReadable())
            object = picture;
        else
            object = Paths::resourceFile(QStringLiteral("Placeholder Portrait.pdf"));
        content = MRVKLN_Image::imageWithPDFObject(object, layer->frame().size(), 0.75, QStringLiteral("DDDDDD99"),
                                                   placeholderNumber(layer->key()));
    }
    return content;
}

} // namespace

struct QAVO_Template::RenderResult
{
    bool made = false;   // a canvas could be made
    QImage image;
    QVariantList hits;
};

QImage QAVO_Template::newOutputImageForSize(const QSizeF& size)
{
    return render(size, nullptr).image;
}

std::optional<QVariantList> QAVO_Template::newOutputImageForSize(const QSizeF& size, const QPointF& hitTestPoint)
{
    RenderResult result = render(size, &hitTestPoint);
    if (!result.made)
        return std::nullopt;
    return result.hits;
}

QVariantList QAVO_Template::layersHitAtPoint(const QPointF& point)
{
    return newOutputImageForSize(frame().size(), point).value_or(QVariantList());
}

QAVO_Template::RenderResult QAVO_Template::render(const QSizeF& size, const QPointF* point)
{
    RenderResult result;
    const double widthPixels = std::floor(size.width());
    const double heightPixels = std::floor(size.height());
    const bool sizeUsable = std::isfinite(widthPixels) && std::isfinite(heightPixels) && widthPixels >= 1
                            && heightPixels >= 1 && widthPixels <= 65535 && heightPixels <= 65535;

    // 1. A probe point outside the bitmap hits nothing, and nothing is drawn.
    if (point && sizeUsable
        && (!(point->x() >= 0) || !(point->y() >= 0) || point->x() >= widthPixels || point->y() >= heightPixels)) {
        result.made = true;
        return result;
    }
    // 2. The canvas: premultiplied RGBA, top row first, cleared.
    if (!sizeUsable) {
        Logger::error(QStringLiteral("no canvas for a template rendered at %1 x %2").arg(size.width()).arg(size.height()));
        return result;
    }
    if (t_renderDepth >= QAVO_TemplatePrivate::kMaxTreeDepth) {
        Logger::error(QStringLiteral("template %1 nests deeper than %2 nodes: not drawn")
                          .arg(Logger::escaped(name())).arg(QAVO_TemplatePrivate::kMaxTreeDepth));
        return result;
    }
    QImage bitmap = LargeBuffer::reusableImage(int(widthPixels), int(heightPixels), QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.isNull()) {
        Logger::error(QStringLiteral("no memory for a %1 x %2 template canvas").arg(widthPixels).arg(heightPixels));
        return result;
    }
    bitmap.fill(Qt::transparent);
    const MRVKLN_Image::Canvas canvas = std::make_shared<QImage>(std::move(bitmap));
    result.made = true;
    ++t_renderDepth;
    struct DepthScope { ~DepthScope() { --t_renderDepth; } } depthScope;

    // 3. A probe renders as a preview; the flag is put back as it was when the probe ends.
    const bool previewBefore = isRenderingPreview.load();
    struct PreviewScope
    {
        QAVO_Template* owner;
        bool before;
        bool active;
        ~PreviewScope() { if (active) owner->isRenderingPreview = before; }
    } previewScope{this, previewBefore, point != nullptr};
    int probeRow = 0, probeColumn = 0;
    if (point) {
        isRenderingPreview = true;
        probeRow = int(point->y());
        probeColumn = int(point->x());
    }
    const bool preview = isRenderingPreview.load();
    const double templateHeight = frame().height();
    const QAVO_TemplatePtr me = self();

    // 4. The background, when drawing a picture.
    if (!point && (hasBackground() || (!isRenderingCompositeLayers && preview && layerType() == LayerTypeContainer))) {
        const RenderingImagePtr background = MRVKLN_Image::image();
        const QString code = backgroundColorCode();
        background->setBackgroundColorCode(code.isEmpty() ? QStringLiteral("FFFFFF") : code);
        background->setDrawingContext(canvas);
        background->setDestinationRect(QRectF(0, 0, widthPixels, heightPixels));
        background->draw();
    }

    // 5. Bottom to top when drawing; top to bottom when probing.
    QList<QAVO_TemplatePtr> list = layers();
    if (point)
        std::reverse(list.begin(), list.end());
    else if (list.isEmpty())
        list.append(me);

    for (const QAVO_TemplatePtr& layer : std::as_const(list)) {
        // 6. Layers left out of this rendering.
        if (!layer)
            continue;
        if (isRenderingPrintToFile && layer->excludeFromPrintToFile())
            continue;
        if (layer->excludeFromPrintToPrinter() && !preview)
            continue;
        const bool isSelf = layer.get() == this;

        // 7. The layer takes the template's scale and flags.
        if (!isSelf) {
            layer->setParent(me);
            layer->setScale(scale());
            layer->isRenderingPreview = preview;
            layer->isRenderingThumbnail = isRenderingThumbnail.load();
        }

        // 8. The destination in the drawing model.
        QRectF destination = isSelf ? QRectF(QPointF(0, 0), frame().size()) : layer->frame();
        destination = flipped(destination, templateHeight);

        // 9. The content by type.
        RenderingImagePtr content;
        RenderingImagePtr borderOverlay;
        double rotationAdded = 0;       // old jobs: the photo's orientation, for this render only
        bool drawsBorder = layer->hasBorder();
        const quint32 type = layer->layerType();
        if (type == LayerTypeContainer) {
            if (!isSelf)
                content = nodeContent(me, layer);
        } else if (type == LayerTypeImage || (type == LayerTypeGraphic && layer->graphicPath().isValid())) {
            content = imageContent(me, layer, preview);
            layer->autorotateThisImage(content);
            // Old jobs turned photos by their orientation when drawn.
            if (content && isJobQAVO32() && content->orientationNatural() >= 2)
                rotationAdded = oldJobOrientationAngle(content->orientationNatural());
            // The photo's own settings: keying, background removal, filters, crop and rotation.
            if (type == LayerTypeImage)
                content = QAVO_TemplatePrivate::applyPhotoSettings(*this, *layer, fileURLOf(layer->graphicPath()),
                                                                   std::move(content));
            if (content && layer->hasCropRect() && !layer->unflippedCropRect().isEmpty()) {
                content->setCropRect(layer->unflippedCropRect());
                content->setIsNormalizedCropRect(layer->isNormalizedCropRect());
            }
            // Old jobs drew the border over the content, from the frame as it is here.
            if (isJobQAVO32() && layer->hasBorder()) {
                borderOverlay = MRVKLN_Image::image();
                borderOverlay->setDrawingContext(canvas);
                borderOverlay->setDestinationRect(destination);
                borderOverlay->setHasBorder(true);
                borderOverlay->setBorderColorCode(layer->borderColorCode());
                borderOverlay->setBorderWidth(layer->borderWidth());
                drawsBorder = false;
            }
            if (content && layer->hasDestinationRect() && !layer->unflippedDestinationRect().isEmpty()) {
                QRectF sub = layer->unflippedDestinationRect();
                const QSizeF stored = layer->destinationSize();
                const QSizeF drawn = destination.size();
                if (stored.width() > 0 && stored.height() > 0 && stored != drawn) {
                    const double sx = drawn.width() / stored.width();
                    const double sy = drawn.height() / stored.height();
                    sub = QRectF(sub.x() * sx, sub.y() * sy, sub.width() * sx, sub.height() * sy);
                }
                destination = QRectF(destination.x() + sub.x(), destination.y() + drawn.height() - sub.height() - sub.y(),
                                     sub.width(), sub.height());
            }
        } else if (type == LayerTypeTextbox) {
            const QString key = layer->key();
            const QString text = preview && !key.isEmpty() ? QAVO_EditableText::editableTextForKey(key) : layer->stringValue();
            if (!text.isEmpty()) {
                content = barcodeContent(layer, text);
                if (!content)
                    content = MRVKLN_Image::imageWithDrawingString(text, drawingAttributes(layer->attributes()));
            }
        } else if (type == LayerTypeStamp) {
            content = stampContent(me, layer);
        }
        if (!content)
            continue;

        // 11. The layer's settings, then the drawing.
        content->setDrawingContext(canvas);
        content->setDestinationRect(destination);
        content->setContentsGravity(layer->gravity());
        if (layer->hasBackground())
            content->setBackgroundColorCode(layer->backgroundColorCode());
        if (!isRenderingUnrotated) {
            const double radians = radiansOf(layer->rotation()) + rotationAdded;
            content->setRotation(layer->rotation().isValid() || rotationAdded != 0 ? QVariant(radians) : QVariant());
        }
        content->setHasBorder(drawsBorder);
        if (drawsBorder) {
            content->setBorderColorCode(layer->borderColorCode());
            content->setBorderWidth(layer->borderWidth());
            content->setBorderClipsContent(layer->borderClipsContent());
        }
        content->setHasShadow(layer->hasShadow());
        if (layer->hasShadow()) {
            content->setShadowOffset(layer->shadowOffset());
            content->setShadowBlur(layer->shadowBlur());
            content->setShadowColorCode(layer->shadowColorCode());
        }
        const QString effect = layer->photoEffect();
        if (!effect.isEmpty()) {
            const QAVO_Output::Filters filters = QAVO_Output::filtersForPhotoEffect(effect);
            if (!filters.isEmpty()) {
                content->setApplyImageFilters(true);
                content->setImageFilters(content->imageFilters() + filters);
            }
        }
        content->draw();
        if (borderOverlay)
            borderOverlay->draw();

        // 12. What this layer alone left at the probe point.
        if (point) {
            uchar* pixel = canvas->scanLine(probeRow) + qsizetype(probeColumn) * 4;
            if (pixel[3] != 0) {
                const QByteArray bytes(reinterpret_cast<const char*>(pixel), 4);
                std::memset(pixel, 0, 4);
                result.hits.append(QVariantMap{{QStringLiteral("layer"), QVariant::fromValue(layer)},
                                               {QStringLiteral("pixelBytes"), bytes}});
            }
        }
    }

    // 13. The picture, through the template's photo effect.
    if (!point) {
        result.image = *canvas;
        const QString effect = photoEffect();
        if (!effect.isEmpty()) {
            const QImage filtered = QAVO_Output::imageFilteredByPhotoEffect(result.image, effect);
            if (!filtered.isNull())
                result.image = filtered;
        }
    }
    return result;
}
