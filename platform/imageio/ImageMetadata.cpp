#include "ImageMetadata.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>

#include <exiv2/exiv2.hpp>

#include <cmath>

Q_LOGGING_CATEGORY(lcImageMetadata, "qavo.platform.imageio")

const QString ImageMetadata::kErrorDomain = QStringLiteral("QAVO_ImageIO");

namespace {

// exiv2 0.27 keeps global registries (XMP namespaces, the XMP toolkit) and is not re-entrant.
QMutex s_exiv2Mutex;

const char kOrientationKey[] = "Exif.Image.Orientation";
const char kXmpOrientationKey[] = "Xmp.tiff.Orientation";
const char kDateTimeOriginalKey[] = "Exif.Photo.DateTimeOriginal";
const QString kExifDateFormat = QStringLiteral("yyyy:MM:dd HH:mm:ss");

void logFromExiv2(int level, const char* message)
{
    if (level >= Exiv2::LogMsg::warn)
        qCDebug(lcImageMetadata, "exiv2: %s", message);
}

// Called with the lock held.
void initializeLocked()
{
    static const bool initialized = [] {
        Exiv2::XmpParser::initialize();
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler(&logFromExiv2);
        return true;
    }();
    Q_UNUSED(initialized);
}

bool exiv2Failed(Error* error, qint64 code, const QString& what, const std::exception& e)
{
    return fail(error, ImageMetadata::kErrorDomain, code,
                QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(e.what())));
}

std::string xmpKey(const QString& prefix, const QString& name)
{
    return QStringLiteral("Xmp.%1.%2").arg(prefix, name).toStdString();
}

// Null when the prefix is unknown or the property absent.
QString findXmpText(Exiv2::XmpData& xmp, const QString& prefix, const QString& name)
{
    try {
        const auto it = xmp.findKey(Exiv2::XmpKey(xmpKey(prefix, name)));
        if (it == xmp.end())
            return {};
        return QString::fromStdString(it->toString());
    } catch (const Exiv2::AnyError&) {
        return {};   // the prefix is bound to no namespace: nothing stored under it
    }
}

QString readXmpText(Exiv2::Image& image, const QString& prefix, const QString& name)
{
    image.readMetadata();
    return findXmpText(image.xmpData(), prefix, name);
}

} // namespace

QString ImageMetadata::xmpText(const QString& path, const QString& prefix, const QString& name, Error* error)
{
    QMutexLocker lock(&s_exiv2Mutex);
    initializeLocked();
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        return readXmpText(*image, prefix, name);
    } catch (const std::exception& e) {
        exiv2Failed(error, kUnreadableError, path, e);
        return {};
    }
}

QString ImageMetadata::xmpTextInData(const QByteArray& data, const QString& prefix, const QString& name, Error* error)
{
    QMutexLocker lock(&s_exiv2Mutex);
    initializeLocked();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
        return readXmpText(*image, prefix, name);
    } catch (const std::exception& e) {
        exiv2Failed(error, kUnreadableError, QStringLiteral("image data"), e);
        return {};
    }
}

bool ImageMetadata::properties(const QString& path, Properties* properties, Error* error)
{
    QMutexLocker lock(&s_exiv2Mutex);
    initializeLocked();
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        Properties result;
        result.pixelSize = QSize(image->pixelWidth(), image->pixelHeight());
        Exiv2::ExifData& exif = image->exifData();
        auto orientation = exif.findKey(Exiv2::ExifKey(kOrientationKey));
        if (orientation != exif.end() && orientation->count() > 0) {
            result.orientation = int(orientation->toLong());
        } else {
            Exiv2::XmpData& xmp = image->xmpData();
            auto xmpOrientation = xmp.findKey(Exiv2::XmpKey(kXmpOrientationKey));
            if (xmpOrientation != xmp.end() && xmpOrientation->count() > 0)
                result.orientation = int(xmpOrientation->toLong());
        }
        auto date = exif.findKey(Exiv2::ExifKey(kDateTimeOriginalKey));
        if (date != exif.end()) {
            result.dateTimeOriginal = QDateTime::fromString(QString::fromStdString(date->toString()).trimmed(),
                                                            kExifDateFormat);
        }
        if (properties)
            *properties = result;
        return true;
    } catch (const std::exception& e) {
        return exiv2Failed(error, kUnreadableError, path, e);
    }
}

