// TIFF through libtiff, every page: plain 8- and 16-bit strips read row by row, everything else
// through libtiff's own RGBA reader.

#include "ImageSource_p.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace ImageDecode {

namespace {

// A read position over a borrowed array, plus the first error text. libtiff gets a pointer to it
// both as the file handle and as the error handler's data, so it must stay in place until the TIFF
// is closed.
struct TiffReadStream
{
    const QByteArray* data;
    toff_t position = 0;
    QString message;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* s = static_cast<TiffReadStream*>(handle);
    const toff_t total = toff_t(s->data->size());
    // A seek may have left the position past the end. Answering 0 here also keeps the subtraction
    // below from wrapping, as toff_t is unsigned.
    if (size <= 0 || s->position >= total)
        return 0;
    // Reads what is left when less than asked remains: at position 96 of 100, a request for 16
    // copies 4 bytes and leaves the position at 100.
    const tmsize_t n = tmsize_t(std::min<toff_t>(toff_t(size), total - s->position));
    std::memcpy(buffer, s->data->constData() + s->position, size_t(n));
    s->position += toff_t(n);
    return n;
}

// libtiff wants a write callback even for reading; this one reports that nothing was written.
tmsize_t tiffWriteNothing(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* s = static_cast<TiffReadStream*>(handle);
    const toff_t total = toff_t(s->data->size());
    const toff_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? total : 0;
    // The position isn't held to the size; tiffRead answers 0 for one past the end. A negative
    // offset arrives as a large unsigned value and wraps back to the right place: -8 from the end
    // of 100 bytes gives 92.
    s->position = base + offset;
    return s->position;
}

// The array belongs to the caller, so closing the TIFF has nothing to release here.
int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    return toff_t(static_cast<TiffReadStream*>(handle)->data->size());
}

// 0 means that the file can't be mapped, so libtiff fetches everything through tiffRead.
int tiffMapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiffUnmapNothing(thandle_t, void*, toff_t)
{
}

int tiffReadError(TIFF*, void* user, const char*, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* s = static_cast<TiffReadStream*>(user);
    // Only the first error is kept, so later ones that follow from it don't hide the cause.
    if (s->message.isEmpty())
        s->message = QString::fromLocal8Bit(text);
    // Nonzero tells libtiff that the message is dealt with, so its global handler isn't called as
    // well.
    return 1;
}

// Drops warnings, and keeps them from the global handler in the same way.
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

using TiffHandle = std::unique_ptr<TIFF, decltype(&TIFFClose)>;

// The handle keeps a pointer to the stream. Callers declare the stream first, so it's destroyed
// after the handle has closed the TIFF.
TiffHandle openTiff(TiffReadStream& stream)
{
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options{TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree};
    // No single allocation by libtiff may pass 1 GiB, whatever sizes the file claims.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(1) << 30);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffReadError, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffQuiet, nullptr);
    // The name serves only for messages. In the mode, "r" opens for reading and "m" turns memory
    // mapping off. A failed open gives an empty handle, for which TIFFClose isn't called.
    return TiffHandle{TIFFClientOpenExt("picture", "rm", &stream, tiffRead, tiffWriteNothing, tiffSeek, tiffClose,
                                        tiffSize, tiffMapNothing, tiffUnmapNothing, options.get()),
                      &TIFFClose};
}

// The tags of one page. extraTypes points into libtiff's own memory and holds only while this page
// is current and the TIFF is open; the profile is a copy. An orientation of 0 or a resolution of 0
// means that the file doesn't give one.
struct Page
{
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, orientation = 0, inkset = 0, sampleFormat = 0;
    bool hasPhotometric = false;
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    QByteArray iccProfile;
    float xResolution = 0, yResolution = 0;
    uint16_t resolutionUnit = 0;
};

Page readPage(TIFF* tif)
{
    Page page;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &page.height);
    // The defaulted calls fill in the standard's value for a missing tag, such as 1 bit and 1
    // sample. Width and height have no default and stay 0.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &page.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &page.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &page.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &page.inkset);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &page.sampleFormat);
    // Asked without the default, so that a missing tag (0) can be told from an explicit 1.
    if (!TIFFGetField(tif, TIFFTAG_ORIENTATION, &page.orientation))
        page.orientation = 0;
    // 0 is a real value here, white-is-zero, so whether the tag exists has to be kept separately.
    page.hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &page.photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &page.extraCount, &page.extraTypes);
    uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        page.iccProfile = QByteArray(static_cast<const char*>(icc), qsizetype(iccLength));
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &page.xResolution);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &page.yResolution);
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &page.resolutionUnit);
    return page;
}

bool toPage(TIFF* tif, int index, TiffReadStream& stream, Error* error)
{
    // Pages count from 0. The range is tested before the cast to tdir_t, which could otherwise
    // turn a bad index into a valid one.
    if (index < 0 || index >= ImageSource::kMaxPages || !TIFFSetDirectory(tif, tdir_t(index)))
        return failWith(error, ImageSource::kErrorCorrupt,
                        QStringLiteral("The TIFF picture has no page %1%2")
                            .arg(index)
                            .arg(stream.message.isEmpty() ? QString() : QStringLiteral(": ") + stream.message));
    return true;
}

} // namespace

