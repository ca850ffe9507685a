// Photo decoding for the keyer: JPEG, PNG and TIFF into upright 16-bit sRGB. Every reader checks the
// picture size before it allocates, turns its library's errors into an Error and never writes
// outside its buffers.

#include "SpindrelBitmaps.h"
#include "SpindrelBitmaps_p.h"

#include "LargeBuffer.h"

#include <QFile>
#include <QUrl>

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace SpindrelDecode {

bool failWith(Error* error, qint64 code, const QString& text)
{
    return fail(error, Error::kCocoaDomain, code, text);
}

// --- kept rasters ------------------------------------------------------------------------------------

namespace {

// Smaller buffers come cheaply from the allocator; only photo-sized ones are kept.
constexpr qsizetype kKeptRasterMinimum = 8 << 20;
// Two requests' worth of 24-megapixel working rasters.
constexpr qsizetype kKeptRasterTotal = 1024LL << 20;

struct RasterPool
{
    std::mutex mutex;
    std::vector<QByteArray> kept;   // oldest first
    qsizetype total = 0;
};

RasterPool& rasterPool()
{
    static RasterPool* pool = new RasterPool;   // threads may still give rasters back while the process exits
    return *pool;
}

} // namespace

QByteArray allocateRaster(qsizetype bytes)
{
    if (bytes >= kKeptRasterMinimum) {
        RasterPool& pool = rasterPool();
        std::lock_guard lock(pool.mutex);
        // The best fit that wastes at most a quarter: a kept photo buffer is not spent on a small reply.
        auto best = pool.kept.end();
        for (auto it = pool.kept.begin(); it != pool.kept.end(); ++it)
            if (it->capacity() >= bytes && it->capacity() <= bytes + bytes / 4
                && (best == pool.kept.end() || it->capacity() < best->capacity()))
                best = it;
        if (best != pool.kept.end()) {
            QByteArray raster = std::move(*best);
            pool.kept.erase(best);
            pool.total -= raster.capacity();
            raster.resize(bytes);
            return raster;
        }
    }
    return LargeBuffer::uninitialized(bytes);
}

void recycleRaster(QByteArray raster)
{
    if (raster.capacity() < kKeptRasterMinimum || !raster.isDetached() || raster.capacity() > kKeptRasterTotal)
        return;
    RasterPool& pool = rasterPool();
    std::lock_guard lock(pool.mutex);
    pool.total += raster.capacity();
    pool.kept.push_back(std::move(raster));
    while (pool.total > kKeptRasterTotal) {
        pool.total -= pool.kept.front().capacity();
        pool.kept.erase(pool.kept.begin());
    }
}

void releaseRasters()
{
    RasterPool& pool = rasterPool();
    std::lock_guard lock(pool.mutex);
    pool.kept.clear();
    pool.total = 0;
}

// --- sources -----------------------------------------------------------------------------------------

namespace {

bool readRegularFile(const QString& path, QByteArray* bytes, Error* error)
{
    if (path.isEmpty())
        return failWith(error, SpindrelBitmaps::kErrorNoSuchFile, QStringLiteral("No photo path"));
    const QByteArray encoded = QFile::encodeName(path);
    // Non-blocking, so that a FIFO in place of a photo cannot hold the reader.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int saved = errno;
        Error cause = Error::fromErrno(saved, path);
        return failWith(error, saved == ENOENT ? SpindrelBitmaps::kErrorNoSuchFile : SpindrelBitmaps::kErrorUnreadable,
                        QStringLiteral("The photo %1 cannot be opened: %2").arg(path, cause.localizedDescription()));
    }
    struct stat info {};
    bool ok = ::fstat(fd, &info) == 0;
    if (ok && !S_ISREG(info.st_mode)) {
        ::close(fd);
        return failWith(error, SpindrelBitmaps::kErrorUnsupported,
                        QStringLiteral("The photo %1 is not a regular file").arg(path));
    }
    if (ok && info.st_size > SpindrelBitmaps::kMaxFileBytes) {
        ::close(fd);
        return failWith(error, SpindrelBitmaps::kErrorTooLarge, QStringLiteral("The photo %1 is too large").arg(path));
    }
    if (ok) {
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        bytes->resize(qsizetype(info.st_size));
        qsizetype done = 0;
        while (done < bytes->size()) {
            const ssize_t n = ::read(fd, bytes->data() + done, size_t(bytes->size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok = false;
                break;
            }
            if (n == 0)
                break;
            done += n;
        }
        bytes->truncate(done);
    }
    const int saved = errno;
    ::close(fd);
    if (!ok)
        return failWith(error, SpindrelBitmaps::kErrorUnreadable,
                        QStringLiteral("The photo %1 cannot be read: %2")
                            .arg(path, Error::fromErrno(saved).localizedDescription()));
    return true;
}

} // namespace

bool readPhotoSource(const QVariant& source, QByteArray* bytes, Error* error)
{
    switch (source.typeId()) {
    case QMetaType::QByteArray:
        *bytes = source.toByteArray();
        return true;
    case QMetaType::QString:
        return readRegularFile(source.toString(), bytes, error);
    case QMetaType::QUrl: {
        const QUrl url = source.toUrl();
        if (!url.isLocalFile())
            return failWith(error, SpindrelBitmaps::kErrorUnsupported,
                            QStringLiteral("%1 is not a file URL").arg(url.toString()));
        return readRegularFile(url.toLocalFile(), bytes, error);
    }
    default:
        return failWith(error, SpindrelBitmaps::kErrorUnsupported, QStringLiteral("Not a photo path, URL or data"));
    }
}

// --- EXIF orientation --------------------------------------------------------------------------------

int exifOrientation(const uint8_t* tiff, size_t size)
{
    if (!tiff || size < 8)
        return 0;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 0;
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(tiff[at] | tiff[at + 1] << 8) : uint32_t(tiff[at] << 8 | tiff[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
    if (u16(2) != 42)
        return 0;
    const size_t ifd = u32(4);
    if (ifd > size - 2)
        return 0;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (entry > size - 12)
            return 0;
        if (u16(entry) == 0x0112) {
            if (u16(entry + 2) != 3 || u32(entry + 4) < 1)
                return 0;
            const uint32_t value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 0;
        }
    }
    return 0;
}

// --- the row pipeline --------------------------------------------------------------------------------

RowPipeline::~RowPipeline()
{
    release();
}

void RowPipeline::release()
{
    if (m_transform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
    m_transform = nullptr;
}

namespace {

// A matrix-shaper profile with sRGB's colorants and tone curves (most cameras embed one).
bool isSRGB(cmsHPROFILE profile)
{
    if (!cmsIsMatrixShaper(profile))
        return false;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    bool same = srgb != nullptr;
    const cmsTagSignature colorants[] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    const cmsTagSignature curves[] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; same && c < 3; ++c) {
        const auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, colorants[c]));
        const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, colorants[c]));
        const auto* ta = static_cast<const cmsToneCurve*>(cmsReadTag(profile, curves[c]));
        const auto* tb = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, curves[c]));
        same = a && b && ta && tb && std::abs(a->X - b->X) < 0.002 && std::abs(a->Y - b->Y) < 0.002
            && std::abs(a->Z - b->Z) < 0.002;
        for (const float v : {0.02f, 0.1f, 0.5f, 0.9f})
            same = same && std::abs(cmsEvalToneCurveFloat(ta, v) - cmsEvalToneCurveFloat(tb, v)) < 0.002f;
    }
    if (srgb)
        cmsCloseProfile(srgb);
    return same;
}

