#pragma once

#include "Error.h"
#include "ImageSource.h"
#include "MRVKLN_AttributedString.h"
#include "VNBarcodeObservation.h"

#include <QColor>
#include <QColorSpace>
#include <QImage>
#include <QLatin1String>
#include <QList>
#include <QMutex>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTransform>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class CIFilter;
class QPainter;

// The in-house image object: one picture (a bitmap, a photo file or encoded data read lazily
// through ImageSource, or a text) with the settings it draws itself with into a shared canvas:
// destination rectangle, contents gravity, crop, two rotations, a forced orientation, border,
// shadow, background colour and a chain of image filters. The template renderer makes one per
// layer, hands it the canvas and the layer's settings and calls draw().
//
// Coordinates are those of the drawing model: origin at the bottom left of the canvas, y upwards.
// They are converted to Qt's top-left system once, where the canvas is painted. Crop rectangles are
// given in the shown (oriented) picture with the origin at its top left.
//
// Orientation: all eight EXIF values are honoured, mirrors included, and 5 to 8 exchange width
// and height everywhere (sizes, crops, drawing), through platform/imageio's one orientation table.
//
// Threads: every setting is read and written whole under the object's lock; the picture and its
// metadata are decoded once, when first needed, under a lock of their own. An object and the
// canvas it draws into are used by one thread at a time while drawing.
class MRVKLN_Image
{
public:
    // A canvas: a premultiplied RGBA bitmap (Format_RGBA8888_Premultiplied) shared by reference
    // between the objects that draw into it.
    using Canvas = std::shared_ptr<QImage>;
    using Filters = QList<std::shared_ptr<CIFilter>>;

    // The one contents gravity told apart from all others: fit inside the destination.
    static inline constexpr QLatin1String kCAGravityResizeAspect{"resizeAspect"};
    static inline constexpr QLatin1String kCAGravityResizeAspectFill{"resizeAspectFill"};

    // Alpha layouts (alphaInfo).
    static constexpr int kAlphaPremultipliedLast = 1;
    static constexpr int kAlphaNoneSkipLast = 5;

    // --- construction ---------------------------------------------------------------------------

    MRVKLN_Image();                                                   // nothing to draw
    explicit MRVKLN_Image(const ImageSource& source);                 // the source's first picture
    MRVKLN_Image(const QImage& image, const QVariantMap& metaData);   // a bitmap; an empty object without one
    explicit MRVKLN_Image(const MRVKLN_AttributedString& string);     // a text; an empty object without one
    ~MRVKLN_Image();
    MRVKLN_Image(const MRVKLN_Image&) = delete;
    MRVKLN_Image& operator=(const MRVKLN_Image&) = delete;

    static std::shared_ptr<MRVKLN_Image> image();
    // A bitmap (QImage), a path, a file URL or encoded data, or the name of an image among the
    // application's resources; nothing for anything else.
    static std::shared_ptr<MRVKLN_Image> imageWithObject(const QVariant& object);
    // A text object from a QString or an MRVKLN_AttributedString (its attributes replaced by the
    // given ones when there are any); nothing for anything else.
    static std::shared_ptr<MRVKLN_Image> imageWithDrawingString(const QVariant& string, const QVariantMap& attributes);

    // --- picture, sizes and orientation (decoded on first use) ----------------------------------

    QImage cgImage();                  // the stored picture at full size; null when there is none
    QVariantMap metaData();            // the picture's properties (ImageSource keys)
    QSizeF size();                     // stored pixel size, from the metadata when there is any
    QSizeF actualSize();               // the bitmap's pixel size (from the header while not decoded)
    int orientationNatural();          // the metadata's orientation, 1 when none
    int orientation();                 // orientationForced when set, else orientationNatural
    static QSizeF orientedSizeForOrientation(const QVariant& orientation, QSizeF size);
    QSizeF orientedSizeForSize(QSizeF size);
    QSizeF orientedSize();
    QSizeF naturalOrientedSize();
    QColorSpace colorSpace();          // always sRGB: every picture is decoded into it
    int colorSpaceModel();             // the stored picture's model: 0 monochrome, 1 RGB, 2 CMYK
    int alphaInfo();
    bool isText() const;

    // Alpha frames are not computed: none, and the zero rectangle.
    QList<QRectF> alphaFrames() const { return {}; }
    QRectF largestAlphaFrame() const { return {}; }
    QRectF alphaFrame() const { return largestAlphaFrame(); }

    // --- drawing context ------------------------------------------------------------------------

    // A new transparent canvas of the size (truncated to whole pixels), kept as this object's
    // context; nothing (logged, the old context dropped) for a width or height of 0 or less.
    Canvas drawingContextWithCanvasSize(QSizeF size);
    void setDrawingContext(const Canvas& canvas);
    Canvas drawingContext();           // logs when there is none
    QSizeF drawingContextSize();

    // --- settings -------------------------------------------------------------------------------

