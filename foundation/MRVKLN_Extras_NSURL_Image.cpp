/*
 * Reads and changes the metadata of image files and decodes their pictures. A record travels as a
 * map, turned into base64 property list text and stored as one XMP property; reading goes the same
 * way back. The writers refuse a non-image, then hand ImageFileRewriter::rewrite a callback that
 * gets the file's current bytes and fills a list with the new ones, or returns false with an
 * error. Records written to a PNG are read back from the new bytes first, with one repair and
 * retry. Size, orientation and date getters are all views of imageProperties.
 */
#include "MRVKLN_Extras_NSURL_Image.h"

#include "ImageFileRewriter.h"
#include "ImageMask.h"
#include "ImageSource.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_PropertyListText.h"
#include "Uti.h"

#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Domain of the errors composed here; the code beside it tells a refused type, a bad argument, a
// failed encoding, a failed rewrite and a dropped value apart.
const QString MRVKLN_Extras_NSURL_Image::kErrorDomain = QStringLiteral("MRVKLN_ImageErrors");

namespace {

// These names serve log lines only. The three writers that test the type first all pass
// kChangeImagePropertiesName, so a line with that name does not tell which of them was called.
const char kImageMetadataName[] = "-[NSURL(MRVKLN_Extras_NSURL) imageMetadata]";
const char kImagePropertiesName[] = "-[NSURL(MRVKLN_Extras_NSURL) imageProperties]";
const char kChangeImagePropertiesName[] =
    "-[NSURL(MRVKLN_Extras_NSURL) changeImageProperties:savingToDestination:preservingModificationDate:]";

// The standard empty XMP packet that the PNG repair puts into its iTXt chunk (224 characters).
const QByteArray kEmptyXmpPacket = QStringLiteral(
    "<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
    "<rdf:Description rdf:about=\"\"/>"
    "</rdf:RDF></x:xmpmeta>"
    "<?xpacket end=\"w\"?>").toUtf8();
// Used both to recognise an existing container and to begin the new chunk's data, so a repaired
// file is recognised the next time and gets no second container.
const QByteArray kXmpKeyword = QByteArrayLiteral("XML:com.adobe.xmp");
// Eight bytes long, which is why the chunk walk in pngWithMetadataContainer starts at offset 8.
const QByteArray kPngSignature = QByteArrayLiteral("\x89PNG\r\n\x1a\n");

// A URL without the file scheme still yields its path part. An empty URL yields an empty path,
// which checkIsImage treats as "no photo" instead of an error.
QString pathOf(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

QString lastPathComponent(const QUrl& url)
{
    return url.fileName();
}

// The type test every image operation starts with; files that fail it are logged once here.
bool checkIsImage(const QUrl& url, const char* operation)
{
    // Only logs and answers; it composes no Error. The writers turn false into kNotAnImageError
    // themselves, the readers into an empty result.
    const QString path = pathOf(url);
    if (Uti::fileConformsTo(path, Uti::kImage))
        return true;
    // No photo at all (nothing shown yet) is no fault of a file.
    if (path.isEmpty()) {
        Logger::debug(QStringLiteral("%1 without a photo").arg(QLatin1String(operation)));
        return false;
    }
    Logger::error(QStringLiteral("ERROR calling %1\n\t\t file with UT Type \"%2\" at \"%3\" is not recognized as an image type")
                      .arg(QLatin1String(operation), Logger::escaped(Uti::typeOfFile(path)), Logger::escaped(url.toString())));
    return false;
}

// Reads the value back from the rewritten bytes; a PNG whose write did not land gets the empty XMP
// container and one more try. The caller gets the bytes to write, or an error.
bool rewriteWithRecord(const QUrl& url, const QByteArray& current, const ImageMetadata::XmpText& text,
                       QByteArrayList* replacement, Error* error)
{
    ImageMetadata::Changes changes;
    changes.xmpTexts.append(text);
    Error rewriteError;
    // An empty list is the sign of failure here, not an image of no bytes; the same holds for the
    // retry below and in changeImageProperties.
    QByteArrayList out = ImageMetadata::rewrite(current, changes, &rewriteError);
    if (out.isEmpty()) {
        Logger::error(QStringLiteral("Failed to copy image source at %1:%2").arg(Logger::escaped(url.toString()), Logger::escaped(rewriteError.localizedDescription())));
        return fail(error, MRVKLN_Extras_NSURL_Image::kErrorDomain, MRVKLN_Extras_NSURL_Image::kRewriteError,
                    rewriteError.localizedDescription());
    }
    // Other types are accepted as rewritten; only a PNG goes through the read-back. The type is
    // taken from the item at url, while the bytes come from the caller, so both must belong to the
    // same file.
    if (Uti::fileConformsTo(pathOf(url), Uti::kPNG)) {
        QString back = ImageMetadata::xmpTextInData(out.join(), text.prefix, text.name);
        if (back != text.value) {
            // The repair starts from the bytes before the first attempt, so nothing of that
            // attempt remains. An empty answer means that no container could be added, for
            // instance because there is one already; then there is no retry and the mismatch ends
            // as an error below.
            const QByteArray repaired = MRVKLN_Extras_NSURL_Image::pngWithMetadataContainer(current);
            if (!repaired.isEmpty()) {
                // No error is collected for the retry: a failed one leaves `back` null, which
                // cannot equal text.value because encodeRecord refuses empty text.
                const QByteArrayList retried = ImageMetadata::rewrite(repaired, changes);
                back = retried.isEmpty() ? QString() : ImageMetadata::xmpTextInData(retried.join(), text.prefix, text.name);
                if (back == text.value) {
                    Logger::error(QStringLiteral("NOTE: %1 swallowed an XMP write (ImageIO PNG eXIf defect); repaired the file and the write landed on retry.")
                                      .arg(Logger::escaped(lastPathComponent(url))));
                    out = retried;
                }
            }
            // By now `back` is the retry's value if there was one, else the first attempt's.
            // Returning from here leaves *replacement untouched, so bytes without the record are
            // not handed on.
            if (back != text.value) {
                const QString path = QStringLiteral("%1:%2").arg(text.prefix, text.name);
                Logger::error(QStringLiteral("ERROR: XMP write was SILENTLY DROPPED for %1 - '%2' is not in the file after a merge that reported success, and the repair did not take. The settings were NOT saved.")
                                  .arg(Logger::escaped(lastPathComponent(url)), Logger::escaped(path)));
                return fail(error, MRVKLN_Extras_NSURL_Image::kErrorDomain, MRVKLN_Extras_NSURL_Image::kValueDroppedError,
                            QStringLiteral("%1 did not keep %2").arg(lastPathComponent(url), path));
            }
        }
    }
    *replacement = out;
    return true;
}

// The record's text, or fails (logged) when the dictionary is no property list.
bool encodeRecord(const std::optional<QVariantMap>& dictionary, QString* text, Error* error)
{
    // No dictionary is handled as an empty map: what gets written is an encoded empty record, and
    // the property itself is not removed.
    const QVariantMap record = dictionary.value_or(QVariantMap());
    Error encodeError;
    *text = MRVKLN_PropertyListText::base64EncodedFromPropertyList(record, &encodeError);
    // Empty text counts as failure, so a written record never has empty text. That lets the
    // readers take empty text to mean that the photo has no record.
    if (text->isEmpty()) {
        QString shown;
        // The temporary QDebug ends with this statement and has then written everything into
        // `shown`, which is therefore complete when it is logged.
        QDebug(&shown) << record;
        Logger::error(QStringLiteral("Failed to serialize dict %1").arg(Logger::escaped(shown)));
        return fail(error, MRVKLN_Extras_NSURL_Image::kErrorDomain, MRVKLN_Extras_NSURL_Image::kSerializeError,
                    encodeError.localizedDescription());
    }
    return true;
}

// The table for the CRC-32 that PNG uses, bits reflected, built on the first call; initialisation
// of a function's static is thread-safe in C++. Entry 128 shows the inner loop: seven shifts bring
// 128 down to 1, and the eighth step finds the low bit set and gives 0xedb88320 ^ 0 = 0xedb88320.
const std::array<quint32, 256>& crcTable()
{
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// Starts with all bits set and inverts at the end, as PNG demands; leaving out either step gives a
// checksum that decoders reject. For the four bytes "IEND" without data the result is 0xae426082,
// the checksum that closes a PNG.
quint32 pngCrc(const char* bytes, qsizetype length)
{
    const auto& table = crcTable();
    quint32 c = 0xffffffffu;
    for (qsizetype i = 0; i < length; ++i)
        c = table[(c ^ quint8(bytes[i])) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

// PNG stores its numbers with the most significant byte first, whatever the machine's order: 300
// becomes 00 00 01 2C.
void appendBigEndian(QByteArray& bytes, quint32 value)
{
    char buffer[4];
    qToBigEndian(value, buffer);
    bytes.append(buffer, 4);
}

// The record that a property's text holds; nothing (logged) when the metadata could not be read.
std::optional<QVariantMap> recordFromText(const QString& text, const Error& error, const QUrl& url)
{
    // Unreadable metadata and a missing record both come back as nullopt; only the log line tells
    // them apart. The url is there for that line alone.
    if (error) {
        Logger::error(QStringLiteral("%1 unreadable metadata at %2: %3")
                          .arg(QLatin1String(kImageMetadataName), Logger::escaped(lastPathComponent(url)), Logger::escaped(error.localizedDescription())));
        return std::nullopt;
    }
    // Not logged, since a photo without a record is an ordinary case.
    if (text.isEmpty())
        return std::nullopt;
    return MRVKLN_PropertyListText::fromBase64EncodedString(text);
}

} // namespace

std::optional<QVariantMap> MRVKLN_Extras_NSURL_Image::imageXMPForPrefix(const QUrl& url, const QString& prefix,
                                                                        const QString& name)
{
    if (!checkIsImage(url, kImageMetadataName))
        return std::nullopt;
    Error error;
    const QString text = ImageMetadata::xmpText(pathOf(url), prefix, name, &error);
    return recordFromText(text, error, url);
}

// Works on bytes already in memory and makes no type test; nothing is read from url, which only
// names the file in the log.
std::optional<QVariantMap> MRVKLN_Extras_NSURL_Image::imageXMPForPrefixInData(const QByteArray& data, const QUrl& url,
                                                                              const QString& prefix, const QString& name)
{
    Error error;
    const QString text = ImageMetadata::xmpTextInData(data, prefix, name, &error);
    return recordFromText(text, error, url);
}

// Replaces the whole record. To change single entries use updateImageXMP, which starts from what
// the file holds.
bool MRVKLN_Extras_NSURL_Image::setImageXMP(const QUrl& url, const std::optional<QVariantMap>& dictionary,
                                            const QString& namespaceUri, const QString& prefix, const QString& name,
                                            bool preservingModificationDate, Error* error)
{
    QString text;
    // Encoding comes first, so a dictionary that cannot be stored fails before the file is looked
    // at.
    if (!encodeRecord(dictionary, &text, error))
        return false;
    if (!checkIsImage(url, kChangeImagePropertiesName))
        return fail(error, kErrorDomain, kNotAnImageError, pathOf(url));
    const ImageMetadata::XmpText xmp{namespaceUri, prefix, name, text};
    return ImageFileRewriter::rewrite(
        pathOf(url), QString(), preservingModificationDate,
        [&](const QByteArray& current, QByteArrayList* replacement, Error* rewriteError) {
            return rewriteWithRecord(url, current, xmp, replacement, rewriteError);
        },
        error);
}

// Reads, changes and writes the record within one rewrite: `change` works on the record found in
// the very bytes that the new file is made from, not on one read earlier. Entries that `change`
// leaves alone are written back with the rest.
bool MRVKLN_Extras_NSURL_Image::updateImageXMP(const QUrl& url, const QString& namespaceUri, const QString& prefix,
                                               const QString& name, const std::function<void(QVariantMap&)>& change,
                                               bool preservingModificationDate, Error* error)
{
    if (!checkIsImage(url, kChangeImagePropertiesName))
        return fail(error, kErrorDomain, kNotAnImageError, pathOf(url));
    return ImageFileRewriter::rewrite(
        pathOf(url), QString(), preservingModificationDate,
        [&](const QByteArray& current, QByteArrayList* replacement, Error* rewriteError) {
            // Metadata that cannot be read stops the update. Going on with an empty record would
            // replace a stored one that was merely unreadable this time.
            Error readError;
            const QString stored = ImageMetadata::xmpTextInData(current, prefix, name, &readError);
            if (readError)
                return fail(rewriteError, kErrorDomain, kRewriteError, readError.localizedDescription());
            // A record that does not decode reads as none everywhere; the update starts afresh.
            QVariantMap record = stored.isEmpty()
                                     ? QVariantMap()
                                     : MRVKLN_PropertyListText::fromBase64EncodedString(stored).value_or(QVariantMap());
            // Gets an empty map when the photo has no record yet, so `change` must not count on
            // any entry being there.
            change(record);
            QString text;
            if (!encodeRecord(record, &text, rewriteError))
                return false;
            return rewriteWithRecord(url, current, {namespaceUri, prefix, name, text}, replacement, rewriteError);
        },
        error);
}

// Applies the given changes to the image at url, or to a copy when a destination is given. Unlike
// the record writers it does not read the result back.
bool MRVKLN_Extras_NSURL_Image::changeImageProperties(const QUrl& url, const ImageMetadata::Changes& properties,
                                                      const QUrl& destination, bool preservingModificationDate,
                                                      Error* error)
{
    if (!checkIsImage(url, kChangeImagePropertiesName))
        return fail(error, kErrorDomain, kNotAnImageError, pathOf(url));
    QString target;
    if (!destination.isEmpty()) {
        // The copy keeps the source's type: its extension is added when the target's does not fit.
        target = pathOf(destination);
        // Either is enough: the type found at the target or the type its extension stands for. The
        // extension is added behind the name, not exchanged: a JPEG sent to "out.png" goes to
        // "out.png." followed by the JPEG extension.
        const QString sourceType = Uti::typeOfFile(pathOf(url));
        const QString targetType = Uti::typeOfFile(target);
        const QString extensionType = Uti::typeForExtension(QFileInfo(target).suffix());
        if (!Uti::conformsTo(targetType, sourceType) && !Uti::conformsTo(extensionType, sourceType))
            target += QLatin1Char('.') + Uti::preferredExtension(sourceType);
    }
    return ImageFileRewriter::rewrite(
        pathOf(url), target, preservingModificationDate,
        [&](const QByteArray& current, QByteArrayList* replacement, Error* rewriteError) {
            Error metadataError;
            *replacement = ImageMetadata::rewrite(current, properties, &metadataError);
            if (!replacement->isEmpty())
                return true;
            Logger::error(QStringLiteral("Failed to copy image source at %1:%2").arg(Logger::escaped(url.toString()), Logger::escaped(metadataError.localizedDescription())));
            return fail(rewriteError, kErrorDomain, kRewriteError, metadataError.localizedDescription());
        },
        error);
}

// Gives the PNG with an empty XMP container in front of its first IDAT chunk. The answer is empty,
// meaning nothing to repair with, when the signature is missing, a chunk runs past the end, a
// container exists already or there is no IDAT.
QByteArray MRVKLN_Extras_NSURL_Image::pngWithMetadataContainer(const QByteArray& png)
{
    // 20 bytes are the signature (8) and the smallest possible chunk (12: length, type and
    // checksum, without data).
    if (png.size() < 20 || !png.startsWith(kPngSignature))
        return {};
    const qsizetype size = png.size();
    qsizetype offset = 8;
    qsizetype firstIdat = -1;
    while (offset + 8 <= size) {
        // The length field counts the data only. It is held as qsizetype because it comes from the
        // file and may be close to 4 GiB; in 64 bits the sums below cannot overflow.
        const qsizetype length = qFromBigEndian<quint32>(png.constData() + offset);
        const QByteArray type = png.mid(offset + 4, 4);
        if (offset + 12 + length > size)
            return {};
        if ((type == "iTXt" || type == "tEXt" || type == "zTXt") && length >= kXmpKeyword.size()
            && png.mid(offset + 8, kXmpKeyword.size()) == kXmpKeyword)
            return {};   // the file has its container already
        // Only the first IDAT is remembered, but the walk goes on, since a container may also lie
        // behind the picture data and must still be found.
        if (type == "IDAT" && firstIdat < 0)
            firstIdat = offset;
        // Stops when fewer than 12 bytes would follow this chunk, too few for another one: 12 for
        // the rest of this chunk and 12 for the next make the 24.
        if (type == "IEND" || offset + length + 24 > size)
            break;
        // An IHDR at offset 8 with 13 bytes of data leads to 8 + 13 + 12 = 33, where the next
        // chunk starts.
        offset += length + 12;
    }
    if (firstIdat < 0)
        return {};

    QByteArray data = kXmpKeyword;
    data.append(5, '\0');   // end of keyword, compression flag and method, empty language and translation
    data.append(kEmptyXmpPacket);
    QByteArray chunk;
    // The length covers keyword, zero bytes and packet, but neither the type nor the checksum.
    appendBigEndian(chunk, quint32(data.size()));
    chunk.append("iTXt");
    chunk.append(data);
    // PNG's checksum covers type and data but not the length field, hence the 4 bytes skipped at
    // the front and taken off the count.
    appendBigEndian(chunk, pngCrc(chunk.constData() + 4, chunk.size() - 4));
    // The existing chunks are copied byte for byte, so their checksums stay right. IHDR remains
    // the first chunk, as PNG requires.
    return png.left(firstIdat) + chunk + png.mid(firstIdat);
}

// True only when a container was added and the file was rewritten. A file that is no PNG or needs
// no container also answers false, so false alone does not mean failure.
bool MRVKLN_Extras_NSURL_Image::repairPNGMetadataContainerPreservingModificationDate(const QUrl& url,
                                                                                      bool preservingModificationDate)
{
    if (!Uti::fileConformsTo(pathOf(url), Uti::kPNG))
        return false;
    bool repaired = false;
    Error error;
    const bool ok = ImageFileRewriter::rewrite(
        pathOf(url), QString(), preservingModificationDate,
        [&](const QByteArray& current, QByteArrayList* replacement, Error*) {
            // Returning true with the list left empty reports success without new bytes, and
            // `repaired` stays false.
            const QByteArray bytes = pngWithMetadataContainer(current);
            if (bytes.isEmpty())
                return true;
            // Checked before it replaces the file, so a bad repair never lands.
            Error readError;
            // The value is thrown away: asking for any property makes the reader parse the new
            // bytes, and only its error matters.
            ImageMetadata::xmpTextInData(bytes, QStringLiteral("xmp"), QStringLiteral("CreatorTool"), &readError);
            if (readError) {
                Logger::error(QStringLiteral("ERROR: PNG repair produced an unreadable file at %1 - restoring the original")
                                  .arg(Logger::escaped(lastPathComponent(url))));
                return true;
            }
            *replacement = {bytes};
            repaired = true;
            return true;
        },
        &error);
    // Tested before `repaired`, which the callback may have set although the rewrite failed
    // afterwards.
    if (!ok) {
        Logger::error(QStringLiteral("Failed to repair PNG metadata container at %1 (%2)")
                          .arg(Logger::escaped(lastPathComponent(url)), Logger::escaped(error.localizedDescription())));
        return false;
    }
    return repaired;
}

// Width and height are those of the stored picture, before its orientation is applied;
// imageOrientedSize does the turning. An unreadable image gives an empty map.
QVariantMap MRVKLN_Extras_NSURL_Image::imageProperties(const QUrl& url)
{
    if (!checkIsImage(url, kImagePropertiesName))
        return {};
    ImageMetadata::Properties properties;
    Error error;
    if (!ImageMetadata::properties(pathOf(url), &properties, &error)) {
        Logger::error(QStringLiteral("%1 unreadable image at %2: %3")
                          .arg(QLatin1String(kImagePropertiesName), Logger::escaped(lastPathComponent(url)), Logger::escaped(error.localizedDescription())));
        return {};
    }
    QVariantMap result{{QStringLiteral("PixelWidth"), properties.pixelSize.width()},
                       {QStringLiteral("PixelHeight"), properties.pixelSize.height()}};
    // 0 stands for no orientation and leaves the entry out, so callers can tell "none" from an
    // explicit 1.
    if (properties.orientation != 0)
        result.insert(QStringLiteral("Orientation"), properties.orientation);
    if (properties.dateTimeOriginal.isValid()) {
        result.insert(QStringLiteral("{Exif}"),
                      QVariantMap{{QStringLiteral("DateTimeOriginal"), properties.dateTimeOriginal}});
    }
    return result;
}

// Gives an int, or an invalid QVariant when the photo has no orientation or could not be read.
QVariant MRVKLN_Extras_NSURL_Image::imageOrientation(const QUrl& url)
{
    const QVariant value = imageProperties(url).value(QStringLiteral("Orientation"));
    return value.typeId() == QMetaType::Int ? value : QVariant();
}

// The size as the picture is seen: 4000 x 3000 with orientation 6 gives 3000 x 4000. Without an
// orientation 1 is assumed, and an unreadable image gives 0 x 0.
QSize MRVKLN_Extras_NSURL_Image::imageOrientedSize(const QUrl& url)
{
    const QVariantMap properties = imageProperties(url);
    const int width = properties.value(QStringLiteral("PixelWidth")).toInt();
    const int height = properties.value(QStringLiteral("PixelHeight")).toInt();
    if (width <= 0 || height <= 0)
        return QSize(0, 0);
    const int orientation = properties.value(QStringLiteral("Orientation"), 1).toInt();
    // 5 to 8 turn the picture a quarter.
    return orientation >= 5 && orientation <= 8 ? QSize(height, width) : QSize(width, height);
}

// An unreadable image has size 0 x 0 and answers false here, but true in imageIsLandscapeOrSquare,
// where equal sides suffice.
bool MRVKLN_Extras_NSURL_Image::imageIsLandscape(const QUrl& url)
{
    const QSize size = imageOrientedSize(url);
    return size.width() > size.height();
}

bool MRVKLN_Extras_NSURL_Image::imageIsLandscapeOrSquare(const QUrl& url)
{
    const QSize size = imageOrientedSize(url);
    return size.width() >= size.height();
}

bool MRVKLN_Extras_NSURL_Image::setImageOrientation(const QUrl& url, const QVariant& orientation, Error* error)
{
    return setImageOrientationSavingToDestination(url, orientation, QUrl(), error);
}

bool MRVKLN_Extras_NSURL_Image::setImageOrientationSavingToDestination(const QUrl& url, const QVariant& orientation,
                                                                       const QUrl& destination, Error* error)
{
    bool ok = false;
    // `ok` catches values that are no number; the range test then refuses 0 and everything else
    // outside 1 to 8, so such values never reach the file.
    const int value = orientation.toInt(&ok);
    bool written = false;
    if (ok && value >= 1 && value <= 8) {
        ImageMetadata::Changes changes;
        changes.orientation = value;
        // This write is asked to keep the modification date, so the touch has to come after it.
        // The touch goes to url even when the turned copy was saved to a destination.
        written = changeImageProperties(url, changes, destination, true, error);
    } else {
        fail(error, kErrorDomain, kInvalidArgumentError, QStringLiteral("orientation %1 is not 1 to 8").arg(orientation.toString()));
    }
    // Those who watch the file learn that it was turned, even when nothing was written.
    MRVKLN_Extras_NSURL::touch(url);
    return written;
}

// Each missing step gives an empty value that the next one accepts, so a photo without a date, or
// an unreadable one, ends as an invalid QDateTime.
QDateTime MRVKLN_Extras_NSURL_Image::imageDateAndTime(const QUrl& url)
{
    return imageProperties(url).value(QStringLiteral("{Exif}")).toMap().value(QStringLiteral("DateTimeOriginal")).toDateTime();
}

bool MRVKLN_Extras_NSURL_Image::setImageDateAndTime(const QUrl& url, const QVariant& date, Error* error)
{
    return setImageDate(url, date, QUrl(), error);
}

// Only a QVariant that holds a valid QDateTime is taken; a string is refused even if it could be
// converted. The file's modification date is kept, and no touch follows as it does for the
// orientation.
bool MRVKLN_Extras_NSURL_Image::setImageDate(const QUrl& url, const QVariant& date, const QUrl& destination, Error* error)
{
    if (date.typeId() != QMetaType::QDateTime || !date.toDateTime().isValid())
        return fail(error, kErrorDomain, kInvalidArgumentError, QStringLiteral("not a date"));
    ImageMetadata::Changes changes;
    changes.dateTimeOriginal = date.toDateTime();
    return changeImageProperties(url, changes, destination, true, error);
}

// Draws a fixed symbol, a stack of three pages, without reading any file.
QImage MRVKLN_Extras_NSURL_Image::thumbnail()
{
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(120, 120, 120), 2));
    // Counts down so that the front page is painted last: i = 2 lies at (44, 30) in grey 226, i =
    // 0 at (24, 14) in grey 250 on top of it. The rearmost page ends at (108, 114), within the 128
    // pixels.
    for (int i = 2; i >= 0; --i) {
        const QRectF page(24 + i * 10, 14 + i * 8, 64, 84);
        painter.setBrush(QColor(250 - i * 12, 250 - i * 12, 250 - i * 12));
        painter.drawRoundedRect(page, 4, 4);
    }
    // The text lines use the front page's coordinates and so must follow the loop, or its pages
    // would cover them.
    painter.setPen(QPen(QColor(170, 170, 170), 2));
    for (int line = 0; line < 5; ++line)
        painter.drawLine(QPointF(34, 30 + line * 12), QPointF(78, 30 + line * 12));
    return image;
}

// Accepts local file URLs only, where pathOf would also take the path of others. Every failure
// gives a null image.
QImage MRVKLN_Extras_NSURL_Image::asCGImage(const QUrl& url)
{
    if (!url.isLocalFile())
        return {};
    Error error;
    const QImage image = ImageSource::openFile(url.toLocalFile(), &error).decode({0, true, 1, ImageSource::PixelFormat::RGBA8}, &error);
    if (image.isNull())
        Logger::setDebug(QStringLiteral("-[NSURL(MRVKLN_Extras_NSURL) asCGImage] %1: %2").arg(Logger::escaped(lastPathComponent(url)), Logger::escaped(error.localizedDescription())));
    return image;
}

QImage MRVKLN_Extras_NSURL_Image::asCGImageWithMaskingImage(const QUrl& url, const QImage& mask)
{
    return ImageMask::cutOut(asCGImage(url), mask);
}

// Only the longer side of `size` counts and serves as the limit for both directions. For 200 x 100
// a photo of 4000 x 3000 becomes 200 x 150, and one shown upright 3000 x 4000 becomes 150 x 200. A
// null image means that the source was unusable, the size not positive or the decoding failed.
QImage MRVKLN_Extras_NSURL_Image::thumbnailImageWithMaxSize(const QUrl& url, QSizeF size)
{
    const ImageSource source = ImageSource::openObject(url);
    const QSize stored = source.pixelSize(0);
    const double longest = std::max(size.width(), size.height());
    if (!source.isValid() || stored.isEmpty() || longest <= 0)
        return {};
    // The picture is decoded at the smallest DCT scale that still covers the thumbnail.
    const double scale = std::min(1.0, longest / std::max(stored.width(), stored.height()));
    // The scale comes from the longer stored side, so it is the same whether or not the
    // orientation swaps the sides.
    const int reduction = ImageSource::reductionFor(stored, QSizeF(stored) * scale);
    Error error;
    const QImage upright = source.decode({0, true, reduction, ImageSource::PixelFormat::RGBA8}, &error);
    if (upright.isNull()) {
        Logger::setDebug(QStringLiteral("-[NSURL(MRVKLN_Extras_NSURL) thumbnailImageWithMaxSize:] %1: %2")
                             .arg(Logger::escaped(lastPathComponent(url)), Logger::escaped(error.localizedDescription())));
        return {};
    }
    // Computed from the decoded picture, whose sides are already turned, not from the stored size.
    const QSize bounded = upright.size().scaled(QSize(int(longest), int(longest)), Qt::KeepAspectRatio);
    // A picture is never enlarged: for 100 x 80 and a limit of 200 `bounded` is 200 x 160, and the
    // picture is returned as decoded.
    if (bounded.width() >= upright.width() && bounded.height() >= upright.height())
        return upright;
    return upright.scaled(bounded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::shared_ptr<MRVKLN_VNImageRequestHandler> MRVKLN_Extras_NSURL_Image::imageWithOptions(const QUrl& url,
                                                                                         const QVariantMap& options,
                                                                                         const MRVKLN_VNImage::Result& result)
{
    // When no handler can be made, `result` is called before this function returns, with a null
    // image and the error, and the returned pointer is null. Otherwise `result` is passed on to
    // the handler.
    Error error;
    std::shared_ptr<MRVKLN_VNImageRequestHandler> handler = MRVKLN_VNImageRequestHandler::handlerWithURL(url, &error);
    if (!handler) {
        Logger::setError(QStringLiteral("Error: %1").arg(Logger::escaped(error.toLogString())));
        if (result)
            result(QImage(), false, error);
        return nullptr;
    }
    handler->imageWithOptions(options, result);
    return handler;
}

// Looks only at the last two bytes, which must be FF D9, JPEG's end-of-image marker. A file cut
// short, or one with further bytes behind the marker, answers false.
bool MRVKLN_Extras_NSURL_Image::isValidJPEGFile(const QUrl& url)
{
    QFile file(pathOf(url));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    // The size is tested first because at() must not get a negative index. The casts matter where
    // char is signed: there the byte FF reads as -1 and would not equal 0xFF.
    return bytes.size() >= 2 && quint8(bytes.at(bytes.size() - 2)) == 0xFF && quint8(bytes.back()) == 0xD9;
}

// The same test as isValidJPEGFile without reading the whole file: the size comes from fstat, and
// pread fetches just the last two bytes.
bool MRVKLN_Extras_NSURL_Image::isValidJPEGFileFaster(const QUrl& url)
{
    // O_CLOEXEC keeps the descriptor from being inherited by programs that another thread may
    // start meanwhile.
    const int fd = ::open(QFile::encodeName(pathOf(url)).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool valid = false;
    // errno is saved right after the failing call, since close() may overwrite it. It stays 0 for
    // a file shorter than two bytes, which is simply not valid.
    int failure = 0;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        failure = errno;
    } else if (status.st_size >= 2) {
        unsigned char tail[2] = {0, 0};
        const ssize_t n = ::pread(fd, tail, 2, status.st_size - 2);
        if (n < 0)
            failure = errno;
        // A file that shrinks between fstat and pread yields fewer than two bytes and counts as
        // not valid.
        valid = n == 2 && tail[0] == 0xFF && tail[1] == 0xD9;
    }
    ::close(fd);
    Logger::error(QStringLiteral("a file was closed or an error occured (%1)").arg(failure));
    return valid;
}
