// TIFF data of keyed images and masks, written in memory: one uncompressed image, its rows filled in
// place by the worker threads, its directory after them. Replies are written once into their final
// buffer; the photo cut out by its mask goes there straight, with no image in between.

#include "SpindrelBitmaps.h"
#include "SpindrelBitmaps_p.h"

#include "BandRunner.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Every photo is converted to sRGB before it is keyed: the reply says so, so that nobody has to guess.
const QByteArray& sRGBProfile()
{
    static const QByteArray profile = [] {
        QByteArray bytes;
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsUInt32Number length = 0;
        if (srgb && cmsSaveProfileToMem(srgb, nullptr, &length) && length > 0) {
            bytes.resize(qsizetype(length));
            if (!cmsSaveProfileToMem(srgb, bytes.data(), &length))
                bytes.clear();
        }
        if (srgb)
            cmsCloseProfile(srgb);
        return bytes;
    }();
    return profile;
}

struct TiffLayout
{
    int width = 0;
    int height = 0;
    int samples = 0;      // per pixel, colour first
    int bits = 8;         // 8 or 16 per sample
    bool grey = false;
    int alpha = 0;        // 0 none, 1 associated (premultiplied), 2 unassociated
};

// Fills rows [first, end) of the picture; `rows` is where row `first` starts, rows follow each other.
using RowWriter = std::function<void(int first, int end, uchar* rows)>;

enum : uint16_t { kShort = 3, kLong = 4, kUndefined = 7 };

struct Entry
{
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;   // the value itself when it fits in four bytes, else its offset
};

void put16(uchar* at, uint32_t v)
{
    at[0] = uchar(v);
    at[1] = uchar(v >> 8);
}

void put32(uchar* at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uchar(v >> (8 * i));
}

// A little-endian baseline TIFF: header, the pixel data in strips of about a megabyte, then the
// directory and the values that do not fit in it, each at an even offset.
QByteArray writeTiff(const TiffLayout& layout, const RowWriter& writeRows)
{
    const quint64 rowBytes = quint64(layout.width) * quint64(layout.samples) * quint64(layout.bits / 8);
    const quint64 dataBytes = rowBytes * quint64(layout.height);
    const uint32_t rowsPerStrip = uint32_t(std::clamp<quint64>((1u << 20) / std::max<quint64>(1, rowBytes), 1,
                                                               quint64(layout.height)));
    const uint32_t strips = uint32_t((quint64(layout.height) + rowsPerStrip - 1) / rowsPerStrip);
    const QByteArray& icc = layout.grey ? QByteArray() : sRGBProfile();

    quint64 at = 8 + dataBytes;
    at += at & 1;
    const quint64 directory = at;
    const int entryCount = 11 + (layout.alpha ? 1 : 0) + (icc.isEmpty() ? 0 : 1);
    at += 2 + 12ull * entryCount + 4;
    const quint64 bitsAt = at;
    if (layout.samples > 2)
        at += 2ull * layout.samples;
    const quint64 offsetsAt = at;
    if (strips > 1)
        at += 4ull * strips;
    const quint64 countsAt = at;
    if (strips > 1)
        at += 4ull * strips;
    const quint64 iccAt = at;
    at += quint64(icc.size());
    if (at > 0xFFFFFFFFull)
        return {};   // beyond what a classic TIFF addresses; no picture of ours comes near

    QByteArray out = SpindrelDecode::allocateRaster(qsizetype(at));
    auto* bytes = reinterpret_cast<uchar*>(out.data());
    std::memcpy(bytes, "II", 2);
    put16(bytes + 2, 42);
    put32(bytes + 4, uint32_t(directory));
    if ((8 + dataBytes) & 1)
        bytes[8 + dataBytes] = 0;
    BandRunner::run(layout.height, int(std::max<quint64>(8, (4u << 20) / std::max<quint64>(1, rowBytes))),
                    [&](int first, int end) { writeRows(first, end, bytes + 8 + rowBytes * quint64(first)); });

    const uint16_t photometric = layout.grey ? 1 : 2;   // min-is-black, RGB
    std::vector<Entry> entries{
        {256, kLong, 1, uint32_t(layout.width)},
        {257, kLong, 1, uint32_t(layout.height)},
        {258, kShort, uint32_t(layout.samples), layout.samples > 2 ? uint32_t(bitsAt) : 0},
        {259, kShort, 1, 1},   // no compression
        {262, kShort, 1, photometric},
        {273, kLong, strips, strips > 1 ? uint32_t(offsetsAt) : 8},
        {274, kShort, 1, 1},   // top left
        {277, kShort, 1, uint32_t(layout.samples)},
        {278, kLong, 1, rowsPerStrip},
        {279, kLong, strips, strips > 1 ? uint32_t(countsAt) : uint32_t(dataBytes)},
        {284, kShort, 1, 1},   // samples of a pixel together
    };
    if (layout.alpha)
        entries.push_back({338, kShort, 1, uint32_t(layout.alpha)});
    if (!icc.isEmpty())
        entries.push_back({34675, kUndefined, uint32_t(icc.size()), uint32_t(iccAt)});

    uchar* d = bytes + directory;
    put16(d, uint16_t(entries.size()));
    d += 2;
    for (const Entry& e : entries) {
        put16(d, e.tag);
        put16(d + 2, e.type);
        put32(d + 4, e.count);
        put32(d + 8, 0);
        if (e.tag == 258 && layout.samples <= 2) {
            for (int i = 0; i < layout.samples; ++i)
                put16(d + 8 + 2 * i, uint32_t(layout.bits));
        } else if (e.type == kShort && e.count == 1) {
            put16(d + 8, e.value);
        } else {
            put32(d + 8, e.value);
        }
        d += 12;
    }
    put32(d, 0);   // no further image
    if (layout.samples > 2)
        for (int i = 0; i < layout.samples; ++i)
            put16(bytes + bitsAt + 2 * i, uint32_t(layout.bits));
    for (uint32_t s = 0; strips > 1 && s < strips; ++s) {
        const quint64 first = quint64(s) * rowsPerStrip;
        const quint64 rows = std::min<quint64>(rowsPerStrip, quint64(layout.height) - first);
        put32(bytes + offsetsAt + 4 * s, uint32_t(8 + first * rowBytes));
        put32(bytes + countsAt + 4 * s, uint32_t(rows * rowBytes));
    }
    if (!icc.isEmpty())
        std::memcpy(bytes + iccAt, icc.constData(), size_t(icc.size()));
    return out;
}

} // namespace

