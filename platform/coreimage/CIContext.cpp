#include "CIContext.h"

#include "BandRunner.h"
#include "CIImage.h"
#include "CIImage_p.h"

#include <algorithm>
#include <cmath>

namespace {

inline quint8 toByte(float v)
{
    v = v * 255.0f + 0.5f;
    return quint8(v <= 0.0f ? 0.0f : (v >= 255.0f ? 255.0f : v));
}

inline quint16 toWord(float v)
{
    v = v * 65535.0f + 0.5f;
    return quint16(v <= 0.0f ? 0.0f : (v >= 65535.0f ? 65535.0f : v));
}

} // namespace

QImage CIContext::render(const CIImage& image, const QRectF& rect, QImage::Format format)
{
    const QRect region = CIImage::integralRect(rect);
    if (region.isEmpty() || image.isNull())
        return {};
    if (format != QImage::Format_RGBA64_Premultiplied && format != QImage::Format_RGBA32FPx4_Premultiplied)
        format = QImage::Format_RGBA8888_Premultiplied;
    QImage result(region.size(), format);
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
    // Bands of about half a megabyte of floats keep each band's working set in the caches.
    const int rowsPerBand = std::clamp(int((512 * 1024) / (size_t(width) * 16 + 1)), 1, 64);
    uchar* bits = destination.bits();
    const qsizetype bytesPerLine = destination.bytesPerLine();
    BandRunner::run(height, rowsPerBand, [&](int first, int end) {
        // Bitmap rows [first, end) are image rows counted down from the top of the region.
        const QRect band(region.x(), region.y() + height - end, width, end - first);
        ScratchTile scratch(band);
        const PixelTile& tile = scratch.tile();
        image.render(tile);
        for (int r = 0; r < tile.height; ++r) {
            const int bitmapRow = height - 1 - (band.y() - region.y() + r);
            const float* in = tile.row(r);
            uchar* line = bits + bitmapRow * bytesPerLine;
            if (format == QImage::Format_RGBA8888_Premultiplied) {
                // Colour never exceeds alpha in a premultiplied bitmap.
                for (int i = 0; i < width * 4; i += 4) {
                    const quint8 a = toByte(in[i + 3]);
                    line[i] = std::min(toByte(in[i]), a);
                    line[i + 1] = std::min(toByte(in[i + 1]), a);
                    line[i + 2] = std::min(toByte(in[i + 2]), a);
                    line[i + 3] = a;
                }
            } else if (format == QImage::Format_RGBA64_Premultiplied) {
                auto* out = reinterpret_cast<quint16*>(line);
                for (int i = 0; i < width * 4; i += 4) {
                    const quint16 a = toWord(in[i + 3]);
                    out[i] = std::min(toWord(in[i]), a);
                    out[i + 1] = std::min(toWord(in[i + 1]), a);
                    out[i + 2] = std::min(toWord(in[i + 2]), a);
                    out[i + 3] = a;
                }
            } else {
                std::copy(in, in + ptrdiff_t(width) * 4, reinterpret_cast<float*>(line));
            }
        }
    });
    return true;
}
