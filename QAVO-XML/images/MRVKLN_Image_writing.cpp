// Images onto disk: rendered bitmaps encoded with a fixed set of EXIF fields, and image files copied
// with an EXIF user comment without re-encoding. Every file is written beside its name and renamed
// into place, one at a time in the process.

#include "MRVKLN_Image.h"

#include "ImageDestination.h"
#include "ImageFileRewriter.h"
#include "ImageMetadata.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSString.h"
#include "QAVO_Date.h"
#include "Uti.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

// Names the operation in log lines and error texts only; no decision depends on it.
const char kWriteImageOperation[] = "+[MRVKLN_Image writeImage:toDestination:options:returningError:]";
const char kWriteImageFileOperation[] =
    "+[MRVKLN_Image writeImageFile:toDestination:addingEXIFUserComment:overwriteExisting:returningError:]";
const QString kImageMetadataErrorDomain = QStringLiteral("CGImageMetadataErrorDomain");
constexpr double kResolution = 300;

// Builds text for messages only. Images and byte arrays are cut down to their size, so a 640 x 480
// image reads "<image 640 x 480>" and no pixel data ends up in a log line or an error description.
QString describe(const QVariant& value)
{
    if (value.typeId() == QMetaType::QImage) {
        const QImage image = value.value<QImage>();
        return QStringLiteral("<image %1 x %2>").arg(image.width()).arg(image.height());
    }
    if (value.typeId() == QMetaType::QByteArray)
        return QStringLiteral("<%1 bytes>").arg(value.toByteArray().size());
    return value.isValid() ? value.toString() : QStringLiteral("(null)");
}

// Hands the error to the caller when it asked, else logs it.
void report(Error* error, const Error& failure)
{
    // One channel or the other: a caller that passed an error object gets the failure there, and
    // nothing is logged for it here.
    if (error)
        *error = failure;
    else
        Logger::setError(Logger::escaped(failure.localizedDescription()));
}

// A string is taken as a local path, a QUrl only when it is a file URL. Whatever else comes in, an
// empty string or a web address included, gives an empty URL, which both writers treat as bad
// input.
QUrl fileURLOf(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString && !value.toString().isEmpty())
        return QUrl::fromLocalFile(value.toString());
    if (value.typeId() == QMetaType::QUrl && value.toUrl().isLocalFile())
        return value.toUrl();
    return {};
}

// The next free-looking name after a taken one: "a.jpg", "a 1.jpg", "a 2.jpg", ...
QString nextNumberedPath(const QString& path)
{
    // Adapts the URL-based numbering to plain paths, the form in which writeFile hands it to the
    // file writer.
    return MRVKLN_Extras_NSURL::nextFreeNumberedURL(QUrl::fromLocalFile(path)).toLocalFile();
}

// Writes the bytes at the URL, replacing what is there or taking the next free name; answers the
// URL written, or nothing with the error.
QUrl writeFile(const QUrl& url, const QByteArrayList& pieces, bool overwrite, Error* error)
{
    const QString path = url.toLocalFile();
    if (overwrite)
        return ImageFileRewriter::writeAtomically(path, pieces, -1, error) ? url : QUrl();
    // This only picks the name to start from. The writer also receives nextNumberedPath and
    // answers the path it used, so the URL returned is built from that answer and may differ from
    // the one asked for.
    const QString start = MRVKLN_Image::URLWithoutOverwriting(url).toLocalFile();
    const QString written = ImageFileRewriter::writeWithoutReplacing(start, pieces, nextNumberedPath, 0644, error);
    return written.isEmpty() ? QUrl() : QUrl::fromLocalFile(written);
}

} // namespace

bool MRVKLN_Image::makeEnclosingDirectoryForFileURL(const QUrl& url, Error* error)
{
    // Cleared first, so that an error found afterwards belongs to this call.
    if (error)
        *error = Error();
    const QString path = url.toLocalFile();
    const QString parent = QFileInfo(path).absolutePath();
    // Refuses an empty path and the root, which is its own parent. The error stays clear in this
    // case, so a caller that needs a reason must supply one, as writeImage does with ENOENT.
    if (path.isEmpty() || parent.isEmpty() || parent == path)
        return false;
    std::error_code code;
    // The error_code overload reports a failed creation in `code` instead of throwing. Folders
    // that already exist are no error.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(parent).toStdString()), code);
    // The second check covers a parent name that exists but is no folder. If `code` is clear in
    // that case, ENOTDIR is reported below.
    if (!code && QFileInfo(parent).isDir())
        return true;
    const Error failure = Error::fromErrno(code ? code.value() : ENOTDIR, parent);
    Logger::setError(QStringLiteral("ERROR: %1").arg(Logger::escaped(failure.localizedDescription())));
    if (error)
        *error = failure;
    return false;
}

