#pragma once

#include "Error.h"

#include <QByteArray>
#include <QImage>
#include <QLatin1String>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>

// A picture file opened for reading: JPEG, PNG, TIFF (every page), camera raw (through libraw) and
// the few other formats Qt reads (GIF, BMP). The one decoder of the programs: the station's image
// objects, thumbnails and bitmaps and the keying service all read photos through it.
//
// Opening reads the file's bytes (regular files only, at most kMaxFileBytes) and identifies the
// format; headers are read when first asked, pixels only by decode(). Every picture comes out in
// sRGB, premultiplied: CMYK, grey and photos with an embedded profile are converted through lcms2.
// Readers are bounds-safe: truncated or hostile files and pictures larger than kMaxPixels give an
// Error (domain Error::kCocoaDomain, codes below), never a crash or an unbounded allocation.
// Embedded thumbnails are never used: every decode is made from the full picture.
//
// Copies share the opened file; a source may be used from several threads at once.
class ImageSource
{
public:
    // Error codes (domain Error::kCocoaDomain), those of the platform's file reading.
    static constexpr qint64 kErrorUnreadable = 256;    // the file cannot be opened or read
    static constexpr qint64 kErrorCorrupt = 259;       // not a picture we read, truncated or damaged
    static constexpr qint64 kErrorNoSuchFile = 260;
    static constexpr qint64 kErrorUnsupported = 262;   // not a path, file URL or data; not a regular file
    static constexpr qint64 kErrorTooLarge = 263;      // more than kMaxPixels, kMaxSide or kMaxFileBytes

    static constexpr qint64 kMaxPixels = 120'000'000;
    static constexpr int kMaxSide = 65535;
    static constexpr qint64 kMaxFileBytes = 1024LL * 1024 * 1024;
    static constexpr int kMaxPages = 1000;             // TIFF pages counted and offered
    static constexpr int kMaxProgressiveScans = 1000;  // a JPEG with more is refused as damaged

    // Keys of the property dictionary of one picture.
    static const QString kPixelWidthKey;     // "PixelWidth": stored width in pixels
    static const QString kPixelHeightKey;    // "PixelHeight"
    static const QString kOrientationKey;    // "Orientation": EXIF 1..8, absent when the file has none
    static const QString kDepthKey;          // "Depth": bits per sample
    static const QString kHasAlphaKey;       // "HasAlpha"
    static const QString kColorModelKey;     // "ColorModel": kColorModelRGB, Gray or CMYK
    static const QString kProfileNameKey;    // "ProfileName": the embedded profile's description
    static const QString kDPIWidthKey;       // "DPIWidth"
    static const QString kDPIHeightKey;      // "DPIHeight"
    static const QString kExifDictionaryKey; // "{Exif}": EXIF photo tags by their names
    static const QString kTIFFDictionaryKey; // "{TIFF}": EXIF image tags (Make, Model, Orientation...)
    static const QString kExifAuxDictionaryKey; // "{ExifAux}": SerialNumber, LensModel, LensSerialNumber, LensInfo
    static const QString kIPTCDictionaryKey;    // "{IPTC}": IPTC data sets by their names
    static const QString kPNGDictionaryKey;     // "{PNG}": a PNG's Description
    static const QString kColorModelRGB;     // "RGB"
    static const QString kColorModelGray;    // "Gray"
    static const QString kColorModelCMYK;    // "CMYK"

    enum class PixelFormat {
        RGBA8,    // QImage::Format_RGBA8888_Premultiplied
        RGBA16,   // QImage::Format_RGBA64_Premultiplied: four little-endian 16-bit words a pixel
    };

    struct DecodeOptions
    {
        DecodeOptions() = default;
        DecodeOptions(int index, bool upright, int reduction = 1, PixelFormat format = PixelFormat::RGBA8)
            : index(index), upright(upright), reduction(reduction), format(format)
        {
        }

        int index = 0;                 // the page of a multi-page file
        bool upright = false;          // turned and mirrored as the orientation value says
        int reduction = 1;             // 1, 2, 4 or 8: a JPEG is decoded at that fraction (DCT
                                       // scaling), a camera raw at half size from 2; others ignore it
        PixelFormat format = PixelFormat::RGBA8;
        // Where 16-bit pixels go: a buffer of the given size (uninitialised), for a caller that
        // keeps its photo-sized buffers; a new one (huge pages advised) when not set.
        std::function<QByteArray(qsizetype bytes)> allocate;
    };

