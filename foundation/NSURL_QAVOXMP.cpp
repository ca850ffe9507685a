/*
 * Ties the general XMP functions for images to one fixed namespace, prefix and property name, so
 * that reads and writes meet at the same place. Calls that work on a URL are passed straight on to
 * MRVKLN_Extras_NSURL_Image. Only the read from memory decides something itself: it tries a quick
 * reader for JPEG data before the general one.
 */
#include "NSURL_QAVOXMP.h"

#include "ImageMetadata.h"
#include "JpegSegments.h"
#include "MRVKLN_Extras_NSURL_Image.h"
#include "MRVKLN_PropertyListText.h"

// The same in every program that reads or writes the record (station, keying service, helper).
const QString NSURL_QAVOXMP::kNamespaceURI = QStringLiteral("http://ns.vantorel.com/qavo/1.0/");
const QString NSURL_QAVOXMP::kPrefix = QStringLiteral("qavo");
const QString NSURL_QAVOXMP::kName = QStringLiteral("image_attr");

std::optional<QVariantMap> NSURL_QAVOXMP::qavoXMP(const QUrl& url)
{
    return MRVKLN_Extras_NSURL_Image::imageXMPForPrefix(url, kPrefix, kName);
}

// A JPEG head's record is read by the small packet reader where it can tell; exiv2 reads the rest.
std::optional<QVariantMap> NSURL_QAVOXMP::qavoXMPInData(const QByteArray& data, const QUrl& url)
{
    if (JpegSegments::isJpeg(data)) {
        // Converted once, on the first JPEG, and shared by later calls.
        static const QByteArray namespaceUri = kNamespaceURI.toUtf8(), prefix = kPrefix.toUtf8(), name = kName.toUtf8();
        // Three outcomes: no value means the quick reader cannot tell, and the general reader
        // below takes over; an empty text means there is no record and ends the search; any other
        // text is decoded, and the result is final even if it holds no dictionary.
        if (const std::optional<QString> text = ImageMetadata::plainXmpTextInJpegHead(data, namespaceUri, prefix, name)) {
            if (text->isEmpty())
                return std::nullopt;
            return MRVKLN_PropertyListText::fromBase64EncodedString(*text);
        }
    }
    return MRVKLN_Extras_NSURL_Image::imageXMPForPrefixInData(data, url, kPrefix, kName);
}

bool NSURL_QAVOXMP::setQavoXMP(const QUrl& url, const std::optional<QVariantMap>& dictionary, Error* error)
{
    return setQavoXMPPreservingModificationDate(url, dictionary, true, error);
}

bool NSURL_QAVOXMP::setQavoXMPPreservingModificationDate(const QUrl& url, const std::optional<QVariantMap>& dictionary,
                                                         bool preservingModificationDate, Error* error)
{
    return MRVKLN_Extras_NSURL_Image::setImageXMP(url, dictionary, kNamespaceURI, kPrefix, kName,
                                                  preservingModificationDate, error);
}

bool NSURL_QAVOXMP::updateQavoXMP(const QUrl& url, const std::function<void(QVariantMap&)>& change,
                                  bool preservingModificationDate, Error* error)
{
    return MRVKLN_Extras_NSURL_Image::updateImageXMP(url, kNamespaceURI, kPrefix, kName, change,
                                                     preservingModificationDate, error);
}
