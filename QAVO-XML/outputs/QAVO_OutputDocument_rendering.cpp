// One output run: the printer and print-to-file images rendered from the templates and nodes, the
// photo effect and mirroring applied, each destination offered its image.
#include "QAVO_OutputDocument.h"

#include "ImageSource.h"
#include "Logger.h"
#include "MRVKLN_CIFilter.h"
#include "MRVKLN_Image.h"
#include "QAVO_Destination.h"
#include "QAVO_KeyingScope.h"
#include "QAVO_Output_node.h"
#include "QAVO_Package.h"
#include "QAVO_Template.h"

#include "CIFilter.h"
#include "GeometryText.h"

#include <QFileInfo>
#include <QTransform>

#include <algorithm>

namespace {

// Compared with QAVO_Destination::kind(). When images are rendered, a destination of another kind
// is offered nothing.
constexpr qint64 kFilePathKind = 0;
constexpr qint64 kPrinterKind = 1;

Error cocoaError(qint64 code, const QString& description)
{
    return Error(Error::kCocoaDomain, code, description);
}

} // namespace

// Prepares the copy and asks it for its picture. Package, replacements and output have to be in
// place before replaceKeyValues works on the layers, and the picture is requested last so that it
// shows the result. renderNode comes here for a template placed by a node, processToCompletion
// directly for an output without nodes.
QImage QAVO_OutputDocument::renderTemplate(const std::shared_ptr<QAVO_Template>& templ, bool printToFile)
{
    // Each render works on a copy, so runs of copies of one output never share a template's state.
    const std::shared_ptr<QAVO_Template> render = templ->copy();
    render->setPackage(package());
    // A run for one photo of the job (all photos one by one) shows that photo in the first photo
    // well, unless the run was given a photo for it.
    QVariantMap values = replacements();
    const QString photo = allImagesPath();
    // A missing key reads as an empty string, so an "image1" that is absent and one that is
    // present but empty are both replaced by the run's photo.
    if (!photo.isEmpty() && values.value(QStringLiteral("image1")).toString().isEmpty())
        values.insert(QStringLiteral("image1"), photo);
    render->setReplacements(values);
    render->setOutput(std::static_pointer_cast<QAVO_Output>(weak_from_this().lock()));
    // The order's photos, texts and crops go into the keyed layers before the picture is made.
    render->replaceKeyValues(printToFile, false, hasOnlySoCalledSaveAlphaChannel());
    return printToFile ? render->imageForPrintToFile() : render->image();
}

// Finds the template under the node's name, renders it and cuts out the node's crop, which is
// measured in pixels of the rendered image. An empty crop keeps the whole picture. A null result
// means a missing template (already replied), a failed render or a crop wholly outside the
// picture.
QImage QAVO_OutputDocument::renderNode(const QAVO_Output_node& node, bool printToFile, const Reply& reply)
{
    const std::shared_ptr<QAVO_Template> templ = templates().value(node.name());
    if (!templ) {
        if (reply)
            reply(false, cocoaError(1, QStringLiteral("no template found named %1").arg(node.name())));
        return {};
    }
    const QImage image = renderTemplate(templ, printToFile);
    const QRectF crop = GeometryText::rectFromString(node.cropRectString());
    if (image.isNull() || crop.isEmpty())
        return image;
    // Rounds outwards to whole pixels, then clips: a crop from x 10.5 with width 99 becomes 10 to
    // 110, and on an image 60 pixels wide 50 columns remain.
    const QRect cut = crop.toAlignedRect().intersected(image.rect());
    return cut.isEmpty() ? QImage() : image.copy(cut);
}