QUrl MRVKLN_Image::URLWithoutOverwriting(const QUrl& url)
{
    const QString path = url.toLocalFile();
    const QFileInfo info(path);
    // exists() follows symbolic links and is false for a link whose target is gone. The
    // isSymLink() test makes such a link count as a taken name too.
    if (!info.exists() && !info.isSymLink())
        return url;
    return MRVKLN_Extras_NSURL::nextFreeNumberedURL(url);
}

QUrl MRVKLN_Image::writeImage(const QImage& image, const QVariant& destination, Error* error)
{
    // Empty options mean the defaults below: JPEG at quality 0.85, full size, replacing an
    // existing file.
    return writeImage(image, destination, {}, error);
}

QUrl MRVKLN_Image::writeImage(const QImage& image, const QVariant& destination, const QVariantMap& options, Error* error)
{
    if (error)
        *error = Error();
    // An invalid value or an empty list is no destination at all. An empty string passes this test
    // and is refused later, in the loop, where fileURLOf finds no path in it.
    const bool noDestination = !destination.isValid() || (destination.canConvert<QVariantList>()
                                                          && destination.typeId() != QMetaType::QString
                                                          && destination.toList().isEmpty());
    if (image.isNull() || noDestination) {
        report(error, Error(Error::kPOSIXDomain, 22,
                            QStringLiteral("%1 ERROR: Bad input arguments src:%2 dst:%3")
                                .arg(QLatin1String(kWriteImageOperation), describe(image), describe(destination))));
        return {};
    }

    // Looks under the class's own key first, then under the platform's key, then takes the
    // fallback. Presence decides, not content: a comment option stored as an empty string wins
    // over the default text.
    const auto option = [&](QLatin1String key, QLatin1String platformKey, const QVariant& fallback) {
        if (options.contains(key))
            return options.value(key);
        return options.contains(platformKey) ? options.value(platformKey) : fallback;
    };
    ImageMetadata::Changes changes;
    // EXIF orientation 1 means the rows are shown as stored, without turning or mirroring.
    changes.orientation = 1;
    // Both stamps come from the station's clock, so a run on a held clock writes the same bytes.
    changes.dateTimeOriginal = QAVO_Date::now();
    changes.exif.userComment = option(kExifCommentOption, kCGImagePropertyExifUserComment, QStringLiteral("QAVO comment")).toString();
    changes.exif.makerNote = option(kExifNoteOption, kCGImagePropertyExifMakerNote, QStringLiteral("QAVO XML")).toString();
    changes.exif.resolution = kResolution;
    const bool downsample = options.value(kDownsampleOption).toBool();
    const double maxPixelLength = options.value(kMaxPixelLengthOption).toDouble();
    // Missing means true here, unlike the downsample flag, which is off when missing.
    const bool overwrite = options.value(kOverwriteExistingFileOption, true).toBool();
    const double quality = option(kLossyCompressionQualityOption, kCGImageDestinationLossyCompressionQuality, 0.85).toDouble();
    const QString type = options.value(kUTTypeOption, Uti::kJPEG).toString();

    QImage written = image;
    // Needs the flag, a positive limit and a side beyond it. With a limit of 3000, a 6000 x 4000
    // image is reduced, while a 2000 x 1500 one is encoded as it is, so small images are not
    // enlarged.
    if (downsample && maxPixelLength > 0 && (image.width() > maxPixelLength || image.height() > maxPixelLength))
        written = MRVKLN_Image(image, QVariantMap()).copyWithMaxDimension(maxPixelLength);

    // One encoding serves every destination; each file gets its own digitised time.
    Error encodeError;
    // An empty result is not reported here but once for each destination in the loop, with
    // encodeError as the underlying error.
    const QByteArray encoded = ImageDestination::encode(written, type, {quality, kResolution}, &encodeError);

    QVariantList destinations;
    if (destination.typeId() == QMetaType::QVariantList || destination.typeId() == QMetaType::QStringList)
        destinations = destination.toList();
    else
        destinations = {destination};

    // Holds the outcome of the item handled last, not of the whole list. With three destinations
    // of which only the first fails, the third file's URL is returned while the error holds the
    // first failure; callers passing a list must look at both.
    QUrl result;
    Error firstFailure;
    const auto failed = [&](const Error& failure) {
        // Every failure is logged; the first one goes back to the caller.
        Logger::setError(Logger::escaped(failure.localizedDescription()));
        if (!firstFailure)
            firstFailure = failure;
        result = QUrl();
    };
    for (const QVariant& item : destinations) {
        QUrl url = fileURLOf(item);
        if (url.isEmpty()) {
            failed(Error(Error::kCocoaDomain, 0,
                         QStringLiteral("Passed parameter to %1 not a path or URL").arg(QLatin1String(kWriteImageOperation))));
            // A bad item costs only itself; the remaining destinations are still written.
            continue;
        }
        // The type's own extension, "jpg" for JPEG.
        const QFileInfo info(url.toLocalFile());
        QString extension = Uti::preferredExtension(type);
        if (extension.compare(QLatin1String("jpeg"), Qt::CaseInsensitive) == 0)
            extension = QStringLiteral("jpg");
        // The type decides the extension, whatever the caller wrote. For JPEG, "photo.png" and
        // "photo" both become "photo.jpg", and "a.b.png" becomes "a.b.jpg", because only the part
        // after the last dot is replaced.
        const QString stem = info.suffix().isEmpty() ? info.fileName() : info.completeBaseName();
        url = QUrl::fromLocalFile(info.dir().filePath(extension.isEmpty() ? stem : stem + QLatin1Char('.') + extension));

        // The block works on locals by reference and `result` is read after the loop, so the call
        // must not return before the block is done. A `return` inside ends this destination only.
        MRVKLN_Dispatch::performOneAtATimeSync([&] {
            Error failure;
            if (!makeEnclosingDirectoryForFileURL(url, &failure)) {
                // Falls back to ENOENT because the folder step can refuse a path without setting
                // an error.
                failed(failure ? failure : Error::fromErrno(ENOENT, url.toLocalFile()));
                return;
            }
            if (encoded.isEmpty()) {
                Error refused(Error::kCocoaDomain, 0, QStringLiteral("Failed to create CGImageDestination for %1").arg(url.toString()));
                refused.setUnderlyingError(encodeError);
                failed(refused);
                return;
            }
            changes.exif.dateTimeDigitized = QAVO_Date::now();
            // Starts from the shared encoding each time, so nothing from one file's metadata
            // carries over to the next. Empty pieces mean the rewrite failed; writing is then
            // skipped, and `failure` holds the cause whichever of the two steps gave up.
            const QByteArrayList pieces = ImageMetadata::rewrite(encoded, changes, &failure);
            const QUrl target = pieces.isEmpty() ? QUrl() : writeFile(url, pieces, overwrite, &failure);
            if (target.isEmpty()) {
                // The cause (a full disk, a folder without write permission) is what the operator
                // can act on: it travels in the description, not only beneath it.
                const QString cause = failure.isNull() ? QString() : failure.localizedDescription();
                Error notWritten(Error::kCocoaDomain, 0,
                                 cause.isEmpty() ? QStringLiteral("Failed to finalize image to %1").arg(url.toString())
                                                 : QStringLiteral("Failed to finalize image to %1: %2").arg(url.toString(), cause));
                notWritten.setUnderlyingError(failure);
                failed(notWritten);
                return;
            }
            Logger::setError(QStringLiteral("just %1 %2").arg(QStringLiteral("wrote"), Logger::escaped(target.toString())));
            result = target;
        });
    }
    // The caller's error was cleared on entry and is touched again only if some destination
    // failed.
    if (firstFailure && error)
        *error = firstFailure;
    return result;
}

