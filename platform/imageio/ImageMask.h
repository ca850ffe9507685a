#pragma once

#include <QImage>

// Pictures cut out by grey masks: white keeps, black removes, grey keeps partly.
namespace ImageMask {

// The image cut out by the mask, stretched over the image when its size differs, as 8-bit
// premultiplied RGBA (Format_RGBA8888_Premultiplied). The image itself when either is null.
QImage cutOut(const QImage& image, const QImage& mask);

} // namespace ImageMask
