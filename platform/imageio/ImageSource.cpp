/*
 * Opens a picture from a path, URL or bytes, recognises its format by the leading bytes and passes
 * header and pixel requests to the reader for that format. Every way in ends in openData, which
 * fills a Shared block that copies of the source then hold together. Its bytes, kind and type stay
 * fixed from then on and are read without a lock; headers, page count and metadata are filled in
 * on demand under its mutex. Decoding keeps no result there: each call makes a new Raster, whose
 * pixels sit in a byte array or an image depending on the format.
 */
#include "ImageSource.h"
#include "ImageSource_p.h"

#include "ImageMetadata.h"
#include "LargeBuffer.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace ImageDecode;

const QString ImageSource::kPixelWidthKey = QStringLiteral("PixelWidth");
const QString ImageSource::kPixelHeightKey = QStringLiteral("PixelHeight");
const QString ImageSource::kOrientationKey = QStringLiteral("Orientation");
const QString ImageSource::kDepthKey = QStringLiteral("Depth");
const QString ImageSource::kHasAlphaKey = QStringLiteral("HasAlpha");
const QString ImageSource::kColorModelKey = QStringLiteral("ColorModel");
const QString ImageSource::kProfileNameKey = QStringLiteral("ProfileName");
const QString ImageSource::kDPIWidthKey = QStringLiteral("DPIWidth");
const QString ImageSource::kDPIHeightKey = QStringLiteral("DPIHeight");
const QString ImageSource::kExifDictionaryKey = QStringLiteral("{Exif}");
const QString ImageSource::kTIFFDictionaryKey = QStringLiteral("{TIFF}");
const QString ImageSource::kExifAuxDictionaryKey = QStringLiteral("{ExifAux}");
const QString ImageSource::kIPTCDictionaryKey = QStringLiteral("{IPTC}");
const QString ImageSource::kPNGDictionaryKey = QStringLiteral("{PNG}");
const QString ImageSource::kColorModelRGB = QStringLiteral("RGB");
const QString ImageSource::kColorModelGray = QStringLiteral("Gray");
const QString ImageSource::kColorModelCMYK = QStringLiteral("CMYK");

const QString ImageSource::kBitmapWidthKey = QStringLiteral("width");
const QString ImageSource::kBitmapHeightKey = QStringLiteral("height");
const QString ImageSource::kBitmapBytesPerRowKey = QStringLiteral("bytesPerRow");
const QString ImageSource::kBitmapBitsPerComponentKey = QStringLiteral("bitsPerComponent");
const QString ImageSource::kBitmapAlphaInfoKey = QStringLiteral("alphaInfo");
const QString ImageSource::kBitmapColorSpaceKey = QStringLiteral("colorSpace");
const QString ImageSource::kBitmapInfoKey = QStringLiteral("bitmapInfo");
const QString ImageSource::kColorSpaceSRGB = QStringLiteral("sRGB");

// QImage keeps 64-bit pixels as words in the host's byte order, while bitmapProperties always
// describes 16-bit rasters as little-endian. The two agree only on a little-endian host.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "rasters hold little-endian words");

