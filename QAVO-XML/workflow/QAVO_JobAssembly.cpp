/*
 * Turns what the operator has on screen, or a package named by its PLU code, into a job document
 * holding packages, templates, replacements and photos. assemble() runs numbered steps over one
 * Assembly value: templates and codes first, then the package, then the replacements, and last the
 * photos chosen by the outputs' print flags. The order matters, since the fallback package needs
 * the input template and photo paths need the images base. assembleForPackagePLU() is a shorter
 * path for one paid photo. Both end in addOrientationLayout(), which needs the job's photos to be
 * in place.
 */
#include "QAVO_JobAssembly.h"

#include "ImageBrowserViewController.h"
#include "PrintCanvasViewController.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_ImageURL.h"
#include "QAVO_Output.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_TemplateViewController.h"
#include "TemplateFileObjectController.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSView.h"
#include "NSURL_QAVOXMP.h"
#include "Uti.h"

#include <QAbstractButton>
#include <QDir>
#include <QFileInfo>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

namespace {

const QString kPrefAutoUnmarkKey = QStringLiteral("prefAutoUnmarkImagesAfterPrinting");
const QString kPrefGroupCodesModeKey = QStringLiteral("prefGroupCodesMode");
const QString kPrefSelectedPhotoEffectKey = QStringLiteral("prefSelectedPhotoEffect");
const QString kPrefPhotographerKey = QStringLiteral("prefPackageUploaderPhotographer");
const QString kPrefLocationIDKey = QStringLiteral("prefPackageUploaderLocationID");
const QString kQAVOErrorDomain = QStringLiteral("QAVO Errors");

QString stringValue(const QVariantMap& record, const QString& key)
{
    return record.value(key).toString();
}

// What one assembly carries from step to step.
struct Assembly
{
    WorkflowViewControllerQV* controller = nullptr;
    ImageBrowserViewController* browser = nullptr;
    // When false, templates passed through dropImageSettingsUnlessAllowed() lose their image
    // settings before they print.
    bool allowImageSettings = false;
    QAVO_JobDocumentPtr job;
    QList<QAVO_TemplatePtr> addedTemplates;
    // Paths, as photoPath() gives them, of the photos that are thumbnails of a movie; handed to
    // the job in step 21.
    QVariantList videoThumbnails;

    // Changes the template it is given, not a copy; null is accepted.
    void dropImageSettingsUnlessAllowed(const QAVO_TemplatePtr& t) const
    {
        if (t && !allowImageSettings)
            t->setImageSettings(QString());
    }

    // The video rule adds a photo early; a photo is never added twice, or it would print twice.
    void addImagesOnce(const QVariantList& list) const
    {
        // Starts from the photos the job already has and grows with each accepted one, so a repeat
        // inside the list is dropped as well.
        QList<QUrl> held = job->images();
        QVariantList fresh;
        for (const QVariant& element : list) {
            // An element is either a plain URL or an ImageObject carrying a template. The type
            // test sends a plain URL to toUrl() even where canConvert() would accept it. The URL
            // serves only for the comparison; the element itself is added, so its template stays
            // with it.
            const QUrl url = element.canConvert<QAVO_JobDocument::ImageObject>() && element.typeId() != QMetaType::QUrl
                                 ? element.value<QAVO_JobDocument::ImageObject>().url
                                 : element.toUrl();
            if (held.contains(url))
                continue;
            held.append(url);
            fresh.append(element);
        }
        job->addImages(fresh);
    }

    // The photo path, with the video rule: a thumbnail of a movie brings the movie along.
    QString photoPathApplyingVideoRule(const QUrl& url)
    {
        const QString path = QAVO_JobAssembly::photoPath(job, url);
        const QUrl movie = QAVO_JobAssembly::movieForThumbnail(url);
        // An ordinary photo only gets its path here and is not added to the job. For a thumbnail
        // such as "clip.mov.jpg", both it and "clip.mov" are added at once.
        if (!movie.isEmpty()) {
            addImagesOnce({QVariant(url), QVariant(movie)});
            videoThumbnails.append(path);
        }
        return path;
    }

