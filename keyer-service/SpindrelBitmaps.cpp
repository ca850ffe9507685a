/*
 * Decodes photos into packed 16-bit premultiplied RGBA rasters, and turns rasters, single channels
 * and planes into images. A photo passes through decodeSource into an UprightPhoto, whose buffer
 * is then either handed out as bytes with a describing dictionary or wrapped as an image without a
 * copy. Large buffers come from the raster pool behind SpindrelDecode and go back through
 * recycleBitmap or an image's cleanup function. The pool refuses a buffer that still has a second
 * holder, so buffers are moved along this path, not copied. Where rows are split over workers, the
 * write pointer is fetched before the split.
 */
#include "SpindrelBitmaps.h"
#include "SpindrelBitmaps_p.h"

#include "BandRunner.h"
#include "ImageMask.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>

using SpindrelDecode::failWith;
using SpindrelDecode::UprightPhoto;

// The dictionaries are looked up by these texts, and a missing key reads as 0 through toLongLong.
// Readers therefore treat 0 as "not given" or reject it, depending on the method.
const QString SpindrelBitmaps::kWidthKey = QStringLiteral("width");
const QString SpindrelBitmaps::kHeightKey = QStringLiteral("height");
const QString SpindrelBitmaps::kBytesPerRowKey = QStringLiteral("bytesPerRow");
const QString SpindrelBitmaps::kBitsPerComponentKey = QStringLiteral("bitsPerComponent");
const QString SpindrelBitmaps::kAlphaInfoKey = QStringLiteral("alphaInfo");
const QString SpindrelBitmaps::kColorSpaceKey = QStringLiteral("colorSpace");
const QString SpindrelBitmaps::kBitmapInfoKey = QStringLiteral("bitmapInfo");
const QString SpindrelBitmaps::kColorSpaceSRGB = QStringLiteral("sRGB");
const QString SpindrelBitmaps::kColorSpaceGenericGrayGamma22 = QStringLiteral("GenericGrayGamma2_2");

// The loops below read and write raster words through uint16_t pointers, and imageFromBitmapData
// copies little-endian rows unchanged. Both need the host's byte order to be that of the raster.
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the keyer's rasters are little-endian 16-bit words");