namespace {

// Raw covers both raws shaped like a TIFF and those with a signature of their own. Tiff is the
// only kind for which an index other than 0 reaches a header reader.
enum class Kind { Jpeg, Png, Tiff, Raw, Other };

constexpr uint kAlphaPremultipliedLast = 1;
constexpr uint kByteOrder16Little = 0x1000;

// Fills `bytes` with the whole file. After a failure in the middle of reading it may hold a
// partial or unfilled buffer, so callers use it only when the result is true.
bool readFile(const QString& path, QByteArray* bytes, Error* error)
{
    if (path.isEmpty())
        return failWith(error, ImageSource::kErrorNoSuchFile, QStringLiteral("No picture path"));
    // Non-blocking, so that a FIFO in place of a photo cannot hold the reader.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Kept at once, since the calls that build the message may change errno.
        const int saved = errno;
        const Error cause = Error::fromErrno(saved, path);
        return failWith(error, saved == ENOENT ? ImageSource::kErrorNoSuchFile : ImageSource::kErrorUnreadable,
                        QStringLiteral("The picture %1 cannot be opened: %2").arg(path, cause.localizedDescription()));
    }
    struct stat info {};
    // Asks the open descriptor rather than the path, so the file that is checked is the one that
    // is read even if the path is replaced meanwhile.
    bool ok = ::fstat(fd, &info) == 0;
    // A folder can be opened read-only without an error, so it is this test that turns it away.
    if (ok && !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failWith(error, ImageSource::kErrorUnsupported, QStringLiteral("The picture %1 is not a regular file").arg(path));
    }
    if (ok && info.st_size > ImageSource::kMaxFileBytes) {
        ::close(fd);
        return failWith(error, ImageSource::kErrorTooLarge, QStringLiteral("The picture %1 is too large").arg(path));
    }
    int saved = 0;
    // From here on the file is known to be regular, and O_NONBLOCK, needed only for the open, is
    // taken off again.
    if (ok) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        bytes->resize(qsizetype(info.st_size));
        qsizetype done = 0;
        // read() may deliver less than asked, so the loop goes on until the size seen by fstat is
        // reached. Bytes appended to the file after that are not read.
        while (done < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                // Saved before close(), which may set errno itself.
                saved = errno;
                ok = false;
                break;
            }
            // The file became shorter after fstat. If 1000 bytes were expected and 600 came, the
            // truncate below cuts the buffer to 600, so no unfilled tail passes for file content.
            if (n == 0)
                break;
            done += n;
        }
        bytes->truncate(done);
    } else {
        // Reached only when fstat failed; no other call has run since, so errno still holds its
        // reason.
        saved = errno;
    }
    ::close(fd);
    if (!ok)
        return failWith(error, ImageSource::kErrorUnreadable,
                        QStringLiteral("The picture %1 cannot be read: %2").arg(path, Error::fromErrno(saved).localizedDescription()));
    return true;
}

// Classic TIFF (42, '*') and BigTIFF (43, '+'), each in both byte orders. The signatures contain
// zero bytes, so they are compared by length and not as strings.
bool isTiffMagic(const uint8_t* b, qsizetype n)
{
    return n >= 4
        && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0 || std::memcmp(b, "II+\0", 4) == 0
            || std::memcmp(b, "MM\0+", 4) == 0);
}

} // namespace

// What all copies of a source share. openData sets bytes, kind and type before any other thread
// can see the block; they must not change later, because the decoders read them without the mutex.
struct ImageSource::Shared
{
    QByteArray bytes;
    Kind kind = Kind::Jpeg;
    QString type;

    QMutex mutex;   // guards what is read lazily below
    std::optional<int> count;
    // An entry without a value means that the page was tried and could not be read; headerErrors
    // then holds the reason under the same index.
    QHash<int, std::optional<Header>> headers;
    QHash<int, Error> headerErrors;
    std::optional<QVariantMap> exif;
    std::optional<QVariantMap> metadata;

    // The header of one picture, read once; nothing when it cannot be read.
    std::optional<Header> header(int index, Error* error)
    {
        // Held while the header is read, so threads asking for the same page read it once. QMutex
        // is not recursive: a caller that already holds it would deadlock here.
        QMutexLocker lock(&mutex);
        const auto known = headers.constFind(index);
        if (known != headers.constEnd()) {
            // A remembered failure is reported again with its first error, without another read of
            // the damaged data.
            if (!*known)
                fail(error, headerErrors.value(index));
            return *known;
        }
        Header header;
        Error failure;
        bool ok = false;
        // Kinds other than TIFF hold one picture, and their readers take no index, so without this
        // test page 3 of a JPEG would return the header of page 0.
        if (index != 0 && kind != Kind::Tiff) {
            failWith(&failure, kErrorCorrupt, QStringLiteral("The picture has no page %1").arg(index));
        } else {
            switch (kind) {
            case Kind::Jpeg: ok = readJpegHeader(bytes, &header, &failure); break;
            case Kind::Png: ok = readPngHeader(bytes, &header, &failure); break;
            case Kind::Tiff: ok = readTiffHeader(bytes, index, &header, &failure); break;
            case Kind::Raw: ok = readRawHeader(bytes, &header, &failure); break;
            case Kind::Other: ok = readOtherHeader(bytes, &header, &failure); break;
            }
        }
        std::optional<Header> result;
        if (ok)
            result = header;
        else
            headerErrors.insert(index, failure);
        // Failures are stored as well, as an empty value.
        headers.insert(index, result);
        if (!ok)
            fail(error, failure);
        return result;
    }
};

ImageSource::ImageSource() = default;
ImageSource::~ImageSource() = default;
ImageSource::ImageSource(const ImageSource&) = default;
ImageSource& ImageSource::operator=(const ImageSource&) = default;

