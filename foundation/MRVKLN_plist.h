#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

// JSON carried in scanned codes as "data:application/json;base64,<Base64>", and the customer code
// read from a scanned barcode or QR text.
class MRVKLN_plist
{
public:
    // The JSON value (object or array) of such a text; invalid when the text carries none.
    static QVariant asJSONObjectFromBase64Encoding(const QString& text);
    // A JSON string, or a number as text (whole numbers without a fraction); empty for anything else.
    static QString jsonScalarText(const QVariant& value);
    // The value of the first key present in that JSON object; the text itself when the JSON is not
    // an object or holds none of the keys.
    static QVariant asJSONObjectValueForKeys(const QString& text, const QStringList& keys);
    static QVariant asJSONObjectValueForKey(const QString& text, const QString& key);
    // "booking_id" (else "b") of the JSON, or the text itself, reduced to the code: the last part of
    // a URL path, without blanks and without surrounding controls.
    static QString scannedCodeValue(const QString& text);
};
