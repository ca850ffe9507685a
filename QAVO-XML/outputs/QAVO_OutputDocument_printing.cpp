// Delivery to printers: straight to a CUPS queue, or as a print-job package that the print-center
// program prints from its pending folder.
#include "QAVO_OutputDocument.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Image.h"
#include "MRVKLN_OrderNumber.h"
#include "MRVKLN_PrintPage.h"
#include "MRVKLN_PrintPage_DNP.h"
#include "MRVKLN_PropertyListText.h"
#include "OutputDelivery_p.h"
#include "OutputPaths_p.h"
#include "QAVO.h"
#include "QAVO_DataExporterModel.h"
#include "QAVO_Destination.h"
#include "QAVO_Package.h"
#include "QAVO_PrintCenterPath.h"
#include "dnp-photo.h"

#include "Defaults.h"
#include "Paths.h"
#include "PathConfinement.h"
#include "Plist.h"
#include "SharedFolderFile.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

// Turns a rendered image into prints by one of two routes, chosen by whether the destination's
// printer queue is null. Both routes first settle the copy count and write the image under a
// unique name in a temporary folder that is kept for the whole process. The queue route matches
// the stored queue to a known printer, filters the stored options, submits the file and deletes
// it. The other route builds a package folder around the image and moves it into the pending
// folder as its last step. The cached temporary folder and the updates of the queue translations
// are shared between deliveries, each under its own mutex.
const QString QAVO_OutputDocument::kDefaultsErrorDomain = QStringLiteral("defaults");
// Key of a dictionary in the defaults that maps a queue name as a destination stores it to the
// queue that was found to stand in for it.
const QString QAVO_OutputDocument::kPrinterQueueTranslationKey = QStringLiteral("printerQueueTranslation");
const QString QAVO_OutputDocument::kPrintCopiesSetting = QStringLiteral("qavo_printCopies");