// Goes by the exact type held and tries no conversion: a QVariant with the number 5 is refused,
// although it could be turned into a string.
ImageSource ImageSource::openObject(const QVariant& object, Error* error)
{
    switch (object.typeId()) {
    case QMetaType::QByteArray:
        return openData(object.toByteArray(), error);
    case QMetaType::QString:
        return openFile(object.toString(), error);
    case QMetaType::QUrl: {
        const QUrl url = object.toUrl();
        if (!url.isLocalFile()) {
            failWith(error, kErrorUnsupported, QStringLiteral("%1 is not a file URL").arg(url.toString()));
            return {};
        }
        return openFile(url.toLocalFile(), error);
    }
    default:
        failWith(error, kErrorUnsupported, QStringLiteral("Not a picture path, URL or data"));
        return {};
    }
}

ImageSource ImageSource::openFile(const QString& path, Error* error)
{
    QByteArray bytes;
    if (!readFile(path, &bytes, error))
        return {};
    return openData(bytes, error);
}

// Only identifies the format. A JPEG cut off after its first bytes still opens as a valid source
// and fails later, when its header or pixels are asked for.
ImageSource ImageSource::openData(const QByteArray& data, Error* error)
{
    const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
    const qsizetype n = data.size();
    auto shared = std::make_shared<Shared>();
    // The length is tested before the bytes are touched, here and in the tests below, so short or
    // empty data falls through to the next one.
    if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) {
        shared->kind = Kind::Jpeg, shared->type = QStringLiteral("public.jpeg");
    } else if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) {
        shared->kind = Kind::Png, shared->type = QStringLiteral("public.png");
    } else if (isTiffMagic(b, n)) {
        // Some camera raws start with the TIFF signature, so a match is looked at again before the
        // data is treated as an ordinary TIFF.
        const bool raw = isTiffShapedCameraRaw(data);
        shared->kind = raw ? Kind::Raw : Kind::Tiff;
        shared->type = raw ? QStringLiteral("public.camera-raw-image") : QStringLiteral("public.tiff");
    } else if (looksLikeCameraRaw(data)) {
        shared->kind = Kind::Raw, shared->type = QStringLiteral("public.camera-raw-image");
    } else if (!isOtherFormat(data, &shared->type)) {
        failWith(error, kErrorCorrupt, QStringLiteral("The picture is not a JPEG, PNG, TIFF, camera raw, GIF or BMP file"));
        return {};
    } else {
        // The type was already set by isOtherFormat in the condition above.
        shared->kind = Kind::Other;
    }
    // Shares the caller's buffer instead of copying it. Data made with QByteArray::fromRawData
    // stays borrowed, so its memory has to outlive the source and its copies.
    shared->bytes = data;
    ImageSource source;
    source.d = std::move(shared);
    return source;
}

bool ImageSource::readRegularFile(const QString& path, QByteArray* bytes, Error* error)
{
    return readFile(path, bytes, error);
}

bool ImageSource::isValid() const
{
    return d != nullptr;
}

QString ImageSource::typeIdentifier() const
{
    return d ? d->type : QString();
}

QByteArray ImageSource::data() const
{
    return d ? d->bytes : QByteArray();
}

int ImageSource::count() const
{
    if (!d)
        return 0;
    {
        // The lock ends with this block because header(), called below, takes the same mutex.
        QMutexLocker lock(&d->mutex);
        if (d->count)
            return *d->count;
    }
    int count = 0;
    // Pages are counted only if the first one has a readable header, so a TIFF with a damaged
    // first page counts 0 pages.
    if (d->kind == Kind::Tiff)
        count = d->header(0, nullptr) ? countTiffPages(d->bytes) : 0;
    else
        count = d->header(0, nullptr) ? 1 : 0;
    // Two threads may both get here after counting. They counted the same unchanging bytes, so it
    // doesn't matter whose result is stored last.
    QMutexLocker lock(&d->mutex);
    d->count = count;
    return count;
}

