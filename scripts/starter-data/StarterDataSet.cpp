/*
 * Builds a small working set of print data from one Plan: a page template with its preview, one or
 * two outputs, a package of those outputs, and the settings that point at them. writeDataTree
 * saves each document, waits for the writer's answer and loads the template and the outputs again
 * before building on them. writeStationSettings then stores the hot folder, the default preview
 * and the package button. The two share no state but the Plan, so they must be given the same one
 * for paths and PLU to agree. dataTreeHasContent tells whether the data folder already holds
 * anything.
 */
#include "StarterDataSet.h"

#include "FileObjectViewController.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PackageButtonLayout.h"
#include "QAVO_PackageDocument.h"
#include "QAVO_PrintToFileSet.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_Template.h"

#include "Defaults.h"
#include "Error.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QThread>
#include <QUrl>

#include <functional>

const QString StarterDataSet::kProcessorIdentifier = QStringLiteral("com.vantorel.QAVO-Processor64");
const QString StarterDataSet::kButtonSetName = QStringLiteral("Main");

namespace {

// The running flag goes into the processor's settings; the hot folder and auto-launch keys go into
// this program's. The data folder key is only read here.
const QString kIsRunningKey = QStringLiteral("qavoProcessorIsRunning");
const QString kHotFolderIndexKey = QStringLiteral("hotFolderIndex");
const QString kHotFolderURLKey = QStringLiteral("QavoWorkflow_url_HotFolder");
const QString kAutoLaunchProcessorKey = QStringLiteral("prefAutoLaunchQAVOProcessor");
const QString kDataFolderPathKey = QStringLiteral("prefQavoDirectoryPath");
// The limit applies to each wait, not to the whole run. With a printer queue, writeDataTree waits
// for five documents and one settings change, so slow writers could take it close to 180 seconds.
constexpr int kWriteTimeoutMs = 30000;

// Runs the event loop (and with it the main queue, where the writers answer) until the condition holds.
bool waitFor(const std::function<bool()>& condition, int timeoutMs)
{
    // The condition is tested before the deadline, so one that already holds returns true without
    // any event being processed. processEvents serves the calling thread only, so the caller must
    // be on the thread where the answers arrive. The short sleep keeps the loop from taking a full
    // core.
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

QString folderOf(const QUrl& url)
{
    // A URL that is not a local file gives an empty string. cleanPath drops a trailing slash,
    // among other things.
    return QDir::cleanPath(url.toLocalFile());
}

// Turns the asynchronous save into a blocking call. Success needs both a null error from the
// writer and a file present at the path. Unlike in failed(), why must not be null here;
// writeDataTree passes its own reason string.
bool saveDocument(QAVO_XML_object& document, const QString& path, QString* why)
{
    bool done = false;
    bool saved = false;
    document.saveChangesToURL(QUrl::fromLocalFile(path), [&](const QUrl&, const Error& error) {
        saved = error.isNull();
        if (!saved)
            *why = error.localizedDescription();
        // Set last, so that the result and the error text are settled by the time the wait ends.
        done = true;
    });
    if (!waitFor([&] { return done; }, kWriteTimeoutMs))
        *why = QStringLiteral("no answer from the writer");
    return saved && QFileInfo::exists(path);
}

// Returns false in every case, so a caller can store the message and leave in one statement. A
// null why just drops the text.
bool failed(QString* why, const QString& text)
{
    if (why)
        *why = text;
    return false;
}

// The data folder the station will use: the stored one, else the registered one.
QString dataFolderPath()
{
    const QString stored = Defaults::standard().stringForKey(kDataFolderPathKey);
    if (!stored.isEmpty())
        return stored;
    const QAVO_RegisteredDefaults::Entry* entry = QAVO_RegisteredDefaults::entryForKey(kDataFolderPathKey);
    // Empty when the key is neither stored nor registered; dataTreeHasContent takes that as no
    // content.
    return entry ? QAVO_RegisteredDefaults::valueOfEntry(*entry).toString() : QString();
}

} // namespace

bool StarterDataSet::dataTreeHasContent(QString* what)
{
    const QString root = dataFolderPath();
    if (root.isEmpty() || !QFileInfo(root).isDir())
        return false;
    // Hidden and system entries are included, so a tree holding nothing but a dot file still
    // counts as having content.
    QDirIterator walk(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QFileInfo item(walk.next());
        // Plain folders don't count, so a tree of empty directories is reported as empty. A
        // symbolic link counts even if it leads to a folder, since the iterator does not follow it
        // and its contents would go unseen.
        if (item.isDir() && !item.isSymLink())
            continue;
        if (what)
            *what = item.filePath();
        return true;
    }
    return false;
}

QString StarterDataSet::previewTemplateFile(const Plan& plan)
{
    const QDir previews(folderOf(QAVO::qavoDirectoryTemplatesPreviewTemplates()));
    // Both writers get the path from here, so the file saved and the default stored in the
    // settings match. Category "C" and template "T" give C/T.xml under the preview templates
    // folder.
    return previews.filePath(plan.previewCategory + QLatin1Char('/') + plan.templateName + QStringLiteral(".xml"));
}

QString StarterDataSet::packageFile(const Plan& plan)
{
    // PLU "100" and name "Basic" give 100_Basic.xml.
    return QDir(folderOf(QAVO::qavoDirectoryPackages())).filePath(plan.packagePLU + QLatin1Char('_') + plan.packageName + QStringLiteral(".xml"));
}

// Works from the inside out, because each document needs the one before it: template, outputs,
// package, then settings. A failure returns at once and leaves the files saved so far on disk.
bool StarterDataSet::writeDataTree(const Plan& plan, Written* written, QString* why)
{
    Written made;
    QString reason;
    // The template: a white 4x6 page, the customer's name above the photo. Without its own
    // background the page's uncovered parts would print black.
    const QAVO_TemplatePtr page = QAVO_Template::containerWithFrame(QRectF(0, 0, plan.pageWidth, plan.pageHeight));
    page->setObject(plan.templateName, QStringLiteral("name"));
    page->setBackgroundColorCode(QStringLiteral("FFFFFF"));
    page->setHasBackground(true);
    // Leaves 30 units free at the left, right and bottom. On a 400 by 600 page the slot is 340 by
    // 370 and ends at y 570, while the name's band covers y 40 to 160, clear of the slot's top at
    // 200.
    const QRectF slot(30, 200, plan.pageWidth - 60, plan.pageHeight - 230);
    const QAVO_TemplatePtr photo = page->addLayerOfType(QAVO_Template::LayerTypeImage);
    photo->setFrame(slot);
    photo->setKey(QStringLiteral("image1"));
    photo->setZLevelString(QStringLiteral("100"));
    // The customer's name is the first part of the photo's file name ("<customer>_<index>.jpg").
    const QAVO_TemplatePtr name = page->addLayerOfType(QAVO_Template::LayerTypeStamp);
    name->setFrame(QRectF(30, 40, plan.pageWidth - 60, 120));
    name->setKey(QStringLiteral("customfilenamepartA"));
    name->setKeyImage(QStringLiteral("image1"));
    name->setFontName(QStringLiteral("Helvetica"));
    name->setFontSize(QString::number(plan.nameFontSize));
    name->setTextColorCode(QStringLiteral("000000"));
    name->setHasBackground(true);   // black on white
    name->setBackgroundColorCode(QStringLiteral("FFFFFF"));
    name->setBackgroundOpacity(1);
    name->setZLevelString(QStringLiteral("200"));
    // Outputs name their templates by file name, which is looked for in the print templates.
    made.templateFile =
        QDir(folderOf(QAVO::qavoDirectoryTemplatesPrintTemplates())).filePath(plan.templateName + QStringLiteral(".xml"));
    QDir().mkpath(QFileInfo(made.templateFile).path());
    if (!saveDocument(*page, made.templateFile, &reason))
        return failed(why, QStringLiteral("the template was not written: ") + reason);
    // The outputs are given this reloaded copy, not the page in memory, so a file that cannot be
    // loaded stops the run here.
    const QAVO_TemplatePtr saved = QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(made.templateFile));
    if (!saved)
        return failed(why, QStringLiteral("the template does not read back"));
    // The preview is the photo slot alone: the workflow window shows the customer's photo in it,
    // and a job composes the photo through it (the job's input template) before the page places the
    // result in its slot. The page itself would put a second page, name and all, into the slot.
    const QAVO_TemplatePtr preview = QAVO_Template::containerWithFrame(QRectF(QPointF(0, 0), slot.size()));
    preview->setObject(plan.templateName, QStringLiteral("name"));
    const QAVO_TemplatePtr previewPhoto = preview->addLayerOfType(QAVO_Template::LayerTypeImage);
    previewPhoto->setFrame(QRectF(QPointF(0, 0), slot.size()));
    previewPhoto->setKey(QStringLiteral("image1"));
    previewPhoto->setZLevelString(QStringLiteral("100"));
    made.previewTemplateFile = previewTemplateFile(plan);
    QDir().mkpath(QFileInfo(made.previewTemplateFile).path());
    if (!saveDocument(*preview, made.previewTemplateFile, &reason))
        return failed(why, QStringLiteral("the preview template was not written: ") + reason);

