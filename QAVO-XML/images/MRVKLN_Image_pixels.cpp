// Pixel work of the drawing that Qt's painter does on one thread: scaled pictures drawn into and
// over canvases, rows split over the worker threads.

#include "MRVKLN_Image_p.h"

#include "BandRunner.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace MRVKLN_ImageDrawing {

namespace {

// a + (b - a)·w/256 for the four bytes of two pixels at once, two at a time in the lanes of a word.
inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t w)
{
    const uint32_t redBlue = (((a & 0x00FF00FFu) * (256 - w) + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t greenAlpha = (((a >> 8) & 0x00FF00FFu) * (256 - w) + ((b >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
    return redBlue | greenAlpha;
}

// The four bytes of a pixel times alpha/255.
inline uint32_t byteMultiply(uint32_t x, uint32_t alpha)
{
    uint32_t t = (x & 0x00FF00FFu) * alpha;
    t = ((t + ((t >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    x = ((x >> 8) & 0x00FF00FFu) * alpha;
    x = (x + ((x >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
    return x | t;
}

struct Tap
{
    int first, second;   // source indexes
    int weight;          // of the second, out of 256
    int coverage;        // of the output pixel by the rectangle, out of 256
};

std::vector<Tap> taps(int count, double start, double length, int sourceCount)
{
    std::vector<Tap> result(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const double covered = std::clamp(std::min(i + 1.0, start + length) - std::max(double(i), start), 0.0, 1.0);
        const double position = std::clamp((i + 0.5 - start) * sourceCount / length - 0.5, 0.0, sourceCount - 1.0);
        const int first = int(position);
        result[size_t(i)] = {first, std::min(first + 1, sourceCount - 1), int((position - first) * 256 + 0.5),
                             int(covered * 256 + 0.5)};
    }
    return result;
}

} // namespace

void drawScaled(const QImage& picture, const QRectF& rect, QImage& output, bool blend)
{
    const int width = output.width(), height = output.height();
    const int sourceWidth = picture.width(), sourceHeight = picture.height();
    if (rect.isEmpty() || sourceWidth == 0 || sourceHeight == 0 || width == 0 || height == 0)
        return;
    // Only the output's rows and columns the rectangle touches.
    const int firstColumn = std::clamp(int(std::floor(rect.left())), 0, width);
    const int endColumn = std::clamp(int(std::ceil(rect.right())), 0, width);
    const int firstRow = std::clamp(int(std::floor(rect.top())), 0, height);
    const int endRow = std::clamp(int(std::ceil(rect.bottom())), 0, height);
    if (firstColumn >= endColumn || firstRow >= endRow)
        return;
    // Drawn at its own size on whole pixels: rows copied or laid over as they are.
    if (rect.size() == QSizeF(sourceWidth, sourceHeight) && rect.x() == std::floor(rect.x())
        && rect.y() == std::floor(rect.y())) {
        const int left = int(rect.x()), top = int(rect.y());
        BandRunner::run(endRow - firstRow, 16, [&](int firstBand, int endBand) {
            for (int y = firstRow + firstBand; y < firstRow + endBand; ++y) {
                const auto* in = reinterpret_cast<const uint32_t*>(picture.constScanLine(y - top));
                auto* out = reinterpret_cast<uint32_t*>(output.scanLine(y));
                if (!blend) {
                    std::copy(in + (firstColumn - left), in + (endColumn - left), out + firstColumn);
                    continue;
                }
                for (int x = firstColumn; x < endColumn; ++x) {
                    const uint32_t value = in[x - left], alpha = value >> 24;
                    if (alpha == 255)
                        out[x] = value;
                    else if (alpha != 0)
                        out[x] = value + byteMultiply(out[x], 255 - alpha);
                }
            }
        });
        return;
    }
    const std::vector<Tap> columns = taps(width, rect.x(), rect.width(), sourceWidth);
    const std::vector<Tap> rows = taps(height, rect.y(), rect.height(), sourceHeight);
    BandRunner::run(endRow - firstRow, 16, [&](int firstBand, int endBand) {
        for (int y = firstRow + firstBand; y < firstRow + endBand; ++y) {
            const Tap& row = rows[size_t(y)];
            if (row.coverage == 0)
                continue;
            const auto* top = reinterpret_cast<const uint32_t*>(picture.constScanLine(row.first));
            const auto* bottom = reinterpret_cast<const uint32_t*>(picture.constScanLine(row.second));
            auto* out = reinterpret_cast<uint32_t*>(output.scanLine(y));
            for (int x = firstColumn; x < endColumn; ++x) {
                const Tap& column = columns[size_t(x)];
                uint32_t value = lerp(lerp(top[column.first], top[column.second], uint32_t(column.weight)),
                                      lerp(bottom[column.first], bottom[column.second], uint32_t(column.weight)),
                                      uint32_t(row.weight));
                const int coverage = (column.coverage * row.coverage + 128) >> 8;   // out of 256
                if (coverage < 256)
                    value = lerp(0, value, uint32_t(coverage));
                if (blend) {
                    // Source over: alpha is the fourth byte of both (premultiplied RGBA8888).
                    const uint32_t alpha = value >> 24;
                    if (alpha == 0)
                        continue;
                    if (alpha < 255)
                        value += byteMultiply(out[x], 255 - alpha);
                }
                out[x] = value;
            }
        }
    });
}

} // namespace MRVKLN_ImageDrawing
