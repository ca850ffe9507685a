#pragma once

#include <QStringView>
#include <QVariant>

#include <algorithm>
#include <cmath>

#include <limits>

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
