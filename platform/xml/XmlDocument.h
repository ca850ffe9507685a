#pragma once

#include "Error.h"
#include "XmlElement.h"

#include <QByteArray>
#include <QFlags>
#include <QString>

// An XML document over libxml2. Parsing never loads external entities, DTDs or anything from the
// network; entity expansion bombs fail as parse errors. A document value, its copies and its node
// handles share one tree (the tree lives while any of them does); use one document from one thread at
// a time (different documents on different threads is fine).
class XmlDocument
{
public:
    static const QString kErrorDomain;   // "NSXMLParserErrorDomain"; codes are libxml2's error numbers

    enum Option {
        NoOptions = 0,
        // Keep white-space-only text between elements as text nodes (the "preserve everything" reading).
        PreserveWhitespace = 0x1,
        // Repair malformed XML where possible instead of failing (the forgiving "tidy" reading).
        TidyXML = 0x2,
        // Refuse a document that declares a document type (a DOCTYPE, with or without entities):
        // documents of our own never carry one, so one that does is not ours to read.
        RefuseDocumentType = 0x4,
    };
    Q_DECLARE_FLAGS(Options, Option)

    XmlDocument() = default;

    // A new document (XML 1.0) with the element as its root; an element of another document is copied.
    static XmlDocument withRootElement(const XmlElement& root);

    static XmlDocument fromData(const QByteArray& data, Options options, Error* error = nullptr);
    // Text that is already decoded: an encoding named in its declaration is ignored.
    static XmlDocument fromString(const QString& text, Options options, Error* error = nullptr);
    static XmlDocument fromFile(const QString& path, Options options, Error* error = nullptr);

    // The text of XML bytes in the encoding they carry: a byte-order mark (UTF-8, UTF-16, UTF-32), else
    // UTF-16 or UTF-32 told by a first "<", else the encoding the declaration names (through libxml2's
    // converters for those Qt does not know), else UTF-8 when the bytes are valid UTF-8, else Latin-1.
    // Fails (*ok false, empty text) only for a declared encoding that no converter knows or that
    // the bytes do not follow.
    static QString textFromData(const QByteArray& data, bool* ok = nullptr);

    bool isNull() const { return m_data == nullptr; }

    XmlElement rootElement() const;
    void setRootElement(const XmlElement& root);

    bool isStandalone() const;
    void setStandalone(bool standalone);

    // UTF-8 bytes; with the declaration unless OmitDeclaration is given.
    QByteArray toData(XmlNode::OutputOptions options = XmlNode::Plain) const;
    QString xmlString(XmlNode::OutputOptions options = XmlNode::Plain) const;

private:
    explicit XmlDocument(std::shared_ptr<XmlDocumentData> data) : m_data(std::move(data)) {}
    static XmlDocument parse(const QByteArray& bytes, const char* encoding, const QString& url, Options options,
                             Error* error);

    std::shared_ptr<XmlDocumentData> m_data;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(XmlDocument::Options)
