// Delivery to files: the rendered image written where a file-path destination or its print-to-file
// set says, originals (and their movies and sidecar lists) copied, each file recorded.
#include "QAVO_OutputDocument.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Image.h"
#include "NSURL_QAVOXMP.h"
#include "OutputDelivery_p.h"
#include "QAVO.h"
#include "QAVO_DataExporterModel.h"
#include "QAVO_Destination.h"
#include "QAVO_ManagedObjectContext.h"
#include "QAVO_Package.h"
#include "TextValue_p.h"

#include "Defaults.h"
#include "PathConfinement.h"
#include "Plist.h"
#include "SharedFolderFile.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QProcess>
#include <QUuid>

#include <csignal>
#include <unistd.h>

namespace {

// Preference switch read by postProcessedMovie; while it is off, a companion movie is delivered
// just as it came.
const QString kPostProcessMoviesKey = QStringLiteral("prefPostProcessAnyEncounteredMovieFiles");
const QString kMovieScriptResource = QStringLiteral("thePlenwick.sh");
const QString kJpegType = QStringLiteral("public.jpeg");
// Stands for no limit: it is the default of FileSettings and replaces a print-to-file set's
// maximum that is zero or negative.
constexpr qint64 kUnlimitedPixels = 2147483647;
constexpr double kDefaultQuality = 0.85;
// 16 MiB, the limit propertyListBytes passes when it reads a sidecar list into memory.
constexpr qint64 kMaxSidecarBytes = 16 * 1024 * 1024;

// The script path and its time limit, shared by the whole process. The mutex guards both fields,
// so code reads or changes them only while holding it, and the readers below hand out copies
// rather than references.
struct MovieScript
{
    QMutex mutex;
    QString path;
    std::chrono::milliseconds timeout = QAVO_OutputDocument::kDefaultMovieScriptTimeout;
};

MovieScript& movieScript()
{
    // Allocated once and deliberately not deleted, so the mutex is still there for a delivery that
    // runs while the program's static objects are being destroyed. The language makes the first
    // initialisation thread-safe.
    static MovieScript* script = new MovieScript;
    return *script;
}

// Where and how a file destination writes.
struct FileSettings
{
    // Empty for a plain destination. The defaults below then stay in force for file type,
    // overwriting and quality, because deliverToFileDestination replaces those three only from a
    // set.
    std::optional<QAVO_PrintToFileSet> set;
    QString outputPath;
    QString uploadFolder;
    QString fileType = kJpegType;
    bool downsample = false;
    qint64 maxPixelLength = kUnlimitedPixels;
    bool overwrite = false;
    double quality = kDefaultQuality;
};

// The print-to-file set a destination names, if any. A name that names no set fails the delivery:
// written as a plain destination, the files went into the fallback folder, the uploads were lost and
// the job was filed as completed.
std::optional<QAVO_PrintToFileSet> printToFileSetOf(const QAVO_Destination& destination, Error* missing)
{
    // An empty return has two meanings: the destination names no set, or it names one that does
    // not exist. Only the second fills in the error, so callers must test that error before they
    // treat the destination as a plain one.
    const QString name = destination.printToFileSetPathIndex();
    if (name.isEmpty())
        return std::nullopt;
    const QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(name);
    Logger::error(QStringLiteral("Destination has specified PrintToFileSet %1:%2")
                      .arg(Logger::escaped(name), Logger::escaped(set.isNull() ? QStringLiteral("(null)") : set.description())));
    if (set.isNull()) {
        fail(missing, Error(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kMissingPrintToFileSetError,
                            QStringLiteral("The destination names the print-to-file set \u201c%1\u201d, which does not exist; "
                                           "nothing was written for it.")
                                .arg(name)));
        return std::nullopt;
    }
    return set;
}

bool hasPropertyListName(const QUrl& url)
{
    // Compares only the last extension and ignores case, so "list.PLIST" counts and
    // "list.plist.jpg" does not. It merely picks the branch; propertyListBytes looks at the
    // content before anything is copied.
    return QFileInfo(url.toLocalFile()).suffix().compare(QLatin1String("plist"), Qt::CaseInsensitive) == 0;
}

// A sidecar list is taken by what it holds, not by its name: the bytes of a regular file that
// read as a property list, else nothing.
QByteArray propertyListBytes(const QUrl& url, Error* error)
{
    // Empty bytes are the sign of failure here, so an empty file is treated like one that could
    // not be read. On success the very bytes that were parsed are returned, and the caller writes
    // those instead of reading the file a second time.
    const QByteArray bytes = SharedFolderFile::readFile(url.toLocalFile(), kMaxSidecarBytes, error);
    if (bytes.isEmpty())
        return {};
    Error parseError;
    if (!Plist::fromData(bytes, &parseError).isValid()) {
        fail(error, Error(Error::kPOSIXDomain, EINVAL,
                          QStringLiteral("%1 is named as a property list but holds none (%2)")
                              .arg(url.toLocalFile(), parseError.localizedDescription())));
        return {};
    }
    return bytes;
}

// The file's folder, links resolved, must still lie in the folder the destination named: a
// sub-folder name (a photo's folder, a customer) planted as a link leads nowhere else.
bool staysInFolder(const QString& outputPath, const QString& folder, Error* error)
{
    // An empty result from the confinement check means refusal. The caller must pass the folder as
    // it stood before sub-folders were added; taken afterwards, the folder would be compared with
    // itself and a linked sub-folder would go unnoticed.
    Error refused;
    if (!PathConfinement::confine(QFileInfo(outputPath).absolutePath(), PathConfinement::Roots{{folder}, {}},
                                  QStringLiteral("filepath"), &refused).isEmpty())
        return true;
    Logger::error(QStringLiteral("QAVO_Output: %1").arg(Logger::escaped(refused.localizedDescription())));
    return fail(error, Error(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kRefusedFolderError, refused.localizedDescription()));
}

// The photo is kept unless its own XMP record marks it as trash. A photo that is not a local file,
// or that has no record, counts as kept.
bool keepImageOfRecord(const QUrl& original)
{
    const std::optional<QVariantMap> record = original.isLocalFile() ? NSURL_QAVOXMP::qavoXMP(original) : std::nullopt;
    return !(record && TextValue::boolOf(record->value(QStringLiteral("isTrash"))));
}

// The group code for the upload comment. It is left out when the set asks for the code in the file
// name, which outputPathForPTFS takes care of, and it is empty when there is no job.
QString jobGroupCode(const QAVO_JobPtr& job, const std::optional<QAVO_PrintToFileSet>& set)
{
    if (!job || (set && set->webUploadPrependsGroupcode()))
        return {};
    return job->groupCode();
}

// A path given through setMovieScript wins; while none is set, the script among the program's
// resources is used. The string is copied under the lock, so a later change cannot disturb a run
// that has already fetched its path.
QString movieScriptPath()
{
    MovieScript& script = movieScript();
    QMutexLocker lock(&script.mutex);
    return script.path.isEmpty() ? Paths::resourceFile(kMovieScriptResource) : script.path;
}

std::chrono::milliseconds movieScriptTimeout()
{
    MovieScript& script = movieScript();
    QMutexLocker lock(&script.mutex);
    return script.timeout;
}

// Runs the movie script on the movie; the produced film when it ended well, else the movie itself.
QUrl postProcessedMovie(const QUrl& movie)
{
    if (!Defaults::standard().boolForKey(kPostProcessMoviesKey))
        return movie;
    // The script must be an existing regular file whose extension is exactly "sh", in lower case.
    // Otherwise the movie is delivered unprocessed, and that is not treated as an error.
    const QString script = movieScriptPath();
    const QFileInfo info(script);
    if (!info.isFile() || info.suffix() != QLatin1String("sh"))
        return movie;
    // A fresh UUID names each film, so deliveries running side by side do not write to the same
    // temporary file. The caller must delete the film once it has been copied.
    const QString produced = QDir(QAVO::temporaryDirectory().toLocalFile())
                                 .filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".mp4"));
    QProcess process;
    process.setProgram(script);
    process.setArguments({QStringLiteral("--inputFile"), movie.toLocalFile(), QStringLiteral("--outputFile"), produced,
                          QStringLiteral("--introFile"), Paths::mapMacPath(QStringLiteral("/Users/Shared/MasterDvdContentFolder/Chapter1.mov")),
                          QStringLiteral("--outroFile"), Paths::mapMacPath(QStringLiteral("/Users/Shared/MasterDvdContentFolder/Chapter3.mov"))});
    // The script's output goes straight to this process's own output channels, so no pipe has to
    // be drained while we wait. With the null device as input, a script that tries to read gets
    // end of file instead of hanging.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that a time-out ends the script's own children too.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    // Waits up to 30 seconds for the launch. From here on each failure is logged and answered with
    // the original movie, so a broken script costs the processing but not the delivery.
    if (!process.waitForStarted(30000)) {
        Logger::error(QStringLiteral("QAVO_Output: the movie script %1 did not start (%2); the movie is used as it is")
                          .arg(Logger::escaped(script), Logger::escaped(process.errorString())));
        return movie;
    }
    const auto timeout = movieScriptTimeout();
    // The time limit is held in 64 bits but Qt's wait takes an int, so it is capped at INT_MAX; a
    // larger value would otherwise be cut to an unrelated, possibly negative number.
    if (!process.waitForFinished(int(std::min<qint64>(timeout.count(), INT_MAX)))) {
        // The process id is fetched before anything is killed, as Qt reports 0 once the process
        // has ended. The negative id signals the whole group made by setpgid. The test for a
        // positive id matters: kill with 0 would hit our own process group.
        const qint64 pid = process.processId();
        if (pid > 0)
            ::kill(-pid_t(pid), SIGKILL);
        process.kill();
        // Gives the killed script up to ten seconds to be reaped before its half-written film is
        // removed; a script still running could write the file again.
        process.waitForFinished(10000);
        Logger::error(QStringLiteral("QAVO_Output: the movie script %1 was killed after %2 ms on %3; the movie is used as it is")
                          .arg(Logger::escaped(script)).arg(timeout.count()).arg(Logger::escaped(movie.toLocalFile())));
        QFile::remove(produced);
        return movie;
    }
    // All three conditions are needed: a crash, a non-zero exit code or a missing output file each
    // mean that there is no usable film.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 && QFileInfo(produced).isFile())
        return QUrl::fromLocalFile(produced);
    Logger::error(QStringLiteral("QAVO_Output: the movie script %1 ended with status %2 on %3; the movie is used as it is")
                      .arg(Logger::escaped(script)).arg(process.exitCode()).arg(Logger::escaped(movie.toLocalFile())));
    return movie;
}

} // namespace