namespace {

const QString kQueueSeparator = QStringLiteral("___");
// 16 MiB, the limit given when a job bundle's page description is read into memory.
constexpr qint64 kMaxBundlePlistBytes = 16 * 1024 * 1024;

// The translation is read, extended and written back whole, one delivery at a time, so that two
// deliveries finding printers together keep both entries.
void noteQueueTranslation(const QString& queue, const QString& printerQueue)
{
    // Allocated once and never deleted, so a delivery still running while static objects are
    // destroyed at exit finds a valid mutex.
    static QMutex* mutex = new QMutex;
    QMutexLocker lock(mutex);
    QVariantMap translation = Defaults::standard().dictionaryForKey(QAVO_OutputDocument::kPrinterQueueTranslationKey);
    // An existing entry for the same queue is replaced, so a translation that no longer leads to a
    // printer is corrected by the next successful search.
    translation.insert(queue, printerQueue);
    Defaults::standard().setObject(QAVO_OutputDocument::kPrinterQueueTranslationKey, translation);
}

struct TemporaryFolder
{
    // Guards path, including the check that the folder still exists and its creation.
    QMutex mutex;
    QString path;
};

TemporaryFolder& temporaryFolder()
{
    static TemporaryFolder* folder = new TemporaryFolder;
    return *folder;
}

// Builds an error in the defaults domain. The codes used with it are -34 when there is no usable
// image name, -35 when there is no pending folder and -36 when the queue print failed.
Error fail(qint64 code, const QString& description)
{
    return Error(QAVO_OutputDocument::kDefaultsErrorDomain, code, description);
}

// A paper name is one name part of the temporary file's name.
QString paperPart(const QString& paper)
{
    // A slash would split the file name into folders: "10/15" becomes "10_15". A destination
    // without a paper size gives "image".
    QString part = paper.isEmpty() ? QStringLiteral("image") : paper;
    part.replace(u'/', u'_').replace(QChar(u'\0'), u'_');
    return part;
}

// A destination's stored queue settings travel in job bundles, so they may only say how the page
// is printed: the job-template options CUPS documents, and a printer driver's own options (PPD
// keywords, written with a capital: "ColorModel", "StpLaminate"). Never a job-control or server
// option ("job-hold-until", "job-priority", "job-sheets", "requesting-user-name", "notify-...",
// "document-format", "raw"), nor the station's own settings ("qavo_...") or the other platform's
// ("com.apple....").
bool isJobTemplateOption(const QString& key)
{
    static const QSet<QString> documented{
        QStringLiteral("media"), QStringLiteral("media-col"), QStringLiteral("media-source"), QStringLiteral("media-type"),
        QStringLiteral("orientation-requested"), QStringLiteral("landscape"), QStringLiteral("copies"),
        QStringLiteral("collate"), QStringLiteral("multiple-document-handling"), QStringLiteral("sides"),
        QStringLiteral("number-up"), QStringLiteral("number-up-layout"), QStringLiteral("page-border"),
        QStringLiteral("page-ranges"), QStringLiteral("page-set"), QStringLiteral("outputorder"),
        QStringLiteral("output-bin"), QStringLiteral("fit-to-page"), QStringLiteral("print-scaling"),
        QStringLiteral("scaling"), QStringLiteral("natural-scaling"), QStringLiteral("ppi"), QStringLiteral("position"),
        QStringLiteral("mirror"), QStringLiteral("print-quality"), QStringLiteral("print-color-mode"),
        QStringLiteral("print-rendering-intent"), QStringLiteral("printer-resolution"), QStringLiteral("finishings"),
        QStringLiteral("page-left"), QStringLiteral("page-right"), QStringLiteral("page-top"), QStringLiteral("page-bottom"),
        QStringLiteral("brightness"), QStringLiteral("gamma"), QStringLiteral("hue"), QStringLiteral("saturation"),
        QStringLiteral("cupsPrintQuality")};
    // One capital followed by at most 63 letters or digits, so "ColorModel" passes while
    // "job-priority" fails on its first letter. "cupsPrintQuality" starts in lower case and
    // therefore has to be in the list above.
    static const QRegularExpression driverKeyword(QStringLiteral("^[A-Z][A-Za-z0-9]{0,63}$"));
    return documented.contains(key) || driverKeyword.match(key).hasMatch();
}

// Maps the stored orientation to the value of the IPP attribute orientation-requested. Any number
// other than 0 or 1 gives an empty string, which the caller takes as unknown and does not send.
QString orientationRequested(qint64 orientation)
{
    switch (orientation) {
    case 0: return QStringLiteral("3");   // portrait
    case 1: return QStringLiteral("4");   // landscape
    default: return {};
    }
}

bool removeFolder(const QString& path)
{
    // The empty path is handled first because QDir reads it as the working directory, which would
    // then be deleted with everything in it.
    return path.isEmpty() || QDir(path).removeRecursively();
}

// Builds <package>/Contents beside the image: the folder, the page description (`describe`), the
// image moved in; then moves the whole package into the pending folder, so that it appears there
// only complete. The first failure, or none.
Error assemblePackage(const QString& contents, const QUrl& image, const QUrl& pending, const QString& packagePath,
                      const std::function<bool(Error* error)>& describe)
{
    Error failure;
    // errno is read straight after the failed call, before another call can overwrite it.
    if (!QDir().mkpath(contents))
        return Error::fromErrno(errno, contents);
    // Runs once Contents exists and before the image is moved. When describe returns false it must
    // have filled the error, because callers take a null Error as success.
    if (!describe(&failure))
        return failure;
    // The image keeps its file name inside Contents. From here on it belongs to the package, so
    // removing the package folder removes the image too.
    if (!QFile::rename(image.toLocalFile(), QDir(contents).filePath(QFileInfo(image.toLocalFile()).fileName())))
        return Error::fromErrno(errno, image.toLocalFile());
    return MRVKLN_Extras_NSURL::moveItemToDirectory(QUrl::fromLocalFile(packagePath), pending);
}

} // namespace