    // Adds the counterpart of `canvas` for the wanted orientation as a layout and a template.
    void completeOrientation(const QAVO_TemplatePtr& canvas, bool landscape)
    {
        // Starts as the wanted orientation and is passed by pointer, so the layout below is filed
        // under the orientation the lookup reports.
        bool isLandscape = landscape;
        const QUrl counterpart = canvas->filePathForTemplateNamedForMatchingOrientationOfImage(QVariant(landscape), &isLandscape);
        if (counterpart.isEmpty())
            return;
        // The canvas gets the layout even when the counterpart cannot be loaded below; the loaded
        // template goes to the job, not to the canvas.
        canvas->addLayoutAtURL(counterpart, isLandscape);
        Logger::debug(QStringLiteral("matcher is %1").arg(Logger::escaped(counterpart.fileName())));
        QAVO_TemplatePtr loaded = QAVO_Template::instanceWithXMLObject(counterpart);
        if (!loaded)
            return;
        dropImageSettingsUnlessAllowed(loaded);
        job->addTemplates({loaded});
    }
};

// Grey the outputs for a moment and show that the button was heard.
void markButtonBusy(WorkflowViewControllerQV* controller, QAbstractButton* button)
{
    // Lasts for a fixed time and does not follow the job's progress: the timer below ends it after
    // kButtonBusySeconds.
    controller->setDisabledOutputImages(true);
    auto* indicator = new QProgressBar(button);
    indicator->setRange(0, 0);   // indeterminate
    indicator->setTextVisible(false);
    indicator->setGeometry(button->rect());
    indicator->show();
    // The controller or the button may be destroyed before the timer fires, and the indicator goes
    // with its button, so both are held by guarded pointers.
    QPointer<WorkflowViewControllerQV> target(controller);
    QPointer<QProgressBar> shown(indicator);
    QTimer::singleShot(int(QAVO_JobAssembly::kButtonBusySeconds * 1000), controller, [target, shown] {
        if (target)
            target->setDisabledOutputImages(false);
        if (shown)
            shown->deleteLater();
    });
}

// The package a submission stands for, as the job's own copy; null when there is none.
QAVO_PackagePtr packageForSender(Assembly& a, const QAVO_JobAssembly::Request& request)
{
    // Sources are tried in order: the sender's own package, the picker's selected output, the
    // button's package, the controller's selected package, and last a package made up here. Null
    // makes assemble() return without a job.
    const QAVO_JobAssembly::Sender& sender = request.sender;
    if (sender.package) {
        auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(sender.package->copy());
        if (!package)
            return nullptr;
        // Here the photos themselves are wanted, so each destination is switched from saving the
        // composed template to saving the original.
        if (request.useImageItemsOnly) {
            for (const QAVO_OutputPtr& output : package->outputs()) {
                for (const std::shared_ptr<QAVO_Destination>& destination : output->destinations()) {
                    destination->setSaveCKTemplate(false);
                    destination->setSaveOriginal(true);
                    destination->setCopyItemsKeepImage(true);
                }
            }
        }
        return package;
    }
    QAbstractButton* button = sender.button;
    // A disabled button yields no package, so a submission from it ends without a job.
    if (!button || !button->isEnabled())
        return nullptr;
    markButtonBusy(a.controller, button);
    QObject* owner = MRVKLN_Extras_NSView::viewController(button);
    // A picker without a selected output falls through to the package lookups below.
    if (auto* picker = qobject_cast<PrintCanvasViewController*>(owner); picker && picker->selectedOutput()) {
        QAVO_PackageDocumentPtr package = QAVO_PackageDocument::make();
        QAVO_OutputPtr output = picker->selectedOutput()->copy();
        if (!output)
            return nullptr;
        package->addOutputs({output});
        // Both orientations are asked for, portrait (false) and landscape (true), so the canvas
        // can serve photos of either shape. A missing counterpart is simply skipped.
        if (QAVO_TemplatePtr canvas = output->canvasTemplate()) {
            a.completeOrientation(canvas, false);
            a.completeOrientation(canvas, true);
            a.dropImageSettingsUnlessAllowed(canvas);
            package->addTemplates({canvas});
        }
        return package;
    }
    QAVO_PackagePtr original;
    // A button of another class, or a package button without a usable package, leaves this null
    // and the controller's selection decides.
    if (auto* packageButton = qobject_cast<QAVOPackageButton*>(button))
        original = std::dynamic_pointer_cast<QAVO_Package>(packageButton->package());
    if (!original)
        original = a.controller->selectedPackage();
    if (original)
        return std::dynamic_pointer_cast<QAVO_Package>(original->copy());

    // No package at all: one output to the picker's destination, else to print-to-file set 1.
    QAVO_PackageDocumentPtr package = QAVO_PackageDocument::make();
    auto output = QAVO_OutputDocument::make();
    std::shared_ptr<QAVO_Destination> destination = a.controller->destination();
    // The controller's destination is copied so that the job has one of its own.
    destination = destination ? destination->copy()
                              : QAVO_Destination::destinationWithFilepath(QString(), QStringLiteral("1"));
    output->addDestinations({destination});
    package->addOutputs({output});
    // Relies on step 7 having set the input template already. It is shared with the job here, not
    // copied.
    if (QAVO_TemplatePtr input = a.job->inputTemplate()) {
        a.dropImageSettingsUnlessAllowed(input);
        package->addTemplates({input});
    }
    return package;
}

} // namespace

