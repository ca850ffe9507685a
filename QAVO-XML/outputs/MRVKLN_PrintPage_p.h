#pragma once

#include "MRVKLN_PrintPage.h"

#include <QImage>

class CIImage;
class ColorSpace;

namespace PrintPageRendering {

// The whole-pixel part of an image's extent (its size truncated), the region rasters are made of.
QRectF rasterRect(const CIImage& image);

// The image's raster region as 8-bit RGBA (premultiplied), converted into the colour space when it
// is an RGB output space other than sRGB, and tagged with it. A null image for a null image.
QImage renderToImage(const CIImage& image, const std::shared_ptr<const ColorSpace>& space);

// A bitmap of the size and format for one raster: a buffer of an earlier raster of the same shape
// when one is free, so that repeated rasters of one printer do not fault in fresh memory each time.
QImage takeWorkingBitmap(const QSize& size, QImage::Format format);
void returnWorkingBitmap(QImage bitmap);

} // namespace PrintPageRendering
