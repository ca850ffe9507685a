// The row pipeline every reader feeds: stored rows into premultiplied sRGB pixels of the depth asked
// for, turned as the orientation says.

#include "ImageSource_p.h"

#include "ImageOrientation.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace ImageDecode {

// Holds the size check and header parsers the readers share, and the RowPipeline that turns stored
// rows into raster pixels. A reader calls begin() first, which allocates the raster, builds the
// colour transform and decides which shortcuts apply, then hands over rows with their stored y.
// Opaque sRGB rows can be placed as they are or widened straight to 16 bits. The others go through
// convertRow, which makes colour straight, converts it to sRGB, premultiplies it and writes it.
// The put methods place pixels by orientation as they write, so no second pass turns the picture.
bool failWith(Error* error, qint64 code, const QString& text)
{
    return fail(error, Error::kCocoaDomain, code, text);
}

bool checkSize(qint64 width, qint64 height, Error* error)
{
    if (width <= 0 || height <= 0)
        return failWith(error, ImageSource::kErrorCorrupt, QStringLiteral("The picture has no pixels"));
    // The sides are compared first, so the product is only formed from two values already within
    // kMaxSide.
    if (width > ImageSource::kMaxSide || height > ImageSource::kMaxSide || width * height > ImageSource::kMaxPixels)
        return failWith(error, ImageSource::kErrorTooLarge,
                        QStringLiteral("The picture of %1 x %2 pixels is too large").arg(width).arg(height));
    return true;
}

bool firstDirectoryTag(const uint8_t* tiff, size_t size, uint32_t tag, uint32_t* value, uint32_t* type)
{
    if (!tiff || size < 8)
        return false;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return false;
    // Both lambdas build values byte by byte, so neither the host's byte order nor the alignment
    // of the block matters.
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? uint32_t(tiff[at] | tiff[at + 1] << 8) : uint32_t(tiff[at] << 8 | tiff[at + 1]);
    };
    auto u32 = [&](size_t at) -> uint32_t { return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2); };
    if (u16(2) != 42)
        return false;
    const size_t ifd = u32(4);
    if (ifd > size - 2)
        return false;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        // A two-byte count is followed by 12-byte entries: tag at 0, type at 2, count at 4, value
        // at 8. With the directory at 8, the second entry starts at 8 + 2 + 12 = 22.
        const size_t entry = ifd + 2 + 12 * i;
        if (entry > size - 12)
            return false;
        if (u16(entry) != tag)
            continue;
        // A SHORT (3) fills the first two bytes of the value field and a LONG (4) all four. Any
        // other type yields just the first byte, so a caller that depends on the type has to check
        // it, as exifOrientation does.
        const uint32_t kind = u16(entry + 2);
        if (u32(entry + 4) < 1)
            return false;
        *value = kind == 3 ? u16(entry + 8) : kind == 4 ? u32(entry + 8) : uint32_t(tiff[entry + 8]);
        if (type)
            *type = kind;
        return true;
    }
    return false;
}

int exifOrientation(const uint8_t* tiff, size_t size)
{
    uint32_t value = 0, type = 0;
    // 0x0112 is the Orientation tag, which TIFF defines as a SHORT; another type counts as no
    // orientation.
    if (!firstDirectoryTag(tiff, size, 0x0112, &value, &type) || type != 3)
        return 0;
    return value >= 1 && value <= 8 ? int(value) : 0;
}

QString profileDescription(const QByteArray& icc)
{
    if (icc.isEmpty())
        return {};
    cmsHPROFILE profile = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    if (!profile)
        return {};
    // Zero-filled, and the size passed below is less than the array's, so the text ends in a zero,
    // which fromWCharArray relies on when given no length.
    wchar_t text[256] = {};
    const cmsUInt32Number length = cmsGetProfileInfo(profile, cmsInfoDescription, "en", "US", text, 255);
    cmsCloseProfile(profile);
    return length > 0 ? QString::fromWCharArray(text).trimmed() : QString();
}

// --- colour ------------------------------------------------------------------------------------------

namespace {

// A matrix-shaper profile with sRGB's colorants and tone curves (most cameras embed one).
bool isSRGB(cmsHPROFILE profile)
{
    // Only matrix-shaper profiles are described by the colorants and curves compared below; a
    // table-based one is never taken for sRGB.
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
        // The tolerance lets a profile that rounds sRGB's numbers slightly differently still
        // match. A missing tag makes this false before its pointer is read.
        same = a && b && ta && tb && std::abs(a->X - b->X) < 0.002 && std::abs(a->Y - b->Y) < 0.002
            && std::abs(a->Z - b->Z) < 0.002;
        // Four samples stand for each curve. same is tested first, so a missing curve is not
        // evaluated.
        for (const float v : {0.02f, 0.1f, 0.5f, 0.9f})
            same = same && std::abs(cmsEvalToneCurveFloat(ta, v) - cmsEvalToneCurveFloat(tb, v)) < 0.002f;
    }
    if (srgb)
        cmsCloseProfile(srgb);
    return same;
}

