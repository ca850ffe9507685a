#pragma once

#include <QByteArrayView>
#include <QString>

// One simple text property of an XMP packet, read by a small bounded walk of the packet's XML
// instead of the XMP toolkit's full parse: a browser reads the settings record of thousands of
// photos, and the toolkit's parse (behind exiv2's one lock) costs more than the rest of a photo's
// head together.
//
// The walk answers only where it is sure to answer as the toolkit would: a well-formed UTF-8 packet
// whose namespaces are plainly declared, with the property at most once, either as an attribute of a
// top-level rdf:Description or as its child element holding plain text, and a value of Base64
// characters only. Anything else (entities, CDATA, a document type, other encodings, the namespace
// under another prefix, deep nesting, an oversized packet) is Undecided, and the caller asks exiv2.
class XmpPacketText
{
public:
    // Far above one JPEG segment's packet; a larger one is left to exiv2.
    static constexpr qsizetype kMaxPacketBytes = 1024 * 1024;
    // XMP packets nest a handful of levels; deeper ones are left to exiv2.
    static constexpr int kMaxDepth = 32;
    static constexpr int kMaxAttributesPerElement = 64;
    static constexpr int kMaxNamespaceDeclarations = 256;

    enum class Outcome { Found, Absent, Undecided };

    struct Result
    {
        Outcome outcome = Outcome::Undecided;
        QString text;   // the value when Found
    };

    static Result find(QByteArrayView packet, QByteArrayView namespaceUri, QByteArrayView prefix, QByteArrayView name);
};
