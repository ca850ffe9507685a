/*
 * Converts points, sizes and rectangles to and from the text held in files, with a lenient and a
 * strict way of reading. Both readers walk the text with the same test for where a number starts
 * and parse with from_chars, so the process's locale has no influence. The lenient one fills gaps
 * with 0 and skips what it does not know, while the strict one gives up at the first thing out of
 * place. Writing goes through number() for each field, which keeps exponents out of the text.
 */
#include "GeometryText.h"

#include <QByteArray>
#include <QLocale>

#include <array>
#include <cmath>
#include <charconv>

namespace {

// Geometry texts are a few dozen characters; a longer one is read only this far.
constexpr qsizetype kMaxScannedCharacters = 1024;

// Looks up to two characters ahead, so the text must end in a zero byte, as QByteArray data does.
// Each further character is read only when the one before it matched, so the look-ahead stops at
// that zero. For "-.5" it sees the sign, the point and the digit.
bool startsNumber(const char* at)
{
    const char c = *at;
    if (c >= '0' && c <= '9')
        return true;
    if (c == '.')
        return at[1] >= '0' && at[1] <= '9';
    if (c == '-' || c == '+')
        return (at[1] >= '0' && at[1] <= '9') || (at[1] == '.' && at[2] >= '0' && at[2] <= '9');
    return false;
}

// The first `N` numbers of the text, in order; missing ones are 0.
template<size_t N>
std::array<double, N> numbersIn(const QString& text)
{
    std::array<double, N> numbers{};
    // Only ASCII matters; anything else becomes '?' and is skipped like any other separator.
    const QByteArray bytes = text.left(kMaxScannedCharacters).toLatin1();
    const char* at = bytes.constData();
    size_t found = 0;
    while (*at && found < N) {
        if (!startsNumber(at)) {
            ++at;
            continue;
        }
        // from_chars reads the C locale's numbers whatever the process's locale; it takes no "+".
        const char* start = *at == '+' ? at + 1 : at;
        double value = 0;
        const auto [end, error] = std::from_chars(start, bytes.constData() + bytes.size(), value);
        if (end == start) {   // cannot happen after startsNumber, but never loop in place
            ++at;
            continue;
        }
        // A number out of double's range, such as "1e999", still takes its field, as 0, so the
        // numbers after it stay in their places.
        numbers[found++] = error == std::errc() && std::isfinite(value) ? value : 0.0;
        // from_chars stops where the number ends: "1.2.3" gives 1.2, and the next round starts at
        // ".3" and gives 0.3.
        at = end;
    }
    return numbers;
}

// Exactly `N` numbers, each finite and within ±limit, with only braces, commas and blanks around.
template<size_t N>
std::optional<std::array<double, N>> checkedNumbersIn(const QString& text, double limit)
{
    // A long text is refused, not cut as in numbersIn(), since a cut could hide trailing content.
    if (text.size() > kMaxScannedCharacters)
        return std::nullopt;
    std::array<double, N> numbers{};
    const QByteArray bytes = text.toLatin1();
    const char* at = bytes.constData();
    const char* const end = bytes.constData() + bytes.size();
    size_t found = 0;
    int depth = 0;
    while (at < end) {
        if (!startsNumber(at)) {
            // The depth may not drop below 0 and must end at 0, so "}1, 2{" and "{1, 2" are
            // refused. Braces are not required, and neither the place nor the number of commas is
            // checked: "1 2" passes as a point.
            depth += *at == '{' ? 1 : *at == '}' ? -1 : 0;
            if (depth < 0 || (*at != '{' && *at != '}' && *at != ',' && *at != ' ' && *at != '\t' && *at != '\n' && *at != '\r'))
                return std::nullopt;
            ++at;
            continue;
        }
        const char* start = *at == '+' ? at + 1 : at;
        double value = 0;
        const auto [next, error] = std::from_chars(start, end, value);
        // Testing found == N before the store refuses a surplus number and also keeps the write
        // below inside the array. The limit applies to the absolute value, so with a limit of 100
        // both 100 and -100 pass.
        if (next == start || error != std::errc() || !std::isfinite(value) || std::fabs(value) > limit || found == N)
            return std::nullopt;
        numbers[found++] = value;
        at = next;
    }
    if (found != N || depth != 0)
        return std::nullopt;
    return numbers;
}

} // namespace

namespace GeometryText {

std::optional<QPointF> checkedPointFromString(const QString& text, double limit)
{
    const auto n = checkedNumbersIn<2>(text, limit);
    return n ? std::optional<QPointF>(QPointF((*n)[0], (*n)[1])) : std::nullopt;
}

std::optional<QSizeF> checkedSizeFromString(const QString& text, double limit)
{
    const auto n = checkedNumbersIn<2>(text, limit);
    return n ? std::optional<QSizeF>(QSizeF((*n)[0], (*n)[1])) : std::nullopt;
}

std::optional<QRectF> checkedRectFromString(const QString& text, double limit)
{
    const auto n = checkedNumbersIn<4>(text, limit);
    return n ? std::optional<QRectF>(QRectF((*n)[0], (*n)[1], (*n)[2], (*n)[3])) : std::nullopt;
}

QString number(double value)
{
    // The comparison with 0.0 also catches -0. Infinities and NaN become "0" because the readers
    // find no number in their names.
    if (!std::isfinite(value) || value == 0.0)
        return QStringLiteral("0");
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

QString stringFromPoint(const QPointF& point)
{
    return QStringLiteral("{%1, %2}").arg(number(point.x()), number(point.y()));
}

QString stringFromSize(const QSizeF& size)
{
    return QStringLiteral("{%1, %2}").arg(number(size.width()), number(size.height()));
}

QString stringFromRect(const QRectF& rect)
{
    return QStringLiteral("{%1, %2}").arg(stringFromPoint(rect.topLeft()), stringFromSize(rect.size()));
}

QPointF pointFromString(const QString& text)
{
    const auto n = numbersIn<2>(text);
    return {n[0], n[1]};
}

QSizeF sizeFromString(const QString& text)
{
    const auto n = numbersIn<2>(text);
    return {n[0], n[1]};
}

QRectF rectFromString(const QString& text)
{
    const auto n = numbersIn<4>(text);
    return {n[0], n[1], n[2], n[3]};
}

} // namespace GeometryText
