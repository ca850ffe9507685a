#include "CIContext.h"

#include "BandRunner.h"
#include "CIImage.h"
#include "CIImage_p.h"
#include "LargeBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <emmintrin.h>

namespace {

// Branch-free conversions, so that the row loops vectorise.
inline float unit(float v)
{
    return std::min(std::max(v, 0.0f), 1.0f);
}

void storeBytes(const float* in, uchar* out, int pixels)
{
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f),
                 half = _mm_set1_ps(0.5f);
    auto pixel = [&](const float* p) {
        __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), one);
        // Colour never exceeds alpha in a premultiplied bitmap.
        v = _mm_min_ps(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3)));
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(v, scale), half));
    };
    int i = 0;
    for (; i + 4 <= pixels; i += 4, in += 16, out += 16) {
        const __m128i low = _mm_packs_epi32(pixel(in), pixel(in + 4));
        const __m128i high = _mm_packs_epi32(pixel(in + 8), pixel(in + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
    }
    for (; i < pixels; ++i, in += 4, out += 4) {
        const __m128i packed = _mm_packus_epi16(_mm_packs_epi32(pixel(in), _mm_setzero_si128()), _mm_setzero_si128());
        const int bytes = _mm_cvtsi128_si32(packed);
        std::memcpy(out, &bytes, 4);
    }
}

void storeWords(const float* in, quint16* out, int pixels)
{
    for (int i = 0; i < pixels; ++i, in += 4, out += 4) {
        const float a = unit(in[3]);
        out[0] = quint16(std::min(unit(in[0]), a) * 65535.0f + 0.5f);
        out[1] = quint16(std::min(unit(in[1]), a) * 65535.0f + 0.5f);
        out[2] = quint16(std::min(unit(in[2]), a) * 65535.0f + 0.5f);
        out[3] = quint16(a * 65535.0f + 0.5f);
    }
}

} // namespace

QImage CIContext::render(const CIImage& image, const QRectF& rect, QImage::Format format)
{
    const QRect region = CIImage::integralRect(rect);
    if (region.isEmpty() || image.isNull())
        return {};
    if (format != QImage::Format_RGBA64_Premultiplied && format != QImage::Format_RGBA32FPx4_Premultiplied)
        format = QImage::Format_RGBA8888_Premultiplied;
    // From the pool of photo-sized blocks: a fresh buffer would come from the kernel at the
    // allocator's whim and fault in every page on first touch, each render again.
    QImage result = LargeBuffer::reusableImage(region.width(), region.height(), format);
    if (result.isNull())
        return {};
    if (!renderInto(image, rect, result))
        return {};
    return result;
}

bool CIContext::renderInto(const CIImage& image, const QRectF& rect, QImage& destination)
{
    const QRect region = CIImage::integralRect(rect);
    if (region.isEmpty() || destination.size() != region.size())
        return false;
    const QImage::Format format = destination.format();
    if (format != QImage::Format_RGBA8888_Premultiplied && format != QImage::Format_RGBA64_Premultiplied
        && format != QImage::Format_RGBA32FPx4_Premultiplied)
        return false;
    const int width = region.width(), height = region.height();
    uchar* bits = destination.bits();
    const qsizetype bytesPerLine = destination.bytesPerLine();
    if (format == QImage::Format_RGBA8888_Premultiplied && image.canRenderBytes(region)) {
        // Bytes in, bytes out: the kernel writes the bitmap's rows itself. Bands of about 64 KB
        // are many for the workers to share, so a band heavy with work (a transition's moving
        // edge) holds no one up for long.
        const int rowsPerBand = std::clamp(int((64 * 1024) / (size_t(width) * 4 + 1)), 1, 64);
        BandRunner::run(height, rowsPerBand, [&](int first, int end) {
            CIImage::ByteTile band;
            band.x = region.x();
            band.y = region.y() + height - end;
            band.width = width;
            band.height = end - first;
            band.stride = -bytesPerLine;
            band.bits = bits + qsizetype(end - 1) * bytesPerLine; // the band's lowest image row
            image.renderBytes(band);
        });
        return true;
    }
    // Bands of about 512 KB of floats keep a band's tiles (a kernel's inputs and its output) in the
    // core's own cache, and are tall enough that a neighbourhood filter's margin above and below
    // costs little upstream work.
    const int rowsPerBand = std::clamp(int((512 * 1024) / (size_t(width) * 16 + 1)), 1, 64);
    BandRunner::run(height, rowsPerBand, [&](int first, int end) {
        // Bitmap rows [first, end) are image rows counted down from the top of the region.
        const QRect band(region.x(), region.y() + height - end, width, end - first);
        ScratchTile scratch(band);
        const PixelTile& tile = scratch.tile();
        std::optional<ByteResult> eightBit;
        if (format == QImage::Format_RGBA8888_Premultiplied)
            eightBit.emplace();
        image.render(tile);
        for (int r = 0; r < tile.height; ++r) {
            const int bitmapRow = height - 1 - (band.y() - region.y() + r);
            const float* in = tile.row(r);
            uchar* line = bits + bitmapRow * bytesPerLine;
            if (format == QImage::Format_RGBA8888_Premultiplied)
                storeBytes(in, line, width);
            else if (format == QImage::Format_RGBA64_Premultiplied)
                storeWords(in, reinterpret_cast<quint16*>(line), width);
            else
                std::copy(in, in + ptrdiff_t(width) * 4, reinterpret_cast<float*>(line));
        }
    });
    return true;
}