// Drops the extension and one trailing index: "A12_3.jpg" gives "A12", and "A12_3_4.jpg" gives
// "A12_3". A name that is nothing but an index, such as "_12.jpg", gives an empty code. A dot in
// first place does not count as the start of an extension.
QString QAVO_JobAssembly::customerCodeForFileName(const QString& fileName)
{
    static const QRegularExpression trailingIndex(QStringLiteral("_[0-9]+$"));
    QString base = QFileInfo(fileName).completeBaseName();
    const qsizetype dot = fileName.lastIndexOf(u'.');
    base = dot > 0 ? fileName.left(dot) : fileName;
    const QRegularExpressionMatch match = trailingIndex.match(base);
    return match.hasMatch() ? base.left(match.capturedStart()) : base;
}

// The path below the Templates folder, else below the temporary folder, else the bare file name.
// Step 6 rebuilds this path in the temporary folder, so templates of the same name from different
// subfolders of Templates do not overwrite each other.
QString QAVO_JobAssembly::templatePath(const QUrl& url)
{
    QString relative;
    if (MRVKLN_Extras_NSURL::hasParentDirectory(url, QAVO::qavoDirectoryTemplates(), &relative))
        return relative;
    if (MRVKLN_Extras_NSURL::hasParentDirectory(url, QAVO::temporaryDirectory(), &relative))
        return relative;
    return url.fileName();
}

// The path below the job's images base when the photo lies in it. Otherwise it is the full path
// without its leading slashes, so "/Volumes/card/a.jpg" becomes "Volumes/card/a.jpg". A null job
// is treated like a missing base.
QString QAVO_JobAssembly::photoPath(const QAVO_JobDocumentPtr& job, const QUrl& url)
{
    QString relative;
    const QUrl base = job ? job->urlImagesBaseForWriting() : QUrl();
    if (!base.isEmpty() && MRVKLN_Extras_NSURL::hasParentDirectory(url, base, &relative))
        return relative;
    QString path = url.toLocalFile();
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    return path;
}

// Goes by the name alone: "clip.mov.jpg" loses ".jpg", the remaining suffix "mov" is a movie type,
// and the result is "clip.mov" in the same folder. "clip.jpg" leaves no second suffix and
// "photo.2.jpg" leaves one that is no movie type, so both give an empty URL. Whether the movie
// exists is not checked.
QUrl QAVO_JobAssembly::movieForThumbnail(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= 0)
        return {};
    const QString stripped = path.left(dot);
    const QString extension = QFileInfo(stripped).suffix();
    if (extension.isEmpty() || !Uti::conformsTo(Uti::typeForExtension(extension.toLower()), Uti::kMovie))
        return {};
    return QUrl::fromLocalFile(stripped);
}