bool MRVKLN_Image::writeImageFile(const QVariant& source, const QVariant& destination, const QString& comment,
                                  bool overwriteExisting, Error* error)
{
    if (error)
        *error = Error();
    const QUrl url = fileURLOf(destination);
    const QString operation = QLatin1String(kWriteImageFileOperation);
    // The log gets a fixed phrase in place of the comment, so the comment's own text does not
    // appear in this line.
    Logger::setError(QStringLiteral("%1 attempting to write image at %2 to %3 adding comment '%4'")
                         .arg(operation, Logger::escaped(describe(source)), Logger::escaped(url.toString()), QStringLiteral("short comment")));
    const ImageSource image = createCGImageSourceFromObject(source);
    // Both ends are checked before any folder or file is touched.
    if (url.isEmpty() || !image.isValid()) {
        report(error, Error(Error::kPOSIXDomain, 22,
                            QStringLiteral("%1 ERROR: Bad input arguments src:%2 dst:%3")
                                .arg(operation, describe(source), describe(destination))));
        return false;
    }
    const QString fileName = url.fileName();
    Logger::setError(QStringLiteral("%1 got a source for '%2'").arg(operation, Logger::escaped(fileName)));
    Logger::setError(QStringLiteral("%1 got a destination for '%2'").arg(operation, Logger::escaped(fileName)));

    // Only the metadata segments are rewritten; the image data goes over byte for byte.
    QByteArrayList pieces{image.data()};
    // An empty comment skips the rewrite, so the copy keeps whatever comment the source had; it
    // does not clear one.
    if (!comment.isEmpty()) {
        Logger::setError(QStringLiteral("%1 adding comment for '%2'").arg(operation, Logger::escaped(fileName)));
        ImageMetadata::Changes changes;
        changes.exif.userComment = comment;
        Error metadataError;
        const QByteArrayList rewritten = ImageMetadata::rewrite(image.data(), changes, &metadataError);
        if (rewritten.isEmpty()) {
            Error notSet(kImageMetadataErrorDomain, 0,
                         QStringLiteral("Failed to set %1 CGImageMetadataSetValueMatchingImageProperty")
                             .arg(QLatin1String(kCGImagePropertyExifUserComment)));
            notSet.setUnderlyingError(metadataError);
            // Not fatal: `pieces` still holds the source bytes, so the file is copied without the
            // new comment. The method can therefore return true with an error set, which means the
            // copy was written but the comment was not.
            report(error, notSet);
        } else {
            pieces = rewritten;
        }
    }
    Logger::setError(QStringLiteral("%1 copied source to dest for '%2'").arg(operation, Logger::escaped(fileName)));

    bool written = false;
    MRVKLN_Dispatch::performOneAtATimeSync([&] {
        Error failure;
        // The reason is stored in the caller's error as well as logged, and `written` stays false.
        if (!makeEnclosingDirectoryForFileURL(url, &failure)) {
            Logger::setError(QStringLiteral("FAILED %1 attempting to make enclosing directory for %2 (%3)")
                                 .arg(operation, Logger::escaped(url.toString()), Logger::escaped(failure.localizedDescription())));
            if (error)
                *error = failure;
            return;
        }
        // Without overwriting, the file may land under a numbered name. The method answers only
        // true or false, so the name used shows up just in the log line below.
        const QUrl target = writeFile(url, pieces, overwriteExisting, &failure);
        written = !target.isEmpty();
        Logger::setError(QStringLiteral("just %1 %2")
                             .arg(written ? QStringLiteral("wrote") : QStringLiteral("failed to write"),
                                  Logger::escaped((written ? target : url).toString())));
        // A failed write replaces an earlier comment error, since it is the graver of the two.
        if (!written && error)
            *error = failure;
    });
    return written;
}

bool MRVKLN_Image::setEXIFUserComment(const QString& comment, const QVariant& image, Error* error)
{
    // Source and destination are the same value, so it has to be a path or a file URL. Image data
    // without a file has no place to go back to and is refused as bad input.
    return writeImageFile(image, image, comment, true, error);
}

QVariant MRVKLN_Image::getEXIFUserCommentForImage(const QVariant& object)
{
    const ImageSource source = createCGImageSourceFromObject(object);
    // An unreadable source and an image without a comment give the same answer, an invalid
    // QVariant.
    if (!source.isValid())
        return {};
    // A missing EXIF dictionary becomes an empty map, so the lookup below needs no check of its
    // own.
    const QVariantMap exif = source.properties(0).value(ImageSource::kExifDictionaryKey).toMap();
    return exif.value(QLatin1String(kCGImagePropertyExifUserComment));
}