namespace {

// The default atLeast is an invalid QSize, which makes the decoder keep the photo's full
// resolution; a valid one lets it pick a reduction.
bool decodeSource(const QVariant& source, UprightPhoto* photo, Error* error, QSize atLeast = {})
{
    return SpindrelDecode::decodePhotoSource(source, photo, error, atLeast);
}

// An image over a raster that it keeps alive and gives back for the next request when it goes.
QImage imageOverRaster(QByteArray raster, int width, int height, qsizetype rowBytes, QImage::Format format)
{
    // The array lives on the heap so that the pixels outlast this call. As it was moved in and has
    // no other holder, data() returns the same buffer instead of detaching into a copy.
    auto* owner = new QByteArray(std::move(raster));
    return QImage(reinterpret_cast<uchar*>(owner->data()), width, height, rowBytes, format,
                  [](void* p) {
                      // Runs when the last QImage sharing these pixels goes. The array must be
                      // moved into recycleRaster: with a copy the buffer would have two holders,
                      // fail the isDetached test there and be freed instead of kept.
                      auto* bytes = static_cast<QByteArray*>(p);
                      SpindrelDecode::recycleRaster(std::move(*bytes));
                      delete bytes;
                  },
                  owner);
}

QImage imageOverPhoto(UprightPhoto photo)
{
    // Four 16-bit words make 8 bytes per pixel, and the decoded rows are taken as following each
    // other without a gap.
    return imageOverRaster(std::move(photo.rgba), photo.width, photo.height, qsizetype(photo.width) * 8,
                           QImage::Format_RGBA64_Premultiplied);
}

// A new image over a kept raster: large results are touched once, and the page faults of fresh
// memory would cost more than the pixel work.
QImage newImage(int width, int height, QImage::Format format)
{
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    // Rounds the row up to a multiple of four bytes: a grey 8-bit image 5 pixels wide gets rows of
    // 8 bytes. Code that walks the rows must step by bytesPerLine, not by the width.
    const qsizetype rowBytes = (qsizetype(width) * depth / 8 + 3) & ~qsizetype(3);
    return imageOverRaster(SpindrelDecode::allocateRaster(rowBytes * height), width, height, rowBytes, format);
}

// Rounded to nearest: (v · 255 + 32767) / 65535, the division done as shifts so that loops vectorise.
inline uint8_t to8(uint32_t v)
{
    // For 16-bit input the sum stays within 32 bits. Worked through: 128 gives t = 65407 and the
    // result 0, 129 gives t = 65662 and the result 1, and 65535 gives exactly 255.
    const uint32_t t = v * 255 + 32767;
    return uint8_t((t + (t >> 16) + 1) >> 16);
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
    // Filled in only after the decode succeeded, so a failed call leaves the caller's dictionary
    // as it was. Other keys already in it stay.
    if (properties) {
        properties->insert(kWidthKey, uint(photo.width));
        properties->insert(kHeightKey, uint(photo.height));
        properties->insert(kBytesPerRowKey, uint(photo.width) * 8);
        properties->insert(kBitsPerComponentKey, 16u);
        properties->insert(kAlphaInfoKey, kAlphaPremultipliedLast);
        properties->insert(kColorSpaceKey, kColorSpaceSRGB);
        // The alpha kind and the byte order in one word, here 0x1001, whereas alphaInfo above
        // holds the kind alone.
        properties->insert(kBitmapInfoKey, kAlphaPremultipliedLast | kByteOrder16Little);
    }
    return std::move(photo.rgba);
}

QByteArray SpindrelBitmaps::workingBitmap(qsizetype bytes)
{
    // Requests from 8 MiB up may be served by a kept buffer of up to a quarter more capacity,
    // which still holds an earlier request's bytes. Overwrite or clear all of it before use.
    return SpindrelDecode::allocateRaster(bytes);
}

void SpindrelBitmaps::recycleBitmap(QByteArray bitmap)
{
    // Callers should move their array in. If they keep a copy, or an image from
    // imageOverBitmapData still shares it, the buffer is not detached and the pool lets it go.
    SpindrelDecode::recycleRaster(std::move(bitmap));
}

QImage SpindrelBitmaps::workingImage(int width, int height, QImage::Format format)
{
    return newImage(width, height, format);
}

QImage SpindrelBitmaps::grey8FromGrey16(const QImage& grey16)
{
    // A null image has an invalid format and so ends here as well.
    if (grey16.format() != QImage::Format_Grayscale16)
        return {};
    QImage grey8 = newImage(grey16.width(), grey16.height(), QImage::Format_Grayscale8);
    // bits() may detach the image, so it is called once, before the workers start. They write
    // through the plain pointer, each to its own rows, and read the source through constScanLine,
    // which does not detach.
    uchar* bits = grey8.bits();
    const qsizetype rowBytes = grey8.bytesPerLine();
    const int width = grey16.width();
    BandRunner::run(grey16.height(), 64, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const auto* in = reinterpret_cast<const uint16_t*>(grey16.constScanLine(y));
            uchar* out = bits + rowBytes * y;
            for (int x = 0; x < width; ++x)
                out[x] = to8(in[x]);
        }
    });
    return grey8;
}

void SpindrelBitmaps::fillZero(QByteArray* bitmap)
{
    constexpr qsizetype kBand = 1 << 20;
    // data() detaches a shared array here, on the calling thread, so the workers all write to the
    // buffer the caller will see.
    char* bytes = bitmap->data();
    const qsizetype size = bitmap->size();
    // Rounded up, so a remainder gets its own band: 2.5 MiB makes 3 bands, and the min() below
    // ends the last one at 2.5 MiB instead of 3.
    const qsizetype bands = (size + kBand - 1) / kBand;
    BandRunner::run(int(bands), 8, [&](int first, int end) {
        const qsizetype from = qsizetype(first) * kBand;
        std::memset(bytes + from, 0, size_t(std::min(size, qsizetype(end) * kBand) - from));
    });
}

QImage SpindrelBitmaps::imageOverBitmapData(const QByteArray& bitmap, const QVariantMap& properties)
{
    const qint64 width = properties.value(kWidthKey).toLongLong();
    const qint64 height = properties.value(kHeightKey).toLongLong();
    // The side limits are tested before the product is formed. Rows are taken as packed, width * 8
    // bytes each; "bytesPerRow" is not consulted, so a bitmap with padded rows does not fit here.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || bitmap.size() < width * height * 8)
        return {};
    // Shares the bitmap: the image and the caller's array hold the one buffer.
    auto* owner = new QByteArray(bitmap);
    // The const pointer makes the image read-only over the shared bytes: a first write through the
    // image copies the pixels and leaves the caller's bitmap unchanged. The cleanup just drops
    // this holder and recycles nothing.
    return QImage(reinterpret_cast<const uchar*>(owner->constData()), int(width), int(height), qsizetype(width) * 8,
                  QImage::Format_RGBA64_Premultiplied, [](void* p) { delete static_cast<QByteArray*>(p); }, owner);
}