// Returns the cached folder while it still exists and makes a new one if it was deleted meanwhile.
// The lock is held across check and creation, so two threads asking at once get the same folder.
QUrl QAVO_OutputDocument::temporaryDirectoryURL()
{
    TemporaryFolder& folder = temporaryFolder();
    QMutexLocker lock(&folder.mutex);
    if (!folder.path.isEmpty() && QFileInfo(folder.path).isDir())
        return QUrl::fromLocalFile(folder.path);
    Error error;
    folder.path = Paths::makePrivateTemporaryFolder(QStringLiteral("qavo-outputs"), &error);
    if (folder.path.isEmpty()) {
        Logger::error(QStringLiteral("error in %1:%2").arg(QLatin1String("+[QAVO_Output temporaryDirectoryURL]"), Logger::escaped(error.localizedDescription())));
        // The cached path is still empty here, so this delivery uses the general temporary folder
        // and the next call tries again to make a private one.
        return QUrl::fromLocalFile(Paths::temporaryFolder());
    }
    return QUrl::fromLocalFile(folder.path);
}

// Multiplies the destination's own count by the package quantity: 2 copies in a package of
// quantity 3 give 6. No value means a refusal, with the reason in error; a returned count is at
// least 1 and at most kMaxCount.
std::optional<qint64> QAVO_OutputDocument::copyCountForDestination(const QAVO_Destination& destination, Error* error) const
{
    const auto refuse = [&](const QString& why) -> std::optional<qint64> {
        if (error)
            *error = Error(kErrorDomain, kCopiesRefusedError,
                           QStringLiteral("The copies of destination %1 cannot be printed: %2").arg(destination.description(), why));
        return std::nullopt;
    };
    const QVariant stored = destination.valuesDict().value(QAVO_Destination::kCopiesKey);
    QString why;
    std::optional<qint64> copies = 1;
    // A missing setting or a blank string means one copy. Anything else must read as a whole
    // number from 0 to kMaxCount, or the delivery is refused rather than printed with a guessed
    // count.
    if (stored.isValid() && !(stored.typeId() == QMetaType::QString && stored.toString().trimmed().isEmpty()))
        copies = MRVKLN_OrderNumber::wholeOf(stored, 0, MRVKLN_OrderNumber::kMaxCount, &why);
    if (!copies)
        return refuse(why);
    // A stored 0 is accepted but prints one copy.
    qint64 count = std::max<qint64>(*copies, 1);
    const std::shared_ptr<QAVO_Package> owner = package();
    const std::optional<qint64> quantity = owner ? owner->quantityMultiplier() : std::nullopt;
    // A package of no quantity still prints what the destination asks.
    if (quantity && *quantity > 0)
        count *= *quantity;
    // Each factor may be acceptable alone while the product is not, so the limit is checked again
    // after the multiplication.
    if (count > MRVKLN_OrderNumber::kMaxCount)
        return refuse(QStringLiteral("%1 copies are more than %2").arg(count).arg(MRVKLN_OrderNumber::kMaxCount));
    return count;
}