    // The outputs: the marked photos on the queue, and into the print-to-file set.
    struct OutputPlan
    {
        QString name;
        std::shared_ptr<QAVO_Destination> destination;
    };
    QList<OutputPlan> plans;
    // An empty queue name means no printer output; the package then holds just the file output.
    if (!plan.queue.isEmpty()) {
        const auto printer = std::make_shared<QAVO_Destination>();
        printer->setKind(QAVO_Destination::KindPrinter);
        printer->setValuesDict({{QStringLiteral("queue"), plan.queue},
                                {QStringLiteral("copies"), QString::number(plan.copies)},
                                {QStringLiteral("paperID"), plan.paperID},
                                {QStringLiteral("papersize"), QStringLiteral("4x6")},
                                {QStringLiteral("orientation"), QStringLiteral("0")}});
        plans.append({plan.printOutputName, printer});
    }
    // The path stays empty because the destination goes by the set's name. The folder is put on
    // that set further down.
    plans.append({plan.fileOutputName, QAVO_Destination::destinationWithFilepath(QString(), plan.printToFileSet)});
    QList<QAVO_OutputPtr> outputs;
    for (const OutputPlan& output : plans) {
        const auto document = QAVO_OutputDocument::make();
        document->setName(output.name);
        document->setWidth(plan.pageWidth);
        document->setHeight(plan.pageHeight);
        document->setIndexWhatToPrint(1);   // the marked photos
        document->addTemplates({{QAVO_OutputDocument::kDefaultSlotName, saved}});
        document->addDestinations({output.destination});
        const QString path = QDir(folderOf(QAVO::qavoDirectoryOutputs())).filePath(output.name + QStringLiteral(".xml"));
        if (!saveDocument(*document, path, &reason))
            return failed(why, QStringLiteral("the output %1 was not written: %2").arg(output.name, reason));
        const auto again = QAVO_OutputDocument::instanceWithXMLObject(QUrl::fromLocalFile(path));
        // Exactly one destination was added, so any other number means the file did not keep it.
        // The package is built from these reloaded outputs.
        if (!again || again->destinations().size() != 1)
            return failed(why, QStringLiteral("the output %1 does not read back").arg(output.name));
        outputs.append(again);
        made.outputFiles.append(path);
    }

