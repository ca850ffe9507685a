/*
 * Writes points, sizes and rectangles as braced text and reads them back leniently. Writing builds
 * the rectangle form from the point and size forms, so the three agree in number format. Reading
 * ignores the braces: one scanner collects numbers in order of appearance, and each reader asks
 * for as many as its type has fields.
 */
#include "Geometry.h"

#include <QLocale>

#include <array>
#include <cmath>

namespace {

// Very large or small values get an exponent here, such as "1e+20", which numbersIn() accepts when
// reading.
QString number(double value)
{
    // -0 reads as 0 in every text form of ours.
    return QString::number(value == 0 ? 0.0 : value, 'g', QLocale::FloatingPointShortest);
}

bool isNumberStart(const QString& text, qsizetype at)
{
    const QChar c = text.at(at);
    if (c.isDigit())
        return true;
    // A sign or point counts only with a digit behind it, or a sign with a point behind it, so a
    // lone dash between values is skipped. The size check keeps the look-ahead inside the text.
    if ((c == u'-' || c == u'+' || c == u'.') && at + 1 < text.size())
        return text.at(at + 1).isDigit() || (c != u'.' && text.at(at + 1) == u'.');
    return false;
}

// The first `count` numbers of the text; fields without one stay 0.
template <size_t count>
std::array<double, count> numbersIn(const QString& text)
{
    std::array<double, count> numbers{};
    size_t found = 0;
    qsizetype at = 0;
    while (found < count && at < text.size()) {
        if (!isNumberStart(text, at)) {
            ++at;
            continue;
        }
        qsizetype end = at + 1;
        while (end < text.size()) {
            const QChar c = text.at(end);
            // A sign belongs to the number only straight after an e: "1e-5" is one number, while
            // "1-2" gives 1 and then -2.
            const bool exponentSign = (c == u'-' || c == u'+') && (text.at(end - 1) == u'e' || text.at(end - 1) == u'E');
            if (!(c.isDigit() || c == u'.' || c == u'e' || c == u'E' || exponentSign))
                break;
            ++end;
        }
        bool ok = false;
        double value = QStringView(text).mid(at, end - at).toDouble(&ok);
        // A broken exponent ("1e") still gives its mantissa.
        for (qsizetype cut = end; !ok && cut > at + 1; --cut)
            value = QStringView(text).mid(at, cut - at - 1).toDouble(&ok);
        numbers[found++] = ok && std::isfinite(value) ? value : 0.0;
        // Scanning goes on behind the whole token, even if only its front part was used, so the
        // ".3" of "1.2.3" fills no field.
        at = end;
    }
    return numbers;
}

} // namespace

QString NSStringFromPoint(const QPointF& point)
{
    return u'{' + number(point.x()) + QStringLiteral(", ") + number(point.y()) + u'}';
}

QString NSStringFromSize(const QSizeF& size)
{
    return u'{' + number(size.width()) + QStringLiteral(", ") + number(size.height()) + u'}';
}

QString NSStringFromRect(const QRectF& rect)
{
    return u'{' + NSStringFromPoint(rect.topLeft()) + QStringLiteral(", ") + NSStringFromSize(rect.size()) + u'}';
}

QPointF NSPointFromString(const QString& text)
{
    const auto n = numbersIn<2>(text);
    return {n[0], n[1]};
}

QSizeF NSSizeFromString(const QString& text)
{
    const auto n = numbersIn<2>(text);
    return {n[0], n[1]};
}

QRectF NSRectFromString(const QString& text)
{
    const auto n = numbersIn<4>(text);
    return {n[0], n[1], n[2], n[3]};
}