    QRectF destinationRect() const;
    void setDestinationRect(const QRectF& rect);
    bool hasShadow() const;
    void setHasShadow(bool value);
    QSizeF shadowOffset() const;
    void setShadowOffset(QSizeF offset);
    double shadowBlur() const;
    void setShadowBlur(double blur);
    QString shadowColorCode() const;
    void setShadowColorCode(const QString& code);
    bool hasBorder() const;
    void setHasBorder(bool value);
    bool borderClipsContent() const;
    void setBorderClipsContent(bool value);
    double borderWidth() const;
    void setBorderWidth(double width);
    QString borderColorCode() const;
    void setBorderColorCode(const QString& code);
    QString backgroundColorCode() const;
    void setBackgroundColorCode(const QString& code);
    bool applyImageFilters() const;
    void setApplyImageFilters(bool value);
    bool isNormalizedCropRect() const;
    void setIsNormalizedCropRect(bool value);
    QVariant orientationForced() const;
    void setOrientationForced(const QVariant& orientation);
    QString contentsGravity() const;
    void setContentsGravity(const QString& gravity);
    QVariant rotationBeforeCrop() const;
    void setRotationBeforeCrop(const QVariant& radians);
    QVariant rotation() const;
    void setRotation(const QVariant& radians);
    Filters imageFilters() const;
    void setImageFilters(const Filters& filters);
    QRectF cropRect() const;
    void setCropRect(const QRectF& rect);

    static QPointF normalizedPoint(QPointF point, QSizeF size);
    static QPointF denormalizedPoint(QPointF point, QSizeF size);

    // --- class operations on files and data ----------------------------------------------------
    // An "object" is a path (not a folder), a file URL or encoded image data.

    static ImageSource CGImageSourceCreateWithObject(const QVariant& object, const QVariantMap& options);
    static ImageSource createCGImageSourceFromObject(const QVariant& object);
    // The first picture, upright as stored (not turned); its properties when asked (cleared first).
    static QImage createCGImageFromObject(const QVariant& object, QVariantMap* properties = nullptr);
    // Every picture of the file in index order, synchronously: (bitmap, index, properties).
    static void imageFromObject(const QVariant& object,
                                const std::function<void(const QImage&, int, const QVariantMap&)>& reply);
    static QVariantMap metaDataForImageSource(const ImageSource& source);
    // The orientation in a metadata tree ("tiff:Orientation" holding a non-empty text), or nothing.
    static QVariant tiffOrientationForMetadata(const QVariantMap& metadata);
    static QVariant orientationForImage(const QVariant& object);
    // π for 3, π/2 for 6, −π/2 for 8, nothing for the others.
    static QVariant rotationForImage(const QVariant& object);
    static QVariant rotationForImageMetaData(const QVariantMap& properties);
    static QTransform drawingTransformForImage(const QVariant& object);
    static QSizeF sizeForImageMetaData(const QVariantMap& properties, bool oriented);
    static QSizeF sizeForImageMetaData(const QVariantMap& properties);
    static QSizeF orientedSizeForImageMetaData(const QVariantMap& properties);
    static QSizeF sizeForImage(const QVariant& object);
    static QSizeF sizeForImage(MRVKLN_Image& image);
    static QSizeF orientedSizeForImage(const QVariant& object);
    static QSizeF orientedSizeForImage(MRVKLN_Image& image);

    // --- orientation transforms and crop --------------------------------------------------------

    static QRectF transformedRect(const QRectF& rect, QSizeF imageSize, int orientation);
    static QRectF reverseTransformedRect(const QRectF& rect, QSizeF imageSize, int orientation);

    // Where the crop puts the whole stored picture: an output of `outputSize` (the destination's
    // size, exchanged for orientations 5 to 8) in the stored orientation, in which the picture is
    // drawn into `pictureRect` (origin bottom left).
    struct CropPlacement
    {
        QSizeF outputSize;
        QRectF pictureRect;
        bool aspectCorrected = false;   // the shape of the crop would have distorted the picture
    };
    static CropPlacement cropPlacement(QSizeF destination, QSizeF orientedSize, const QRectF& cropRect,
                                       bool isNormalized, int orientation, bool fitsInside);

    // The picture cut and turned for the current destination: a new bitmap of the destination's
    // pixel size in the stored orientation, the bitmap itself when no crop applies, or null.
    QImage croppedThisImage();
    static QString strForColorSpaceModel(int model);

    // --- drawing --------------------------------------------------------------------------------

    void draw();
    void drawBorderforFrame(const QRectF& frame, double width, const QColor& color, double corner);
    // A bitmap of the whole picture whose longer side is m (the caller's).
    QImage copyWithMaxDimension(double m);
    QImage resampleWithSize(QSizeF size, const QString& gravity, bool strict);

    // --- bitmaps and PDF pages ------------------------------------------------------------------