// Searches from the most exact match to the loosest: the queue itself, the remembered translation,
// the base name before "___", a sibling queue or printer name, and last a printer of the same
// model. Whatever the search by name or model finds is remembered, so the next delivery for that
// queue ends at the translation step.
std::optional<MRVKLN_Printer> QAVO_OutputDocument::printerForQueue(const QString& queue, const QString& printerModel)
{
    if (queue.isEmpty())
        return std::nullopt;
    if (auto printer = PMPrinterAdditions::retainedPMPrinterForPrinterID(queue))
        return printer;
    const QString translated = Defaults::standard().dictionaryForKey(kPrinterQueueTranslationKey).value(queue).toString();
    if (!translated.isEmpty()) {
        // A remembered queue counts only while a printer answers to it; otherwise the search goes
        // on below.
        if (auto printer = PMPrinterAdditions::retainedPMPrinterForPrinterID(translated))
            return printer;
    }
    const qsizetype separator = queue.indexOf(kQueueSeparator);
    // For "Lab_Printer___A1" the base is "Lab_Printer" and the name compared is "Lab Printer". A
    // queue without the separator, or one that starts with it, is its own base.
    const QString base = separator > 0 ? queue.left(separator) : queue;
    const QString baseAsName = QString(base).replace(u'_', u' ');
    std::optional<MRVKLN_Printer> found;
    if (separator > 0) {
        found = PMPrinterAdditions::retainedPMPrinterForPrinterID(base);
        if (!found) {
            // The callback returns true to go on to the next printer and false to stop at a match.
            PMPrinterAdditions::iteratePMPrinters([&](const MRVKLN_Printer& printer) {
                if (printer.name != baseAsName)
                    return true;
                found = printer;
                return false;
            });
        }
    }
    if (!found) {
        std::optional<MRVKLN_Printer> sameModel;
        PMPrinterAdditions::iteratePMPrinters([&](const MRVKLN_Printer& printer) {
            // Accepts the same base with another suffix, so "Lab_Printer___B2" can stand in for
            // "Lab_Printer___A1".
            if (printer.queue.startsWith(base + kQueueSeparator) || printer.name == baseAsName) {
                found = printer;
                return false;
            }
            // A model match is only noted and the loop goes on, because a later printer may still
            // match by name, which takes precedence. With several printers of the model, the last
            // one seen is kept.
            if (!printerModel.isEmpty() && printer.makeAndModel == printerModel)
                sameModel = printer;
            return true;
        });
        if (!found)
            found = sameModel;
    }
    if (found)
        noteQueueTranslation(queue, found->queue);
    return found;
}