namespace OutputDelivery {

// Files one record of a finished delivery in the job's background context. A missing job or
// context is only logged: the file has been written by then, so the delivery still counts as done.
// Nothing is returned, and callers do not learn whether the record was saved.
void recordImprint(const QAVO_JobPtr& job, const Imprint& imprint)
{
    const std::shared_ptr<QAVO_ManagedObjectContext> context = job ? job->backgroundContext() : nullptr;
    if (!context) {
        Logger::error(QStringLiteral("QAVO_Output: no job-record store for the %1 imprint \"%2\"; it is not recorded")
                          .arg(Logger::escaped(imprint.type), Logger::escaped(imprint.settings)));
        return;
    }
    // The id is read here and passed on in place of the job object. The block captures everything
    // by value, so it does not depend on this function's locals whenever the context runs it.
    const QAVO_ManagedObjectID jobID = job->managedJobObjectID();
    const int line = __LINE__;
    context->perform([context, jobID, imprint, line] {
        const std::shared_ptr<ImprintMO> record = ImprintMO::initWithContext(context);
        record->setType(imprint.type);
        record->setSettings(imprint.settings);
        // A negative count means "not given" and leaves the field unset. The record stores 16
        // bits, so larger counts are capped: 40000 copies are filed as 32767 instead of wrapping
        // round to a negative number.
        if (imprint.copies >= 0)
            record->setCopies(qint16(std::min<qint64>(imprint.copies, 32767)));
        // Pixel sizes follow the same rule: negative means unknown and stays unset, and larger
        // values are capped at the 32-bit maximum.
        if (imprint.pixelsWide >= 0)
            record->setPixelsWide(qint32(std::min<qint64>(imprint.pixelsWide, INT_MAX)));
        if (imprint.pixelsHigh >= 0)
            record->setPixelsHigh(qint32(std::min<qint64>(imprint.pixelsHigh, INT_MAX)));
        // A temporary id belongs to a job not yet saved, so it is not looked up. The imprint is
        // then saved without its link to a job, as it also is when the lookup finds nothing; both
        // cases are logged.
        const QAVO_ManagedObjectPtr jobRecord = jobID.isTemporaryID() ? nullptr : context->existingObjectWithID(jobID);
        if (jobID.isTemporaryID())
            Logger::error(QStringLiteral("ERROR: encountered a NULL CD_objectID at %1!!!").arg(line));
        if (jobRecord)
            record->setObjectForKey(jobRecord, QStringLiteral("job"));
        else
            Logger::error(QStringLiteral("Probably leaving a dangling imprint :%1 %2").arg(Logger::escaped(imprint.type), Logger::escaped(imprint.settings)));
        QAVO::saveContext(context);
    });
}

} // namespace OutputDelivery

