#pragma once

#include "MRVKLN_NSCharacterSet.h"

#include <QDateTime>
#include <QString>
#include <QStringConverter>

// Small text chores on strings: trimming single characters, numbered names, sorting with numbers,
// four-character codes, decoding of raw byte buffers, and type tests on path extensions.
class MRVKLN_NSString
{
public:
    // Without the last / first character ("" for an empty string).
    static QString chomp(const QString& string);
    static QString nibble(const QString& string);
    static QString stringByDeletingCharactersInSet(const QString& string, const MRVKLN_CharacterSet& set);

    // Ignores case and compares runs of digits by their value ("file 9" before "file 10").
    // Negative, 0 or positive, as the first string sorts before, with or after the second.
    static int compareCaseInsensitiveNumerical(const QString& string, const QString& other);

    // The date read with a Unicode date-format pattern in the current locale and time zone; invalid
    // unless the whole string matches.
    static QDateTime dateWithUTSFormat(const QString& string, const QString& pattern);

    // "Photo" -> "Photo 1", "Photo 1" -> "Photo 2", "Photo9" -> "Photo9 1".
    static QString withNumericIncrement(const QString& string);
    // The distinct runs of letters and digits, sorted with compareCaseInsensitiveNumerical and joined
    // with ",".
    static QString commaDelimitedAlphaNumericComponents(const QString& string);
    // "decodedFromCamelCase" -> "decoded From Camel Case", "URLString" -> "URL String".
    static QString decodedFromCamelCase(const QString& string);

    // Four-character codes; anything but four Latin-1 characters is 0.
    static quint32 asOSType(const QString& string);
    static QString stringWithOSType(quint32 type);

    // The preferred MIME type of the string read as a type identifier; empty when unknown.
    static QString asMIMEType(const QString& string);
    // Whether the type preferred for the path extension conforms to `type`.
    static bool pathExtensionConformsToUTType(const QString& path, const QString& type);
    // Whether the string, read as a type identifier, conforms to `type`.
    static bool asUTTypeConformsToUTType(const QString& string, const QString& type);

    // The longest start of the string whose UTF-8 takes at most `maxBytes`, never cutting a
    // character (a surrogate pair) in two.
    static QString truncatedToUTF8Bytes(const QString& string, qint64 maxBytes);
    // Exactly `length` bytes as UTF-8; null when they are not valid UTF-8.
    static QString stringWithUTF8(const char* bytes, qsizetype length);
    // A zero-terminated buffer in the encoding, never read past `maxLength` bytes (0: no limit). A
    // byte-order mark decides the order of UTF-16/32 and is skipped, as is a UTF-8 mark. Null for a
    // limit below one code unit.
    static QString stringWithCString(const char* bytes, qsizetype maxLength, QStringConverter::Encoding encoding);
    // `length` bytes of UTF-16 in the given order, unless they begin with a byte-order mark (FE FF or
    // FF FE), which then decides the order and is not part of the string.
    static QString stringFromUTF16(const char* bytes, qsizetype length, bool bigEndian);
    static QString stringFromUTF16BigEndian(const char* bytes, qsizetype length);
    static QString stringFromUTF16LittleEndian(const char* bytes, qsizetype length);
};
