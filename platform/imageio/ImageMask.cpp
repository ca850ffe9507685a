/*
 * Brings mask and photo to matching sizes and to pixel layouts the row loops can read, then
 * multiplies every sample, alpha included, by the mask's grey value. Rows with 16-bit samples go
 * through cutOutRow, 8-bit ones through the loop here.
 */
#include "ImageMask.h"

#include "BandRunner.h"
#include "LargeBuffer.h"

namespace ImageMask {

QImage cutOut(const QImage& image, const QImage& maskingImage, QImage output)
{
    if (image.isNull() || maskingImage.isNull())
        return image;
    QImage mask = maskingImage.format() == QImage::Format_Grayscale8
        ? maskingImage : maskingImage.convertToFormat(QImage::Format_Grayscale8);
    if (mask.size() != image.size())
        mask = mask.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // RGBX8888 passes unconverted: its fourth byte is 255, so multiplying it yields the mask value
    // as alpha. Deeper pictures keep 16 bits until the multiplication, so rounding to 8 happens
    // once.
    QImage source = image;
    if (source.format() != QImage::Format_RGBA64_Premultiplied && source.format() != QImage::Format_RGBA8888_Premultiplied
        && source.format() != QImage::Format_RGBX8888)
        source = source.convertToFormat(source.depth() > 32 ? QImage::Format_RGBA64_Premultiplied
                                                            : QImage::Format_RGBA8888_Premultiplied);
    if (output.size() != image.size() || output.format() != QImage::Format_RGBA8888_Premultiplied)
        output = LargeBuffer::reusableImage(image.width(), image.height(), QImage::Format_RGBA8888_Premultiplied);
    // Without a buffer the caller gets the uncut image, in its own format.
    if (output.isNull())
        return image;
    const int width = image.width();
    const bool wide = source.format() == QImage::Format_RGBA64_Premultiplied;
    // Taken once before the bands start, because bits() may detach a shared image, which must not
    // happen on several threads.
    uchar* outBits = output.bits();
    const qsizetype outRowBytes = output.bytesPerLine();
    BandRunner::run(image.height(), 32, [&](int first, int end) {
        for (int y = first; y < end; ++y) {
            const uchar* m = mask.constScanLine(y);
            uchar* o = outBits + outRowBytes * y;
            if (wide) {
                cutOutRow(reinterpret_cast<const uint16_t*>(source.constScanLine(y)), m, o, width);
            } else {
                const uchar* p = source.constScanLine(y);
                for (int x = 0; x < width; ++x, p += 4, o += 4) {
                    // Adding 127 rounds to nearest: sample 200 under mask 128 gives 25727 / 255 =
                    // 100.
                    const uint32_t c = m[x];
                    for (int k = 0; k < 4; ++k)
                        o[k] = uint8_t((p[k] * c + 127) / 255);
                }
            }
        }
    });
    return output;
}

} // namespace ImageMask