cmsHTRANSFORM makeTransform(const RowPipeline::Format& format)
{
    if (format.iccProfile.isEmpty())
        return nullptr;
    cmsHPROFILE input = cmsOpenProfileFromMem(format.iccProfile.constData(), cmsUInt32Number(format.iccProfile.size()));
    if (!input)
        return nullptr;
    const cmsColorSpaceSignature space = cmsGetColorSpace(input);
    cmsUInt32Number inputFormat = 0;
    int channels = 0;
    switch (format.model) {
    case RowPipeline::Model::Grey:
        inputFormat = COLORSPACE_SH(PT_GRAY), channels = 1;
        if (space != cmsSigGrayData)
            channels = 0;
        break;
    case RowPipeline::Model::RGB:
        inputFormat = COLORSPACE_SH(PT_RGB), channels = 3;
        // Photos in sRGB already are what the keyer wants; skip the work.
        if (space != cmsSigRgbData || isSRGB(input))
            channels = 0;
        break;
    case RowPipeline::Model::CMYK:
        inputFormat = COLORSPACE_SH(PT_CMYK), channels = 4;
        if (space != cmsSigCmykData)
            channels = 0;
        break;
    }
    cmsHTRANSFORM transform = nullptr;
    if (channels > 0) {
        inputFormat |= CHANNELS_SH(channels) | BYTES_SH(2) | EXTRA_SH(format.stride - channels);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        transform = cmsCreateTransform(input, inputFormat, srgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_BLACKPOINTCOMPENSATION);
        cmsCloseProfile(srgb);
    }
    cmsCloseProfile(input);
    return transform;
}

} // namespace