QAVO_JobAssembly::Result QAVO_JobAssembly::assemble(WorkflowViewControllerQV* controller, const Request& request,
                                                    const EmailPrompt& promptForEmail)
{
    // The job is put into the result only at the very end, so the early returns below hand back a
    // result without one.
    Result result;
    if (!controller)
        return result;
    Defaults& defaults = Defaults::standard();
    Assembly a;
    a.controller = controller;
    a.browser = controller->imageBrowserViewController();
    a.allowImageSettings = controller->allowTemplateImageSettings();
    a.job = QAVO_JobDocument::make();                                                  // 1
    const bool copyItems = request.useImageItemsOnly;
    // An empty list and a null first item both lead to an empty URL, which later steps read as "no
    // photo".
    const QUrl firstImage = request.imageItems.isEmpty() || !request.imageItems.first()
                                ? QUrl() : request.imageItems.first()->URL();

    QAVO_TemplatePtr controllerTemplate = controller->templateObject();                // 2
    // Taken before step 4 replaces controllerTemplate, because step 6 prefers this URL as the
    // source of the file name.
    const QUrl templateURL = controllerTemplate ? controllerTemplate->documentURL() : QUrl();
    QAVO_TemplatePtr listTemplate;
    if (TemplateFileObjectController* list = controller->templatesListViewController(); list && list->templateObject())
        listTemplate = list->templateObject()->copy();
    QAVO_TemplatePtr editorTemplate;
    if (QAVO_TemplateViewController* area = controller->templateViewController())
        editorTemplate = area->templateObject();
    a.dropImageSettingsUnlessAllowed(editorTemplate);                                  // 3
    a.dropImageSettingsUnlessAllowed(listTemplate);
    // With image items only there is no template from here on: nothing to save, no input template
    // and no keyed slots.
    controllerTemplate = copyItems ? nullptr : editorTemplate;                         // 4

    // 5: codes.
    const QVariantMap record = firstImage.isEmpty() ? QVariantMap() : NSURL_QAVOXMP::qavoXMP(firstImage).value_or(QVariantMap());
    // The group code in the first photo's metadata comes first, then its "cCode".
    QString groupCode = stringValue(record, QStringLiteral("groupCode"));
    if (groupCode.isEmpty())
        groupCode = stringValue(record, QStringLiteral("cCode"));
    QStringList groupMembers = record.value(QStringLiteral("groupCodeMembers")).toStringList();
    const QString browserCode = a.browser ? a.browser->customerCode() : QString();
    // The browser's code wins; the file name of the first photo is asked only when the browser has
    // none.
    QString customerCode = browserCode;
    if (customerCode.isEmpty() && !firstImage.isEmpty())
        customerCode = customerCodeForFileName(firstImage.fileName());
    // Only when the photo itself names no group. The browser's code becomes the group code just
    // when there are members, so a single customer does not turn into a group.
    if (controller->canAddCustomers() && groupCode.isEmpty() && a.browser) {
        groupMembers = a.browser->multiCodeMembers();
        groupCode = groupMembers.isEmpty() ? QString() : browserCode;
    }
    // The group needs both the setting and a code, while the customer code below is set in either
    // case, even when empty.
    if (defaults.boolForKey(kPrefGroupCodesModeKey) && !groupCode.isEmpty()) {
        a.job->setGroupCode(groupCode);
        a.job->setGroupCodeMembers(groupMembers);
    }
    a.job->setCustomerCode(customerCode);

    // 6: an unsaved template is saved into the temporary folder, and its saved form is used.
    if (controllerTemplate && controllerTemplate->hasUnsavedChanges()) {
        // Without any URL the template has no name to reuse, and a random one keeps it from
        // colliding with other files in the temporary folder.
        QUrl source = templateURL.isEmpty() ? controllerTemplate->documentURL() : templateURL;
        QString name = source.isEmpty() ? QString() : templatePath(source);
        if (name.isEmpty())
            name = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".xml");
        const QUrl target = QUrl::fromLocalFile(QDir(QAVO::temporaryDirectory().toLocalFile()).filePath(name));
        // The name may contain subfolders, which need not exist yet in the temporary folder.
        QDir().mkpath(QFileInfo(target.toLocalFile()).path());
        // Keeps hold of the unsaved template, since the callback reassigns controllerTemplate and
        // still needs the former document's URL.
        QAVO_TemplatePtr saved = controllerTemplate;
        // The callback must run before saveChangesToURL() returns: it captures local variables by
        // reference, and step 7 reads the controllerTemplate it sets. When saving or loading
        // fails, the unsaved template stays in use and the assembly goes on.
        controllerTemplate->saveChangesToURL(target, [&](const QUrl& written, const Error& error) {
            if (written.isEmpty() || error) {
                Logger::error(QStringLiteral("Failed to save the unsaved template %1: %2").arg(Logger::escaped(target.toLocalFile()), Logger::escaped(error.localizedDescription())));
                return;
            }
            if (QAVO_TemplatePtr loaded = QAVO_Template::instanceWithXMLObject(written)) {
                // The loaded document comes from the temporary folder, so the URL of the template
                // it stands for is carried over.
                loaded->setDocumentURLOriginal(saved->documentURL());
                controllerTemplate = loaded;
            }
        });
    }
    // A copy, so that the photo effect of step 8 is not set on the template it was taken from.
    if (controllerTemplate && !copyItems)                                              // 7
        a.job->setInputTemplate(controllerTemplate->copy());
    const QVariant effect = defaults.objectForKey(kPrefSelectedPhotoEffectKey);        // 8
    if (effect.isValid() && a.job->inputTemplate())
        a.job->inputTemplate()->setPhotoEffect(effect.toString());

    // Comes after steps 7 and 8 because a package made without a selection takes the job's input
    // template.
    if (QAVO_PackagePtr package = packageForSender(a, request))                        // 9
        a.job->addPackages({package});
    if (a.job->packages().isEmpty())                                                   // 10
        return result;
    // Must come before step 14, where photoPath() asks the job for its base to shorten the photo
    // paths.
    if (a.browser)                                                                     // 11
        a.job->setUrlImagesBase(a.browser->todaysFolderParentFolder());
    // Runs before the e-mail prompt and the photo steps; the first package the browser rejects
    // shows its alert and ends the assembly.
    for (const QAVO_PackagePtr& package : a.job->packages()) {                         // 12
        Error error;
        if (a.browser && !a.browser->verifyMarkedImagesForPackage(package, &error)) {
            MRVKLN_AlertNotification::displayErrorAlert(error);
            return result;
        }
    }

    QVariantMap keyedTexts = a.job->inputTemplate() ? a.job->inputTemplate()->keyedTexts() : QVariantMap();   // 13
    QVariantMap replacements;                                                          // 14
    // Empty unless the request asks for keyed images and a template is left after step 4; steps 14
    // and 19 choose their branch by it.
    const QVariantMap keyedSlots = request.useKeyedImages && controllerTemplate ? controllerTemplate->keyedImagesValid() : QVariantMap();
    // One of three cases applies: bare image items, the template's keyed slots, or the first photo
    // alone as "image1".
    if (copyItems) {
        QVariantList items;
        for (QAVO_ImageURL* item : request.imageItems)
            if (item)
                items.append(QVariant(item->URL()));
        // The preview list is expected beside the first photo under the customer code, such as
        // "A12_preview.plist" for code A12. It is added by name, without a look at the disk.
        if (!firstImage.isEmpty())
            items.append(QVariant(QUrl::fromLocalFile(QFileInfo(firstImage.toLocalFile()).dir().filePath(
                QStringLiteral("%1_preview.plist").arg(customerCode)))));
        a.addImagesOnce(items);
    } else if (!keyedSlots.isEmpty()) {
        for (auto slot = keyedSlots.cbegin(); slot != keyedSlots.cend(); ++slot) {
            // A non-empty string is taken as a file path and becomes a job path; other values go
            // into the replacements unchanged.
            const bool isPath = slot.value().metaType().id() == QMetaType::QString && !slot.value().toString().isEmpty();
            replacements.insert(slot.key(), isPath ? QVariant(a.photoPathApplyingVideoRule(QUrl::fromLocalFile(slot.value().toString())))
                                                   : slot.value());
        }
    } else if (!firstImage.isEmpty()) {
        replacements.insert(QStringLiteral("image1"), a.photoPathApplyingVideoRule(firstImage));
    }
    if (QAVO_TemplatePtr input = a.job->inputTemplate())
        replacements.insert(QStringLiteral("templateInput"), QVariant::fromValue(input));

    const QString photographer = defaults.stringForKey(kPrefPhotographerKey);         // 15
    const QString locationID = defaults.stringForKey(kPrefLocationIDKey);
    // The record needs both account and location; with either missing, the result carries no
    // prepaid record and the purchase count in step 16 is skipped.
    if (!photographer.isEmpty() && !locationID.isEmpty()) {
        QString session = a.browser ? a.browser->sessionID() : QString();
        // Without a session from the browser a new random one is made, so the field is not left
        // empty.
        if (session.isEmpty())
            session = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        result.prepaidRecord = QVariantMap{{QStringLiteral("account"), photographer},
                                           {QStringLiteral("locationid"), locationID},
                                           {QStringLiteral("code"), customerCode},
                                           {QStringLiteral("macposid"), session},
                                           {QStringLiteral("heroimage"), firstImage.fileName()}};
    }

    // Starts with the current photo and only gains flags: an output asking for marked photos adds
    // them to the current one and does not replace it.
    qint64 whatToPrint = QAVO_Output::WhatToPrintCurrent;                              // 16
    for (const QAVO_PackagePtr& package : a.job->packages()) {
        auto document = std::dynamic_pointer_cast<QAVO_PackageDocument>(package);
        if (!document)
            continue;
        if (document->openQavoBrowser()) {
            // A missing customer code shows an alert but does not stop the job; an empty prompt
            // function is passed over silently.
            if (!customerCode.isEmpty()) {
                if (promptForEmail)
                    promptForEmail(customerCode);
            } else {
                MRVKLN_AlertNotification::displayErrorAlert(
                    Error(kQAVOErrorDomain, 19, QStringLiteral("Failed to prompt for email\n\nNo customer name found;")));
            }
        }
        // One package asking for it is enough; a later package does not reset it.
        if (document->promptForNextCustomer())
            result.promptForNextCustomer = true;
        // Gathers the canvas texts of this package; when two outputs use the same key, the later
        // output's text stays.
        QVariantMap packageTexts;
        for (const QAVO_OutputPtr& output : document->outputs()) {
            whatToPrint |= output->whatToPrint();
            QAVO_TemplatePtr canvas = output->canvasTemplate();
            if (!canvas)
                continue;
            const QVariantMap texts = canvas->keyedTexts();
            for (auto text = texts.cbegin(); text != texts.cend(); ++text)
                packageTexts.insert(text.key(), text.value());
            // Only the missing orientation is looked up, so a layout the canvas already has is
            // left alone.
            if (!canvas->layoutPortrait())
                a.completeOrientation(canvas, false);
            if (!canvas->layoutLandscape())
                a.completeOrientation(canvas, true);
        }
        // The canvas texts win over those gathered so far. With {a: 1, b: 2} from the input
        // template and {b: 3} from a canvas, the result is {a: 1, b: 3}. It is then the starting
        // point for the next package, whose texts win in turn.
        if (!packageTexts.isEmpty()) {
            for (auto text = keyedTexts.cbegin(); text != keyedTexts.cend(); ++text)
                if (!packageTexts.contains(text.key()))
                    packageTexts.insert(text.key(), text.value());
            keyedTexts = packageTexts;
        }
        // With several packages, the last one that has a count sets "purchased".
        if (result.prepaidRecord && !document->prepaidDownloadCount().isEmpty())
            result.prepaidRecord->insert(QStringLiteral("purchased"), document->prepaidDownloadCount());
    }
    // The items were added in step 14, so with no flag left step 19 adds no further photos.
    if (copyItems)                                                                     // 17
        whatToPrint = 0;
    // Inserted last, so a text whose key equals that of a photo slot takes the slot's place.
    for (auto text = keyedTexts.cbegin(); text != keyedTexts.cend(); ++text)          // 18
        replacements.insert(text.key(), text.value());
    a.job->addReplacements(replacements);

    // 19: photos.
    QList<QPointer<QAVO_ImageURL>> unmark;
    // Held by guarded pointers because the result outlives this call and the browser's items may
    // be gone by the time they are unmarked.
    auto toUnmark = [&unmark](const QList<QAVO_ImageURL*>& items) {
        for (QAVO_ImageURL* item : items)
            unmark.append(item);
    };
    if ((whatToPrint & QAVO_Output::WhatToPrintMarked) && a.browser) {
        const QList<QAVO_ImageURL*> marked = a.browser->imageItemsMarked();
        if (!marked.isEmpty()) {
            toUnmark(marked);
            QVariantList items;
            for (QAVO_ImageURL* item : marked) {
                // The video rule is applied by hand here, because photoPathApplyingVideoRule()
                // would put the movie among the ordinary photos and not the marked ones.
                const QUrl movie = movieForThumbnail(item->URL());
                if (!movie.isEmpty()) {
                    a.job->addMarkedImages({QVariant(movie)});
                    a.videoThumbnails.append(photoPath(a.job, item->URL()));
                }
                item->setTemplate(a.job->inputTemplate());
                items.append(QVariant::fromValue(QAVO_JobDocument::ImageObject{item->URL(), a.job->inputTemplate()}));
            }
            a.job->addMarkedImages(items);
        }
    }
    if ((whatToPrint & QAVO_Output::WhatToPrintAll) && a.browser) {
        const QList<QAVO_ImageURL*> all = a.browser->imageItemsAll();
        toUnmark(all);
        QVariantList items;
        for (QAVO_ImageURL* item : all) {
            // Called for its effect, not its path: it adds the movie of a thumbnail and notes the
            // thumbnail.
            a.photoPathApplyingVideoRule(item->URL());
            item->setTemplate(a.job->inputTemplate());
            items.append(QVariant::fromValue(QAVO_JobDocument::ImageObject{item->URL(), a.job->inputTemplate()}));
        }
        a.addImagesOnce(items);
    }
    if ((whatToPrint & QAVO_Output::WhatToPrintCurrent) && !copyItems) {
        if (!keyedSlots.isEmpty()) {
            QList<QUrl> urls;
            for (const QVariant& value : keyedSlots) {
                const QUrl url = QUrl::fromLocalFile(value.toString());
                // The same test as in step 14 picks the slots that hold a path. A photo used in
                // two slots is listed once.
                if (value.metaType().id() == QMetaType::QString && !value.toString().isEmpty() && !urls.contains(url))
                    urls.append(url);
            }
            QVariantList items;
            for (const QUrl& url : urls)
                items.append(QVariant(url));
            a.addImagesOnce(items);
            if (a.browser)
                toUnmark(a.browser->imageItemsForURLs(urls));
        } else {
            if (!firstImage.isEmpty())
                a.addImagesOnce({QVariant(firstImage)});
            // These are the items the browser reports as current, which need not be the request's
            // image items.
            if (a.browser)
                toUnmark(a.browser->imageItemsCurrent());
        }
    }
    // With the setting off, the gathered items are not passed on and the result's list stays as it
    // was.
    if (defaults.boolForKey(kPrefAutoUnmarkKey))
        result.unmark = unmark;

    // 20: the input template gets at most one layout for a photo it has no matching layout for.
    addOrientationLayout(a.job, listTemplate, true, true, a.allowImageSettings);
    a.job->setVideoThumbnails(a.videoThumbnails);                                     // 21
    result.job = a.job;
    return result;
}

