// TIFF data of keyed images and masks, written by the programs' one TIFF writer into the buffers the
// service keeps: the photo cut out by its mask goes straight into the reply, with no image between.

#include "SpindrelBitmaps.h"
#include "SpindrelBitmaps_p.h"

#include "ImageDestination.h"
#include "ImageMask.h"

QByteArray tiffDataFromImage(const QImage& image)
{
    return ImageDestination::tiffData(image, 0, SpindrelDecode::allocateRaster);
}

QByteArray SpindrelBitmaps::maskedImageTiffData(const QImage& image, const QImage& maskingImage)
{
    if (image.isNull() || maskingImage.isNull() || image.format() != QImage::Format_RGBA64_Premultiplied
        || maskingImage.format() != QImage::Format_Grayscale8 || maskingImage.size() != image.size())
        return tiffDataFromImage(SpindrelBitmaps::image(image, maskingImage));
    ImageDestination::TiffLayout layout;
    layout.width = image.width();
    layout.height = image.height();
    layout.samples = 4;
    layout.alpha = 1;
    const int width = image.width();
    return ImageDestination::writeTiff(
        layout,
        [&](int first, int end, uchar* rows) {
            for (int y = first; y < end; ++y)
                ImageMask::cutOutRow(reinterpret_cast<const uint16_t*>(image.constScanLine(y)), maskingImage.constScanLine(y),
                                     rows + size_t(y - first) * size_t(width) * 4, width);
        },
        SpindrelDecode::allocateRaster);
}