bool RowPipeline::begin(int storedWidth, int storedHeight, int orientation, const Format& format, UprightPhoto* photo,
                        Error* error)
{
    if (storedWidth <= 0 || storedHeight <= 0)
        return failWith(error, SpindrelBitmaps::kErrorCorrupt, QStringLiteral("The photo has no pixels"));
    if (storedWidth > SpindrelBitmaps::kMaxSide || storedHeight > SpindrelBitmaps::kMaxSide
        || qint64(storedWidth) * storedHeight > SpindrelBitmaps::kMaxPixels)
        return failWith(error, SpindrelBitmaps::kErrorTooLarge,
                        QStringLiteral("The photo of %1 x %2 pixels is too large").arg(storedWidth).arg(storedHeight));
    const int colourChannels = format.model == Model::Grey ? 1 : format.model == Model::RGB ? 3 : 4;
    if (format.stride < colourChannels || format.stride > 8 || format.alphaIndex >= format.stride)
        return failWith(error, SpindrelBitmaps::kErrorCorrupt, QStringLiteral("The photo's samples are not readable"));
    release();
    m_format = format;
    m_width = storedWidth;
    m_height = storedHeight;
    switch (orientation) {
    case 3: m_turn = 1; break;
    case 5: case 6: m_turn = 2; break;
    case 7: case 8: m_turn = 3; break;
    default: m_turn = 0; break;
    }
    const bool quarter = m_turn >= 2;
    photo->width = quarter ? storedHeight : storedWidth;
    photo->height = quarter ? storedWidth : storedHeight;
    m_outWidth = photo->width;
    photo->rgba = allocateRaster(qsizetype(storedWidth) * storedHeight * 8);
    m_out = reinterpret_cast<uint16_t*>(photo->rgba.data());
    m_transform = makeTransform(format);
    m_plainRgb8 = !m_transform && format.model == Model::RGB && format.stride == 3 && format.alphaIndex < 0
        && !format.inverted;
    m_samples.assign(size_t(storedWidth) * size_t(format.stride), 0);
    m_rgb.assign(size_t(storedWidth) * 3, 0);
    return true;
}

void RowPipeline::placement(int y, qsizetype* base, qsizetype* step) const
{
    // Stored pixel x of row y goes to base + step·x of the upright picture.
    const qsizetype W = m_outWidth;
    switch (m_turn) {
    case 0: *base = qsizetype(y) * W, *step = 1; break;
    case 1: *base = qsizetype(m_height - 1 - y) * W + (W - 1), *step = -1; break;
    case 2: *base = m_height - 1 - y, *step = W; break;
    default: *base = qsizetype(m_width - 1) * W + y, *step = -W; break;
    }
}