// Sets path and time limit under one lock. An empty path brings back the script among the
// program's resources. A run that has already fetched its values is not affected.
void QAVO_OutputDocument::setMovieScript(const QString& path, std::chrono::milliseconds timeout)
{
    MovieScript& script = movieScript();
    QMutexLocker lock(&script.mutex);
    script.path = path;
    script.timeout = timeout;
}

// Writes the rendered image for one file destination. It gathers the settings from the set or the
// destination, settles and checks the path, builds the upload comment, picks the image, writes it
// and records an imprint. Each way out of this function answers the reply once, except the branch
// for originals, which hands the reply on to processSaveOriginalDestination.
void QAVO_OutputDocument::deliverToFileDestination(const std::shared_ptr<QAVO_Destination>& destination,
                                                   const QImage& printToFileImage, const Error& runError, const Reply& reply)
{
    auto answer = [&](bool ok, const Error& error) {
        if (reply)
            reply(ok, error);
    };
    FileSettings settings;
    Error missingSet;
    // This comes before any path is worked out, so that a wrongly named set ends the delivery
    // instead of falling through to the plain-destination branch below.
    settings.set = printToFileSetOf(*destination, &missingSet);
    if (!missingSet.isNull()) {
        Logger::error(QStringLiteral("QAVO_Output: %1").arg(Logger::escaped(missingSet.localizedDescription())));
        answer(false, missingSet);
        return;
    }
    Error pathError;
    if (settings.set) {
        // With a set, folder and name come from outputPathForPTFS, and the set also decides file
        // type, size limit, overwriting and quality.
        settings.outputPath = outputPathForPTFS(settings.set, &pathError);
        settings.uploadFolder = settings.set->uploadFolder();
        if (!settings.set->fileFormat().isEmpty())
            settings.fileType = settings.set->fileFormat();
        settings.downsample = settings.set->webUploadHasMaxPixels();
        const qint64 maxPixels = TextValue::integerOf(settings.set->webUploadMaxPixels());
        // A set with no usable maximum gives zero or less here and is treated as unlimited; a set
        // that says 1200 keeps 1200.
        settings.maxPixelLength = maxPixels > 0 ? maxPixels : kUnlimitedPixels;
        settings.overwrite = settings.set->overwriteExisting();
        settings.quality = settings.set->lossyCompressionQuality();
    } else {
        // Without a set, only the upload folder and the resizing come from the destination. The
        // type stays JPEG, the quality 0.85, and overwriting stays off.
        settings.outputPath = outputPathForDestination(*destination, &pathError);
        settings.uploadFolder = destination->uploadSite();
        settings.downsample = destination->resize();
        settings.maxPixelLength = destination->limitSize();
    }
    if (!settings.outputPath.isEmpty()) {
        // The folder is noted before sub-folders are added, because staysInFolder needs the
        // original one for comparison. A refusal clears the path, and pathError then holds the
        // reason that is answered further down.
        const QString folder = QFileInfo(settings.outputPath).absolutePath();
        settings.outputPath = addSubfoldersToOutputPath(settings.outputPath, *destination, &pathError);
        if (!settings.outputPath.isEmpty() && !staysInFolder(settings.outputPath, folder, &pathError))
            settings.outputPath.clear();
    }
    Logger::error(QStringLiteral("Will save to output path: %1").arg(Logger::escaped(settings.outputPath)));

    // Copying an original needs no rendered image. The other method works out and checks its own
    // path and answers the reply itself, so an empty path here is not reported at this point.
    if (destination->saveOriginal()) {
        processSaveOriginalDestination(destination, QUrl(), reply);
        return;
    }
    if (settings.outputPath.isEmpty()) {
        answer(false, pathError);
        return;
    }

    const std::shared_ptr<QAVO_Package> owner = package();
    const QAVO_JobPtr job = owner ? owner->job() : nullptr;
    QString comment;
    // Only files meant for upload carry a comment. It tells where the file was written, the upload
    // folder, whether the photo is kept and, if there is one, the group code with its members.
    if (!settings.uploadFolder.isEmpty()) {
        QVariantMap info{{QStringLiteral("OriginalPath"), settings.outputPath},
                         {QStringLiteral("f"), settings.uploadFolder},
                         {QStringLiteral("keepImage"), keepImageOfRecord(urlOriginalImage()) ? 1 : 0}};
        const QString groupCode = jobGroupCode(job, settings.set);
        if (!groupCode.isEmpty()) {
            info.insert(QStringLiteral("groupcode"), groupCode);
            info.insert(QStringLiteral("groupCodeMembers"), job->groupCodeMembers());
        }
        comment = exifCommentForDictionary(info);
    }

    QImage image;
    Error imageError;
    // Three sources for the image. The alpha-only template falls back to the rendered image when
    // it is missing, the template as it stands has no fallback, and any other destination takes
    // the rendered image.
    if (destination->saveAlphaChannel()) {
        image = inputTemplateAsIsAlphaOnly().value<QImage>();
        if (image.isNull())
            image = printToFileImage;
        if (image.isNull())
            imageError = Error(kErrorDomain, kNoOutputImageError, QStringLiteral("Failed to get output image for saveAsAlphaOnly!"));
    } else if (destination->saveCKTemplate()) {
        image = inputTemplateAsIs().value<QImage>();
        if (image.isNull())
            imageError = Error(kErrorDomain, kNoOutputImageError, QStringLiteral("Failed to get output image for saveCKTemplateAsIs!"));
    } else {
        image = printToFileImage;
    }
    if (!imageError.isNull())
        Logger::error(Logger::escaped(imageError.localizedDescription()));
    // When no specific error was set, the rendered image itself was missing, so the error from the
    // run that should have made it is the one the caller gets.
    if (image.isNull()) {
        answer(false, imageError.isNull() ? runError : imageError);
        return;
    }

    const QVariantMap options{{MRVKLN_Image::kDownsampleOption, settings.downsample},
                              {MRVKLN_Image::kMaxPixelLengthOption, settings.maxPixelLength},
                              {MRVKLN_Image::kExifCommentOption, comment},
                              {MRVKLN_Image::kLossyCompressionQualityOption, settings.quality},
                              {MRVKLN_Image::kUTTypeOption, settings.fileType},
                              {MRVKLN_Image::kOverwriteExistingFileOption, settings.overwrite}};
    Error writeError;
    // The returned URL, not the requested path, is used from here on as the place of the file; an
    // empty one means that the write failed.
    const QUrl written = MRVKLN_Image::writeImage(image, QUrl::fromLocalFile(settings.outputPath), options, &writeError);
    if (written.isEmpty()) {
        answer(false, writeError);
        return;
    }
    OutputDelivery::Imprint imprint;
    // An upload folder makes this a web delivery in the job's records; without one it is filed as
    // print-to-file.
    imprint.type = settings.uploadFolder.isEmpty() ? ImprintMO::kTypePrintToFile : ImprintMO::kTypeForWeb;
    imprint.settings = settings.set ? settings.set->description() : settings.outputPath;
    // The size is read from the written file's header, since downsampling can make the file
    // smaller than the image in memory. If the reader cannot tell the size, the image's own width
    // and height are filed.
    const QSize size = QImageReader(written.toLocalFile()).size();
    imprint.pixelsWide = size.isValid() ? size.width() : image.width();
    imprint.pixelsHigh = size.isValid() ? size.height() : image.height();
    OutputDelivery::recordImprint(job, imprint);
    answer(true, Error());
}

