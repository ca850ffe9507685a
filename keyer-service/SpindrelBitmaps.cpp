#include "SpindrelBitmaps.h"
#include "SpindrelBitmaps_p.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>

using SpindrelDecode::failWith;
using SpindrelDecode::UprightPhoto;

const QString SpindrelBitmaps::kWidthKey = QStringLiteral("width");
const QString SpindrelBitmaps::kHeightKey = QStringLiteral("height");
const QString SpindrelBitmaps::kBytesPerRowKey = QStringLiteral("bytesPerRow");
const QString SpindrelBitmaps::kBitsPerComponentKey = QStringLiteral("bitsPerComponent");
const QString SpindrelBitmaps::kAlphaInfoKey = QStringLiteral("alphaInfo");
const QString SpindrelBitmaps::kColorSpaceKey = QStringLiteral("colorSpace");
const QString SpindrelBitmaps::kBitmapInfoKey = QStringLiteral("bitmapInfo");
const QString SpindrelBitmaps::kColorSpaceSRGB = QStringLiteral("sRGB");
const QString SpindrelBitmaps::kColorSpaceGenericGrayGamma22 = QStringLiteral("GenericGrayGamma2_2");

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the keyer's rasters are little-endian 16-bit words");

namespace {

bool decodeSource(const QVariant& source, UprightPhoto* photo, Error* error)
{
    QByteArray encoded;
    if (!SpindrelDecode::readPhotoSource(source, &encoded, error))
        return false;
    if (!SpindrelDecode::decodeUprightPhoto(encoded, photo, error)) {
        *photo = {};
        return false;
    }
    return true;
}

// A QImage over the photo's buffer, which it keeps alive.
QImage imageOverPhoto(UprightPhoto photo)
{
    auto* owner = new QByteArray(std::move(photo.rgba));
    return QImage(reinterpret_cast<uchar*>(owner->data()), photo.width, photo.height, qsizetype(photo.width) * 8,
                  QImage::Format_RGBA64_Premultiplied, [](void* p) { delete static_cast<QByteArray*>(p); }, owner);
}

inline uint8_t to8(uint32_t v)
{
    return uint8_t((v * 255 + 32767) / 65535);
}

} // namespace

QImage SpindrelBitmaps::orientatedImageWithObject(const QVariant& source, Error* error)
{
    UprightPhoto photo;
    if (!decodeSource(source, &photo, error))
        return {};
    return imageOverPhoto(std::move(photo));
}

QByteArray SpindrelBitmaps::rgbaBitmapDataWithObject(const QVariant& source, QVariantMap* properties, Error* error)
{
    UprightPhoto photo;
    if (!decodeSource(source, &photo, error))
        return {};
    if (properties) {
        properties->insert(kWidthKey, uint(photo.width));
        properties->insert(kHeightKey, uint(photo.height));
        properties->insert(kBytesPerRowKey, uint(photo.width) * 8);
        properties->insert(kBitsPerComponentKey, 16u);
        properties->insert(kAlphaInfoKey, kAlphaPremultipliedLast);
        properties->insert(kColorSpaceKey, kColorSpaceSRGB);
        properties->insert(kBitmapInfoKey, kAlphaPremultipliedLast | kByteOrder16Little);
    }
    return std::move(photo.rgba);
}

QByteArray SpindrelBitmaps::rgbaBitmapDataWithObjectMatchingPoperties(const QVariant& source,
                                                                      const QVariantMap& properties, Error* error)
{
    if (properties.isEmpty()) {
        failWith(error, kErrorUnsupported, QStringLiteral("No bitmap description to match"));
        return {};
    }
    UprightPhoto photo;
    if (!decodeSource(source, &photo, error))
        return {};
    const qint64 width = properties.value(kWidthKey).toLongLong() > 0 ? properties.value(kWidthKey).toLongLong() : photo.width;
    const qint64 height = properties.value(kHeightKey).toLongLong() > 0 ? properties.value(kHeightKey).toLongLong()
                                                                         : photo.height;
    const qint64 bits = properties.value(kBitsPerComponentKey).toLongLong() > 0
        ? properties.value(kBitsPerComponentKey).toLongLong() : 16;
    const qint64 rowBytes = properties.value(kBytesPerRowKey).toLongLong() > 0
        ? properties.value(kBytesPerRowKey).toLongLong() : width * bits / 2;
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels || rowBytes > qint64(kMaxSide) * 16) {
        failWith(error, kErrorTooLarge, QStringLiteral("The bitmap to match is too large"));
        return {};
    }
    QByteArray buffer = SpindrelDecode::allocateRaster(qsizetype(rowBytes * height));
    buffer.fill(0);
    if ((bits != 8 && bits != 16) || rowBytes < width * bits / 2)
        return buffer;   // a layout we cannot draw into stays clear

    QImage drawn = imageOverPhoto(std::move(photo));
    if (drawn.width() != width || drawn.height() != height)
        drawn = drawn.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (bits == 8)
        drawn = drawn.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    else if (drawn.format() != QImage::Format_RGBA64_Premultiplied)
        drawn = drawn.convertToFormat(QImage::Format_RGBA64_Premultiplied);
    const qsizetype lineBytes = qsizetype(width * bits / 2);
    for (int y = 0; y < int(height); ++y)
        std::memcpy(buffer.data() + qsizetype(y) * rowBytes, drawn.constScanLine(y), size_t(lineBytes));
    return buffer;
}