// Starts from the header, adds the EXIF dictionaries for the first picture, and settles the
// resolution last because it may have to come from those dictionaries.
QVariantMap ImageSource::properties(int index) const
{
    if (!d || index < 0 || index >= count())
        return {};
    const std::optional<Header> header = d->header(index, nullptr);
    if (!header)
        return {};
    QVariantMap properties{{kPixelWidthKey, header->size.width()},
                           {kPixelHeightKey, header->size.height()},
                           {kDepthKey, header->depth},
                           {kHasAlphaKey, header->hasAlpha},
                           {kColorModelKey, header->colorModel}};
    // 0 stands for no orientation in the file, and the key is then left out.
    if (header->orientation != 0)
        properties.insert(kOrientationKey, header->orientation);
    if (!header->profileName.isEmpty())
        properties.insert(kProfileNameKey, header->profileName);
    // The dictionaries are read from the file as a whole and are given to its first picture only;
    // later pages have just their header's values.
    if (index == 0) {
        QVariantMap exif;
        {
            QMutexLocker lock(&d->mutex);
            if (!d->exif)
                d->exif = ImageMetadata::exifDictionaries(d->bytes);
            exif = *d->exif;
        }
        // Where both maps have a key, the EXIF value replaces the header's. The {TIFF} lookup
        // below needs this merge to have happened.
        properties.insert(exif);
    }
    double dpiWidth = header->dpiWidth, dpiHeight = header->dpiHeight;
    const QVariantMap tiff = properties.value(kTIFFDictionaryKey).toMap();
    if (dpiWidth <= 0 && tiff.value(QStringLiteral("XResolution")).toDouble() > 0) {
        // Unit 3 means pixels per centimetre: an XResolution of 118 becomes 118 · 2.54 = 299.72
        // per inch. A missing unit counts as 2, inches, and leaves the value as it is.
        const double perInch = tiff.value(QStringLiteral("ResolutionUnit"), 2).toInt() == 3 ? 2.54 : 1.0;
        dpiWidth = tiff.value(QStringLiteral("XResolution")).toDouble() * perInch;
        dpiHeight = tiff.value(QStringLiteral("YResolution")).toDouble() * perInch;
    }
    // Both or neither: with an XResolution but no YResolution the height is 0, and no DPI key is
    // written.
    if (dpiWidth > 0 && dpiHeight > 0) {
        properties.insert(kDPIWidthKey, dpiWidth);
        properties.insert(kDPIHeightKey, dpiHeight);
    }
    return properties;
}

QVariantMap ImageSource::metadata() const
{
    if (!d)
        return {};
    // Held during the parse, so a second caller waits for the result instead of parsing again.
    // Header requests wait too, as they use the same mutex.
    QMutexLocker lock(&d->mutex);
    if (!d->metadata)
        d->metadata = ImageMetadata::metadataTree(d->bytes);
    return *d->metadata;
}

// The size as stored, before any turn; for the upright size pass it through
// ImageOrientation::orientedSize. An unreadable header gives an invalid QSize.
QSize ImageSource::pixelSize(int index) const
{
    const std::optional<Header> header = d ? d->header(index, nullptr) : std::nullopt;
    return header ? header->size : QSize();
}

// An unreadable header also gives 0, so 0 alone does not tell whether the picture could be read.
int ImageSource::orientation(int index) const
{
    const std::optional<Header> header = d ? d->header(index, nullptr) : std::nullopt;
    return header ? header->orientation : 0;
}

ImageSource::Raster ImageSource::decodeRaster(const DecodeOptions& options, Error* error) const
{
    if (!d) {
        failWith(error, kErrorUnsupported, QStringLiteral("No picture to decode"));
        return {};
    }
    int orientation = 1;
    // The header is needed only for turning. Without `upright` the decoder gets 1, as stored, and
    // is the first to find any damage.
    if (options.upright) {
        const std::optional<Header> header = d->header(options.index, error);
        if (!header)
            return {};
        orientation = header->orientation;
    }
    Raster raster;
    bool ok = false;
    try {
        switch (d->kind) {
        case Kind::Jpeg: ok = decodeJpeg(d->bytes, options, orientation, &raster, error); break;
        case Kind::Png: ok = decodePng(d->bytes, options, orientation, &raster, error); break;
        case Kind::Tiff: ok = decodeTiff(d->bytes, options, orientation, &raster, error); break;
        case Kind::Raw: ok = decodeRaw(d->bytes, options, orientation, &raster, error); break;
        case Kind::Other: ok = decodeOther(d->bytes, options, orientation, &raster, error); break;
        }
    } catch (const std::bad_alloc&) {
        // Decoders may throw when a large buffer cannot be had; here that becomes an ordinary
        // error. Other exceptions pass on to the caller.
        ok = failWith(error, kErrorTooLarge, QStringLiteral("No memory for the picture"));
    }
    // A decoder may fail after allocating and filling part of the raster, so an empty one is
    // returned instead.
    return ok ? raster : Raster();
}