QByteArray tiffDataFromImage(const QImage& source)
{
    if (source.isNull())
        return {};
    QImage image = source;
    switch (image.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_Grayscale16:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBA64:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGB888:
        break;
    default:
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_RGBA8888_Premultiplied
                                                              : QImage::Format_RGB888);
        break;
    }
    const QImage::Format format = image.format();
    TiffLayout layout;
    layout.width = image.width();
    layout.height = image.height();
    layout.grey = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
    layout.bits = format == QImage::Format_Grayscale16 || format == QImage::Format_RGBA64_Premultiplied
            || format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64
        ? 16 : 8;
    const bool alpha = image.hasAlphaChannel();
    layout.samples = layout.grey ? 1 : alpha ? 4 : 3;
    if (alpha)
        layout.alpha = format == QImage::Format_RGBA64_Premultiplied || format == QImage::Format_RGBA8888_Premultiplied
            ? 1 : 2;
    const size_t lineBytes = size_t(layout.width) * size_t(layout.samples) * size_t(layout.bits / 8);
    const bool padded = format == QImage::Format_RGBX64;   // the unused fourth word is dropped
    return writeTiff(layout, [&](int first, int end, uchar* rows) {
        for (int y = first; y < end; ++y, rows += lineBytes) {
            if (!padded) {
                std::memcpy(rows, image.constScanLine(y), lineBytes);
                continue;
            }
            const auto* in = reinterpret_cast<const uint16_t*>(image.constScanLine(y));
            for (int x = 0; x < layout.width; ++x)
                std::memcpy(rows + size_t(x) * 6, in + size_t(x) * 4, 6);
        }
    });
}

QByteArray SpindrelBitmaps::maskedImageTiffData(const QImage& image, const QImage& maskingImage)
{
    if (image.isNull() || maskingImage.isNull() || image.format() != QImage::Format_RGBA64_Premultiplied
        || maskingImage.format() != QImage::Format_Grayscale8 || maskingImage.size() != image.size())
        return tiffDataFromImage(SpindrelBitmaps::image(image, maskingImage));
    TiffLayout layout{image.width(), image.height(), 4, 8, false, 1};
    const int width = image.width();
    return writeTiff(layout, [&](int first, int end, uchar* rows) {
        for (int y = first; y < end; ++y)
            cutOutRow(reinterpret_cast<const uint16_t*>(image.constScanLine(y)), maskingImage.constScanLine(y),
                      rows + size_t(y - first) * size_t(width) * 4, width);
    });
}