QImage SpindrelBitmaps::imageFromBitmapData(const QByteArray& data, const QVariantMap& properties)
{
    const qint64 width = properties.value(kWidthKey).toLongLong();
    const qint64 height = properties.value(kHeightKey).toLongLong();
    const qint64 bits = properties.contains(kBitsPerComponentKey) ? properties.value(kBitsPerComponentKey).toLongLong() : 16;
    const uint info = properties.contains(kAlphaInfoKey) ? properties.value(kAlphaInfoKey).toUInt() : kAlphaPremultipliedLast;
    const bool grey = properties.value(kColorSpaceKey).toString() == kColorSpaceGenericGrayGamma22;
    if (data.isEmpty() || height <= 0 || width <= 0 || width > kMaxSide || height > kMaxSide)
        return {};
    const qint64 rowBytes = data.size() / height;
    const uint kind = info & 0x1f;
    const bool little = (info & 0x7000) == kByteOrder16Little;

    QImage::Format format = QImage::Format_Invalid;
    int components = 0;
    if (grey && kind == kAlphaNone) {
        format = bits == 8 ? QImage::Format_Grayscale8 : bits == 16 ? QImage::Format_Grayscale16 : QImage::Format_Invalid;
        components = 1;
    } else if (!grey && bits == 16) {
        format = kind == kAlphaPremultipliedLast ? QImage::Format_RGBA64_Premultiplied
            : kind == kAlphaLast                 ? QImage::Format_RGBA64
            : kind == kAlphaNoneSkipLast || kind == kAlphaNone ? QImage::Format_RGBX64
                                                               : QImage::Format_Invalid;
        components = kind == kAlphaNone ? 3 : 4;
    } else if (!grey && bits == 8) {
        format = kind == kAlphaPremultipliedLast ? QImage::Format_RGBA8888_Premultiplied
            : kind == kAlphaLast                 ? QImage::Format_RGBA8888
            : kind == kAlphaNoneSkipLast         ? QImage::Format_RGBX8888
                                                 : QImage::Format_Invalid;
        components = 4;
    }
    if (format == QImage::Format_Invalid || rowBytes < width * components * bits / 8)
        return {};
    QImage image(int(width), int(height), format);
    if (image.isNull())
        return {};
    for (int y = 0; y < int(height); ++y) {
        const char* row = data.constData() + qsizetype(y) * rowBytes;
        uchar* out = image.scanLine(y);
        if (bits == 8) {
            std::memcpy(out, row, size_t(width * components));
            if (kind == kAlphaNoneSkipLast)
                for (qint64 x = 0; x < width; ++x)
                    out[x * 4 + 3] = 255;
            continue;
        }
        auto* o = reinterpret_cast<uint16_t*>(out);
        const auto* in = reinterpret_cast<const uchar*>(row);
        const int outComponents = grey ? 1 : 4;
        for (qint64 x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                const uchar* p = in + (x * components + c) * 2;
                o[x * outComponents + c] = little ? qFromLittleEndian<quint16>(p) : qFromBigEndian<quint16>(p);
            }
            if (!grey && kind != kAlphaPremultipliedLast && kind != kAlphaLast)
                o[x * 4 + 3] = 65535;
        }
    }
    return image;
}