QImage ImageSource::decode(const DecodeOptions& options, Error* error) const
{
    // After a failure the raster is a default one, whose format is RGBA8 and whose picture is
    // null, so the result is a null image.
    return decodeRaster(options, error).image();
}

// Drops the buffer of the other format first, so a reused raster never holds both.
uchar* ImageSource::Raster::allocate(int w, int h, PixelFormat f, const std::function<QByteArray(qsizetype)>& allocator)
{
    width = w;
    height = h;
    format = f;
    if (f == PixelFormat::RGBA16) {
        // Widened before multiplying, so the byte counts are not limited to int: 6000 x 4000
        // pixels need 48,000 bytes a row and 192,000,000 in all.
        bytesPerRow = qsizetype(w) * 8;
        picture = QImage();
        pixels = allocator ? allocator(bytesPerRow * h) : LargeBuffer::uninitialized(bytesPerRow * h);
        // A supplied allocator may return less than was asked for, and writing rows into that
        // would run past its end. A larger buffer is accepted.
        if (pixels.size() < bytesPerRow * h)
            return nullptr;
        // data() detaches: if another QByteArray still shares the buffer, it is copied first and
        // the pixels go into the copy.
        return reinterpret_cast<uchar*>(pixels.data());
    }
    pixels = QByteArray();
    picture = LargeBuffer::reusableImage(w, h, QImage::Format_RGBA8888_Premultiplied);
    bytesPerRow = picture.bytesPerLine();
    return picture.isNull() ? nullptr : picture.bits();
}

QImage ImageSource::Raster::image() const
{
    if (format == PixelFormat::RGBA8)
        return picture;
    if (pixels.isEmpty())
        return {};
    // The image keeps its own reference to the buffer; writing to it detaches as QImage does.
    auto* owner = new QByteArray(pixels);
    // The cleanup function deletes the owner when the last copy of the image goes, so the image
    // may outlive the raster.
    return QImage(reinterpret_cast<const uchar*>(owner->constData()), width, height, bytesPerRow,
                  QImage::Format_RGBA64_Premultiplied, [](void* p) { delete static_cast<QByteArray*>(p); }, owner);
}

QVariantMap ImageSource::bitmapProperties(const Raster& raster)
{
    const bool wide = raster.format == PixelFormat::RGBA16;
    // The numbers are stored as uint. A 16-bit raster 100 pixels wide has bytesPerRow 800 and
    // bitmapInfo 0x1000 | 1 = 0x1001; an 8-bit one has 400 and 1.
    return {{kBitmapWidthKey, uint(raster.width)},
            {kBitmapHeightKey, uint(raster.height)},
            {kBitmapBytesPerRowKey, uint(raster.bytesPerRow)},
            {kBitmapBitsPerComponentKey, wide ? 16u : 8u},
            {kBitmapAlphaInfoKey, kAlphaPremultipliedLast},
            {kBitmapColorSpaceKey, kColorSpaceSRGB},
            {kBitmapInfoKey, wide ? kAlphaPremultipliedLast | kByteOrder16Little : kAlphaPremultipliedLast}};
}

int ImageSource::reductionFor(QSize stored, QSizeF wanted)
{
    // Tested against the exact half because reducedSize rounds up: 5 x 5 at reduction 2 gives 3 x
    // 3, which would pass the loop for a wanted 3 x 3 although that is more than half.
    if (stored.isEmpty() || wanted.width() > stored.width() / 2.0 || wanted.height() > stored.height() / 2.0)
        return 1;
    // Tries the strongest reduction first. For 6000 x 4000 stored and 800 x 500 wanted, 8 gives
    // 750 x 500, too narrow, and 4 gives 1500 x 1000, so 4 is returned. A wanted size of zero gets
    // 8.
    for (const int reduction : {8, 4, 2}) {
        const QSize reduced = reducedSize(stored, reduction);
        if (reduced.width() >= wanted.width() && reduced.height() >= wanted.height())
            return reduction;
    }
    return 1;
}

QSize ImageSource::reducedSize(QSize stored, int reduction)
{
    // Also catches zero and negative values, which must not reach the division.
    if (reduction <= 1)
        return stored;
    // Adding reduction - 1 rounds up: 1001 at 8 gives 1008 / 8 = 126, while 1000 gives 1007 / 8 =
    // 125.
    return QSize((stored.width() + reduction - 1) / reduction, (stored.height() + reduction - 1) / reduction);
}