// Copies the original photo or sidecar list, and first a companion movie if one is given. Path,
// folder check and imprint work as in deliverToFileDestination, but the file is copied from the
// original and no rendered image is involved. One result is kept for all steps and answered at the
// end.
void QAVO_OutputDocument::processSaveOriginalDestination(const std::shared_ptr<QAVO_Destination>& destination,
                                                         const QUrl& companion, const Reply& reply)
{
    if (!destination)
        return;
    if (companion.isEmpty() && !(destination->kind() == 0 && destination->saveOriginal()))
        return;
    auto answer = [&](bool ok, const Error& error) {
        if (reply)
            reply(ok, error);
    };
    Error missingSet;
    const std::optional<QAVO_PrintToFileSet> set = printToFileSetOf(*destination, &missingSet);
    if (!missingSet.isNull()) {
        Logger::error(QStringLiteral("QAVO_Output: %1").arg(Logger::escaped(missingSet.localizedDescription())));
        answer(false, missingSet);
        return;
    }
    const QUrl original = urlOriginalImage();
    Error error;
    QString outputPath = set ? outputPathForPTFS(set, &error) : outputPathForDestination(*destination, &error);
    if (!outputPath.isEmpty()) {
        // As for rendered files, the folder is taken before the sub-folders are added, so that a
        // sub-folder that is really a link elsewhere is refused.
        const QString folder = QFileInfo(outputPath).absolutePath();
        outputPath = addSubfoldersToOutputPath(outputPath, *destination, &error);
        if (!outputPath.isEmpty() && !staysInFolder(outputPath, folder, &error))
            outputPath.clear();
    }
    if (outputPath.isEmpty()) {
        answer(false, error);
        return;
    }
    // Without a set, originals are written with overwriting on, whereas rendered files default to
    // off. The name from outputPathForDestination carries a time stamp, so two such deliveries
    // rarely meet.
    bool overwrite = set ? set->overwriteExisting() : true;
    const QString uploadFolder = set ? set->uploadFolder() : destination->uploadSite();
    const std::shared_ptr<QAVO_Package> owner = package();
    const QAVO_JobPtr job = owner ? owner->job() : nullptr;

    const bool namedAsList = hasPropertyListName(original);
    // The destination can ask for the keep flag from the customer's preview lists instead of the
    // photo's XMP record. A file that is itself a property list is left out of this and takes the
    // record's way.
    const bool fromPreviewList = destination->copyItemsKeepImage() && !namedAsList;
    const bool keepImage = fromPreviewList ? keepImageFromPreviewPlistForImage(original) : keepImageOfRecord(original);
    QString comment;
    // A preview-list delivery gets a comment even without an upload folder, because the comment is
    // what carries the keep flag along with the copied photo.
    if (!uploadFolder.isEmpty() || fromPreviewList) {
        QVariantMap info{{QStringLiteral("OriginalPath"), outputPath}, {QStringLiteral("keepImage"), keepImage}};
        if (!uploadFolder.isEmpty())
            info.insert(QStringLiteral("f"), uploadFolder);
        const QString groupCode = jobGroupCode(job, set);
        if (!groupCode.isEmpty())
            info.insert(QStringLiteral("groupcode"), groupCode);
        comment = exifCommentForDictionary(info);
    }

    bool result = true;
    if (!companion.isEmpty()) {
        const QFileInfo output(outputPath);
        const QString formerExtension = output.suffix();
        // The movie's target is the photo's path without its last extension: for "/out/IMG_1.jpg"
        // it is "/out/IMG_1".
        QUrl target = QUrl::fromLocalFile(QDir(output.path()).filePath(output.completeBaseName()));
        // This is either a temporary film made by the script or the companion itself. The
        // comparison further down relies on that difference: it removes the film but must never
        // remove the source movie.
        const QUrl movie = postProcessedMovie(companion);
        if (!overwrite)
            target = MRVKLN_Image::URLWithoutOverwriting(target);
        Error copyError;
        // The folder has to exist before the copy, and the short-circuit skips the copy when it
        // cannot be made.
        if (!MRVKLN_Image::makeEnclosingDirectoryForFileURL(target, &copyError)
            || MRVKLN_Extras_NSURL::copyTo(movie, target, true, false, &copyError).isEmpty()) {
            Logger::error(QStringLiteral("QAVO_Output: failed to copy %1 to %2 (%3)")
                              .arg(Logger::escaped(movie.toLocalFile()), Logger::escaped(target.toLocalFile()), Logger::escaped(copyError.localizedDescription())));
            // A failed movie also stops the photo, which is written only while the result is still
            // true, so no photo is delivered without its movie.
            result = false;
            error = copyError;
        } else {
            // The photo follows the name the movie ended up with, so the pair stays together. If a
            // free name had to be found for "/out/IMG_1", the photo takes that name plus ".jpg".
            // Overwriting is then switched on for the photo, whatever the set says.
            outputPath = target.toLocalFile() + (formerExtension.isEmpty() ? QString() : u'.' + formerExtension);
            overwrite = true;
        }
        // The script's film lies in our temporary folder; once delivered (or not) it is not needed.
        if (movie != companion)
            QFile::remove(movie.toLocalFile());
    }

    const char* operation = "-[QAVO_Output processSaveOriginalDestination:withCompanion:reply:]";
    if (namedAsList) {
        // When sidecar files are not wanted, a list is skipped without error and the result stays
        // as it was. Copied lists get no imprint.
        if (includeSidecarFiles()) {
            // What is written is what was read and found to be a property list.
            Error copyError;
            const QByteArray bytes = propertyListBytes(original, &copyError);
            if (!bytes.isEmpty() && SharedFolderFile::writeFile(outputPath, bytes, &copyError)) {
                Logger::error(QStringLiteral("SUCCESS: %1 wrote %2 to %3").arg(QLatin1String(operation), Logger::escaped(original.fileName()), Logger::escaped(outputPath)));
            } else {
                Logger::error(QStringLiteral("ERROR: %1 failed to copy property list %2 to %3 (%4)")
                                  .arg(QLatin1String(operation), Logger::escaped(original.fileName()), Logger::escaped(outputPath), Logger::escaped(copyError.localizedDescription())));
                // The sidecar is part of the delivery: one that is there but could not be
                // copied, or only claims to be a list, fails it.
                if (QFileInfo::exists(original.toLocalFile())) {
                    result = false;
                    error = copyError;
                }
            }
        }
    } else if (result) {
        Error writeError;
        const QUrl target = QUrl::fromLocalFile(outputPath);
        // Success is judged by the return value alone. An error reported beside a successful write
        // is logged below but does not fail the delivery.
        const bool written = MRVKLN_Image::makeEnclosingDirectoryForFileURL(target, &writeError)
            && MRVKLN_Image::writeImageFile(original, target, comment, overwrite, &writeError);
        if (!writeError.isNull())
            Logger::error(QStringLiteral("%1 => MRVKLN_Image writeImageFile error = %2").arg(QLatin1String(operation), Logger::escaped(writeError.localizedDescription())));
        if (written) {
            OutputDelivery::Imprint imprint;
            imprint.type = uploadFolder.isEmpty() ? ImprintMO::kTypePrintToFile : ImprintMO::kTypeForWeb;
            imprint.settings = set ? set->description() : outputPath;
            OutputDelivery::recordImprint(job, imprint);
        } else {
            Logger::error(QStringLiteral("%1 => MRVKLN_Image writeImageFile NOT success").arg(QLatin1String(operation)));
            result = false;
            error = writeError;
        }
    }
    answer(result, result ? Error() : error);
}
