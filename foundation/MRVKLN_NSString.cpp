/*
 * String helpers in several groups: trimming and rewriting text, comparing with numbers taken by
 * value, converting four-character type codes, checking type identifiers through Uti, and decoding
 * raw bytes. The decoders first settle the byte order and the range to read, then share one
 * decoding helper. In them a null result means the arguments or, for UTF-8, the bytes were
 * unusable, while valid input without text gives an empty string that is not null. Lengths and
 * positions in a QString are UTF-16 units, so only the methods that look at code points keep
 * surrogate pairs together.
 */
#include "MRVKLN_NSString.h"

#include "MRVKLN_UnicodeDateFormat_p.h"
#include "Uti.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// A run of decimal digits compared by value, without limit on its length.
int compareDigitRuns(QStringView a, QStringView b)
{
    // Leading zeros go first, but one digit always stays, so "000" becomes "0". After that the
    // longer run is the larger number, and runs of equal length compare digit by digit: "10" beats
    // "9", and "007" equals "7".
    while (a.size() > 1 && a.front() == u'0')
        a = a.mid(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

QString decodeExactly(QStringConverter::Encoding encoding, const char* bytes, qsizetype length, bool* hasError = nullptr)
{
    // Keep a second byte-order mark as a character: the callers have already decided the order.
    QStringDecoder decoder(encoding, QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    // decode returns a lazy object, and the conversion runs when it is assigned to the QString.
    // The error flag is therefore meaningful only after this line.
    QString text = decoder.decode(QByteArrayView(bytes, length));
    if (hasError)
        *hasError = decoder.hasError();
    return text;
}

// Bytes in one code unit of the encoding; the default covers the byte-oriented ones such as UTF-8
// and Latin-1.
int unitWidth(QStringConverter::Encoding encoding)
{
    switch (encoding) {
    case QStringConverter::Utf16:
    case QStringConverter::Utf16LE:
    case QStringConverter::Utf16BE:
        return 2;
    case QStringConverter::Utf32:
    case QStringConverter::Utf32LE:
    case QStringConverter::Utf32BE:
        return 4;
    default:
        return 1;
    }
}

} // namespace

QString MRVKLN_NSString::chomp(const QString& string)
{
    // Removes the last UTF-16 unit whatever it is, not just a line break. chopped needs at least
    // one unit to remove, hence the test for empty.
    return string.isEmpty() ? QStringLiteral("") : string.chopped(1);
}

QString MRVKLN_NSString::nibble(const QString& string)
{
    return string.isEmpty() ? QStringLiteral("") : string.mid(1);
}

QString MRVKLN_NSString::stringByDeletingCharactersInSet(const QString& string, const MRVKLN_CharacterSet& set)
{
    QString result;
    result.reserve(string.size());
    // Walks code points rather than UTF-16 units, so a character above U+FFFF is tested against
    // the set as a whole.
    for (const char32_t c : string.toUcs4()) {
        if (!set.contains(c))
            result += QString::fromUcs4(&c, 1);
    }
    return result;
}

int MRVKLN_NSString::compareCaseInsensitiveNumerical(const QString& string, const QString& other)
{
    qsizetype i = 0, j = 0;
    while (i < string.size() && j < other.size()) {
        // Digit runs are compared as numbers only where both strings have one at this point, so
        // "file2" sorts before "file10". Elsewhere single units are compared with their case
        // folded.
        if (isAsciiDigit(string.at(i)) && isAsciiDigit(other.at(j))) {
            qsizetype endI = i, endJ = j;
            while (endI < string.size() && isAsciiDigit(string.at(endI)))
                ++endI;
            while (endJ < other.size() && isAsciiDigit(other.at(endJ)))
                ++endJ;
            const int order = compareDigitRuns(QStringView(string).mid(i, endI - i), QStringView(other).mid(j, endJ - j));
            if (order != 0)
                return order;
            // Equal values may differ in length, as "01" and "1" do, so each index moves past its
            // own run.
            i = endI;
            j = endJ;
            continue;
        }
        const QChar a = string.at(i).toCaseFolded();
        const QChar b = other.at(j).toCaseFolded();
        if (a != b)
            return a < b ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one string is used up here, and the one with text left sorts later. The remainders
    // are compared, not the full sizes, because leading zeros can make the indices differ: "a01"
    // and "a1" answer 0.
    const qsizetype restA = string.size() - i, restB = other.size() - j;
    return restA == restB ? 0 : (restA < restB ? -1 : 1);
}

QDateTime MRVKLN_NSString::dateWithUTSFormat(const QString& string, const QString& pattern)
{
    return MRVKLN_UnicodeDateFormat::parse(string, pattern);
}

QString MRVKLN_NSString::withNumericIncrement(const QString& string)
{
    // Needs a blank before the final digits: "Copy 9" becomes "Copy 10", while "Copy" becomes
    // "Copy 1" and "Copy9" becomes "Copy9 1".
    static const QRegularExpression kNumber(QStringLiteral(" [0-9]+$"));
    const QRegularExpressionMatch match = kNumber.match(string);
    qlonglong number = 1;
    QString stem = string;
    if (match.hasMatch()) {
        stem = string.left(match.capturedStart());
        // mid(1) skips the blank that the pattern matched along with the digits.
        number = match.captured().mid(1).toLongLong() + 1;
    }
    return stem + QStringLiteral(" %1").arg(number);
}

QString MRVKLN_NSString::commaDelimitedAlphaNumericComponents(const QString& string)
{
    QStringList runs;
    QSet<QString> seen;
    QString run;
    // Closes the current run and keeps it unless the same text was seen before. The match is
    // case-sensitive, so "A" and "a" both stay. "b2, a10 a2 b2" ends as "a2,a10,b2".
    const auto finish = [&] {
        if (!run.isEmpty() && !seen.contains(run)) {
            seen.insert(run);
            runs.append(run);
        }
        run.clear();
    };
    for (const QChar c : string) {
        if (c.isLetterOrNumber())
            run += c;
        else
            finish();
    }
    // A run that reaches the end of the string has no separator after it and would otherwise be
    // lost.
    finish();
    std::sort(runs.begin(), runs.end(),
              [](const QString& a, const QString& b) { return compareCaseInsensitiveNumerical(a, b) < 0; });
    return runs.join(u',');
}

QString MRVKLN_NSString::decodedFromCamelCase(const QString& string)
{
    // A scanner that skips white space before each run, as the platform's scanner does.
    qsizetype at = 0;
    const auto skipSpace = [&] {
        while (at < string.size() && string.at(at).isSpace())
            ++at;
    };
    const auto atEnd = [&] {
        skipSpace();
        return at >= string.size();
    };
    const auto scanUpTo = [&](auto stop) {
        skipSpace();
        const qsizetype start = at;
        while (at < string.size() && !stop(string.at(at)))
            ++at;
        return string.mid(start, at - start);
    };

    QString result;
    // Each pass moves forward: if the first scan takes nothing, the scanner stands on an
    // upper-case letter, which the second scan then consumes.
    while (!atEnd()) {
        const QString lower = scanUpTo([](QChar c) { return c.isUpper(); });
        if (!lower.isEmpty()) {
            result += lower;
            if (!atEnd())
                result += u' ';
        }
        QString upper = scanUpTo([](QChar c) { return c.isLower(); });
        if (!upper.isEmpty()) {
            // The last capital of a longer run belongs to the next word. In "parseURLNow" this
            // scan takes "URLN" and makes it "URL N"; the next pass adds "ow", giving "parse URL
            // Now".
            if (upper.size() > 1)
                upper.insert(upper.size() - 1, u' ');
            result += upper;
        }
    }
    // Blank input leaves nothing scanned, and is then returned unchanged.
    return result.isEmpty() ? string : result;
}

// Packs four characters into 32 bits with the first in the highest byte, so "abcd" gives
// 0x61626364. Another length, or a character above 0xFF that would not fit its byte, gives 0.
quint32 MRVKLN_NSString::asOSType(const QString& string)
{
    if (string.size() != 4)
        return 0;
    quint32 type = 0;
    for (const QChar c : string) {
        if (c.unicode() > 0xFF)
            return 0;
        type = (type << 8) | c.unicode();
    }
    return type;
}

QString MRVKLN_NSString::stringWithOSType(quint32 type)
{
    const char bytes[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    // Latin-1 maps each byte to the character of the same number, which makes this the inverse of
    // asOSType. The explicit length keeps zero bytes.
    return QString::fromLatin1(bytes, 4);
}

QString MRVKLN_NSString::asMIMEType(const QString& string)
{
    return Uti::mimeType(string);
}

bool MRVKLN_NSString::pathExtensionConformsToUTType(const QString& path, const QString& type)
{
    // suffix takes what follows the last dot, so "a.tar.gz" is judged by "gz".
    const QString extension = QFileInfo(path).suffix();
    if (extension.isEmpty() || type.isEmpty())
        return false;
    const QString preferred = Uti::typeForExtension(extension);
    return !preferred.isEmpty() && Uti::conformsTo(preferred, type);
}

bool MRVKLN_NSString::asUTTypeConformsToUTType(const QString& string, const QString& type)
{
    return !string.isEmpty() && !type.isEmpty() && Uti::conformsTo(string, type);
}

QString MRVKLN_NSString::truncatedToUTF8Bytes(const QString& string, qint64 maxBytes)
{
    qint64 bytes = 0;
    qsizetype end = 0;
    while (end < string.size()) {
        // A proper surrogate pair is joined into one code point, so the cut cannot fall between
        // its halves; a lone surrogate is counted by itself as 3 bytes.
        const char32_t code = string.at(end).isHighSurrogate() && end + 1 < string.size() && string.at(end + 1).isLowSurrogate()
                                  ? QChar::surrogateToUcs4(string.at(end), string.at(end + 1))
                                  : string.at(end).unicode();
        const qint64 width = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
        // Stops before the first character that would pass the limit. With 4 bytes for "aé€" the
        // widths are 1, 2 and 3, so "aé" is kept at 3 bytes. A limit of 0 or less keeps nothing.
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        end += code >= 0x10000 ? 2 : 1;
    }
    return string.left(end);
}

QString MRVKLN_NSString::stringWithUTF8(const char* bytes, qsizetype length)
{
    if (!bytes || length < 0)
        return {};
    bool hasError = false;
    QString text = decodeExactly(QStringConverter::Utf8, bytes, length, &hasError);
    if (hasError)
        return {};
    // Null is reserved for failure, so valid but empty input is given a non-null string.
    if (text.isNull())
        text = QStringLiteral("");
    return text;
}

QString MRVKLN_NSString::stringWithCString(const char* bytes, qsizetype maxLength, QStringConverter::Encoding encoding)
{
    if (!bytes || maxLength < 0)
        return {};
    const int width = unitWidth(encoding);
    const bool unlimited = maxLength == 0;
    // A limit of 0 means read up to the terminator; any other limit must hold one whole unit,
    // which also lets the two-byte check below read u[0] and u[1].
    if (!unlimited && maxLength < width)
        return {};
    const auto inLimit = [&](qsizetype end) { return unlimited || end <= maxLength; };

    qsizetype start = 0;
    qsizetype end = 0;
    QStringConverter::Encoding order = encoding;
    if (width == 1) {
        if (encoding == QStringConverter::Utf8 && (unlimited || maxLength > 3)
            && quint8(bytes[0]) == 0xEF && quint8(bytes[1]) == 0xBB && quint8(bytes[2]) == 0xBF)
            start = 3;
        end = start;
        while (inLimit(end + 1) && bytes[end] != 0)
            ++end;
    } else {
        const auto* u = reinterpret_cast<const unsigned char*>(bytes);
        if (width == 2) {
            // A byte-order mark wins over the encoding asked for and is left out of the text.
            // Without one, an encoding that names its order is kept, and plain Utf16 is read as
            // big-endian.
            if (u[0] == 0xFE && u[1] == 0xFF) {
                order = QStringConverter::Utf16BE;
                start = 2;
            } else if (u[0] == 0xFF && u[1] == 0xFE) {
                order = QStringConverter::Utf16LE;
                start = 2;
            } else if (encoding == QStringConverter::Utf16) {
                order = QStringConverter::Utf16BE;
            }
        } else {
            if (inLimit(4) && u[0] == 0 && u[1] == 0 && u[2] == 0xFE && u[3] == 0xFF) {
                order = QStringConverter::Utf32BE;
                start = 4;
            } else if (inLimit(4) && u[0] == 0xFF && u[1] == 0xFE && u[2] == 0 && u[3] == 0) {
                order = QStringConverter::Utf32LE;
                start = 4;
            } else if (encoding == QStringConverter::Utf32) {
                order = QStringConverter::Utf32BE;
            }
        }
        end = start;
        // Only a whole zero unit ends the text, since "A" in UTF-16 already contains one zero
        // byte. An incomplete unit at the limit is left out: without a mark, a limit of 7 reads at
        // most 6 bytes in UTF-16.
        while (inLimit(end + width)) {
            bool zero = true;
            for (int k = 0; k < width; ++k)
                zero = zero && bytes[end + k] == 0;
            if (zero)
                break;
            end += width;
        }
    }
    if (end <= start)
        return QStringLiteral("");
    return decodeExactly(order, bytes + start, end - start);
}

QString MRVKLN_NSString::stringFromUTF16(const char* bytes, qsizetype length, bool bigEndian)
{
    if (!bytes || length < 0)
        return {};
    qsizetype start = 0;
    if (length >= 2) {
        const auto* u = reinterpret_cast<const unsigned char*>(bytes);
        if (u[0] == 0xFE && u[1] == 0xFF) {
            bigEndian = true;
            start = 2;
        } else if (u[0] == 0xFF && u[1] == 0xFE) {
            bigEndian = false;
            start = 2;
        }
    }
    // An odd last byte is dropped: 5 bytes without a mark give 2 units. Zero units do not end the
    // text here, because the length alone sets the range.
    const qsizetype units = (length - start) / 2;
    if (units == 0)
        return QStringLiteral("");
    return decodeExactly(bigEndian ? QStringConverter::Utf16BE : QStringConverter::Utf16LE, bytes + start, units * 2);
}

QString MRVKLN_NSString::stringFromUTF16BigEndian(const char* bytes, qsizetype length)
{
    // The order given here is only the default; a mark at the start of the bytes overrides it.
    return stringFromUTF16(bytes, length, true);
}

QString MRVKLN_NSString::stringFromUTF16LittleEndian(const char* bytes, qsizetype length)
{
    return stringFromUTF16(bytes, length, false);
}
