#pragma once

#include "Error.h"

#include <QByteArray>
#include <QImage>
#include <QString>

// Encodes bitmaps as image files in memory: JPEG through libjpeg-turbo, PNG through Qt, TIFF
// through libtiff. Metadata beyond the resolution is written afterwards through ImageMetadata.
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

    // TIFF holding exactly one image, uncompressed: grey images as grey, images with alpha as RGBA
    // with associated alpha (8 or 16 bits as the image has them), others as RGB.
    static QByteArray tiffData(const QImage& image, double dpi = 0);
};
