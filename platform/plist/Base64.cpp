/*
 * Turns bytes into Base64 text and back. Both decoders first filter the text down to the alphabet
 * and "=", and differ only in whether a foreign character is refused or dropped; decodeFiltered()
 * then checks the form of what is left and decodes it.
 */
#include "Base64.h"

namespace {

bool isAlphabet(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+'
        || c == u'/';
}

// Checks the filtered text (alphabet and "=" only) and decodes it.
QByteArray decodeFiltered(const QByteArray& filtered, bool* ok)
{
    qsizetype padding = 0;
    while (padding < filtered.size() && filtered.at(filtered.size() - 1 - padding) == '=')
        ++padding;
    // "QUI=" has body 3 and padding 1 and gives "AB"; "QUI" without padding passes too. A body of
    // 1, 5 or 9 fails, since one leftover character holds 6 bits, less than a byte.
    const qsizetype body = filtered.size() - padding;
    // Padding only at the end, at most two, and only to complete a group of four.
    bool valid = padding <= 2 && !filtered.left(body).contains('=') && body % 4 != 1
        && (padding == 0 || (body + padding) % 4 == 0);
    QByteArray decoded;
    if (valid) {
        auto result = QByteArray::fromBase64Encoding(filtered, QByteArray::AbortOnBase64DecodingErrors);
        valid = result.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
        if (valid)
            decoded = result.decoded;
    }
    if (ok)
        *ok = valid;
    return decoded;
}

} // namespace

namespace Base64 {

QString encode(const QByteArray& data)
{
    return QString::fromLatin1(data.toBase64());
}

QByteArray decode(const QString& text, bool* ok)
{
    QByteArray filtered;
    filtered.reserve(text.size());
    for (QChar c : text) {
        if (c.isSpace())
            continue;
        if (!isAlphabet(c.unicode()) && c != u'=') {
            if (ok)
                *ok = false;
            return {};
        }
        filtered.append(char(c.unicode()));
    }
    return decodeFiltered(filtered, ok);
}

QByteArray decodeIgnoringUnknownCharacters(const QString& text, bool* ok)
{
    // "QU-I=" gives "AB" here, where decode() refuses it.
    QByteArray filtered;
    filtered.reserve(text.size());
    for (QChar c : text) {
        if (isAlphabet(c.unicode()) || c == u'=')
            filtered.append(char(c.unicode()));
    }
    return decodeFiltered(filtered, ok);
}

} // namespace Base64