namespace {

// Called with the lock held: the EXIF fields written with rendered images.
void applyExifFields(Exiv2::Image& image, const ImageMetadata::ExifFields& fields)
{
    Exiv2::ExifData& exif = image.exifData();
    if (fields.userComment) {
        // The value's first 8 bytes name its character code: ASCII when it is plain, else UCS-2.
        bool ascii = true;
        for (const QChar c : *fields.userComment)
            ascii = ascii && c.unicode() < 0x80;
        const QString value = (ascii ? QStringLiteral("charset=Ascii ") : QStringLiteral("charset=Unicode "))
            + *fields.userComment;
        exif["Exif.Photo.UserComment"] = value.toStdString();
    }
    if (fields.makerNote) {
        // Kept as text (an ASCII value), so that every reader shows the note as written.
        const Exiv2::ExifKey key("Exif.Photo.MakerNote");
        const auto old = exif.findKey(key);
        if (old != exif.end())
            exif.erase(old);
        const Exiv2::AsciiValue note(fields.makerNote->toStdString());
        exif.add(key, &note);
    }
    if (fields.dateTimeDigitized)
        exif["Exif.Photo.DateTimeDigitized"] = fields.dateTimeDigitized->toLocalTime().toString(kExifDateFormat).toStdString();
    if (fields.resolution && *fields.resolution > 0) {
        const double resolution = *fields.resolution;
        const Exiv2::URational dpi = std::abs(resolution - std::round(resolution)) < 1e-9
            ? Exiv2::URational(uint32_t(std::lround(resolution)), 1)
            : Exiv2::URational(uint32_t(std::lround(resolution * 100)), 100);
        exif["Exif.Image.XResolution"] = dpi;
        exif["Exif.Image.YResolution"] = dpi;
        exif["Exif.Image.ResolutionUnit"] = uint16_t(2);   // inches
    }
}

// Called with the lock held: exiv2 rewrites the whole buffer.
QByteArray rewriteWhole(const QByteArray& data, const ImageMetadata::Changes& changes, Error* error)
{
    try {
        // exiv2 reads the caller's bytes in place and copies them only when it writes.
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
        image->readMetadata();
        for (const ImageMetadata::XmpText& text : changes.xmpTexts) {
            Exiv2::XmpProperties::registerNs(text.namespaceUri.toStdString(), text.prefix.toStdString());
            image->xmpData()[xmpKey(text.prefix, text.name)] = text.value.toStdString();
        }
        if (changes.orientation) {
            image->exifData()[kOrientationKey] = uint16_t(*changes.orientation);
            Exiv2::XmpData& xmp = image->xmpData();
            if (xmp.findKey(Exiv2::XmpKey(kXmpOrientationKey)) != xmp.end())
                xmp[kXmpOrientationKey] = std::to_string(*changes.orientation);
        }
        if (changes.dateTimeOriginal) {
            image->exifData()[kDateTimeOriginalKey] =
                changes.dateTimeOriginal->toLocalTime().toString(kExifDateFormat).toStdString();
        }
        applyExifFields(*image, changes.exif);
        image->writeMetadata();

        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) {
            fail(error, ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError, QStringLiteral("the rewritten image cannot be read"));
            return {};
        }
        const long size = io.size();
        QByteArray out(qsizetype(size), Qt::Uninitialized);
        io.seek(0, Exiv2::BasicIo::beg);
        const long read = io.read(reinterpret_cast<Exiv2::byte*>(out.data()), size);
        io.close();
        if (read != size) {
            fail(error, ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError, QStringLiteral("the rewritten image is short"));
            return {};
        }
        return out;
    } catch (const std::exception& e) {
        exiv2Failed(error, ImageMetadata::kUnwritableError, QStringLiteral("metadata not written"), e);
        return {};
    }
}

// The offset of the first start-of-scan marker, found by walking the segments before it; -1 when
// the walk does not end there.
qsizetype jpegStartOfScan(const QByteArray& data)
{
    const auto byte = [&data](qsizetype i) { return uchar(data.at(i)); };
    if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return -1;
    qsizetype offset = 2;
    while (offset + 4 <= data.size()) {
        if (byte(offset) != 0xFF)
            return -1;
        const uchar marker = byte(offset + 1);
        if (marker == 0xFF) {   // fill byte
            ++offset;
            continue;
        }
        if (marker == 0xDA)
            return offset;
        if (marker == 0xD9)
            return -1;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {   // markers without a length
            offset += 2;
            continue;
        }
        const qsizetype length = (qsizetype(byte(offset + 2)) << 8) | byte(offset + 3);
        if (length < 2)
            return -1;
        offset += 2 + length;
    }
    return -1;
}

} // namespace

