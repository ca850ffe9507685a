#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

// Property lists kept inside text: a dictionary as one line of Base64 of a binary property list
// (the per-image settings record, image adjustments in templates, saved settings files, printer
// options), XML property-list text, and the simple element form sent to the web services.
class MRVKLN_PropertyListText
{
public:
    // Base64 (standard alphabet, "=" padding, no line breaks) of the dictionary as a binary property
    // list; null with the error when the dictionary holds something no property list can.
    static QString base64EncodedFromPropertyList(const QVariantMap& dictionary, Error* error = nullptr);
    static QString asBase64EncodedString(const QVariantMap& dictionary);
    // Reads that text back; characters outside the Base64 alphabet (line breaks, blanks) are skipped.
    // Nothing when the value is not a string (silently), or when its content is no property list or no
    // dictionary (logged).
    static std::optional<QVariantMap> fromBase64EncodedString(const QVariant& text);

    // XML property-list data (UTF-8) of a dictionary or an array; empty with the error on failure.
    static QByteArray asXMLPropertyList(const QVariantMap& dictionary, Error* error = nullptr);
    static QByteArray asXMLPropertyList(const QVariantList& array, Error* error = nullptr);
    // XML property-list text of any property-list value; null (logged) on failure.
    static QString stringWithPlistObject(const QVariant& object);
    // The value read from the text's UTF-8 bytes in any property-list format; invalid (logged) on failure.
    static QVariant plistObject(const QString& text);
    // Data, strings, numbers, dictionaries, arrays and dates; container contents are not examined.
    static bool isPropertyListCompatibleObject(const QVariant& object);

};
