#include "ImageMetadata.h"

#include "JpegSegments.h"
#include "XmpPacketText.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

Q_LOGGING_CATEGORY(lcImageMetadata, "qavo.platform.imageio")

const QString ImageMetadata::kErrorDomain = QStringLiteral("QAVO_ImageIO");

namespace {

// exiv2 0.27 reads EXIF and IPTC from separate images side by side (its static tables are only
// read), but its XMP side (the XMP toolkit and the namespace registry) is not re-entrant. Every call
// whose exiv2 work may parse, write or register XMP holds this lock; only the EXIF read of a JPEG
// head, whose XMP segments are left out, runs without it.
QMutex s_exiv2Mutex;

const char kHasExtendedXmpKey[] = "Xmp.xmpNote.HasExtendedXMP";
const char kOrientationKey[] = "Exif.Image.Orientation";
const char kXmpOrientationKey[] = "Xmp.tiff.Orientation";
const char kDateTimeOriginalKey[] = "Exif.Photo.DateTimeOriginal";
const QString kExifDateFormat = QStringLiteral("yyyy:MM:dd HH:mm:ss");

void logFromExiv2(int level, const char* message)
{
    if (level >= Exiv2::LogMsg::warn)
        qCDebug(lcImageMetadata, "exiv2: %s", message);
}

// Once per process, before any other exiv2 call (a function-local static, so safe from any thread).
void initializeOnce()
{
    static const bool initialized = [] {
        Exiv2::XmpParser::initialize();
        // The standard XMP's pointer to extended XMP lives in this namespace, which exiv2 lacks.
        Exiv2::XmpProperties::registerNs("http://ns.adobe.com/xmp/note/", "xmpNote");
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

// The JPEG segments that exiv2 is not given: the colour profile (exiv2 refuses a whole file whose
// profile it finds damaged, and the profile is never changed here) and the chunks of extended XMP
// (which exiv2 does not know; they are read and written here).
bool isKeptFromExiv2(const JpegSegments& head, const JpegSegments::Segment& segment)
{
    return head.isIccProfile(segment) || head.isExtendedXmp(segment);
}

// Whether an EXIF segment may hold an XMP packet (the TIFF tag XMLPacket), which exiv2 parses along
// with the EXIF. Its image directories and the ones they point to are walked, at most
// kMaxWalkedDirectories of them; a segment that cannot be walked counts as holding one.
bool exifMayHoldXmp(const QByteArray& payload)
{
    constexpr qsizetype kTiff = 6;   // after "Exif\0\0"
    constexpr int kMaxWalkedDirectories = 16;
    constexpr quint16 kXmlPacketTag = 0x02BC;
    const quint16 pointerTags[] = {0x8769, 0x8825, 0xA005, 0x014A};
    if (!payload.startsWith(QByteArrayLiteral("Exif\0\0")))
        return false;   // not EXIF: exiv2 does not read it as such
    const auto* bytes = reinterpret_cast<const uchar*>(payload.constData()) + kTiff;
    const qsizetype size = payload.size() - kTiff;
    if (size < 8)
        return false;
    const bool little = bytes[0] == 'I' && bytes[1] == 'I';
    if (!little && !(bytes[0] == 'M' && bytes[1] == 'M'))
        return true;
    const auto u16 = [&](qsizetype at) -> quint32 { return little ? qFromLittleEndian<quint16>(bytes + at) : qFromBigEndian<quint16>(bytes + at); };
    const auto u32 = [&](qsizetype at) -> quint32 { return little ? qFromLittleEndian<quint32>(bytes + at) : qFromBigEndian<quint32>(bytes + at); };
    QList<quint32> pending{u32(4)};
    QList<quint32> seen;
    while (!pending.isEmpty()) {
        const quint32 offset = pending.takeFirst();
        if (offset == 0 || seen.contains(offset))
            continue;
        if (seen.size() >= kMaxWalkedDirectories || qsizetype(offset) + 2 > size)
            return true;
        seen.append(offset);
        const qsizetype count = u16(offset);
        const qsizetype end = qsizetype(offset) + 2 + count * 12;
        if (end + 4 > size)
            return true;
        for (qsizetype i = 0; i < count; ++i) {
            const qsizetype entry = qsizetype(offset) + 2 + i * 12;
            const quint16 tag = quint16(u16(entry));
            if (tag == kXmlPacketTag)
                return true;
            if (std::find(std::begin(pointerTags), std::end(pointerTags), tag) != std::end(pointerTags))
                pending.append(u32(entry + 8));
        }
        pending.append(u32(end));
    }
    return false;
}

// Called with the lock held. Adds the properties of the JPEG's extended XMP that its standard XMP
// does not hold. An extended packet that cannot be read is logged and left out.
void mergeExtendedXmp(Exiv2::XmpData& xmp, const JpegSegments& head)
{
    const auto reference = xmp.findKey(Exiv2::XmpKey(kHasExtendedXmpKey));
    if (reference == xmp.end())
        return;
    const QByteArray guid = QByteArray::fromStdString(reference->toString()).trimmed();
    Error error;
    const QByteArray packet = head.extendedXmp(guid, &error);
    if (packet.isNull()) {
        qCWarning(lcImageMetadata, "extended XMP left out: %s", qPrintable(error.localizedDescription()));
        return;
    }
    Exiv2::XmpData extended;
    if (Exiv2::XmpParser::decode(extended, packet.toStdString()) != 0) {
        qCWarning(lcImageMetadata, "extended XMP %s left out: it is not readable XMP", guid.constData());
        return;
    }
    for (const Exiv2::Xmpdatum& datum : extended) {
        if (xmp.findKey(Exiv2::XmpKey(datum.key())) == xmp.end())
            xmp.add(datum);
    }
}

// An exiv2 image of a whole file or of a JPEG head, with its metadata read. A JPEG goes to exiv2 as
// the stub of its head without the segments above; the stub and the head live as long as the image.
struct OpenedImage
{
    JpegSegments head;
    bool isJpeg = false;
    QByteArray stub;
    Exiv2::Image::AutoPtr image;
};

// Whether exiv2 needs the segment to read the XMP: EXIF only when it may hold an XMP packet, no
// IPTC (APP13), no colour profile.
bool isNeededForXmp(const JpegSegments& head, const JpegSegments::Segment& segment)
{
    if (isKeptFromExiv2(head, segment) || segment.marker == 0xED)
        return false;
    if (segment.marker == 0xE1 && !head.isStandardXmp(segment))
        return exifMayHoldXmp(head.payload(segment));
    return true;
}

// What exiv2 is given, made without the lock: a JPEG's head as a stub without the segments above
// (and, for a reader of the XMP alone, without the segments that hold none); other data as it
// stands.
void prepareImage(const QByteArray& data, OpenedImage* opened, bool xmpOnly = false)
{
    opened->isJpeg = opened->head.parse(data);
    if (opened->isJpeg) {
        const JpegSegments& head = opened->head;
        opened->stub = head.stubWithout([&head, xmpOnly](const JpegSegments::Segment& segment) {
            return xmpOnly ? !isNeededForXmp(head, segment) : isKeptFromExiv2(head, segment);
        });
    } else {
        opened->stub = data;
    }
}

// Called with the lock held; exiv2 exceptions pass through to the caller.
void readPrepared(OpenedImage* opened)
{
    opened->image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(opened->stub.constData()),
                                              long(opened->stub.size()));
    opened->image->readMetadata();
    if (opened->isJpeg)
        mergeExtendedXmp(opened->image->xmpData(), opened->head);
}

// Called with the lock held; exiv2 exceptions pass through to the caller.
void openImage(const QByteArray& data, OpenedImage* opened)
{
    prepareImage(data, opened);
    readPrepared(opened);
}

// Called with the lock held. A JPEG file's head as bytes; otherwise the file through exiv2's own
// reader (which reads only what it needs).
void openFile(const QString& path, OpenedImage* opened)
{
    const QByteArray head = JpegSegments::readHead(path);
    if (!head.isEmpty()) {
        openImage(head, opened);
        return;
    }
    opened->image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    opened->image->readMetadata();
}

} // namespace

namespace {

// The data is cut down before the lock is taken: only exiv2's own work waits for it.
QString xmpTextOf(const QByteArray& data, const QString& prefix, const QString& name, const QString& what, Error* error)
{
    initializeOnce();
    OpenedImage opened;
    prepareImage(data, &opened, true);
    QMutexLocker lock(&s_exiv2Mutex);
    try {
        readPrepared(&opened);
        return findXmpText(opened.image->xmpData(), prefix, name);
    } catch (const std::exception& e) {
        exiv2Failed(error, ImageMetadata::kUnreadableError, what, e);
        return {};
    }
}

} // namespace

// A JPEG's head is read before the lock is taken.
QString ImageMetadata::xmpText(const QString& path, const QString& prefix, const QString& name, Error* error)
{
    const QByteArray head = JpegSegments::readHead(path);
    if (!head.isEmpty())
        return xmpTextOf(head, prefix, name, path, error);
    QMutexLocker lock(&s_exiv2Mutex);
    initializeOnce();
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
        image->readMetadata();
        return findXmpText(image->xmpData(), prefix, name);
    } catch (const std::exception& e) {
        exiv2Failed(error, kUnreadableError, path, e);
        return {};
    }
}

