#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <optional>

// Dictionaries read from the small XML documents of the partner and group-code web services.
// Malformed XML is repaired where possible; what cannot be read at all gives nothing (logged).
class MRVKLN_SimpleXML
{
public:
    // Element name -> text for each child element of the root that holds only text (a later element
    // of the same name wins); other children are skipped.
    static std::optional<QVariantMap> asSimpleDictionaryFromXML(const QByteArray& data);
    // The whole tree: an element holding text gives {name: text}; one holding one element gives that
    // element's conversion; one holding several gives {name: [conversions]}, where one-entry
    // dictionaries deeper than the root's children stand for their value and empty ones are left out.
    static std::optional<QVariantMap> asSimpleDictionaryFromOsierbankXML(const QByteArray& data);
};
