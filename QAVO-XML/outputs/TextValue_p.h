#pragma once

#include <QStringView>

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

} // namespace TextValue
