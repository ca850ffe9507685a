// GIF and BMP pictures (graphics, rarely photos) through Qt's own readers, within the same limits.

#include "ImageSource_p.h"

#include "ImageOrientation.h"

#include <QBuffer>
#include <QImageReader>

#include <cstring>

namespace ImageDecode {

namespace {

// Recognises GIF and BMP by their first bytes and reads them through QImageReader, giving it the
// format found there. Reading a header and decoding both build an OtherReader and pass it through
// readerSize, which checks the announced size and sets the allocation limit before any pixels are
// read. Decoding then converts to the premultiplied layout of the depth asked for, turns the image
// and copies it line by line into the raster.
const char* formatOf(const QByteArray& data)
{
    if (data.startsWith("GIF87a") || data.startsWith("GIF89a"))
        return "gif";
    if (data.size() >= 26 && data.startsWith("BM"))
        return "bmp";
    return nullptr;
}

// Checks the size a reader announces and limits what it may allocate.
bool readerSize(QImageReader& reader, Error* error)
{
    const QSize size = reader.size();
    if (!size.isValid())
        return failWith(error, ImageSource::kErrorCorrupt,
                        QStringLiteral("The picture cannot be read: %1").arg(reader.errorString()));
    if (!checkSize(size.width(), size.height(), error))
        return false;
    // The limit is in MiB at four bytes a pixel, plus one because the division rounds down: 100
    // million pixels would give 381 + 1. It is a static setting of QImageReader, so it applies to
    // the whole process.
    reader.setAllocationLimit(int(ImageSource::kMaxPixels * 4 / (1024 * 1024)) + 1);
    return true;
}

// A reader over the bytes; QBuffer reads them in place.
struct OtherReader
{
    explicit OtherReader(const QByteArray& data) : bytes(data), buffer(&bytes), reader(&buffer, formatOf(data))
    {
        buffer.open(QIODevice::ReadOnly);
    }
    // The order of these members matters: buffer points at bytes and reader at buffer, and members
    // are built in the order they are declared.
    QByteArray bytes;
    QBuffer buffer;
    QImageReader reader;
};

} // namespace

bool isOtherFormat(const QByteArray& data, QString* typeIdentifier)
{
    const char* format = formatOf(data);
    // typeIdentifier is left untouched when the bytes are neither format.
    if (!format)
        return false;
    *typeIdentifier = std::strcmp(format, "gif") == 0 ? QStringLiteral("com.compuserve.gif")
                                                      : QStringLiteral("com.microsoft.bmp");
    return true;
}

bool readOtherHeader(const QByteArray& data, Header* header, Error* error)
{
    OtherReader other(data);
    QImageReader& reader = other.reader;
    if (!readerSize(reader, error))
        return false;
    header->size = reader.size();
    header->colorModel = ImageSource::kColorModelRGB;
    header->depth = 8;
    const QImage::Format format = reader.imageFormat();
    // A reader that cannot tell its format before decoding gives Format_Invalid, which is reported
    // as no alpha.
    header->hasAlpha = format != QImage::Format_Invalid && QImage::toPixelFormat(format).alphaUsage() == QPixelFormat::UsesAlpha;
    return true;
}

bool decodeOther(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
                 ImageSource::Raster* raster, Error* error)
{
    OtherReader other(data);
    QImageReader& reader = other.reader;
    if (!readerSize(reader, error))
        return false;
    // Index 0 reads the first picture without a jump.
    for (int i = 0; i < options.index && reader.jumpToNextImage(); ++i) {
    }
    QImage image = reader.read();
    if (image.isNull())
        return failWith(error, ImageSource::kErrorCorrupt,
                        QStringLiteral("The picture cannot be decoded: %1").arg(reader.errorString()));
    const bool wide = options.format == ImageSource::PixelFormat::RGBA16;
    image = ImageOrientation::applied(image.convertToFormat(wide ? QImage::Format_RGBA64_Premultiplied
                                                                 : QImage::Format_RGBA8888_Premultiplied),
                                      orientation);
    // Allocated from the turned image, so a quarter turn has already swapped width and height.
    uchar* out = raster->allocate(image.width(), image.height(), options.format, options.allocate);
    if (!out)
        return failWith(error, ImageSource::kErrorTooLarge, QStringLiteral("No memory for the picture"));
    // Four samples of two bytes or of one. Only pixel bytes are copied, since the image and the
    // raster may space their rows differently.
    const size_t lineBytes = size_t(image.width()) * (wide ? 8 : 4);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(out + raster->bytesPerRow * y, image.constScanLine(y), lineBytes);
    return true;
}

} // namespace ImageDecode