// Every path through here answers the reply exactly once, if there is one. The copy count is
// settled before the image is written, so a refused count leaves no temporary file behind.
void QAVO_OutputDocument::deliverToPrinterDestination(const std::shared_ptr<QAVO_Destination>& destination,
                                                      const QImage& printerImage, const Reply& reply, qsizetype ledgerIndex)
{
    auto answer = [&](bool ok, const Error& error) {
        if (reply)
            reply(ok, error);
    };
    Error copiesError;
    const std::optional<qint64> counted = copyCountForDestination(*destination, &copiesError);
    if (!counted) {
        Logger::error(QStringLiteral("QAVO_Output: %1").arg(Logger::escaped(copiesError.localizedDescription())));
        answer(false, copiesError);
        return;
    }
    const qint64 copies = *counted;
    // Null, not empty, makes the choice: a queue that is set but empty still takes the queue
    // route, finds no printer there and is answered with error -36.
    const bool toQueue = !destination->printerQueue().isNull();
    Error countError;
    if (!QAVO_Output::checkCopyCount(copies, QStringLiteral("destination %1").arg(destination->description()), &countError)) {
        Logger::error(QStringLiteral("QAVO_Output: %1").arg(Logger::escaped(countError.localizedDescription())));
        answer(false, countError);
        return;
    }

    // The temporary image: <photo name>_<paper>_<uuid>.<extension>, written as JPEG.
    const QString photoName = QFileInfo(originalFilePath()).fileName();
    Error nameError;
    // An empty photo name skips the check and leaves nameError null, which is why the failure
    // branches below supply error -34 themselves. A name that fails the check brings its own
    // error.
    const bool hasName = !photoName.isEmpty()
        && OutputPaths::checkNamePart(photoName, QStringLiteral("photo name"), &nameError);
    QUrl written;
    Error writeError;
    if (hasName) {
        QString extension = QFileInfo(photoName).suffix();
        if (extension.isEmpty() || extension.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0)
            extension = QStringLiteral("jpg");
        // A photo "IMG_1.JPEG" on paper "10x15" becomes "IMG_1.JPEG_10x15_<uuid>.jpg". The uuid
        // keeps deliveries of the same photo on the same paper from overwriting each other.
        const QString name = QStringLiteral("%1_%2_%3.%4").arg(photoName, paperPart(destination->printerPaperSize()),
                                                               QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), extension);
        const QUrl asked = QUrl::fromLocalFile(QDir(temporaryDirectoryURL().toLocalFile()).filePath(name));
        written = MRVKLN_Image::writeImage(printerImage, asked,
                                           {{MRVKLN_Image::kLossyCompressionQualityOption, 0.95}}, &writeError);
        // The writer may store the image under another name than asked. Everything after this uses
        // the returned URL, so a changed name is logged but does no harm to the delivery.
        if (!written.isEmpty() && written != asked)
            Logger::error(QString::fromLatin1(toQueue ? "the CUPS image dest was changed from %1 to %2" : "the input image dest was changed from %1 to %2")
                              .arg(Logger::escaped(asked.toLocalFile()), Logger::escaped(written.toLocalFile())));
    }
    if (toQueue) {
        // A run without the photo prints nothing, and says so.
        if (!hasName) {
            answer(false, nameError.isNull() ? fail(-34, QStringLiteral("failed to get output Image path for destination %1").arg(destination->description())) : nameError);
            return;
        }
        if (written.isEmpty()) {
            answer(false, writeError);
            return;
        }
        // Named for the job's ledger and noted before it leaves: a processor that ends right after
        // the scheduler took it finds it there at its relaunch and does not send it again.
        const QAVO_DeliveryLedger ledger = deliveryLedger();
        // A negative index or an inactive ledger means the delivery is not tracked; the job then
        // carries the temporary file's name.
        const bool noted = ledgerIndex >= 0 && ledger.isActive();
        const QString jobName = noted ? ledger.printJobName(ledgerIndex) : QFileInfo(written.toLocalFile()).fileName();
        Error intentError;
        // A failed note does not stop the print; it only costs the protection against a second
        // one.
        if (noted && !ledger.recordIntent(ledgerIndex, jobName, &intentError))
            Logger::error(QStringLiteral("QAVO_Output: the print %1 is sent without its note (%2): a relaunch right after may send it again")
                              .arg(Logger::escaped(jobName), Logger::escaped(intentError.localizedDescription())));
        Error printError;
        const bool printed = printFileOnDestinationQueue(*destination, written.toLocalFile(), copies, jobName, &printError);
        // Removed whether or not the submission worked, since the queue route has no further use
        // for the file.
        QFile::remove(written.toLocalFile());
        if (!printed) {
            const QString queue = destination->printerQueue();
            Logger::error(QStringLiteral("QAVO_Output: %1").arg(Logger::escaped(printError.localizedDescription())));
            // The detailed cause goes to the log, while the caller gets the general error -36
            // naming the queue and the destination.
            printError = fail(-36, QStringLiteral("failed to send CUPS print job to queue '%1' for destination %2")
                                       .arg(queue.isEmpty() ? QStringLiteral("(none)") : queue, destination->description()));
        }
        answer(printed, printed ? Error() : printError);
        return;
    }

    const bool second = destination->printCenterIndex() == QLatin1String("2");
    const QAVO_PrintCenterPath centre = second ? QAVO_PrintCenterPath::qavoPrintCenter2() : QAVO_PrintCenterPath::defaultFolder();
    const QUrl pending = centre.isNull() ? QUrl() : centre.urlForJobsPending();
    bool handedOver = false;
    Error error;
    // A null URL is not a local file either, so a print center without a folder ends here. No
    // package will take over the image, so it is deleted at once.
    if (!pending.isLocalFile()) {
        error = fail(-35, QStringLiteral("could not locate print center hot folder"));
        if (!written.isEmpty())
            QFile::remove(written.toLocalFile());
    } else if (!hasName) {
        error = nameError.isNull() ? fail(-34, QStringLiteral("failed to get output Image path for destination %1").arg(destination->description())) : nameError;
    } else if (written.isEmpty()) {
        error = writeError;
    } else {
        handedOver = handOverToPrintCenter(*destination, written, pending, copies, printerImage.size(), &error);
    }
    answer(handedOver, error);
    // Runs after the answer and also when this hand-over failed.
    QAVO::launchPrintCenter();
}

