#pragma once

#include <QByteArray>
#include <QString>

// Fingerprints and text forms of byte data. A QByteArray is shared without a copy wherever it is
// handed on, so no separate "dispatch data" form is needed.
class MRVKLN_NSData
{
public:
    // MD5, SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512 of the whole data.
    static QByteArray digest16(const QByteArray& data);
    static QByteArray digest20(const QByteArray& data);
    static QByteArray digest28(const QByteArray& data);
    static QByteArray digest32(const QByteArray& data);
    static QByteArray digest48(const QByteArray& data);
    static QByteArray digest64(const QByteArray& data);
    // SHA-256: the content fingerprint of image items (in Base64).
    static QByteArray digest(const QByteArray& data) { return digest32(data); }

    // Whether the two are byte for byte the same, taking as long for a difference in the last byte
    // as in the first (secrets and codes are compared this way). Different lengths answer false.
    static bool isEqualInConstantTime(const QByteArray& data, const QByteArray& other);

    // One line of standard Base64 with "=" padding.
    static QString encodedBase64(const QByteArray& data);
    // Upper-case hexadecimal, two digits a byte; null for empty data.
    static QString encodedBase16(const QByteArray& data);

    // Rows of 16 bytes, each "\n<offset 8 hex>  <16 columns of "xx ">  |<characters>|", with an
    // extra blank after the eighth column. Begins with a line break and has none at its end.
    static QString hexDump(const QByteArray& data);
};
