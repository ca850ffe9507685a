#pragma once

#include "Error.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <optional>

// Photo metadata (EXIF, XMP) of JPEG, PNG and TIFF files, read and rewritten through exiv2 without
// decoding or re-encoding the image data. exiv2 is not re-entrant: every call into it is serialised
// behind one lock here, and every exiv2 exception becomes an Error.
//
// In a JPEG, XMP larger than one segment is read and written as extended XMP (the XMP
// specification's chunks of a second packet named by its MD5 digest), and the embedded colour
// profile is never handed to exiv2: it goes over byte for byte, so a damaged profile neither blocks
// a write nor hides the file's size, which comes from the frame header.
class ImageMetadata
{
public:
    static const QString kErrorDomain;             // "QAVO_ImageIO"
    static constexpr qint64 kUnreadableError = 1;  // not an image exiv2 knows, or a damaged one
    static constexpr qint64 kUnwritableError = 2;  // the metadata could not be written into the image

    // A simple XMP text property; the namespace is registered for the prefix when written.
    struct XmpText
    {
        QString namespaceUri;
        QString prefix;
        QString name;
        QString value;
    };

    // The EXIF fields written with every rendered image.
    struct ExifFields
    {
        std::optional<QString> userComment;          // with the 8-byte character-code prefix of its kind
        std::optional<QString> makerNote;
        std::optional<QDateTime> dateTimeDigitized;  // stored as local time
        std::optional<double> resolution;            // dots per inch, both ways
    };

    // What a rewrite changes; everything else in the file is kept.
    struct Changes
    {
        QList<XmpText> xmpTexts;
        std::optional<int> orientation;           // EXIF orientation 1..8
        std::optional<QDateTime> dateTimeOriginal; // stored as local time, as cameras do
        ExifFields exif;
    };

    // What callers ask of a photo without decoding it.
    struct Properties
    {
        QSize pixelSize;             // as stored, before the orientation is applied
        int orientation = 0;         // 0 when the file has none
        QDateTime dateTimeOriginal;  // invalid when the file has none
    };

    // The text at "<prefix>:<name>" in the file's XMP: null when absent, or on error (*error set).
    static QString xmpText(const QString& path, const QString& prefix, const QString& name, Error* error = nullptr);
    static QString xmpTextInData(const QByteArray& data, const QString& prefix, const QString& name,
                                 Error* error = nullptr);
    // The same text read from a JPEG head without exiv2, where its one XMP packet is plain enough
    // (XmpPacketText): a null text when the head holds no such property, nothing when only exiv2
    // can tell (no JPEG head, extended XMP, XMP inside the EXIF, several packets, a packet the small
    // reader does not take). Many heads are read this way side by side, without the lock.
    static std::optional<QString> plainXmpTextInJpegHead(const QByteArray& head, QByteArrayView namespaceUri,
                                                         QByteArrayView prefix, QByteArrayView name);

    static bool properties(const QString& path, Properties* properties, Error* error = nullptr);

    // The metadata of image data as property dictionaries: "{Exif}" (the photo tags by their names,
    // "UserComment" without its character-code prefix), "{TIFF}" (the image tags), "{ExifAux}"
    // (the camera body's "SerialNumber", "LensModel", "LensSerialNumber", "LensInfo"), "{IPTC}"
    // (data sets by their names; repeated ones as lists) and "{PNG}" (a PNG's "Description"); empty
    // ones are left out, and each keeps at most 4096 entries.
    static QVariantMap exifDictionaries(const QByteArray& data);
    // The metadata as "prefix:name" → text: XMP as stored, EXIF under its XMP names ("tiff:Orientation",
    // "exif:UserComment", ...), XMP first where both hold a name.
    static QVariantMap metadataTree(const QByteArray& data);

    // The file's bytes with the changes applied, as pieces to be written one after another; empty on
    // failure (*error set). The JPEG scan data is passed on as a slice of `data` (not copied), so
    // `data` must outlive the pieces.
    static QByteArrayList rewrite(const QByteArray& data, const Changes& changes, Error* error = nullptr);
};
