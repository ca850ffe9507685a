#pragma once

#include "Error.h"

#include <QString>
#include <QStringList>
#include <QVariant>

// JSON carried in scanned codes as "data:application/json;base64,<Base64>", and the customer code
// read from a scanned barcode or QR text.
class MRVKLN_plist
{
public:
    // Refusals of scanned codes, in the domain and code of the customer-name refusals.
    static const QString kScannedCodeErrorDomain;   // "QAVO Errors"
    static constexpr qint64 kScannedCodeRefusedCode = 3;
    // A scanned text longer than this is no code.
    static constexpr qsizetype kMaximumScannedTextLength = 64 * 1024;

    // The JSON value (object or array) of such a text; invalid when the text carries none.
    static QVariant asJSONObjectFromBase64Encoding(const QString& text);
    // A JSON string, or a number as text (whole numbers without a fraction); empty for anything else.
    static QString jsonScalarText(const QVariant& value);
    // The value of the first key present in that JSON object; the text itself when the JSON is not
    // an object or holds none of the keys.
    static QVariant asJSONObjectValueForKeys(const QString& text, const QStringList& keys);
    static QVariant asJSONObjectValueForKey(const QString& text, const QString& key);

    // The one reading of a scanned (or typed) code that every context shares: the value of
    // "booking_id" or "b" when the text is a JSON data text, else the text itself. Null, with the
    // reason in *error, for a text that could be read two ways: a control or invisible format
    // character inside it (a NUL hiding a path), a "." or ".." step, a JSON object holding both
    // keys or any key twice, or a text too long to be a code.
    static QString scannedCodeText(const QString& text, Error* error = nullptr);
    // That code reduced to the customer code: the last part of a URL path, without blanks and
    // without surrounding controls. Null, with the reason, for a refused code.
    static QString scannedCodeValue(const QString& text, Error* error = nullptr);
};
