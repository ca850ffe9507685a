#pragma once

#include "Error.h"
#include "ImageMetadata.h"
#include "MRVKLN_VNImage.h"

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// The image operations of the file-URL additions: XMP records stored in a photo, the rewrite that
// every metadata change of a file goes through, the repair of PNG files without an XMP container,
// and orientation, oriented size and capture date.
//
// Every rewrite replaces the whole file atomically (see ImageFileRewriter) under a per-file lock and
// never re-encodes the image data. "Preserving the modification date" sets it back after the
// rewrite; the creation (birth) date cannot be set on Linux and is left to the file system.
// Failures are logged with the system's messages and answered to the caller.
class MRVKLN_Extras_NSURL_Image
{
public:
    static const QString kErrorDomain;                // "MRVKLN_ImageErrors"
    static constexpr qint64 kNotAnImageError = 1;     // missing, or not an image type
    static constexpr qint64 kSerializeError = 2;      // the record is not a property list
    static constexpr qint64 kRewriteError = 3;        // the metadata could not be written
    static constexpr qint64 kValueDroppedError = 4;   // written, but not in the file afterwards
    static constexpr qint64 kInvalidArgumentError = 5;

    // The record at "<prefix>:<name>" (Base64 of a binary property list), or nothing when the file
    // has none, is not an image, or the text is not a dictionary.
    static std::optional<QVariantMap> imageXMPForPrefix(const QUrl& url, const QString& prefix, const QString& name);
    // The same record read from bytes already in memory: the whole file or a JPEG's head (up to its
    // first scan); `url` only names them in the log.
    static std::optional<QVariantMap> imageXMPForPrefixInData(const QByteArray& data, const QUrl& url,
                                                              const QString& prefix, const QString& name);
    // Replaces the record; no dictionary stores an empty one.
    static bool setImageXMP(const QUrl& url, const std::optional<QVariantMap>& dictionary, const QString& namespaceUri,
                            const QString& prefix, const QString& name, bool preservingModificationDate,
                            Error* error = nullptr);
    // Reads the record, lets `change` edit it and writes it back, all under the file's lock, so
    // that writers in other threads and processes do not lose each other's keys.
    static bool updateImageXMP(const QUrl& url, const QString& namespaceUri, const QString& prefix, const QString& name,
                               const std::function<void(QVariantMap& record)>& change, bool preservingModificationDate,
                               Error* error = nullptr);

    // Rewrites the image with the changes applied, into `destination` (the file itself when empty).
    static bool changeImageProperties(const QUrl& url, const ImageMetadata::Changes& properties, const QUrl& destination,
                                      bool preservingModificationDate, Error* error = nullptr);

    // Puts an empty XMP container before the first IDAT chunk of a PNG that has none; true when
    // the file was changed.
    static bool repairPNGMetadataContainerPreservingModificationDate(const QUrl& url, bool preservingModificationDate);
    // The PNG's bytes with that container added; empty when the repair does not apply.
    static QByteArray pngWithMetadataContainer(const QByteArray& png);

    // The first image's properties: "PixelWidth", "PixelHeight", "Orientation" (when stored) and
    // "{Exif}" with "DateTimeOriginal" (when stored). Empty for files that are not images.
    static QVariantMap imageProperties(const QUrl& url);

    // Orientation 1..8, or an invalid value when the file has none.
    static QVariant imageOrientation(const QUrl& url);
    // The pixel size with the orientation applied; 0 x 0 when the file is not a readable image.
    static QSize imageOrientedSize(const QUrl& url);
    static bool imageIsLandscape(const QUrl& url);
    static bool imageIsLandscapeOrSquare(const QUrl& url);
    // Writes an orientation of 1..8 (dates preserved), then sets the modification date to now
    // whatever the value was. False when the value is out of range or the rewrite failed.
    static bool setImageOrientation(const QUrl& url, const QVariant& orientation, Error* error = nullptr);
    static bool setImageOrientationSavingToDestination(const QUrl& url, const QVariant& orientation,
                                                       const QUrl& destination, Error* error = nullptr);

    // The EXIF capture date, or an invalid date.
    static QDateTime imageDateAndTime(const QUrl& url);
    // Only a date value is written (dates of the file preserved); anything else is ignored.
    static bool setImageDateAndTime(const QUrl& url, const QVariant& date, Error* error = nullptr);
    static bool setImageDate(const QUrl& url, const QVariant& date, const QUrl& destination, Error* error = nullptr);

    // A neutral image of a few documents, shown until a real thumbnail is rendered.
    static QImage thumbnail();

    // The file's first picture at full size, upright as its orientation says; null when the file
    // gives no picture.
    static QImage asCGImage(const QUrl& url);
    // asCGImage cut out by a grey mask stretched over the whole picture: it shows where the mask is
    // white and stays clear where it is black. asCGImage itself without a mask.
    static QImage asCGImageWithMaskingImage(const QUrl& url, const QImage& mask);
    // An upright thumbnail whose longer side is at most the larger side of `size`, made from the
    // full picture (a JPEG decoded DCT-scaled), never from a thumbnail embedded in the file; null
    // when the file gives no picture.
    static QImage thumbnailImageWithMaxSize(const QUrl& url, QSizeF size);
    // Background removal of the file (MRVKLN_VNImage): the request handler made for it, or null
    // when the file gives no picture, in which case `result` has been called with the error.
    static std::shared_ptr<MRVKLN_VNImageRequestHandler> imageWithOptions(const QUrl& url, const QVariantMap& options,
                                                                          const MRVKLN_VNImage::Result& result);

    // Whether the file ends with the JPEG end-of-image marker FF D9; the fast form reads only the
    // last two bytes.
    static bool isValidJPEGFile(const QUrl& url);
    static bool isValidJPEGFileFaster(const QUrl& url);
};
