#pragma once

#include "Error.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>

// Encodes bitmaps as image files in memory: JPEG through libjpeg-turbo, PNG through Qt, TIFF with a
// writer of our own (the keying service's replies too). Metadata beyond the resolution is written
// afterwards through ImageMetadata.
class ImageDestination
{
public:
    static constexpr qint64 kErrorUnsupportedType = 1;   // domain ImageMetadata::kErrorDomain
    static constexpr qint64 kErrorEncoding = 2;

    struct Options
    {
        double quality = 0.85;   // JPEG: 0 to 1
        double dpi = 0;          // resolution written with the pixels; 0 writes none
    };

    static bool canEncode(const QString& typeIdentifier);
    // The encoded file; empty (with the error) for a type we do not write or a failed encode.
    static QByteArray encode(const QImage& image, const QString& typeIdentifier, const Options& options,
                             Error* error = nullptr);

    // Where a TIFF is written: a buffer of the given size, uninitialised, for a caller that keeps
    // its photo-sized buffers; a new one when not set.
    using Allocator = std::function<QByteArray(qsizetype bytes)>;

    // TIFF holding exactly one image, uncompressed: grey images as grey, images with alpha as RGBA
    // with associated alpha (8 or 16 bits as the image has them), others as RGB; colour images carry
    // the sRGB profile, the colour space every picture is decoded into; with a resolution when dpi is
    // set. Written once into its final buffer, the rows filled by the worker threads. Empty for a
    // null image.
    static QByteArray tiffData(const QImage& image, double dpi = 0, const Allocator& allocate = {});

    // The same for pixels a caller makes itself: `writeRows(first, end, rows)` fills rows [first,
    // end) of the picture, rows following each other from `rows` on (width × samples × bits / 8
    // bytes each); it runs on several threads at once.
    struct TiffLayout
    {
        int width = 0;
        int height = 0;
        int samples = 0;      // per pixel, colour first
        int bits = 8;         // 8 or 16 per sample
        bool grey = false;
        int alpha = 0;        // 0 none, 1 associated (premultiplied), 2 unassociated
        double dpi = 0;
    };
    using TiffRowWriter = std::function<void(int first, int end, uchar* rows)>;
    static QByteArray writeTiff(const TiffLayout& layout, const TiffRowWriter& writeRows, const Allocator& allocate = {});
};
