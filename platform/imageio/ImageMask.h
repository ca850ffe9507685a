#pragma once

#include <QImage>

#include <cstdint>

// Pictures cut out by grey masks: white keeps, black removes, grey keeps partly.
namespace ImageMask {

// The image cut out by the mask, stretched over the image when its size differs, as 8-bit
// premultiplied RGBA (Format_RGBA8888_Premultiplied), rows split over the worker threads. The
// result goes into `output` when that is an image of this size and format (a caller's kept
// buffer), else into a new one. The image itself when either is null.
QImage cutOut(const QImage& image, const QImage& mask, QImage output = QImage());

// One row of a premultiplied 16-bit RGBA photo cut out by an 8-bit grey mask row, as premultiplied
// 8-bit RGBA: each sample (v · m + 32767) / 65535, the division done as shifts so that it vectorises
// (exact for every 16-bit v and 8-bit m).
inline void cutOutRow(const uint16_t* photo, const uchar* mask, uchar* out, int width)
{
    for (int x = 0; x < width; ++x, photo += 4, out += 4) {
        const uint32_t m = mask[x];
        for (int k = 0; k < 4; ++k) {
            const uint32_t t = photo[k] * m + 32767;
            out[k] = uchar((t + (t >> 16) + 1) >> 16);
        }
    }
}

} // namespace ImageMask
