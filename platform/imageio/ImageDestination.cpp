#include "ImageDestination.h"

#include "ImageMetadata.h"
#include "LargeBuffer.h"

#include <QBuffer>
#include <QImageWriter>

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

const QString kJPEG = QStringLiteral("public.jpeg");
const QString kPNG = QStringLiteral("public.png");
const QString kTIFF = QStringLiteral("public.tiff");

bool encodingFailed(Error* error, const QString& what)
{
    return fail(error, ImageMetadata::kErrorDomain, ImageDestination::kErrorEncoding, what);
}

// --- JPEG --------------------------------------------------------------------------------------------

struct JpegErrors
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    longjmp(errors->jump, 1);
}

void jpegQuiet(j_common_ptr)
{
}

struct JpegWriter
{
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    JpegWriter()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = jpegErrorExit;
        errors.pub.output_message = jpegQuiet;
        errors.message[0] = 0;
    }
    ~JpegWriter()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
        std::free(buffer);
    }
};

QByteArray encodeJpeg(const QImage& source, const ImageDestination::Options& options, Error* error)
{
    // JPEG keeps no alpha: premultiplied colour is the picture over black, as it is shown.
    const QImage image = source.format() == QImage::Format_RGBA8888_Premultiplied || source.format() == QImage::Format_RGBX8888
        ? source
        : source.convertToFormat(source.hasAlphaChannel() ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888);
    JpegWriter writer;
    if (setjmp(writer.errors.jump)) {
        encodingFailed(error, QStringLiteral("JPEG encoding failed: %1").arg(QString::fromLatin1(writer.errors.message)));
        return {};
    }
    jpeg_create_compress(&writer.cinfo);
    writer.created = true;
    jpeg_mem_dest(&writer.cinfo, &writer.buffer, &writer.size);
    writer.cinfo.image_width = JDIMENSION(image.width());
    writer.cinfo.image_height = JDIMENSION(image.height());
    writer.cinfo.input_components = 4;
    writer.cinfo.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&writer.cinfo);
    jpeg_set_quality(&writer.cinfo, std::clamp(int(options.quality * 100 + 0.5), 1, 100), TRUE);
    if (options.dpi > 0) {
        writer.cinfo.write_JFIF_header = TRUE;
        writer.cinfo.density_unit = 1;   // dots per inch
        writer.cinfo.X_density = UINT16(std::clamp(int(options.dpi + 0.5), 1, 65535));
        writer.cinfo.Y_density = writer.cinfo.X_density;
    }
    jpeg_start_compress(&writer.cinfo, TRUE);
    while (writer.cinfo.next_scanline < writer.cinfo.image_height) {
        JSAMPROW row[1] = {const_cast<JSAMPROW>(image.constScanLine(int(writer.cinfo.next_scanline)))};
        jpeg_write_scanlines(&writer.cinfo, row, 1);
    }
    jpeg_finish_compress(&writer.cinfo);
    return QByteArray(reinterpret_cast<const char*>(writer.buffer), qsizetype(writer.size));
}

// --- PNG ---------------------------------------------------------------------------------------------

QByteArray encodePng(QImage image, const ImageDestination::Options& options, Error* error)
{
    if (options.dpi > 0) {
        image.setDotsPerMeterX(int(options.dpi / 0.0254 + 0.5));
        image.setDotsPerMeterY(int(options.dpi / 0.0254 + 0.5));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        encodingFailed(error, QStringLiteral("PNG encoding failed: %1").arg(writer.errorString()));
        return {};
    }
    return bytes;
}

// --- TIFF --------------------------------------------------------------------------------------------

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

QByteArray ImageDestination::tiffData(const QImage& source, double dpi)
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
    // Room for the whole file at once, in a buffer that advises huge pages.
    stream.data = LargeBuffer::uninitialized(qsizetype(image.width()) * image.height() * samples * (bits / 8) + 4096);
    stream.data.resize(0);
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
    if (dpi > 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(dpi));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    }
    // Strips of about a megabyte: few calls into the library for a large picture.
    const uint32_t lineBytes = uint32_t(image.width()) * uint32_t(samples) * uint32_t(bits / 8);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::max<uint32_t>(1, (1u << 20) / std::max<uint32_t>(1, lineBytes)));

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

bool ImageDestination::canEncode(const QString& typeIdentifier)
{
    return typeIdentifier == kJPEG || typeIdentifier == kPNG || typeIdentifier == kTIFF;
}

QByteArray ImageDestination::encode(const QImage& image, const QString& typeIdentifier, const Options& options,
                                    Error* error)
{
    if (image.isNull()) {
        encodingFailed(error, QStringLiteral("No image to encode"));
        return {};
    }
    if (typeIdentifier == kJPEG)
        return encodeJpeg(image, options, error);
    if (typeIdentifier == kPNG)
        return encodePng(image, options, error);
    if (typeIdentifier == kTIFF) {
        QByteArray bytes = tiffData(image, options.dpi);
        if (bytes.isEmpty())
            encodingFailed(error, QStringLiteral("TIFF encoding failed"));
        return bytes;
    }
    fail(error, ImageMetadata::kErrorDomain, kErrorUnsupportedType,
         QStringLiteral("No encoder for the type %1").arg(typeIdentifier));
    return {};
}
