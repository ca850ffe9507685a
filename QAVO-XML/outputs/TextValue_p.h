#pragma once

#include <QString>
#include <QStringView>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include <limits>

// How outputs, nodes, destinations and barcodes read flags and numbers from their value tables and
// from XML texts, and how they write flags.
namespace TextValue {

// A text's integer value as the outputs read numbers from texts: the leading decimal number after
// white space, with an optional sign; 0 when there is none; held at the limits of 64 bits.
inline qint64 integerValue(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    bool negative = false;
    if (at < text.size() && (text.at(at) == u'-' || text.at(at) == u'+'))
        negative = text.at(at++) == u'-';
    quint64 magnitude = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1 : quint64(std::numeric_limits<qint64>::max());
    for (; at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9'; ++at) {
        const quint64 digit = quint64(text.at(at).unicode() - u'0');
        magnitude = magnitude > (limit - digit) / 10 ? limit : magnitude * 10 + digit;
    }
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

// A text's real value: its leading decimal number after white space (sign, digits, fraction,
// exponent), 0 when there is none.
inline double doubleValue(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    const qsizetype start = at;
    const auto digits = [&] {
        const qsizetype from = at;
        while (at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9')
            ++at;
        return at - from;
    };
    if (at < text.size() && (text.at(at) == u'-' || text.at(at) == u'+'))
        ++at;
    qsizetype mantissa = digits();
    if (at < text.size() && text.at(at) == u'.') {
        ++at;
        mantissa += digits();
    }
    if (mantissa == 0)
        return 0;
    const qsizetype beforeExponent = at;
    if (at < text.size() && (text.at(at) == u'e' || text.at(at) == u'E')) {
        ++at;
        if (at < text.size() && (text.at(at) == u'-' || text.at(at) == u'+'))
            ++at;
        if (digits() == 0)
            at = beforeExponent;
    }
    bool ok = false;
    const double value = text.mid(start, at - start).toString().toDouble(&ok);
    return ok && std::isfinite(value) ? value : 0;
}

// A text's boolean value: true when, after leading white space, it begins with "Y", "y", "T" or "t",
// or with an optional sign, zeros and then a digit 1 to 9.
inline bool boolValue(QStringView text)
{
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    if (at >= text.size())
        return false;
    const QChar first = text.at(at);
    if (first == u'Y' || first == u'y' || first == u'T' || first == u't')
        return true;
    if (first == u'-' || first == u'+')
        ++at;
    while (at < text.size() && text.at(at) == u'0')
        ++at;
    return at < text.size() && text.at(at) >= u'1' && text.at(at) <= u'9';
}

// The boolean value of a stored value: texts as above, numbers other than 0, booleans as they are.
inline bool boolOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return boolValue(value.toString());
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble() != 0;
    default:
        return false;
    }
}

// Flags are written so.
inline QString yesNo(bool value)
{
    return value ? QStringLiteral("YES") : QStringLiteral("NO");
}

// A number of a property list as the outputs read one: integers as they are, reals cut to whole
// numbers (held inside 64 bits), texts by their leading number, booleans as 0 and 1, anything else 0.
inline qint64 integerOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return integerValue(value.toString());
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value.toLongLong();
    case QMetaType::ULongLong:
        return qint64(std::min<quint64>(value.toULongLong(), quint64(std::numeric_limits<qint64>::max())));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        return std::isfinite(number) ? qint64(std::clamp(number, -9.2e18, 9.2e18)) : 0;
    }
    default:
        return 0;
    }
}

} // namespace TextValue