void QAVO_JobAssembly::addOrientationLayout(const QAVO_JobDocumentPtr& job, const QAVO_TemplatePtr& listTemplate,
                                            bool skipListOriginal, bool copyPhotoEffect, bool allowImageSettings)
{
    // Does nothing without an input template, which is the case in image-items mode, or without a
    // list template to find counterparts with.
    const QAVO_TemplatePtr input = job ? job->inputTemplate() : nullptr;
    if (!input || !listTemplate)
        return;
    bool added = false;
    job->enumerateImagesUsingBlock([&](const QUrl& photo) {
        // The enumeration runs on through the remaining photos, so this flag is what limits the
        // input template to one layout.
        if (added || input->hasMatchingLayoutForImage(photo))
            return;
        bool isLandscape = false;
        const QUrl counterpart = listTemplate->filePathForTemplateNamedForMatchingOrientationOfImage(QVariant(photo), &isLandscape);
        // A refused counterpart does not set the flag, so a later photo may still bring a layout.
        // With skipListOriginal, the file the list template came from is not added as its own
        // counterpart.
        if (counterpart.isEmpty() || (skipListOriginal && counterpart == listTemplate->documentURLOriginal()))
            return;
        input->addLayoutAtURL(counterpart, isLandscape);
        Logger::debug(QStringLiteral("matcher is %1").arg(Logger::escaped(counterpart.fileName())));
        // The flag is set below even when loading fails, because the layout has already been added
        // to the input template.
        if (QAVO_TemplatePtr loaded = QAVO_Template::instanceWithXMLObject(counterpart)) {
            if (copyPhotoEffect)
                loaded->setPhotoEffect(input->photoEffect());
            if (!allowImageSettings)
                loaded->setImageSettings(QString());
            job->addTemplates({loaded});
        }
        added = true;
    });
}