QImage SpindrelBitmaps::imageFromBufferPlanar8(const Plane& plane)
{
    if (!plane.data || plane.width <= 0 || plane.height <= 0 || plane.rowBytes < plane.width)
        return {};
    QImage image(plane.width, plane.height, QImage::Format_Grayscale8);
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(image.scanLine(y), static_cast<const char*>(plane.data) + plane.rowBytes * y, size_t(plane.width));
    return image;
}

QImage SpindrelBitmaps::imageFromBufferPlanar16(const Plane& plane)
{
    if (!plane.data || plane.width <= 0 || plane.height <= 0 || plane.rowBytes < qsizetype(plane.width) * 2)
        return {};
    QImage image(plane.width, plane.height, QImage::Format_Grayscale16);
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(image.scanLine(y), static_cast<const char*>(plane.data) + plane.rowBytes * y,
                    size_t(plane.width) * 2);
    return image;
}

namespace {

// Rows of an RGBA bitmap as the image library sees them: row bytes = data length / height.
bool bitmapRows(const QByteArray& data, int width, int height, qsizetype* rowBytes)
{
    if (width <= 0 || height <= 0 || data.isEmpty())
        return false;
    *rowBytes = data.size() / height;
    return *rowBytes >= qsizetype(width) * 8;
}

} // namespace

QImage SpindrelBitmaps::imageFromChannel(int channel, const QByteArray& data, int width, int height,
                                         int bitsPerComponent)
{
    qsizetype rowBytes = 0;
    if (channel < 0 || channel > 3 || !bitmapRows(data, width, height, &rowBytes))
        return {};
    if (bitsPerComponent == 8)
        return imageFromChannelConvertTo8Bit(channel, data, width, height, 16, true);
    QImage image(width, height, QImage::Format_Grayscale16);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(data.constData() + rowBytes * y) + channel;
        auto* out = reinterpret_cast<uint16_t*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            out[x] = in[size_t(x) * 4];
    }
    return image;
}

QImage SpindrelBitmaps::imageFromChannelConvertTo8Bit(int channel, const QByteArray& data, int width, int height,
                                                      int bitsPerComponent, bool convertTo8Bit)
{
    qsizetype rowBytes = 0;
    if (channel < 0 || channel > 3 || !bitmapRows(data, width, height, &rowBytes))
        return {};
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const uint16_t*>(data.constData() + rowBytes * y) + channel;
        uchar* out = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            out[x] = to8(in[size_t(x) * 4]);
    }
    return image;
}

QImage SpindrelBitmaps::imageMaskFromdataBuffer(const QByteArray& data, int width, int height, int bitsPerComponent)
{
    QImage image = imageFromChannelConvertTo8Bit(3, data, width, height, 16, true);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            row[x] = row[x] == 255 ? 255 : 0;
    }
    return image;
}

QImage SpindrelBitmaps::image(const QImage& image, const QImage& maskingImage)
{
    if (image.isNull() || maskingImage.isNull())
        return image;
    QImage mask = maskingImage.format() == QImage::Format_Grayscale8
        ? maskingImage : maskingImage.convertToFormat(QImage::Format_Grayscale8);
    if (mask.size() != image.size())
        mask = mask.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage source = image;
    if (source.format() != QImage::Format_RGBA64_Premultiplied && source.format() != QImage::Format_RGBA8888_Premultiplied
        && source.format() != QImage::Format_RGBX8888)
        source = source.convertToFormat(source.depth() > 32 ? QImage::Format_RGBA64_Premultiplied
                                                            : QImage::Format_RGBA8888_Premultiplied);
    QImage out(image.size(), QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull())
        return image;
    const int width = image.width();
    const bool wide = source.format() == QImage::Format_RGBA64_Premultiplied;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* m = mask.constScanLine(y);
        uchar* o = out.scanLine(y);
        if (wide) {
            const auto* p = reinterpret_cast<const uint16_t*>(source.constScanLine(y));
            for (int x = 0; x < width; ++x, p += 4, o += 4) {
                const uint32_t c = m[x];
                for (int k = 0; k < 4; ++k)
                    o[k] = uint8_t((p[k] * c + 32767) / 65535);
            }
        } else {
            const uchar* p = source.constScanLine(y);
            for (int x = 0; x < width; ++x, p += 4, o += 4) {
                const uint32_t c = m[x];
                for (int k = 0; k < 4; ++k)
                    o[k] = uint8_t((p[k] * c + 127) / 255);
            }
        }
    }
    return out;
}