QString ImageMetadata::xmpTextInData(const QByteArray& data, const QString& prefix, const QString& name, Error* error)
{
    return xmpTextOf(data, prefix, name, QStringLiteral("image data"), error);
}

std::optional<QString> ImageMetadata::plainXmpTextInJpegHead(const QByteArray& head, QByteArrayView namespaceUri,
                                                             QByteArrayView prefix, QByteArrayView name)
{
    constexpr qsizetype kStandardXmpSignatureBytes = 29;
    JpegSegments segments;
    if (!segments.parse(head))
        return std::nullopt;
    const JpegSegments::Segment* xmp = nullptr;
    for (const JpegSegments::Segment& segment : segments.segments()) {
        if (segment.marker != 0xE1)
            continue;
        if (segments.isExtendedXmp(segment))
            return std::nullopt;
        if (segments.isStandardXmp(segment)) {
            if (xmp)
                return std::nullopt;
            xmp = &segment;
        } else if (exifMayHoldXmp(QByteArray::fromRawData(head.constData() + segment.offset + 4, segment.size - 4))) {
            return std::nullopt;
        }
    }
    if (!xmp)
        return QString();
    const QByteArrayView packet(head.constData() + xmp->offset + 4 + kStandardXmpSignatureBytes,
                                xmp->size - 4 - kStandardXmpSignatureBytes);
    const XmpPacketText::Result found = XmpPacketText::find(packet, namespaceUri, prefix, name);
    switch (found.outcome) {
    case XmpPacketText::Outcome::Found:
        return found.text.isNull() ? QString(QLatin1String("")) : found.text;
    case XmpPacketText::Outcome::Absent:
        return QString();
    case XmpPacketText::Outcome::Undecided:
        break;
    }
    return std::nullopt;
}

