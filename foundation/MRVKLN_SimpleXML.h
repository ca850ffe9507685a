#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <optional>

// The small XML forms the partner and group-code web services exchange: the in-house writer of a
// dictionary and the two readers of the services' replies (flat and nested).
class MRVKLN_SimpleXML
{
public:
    // UTF-8 text of the dictionary as the element "data", after the standalone declaration line.
    static QByteArray asXMLPrimitive(const QVariantMap& dictionary);

    // The root element's children that hold exactly one text, as name -> text (a later element of
    // the same name wins). No value when the data is not XML, even after tidying.
    static std::optional<QVariantMap> asSimpleDictionaryFromXML(const QByteArray& data);

    // The whole tree of the group-code server's reply: an element with one text child becomes
    // {name: text}, an element with several children {name: [converted children]}. No value when
    // the data is not XML.
    static std::optional<QVariantMap> asSimpleDictionaryFromOsierbankXML(const QByteArray& data);
};