void RowPipeline::putRow8(int y, const uint8_t* samples)
{
    if (m_plainRgb8) {
        // The common photo: 8-bit sRGB without alpha, widened straight into place.
        if (y < 0 || y >= m_height)
            return;
        qsizetype base = 0, step = 1;
        placement(y, &base, &step);
        uint16_t* o = m_out + base * 4;
        const qsizetype advance = step * 4;
        for (int x = 0; x < m_width; ++x, samples += 3, o += advance) {
            o[0] = uint16_t(samples[0] * 257);
            o[1] = uint16_t(samples[1] * 257);
            o[2] = uint16_t(samples[2] * 257);
            o[3] = 65535;
        }
        return;
    }
    const size_t count = size_t(m_width) * size_t(m_format.stride);
    m_wide.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_wide[i] = uint16_t(samples[i] * 257);
    putRow16(y, m_wide.data());
}

void RowPipeline::putRow16(int y, const uint16_t* in)
{
    if (y < 0 || y >= m_height)
        return;
    const int stride = m_format.stride;
    const int colourChannels = m_format.model == Model::Grey ? 1 : m_format.model == Model::RGB ? 3 : 4;
    const int alphaAt = m_format.alphaIndex;
    uint16_t* s = m_samples.data();
    std::memcpy(s, in, size_t(m_width) * size_t(stride) * sizeof(uint16_t));

    // Straight colour, as the colour conversion needs it.
    for (int x = 0; x < m_width; ++x) {
        uint16_t* p = s + size_t(x) * size_t(stride);
        if (m_format.inverted)
            for (int c = 0; c < colourChannels; ++c)
                p[c] = uint16_t(65535 - p[c]);
        if (alphaAt >= 0 && m_format.associatedAlpha) {
            const uint32_t a = p[alphaAt];
            for (int c = 0; c < colourChannels; ++c)
                p[c] = a == 0 ? 0 : uint16_t(std::min<uint32_t>(65535, (uint32_t(p[c]) * 65535 + a / 2) / a));
        }
    }

    uint16_t* rgb = m_rgb.data();
    if (m_transform) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), s, rgb, cmsUInt32Number(m_width));
    } else {
        for (int x = 0; x < m_width; ++x) {
            const uint16_t* p = s + size_t(x) * size_t(stride);
            uint16_t* q = rgb + size_t(x) * 3;
            switch (m_format.model) {
            case Model::Grey:
                q[0] = q[1] = q[2] = p[0];
                break;
            case Model::RGB:
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
                break;
            case Model::CMYK: {
                const uint32_t white = 65535u - p[3];
                for (int c = 0; c < 3; ++c)
                    q[c] = uint16_t(((65535u - p[c]) * white + 32767) / 65535);
                break;
            }
            }
        }
    }

    // Premultiplied and turned upright.
    qsizetype base = 0, step = 1;
    placement(y, &base, &step);
    for (int x = 0; x < m_width; ++x) {
        const uint16_t* q = rgb + size_t(x) * 3;
        uint16_t* o = m_out + (base + step * x) * 4;
        const uint32_t a = alphaAt >= 0 ? s[size_t(x) * size_t(stride) + size_t(alphaAt)] : 65535u;
        if (a == 65535) {
            o[0] = q[0], o[1] = q[1], o[2] = q[2];
        } else {
            for (int c = 0; c < 3; ++c)
                o[c] = uint16_t((q[c] * a + 32767) / 65535);
        }
        o[3] = uint16_t(a);
    }
}

// --- JPEG --------------------------------------------------------------------------------------------

namespace {

struct JpegErrorManager
{
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    longjmp(manager->jump, 1);
}

// A photo that ends early is an error here, not grey rows made up by the library.
void jpegEmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        jpegErrorExit(cinfo);
}

void jpegOutputMessage(j_common_ptr)
{
}

// Everything that lives across the library's longjmp is made before setjmp.
struct JpegState
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    RowPipeline pipeline;
    std::vector<uint8_t> row;
    RowPipeline::Format format;
    bool created = false;
    ~JpegState()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

// The smallest scale n/8 at which a stored size still covers `atLeast` (already in stored orientation).
int dctScale(JDIMENSION width, JDIMENSION height, QSize atLeast)
{
    if (atLeast.width() <= 0 || atLeast.height() <= 0)
        return 8;
    for (int n = 1; n < 8; ++n)
        if ((qint64(width) * n + 7) / 8 >= atLeast.width() && (qint64(height) * n + 7) / 8 >= atLeast.height())
            return n;
    return 8;
}

