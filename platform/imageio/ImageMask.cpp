#include "ImageMask.h"

#include "LargeBuffer.h"

namespace ImageMask {

QImage cutOut(const QImage& image, const QImage& maskingImage)
{
    if (image.isNull() || maskingImage.isNull())
        return image;
    QImage mask = maskingImage.format() == QImage::Format_Grayscale8
        ? maskingImage : maskingImage.convertToFormat(QImage::Format_Grayscale8);
    if (mask.size() != image.size())
        mask = mask.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage source = image;
    if (source.format() != QImage::Format_RGBA64_Premultiplied && source.format() != QImage::Format_RGBA8888_Premultiplied
        && source.format() != QImage::Format_RGBX8888)
        source = source.convertToFormat(source.depth() > 32 ? QImage::Format_RGBA64_Premultiplied
                                                            : QImage::Format_RGBA8888_Premultiplied);
    // A large result is touched once: a buffer that advises huge pages spares the page faults.
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    auto* owner = new QByteArray(LargeBuffer::uninitialized(rowBytes * image.height()));
    QImage out(reinterpret_cast<uchar*>(owner->data()), image.width(), image.height(), rowBytes,
               QImage::Format_RGBA8888_Premultiplied, [](void* p) { delete static_cast<QByteArray*>(p); }, owner);
    const int width = image.width();
    const bool wide = source.format() == QImage::Format_RGBA64_Premultiplied;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* m = mask.constScanLine(y);
        uchar* o = out.scanLine(y);
        if (wide) {
            const auto* p = reinterpret_cast<const uint16_t*>(source.constScanLine(y));
            for (int x = 0; x < width; ++x, p += 4, o += 4) {
                const uint32_t c = m[x];
                for (int k = 0; k < 4; ++k)
                    o[k] = uint8_t((p[k] * c + 32767) / 65535);
            }
        } else {
            const uchar* p = source.constScanLine(y);
            for (int x = 0; x < width; ++x, p += 4, o += 4) {
                const uint32_t c = m[x];
                for (int k = 0; k < 4; ++k)
                    o[k] = uint8_t((p[k] * c + 127) / 255);
            }
        }
    }
    return out;
}

} // namespace ImageMask
