#pragma once

#include <QImage>
#include <QRectF>

class CIImage;

// Renders images into bitmaps on the CPU, rows split in bands over the worker threads. The context
// does no colour management: pixel values pass through as the source bitmap holds them.
class CIContext
{
public:
    // The region `rect` (image coordinates, origin bottom left) as a bitmap whose top row is the
    // region's highest row. Formats: RGBA8888_Premultiplied, RGBA64_Premultiplied or
    // RGBA32FPx4_Premultiplied. A null image when the region is empty or infinite.
    static QImage render(const CIImage& image, const QRectF& rect,
                         QImage::Format format = QImage::Format_RGBA8888_Premultiplied);
    // Renders into an existing bitmap of the region's size (reused frame buffers).
    static bool renderInto(const CIImage& image, const QRectF& rect, QImage& destination);
};