QAVO_JobDocumentPtr QAVO_JobAssembly::assembleForPackagePLU(WorkflowViewControllerQV* controller, const QString& pluCode,
                                                            const QUrl& image, qint64 quantity)
{
    const QAVO_PackagePtr fromCatalogue = QAVO::packageForPLU(pluCode);
    // The job's own copy: setting the quantity must not change the catalogue's package.
    auto package = fromCatalogue ? std::dynamic_pointer_cast<QAVO_PackageDocument>(fromCatalogue->copy()) : nullptr;
    // An unknown PLU code gives null without an alert or a log line here, so the caller has to
    // handle it.
    if (!controller || !package)
        return nullptr;
    ImageBrowserViewController* browser = controller->imageBrowserViewController();
    QAVO_JobDocumentPtr job = QAVO_JobDocument::make();
    QAVO_TemplatePtr listTemplate;
    if (TemplateFileObjectController* list = controller->templatesListViewController(); list && list->templateObject())
        listTemplate = list->templateObject()->copy();
    // Takes the controller's template as it stands; the saving of unsaved changes done in step 6
    // of assemble() has no counterpart here.
    if (QAVO_TemplatePtr shown = controller->templateObject())
        job->setInputTemplate(shown->copy());
    const QVariant effect = Defaults::standard().objectForKey(kPrefSelectedPhotoEffectKey);
    if (effect.isValid() && job->inputTemplate())
        job->inputTemplate()->setPhotoEffect(effect.toString());
    package->setQuantityMultiplier(quantity);
    job->addPackages({package});
    // Without a browser the job is still made, only with no images base set here.
    if (browser)
        job->setUrlImagesBase(browser->todaysFolderParentFolder());

    // The keyed image values go in as the template gives them, without the path shortening and
    // video rule of assemble().
    QVariantMap replacements = job->inputTemplate() ? job->inputTemplate()->keyedImagesValid() : QVariantMap();
    if (QAVO_TemplatePtr input = job->inputTemplate())
        replacements.insert(QStringLiteral("templateInput"), QVariant::fromValue(input));
    // Precedence is the reverse of assemble(): the input template's texts stay, and a canvas only
    // fills in missing keys. Among the outputs, the first one to bring a key wins.
    QVariantMap keyedTexts = job->inputTemplate() ? job->inputTemplate()->keyedTexts() : QVariantMap();
    // Starts empty, unlike in assemble(), so a package that asks only for marked photos does not
    // also get the current one.
    qint64 whatToPrint = 0;
    for (const QAVO_OutputPtr& output : package->outputs()) {
        whatToPrint |= output->whatToPrint();
        if (QAVO_TemplatePtr canvas = output->canvasTemplate()) {
            const QVariantMap texts = canvas->keyedTexts();
            for (auto text = texts.cbegin(); text != texts.cend(); ++text)
                if (!keyedTexts.contains(text.key()))
                    keyedTexts.insert(text.key(), text.value());
        }
    }
    for (auto text = keyedTexts.cbegin(); text != keyedTexts.cend(); ++text)
        replacements.insert(text.key(), text.value());
    job->addReplacements(replacements);

    // A package whose outputs ask for nothing still prints the paid photo.
    if (whatToPrint == 0)
        whatToPrint = QAVO_Output::WhatToPrintCurrent;
    // The register paid for this photo: not whatever the browser shows when the reply comes.
    if (!image.isEmpty()) {
        // The photo can go into both lists when the outputs ask for marked and other photos. An
        // empty URL adds none, and the job is returned all the same.
        if (whatToPrint & QAVO_Output::WhatToPrintMarked)
            job->addMarkedImages({QVariant(image)});
        // "All" and "current" mean the same here, the one paid photo, which is therefore added
        // once even if both flags are set.
        if (whatToPrint & (QAVO_Output::WhatToPrintAll | QAVO_Output::WhatToPrintCurrent))
            job->addImages({QVariant(image)});
    }
    // Runs after the photo was added, since it looks for one without a matching layout. Here the
    // list template's original file is allowed as counterpart, and the photo effect is not copied
    // to the loaded template.
    addOrientationLayout(job, listTemplate, false, false, controller->allowTemplateImageSettings());
    return job;
}