int colourChannels(RowPipeline::Model model)
{
    return model == RowPipeline::Model::Grey ? 1 : model == RowPipeline::Model::RGB ? 3 : 4;
}

// A transform from the embedded profile into sRGB for samples of `bytes` bytes; none when the
// profile is missing, unreadable, of another colour model, or sRGB already.
cmsHTRANSFORM makeTransform(const RowPipeline::Format& format, int bytes)
{
    if (format.iccProfile.isEmpty())
        return nullptr;
    cmsHPROFILE input = cmsOpenProfileFromMem(format.iccProfile.constData(), cmsUInt32Number(format.iccProfile.size()));
    if (!input)
        return nullptr;
    // A channel count of 0 means no transform. It results when the profile's colour space does not
    // fit the samples, for example an RGB profile in a grey picture.
    const cmsColorSpaceSignature space = cmsGetColorSpace(input);
    cmsUInt32Number inputFormat = 0;
    int channels = 0;
    switch (format.model) {
    case RowPipeline::Model::Grey:
        inputFormat = COLORSPACE_SH(PT_GRAY), channels = space == cmsSigGrayData ? 1 : 0;
        break;
    case RowPipeline::Model::RGB:
        // Photos in sRGB already are what every reader wants; skip the work.
        inputFormat = COLORSPACE_SH(PT_RGB), channels = space == cmsSigRgbData && !isSRGB(input) ? 3 : 0;
        break;
    case RowPipeline::Model::CMYK:
        inputFormat = COLORSPACE_SH(PT_CMYK), channels = space == cmsSigCmykData ? 4 : 0;
        break;
    }
    cmsHTRANSFORM transform = nullptr;
    if (channels > 0) {
        // EXTRA_SH makes lcms step over samples beyond the colour: RGB with alpha has stride 4, so
        // 4 - 3 = 1 extra. The output is three packed samples a pixel, the layout of m_rgb8 and
        // m_rgb16.
        inputFormat |= CHANNELS_SH(channels) | BYTES_SH(bytes) | EXTRA_SH(format.stride - channels);
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        transform = cmsCreateTransform(input, inputFormat, srgb, bytes == 1 ? TYPE_RGB_8 : TYPE_RGB_16,
                                       INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_BLACKPOINTCOMPENSATION);
        cmsCloseProfile(srgb);
    }
    // A finished transform no longer needs its profiles, so both can be closed here.
    cmsCloseProfile(input);
    return transform;
}

} // namespace

// --- the pipeline ------------------------------------------------------------------------------------

RowPipeline::~RowPipeline()
{
    releaseTransform();
}

void RowPipeline::releaseTransform()
{
    if (m_transform)
        cmsDeleteTransform(static_cast<cmsHTRANSFORM>(m_transform));
    // Cleared so that a later begin() or the destructor does not delete the same transform twice.
    m_transform = nullptr;
}