bool decodeJpeg(const QByteArray& encoded, UprightPhoto* photo, Error* error, QSize atLeast)
{
    JpegState state;
    std::memset(&state.cinfo, 0, sizeof state.cinfo);
    state.cinfo.err = jpeg_std_error(&state.errors.pub);
    state.errors.pub.error_exit = jpegErrorExit;
    state.errors.pub.emit_message = jpegEmitMessage;
    state.errors.pub.output_message = jpegOutputMessage;
    state.errors.message[0] = 0;
    if (setjmp(state.errors.jump))
        return failWith(error, SpindrelBitmaps::kErrorCorrupt,
                        QStringLiteral("The JPEG photo cannot be decoded: %1").arg(QString::fromLatin1(state.errors.message)));
    jpeg_create_decompress(&state.cinfo);
    state.created = true;
    state.cinfo.mem->max_memory_to_use = 1024L * 1024 * 1024;
    jpeg_mem_src(&state.cinfo, reinterpret_cast<const unsigned char*>(encoded.constData()),
                 static_cast<unsigned long>(encoded.size()));
    jpeg_save_markers(&state.cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&state.cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&state.cinfo, TRUE);

    int orientation = 0;
    for (jpeg_saved_marker_ptr m = state.cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            orientation = exifOrientation(m->data + 6, m->data_length - 6);
            break;
        }
    JOCTET* icc = nullptr;
    unsigned int iccLength = 0;
    if (jpeg_read_icc_profile(&state.cinfo, &icc, &iccLength) && icc) {
        state.format.iccProfile = QByteArray(reinterpret_cast<const char*>(icc), qsizetype(iccLength));
        free(icc);
    }
    switch (state.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        state.cinfo.out_color_space = JCS_GRAYSCALE;
        state.format.model = RowPipeline::Model::Grey;
        state.format.stride = 1;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        state.cinfo.out_color_space = JCS_CMYK;
        state.format.model = RowPipeline::Model::CMYK;
        state.format.stride = 4;
        // Adobe's CMYK JPEGs, the only kind in use, store ink inverted.
        state.format.inverted = state.cinfo.saw_Adobe_marker;
        break;
    default:
        state.cinfo.out_color_space = JCS_RGB;
        state.format.model = RowPipeline::Model::RGB;
        state.format.stride = 3;
        break;
    }
    // The size is checked at full scale: a scaled-down decode of a hostile size is refused alike.
    if (state.cinfo.image_width > JDIMENSION(SpindrelBitmaps::kMaxSide)
        || state.cinfo.image_height > JDIMENSION(SpindrelBitmaps::kMaxSide)
        || qint64(state.cinfo.image_width) * state.cinfo.image_height > SpindrelBitmaps::kMaxPixels)
        return failWith(error, SpindrelBitmaps::kErrorTooLarge,
                        QStringLiteral("The photo of %1 x %2 pixels is too large")
                            .arg(state.cinfo.image_width)
                            .arg(state.cinfo.image_height));
    const bool quarter = orientation >= 5 && orientation <= 8;
    state.cinfo.scale_num = unsigned(dctScale(state.cinfo.image_width, state.cinfo.image_height,
                                              quarter ? atLeast.transposed() : atLeast));
    state.cinfo.scale_denom = 8;
    jpeg_calc_output_dimensions(&state.cinfo);
    if (!state.pipeline.begin(int(state.cinfo.output_width), int(state.cinfo.output_height), orientation, state.format,
                              photo, error))
        return false;
    jpeg_start_decompress(&state.cinfo);
    if (int(state.cinfo.output_components) != state.format.stride)
        return failWith(error, SpindrelBitmaps::kErrorCorrupt, QStringLiteral("The JPEG photo has unexpected components"));
    state.row.resize(size_t(state.cinfo.output_width) * size_t(state.cinfo.output_components));
    while (state.cinfo.output_scanline < state.cinfo.output_height) {
        JSAMPROW rows[1] = {state.row.data()};
        const JDIMENSION y = state.cinfo.output_scanline;
        if (jpeg_read_scanlines(&state.cinfo, rows, 1) != 1)
            return failWith(error, SpindrelBitmaps::kErrorCorrupt, QStringLiteral("The JPEG photo ends early"));
        state.pipeline.putRow8(int(y), state.row.data());
    }
    jpeg_abort_decompress(&state.cinfo);   // trailing data after the picture is not our concern
    return true;
}

