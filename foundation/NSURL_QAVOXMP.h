#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <optional>

// The per-image settings record: a dictionary kept in the photo's own XMP, as the property
// "qavo:image_attr" holding one line of Base64 of a binary property list, so that it travels with
// the file. Its keys belong to the parts that write them.
//
// Reads open the file, writes rewrite it (atomically, pixels untouched); nothing is cached. A write
// replaces the whole record, so a caller that changes some keys uses updateQavoXMP(), which holds the
// file's lock from the read to the write and so loses no key written meanwhile by another thread or
// process.
class NSURL_QAVOXMP
{
public:
    static const QString kNamespaceURI; // "http://ns.vantorel.com/qavo/1.0/"
    static const QString kPrefix;       // "qavo"
    static const QString kName;         // "image_attr"

    // The record, or nothing when the file has none, is not an image, or the value is no dictionary.
    static std::optional<QVariantMap> qavoXMP(const QUrl& url);
    // The record read from the file's bytes already in memory (the whole file, or a JPEG's head up
    // to its first scan), so that a reader who needs more of the head reads it once.
    static std::optional<QVariantMap> qavoXMPInData(const QByteArray& data, const QUrl& url);
    // Replaces the record (no dictionary stores an empty one), keeping the modification date.
    static bool setQavoXMP(const QUrl& url, const std::optional<QVariantMap>& dictionary, Error* error = nullptr);
    static bool setQavoXMPPreservingModificationDate(const QUrl& url, const std::optional<QVariantMap>& dictionary,
                                                     bool preservingModificationDate, Error* error = nullptr);
    // Read, change and write back under the file's lock.
    static bool updateQavoXMP(const QUrl& url, const std::function<void(QVariantMap& record)>& change,
                              bool preservingModificationDate = true, Error* error = nullptr);
};