QByteArray SpindrelBitmaps::rgbaBitmapDataWithObjectMatchingPoperties(const QVariant& source,
                                                                      const QVariantMap& properties, Error* error)
{
    if (properties.isEmpty()) {
        failWith(error, kErrorUnsupported, QStringLiteral("No bitmap description to match"));
        return {};
    }
    const qint64 wantedWidth = properties.value(kWidthKey).toLongLong();
    const qint64 wantedHeight = properties.value(kHeightKey).toLongLong();
    // Drawn at the described size: a larger photo is decoded no larger than needed.
    const QSize atLeast = wantedWidth > 0 && wantedHeight > 0 && wantedWidth <= kMaxSide && wantedHeight <= kMaxSide
        ? QSize(int(wantedWidth), int(wantedHeight)) : QSize();
    UprightPhoto photo;
    if (!decodeSource(source, &photo, error, atLeast))
        return {};
    // Width and height fall back to the photo's own size independently, so a description with a
    // width alone stretches the photo to that width at its full height.
    const qint64 width = wantedWidth > 0 ? wantedWidth : photo.width;
    const qint64 height = wantedHeight > 0 ? wantedHeight : photo.height;
    const qint64 bits = properties.value(kBitsPerComponentKey).toLongLong() > 0
        ? properties.value(kBitsPerComponentKey).toLongLong() : 16;
    // Four components of bits / 8 bytes are bits / 2 bytes per pixel: 8 at 16 bits, 4 at 8 bits.
    // Without a given row length the rows are packed.
    const qint64 rowBytes = properties.value(kBytesPerRowKey).toLongLong() > 0
        ? properties.value(kBytesPerRowKey).toLongLong() : width * bits / 2;
    // Checked before the allocation, because both the sides and the row length may come straight
    // from the caller's dictionary.
    if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels || rowBytes > qint64(kMaxSide) * 16) {
        failWith(error, kErrorTooLarge, QStringLiteral("The bitmap to match is too large"));
        return {};
    }
    QByteArray buffer = SpindrelDecode::allocateRaster(qsizetype(rowBytes * height));
    // The raster arrives uninitialised and may hold an earlier photo. Clearing it gives zeros in
    // the row padding and in the undrawable case below.
    buffer.fill(0);
    // Such a return sets no error. For example, 100 pixels at 8 bits need 400 bytes, so a
    // described row of 300 gives a clear buffer.
    if ((bits != 8 && bits != 16) || rowBytes < width * bits / 2)
        return buffer;   // a layout we cannot draw into stays clear

    QImage drawn = imageOverPhoto(std::move(photo));
    if (drawn.width() != width || drawn.height() != height)
        drawn = drawn.scaled(int(width), int(height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The row copy below relies on exactly bits / 2 bytes per pixel in R, G, B, A order, so the
    // image is brought to that format whatever scaling returned.
    if (bits == 8)
        drawn = drawn.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    else if (drawn.format() != QImage::Format_RGBA64_Premultiplied)
        drawn = drawn.convertToFormat(QImage::Format_RGBA64_Premultiplied);
    // Only the pixels are copied, while the target steps by rowBytes. At 100 pixels, 16 bits and
    // rows of 1024 bytes, 800 are copied and 224 stay zero.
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
    // Any other colour space name, or none, is treated as RGB.
    const bool grey = properties.value(kColorSpaceKey).toString() == kColorSpaceGenericGrayGamma22;
    if (data.isEmpty() || height <= 0 || width <= 0 || width > kMaxSide || height > kMaxSide)
        return {};
    // The row length follows from the data, not from "bytesPerRow", so padded rows work as long as
    // the array holds whole rows: 8100 bytes over 10 rows give 810 each.
    const qint64 rowBytes = data.size() / height;
    const uint kind = info & 0x1f;
    // The order comes from the "alphaInfo" word; "bitmapInfo" is not read. 0x1001 means
    // premultiplied little-endian words, while a bare 1, also the default, means big-endian ones.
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
        // Kind 0 has no fourth word in the source, so its pixels take 6 bytes, while the RGBX
        // target still has four words per pixel.
        components = kind == kAlphaNone ? 3 : 4;
    } else if (!grey && bits == 8) {
        format = kind == kAlphaPremultipliedLast ? QImage::Format_RGBA8888_Premultiplied
            : kind == kAlphaLast                 ? QImage::Format_RGBA8888
            : kind == kAlphaNoneSkipLast         ? QImage::Format_RGBX8888
                                                 : QImage::Format_Invalid;
        components = 4;
    }
    // Keeps the row reads below inside the data. 100 pixels of 16-bit RGB need rows of at least
    // 600 bytes.
    if (format == QImage::Format_Invalid || rowBytes < width * components * bits / 8)
        return {};
    QImage image = newImage(int(width), int(height), format);
    if (image.isNull())
        return {};
    for (int y = 0; y < int(height); ++y) {
        const char* row = data.constData() + qsizetype(y) * rowBytes;
        uchar* out = image.scanLine(y);
        if (bits == 8) {
            std::memcpy(out, row, size_t(width * components));
            // The skipped byte may hold anything, but Qt's RGBX formats require an alpha of 255.
            if (kind == kAlphaNoneSkipLast)
                for (qint64 x = 0; x < width; ++x)
                    out[x * 4 + 3] = 255;
            continue;
        }
        auto* o = reinterpret_cast<uint16_t*>(out);
        const auto* in = reinterpret_cast<const uchar*>(row);
        const int outComponents = grey ? 1 : 4;
        if (little && components == outComponents) {   // the common case: the words as they are
            std::memcpy(out, row, size_t(width * components * 2));
            if (!grey && kind != kAlphaPremultipliedLast && kind != kAlphaLast)
                for (qint64 x = 0; x < width; ++x)
                    o[x * 4 + 3] = 65535;
            continue;
        }
        // Reached by big-endian words and by three-component pixels. For the latter, pixel 2 is
        // read from byte 12 and written to words 8 to 10, and word 11 becomes 65535.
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
    // A row length below the width would make rows overlap and the last one run past the plane.
    // The pixels are copied, so the image does not depend on the plane's memory afterwards.
    if (!plane.data || plane.width <= 0 || plane.height <= 0 || plane.rowBytes < plane.width)
        return {};
    QImage image(plane.width, plane.height, QImage::Format_Grayscale8);
    for (int y = 0; y < plane.height; ++y)
        std::memcpy(image.scanLine(y), static_cast<const char*>(plane.data) + plane.rowBytes * y, size_t(plane.width));
    return image;
}

QImage SpindrelBitmaps::imageFromBufferPlanar16(const Plane& plane)
{
    // rowBytes counts bytes, not words, so each row must hold at least twice the width.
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
    // Each pixel is four 16-bit words: 100 pixels need 800 bytes, and 1620 bytes over 2 rows give
    // 810, which passes with 10 bytes of padding.
    return *rowBytes >= qsizetype(width) * 8;
}

} // namespace