// --- PNG ---------------------------------------------------------------------------------------------

struct PngState
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    const QByteArray* encoded = nullptr;
    size_t position = 0;
    char message[256] = {};
    RowPipeline pipeline;
    RowPipeline::Format format;
    std::vector<uint8_t> image;
    std::vector<png_bytep> rows;
    ~PngState()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

void pngError(png_structp png, png_const_charp text)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text ? text : "");
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp)
{
}

void pngRead(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    const size_t size = size_t(state->encoded->size());
    if (length > size - state->position)
        png_error(png, "the file ends early");
    std::memcpy(data, state->encoded->constData() + state->position, length);
    state->position += length;
}

bool decodePng(const QByteArray& encoded, UprightPhoto* photo, Error* error)
{
    PngState state;
    state.encoded = &encoded;
    state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, pngError, pngWarning);
    if (!state.png)
        return failWith(error, SpindrelBitmaps::kErrorUnreadable, QStringLiteral("No memory for the PNG reader"));
    state.info = png_create_info_struct(state.png);
    if (!state.info)
        return failWith(error, SpindrelBitmaps::kErrorUnreadable, QStringLiteral("No memory for the PNG reader"));
    if (setjmp(png_jmpbuf(state.png)))
        return failWith(error, SpindrelBitmaps::kErrorCorrupt,
                        QStringLiteral("The PNG photo cannot be decoded: %1").arg(QString::fromLatin1(state.message)));
    png_set_read_fn(state.png, &state, pngRead);
    png_set_user_limits(state.png, SpindrelBitmaps::kMaxSide, SpindrelBitmaps::kMaxSide);
    png_set_chunk_cache_max(state.png, 1000);
    png_set_chunk_malloc_max(state.png, 64 * 1024 * 1024);
    png_read_info(state.png, state.info);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0, interlace = 0;
    png_get_IHDR(state.png, state.info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr);
    if (qint64(width) * qint64(height) > SpindrelBitmaps::kMaxPixels)
        return failWith(error, SpindrelBitmaps::kErrorTooLarge, QStringLiteral("The PNG photo is too large"));
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(state.png);
    if (colourType == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(state.png);
    if (png_get_valid(state.png, state.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(state.png);
    if (depth == 16 && Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_swap(state.png);
    const int passes = png_set_interlace_handling(state.png);
    png_read_update_info(state.png, state.info);

    const int channels = png_get_channels(state.png, state.info);
    const int bitDepth = png_get_bit_depth(state.png, state.info);
    state.format.model = channels >= 3 ? RowPipeline::Model::RGB : RowPipeline::Model::Grey;
    state.format.stride = channels;
    state.format.alphaIndex = (channels == 2 || channels == 4) ? channels - 1 : -1;
    if (!png_get_valid(state.png, state.info, PNG_INFO_sRGB)) {
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 length = 0;
        if (png_get_iCCP(state.png, state.info, &name, &compression, &profile, &length) && profile)
            state.format.iccProfile = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
    }
    int orientation = 0;
    png_uint_32 exifLength = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(state.png, state.info, &exifLength, &exif) && exif)
        orientation = exifOrientation(exif, exifLength);

    if (!state.pipeline.begin(int(width), int(height), orientation, state.format, photo, error))
        return false;
    const size_t rowBytes = png_get_rowbytes(state.png, state.info);
    if (rowBytes < size_t(width) * size_t(channels) * size_t(bitDepth / 8) || (bitDepth != 8 && bitDepth != 16))
        return failWith(error, SpindrelBitmaps::kErrorCorrupt, QStringLiteral("The PNG photo has unexpected rows"));
    if (passes > 1) {
        // Interlaced rows arrive in passes: the whole stored picture first.
        state.image.resize(rowBytes * height);
        state.rows.resize(height);
        for (png_uint_32 y = 0; y < height; ++y)
            state.rows[y] = state.image.data() + rowBytes * y;
        png_read_image(state.png, state.rows.data());
        for (png_uint_32 y = 0; y < height; ++y)
            bitDepth == 16 ? state.pipeline.putRow16(int(y), reinterpret_cast<const uint16_t*>(state.rows[y]))
                           : state.pipeline.putRow8(int(y), state.rows[y]);
    } else {
        state.image.resize(rowBytes);
        for (png_uint_32 y = 0; y < height; ++y) {
            png_read_row(state.png, state.image.data(), nullptr);
            bitDepth == 16 ? state.pipeline.putRow16(int(y), reinterpret_cast<const uint16_t*>(state.image.data()))
                           : state.pipeline.putRow8(int(y), state.image.data());
        }
    }
    return true;
}

// --- TIFF --------------------------------------------------------------------------------------------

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
    if (size <= 0 || s->position >= total)
        return 0;
    const tmsize_t n = tmsize_t(std::min<toff_t>(toff_t(size), total - s->position));
    std::memcpy(buffer, s->data->constData() + s->position, size_t(n));
    s->position += toff_t(n);
    return n;
}

tmsize_t tiffWriteNothing(thandle_t, void*, tmsize_t)
{
    return 0;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* s = static_cast<TiffReadStream*>(handle);
    const toff_t total = toff_t(s->data->size());
    toff_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? total : 0;
    s->position = base + offset;
    return s->position;
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t handle)
{
    return toff_t(static_cast<TiffReadStream*>(handle)->data->size());
}

int tiffMapNothing(thandle_t, void**, toff_t*)
{
    return 0;
}

void tiffUnmapNothing(thandle_t, void*, toff_t)
{
}

int tiffReadError(TIFF*, void* user, const char* module, const char* format, va_list args)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    auto* s = static_cast<TiffReadStream*>(user);
    if (s->message.isEmpty())
        s->message = QString::fromLocal8Bit(text);
    return 1;
}

