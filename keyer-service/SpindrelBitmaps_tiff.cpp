// TIFF data of keyed images and masks, written in memory.

#include "SpindrelBitmaps.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct TiffWriteStream
{
    QByteArray data;
    toff_t position = 0;
};

tmsize_t streamRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* s = static_cast<TiffWriteStream*>(handle);
    const toff_t total = toff_t(s->data.size());
    if (size <= 0 || s->position >= total)
        return 0;
    const tmsize_t n = tmsize_t(std::min<toff_t>(toff_t(size), total - s->position));
    std::memcpy(buffer, s->data.constData() + s->position, size_t(n));
    s->position += toff_t(n);
    return n;
}

tmsize_t streamWrite(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* s = static_cast<TiffWriteStream*>(handle);
    if (size <= 0)
        return 0;
    const toff_t end = s->position + toff_t(size);
    if (end > toff_t(std::numeric_limits<qsizetype>::max() / 2))
        return 0;
    if (end > toff_t(s->data.size())) {
        if (end > toff_t(s->data.capacity()))
            s->data.reserve(qsizetype(std::max<toff_t>(end, toff_t(s->data.capacity()) * 2)));
        s->data.resize(qsizetype(end));
    }
    std::memcpy(s->data.data() + s->position, buffer, size_t(size));
    s->position = end;
    return size;
}

toff_t streamSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* s = static_cast<TiffWriteStream*>(handle);
    const toff_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? toff_t(s->data.size()) : 0;
    s->position = base + offset;
    return s->position;
}

int streamClose(thandle_t)
{
    return 0;
}

toff_t streamSize(thandle_t handle)
{
    return toff_t(static_cast<TiffWriteStream*>(handle)->data.size());
}

int mapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapNothing(thandle_t, void*, toff_t)
{
}

int quiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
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
    const bool grey = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
    const bool wide = format == QImage::Format_Grayscale16 || format == QImage::Format_RGBA64_Premultiplied
        || format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64;
    const bool alpha = image.hasAlphaChannel();
    const bool premultiplied = format == QImage::Format_RGBA64_Premultiplied
        || format == QImage::Format_RGBA8888_Premultiplied;
    const int samples = grey ? 1 : alpha ? 4 : 3;
    const int bits = wide ? 16 : 8;
    const int stored = format == QImage::Format_RGBX64 ? 4 : samples;   // samples per pixel in the scan line

    TiffWriteStream stream;
    stream.data.reserve(qsizetype(image.width()) * image.height() * samples * (bits / 8) + 4096);
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options{TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree};
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
    TIFF* tif = TIFFClientOpenExt("image", "w", &stream, streamRead, streamWrite, streamSeek, streamClose, streamSize,
                                  mapNothing, unmapNothing, options.get());
    if (!tif)
        return {};
    std::unique_ptr<TIFF, decltype(&TIFFClose)> owner{tif, &TIFFClose};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(image.width()));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(image.height()));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (alpha) {
        const uint16_t kind = premultiplied ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &kind);
    }
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));

    std::vector<uint8_t> line;
    if (stored != samples)
        line.resize(size_t(image.width()) * size_t(samples) * 2);
    for (int y = 0; y < image.height(); ++y) {
        void* row = const_cast<uchar*>(image.constScanLine(y));
        if (stored != samples) {   // drop the unused fourth word of RGBX
            const auto* in = reinterpret_cast<const uint16_t*>(image.constScanLine(y));
            auto* out = reinterpret_cast<uint16_t*>(line.data());
            for (int x = 0; x < image.width(); ++x)
                std::memcpy(out + size_t(x) * 3, in + size_t(x) * 4, 6);
            row = line.data();
        }
        if (TIFFWriteScanline(tif, row, uint32_t(y), 0) < 0)
            return {};
    }
    if (!TIFFFlush(tif))
        return {};
    owner.reset();
    return stream.data;
}