    // The upright picture as 16-bit premultiplied RGBA, 8 × width bytes a row of little-endian
    // words, top row first (the keying service's bitmaps); `properties` gets "width", "height",
    // "bitsPerComponent", "alphaInfo" and "colorSpace". Empty when nothing can be read.
    static QByteArray rgbaBitmapDataWithObject(const QVariant& object, QVariantMap* properties = nullptr);
    // The first page of a PDF file fitted into a canvas of `size`, over the background colour, at
    // the opacity, with the label in the lower right corner.
    static std::shared_ptr<MRVKLN_Image> imageWithPDFObject(const QVariant& object, QSizeF size, const QVariant& alpha,
                                                            const QString& backgroundColorCode, const QVariant& label,
                                                            Error* error = nullptr);
    static std::shared_ptr<MRVKLN_Image> imageWithPDFObject(const QVariant& object, QSizeF size, const QVariant& alpha,
                                                            const QString& backgroundColorCode, Error* error = nullptr);

    // --- writing --------------------------------------------------------------------------------

    static inline constexpr QLatin1String kExifCommentOption{"mrvklnImage_exifComment"};
    static inline constexpr QLatin1String kExifNoteOption{"mrvklnImage_exifNote"};
    static inline constexpr QLatin1String kDownsampleOption{"mrvklnImage_downsample"};
    static inline constexpr QLatin1String kMaxPixelLengthOption{"mrvklnImage_maxPixelLength"};
    static inline constexpr QLatin1String kOverwriteExistingFileOption{"mrvklnImage_overwriteExistingFile"};
    static inline constexpr QLatin1String kLossyCompressionQualityOption{"mrvklnImage_lossyCompressionQuality"};
    static inline constexpr QLatin1String kUTTypeOption{"mrvklnImage_utType"};
    // The platform's keys that stand in when ours are absent.
    static inline constexpr QLatin1String kCGImagePropertyExifUserComment{"UserComment"};
    static inline constexpr QLatin1String kCGImagePropertyExifMakerNote{"MakerNote"};
    static inline constexpr QLatin1String kCGImageDestinationLossyCompressionQuality{"kCGImageDestinationLossyCompressionQuality"};

    // Writes the bitmap to a path, a file URL or a list of them; answers the URL written last, or
    // nothing when the last destination failed. Every failure is logged; the first one is handed
    // back.
    static QUrl writeImage(const QImage& image, const QVariant& destination, const QVariantMap& options,
                           Error* error = nullptr);
    static QUrl writeImage(const QImage& image, const QVariant& destination, Error* error = nullptr);
    // Copies an image file with the EXIF user comment set, rewriting only its metadata.
    static bool writeImageFile(const QVariant& source, const QVariant& destination, const QString& comment,
                               bool overwriteExisting, Error* error = nullptr);
    static bool setEXIFUserComment(const QString& comment, const QVariant& image, Error* error = nullptr);
    static QVariant getEXIFUserCommentForImage(const QVariant& object);
    static bool makeEnclosingDirectoryForFileURL(const QUrl& url, Error* error = nullptr);
    static QUrl URLWithoutOverwriting(const QUrl& url);

    // --- barcodes in photos ---------------------------------------------------------------------
    // An "object" here is a path string or a file URL; anything else finds nothing.

    using BarcodeResult = std::function<void(const VNBarcodeObservations& observations, const Error& error)>;
    // Every barcode of every symbology, synchronously on the calling thread: first in a copy of
    // about 2 megapixels, at full size only when that finds nothing. At most kMaxBarcodes.
    static void detectBarcodesInImage(const QVariant& object, const BarcodeResult& result);
    static VNBarcodeObservations detectBarcodesInImage(const QVariant& object, Error* error = nullptr);
    // The message of the first QR code in the picture (further ones are logged), or nothing.
    static QVariant decodedBarcodeImage(const QVariant& object);
    static constexpr int kMaxBarcodes = 64;

    // --- check boxes of the mark commands (main thread: they are drawn by the widget style) ---

    static constexpr int kCheckBoxStateMixed = -1;   // and 0 off, 1 on
    // One small check box in the state (1 on, 0 off, -1 mixed), at the screen's pixel ratio.
    static QImage checkBoxImage(int state);
    // A row of check boxes for a mark command over `maxImages` images: 14 points a box for up to
    // four images, 72 points (four boxes and "…") from five on, 16 points high. State -1 stands for
    // a range: off, on, "…", on, off.
    static QImage iconMarkImages(int state, quint64 maxImages);

private:
    struct Settings;
    Settings settings() const;
    // The stored picture to draw for a placement: the full bitmap when there is one, else a
    // DCT-reduced decode that still covers `drawnSize`.
    QImage pictureCovering(QSizeF drawnSize);
    QSizeF storedPixelSize();
    void paintContent(QPainter& painter, const Settings& settings, const QRectF& outer, QRectF rect,
                      const QImage& picture);
    void paintShadow(QPainter& painter, const Settings& settings, const QRectF& outer, const QRectF& rect,
                     const QImage& picture);
    void paintText(QPainter& painter, const QRectF& rect);

    struct Picture;
    std::unique_ptr<Picture> p;
    std::unique_ptr<Settings> s;
    mutable QMutex m_settingsMutex;
};