bool RowPipeline::begin(int storedWidth, int storedHeight, int orientation, const Format& format,
                        const ImageSource::DecodeOptions& options, ImageSource::Raster* raster, Error* error)
{
    const ImageSource::PixelFormat output = options.format;
    if (!checkSize(storedWidth, storedHeight, error))
        return false;
    const int channels = colourChannels(format.model);
    // convertRow indexes samples by these values without checking them again. Samples past the
    // colour and alpha are allowed and skipped.
    if (format.stride < channels || format.stride > 8 || format.alphaIndex >= format.stride)
        return failWith(error, ImageSource::kErrorCorrupt, QStringLiteral("The picture's samples are not readable"));
    releaseTransform();
    m_format = format;
    m_output = output;
    m_width = storedWidth;
    m_height = storedHeight;
    m_orientation = ImageOrientation::normalized(orientation);
    // The raster takes the turned size, while m_width and m_height keep the stored one, because
    // rows arrive in stored order.
    const QSize shown = ImageOrientation::orientedSize(QSize(storedWidth, storedHeight), m_orientation);
    m_out = raster->allocate(shown.width(), shown.height(), output, options.allocate);
    if (!m_out)
        return failWith(error, ImageSource::kErrorTooLarge, QStringLiteral("No memory for the picture"));
    m_outRowBytes = raster->bytesPerRow;
    // Conversion runs at the output's depth. putRow8 and putRow16 bring samples to that depth
    // first, so one transform serves both.
    const int workingBytes = output == ImageSource::PixelFormat::RGBA16 ? 2 : 1;
    m_transform = makeTransform(format, workingBytes);
    // No transform means the samples are used as sRGB, whether the profile was missing, unusable
    // or sRGB itself.
    const bool plainRGB = format.model == Model::RGB && !m_transform && format.alphaIndex < 0 && !format.inverted;
    m_takesRGBX8 = output == ImageSource::PixelFormat::RGBA8 && plainRGB;
    // The stride has to be exactly 3 here because the shortcut in putRow8 steps by three samples.
    // takesRGBX8 has no such condition, since its rows come as four bytes a pixel whatever the
    // format's stride.
    m_plainRGB8 = output == ImageSource::PixelFormat::RGBA16 && plainRGB && format.stride == 3;
    if (workingBytes == 2)
        m_rgb16.assign(size_t(storedWidth) * 3, 0);
    else
        m_rgb8.assign(size_t(storedWidth) * 3, 0);
    return true;
}

uint8_t* RowPipeline::rowInPlace(int y)
{
    // Only in an upright picture is stored row y also row y of the raster. Nothing passes over
    // such a row afterwards, so the decoder has to write the opaque fourth byte itself.
    if (!m_takesRGBX8 || m_orientation != ImageOrientation::kUp || y < 0 || y >= m_height)
        return nullptr;
    return m_out + qsizetype(y) * m_outRowBytes;
}

void RowPipeline::putRowRGBX8(int y, const uint8_t* rgbx)
{
    if (y < 0 || y >= m_height)
        return;
    const ImageOrientation::RowPlacement place = ImageOrientation::placeRow(m_orientation, m_width, m_height, y);
    auto* out = reinterpret_cast<uint32_t*>(m_out);
    const auto* in = reinterpret_cast<const uint32_t*>(rgbx);
    const uint32_t opaque = 0xFF000000u;   // byte 3 of a little-endian word: alpha
    // Neighbouring pixels get a plain loop; the result is the same as that of the general one
    // below.
    if (place.step == 1) {
        uint32_t* o = out + place.base;
        for (int x = 0; x < m_width; ++x)
            o[x] = in[x] | opaque;
        return;
    }
    for (int x = 0; x < m_width; ++x)
        out[place.base + place.step * x] = in[x] | opaque;
}

void RowPipeline::putRow8(int y, const uint8_t* samples)
{
    if (m_plainRGB8) {
        // The common photo: 8-bit sRGB without alpha, widened straight into place.
        if (y < 0 || y >= m_height)
            return;
        const ImageOrientation::RowPlacement place = ImageOrientation::placeRow(m_orientation, m_width, m_height, y);
        // base and step count pixels, and each pixel has four 16-bit samples. The step may be
        // something other than 1 when the picture is turned.
        uint16_t* o = reinterpret_cast<uint16_t*>(m_out) + place.base * 4;
        const qsizetype advance = place.step * 4;
        for (int x = 0; x < m_width; ++x, samples += 3, o += advance) {
            // Multiplying by 257 maps 0..255 exactly onto 0..65535: 128 becomes 32896 and 255
            // becomes 65535.
            o[0] = uint16_t(samples[0] * 257);
            o[1] = uint16_t(samples[1] * 257);
            o[2] = uint16_t(samples[2] * 257);
            o[3] = 65535;
        }
        return;
    }
    const size_t count = size_t(m_width) * size_t(m_format.stride);
    if (m_output == ImageSource::PixelFormat::RGBA16) {
        m_wide.resize(count);
        for (size_t i = 0; i < count; ++i)
            m_wide[i] = uint16_t(samples[i] * 257);
        convertRow(y, m_wide.data());
    } else {
        // Copied even though the depth already fits, because convertRow changes its samples in
        // place and the caller's row is const.
        m_narrow.assign(samples, samples + count);
        convertRow(y, m_narrow.data());
    }
}