// Returns true only when printFile gives a number above zero for the submission. The options are
// laid down in order, stored settings first and the destination's own values after them, so that
// the latter win.
bool QAVO_OutputDocument::printFileOnDestinationQueue(const QAVO_Destination& destination, const QString& path,
                                                      qint64 copies, const QString& jobName, Error* error) const
{
    const QString queue = destination.printerQueue();
    QString printerName = destination.printerModel();
    const std::optional<MRVKLN_Printer> printer = printerForQueue(queue, destination.printerModel());
    if (printer && printerName.isEmpty())
        printerName = printer->name;
    if (!printer) {
        Logger::error(QStringLiteral("Failed to find a PMPrinter for object named '%1'").arg(Logger::escaped(printerName.isEmpty() ? queue : printerName)));
        if (error)
            *error = fail(-36, QStringLiteral("no printer for queue '%1'").arg(queue));
        return false;
    }

    QVariantMap options;
    // Settings that cannot be decoded are treated like none; the job still goes out with paper,
    // orientation and copies.
    const std::optional<QVariantMap> stored = MRVKLN_PropertyListText::fromBase64EncodedString(destination.cupsPrinterSettings());
    if (stored) {
        for (auto it = stored->cbegin(); it != stored->cend(); ++it) {
            if (isJobTemplateOption(it.key()))
                options.insert(it.key(), it.value());
            else
                Logger::error(QStringLiteral("QAVO_Output: the print setting \"%1\" of %2 is no job-template option; it is left out")
                                  .arg(Logger::escaped(it.key()), Logger::escaped(queue)));
        }
    }
    // The paper ID is preferred to the size name. If both are empty, a "media" value from the
    // stored settings stays in force.
    const QString paper = !destination.printerPaperID().isEmpty() ? destination.printerPaperID() : destination.printerPaperSize();
    if (!paper.isEmpty())
        options.insert(QStringLiteral("media"), paper);
    const QString orientation = orientationRequested(destination.cupsPaperOrientation());
    if (!orientation.isEmpty())
        options.insert(QStringLiteral("orientation-requested"), orientation);
    else
        Logger::error(QStringLiteral("QAVO_Output: paper orientation %1 of %2 is unknown; the printer's own is used")
                          .arg(destination.cupsPaperOrientation()).arg(Logger::escaped(queue)));
    // Inserted last so that a "copies" value in the stored settings cannot replace the computed
    // count: a stored 5 with a computed 2 prints 2.
    options.insert(QStringLiteral("copies"), QString::number(copies));
    return PMPrinterAdditions::printFile(printer->queue, path, jobName.isEmpty() ? QFileInfo(path).fileName() : jobName, options, error) > 0;
}

