/*
 * Encodes a QImage as JPEG, PNG or TIFF bytes, chosen by type identifier. JPEG goes through
 * libjpeg, with errors brought back by longjmp, and PNG through Qt's writer. TIFF is laid out here
 * by hand: tiffData() picks a sample layout and a row copier, writeTiff() checks the layout, and
 * writeTiffFile() computes all offsets before it allocates and fills one buffer. That last stage
 * can also be used alone by a caller that produces its own rows. An empty result means failure,
 * and encode() adds the reason.
 */
#include "ImageDestination.h"

#include "BandRunner.h"
#include "ImageMetadata.h"
#include "LargeBuffer.h"

#include <QBuffer>
#include <QImageWriter>

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
#include <lcms2.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const QString kJPEG = QStringLiteral("public.jpeg");
const QString kPNG = QStringLiteral("public.png");
const QString kTIFF = QStringLiteral("public.tiff");

bool encodingFailed(Error* error, const QString& what)
{
    // Returns false like fail(). The encoders here return an empty array instead and ignore the
    // result.
    return fail(error, ImageMetadata::kErrorDomain, ImageDestination::kErrorEncoding, what);
}

// --- JPEG --------------------------------------------------------------------------------------------

struct JpegErrors
{
    // Must stay the first member: jpegErrorExit() casts the library's pointer to this field back
    // to the whole struct.
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg's own handler ends the process. This one must not return either, so it keeps the message
// and jumps back to the setjmp in encodeJpeg(). The text is formatted before the jump, while the
// library's state is still at hand.
[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    longjmp(errors->jump, 1);
}

// Takes the place of the default handler, which prints warnings to stderr.
void jpegQuiet(j_common_ptr)
{
}

struct JpegWriter
{
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Set once jpeg_create_compress has returned, so the destructor does not destroy a compressor
    // that was not created.
    bool created = false;
    JpegWriter()
    {
        std::memset(&cinfo, 0, sizeof cinfo);
        // The handlers are in place before the compressor is created, because creation itself can
        // already report errors through them.
        cinfo.err = jpeg_std_error(&errors.pub);
        errors.pub.error_exit = jpegErrorExit;
        errors.pub.output_message = jpegQuiet;
        errors.message[0] = 0;
    }
    ~JpegWriter()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
        // jpeg_mem_dest starts from a null pointer here, so the library allocates the output with
        // malloc and leaves it to the caller to free. encodeJpeg() copies the bytes into its
        // result before this runs.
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
    // Returns 0 at first and 1 when jpegErrorExit() jumps back. The image and the writer are
    // declared above it, so both outlive the jump. Between here and the end of the function, add
    // no local with a destructor that a library error could jump over.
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
    // Four bytes per pixel with the fourth ignored, so Qt's RGBA and RGBX lines can be passed as
    // they are. input_components must agree with this.
    writer.cinfo.in_color_space = JCS_EXT_RGBX;
    // The defaults depend on in_color_space, so that is set first. Quality and density follow,
    // because this call would reset them.
    jpeg_set_defaults(&writer.cinfo);
    // Quality is a fraction: 0.85 becomes 85, and 0 is raised to 1, the lowest value used.
    jpeg_set_quality(&writer.cinfo, std::clamp(int(options.quality * 100 + 0.5), 1, 100), TRUE);
    if (options.dpi > 0) {
        writer.cinfo.write_JFIF_header = TRUE;
        writer.cinfo.density_unit = 1;   // dots per inch
        // JFIF holds the density in 16 bits, hence the upper bound. A value such as 0.2 is raised
        // to 1.
        writer.cinfo.X_density = UINT16(std::clamp(int(options.dpi + 0.5), 1, 65535));
        writer.cinfo.Y_density = writer.cinfo.X_density;
    }
    jpeg_start_compress(&writer.cinfo, TRUE);
    while (writer.cinfo.next_scanline < writer.cinfo.image_height) {
        // The library takes a non-const row pointer but only reads from it. constScanLine avoids
        // detaching the image.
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
        // PNG stores dots per metre: 72 / 0.0254 is 2834.6, which rounds to 2835. The image was
        // passed by value, so the caller's copy keeps its own resolution.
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

// Every picture is converted to sRGB when it is read: a TIFF of ours says so, so that nobody has to guess.
const QByteArray& sRGBProfile()
{
    static const QByteArray profile = [] {
        QByteArray bytes;
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsUInt32Number length = 0;
        if (srgb && cmsSaveProfileToMem(srgb, nullptr, &length) && length > 0) {
            bytes.resize(qsizetype(length));
            // A failed save leaves the array empty, and writeTiffFile() then leaves out the
            // profile entry.
            if (!cmsSaveProfileToMem(srgb, bytes.data(), &length))
                bytes.clear();
        }
        if (srgb)
            cmsCloseProfile(srgb);
        return bytes;
    }();
    return profile;
}

// TIFF's numbers for its field types. The count of an entry is in units of its type, so for
// kUndefined it is a number of bytes.
enum : uint16_t { kShort = 3, kLong = 4, kRational = 5, kUndefined = 7 };

struct Entry
{
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value;   // the value itself when it fits in four bytes, else its offset
};

// Writes byte by byte, lowest first, so the result depends neither on the host's byte order nor on
// the alignment of the address.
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
QByteArray writeTiffFile(const ImageDestination::TiffLayout& layout, const ImageDestination::TiffRowWriter& writeRows,
                         const ImageDestination::Allocator& allocate)
{
    const quint64 rowBytes = quint64(layout.width) * quint64(layout.samples) * quint64(layout.bits / 8);
    const quint64 dataBytes = rowBytes * quint64(layout.height);
    // With 3000 bytes a row, 1048576 / 3000 gives 349 rows to a strip. An image 800 rows high then
    // has 3 strips, of 349, 349 and 102 rows. A row longer than a megabyte still gets a strip of
    // its own.
    const uint32_t rowsPerStrip = uint32_t(std::clamp<quint64>((1u << 20) / std::max<quint64>(1, rowBytes), 1,
                                                               quint64(layout.height)));
    const uint32_t strips = uint32_t((quint64(layout.height) + rowsPerStrip - 1) / rowsPerStrip);
    const QByteArray& icc = layout.grey ? QByteArray() : sRGBProfile();

    quint64 at = 8 + dataBytes;
    // Rounds up to an even offset. The blocks up to the profile have even sizes, so they all start
    // even; the profile may be odd in length because it comes last.
    at += at & 1;
    const quint64 directory = at;
    const bool resolution = layout.dpi > 0;
    // Has to match the entries pushed further down, since the offsets behind the directory are
    // computed from it. A new entry must be counted here too, or the directory would run into the
    // values after it.
    const int entryCount = 11 + (layout.alpha ? 1 : 0) + (icc.isEmpty() ? 0 : 1) + (resolution ? 3 : 0);
    at += 2 + 12ull * entryCount + 4;
    const quint64 resolutionAt = at;   // two rationals: the same dots per inch both ways
    if (resolution)
        at += 8;
    const quint64 bitsAt = at;
    // Up to two 16-bit values fit into the entry itself, so room outside is needed only from three
    // samples on.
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

    QByteArray out = allocate ? allocate(qsizetype(at)) : LargeBuffer::uninitialized(qsizetype(at));
    // An allocator may refuse by returning less than was asked for; the caller then gets an empty
    // result.
    if (out.size() < qsizetype(at))
        return {};
    auto* bytes = reinterpret_cast<uchar*>(out.data());
    std::memcpy(bytes, "II", 2);
    put16(bytes + 2, 42);
    put32(bytes + 4, uint32_t(directory));
    // Nothing here clears the buffer, so the padding byte before the directory is written
    // explicitly.
    if ((8 + dataBytes) & 1)
        bytes[8 + dataBytes] = 0;
    // Passes the number of rows that make up 4 MiB, but at least 8: for 3000 bytes a row that is
    // 1398. Each call gets the address of its own first row, so different row ranges write to
    // separate bytes and need no order among themselves.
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
    if (resolution) {
        // Both directions point at the same stored fraction, so eight bytes are enough for the
        // two.
        entries.push_back({282, kRational, 1, uint32_t(resolutionAt)});
        entries.push_back({283, kRational, 1, uint32_t(resolutionAt)});
        entries.push_back({296, kShort, 1, 2});   // inches
        // TIFF wants the entries in ascending order of tag. Without a resolution they are pushed
        // in that order already; these three come after higher tags and have to be moved.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        // The resolution is stored as hundredths over 100, so 72 becomes 7200/100 and 299.7
        // becomes 29970/100.
        const uint32_t hundredths = uint32_t(std::clamp(layout.dpi * 100 + 0.5, 1.0, 4294967295.0));
        put32(bytes + resolutionAt, hundredths);
        put32(bytes + resolutionAt + 4, 100);
    }

    uchar* d = bytes + directory;
    put16(d, uint16_t(entries.size()));
    d += 2;
    for (const Entry& e : entries) {
        put16(d, e.tag);
        put16(d + 2, e.type);
        put32(d + 4, e.count);
        // Clears all four value bytes first, because a short value below fills just two of them.
        put32(d + 8, 0);
        // One or two samples: their bit depths are written side by side in the entry. With more,
        // the entry falls to the last branch and holds the offset bitsAt.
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
        // The last strip may be shorter. In the example above it starts at row 698 and keeps 102
        // of the 349 rows.
        const quint64 rows = std::min<quint64>(rowsPerStrip, quint64(layout.height) - first);
        put32(bytes + offsetsAt + 4 * s, uint32_t(8 + first * rowBytes));
        put32(bytes + countsAt + 4 * s, uint32_t(rows * rowBytes));
    }
    if (!icc.isEmpty())
        std::memcpy(bytes + iccAt, icc.constData(), size_t(icc.size()));
    return out;
}

} // namespace

QByteArray ImageDestination::tiffData(const QImage& source, double dpi, const Allocator& allocate)
{
    if (source.isNull())
        return {};
    QImage image = source;
    // The formats listed have samples that can be copied straight into the file, apart from the
    // spare word of RGBX64. All others are converted to 8 bits a sample, deeper ones included.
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
    layout.dpi = dpi;
    // If the conversion failed, the image is null and the width 0, which writeTiff() turns into an
    // empty result.
    layout.width = image.width();
    layout.height = image.height();
    layout.grey = format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
    layout.bits = format == QImage::Format_Grayscale16 || format == QImage::Format_RGBA64_Premultiplied
            || format == QImage::Format_RGBA64 || format == QImage::Format_RGBX64
        ? 16 : 8;
    const bool alpha = image.hasAlphaChannel();
    layout.samples = layout.grey ? 1 : alpha ? 4 : 3;
    // These are TIFF's values for the extra sample: 1 for colour already multiplied by alpha, 2
    // for alpha kept apart from the colour.
    if (alpha)
        layout.alpha = format == QImage::Format_RGBA64_Premultiplied || format == QImage::Format_RGBA8888_Premultiplied
            ? 1 : 2;
    const size_t lineBytes = size_t(layout.width) * size_t(layout.samples) * size_t(layout.bits / 8);
    const bool padded = format == QImage::Format_RGBX64;   // the unused fourth word is dropped
    return writeTiff(layout, [&](int first, int end, uchar* rows) {
        for (int y = first; y < end; ++y, rows += lineBytes) {
            if (!padded) {
                // Copies just the pixel bytes. QImage pads its lines to four bytes, so three
                // RGB888 pixels take 9 bytes in the file but 12 in memory.
                std::memcpy(rows, image.constScanLine(y), lineBytes);
                continue;
            }
            const auto* in = reinterpret_cast<const uint16_t*>(image.constScanLine(y));
            for (int x = 0; x < layout.width; ++x)
                std::memcpy(rows + size_t(x) * 6, in + size_t(x) * 4, 6);
        }
    }, allocate);
}

QByteArray ImageDestination::writeTiff(const TiffLayout& layout, const TiffRowWriter& writeRows, const Allocator& allocate)
{
    // The layout may come from outside this class, and the size arithmetic that follows converts
    // these fields to unsigned, where a negative one would turn huge.
    if (layout.width <= 0 || layout.height <= 0 || layout.samples <= 0 || (layout.bits != 8 && layout.bits != 16))
        return {};
    return writeTiffFile(layout, writeRows, allocate);
}


bool ImageDestination::canEncode(const QString& typeIdentifier)
{
    // Must name the same types as the branches in encode(). The comparison is exact, including
    // case.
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
        // options.quality has no effect here or for PNG; the resolution is used by all three
        // encoders.
        QByteArray bytes = tiffData(image, options.dpi);
        // tiffData() has no way to give a reason, so an empty result is reported with one general
        // message.
        if (bytes.isEmpty())
            encodingFailed(error, QStringLiteral("TIFF encoding failed"));
        return bytes;
    }
    fail(error, ImageMetadata::kErrorDomain, kErrorUnsupportedType,
         QStringLiteral("No encoder for the type %1").arg(typeIdentifier));
    return {};
}