QByteArrayList ImageMetadata::rewrite(const QByteArray& data, const Changes& changes, Error* error)
{
    QMutexLocker lock(&s_exiv2Mutex);
    initializeLocked();
    // JPEG metadata lives in the segments before the first scan. exiv2 gets only those (with the
    // scan header and an end marker) and the scan data is passed on as it stands: byte for byte the
    // same, and without exiv2 copying megabytes through its growing memory buffer.
    const qsizetype scan = jpegStartOfScan(data);
    if (scan > 0) {
        const qsizetype scanHeaderEnd = scan + 2 + ((qsizetype(uchar(data.at(scan + 2))) << 8) | uchar(data.at(scan + 3)));
        if (scanHeaderEnd <= data.size()) {
            const QByteArray stub = data.left(scanHeaderEnd) + QByteArrayLiteral("\xFF\xD9");
            const QByteArray head = rewriteWhole(stub, changes, error);
            if (head.isEmpty())
                return {};
            const qsizetype newScan = jpegStartOfScan(head);
            if (newScan > 0 && head.mid(newScan) == stub.mid(scan))
                return {head.left(newScan), QByteArray::fromRawData(data.constData() + scan, data.size() - scan)};
            // Anything unexpected: let exiv2 rewrite the whole file.
        }
    }
    const QByteArray whole = rewriteWhole(data, changes, error);
    return whole.isEmpty() ? QByteArrayList() : QByteArrayList{whole};
}

namespace {

// A tag's value as the property dictionaries hold it: numbers for single numeric values, text
// otherwise (a comment without its character-code prefix).
QVariant propertyValue(const Exiv2::Exifdatum& datum)
{
    if (datum.key() == "Exif.Photo.UserComment") {
        const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&datum.value());
        return comment ? QString::fromStdString(comment->comment()).trimmed() : QString::fromStdString(datum.toString());
    }
    switch (datum.typeId()) {
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        if (datum.count() == 1)
            return qlonglong(datum.toLong());
        break;
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
        if (datum.count() == 1)
            return double(datum.toFloat());
        break;
    default:
        break;
    }
    return QString::fromStdString(datum.toString());
}

} // namespace

QVariantMap ImageMetadata::exifDictionaries(const QByteArray& data)
{
    QMutexLocker lock(&s_exiv2Mutex);
    initializeLocked();
    QVariantMap exifDictionary, tiffDictionary;
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
        image->readMetadata();
        for (const Exiv2::Exifdatum& datum : image->exifData()) {
            const std::string group = datum.groupName();
            if (group == "Photo")
                exifDictionary.insert(QString::fromStdString(datum.tagName()), propertyValue(datum));
            else if (group == "Image")
                tiffDictionary.insert(QString::fromStdString(datum.tagName()), propertyValue(datum));
        }
    } catch (const std::exception& e) {
        qCDebug(lcImageMetadata, "no EXIF read: %s", e.what());
    }
    QVariantMap result;
    if (!exifDictionary.isEmpty())
        result.insert(QStringLiteral("{Exif}"), exifDictionary);
    if (!tiffDictionary.isEmpty())
        result.insert(QStringLiteral("{TIFF}"), tiffDictionary);
    return result;
}

QVariantMap ImageMetadata::metadataTree(const QByteArray& data)
{
    QMutexLocker lock(&s_exiv2Mutex);
    initializeLocked();
    QVariantMap tree;
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
        image->readMetadata();
        Exiv2::XmpData fromExif;
        Exiv2::copyExifToXmp(image->exifData(), fromExif);
        for (Exiv2::XmpData* xmp : {&fromExif, &image->xmpData()}) {
            for (const Exiv2::Xmpdatum& datum : *xmp) {
                // "Xmp.tiff.Orientation" is "tiff:Orientation"; the packet's own values come last and win.
                const QString name = QStringLiteral("%1:%2").arg(QString::fromStdString(datum.groupName()),
                                                                 QString::fromStdString(datum.tagName()));
                tree.insert(name, QString::fromStdString(datum.toString()));
            }
        }
    } catch (const std::exception& e) {
        qCDebug(lcImageMetadata, "no metadata read: %s", e.what());
    }
    return tree;
}