bool ImageMetadata::properties(const QString& path, Properties* properties, Error* error)
{
    QMutexLocker lock(&s_exiv2Mutex);
    initializeOnce();
    try {
        OpenedImage opened;
        openFile(path, &opened);
        Exiv2::Image::AutoPtr& image = opened.image;
        Properties result;
        // A JPEG's size is its frame header's: exiv2 reads it only from what it was given.
        result.pixelSize = opened.isJpeg ? opened.head.frameSize() : QSize();
        if (result.pixelSize.isEmpty())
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

// Called with the lock held.
void applyChanges(Exiv2::Image& image, const ImageMetadata::Changes& changes)
{
    for (const ImageMetadata::XmpText& text : changes.xmpTexts) {
        Exiv2::XmpProperties::registerNs(text.namespaceUri.toStdString(), text.prefix.toStdString());
        image.xmpData()[xmpKey(text.prefix, text.name)] = text.value.toStdString();
    }
    if (changes.orientation) {
        image.exifData()[kOrientationKey] = uint16_t(*changes.orientation);
        Exiv2::XmpData& xmp = image.xmpData();
        if (xmp.findKey(Exiv2::XmpKey(kXmpOrientationKey)) != xmp.end())
            xmp[kXmpOrientationKey] = std::to_string(*changes.orientation);
    }
    if (changes.dateTimeOriginal) {
        image.exifData()[kDateTimeOriginalKey] =
            changes.dateTimeOriginal->toLocalTime().toString(kExifDateFormat).toStdString();
    }
    applyExifFields(image, changes.exif);
}

// Called with the lock held: the bytes exiv2 wrote.
QByteArray writtenBytes(Exiv2::Image& image, Error* error)
{
    Exiv2::BasicIo& io = image.io();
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
}

// The property an XMP key belongs to at the top level: "Xmp.xmpMM.History[2]/stEvt:action" is part
// of "Xmp.xmpMM.History".
std::string topLevelProperty(const std::string& key)
{
    const std::size_t end = key.find_first_of("[/", key.find('.', 4) + 1);
    return end == std::string::npos ? key : key.substr(0, end);
}

// Called with the lock held. A JPEG carries at most kMaxStandardXmpBytes of XMP in its one
// standard segment. Larger XMP is split as the XMP specification's extended XMP: whole top-level
// properties, largest first, move into the extended packet until the rest fits; the rest names the
// extended packet by its digest. *extended stays empty when everything fits.
bool splitForJpeg(Exiv2::XmpData& xmp, QByteArray* extended, Error* error)
{
    constexpr uint16_t kFlags = Exiv2::XmpParser::useCompactFormat | Exiv2::XmpParser::omitAllFormatting;
    // exiv2 encodes the standard packet itself when it writes; room is left for any difference.
    constexpr qsizetype kLimit = JpegSegments::kMaxStandardXmpBytes - 4096;
    const auto encodedSize = [&xmp]() -> qsizetype {
        std::string packet;
        return Exiv2::XmpParser::encode(packet, xmp, kFlags) > 1 ? -1 : qsizetype(packet.size());
    };
    if (xmp.empty())
        return true;
    qsizetype size = encodedSize();
    if (size < 0)
        return fail(error, ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError, QStringLiteral("the XMP cannot be encoded"));
    if (size <= kLimit)
        return true;

    std::map<std::string, qsizetype> sizes;
    for (const Exiv2::Xmpdatum& datum : xmp)
        sizes[topLevelProperty(datum.key())] += qsizetype(datum.key().size() + datum.toString().size());
    sizes.erase(kHasExtendedXmpKey);
    std::vector<std::pair<qsizetype, std::string>> largestFirst;
    for (const auto& [property, bytes] : sizes)
        largestFirst.emplace_back(bytes, property);
    std::sort(largestFirst.begin(), largestFirst.end(), std::greater<>());

    // The digest's place is taken from the start, so the sizes measured are the final ones.
    xmp[kHasExtendedXmpKey] = std::string(32, '0');
    Exiv2::XmpData moved;
    for (const auto& entry : largestFirst) {
        for (auto it = xmp.begin(); it != xmp.end();) {
            if (topLevelProperty(it->key()) == entry.second) {
                moved.add(*it);
                it = xmp.erase(it);
            } else {
                ++it;
            }
        }
        size = encodedSize();
        if (size >= 0 && size <= kLimit)
            break;
    }
    if (size < 0 || size > kLimit)
        return fail(error, ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError,
                    QStringLiteral("the XMP does not fit a JPEG even with extended XMP"));
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, moved, kFlags | Exiv2::XmpParser::omitPacketWrapper) > 1)
        return fail(error, ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError, QStringLiteral("the extended XMP cannot be encoded"));
    if (qsizetype(packet.size()) > JpegSegments::kMaxExtendedXmpBytes)
        return fail(error, ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError,
                    QStringLiteral("the XMP is too large for a JPEG (%1 bytes)").arg(packet.size()));
    *extended = QByteArray::fromStdString(packet);
    xmp[kHasExtendedXmpKey] = JpegSegments::extendedXmpGuid(*extended).toStdString();
    return true;
}