// Draws the nodes in list order onto one canvas of the output's size, each as often as its frames
// ask. A node whose template or picture is missing is left out and the rest still appear. The
// result is null if no canvas was ever made.
QImage QAVO_OutputDocument::renderNUp(bool printToFile, const Reply& reply)
{
    MRVKLN_Image::Canvas canvas;
    const QSizeF outputSize = size();
    for (const std::shared_ptr<QAVO_Output_node>& node : outputNodes()) {
        const std::shared_ptr<QAVO_Template> templ = templates().value(node->name());
        // The scan in processToCompletion stops at the first template that renders differently for
        // files, so a later node without a template first shows up here.
        if (!templ) {
            if (reply)
                reply(false, cocoaError(1, QStringLiteral("no template found named %1").arg(node->name())));
            continue;
        }
        const QImage image = renderNode(*node, printToFile, reply);
        if (image.isNull())
            continue;
        if (outputSize.width() <= 0 || outputSize.height() <= 0) {
            if (reply)
                reply(false, cocoaError(-5, QStringLiteral("to use N-UP output behavior you must specify an OUTPUT size")));
        }
        QVariantMap metaData;
        if (const std::optional<qint64> orientation = node->tiffOrientation())
            metaData.insert(ImageSource::kOrientationKey, *orientation);
        MRVKLN_Image picture(image, metaData);
        // The first usable picture creates the canvas and later ones are pointed at it. If
        // creation fails, the next node tries again.
        if (!canvas)
            canvas = picture.drawingContextWithCanvasSize(outputSize);
        else
            picture.setDrawingContext(canvas);
        if (!canvas)
            continue;
        picture.setContentsGravity(!node->gravity().isEmpty() ? node->gravity() : QAVO_Output_node::gravityDefault());
        // The colour switches the shadow on; blur and offset are ignored without it.
        if (!node->shadowColor().isEmpty()) {
            picture.setHasShadow(true);
            picture.setShadowColorCode(node->shadowColor());
            if (!node->shadowBlur().isEmpty())
                picture.setShadowBlur(node->shadowBlur().toDouble());
            if (!node->offsetPointString().isEmpty()) {
                // Template offsets grow downwards, drawing coordinates upwards.
                const QSizeF offset = GeometryText::sizeFromString(node->offsetPointString());
                // An offset of 3 right and 5 down is passed on as (3, -5).
                picture.setShadowOffset(QSizeF(offset.width(), -offset.height()));
            }
        }
        if (!node->backgroundColor().isEmpty())
            picture.setBackgroundColorCode(node->backgroundColor());
        // The picture is set up once and drawn for each frame, so one render serves all the copies
        // of this node.
        node->enumerateOutputFrames(outputSize, templ->frame().size(), [&](qsizetype, bool&, const QRectF& frame) {
            picture.setDestinationRect(frame);
            picture.draw();
        });
    }
    return canvas ? *canvas : QImage();
}

QAVO_Output::Filters QAVO_OutputDocument::runFilters() const
{
    // The run's own chain: what the output carries, then the effect and the mirror. It is not
    // stored back, so a second run of the same output neither stacks the effect again nor undoes
    // the mirror.
    Filters chain = filters();
    const QString effect = photoEffect();
    if (!effect.isEmpty())
        chain += QAVO_Output::filtersForPhotoEffect(effect);
    // The mirror comes after the effect in the chain, so it flips the finished colours. Both flags
    // together give a scale of (-1, -1), which is a half turn.
    if (mirrorH() || mirrorV()) {
        std::unique_ptr<CIFilter> mirror = CIFilter::filterWithName(QStringLiteral("CIAffineTransform"));
        if (mirror) {
            mirror->setDefaults();
            QTransform transform;
            if (mirrorH())
                transform.scale(-1, 1);
            if (mirrorV())
                transform.scale(1, -1);
            mirror->setValue(QStringLiteral("inputTransform"), QVariant::fromValue(transform));
            Logger::error(QStringLiteral("Adding output mirror effect %1").arg(Logger::escaped(MRVKLN_CIFilter::longDescription(*mirror))));
            chain.append(std::shared_ptr<CIFilter>(std::move(mirror)));
        }
    }
    return chain;
}

// The ledger is asked and told about a destination by its index and this text, so both calls must
// build it here. An index past the end gives an empty description after "to".
QString QAVO_OutputDocument::deliveryDescription(qsizetype destination) const
{
    const std::shared_ptr<QAVO_Destination> target = destinations().value(destination);
    return QStringLiteral("%1 to %2").arg(name(), target ? target->description() : QString());
}

