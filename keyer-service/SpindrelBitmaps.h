#pragma once

#include "Error.h"
#include "ImageSource.h"

#include <QByteArray>
#include <QImage>
#include <QLatin1String>
#include <QString>
#include <QVariant>
#include <QVariantMap>

// The service's bridge between photo files and the keyer's raw rasters: photos decoded into upright
// 16-bit RGBA bitmaps (the keyer's pixeli layout), images made from bitmaps and from single channels,
// the photo cut out by a grey mask, and TIFF data of the results. Nothing here keeps state between
// calls but the photo-sized buffers kept for the next request (workingBitmap).
//
// A photo source is a QVariant holding a QString (a file path), a QUrl (a file URL) or a QByteArray
// (encoded image bytes); anything else gives nothing. Photos are read by the programs' one decoder
// (platform/imageio's ImageSource: JPEG, PNG, TIFF, camera raw); the first image of a file is used
// and shown as its orientation value says, turned and mirrored, as everywhere else in the programs.
// Every photo comes out in sRGB: CMYK, grey and photos with an embedded profile are converted, so
// that all of them key and mask alike.
//
// Decoding is bounds-safe: truncated or hostile files, and pictures larger than kMaxPixels, give an
// Error (domain Error::kCocoaDomain, codes below), never a crash.
class SpindrelBitmaps
{
public:
    // Keys of a bitmap's property dictionary.
    static const QString kWidthKey;            // "width"
    static const QString kHeightKey;           // "height"
    static const QString kBytesPerRowKey;      // "bytesPerRow"
    static const QString kBitsPerComponentKey; // "bitsPerComponent"
    static const QString kAlphaInfoKey;        // "alphaInfo"
    static const QString kColorSpaceKey;       // "colorSpace"
    static const QString kBitmapInfoKey;       // "bitmapInfo"

    // Colour spaces as "colorSpace" names them.
    static const QString kColorSpaceSRGB;            // "sRGB"
    static const QString kColorSpaceGenericGrayGamma22; // "GenericGrayGamma2_2"

    // Bitmap-information words: the alpha kind in the low bits, the byte order of 16-bit words above.
    static constexpr uint kAlphaNone = 0;
    static constexpr uint kAlphaPremultipliedLast = 1;
    static constexpr uint kAlphaLast = 3;
    static constexpr uint kAlphaNoneSkipLast = 5;
    static constexpr uint kByteOrder16Little = 0x1000;

    // Error codes (domain Error::kCocoaDomain), the decoder's.
    static constexpr qint64 kErrorUnreadable = ImageSource::kErrorUnreadable;     // the file cannot be opened or read
    static constexpr qint64 kErrorCorrupt = ImageSource::kErrorCorrupt;           // not a photo we read, truncated or damaged
    static constexpr qint64 kErrorNoSuchFile = ImageSource::kErrorNoSuchFile;
    static constexpr qint64 kErrorUnsupported = ImageSource::kErrorUnsupported;   // not a path, file URL or data; not a regular file
    static constexpr qint64 kErrorTooLarge = ImageSource::kErrorTooLarge;         // more than kMaxPixels or kMaxFileBytes

    static constexpr qint64 kMaxPixels = ImageSource::kMaxPixels;
    static constexpr int kMaxSide = ImageSource::kMaxSide;
    // The largest photo file the keying service reads, here and in the importer alike.
    static constexpr qint64 kMaxFileBytes = ImageSource::kMaxFileBytes;

    // A planar single-channel raster (the image library's buffer record).
    struct Plane
    {
        void* data = nullptr;
        int height = 0;
        int width = 0;
        qsizetype rowBytes = 0;
    };

    // The upright photo, 16 bits per component, premultiplied RGBA (Format_RGBA64_Premultiplied);
    // null on failure.
    static QImage orientatedImageWithObject(const QVariant& source, Error* error = nullptr);

    // The upright photo as the keyer's raster: width × height pixels of four little-endian 16-bit
    // words (red, green, blue, alpha), premultiplied, top row first, no gap between rows. Empty on
    // failure (error set, properties untouched). `properties` receives the bitmap's dictionary.
    static QByteArray rgbaBitmapDataWithObject(const QVariant& source, QVariantMap* properties = nullptr,
                                               Error* error = nullptr);