int countTiffPages(const QByteArray& data)
{
    TiffReadStream stream{&data, 0, {}};
    TiffHandle tif = openTiff(stream);
    if (!tif)
        return 0;
    // Opening has already read the first page, so the count starts at 1. Reading stops at the last
    // page or at the first one that fails, so a damaged chain counts the pages before the damage.
    // The limit is the one toPage applies: a count of n allows indexes 0 to n - 1.
    int count = 1;
    while (count < ImageSource::kMaxPages && TIFFReadDirectory(tif.get()))
        ++count;
    return count;
}

bool isTiffShapedCameraRaw(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const size_t size = size_t(data.size());
    uint32_t value = 0;
    if (firstDirectoryTag(bytes, size, 50706, &value))   // DNGVersion: a digital negative
        return true;
    if (data.size() > 10 && data.at(8) == 'C' && data.at(9) == 'R')   // Canon CR2
        return true;
    // NEF, ARW, PEF and their kin open with a reduced-resolution page (NewSubfileType bit 0) made by
    // a camera; the picture itself is raw data further on.
    uint32_t make = 0;
    // Both signs are needed: a value of 1 or 3 has the bit set, 0 or 2 doesn't, and a reduced
    // first page without a Make tag (271) isn't taken for camera raw.
    return firstDirectoryTag(bytes, size, 254, &value) && (value & 1) != 0 && firstDirectoryTag(bytes, size, 271, &make);
}