// Called with the lock held: exiv2 rewrites the whole buffer.
QByteArray rewriteWhole(const QByteArray& data, const ImageMetadata::Changes& changes, Error* error)
{
    try {
        // exiv2 reads the caller's bytes in place and copies them only when it writes.
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(data.constData()), long(data.size()));
        image->readMetadata();
        applyChanges(*image, changes);
        image->writeMetadata();
        return writtenBytes(*image, error);
    } catch (const std::exception& e) {
        exiv2Failed(error, ImageMetadata::kUnwritableError, QStringLiteral("metadata not written"), e);
        return {};
    }
}

// Called with the lock held. The head of a JPEG rewritten with the changes, as a stub ending in its
// scan header and an end marker. The colour profile goes over byte for byte; extended XMP is read
// into the XMP and written anew (as it is needed).
QByteArray rewriteJpegHead(const QByteArray& data, const ImageMetadata::Changes& changes, Error* error)
{
    try {
        OpenedImage opened;
        openImage(data, &opened);
        Exiv2::Image& image = *opened.image;
        applyChanges(image, changes);
        Exiv2::XmpData& xmp = image.xmpData();
        for (auto it = xmp.findKey(Exiv2::XmpKey(kHasExtendedXmpKey)); it != xmp.end(); it = xmp.findKey(Exiv2::XmpKey(kHasExtendedXmpKey)))
            xmp.erase(it);
        QByteArray extended;
        if (!splitForJpeg(xmp, &extended, error))
            return {};
        image.writeMetadata();
        QByteArray written = writtenBytes(image, error);
        if (written.isEmpty())
            return {};

        QByteArray kept;
        if (!extended.isEmpty())
            kept += JpegSegments::extendedXmpSegments(extended).join();
        for (const JpegSegments::Segment& segment : opened.head.segments())
            if (opened.head.isIccProfile(segment))
                kept += opened.head.bytes(segment);
        if (kept.isEmpty())
            return written;
        // Beside the other metadata: after the leading application segments (JFIF, EXIF, XMP).
        JpegSegments out;
        if (!out.parse(written)) {
            fail(error, ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError, QStringLiteral("the rewritten head is not a JPEG head"));
            return {};
        }
        qsizetype insertAt = 2;
        for (const JpegSegments::Segment& segment : out.segments()) {
            if (segment.marker != 0xE0 && segment.marker != 0xE1)
                break;
            insertAt = segment.offset + segment.size;
        }
        if (written.size() + kept.size() > JpegSegments::kMaxHeadBytes) {
            fail(error, ImageMetadata::kErrorDomain, ImageMetadata::kUnwritableError, QStringLiteral("the metadata is too large for a JPEG"));
            return {};
        }
        written.insert(insertAt, kept);
        return written;
    } catch (const std::exception& e) {
        exiv2Failed(error, ImageMetadata::kUnwritableError, QStringLiteral("metadata not written"), e);
        return {};
    }
}

} // namespace