// Collects the destinations still due, renders only what they need, filters the images and hands
// them out. Replies come once for each delivery, or once for the whole run when it fails before
// delivery; nothing is replied when nothing is due.
void QAVO_OutputDocument::processToCompletion(const Reply& reply)
{
    const Destinations targets = destinations();
    const QAVO_DeliveryLedger ledger = deliveryLedger();
    // Holds indexes into targets, not pointers, because the ledger identifies a delivery by its
    // position.
    QList<qsizetype> due;
    for (qsizetype i = 0; i < targets.size(); ++i)
        if (targets.at(i) && !ledger.skips(i, deliveryDescription(i)))
            due.append(i);
    // Such outputs need no image, so the due destinations of whatever kind are served without
    // rendering.
    if (ignoresTemplates()) {
        for (const qsizetype i : due)
            processSaveOriginalDestination(targets.at(i), QUrl(), ledger.noting(i, deliveryDescription(i), reply));
        return;
    }
    if (due.isEmpty())
        return;

    // A keyed photo whose keying failed fails the run (the job then goes to Failed) rather than
    // printing with its backing; the job's later keyed photos fail at once.
    const std::shared_ptr<QAVO_Package> owner = package();
    // Has to exist before the first render and last until its error is read below, since it
    // gathers what goes wrong while layers are keyed.
    const QAVO_KeyingScope keying(owner ? owner->job() : nullptr);
    const Templates all = templates();
    const Nodes nodes = outputNodes();
    const auto dueOfKind = [&](qint64 kind) {
        return std::any_of(due.cbegin(), due.cend(), [&](qsizetype i) { return targets.at(i)->kind() == kind; });
    };
    const bool toPrinter = hasPrinterDestination() && dueOfKind(kPrinterKind);
    const bool toFile = hasPrintToFileDestination() && dueOfKind(kFilePathKind);
    QImage printerImage;
    QImage fileImage;
    bool oneBitmap = false;
    Error runError;
    auto missingTemplate = [](const QString& name) {
        return cocoaError(21, QStringLiteral("failed to generate output image (missing template for %1)").arg(name));
    };

    if (all.size() == 1 && nodes.isEmpty()) {
        const std::shared_ptr<QAVO_Template> only = all.first();
        if (only->rendersDifferentlyForPrintToFile()) {
            if (toFile)
                fileImage = renderTemplate(only, true);
            if (toPrinter)
                printerImage = renderTemplate(only, false);
        } else {
            // The shared render is kept in printerImage even when only a file is due. It is
            // filtered there once and then copied to fileImage.
            printerImage = renderTemplate(only, false);
            oneBitmap = toFile;
        }
    } else if (isSimpleOutlet()) {
        // first() needs a non-empty list, so isSimpleOutlet may hold only when there is a node.
        const std::shared_ptr<QAVO_Output_node> node = nodes.first();
        const std::shared_ptr<QAVO_Template> templ = all.value(node->name());
        const QString photo = allImagesPath();
        // A photo that matches no layout of the template is reported with the same error as a
        // template that is missing.
        if (!templ || (!photo.isEmpty() && !templ->matchingLayoutForImage(QUrl::fromLocalFile(photo)))) {
            runError = missingTemplate(node->name());
        } else {
            if (toFile)
                fileImage = renderNode(*node, true, reply);
            if (toPrinter)
                printerImage = renderNode(*node, false, reply);
        }
    } else {
        // Looks through the templates before drawing. A missing one met here leaves both images
        // null, so the run ends with runError instead of a sheet with a gap. One template that
        // differs is enough to render the whole sheet separately for each kind.
        bool differently = false;
        for (const std::shared_ptr<QAVO_Output_node>& node : nodes) {
            const std::shared_ptr<QAVO_Template> templ = all.value(node->name());
            if (!templ) {
                runError = missingTemplate(node->name());
                break;
            }
            if (templ->rendersDifferentlyForPrintToFile()) {
                differently = true;
                break;
            }
        }
        if (runError.isNull() && differently) {
            if (toFile)
                fileImage = renderNUp(true, reply);
            if (toPrinter)
                printerImage = renderNUp(false, reply);
        } else if (runError.isNull()) {
            printerImage = renderNUp(false, reply);
            oneBitmap = toFile;
        }
    }

    // Checked after all rendering and before any delivery, so a failed keying sends nothing to any
    // destination and the ledger notes none.
    if (const Error keyingError = keying.error()) {
        Logger::error(QStringLiteral("output %1 is not delivered: %2").arg(Logger::escaped(name()), Logger::escaped(keyingError.localizedDescription())));
        if (reply)
            reply(false, keyingError);
        return;
    }
    const Filters chain = runFilters();
    if (!chain.isEmpty()) {
        if (!printerImage.isNull())
            printerImage = QAVO_Output::imageApplyingFilters(printerImage, chain);
        if (!fileImage.isNull())
            fileImage = QAVO_Output::imageApplyingFilters(fileImage, chain);
    }
    // One rendering serves both kinds of destination; filtering it twice would give the same bitmap.
    if (oneBitmap)
        fileImage = printerImage;

    // Gives up only when both images are null. With one of them present the loop below still runs,
    // and destinations of the other kind receive a null image.
    if (printerImage.isNull() && fileImage.isNull()) {
        if (reply)
            reply(false, runError.isNull() ? cocoaError(1, QStringLiteral("failed to generate output image")) : runError);
        return;
    }
    for (const qsizetype i : due) {
        const std::shared_ptr<QAVO_Destination>& destination = targets.at(i);
        if (destination->kind() == kPrinterKind)
            deliverToPrinterDestination(destination, printerImage, ledger.noting(i, deliveryDescription(i), reply), i);
        else if (destination->kind() == kFilePathKind)
            deliverToFileDestination(destination, fileImage, runError, ledger.noting(i, deliveryDescription(i), reply));
    }
}