void RowPipeline::putRow16(int y, const uint16_t* samples)
{
    const size_t count = size_t(m_width) * size_t(m_format.stride);
    if (m_output == ImageSource::PixelFormat::RGBA16) {
        m_wide.assign(samples, samples + count);
        convertRow(y, m_wide.data());
    } else {
        m_narrow.resize(count);
        // Scales with rounding: 32768 gives (32768 * 255 + 32767) / 65535 = 128, and 65535 gives
        // 255. The largest sum is 16744192, well inside 32 bits.
        for (size_t i = 0; i < count; ++i)
            m_narrow[i] = uint8_t((uint32_t(samples[i]) * 255 + 32767) / 65535);
        convertRow(y, m_narrow.data());
    }
}

template <typename T>
void RowPipeline::convertRow(int y, T* s)
{
    static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>);
    // Full scale for the sample type. T follows the output depth, not the depth the file stores.
    constexpr uint32_t kMax = std::is_same_v<T, uint8_t> ? 255u : 65535u;
    if (y < 0 || y >= m_height)
        return;
    const int stride = m_format.stride;
    const int channels = colourChannels(m_format.model);
    const int alphaAt = m_format.alphaIndex;

    // Straight colour, as the colour conversion needs it.
    if (m_format.inverted || (alphaAt >= 0 && m_format.associatedAlpha)) {
        // Inversion comes before the division by alpha and touches only the first channels
        // samples.
        for (int x = 0; x < m_width; ++x) {
            T* p = s + size_t(x) * size_t(stride);
            if (m_format.inverted)
                for (int c = 0; c < channels; ++c)
                    p[c] = T(kMax - p[c]);
            if (alphaAt >= 0 && m_format.associatedAlpha) {
                // Undoes premultiplication with rounding: in 8 bits, colour 64 at alpha 128 gives
                // (64 * 255 + 64) / 128 = 128. Alpha 0 yields 0 instead of a division by zero, and
                // colour larger than its alpha is capped at full scale. At 16 bits the largest
                // sum, 4294868992, still fits uint32_t.
                const uint32_t a = p[alphaAt];
                for (int c = 0; c < channels; ++c)
                    p[c] = a == 0 ? 0 : T(std::min<uint32_t>(kMax, (uint32_t(p[c]) * kMax + a / 2) / a));
            }
        }
    }

    T* rgb = nullptr;
    // begin() sized only the buffer of the output's depth, which is the one T selects.
    if constexpr (std::is_same_v<T, uint8_t>)
        rgb = m_rgb8.data();
    else
        rgb = m_rgb16.data();
    if (m_transform) {
        cmsDoTransform(static_cast<cmsHTRANSFORM>(m_transform), s, rgb, cmsUInt32Number(m_width));
    } else {
        for (int x = 0; x < m_width; ++x) {
            const T* p = s + size_t(x) * size_t(stride);
            T* q = rgb + size_t(x) * 3;
            switch (m_format.model) {
            case Model::Grey:
                q[0] = q[1] = q[2] = p[0];
                break;
            case Model::RGB:
                q[0] = p[0], q[1] = p[1], q[2] = p[2];
                break;
            case Model::CMYK: {
                // The light that black ink lets through scales the other three. In 8 bits, cyan
                // 100 with black 55 gives white 200 and red (155 * 200 + 127) / 255 = 122.
                const uint32_t white = kMax - p[3];
                for (int c = 0; c < 3; ++c)
                    q[c] = T(((kMax - p[c]) * white + kMax / 2) / kMax);
                break;
            }
            }
        }
    }

    // Premultiplied and placed where the orientation puts it.
    const ImageOrientation::RowPlacement place = ImageOrientation::placeRow(m_orientation, m_width, m_height, y);
    T* out = reinterpret_cast<T*>(m_out);
    for (int x = 0; x < m_width; ++x) {
        const T* q = rgb + size_t(x) * 3;
        T* o = out + (place.base + place.step * x) * 4;
        // Alpha comes from the stored samples, since the rgb row has only three per pixel. Without
        // an alpha sample the pixel is opaque.
        const uint32_t a = alphaAt >= 0 ? s[size_t(x) * size_t(stride) + size_t(alphaAt)] : kMax;
        if (a == kMax) {
            o[0] = q[0], o[1] = q[1], o[2] = q[2];
        } else {
            // Premultiplies with rounding: 200 at alpha 128 gives (200 * 128 + 127) / 255 = 100.
            // The opaque branch above skips this because the result would equal the input.
            for (int c = 0; c < 3; ++c)
                o[c] = T((q[c] * a + kMax / 2) / kMax);
        }
        o[3] = T(a);
    }
}

// One instance for each output depth, the two types the static_assert accepts.
template void RowPipeline::convertRow<uint8_t>(int, uint8_t*);
template void RowPipeline::convertRow<uint16_t>(int, uint16_t*);

} // namespace ImageDecode