    // A working bitmap of `bytes` bytes, uninitialised, kept from an earlier request where one of
    // about that size is free; give it back with recycleBitmap when done. The resident service keeps
    // its large buffers: the first touch of fresh pages costs more than the pixel work on them.
    static QByteArray workingBitmap(qsizetype bytes);
    static void recycleBitmap(QByteArray bitmap);
    // An uninitialised image over such a buffer, which goes back when the last copy of the image does.
    static QImage workingImage(int width, int height, QImage::Format format);
    // An 8-bit grey image of a 16-bit grey one (rounded to nearest), the rows split over the workers.
    static QImage grey8FromGrey16(const QImage& grey16);
    // Sets every byte to zero, the rows split over the worker threads.
    static void fillZero(QByteArray* bitmap);

    // The upright photo over a bitmap of rgbaBitmapDataWithObject and its properties, without a copy:
    // the picture orientatedImageWithObject gives for the same photo. Null when the bitmap is shorter
    // than its properties say.
    static QImage imageOverBitmapData(const QByteArray& bitmap, const QVariantMap& properties);

    // The photo drawn upright and stretched to another bitmap's description (its "width", "height",
    // "bitsPerComponent" and "bytesPerRow"; the photo's own size where width or height is 0 or
    // absent). Empty when there is no description or no photo; all zero when the description names a
    // layout that cannot be drawn.
    static QByteArray rgbaBitmapDataWithObjectMatchingPoperties(const QVariant& source,
                                                                const QVariantMap& properties,
                                                                Error* error = nullptr);

    // An image copied from raw bitmap data described by "width", "height", "bitsPerComponent"
    // (default 16), "alphaInfo" (taken as the whole bitmap-information word, default 1) and
    // "colorSpace" (default sRGB). Bytes per row = data length / height. Null for empty data, a zero
    // size or a layout not supported (RGB 8 or 16 bits with alpha kind 1, 3 or 5; RGB 16 bits with 0;
    // grey 8 or 16 bits with 0).
    static QImage imageFromBitmapData(const QByteArray& data, const QVariantMap& properties);

    // Grey images over planes (8-bit: Format_Grayscale8, 16-bit native words: Format_Grayscale16).
    static QImage imageFromBufferPlanar8(const Plane& plane);
    static QImage imageFromBufferPlanar16(const Plane& plane);

    // Channel 0..3 (red, green, blue, alpha) of an RGBA bitmap as a 16-bit grey image, or converted to
    // 8 bits (rounded to nearest). Null when the data is too short for width × height.
    static QImage imageFromChannel(int channel, const QByteArray& data, int width, int height,
                                   int bitsPerComponent);
    static QImage imageFromChannelConvertTo8Bit(int channel, const QByteArray& data, int width, int height,
                                                int bitsPerComponent, bool convertTo8Bit);

    // The alpha of an RGBA bitmap as an 8-bit black-and-white image: only fully opaque pixels white.
    static QImage imageMaskFromdataBuffer(const QByteArray& data, int width, int height, int bitsPerComponent);

    // The image cut out by a grey mask (white keeps, black removes, grey keeps partly), as 8-bit
    // premultiplied RGBA (Format_RGBA8888_Premultiplied). A mask of another size is stretched over the
    // image. The image itself when the mask or the image is null.
    static QImage image(const QImage& image, const QImage& maskingImage);

    // tiffDataFromImage(image(image, maskingImage)), written straight into the reply for a 16-bit
    // photo and an 8-bit mask of its size, without the cut-out image in between.
    static QByteArray maskedImageTiffData(const QImage& image, const QImage& maskingImage);
};

// TIFF data holding exactly one image, uncompressed: grey images as grey, images with alpha as RGBA
// with associated alpha (8 or 16 bits as the image has them), others as RGB; colour images carry the
// sRGB profile, the colour space every photo is converted to. Empty for a null image or when
// encoding fails.
QByteArray tiffDataFromImage(const QImage& image);