    // Decoded pixels: rows top first, exactly bytesPerRow apart (4 or 8 times the width). 16-bit
    // pixels are a byte array (the keying service's bitmaps); 8-bit ones an image over a block
    // that goes back to a pool of reusable buffers when the image is gone.
    struct Raster
    {
        int width = 0;
        int height = 0;
        qsizetype bytesPerRow = 0;
        PixelFormat format = PixelFormat::RGBA8;
        QByteArray pixels;   // RGBA16
        QImage picture;      // RGBA8

        bool isNull() const { return pixels.isEmpty() && picture.isNull(); }
        // Allocates the pixels for the size and format (contents undefined), 16-bit ones through
        // `allocate` when it is set; null when it cannot.
        uchar* allocate(int width, int height, PixelFormat format,
                        const std::function<QByteArray(qsizetype)>& allocate = {});
        // The pixels as an image (shared with the raster, not copied).
        QImage image() const;
    };

    // Keys of a raster's description, as the keying service and the colour samplers read it.
    static const QString kBitmapWidthKey;            // "width"
    static const QString kBitmapHeightKey;           // "height"
    static const QString kBitmapBytesPerRowKey;      // "bytesPerRow"
    static const QString kBitmapBitsPerComponentKey; // "bitsPerComponent"
    static const QString kBitmapAlphaInfoKey;        // "alphaInfo": 1, premultiplied last
    static const QString kBitmapColorSpaceKey;       // "colorSpace": "sRGB"
    static const QString kBitmapInfoKey;             // "bitmapInfo": alpha kind | 16-bit little-endian 0x1000
    static const QString kColorSpaceSRGB;            // "sRGB"
    static QVariantMap bitmapProperties(const Raster& raster);

    ImageSource();
    ~ImageSource();
    ImageSource(const ImageSource&);
    ImageSource& operator=(const ImageSource&);

    // A path (a regular file, not a folder), a file URL or the bytes of a picture file; anything
    // else is refused with kErrorUnsupported. An invalid source on failure.
    static ImageSource openObject(const QVariant& object, Error* error = nullptr);
    static ImageSource openFile(const QString& path, Error* error = nullptr);
    static ImageSource openData(const QByteArray& data, Error* error = nullptr);

    bool isValid() const;
    // The file's type identifier ("public.jpeg", "public.png", "public.tiff",
    // "public.camera-raw-image", ...), empty for an invalid source.
    QString typeIdentifier() const;
    // The number of pictures: the pages of a TIFF (at most kMaxPages), 1 for the others, 0 when
    // the file's headers cannot be read.
    int count() const;

    // The properties of one picture (keys above); empty when it cannot be read.
    QVariantMap properties(int index = 0) const;
    // The file's metadata as "prefix:name" → text, EXIF given under its XMP names ("tiff:Orientation",
    // "exif:UserComment", ...), XMP as stored.
    QVariantMap metadata() const;
    QSize pixelSize(int index = 0) const;
    int orientation(int index = 0) const;   // 0 when the picture has none

    Raster decodeRaster(const DecodeOptions& options, Error* error = nullptr) const;
    QImage decode(const DecodeOptions& options, Error* error = nullptr) const;

    // The largest reduction (1, 2, 4 or 8) at which a picture stored at `stored` still gives at
    // least `wanted` pixels each way; 1 unless at most half of the stored size is wanted.
    static int reductionFor(QSize stored, QSizeF wanted);
    // The size a reduction decodes to (rounded up, as the JPEG decoder does).
    static QSize reducedSize(QSize stored, int reduction);

    // The encoded bytes the source was opened on.
    QByteArray data() const;

    // The bytes of a regular file of at most kMaxFileBytes (a FIFO, a folder or a device is
    // refused without blocking), with the error codes above.
    static bool readRegularFile(const QString& path, QByteArray* bytes, Error* error = nullptr);

private:
    struct Shared;
    std::shared_ptr<Shared> d;
};