    // The package of the outputs, named by its PLU and name.
    const auto package = QAVO_PackageDocument::make();
    package->setObject(plan.packageName, QStringLiteral("name"));
    package->setPluCode(plan.packagePLU);
    package->setPrice(plan.price);
    package->addOutputs(outputs);
    made.packageFile = packageFile(plan);
    if (!saveDocument(*package, made.packageFile, &reason))
        return failed(why, QStringLiteral("the package was not written: ") + reason);

    // The print-to-file set, as the preferences keep it, in this program's settings and the
    // processor's, whose queue runs from its first start.
    QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(plan.printToFileSet);
    if (set.isNull())
        return failed(why, QStringLiteral("no print-to-file set ") + plan.printToFileSet);
    QDir().mkpath(plan.printToFileFolder);
    Defaults& defaults = Defaults::standard();
    // Taken before the setters run, so the wait below can tell when their change has reached the
    // stored settings.
    const QVariant before = defaults.objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey);
    set.setURL(QUrl::fromLocalFile(plan.printToFileFolder));
    set.setNameFormat(QStringLiteral("Image + Template"));
    set.setFileFormat(QStringLiteral("public.jpeg"));
    set.setUploadFolder(QString());
    set.setOverwriteExisting(false);
    waitFor([&] { return defaults.objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey) != before; }, kWriteTimeoutMs);
    Error error;
    if (!defaults.synchronize(&error))
        return failed(why, QStringLiteral("the settings were not written: ") + error.localizedDescription());
    Defaults processor(kProcessorIdentifier);
    processor.setBool(kIsRunningKey, true);
    // Copied from this program's settings so that both hold the same sets. It has to come after
    // the wait, or the old value would be handed on.
    processor.setObject(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey, defaults.objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey));
    if (!processor.synchronize(&error))
        return failed(why, QStringLiteral("the processor's settings were not written: ") + error.localizedDescription());
    // Filled only when every step has succeeded; on failure the caller's structure stays
    // untouched. Null is accepted.
    if (written)
        *written = made;
    return true;
}

bool StarterDataSet::writeStationSettings(const Plan& plan, const QString& hotFolder, QString* why)
{
    // mkpath also succeeds if the folder already exists, so a repeated run is fine.
    if (!QDir().mkpath(hotFolder))
        return failed(why, QStringLiteral("the hot folder %1 cannot be made").arg(hotFolder));
    Defaults& defaults = Defaults::standard();
    defaults.setInteger(kHotFolderIndexKey, 0);
    defaults.setURL(kHotFolderURLKey, QUrl::fromLocalFile(hotFolder));
    defaults.setBool(kAutoLaunchProcessorKey, true);
    // The path is split into folder and file name because the two are stored under separate keys.
    // Nothing here checks that the file exists; writeDataTree is what creates it.
    const QFileInfo preview(previewTemplateFile(plan));
    defaults.setURL(FileObjectViewController::kDefaultSubfolderKey, QUrl::fromLocalFile(preview.absolutePath()));
    defaults.setString(FileObjectViewController::kDefaultFilenameKey, preview.fileName());
    // One set, shown: its first button is the package.
    defaults.setObject(QAVO_PackageButtonLayout::kButtonSetsKey,
                       QVariantList{QVariantMap{{kButtonSetName, QVariantMap{{QStringLiteral("0"), kButtonSetName},
                                                                             {QStringLiteral("0.0.0"), plan.packagePLU}}}}});
    // Has to equal the name used as the key in the map above, which is why both use
    // kButtonSetName.
    defaults.setString(QAVO_PackageButtonLayout::kButtonSetsCurrentKey, kButtonSetName);
    Error error;
    if (!defaults.synchronize(&error))
        return failed(why, QStringLiteral("the station's settings were not written: ") + error.localizedDescription());
    return true;
}