QByteArrayList ImageMetadata::rewrite(const QByteArray& data, const Changes& changes, Error* error)
{
    QMutexLocker lock(&s_exiv2Mutex);
    initializeOnce();
    // JPEG metadata lives in the segments before the first scan. exiv2 gets only those (with the
    // scan header and an end marker) and the scan data is passed on as it stands: byte for byte the
    // same, and without exiv2 copying megabytes through its growing memory buffer.
    JpegSegments segments;
    if (segments.parse(data)) {
        const qsizetype scan = segments.scanOffset();
        const QByteArray scanHeader = data.mid(scan, segments.scanHeaderEnd() - scan) + QByteArrayLiteral("\xFF\xD9");
        const QByteArray head = rewriteJpegHead(data.left(segments.scanHeaderEnd()), changes, error);
        if (head.isEmpty())
            return {};
        JpegSegments written;
        if (written.parse(head) && head.mid(written.scanOffset()) == scanHeader)
            return {head.left(written.scanOffset()), QByteArray::fromRawData(data.constData() + scan, data.size() - scan)};
        fail(error, kErrorDomain, kUnwritableError, QStringLiteral("the rewritten head does not lead to the scan"));
        return {};
    }
    const QByteArray whole = rewriteWhole(data, changes, error);
    return whole.isEmpty() ? QByteArrayList() : QByteArrayList{whole};
}