bool readTiffHeader(const QByteArray& data, int index, Header* header, Error* error)
{
    TiffReadStream stream{&data, 0, {}};
    TiffHandle tif = openTiff(stream);
    if (!tif)
        return failWith(error, ImageSource::kErrorCorrupt, QStringLiteral("The TIFF picture cannot be opened: %1").arg(stream.message));
    if (!toPage(tif.get(), index, stream, error))
        return false;
    const Page page = readPage(tif.get());
    if (!checkSize(page.width, page.height, error))
        return false;
    header->size = QSize(int(page.width), int(page.height));
    // Values outside 1 to 8 are treated like a missing tag.
    header->orientation = page.orientation >= 1 && page.orientation <= 8 ? page.orientation : 0;
    header->depth = page.bits;
    // Only the first extra sample is looked at, and one of unspecified type isn't counted as
    // alpha.
    header->hasAlpha = page.extraCount > 0 && page.extraTypes
        && (page.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || page.extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
    header->colorModel = page.photometric == PHOTOMETRIC_MINISBLACK || page.photometric == PHOTOMETRIC_MINISWHITE
        ? ImageSource::kColorModelGray
        : page.photometric == PHOTOMETRIC_SEPARATED ? ImageSource::kColorModelCMYK : ImageSource::kColorModelRGB;
    header->profileName = profileDescription(page.iccProfile);
    if (page.xResolution > 0 && page.yResolution > 0 && page.resolutionUnit != RESUNIT_NONE) {
        // A resolution per centimetre is multiplied up: 100 per centimetre is 254 per inch.
        // Without a unit the numbers are only a ratio, so the fields stay untouched.
        const double perInch = page.resolutionUnit == RESUNIT_CENTIMETER ? 2.54 : 1.0;
        header->dpiWidth = page.xResolution * perInch;
        header->dpiHeight = page.yResolution * perInch;
    }
    return true;
}

bool decodeTiff(const QByteArray& data, const ImageSource::DecodeOptions& options, int orientation,
                ImageSource::Raster* raster, Error* error)
{
    TiffReadStream stream{&data, 0, {}};
    TiffHandle tif = openTiff(stream);
    // Holds the stream by reference, so it adds whatever libtiff has reported by the time of the
    // failure, not at this point.
    auto corrupt = [&](const QString& what) {
        return failWith(error, ImageSource::kErrorCorrupt,
                        stream.message.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, stream.message));
    };
    if (!tif)
        return corrupt(QStringLiteral("The TIFF picture cannot be opened"));
    if (!toPage(tif.get(), options.index, stream, error))
        return false;
    const Page page = readPage(tif.get());
    if (!checkSize(page.width, page.height, error))
        return false;

    RowPipeline::Format format;
    // Stays 0 for a photometric that the pipeline has no model for, which sends the page to the
    // RGBA reader below.
    int colourChannels = 0;
    if (page.hasPhotometric) {
        if (page.photometric == PHOTOMETRIC_MINISBLACK || page.photometric == PHOTOMETRIC_MINISWHITE)
            format.model = RowPipeline::Model::Grey, colourChannels = 1;
        else if (page.photometric == PHOTOMETRIC_RGB)
            format.model = RowPipeline::Model::RGB, colourChannels = 3;
        else if (page.photometric == PHOTOMETRIC_SEPARATED && page.inkset == INKSET_CMYK)
            format.model = RowPipeline::Model::CMYK, colourChannels = 4;
    }
    // Rows go straight to the pipeline only if their layout is fully known: strips, interleaved
    // unsigned samples, and each sample accounted for. RGB with alpha fits, as 4 samples less 3
    // colours leaves 1 extra; a file whose extra count disagrees takes the other way.
    const bool direct = colourChannels > 0 && !TIFFIsTiled(tif.get()) && page.planar == PLANARCONFIG_CONTIG
        && (page.bits == 8 || page.bits == 16) && page.sampleFormat == SAMPLEFORMAT_UINT
        && page.samples >= colourChannels && page.samples <= 8 && page.samples - colourChannels == page.extraCount;
    RowPipeline pipeline;
    if (direct) {
        // The step from pixel to pixel covers all samples, so extra ones beyond the alpha are
        // skipped.
        format.stride = page.samples;
        format.inverted = page.photometric == PHOTOMETRIC_MINISWHITE;
        if (page.extraCount > 0 && page.extraTypes
            && (page.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || page.extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
            // The first extra sample follows the colours: index 1 for grey, 3 for RGB, 4 for CMYK.
            // Associated means that the colours are already multiplied by it.
            format.alphaIndex = colourChannels;
            format.associatedAlpha = page.extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        format.iccProfile = page.iccProfile;
        if (!pipeline.begin(int(page.width), int(page.height), orientation, format, options, raster, error))
            return false;
        const tmsize_t lineSize = TIFFScanlineSize(tif.get());
        // Guards the pipeline against reading past the line: 100 pixels of 16-bit RGB need 100 * 3
        // * 2 = 600 bytes.
        if (lineSize < tmsize_t(page.width) * page.samples * (page.bits / 8))
            return corrupt(QStringLiteral("The TIFF picture has unexpected rows"));
        std::vector<uint8_t> line(size_t(lineSize) + 16);
        for (uint32_t y = 0; y < page.height; ++y) {
            // Rows are asked for from the top down, since libtiff can't jump freely about inside a
            // compressed strip. The samples come in the machine's byte order.
            if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0)
                return corrupt(QStringLiteral("The TIFF picture ends early or is damaged"));
            page.bits == 16 ? pipeline.putRow16(int(y), reinterpret_cast<const uint16_t*>(line.data()))
                            : pipeline.putRow8(int(y), line.data());
        }
        return true;
    }

    // Everything else (palette, YCbCr, tiles, separate planes, bilevel...) through libtiff's own
    // 8-bit RGBA reader; our own turn is applied afterwards, so its flip is switched off.
    char message[1024] = {};
    // Refuses layouts that the RGBA reader can't handle, with the reason in `message`; libtiff
    // expects that buffer to hold 1024 characters.
    if (!TIFFRGBAImageOK(tif.get(), message))
        return failWith(error, ImageSource::kErrorCorrupt,
                        QStringLiteral("The TIFF picture cannot be read: %1").arg(QString::fromLatin1(message)));
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif.get(), 1, message))
        return failWith(error, ImageSource::kErrorCorrupt,
                        QStringLiteral("The TIFF picture cannot be read: %1").arg(QString::fromLatin1(message)));
    // Set after Begin, which fills the orientation from the file's tag, and before Get, which
    // compares the two. Being equal, they call for no flip.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    std::vector<uint32_t> pixels;
    bool ok = false;
    // A failed allocation is caught here rather than left to the caller, so that TIFFRGBAImageEnd
    // below still runs. The buffer takes 4 bytes a pixel: 4000 x 3000 needs 48 million.
    try {
        pixels.resize(size_t(page.width) * page.height);
        ok = TIFFRGBAImageGet(&image, pixels.data(), page.width, page.height) != 0;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    TIFFRGBAImageEnd(&image);
    if (!ok)
        return corrupt(QStringLiteral("The TIFF picture ends early or is damaged"));
    // The model may already be set from the photometric, for example to CMYK for a tiled page, but
    // the pixels are RGBA by now, so the format starts afresh.
    format = {};
    format.model = RowPipeline::Model::RGB;
    format.stride = 4;
    format.alphaIndex = 3;
    // libtiff's RGBA reader gives colours already multiplied by alpha.
    format.associatedAlpha = true;
    // A profile describes the colours as stored. After a conversion from CMYK, for example, it
    // would no longer fit the pixels, so it's kept only for pages that were RGB.
    if (page.hasPhotometric && page.photometric == PHOTOMETRIC_RGB)
        format.iccProfile = page.iccProfile;
    if (!pipeline.begin(int(page.width), int(page.height), orientation, format, options, raster, error))
        return false;
    // libtiff packs red into the lowest byte of each word, so on a little-endian machine the bytes
    // lie as R, G, B, A, as the stride of 4 and alpha index 3 expect.
    for (uint32_t y = 0; y < page.height; ++y)
        pipeline.putRow8(int(y), reinterpret_cast<const uint8_t*>(pixels.data() + size_t(y) * page.width));
    return true;
}

} // namespace ImageDecode