int tiffQuiet(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

bool decodeTiff(const QByteArray& encoded, UprightPhoto* photo, Error* error)
{
    TiffReadStream stream{&encoded, 0, {}};
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options{TIFFOpenOptionsAlloc(), &TIFFOpenOptionsFree};
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(1) << 30);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiffReadError, &stream);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiffQuiet, nullptr);
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tif{
        TIFFClientOpenExt("photo", "rm", &stream, tiffRead, tiffWriteNothing, tiffSeek, tiffClose, tiffSize,
                          tiffMapNothing, tiffUnmapNothing, options.get()),
        &TIFFClose};
    auto corrupt = [&](const QString& what) {
        return failWith(error, SpindrelBitmaps::kErrorCorrupt,
                        stream.message.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, stream.message));
    };
    if (!tif)
        return corrupt(QStringLiteral("The TIFF photo cannot be opened"));

    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, orientation = 0, inkset = 0, sampleFormat = 0;
    if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height))
        return corrupt(QStringLiteral("The TIFF photo has no size"));
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_INKSET, &inkset);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    const bool hasPhotometric = TIFFGetField(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    uint32_t iccLength = 0;
    void* icc = nullptr;
    QByteArray iccProfile;
    if (TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0)
        iccProfile = QByteArray(static_cast<const char*>(icc), qsizetype(iccLength));
    if (width == 0 || height == 0 || width > uint32_t(SpindrelBitmaps::kMaxSide)
        || height > uint32_t(SpindrelBitmaps::kMaxSide) || qint64(width) * height > SpindrelBitmaps::kMaxPixels)
        return failWith(error, SpindrelBitmaps::kErrorTooLarge,
                        QStringLiteral("The TIFF photo of %1 x %2 pixels cannot be read").arg(width).arg(height));

    RowPipeline::Format format;
    int colourChannels = 0;
    if (hasPhotometric) {
        if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
            format.model = RowPipeline::Model::Grey, colourChannels = 1;
        else if (photometric == PHOTOMETRIC_RGB)
            format.model = RowPipeline::Model::RGB, colourChannels = 3;
        else if (photometric == PHOTOMETRIC_SEPARATED && inkset == INKSET_CMYK)
            format.model = RowPipeline::Model::CMYK, colourChannels = 4;
    }
    const bool direct = colourChannels > 0 && !TIFFIsTiled(tif.get()) && planar == PLANARCONFIG_CONTIG
        && (bits == 8 || bits == 16) && sampleFormat == SAMPLEFORMAT_UINT && samples >= colourChannels
        && samples <= 8 && samples - colourChannels == extraCount;
    RowPipeline pipeline;
    if (direct) {
        format.stride = samples;
        format.inverted = photometric == PHOTOMETRIC_MINISWHITE;
        if (extraCount > 0 && extraTypes
            && (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA)) {
            format.alphaIndex = colourChannels;
            format.associatedAlpha = extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
        }
        format.iccProfile = iccProfile;
        if (!pipeline.begin(int(width), int(height), orientation, format, photo, error))
            return false;
        const tmsize_t lineSize = TIFFScanlineSize(tif.get());
        if (lineSize < tmsize_t(width) * samples * (bits / 8))
            return corrupt(QStringLiteral("The TIFF photo has unexpected rows"));
        std::vector<uint8_t> line(size_t(lineSize) + 16);
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif.get(), line.data(), y, 0) < 0)
                return corrupt(QStringLiteral("The TIFF photo ends early or is damaged"));
            bits == 16 ? pipeline.putRow16(int(y), reinterpret_cast<const uint16_t*>(line.data()))
                       : pipeline.putRow8(int(y), line.data());
        }
        return true;
    }

    // Everything else (palette, YCbCr, tiles, separate planes, bilevel...) through libtiff's own
    // 8-bit RGBA reader; our own turn is applied afterwards, so its flip is switched off.
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), message))
        return failWith(error, SpindrelBitmaps::kErrorCorrupt,
                        QStringLiteral("The TIFF photo cannot be read: %1").arg(QString::fromLatin1(message)));
    TIFFRGBAImage image;
    if (!TIFFRGBAImageBegin(&image, tif.get(), 1, message))
        return failWith(error, SpindrelBitmaps::kErrorCorrupt,
                        QStringLiteral("The TIFF photo cannot be read: %1").arg(QString::fromLatin1(message)));
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    std::vector<uint32_t> raster;
    bool ok = false;
    try {
        raster.resize(size_t(width) * height);
        ok = TIFFRGBAImageGet(&image, raster.data(), width, height) != 0;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    TIFFRGBAImageEnd(&image);
    if (!ok)
        return corrupt(QStringLiteral("The TIFF photo ends early or is damaged"));
    format = {};
    format.model = RowPipeline::Model::RGB;
    format.stride = 4;
    format.alphaIndex = 3;
    format.associatedAlpha = true;
    if (hasPhotometric && photometric == PHOTOMETRIC_RGB)
        format.iccProfile = iccProfile;
    if (!pipeline.begin(int(width), int(height), orientation, format, photo, error))
        return false;
    for (uint32_t y = 0; y < height; ++y)
        pipeline.putRow8(int(y), reinterpret_cast<const uint8_t*>(raster.data() + size_t(y) * width));
    return true;
}

} // namespace

bool decodeUprightPhoto(const QByteArray& encoded, UprightPhoto* photo, Error* error, QSize atLeast)
{
    const auto* b = reinterpret_cast<const uint8_t*>(encoded.constData());
    const qsizetype n = encoded.size();
    try {
        if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
            return decodeJpeg(encoded, photo, error, atLeast);
        if (n >= 8 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0)
            return decodePng(encoded, photo, error);
        if (n >= 4 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0
                       || std::memcmp(b, "II+\0", 4) == 0 || std::memcmp(b, "MM\0+", 4) == 0))
            return decodeTiff(encoded, photo, error);
    } catch (const std::bad_alloc&) {
        *photo = {};
        return failWith(error, SpindrelBitmaps::kErrorTooLarge, QStringLiteral("No memory for the photo"));
    }
    return failWith(error, SpindrelBitmaps::kErrorCorrupt, QStringLiteral("The photo is not a JPEG, PNG or TIFF file"));
}

} // namespace SpindrelDecode