// Builds the package in the temporary folder with one of three page descriptions: the
// destination's DNP values as a plist, a plist copied from the job bundle, or an archived print
// page. On success the image has moved into the pending folder; on failure both the package and
// the image are deleted.
bool QAVO_OutputDocument::handOverToPrintCenter(const QAVO_Destination& destination, const QUrl& image,
                                                const QUrl& pending, qint64 copies, const QSize& pixels, Error* error) const
{
    const std::shared_ptr<QAVO_Package> owner = package();
    const QAVO_JobPtr job = owner ? owner->job() : nullptr;
    const QFileInfo imageInfo(image.toLocalFile());
    // Only the last suffix is dropped, so "IMG_1.jpg_10x15_<uuid>.jpg" gives the base
    // "IMG_1.jpg_10x15_<uuid>", which names the package and its page description alike.
    const QString base = imageInfo.completeBaseName();
    const QString packagePath = QDir(imageInfo.path()).filePath(base + QStringLiteral(".qavoprintjob"));
    const QString contents = QDir(packagePath).filePath(QStringLiteral("Contents"));

    // A page description the station's job bundle carries must lie inside the bundle.
    QString bundleFile;
    // The refusal is only noted here and acted on further down, so that the imprint is still
    // recorded.
    bool refused = false;
    if (!destination.filepath().isEmpty()) {
        const QUrl container = job ? job->urlJobContainer() : (owner ? owner->urlJobContainer() : QUrl());
        // Looks for ".." as a whole path component: "pages/../a.plist" is refused, while
        // "a..b.plist" is not caught by this test. Without a local container folder every path is
        // refused.
        const bool climbs = destination.filepath().split(u'/').contains(QStringLiteral(".."));
        const QString candidate = container.isLocalFile() && !climbs
            ? PathConfinement::confineBelow(container.toLocalFile(), destination.filepath(), QStringLiteral("filepath"))
            : QString();
        if (!candidate.isEmpty()) {
            bundleFile = candidate;
        } else {
            refused = true;
            if (error)
                *error = Error(kErrorDomain, kRefusedFolderError,
                               QStringLiteral("The page description %1 of destination %2 lies outside the job bundle")
                                   .arg(destination.filepath(), destination.description()));
        }
    }
    // A confined path that is no existing file, or has another extension, is not an error; the
    // destination's other settings then decide the page description.
    const bool bundleFileIsPlist = !bundleFile.isEmpty() && QFileInfo(bundleFile).isFile()
        && QFileInfo(bundleFile).suffix().compare(QLatin1String("plist"), Qt::CaseInsensitive) == 0;
    // All three values must be set. If one is zero, the page is described by the bundle's plist or
    // by a print page instead.
    const bool dnp = destination.printer() != 0 && destination.mediaType() != 0 && destination.cutInHalf() != 0;

    QVariantMap dictionary;
    if (dnp) {
        QString label = destination.destinationLabel();
        // The PLU code is preferred to the package name. Without a package the label is null and
        // is written as an empty string below.
        if (destination.usePackageNameForDestinationLabel())
            label = owner ? (!owner->pluCode().isEmpty() ? owner->pluCode() : owner->name()) : QString();
        dictionary = {{QStringLiteral("printer"), destination.printer()},
                      {QStringLiteral("mediaType"), destination.mediaType()},
                      {QStringLiteral("cutInHalf"), destination.cutInHalf()},
                      {QStringLiteral("printQuantity"), copies},
                      {QStringLiteral("destinationLabel"), label.isNull() ? QStringLiteral("") : label},
                      {QStringLiteral("imageGravity"), destination.gravity().isNull() ? QStringLiteral("") : destination.gravity()},
                      {QStringLiteral("inputImages"), QVariantList{imageInfo.fileName()}}};
    }

    // The text kept with the imprint: model and paper size if a model is set, otherwise the DNP
    // values as plist text or the destination's description.
    QString settings = destination.printerModel();
    if (!settings.isEmpty())
        settings += QStringLiteral(" (%1)").arg(destination.printerPaperSize());
    else
        settings = dnp ? MRVKLN_PropertyListText::stringWithPlistObject(dictionary) : destination.description();
    OutputDelivery::Imprint imprint;
    imprint.type = ImprintMO::kTypeActualPrint;
    imprint.settings = settings;
    imprint.copies = copies;
    imprint.pixelsWide = pixels.width();
    imprint.pixelsHigh = pixels.height();

    bool handedOver = false;
    Error failure;
    if (refused) {
        failure = *error;
    } else if (dnp || bundleFileIsPlist) {
        const QString plistPath = QDir(contents).filePath(base + QStringLiteral(".plist"));
        QVariantMap content = dictionary;
        if (dnp && bundleFileIsPlist) {
            const QByteArray bytes = SharedFolderFile::readFile(bundleFile, kMaxBundlePlistBytes, nullptr);
            const QVariant read = bytes.isEmpty() ? QVariant() : Plist::fromData(bytes);
            if (read.typeId() == QMetaType::QVariantMap) {
                // The bundle's plist is the base and the destination's values overwrite equal
                // keys, so printQuantity is the computed count whatever the file says. If the file
                // gives no dictionary, content stays as the destination's values alone.
                content = read.toMap();
                for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
                    content.insert(it.key(), it.value());
            }
        }
        failure = assemblePackage(contents, image, pending, packagePath, [&](Error* written) {
            return dnp ? Plist::writeFile(plistPath, content, Plist::Format::Xml, written)
                       : !MRVKLN_Extras_NSURL::copyTo(QUrl::fromLocalFile(bundleFile), QUrl::fromLocalFile(plistPath), true,
                                                      false, written).isEmpty();
        });
    } else {
        const std::shared_ptr<MRVKLN_PrintPage> page = MRVKLN_PrintPage::printPageForModel(destination.printerModel());
        if (!page) {
            failure = Error(kErrorDomain, kNoPrintPageError,
                            QStringLiteral("There is no print page for the printer model %1 of destination %2")
                                .arg(destination.printerModel(), destination.description()));
        } else {
            page->configureNamedPaper(destination.printerPaperSize(), destination.printerMediaSize());
            page->setDestinationLabel(destination.destinationLabel());
            const QString finalPackage = QDir(pending.toLocalFile()).filePath(QFileInfo(packagePath).fileName());
            // The page is archived before the package moves, so it must name the image where it
            // will lie in the pending folder; the temporary path would no longer exist when the
            // page is printed.
            page->setInputImages({QUrl::fromLocalFile(QDir(finalPackage).filePath(QStringLiteral("Contents/") + imageInfo.fileName()))});
            page->setImageGravity(destination.gravity());
            page->setCopies(copies);
            // Overcoat and quality exist only on the DNP page. An empty setting leaves the page's
            // own value untouched.
            if (auto* dnpPage = dynamic_cast<MRVKLN_PrintPage_DNP*>(page.get())) {
                if (!destination.printerOvercoat().isEmpty())
                    dnpPage->setOvercoat(dnpOvercoatCodeForName(destination.printerOvercoat()));
                if (!destination.printerPrintQuality().isEmpty())
                    dnpPage->setQuality(dnpQualityCodeForName(destination.printerPrintQuality()));
            }
            // Archived after the last setter, since later changes would not reach the file, and
            // before any folder is made, so a page that cannot be archived leaves no partial
            // package.
            const QByteArray archive = MRVKLN_PrintPage::archivedData(*page, &failure);
            if (archive.isEmpty())
                Logger::error(Logger::escaped(failure.localizedDescription()));
            else
                failure = assemblePackage(contents, image, pending, packagePath, [&](Error* written) {
                    const QString file = QDir(contents).filePath(base + QStringLiteral(".printpage"));
                    Error cause;
                    if (SharedFolderFile::writeFile(file, archive, &cause))
                        return true;
                    *written = Error(Error::kCocoaDomain, 512, QStringLiteral("could not write %1: %2").arg(file, cause.localizedDescription()));
                    return false;
                });
        }
    }
    handedOver = failure.isNull();
    if (!handedOver) {
        Logger::error(QStringLiteral("QAVO_Output: print-job package %1 not handed over: %2").arg(Logger::escaped(packagePath), Logger::escaped(failure.localizedDescription())));
        // The image may already be inside the package or still beside it, depending on the step
        // that failed. Removing both places covers either case.
        removeFolder(packagePath);
        QFile::remove(image.toLocalFile());
        if (error)
            *error = failure;
    }
    // The image was written, so the print is on record whatever became of its package.
    OutputDelivery::recordImprint(job, imprint);
    return handedOver;
}