QImage SpindrelBitmaps::imageFromChannel(int channel, const QByteArray& data, int width, int height,
                                         int bitsPerComponent)
{
    qsizetype rowBytes = 0;
    if (channel < 0 || channel > 3 || !bitmapRows(data, width, height, &rowBytes))
        return {};
    // bitsPerComponent chooses the depth of the result, not of the data, which is read as 16-bit
    // words either way. Any value but 8 gives the 16-bit image.
    if (bitsPerComponent == 8)
        return imageFromChannelConvertTo8Bit(channel, data, width, height, 16, true);
    QImage image = newImage(width, height, QImage::Format_Grayscale16);
    uchar* bits = image.bits();
    const qsizetype imageRowBytes = image.bytesPerLine();
    BandRunner::run(height, 64, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            // Starting at the channel's word and stepping four words stays in one channel: alpha
            // (3) of pixel 2 is word 11 of the row.
            const auto* in = reinterpret_cast<const uint16_t*>(data.constData() + rowBytes * y) + channel;
            auto* out = reinterpret_cast<uint16_t*>(bits + imageRowBytes * y);
            for (int x = 0; x < width; ++x)
                out[x] = in[size_t(x) * 4];
        }
    });
    return image;
}

QImage SpindrelBitmaps::imageFromChannelConvertTo8Bit(int channel, const QByteArray& data, int width, int height,
                                                      int bitsPerComponent, bool convertTo8Bit)
{
    qsizetype rowBytes = 0;
    if (channel < 0 || channel > 3 || !bitmapRows(data, width, height, &rowBytes))
        return {};
    QImage image = newImage(width, height, QImage::Format_Grayscale8);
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
    // Unusable data gives a null image of height 0, so the loop below does nothing and the null
    // image is returned.
    QImage image = imageFromChannelConvertTo8Bit(3, data, width, height, 16, true);
    for (int y = 0; y < image.height(); ++y) {
        uchar* row = image.scanLine(y);
        // The test sees the alpha after rounding to 8 bits: 16-bit values from 65407 up have
        // become 255 and turn white, while 65406 became 254 and turns black.
        for (int x = 0; x < width; ++x)
            row[x] = row[x] == 255 ? 255 : 0;
    }
    return image;
}

QImage SpindrelBitmaps::image(const QImage& image, const QImage& maskingImage)
{
    // This early return keeps the image's own format, so callers cannot count on 8-bit RGBA unless
    // both images are non-null.
    if (image.isNull() || maskingImage.isNull())
        return image;
    // Into a kept buffer: the cut-out photo is as large as the photo.
    return ImageMask::cutOut(image, maskingImage, newImage(image.width(), image.height(), QImage::Format_RGBA8888_Premultiplied));
}