namespace {

// A tag's value as the property dictionaries hold it: numbers for single numeric values, text
// otherwise (a comment without its character-code prefix).
// A hostile file may carry any number of entries; the dictionaries keep this many of each kind.
constexpr qsizetype kMaxPropertyEntries = 4096;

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
    initializeOnce();
    // A JPEG goes to exiv2 as the stub of its head without its XMP (and colour profile): exiv2 then
    // never enters the XMP toolkit, so heads of many photos are read side by side without the lock.
    // Other files are read whole, XMP included, under the lock.
    JpegSegments head;
    QByteArray stub;
    std::optional<QMutexLocker<QMutex>> lock;
    const bool jpeg = head.parse(data);
    const bool exifHoldsXmp = jpeg && std::any_of(head.segments().cbegin(), head.segments().cend(), [&head](const JpegSegments::Segment& segment) {
        return segment.marker == 0xE1 && exifMayHoldXmp(head.payload(segment));
    });
    if (jpeg) {
        stub = head.stubWithout([&head](const JpegSegments::Segment& segment) {
            return head.isStandardXmp(segment) || isKeptFromExiv2(head, segment);
        });
        if (exifHoldsXmp)
            lock.emplace(&s_exiv2Mutex);
    } else {
        stub = data;
        lock.emplace(&s_exiv2Mutex);
    }
    QVariantMap exifDictionary, tiffDictionary, auxDictionary, iptcDictionary, pngDictionary;
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(stub.constData()), long(stub.size()));
        image->readMetadata();
        qsizetype count = 0;
        for (const Exiv2::Exifdatum& datum : image->exifData()) {
            if (++count > kMaxPropertyEntries)
                break;
            const std::string group = datum.groupName();
            const QString tag = QString::fromStdString(datum.tagName());
            if (group == "Photo") {
                exifDictionary.insert(tag, propertyValue(datum));
                // The camera's body and lens as the platform's auxiliary dictionary names them.
                if (tag == QLatin1String("BodySerialNumber"))
                    auxDictionary.insert(QStringLiteral("SerialNumber"), propertyValue(datum));
                else if (tag == QLatin1String("LensModel") || tag == QLatin1String("LensSerialNumber")
                         || tag == QLatin1String("LensSpecification"))
                    auxDictionary.insert(tag == QLatin1String("LensSpecification") ? QStringLiteral("LensInfo") : tag,
                                         propertyValue(datum));
            } else if (group == "Image") {
                tiffDictionary.insert(tag, propertyValue(datum));
            } else if (tag == QLatin1String("SerialNumber") && !auxDictionary.contains(tag)) {
                auxDictionary.insert(tag, QString::fromStdString(datum.toString()).trimmed());   // a maker note's
            }
        }
        count = 0;
        for (const Exiv2::Iptcdatum& datum : image->iptcData()) {
            if (++count > kMaxPropertyEntries)
                break;
            const QString tag = QString::fromStdString(datum.tagName());
            const QString value = QString::fromStdString(datum.toString());
            // Repeatable data sets (keywords) become lists.
            const QVariant existing = iptcDictionary.value(tag);
            if (!existing.isValid())
                iptcDictionary.insert(tag, value);
            else if (existing.typeId() == QMetaType::QVariantList)
                iptcDictionary.insert(tag, existing.toList() << value);
            else
                iptcDictionary.insert(tag, QVariantList{existing, value});
        }
        if (image->imageType() == Exiv2::ImageType::png) {
            const std::string comment = image->comment();
            if (!comment.empty())
                pngDictionary.insert(QStringLiteral("Description"), QString::fromStdString(comment));
        }
    } catch (const std::exception& e) {
        qCDebug(lcImageMetadata, "no EXIF read: %s", e.what());
    }
    QVariantMap result;
    const std::pair<const char*, const QVariantMap*> dictionaries[] = {
        {"{Exif}", &exifDictionary}, {"{TIFF}", &tiffDictionary}, {"{ExifAux}", &auxDictionary},
        {"{IPTC}", &iptcDictionary}, {"{PNG}", &pngDictionary}};
    for (const auto& [name, dictionary] : dictionaries) {
        if (!dictionary->isEmpty())
            result.insert(QLatin1String(name), *dictionary);
    }
    return result;
}

QVariantMap ImageMetadata::metadataTree(const QByteArray& data)
{
    QMutexLocker lock(&s_exiv2Mutex);
    initializeOnce();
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
