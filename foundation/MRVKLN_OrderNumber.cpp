/*
 * Reads money as whole cents and counts as bounded integers, from texts or stored values, keeping
 * no state between calls. A price text goes through centsOfText(), which finds the first number
 * and inspects what stands on both sides of it, then hands the bare run of digits and separators
 * to centsOfRun(). centsOf() sends texts down that path and treats numeric types itself, while
 * amountOf() only divides its result. wholeOf() is a separate, stricter parser that shares just
 * the small helpers. Reasons are written through refuse(), and a successful read leaves the
 * caller's refusal string untouched.
 */
#include "MRVKLN_OrderNumber.h"

#include <cmath>
#include <limits>

namespace {

// A price text longer than this is no price an operator typed.
constexpr qsizetype kMaxTextLength = 1024;
// Digits of a whole number beyond its leading zeros: more is out of every range asked for.
constexpr qsizetype kMaxWholeDigits = 18;

// Accepts ASCII digits only, because digitsValue() subtracts u'0' from the character; digits of
// other scripts would give wrong values there.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isSeparator(QChar c)
{
    return c == u'.' || c == u',';
}

// Besides the hyphen this knows U+2212, the typographic minus, so a text pasted with that sign is
// refused as negative and not read as a positive amount.
bool isMinus(QChar c)
{
    return c == u'-' || c == QChar(0x2212);
}

// The returned nullopt converts to an empty optional of whatever type the reader answers, so a
// reader can store its reason and leave in one statement. A null `refusal` just drops the reason.
std::nullopt_t refuse(QString* refusal, const QString& why)
{
    if (refusal)
        *refusal = why;
    return std::nullopt;
}

QString quoted(QStringView text)
{
    // Bounds what a refused text adds to a message: 41 characters are shown as the first 40 and
    // "...".
    constexpr qsizetype kShown = 40;
    return QStringLiteral("\"%1\"").arg(text.size() > kShown ? text.left(kShown).toString() + QStringLiteral("...") : text.toString());
}

// The value of plain digits, or nothing when it exceeds `limit`.
std::optional<qint64> digitsValue(QStringView digits, qint64 limit)
{
    qint64 value = 0;
    for (const QChar c : digits) {
        const int digit = c.unicode() - u'0';
        // Tests before multiplying, so `value` cannot overflow. With limit 99 and value 9, a digit
        // 9 passes because (99 - 9) / 10 is 9 and gives 99; any further digit finds 99 above that
        // bound and is refused. An empty run yields 0.
        if (value > (limit - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Cents of one run of digits and separators (no sign, no trailing separator); both separator
// conventions: the later kind of two is the decimal separator, a lone one before one or two final
// digits is one too, and a lone comma before three digits groups thousands.
std::optional<qint64> centsOfRun(QStringView run, QString* refusal)
{
    const qsizetype lastPoint = run.lastIndexOf(u'.');
    const qsizetype lastComma = run.lastIndexOf(u',');
    const qsizetype points = run.count(u'.');
    const qsizetype commas = run.count(u',');
    QChar decimal;
    QChar grouping;
    if (points > 0 && commas > 0) {
        decimal = lastPoint > lastComma ? u'.' : u',';
        grouping = decimal == u'.' ? u',' : u'.';
        // In "1.234,50" the comma comes last and is the decimal separator. In "1,234.50,7" the
        // last comma would make commas decimal, but there are two of them, so the text is refused.
        if (run.count(decimal) > 1 || run.lastIndexOf(grouping) > run.indexOf(decimal))
            return refuse(refusal, QStringLiteral("mixes its separators"));
    } else if (points + commas > 1) {
        // One kind of separator used repeatedly can only be grouping. "12.50.00" therefore fails
        // the group check below, and "1.234.567" groups correctly but is above the cap.
        grouping = points > 0 ? u'.' : u',';
    } else if (points + commas == 1) {
        const QChar separator = points > 0 ? u'.' : u',';
        const qsizetype after = run.size() - run.indexOf(separator) - 1;
        // "1,250" becomes 1250 units, whereas "1.250" takes the point as decimal and is refused
        // for its three decimals instead of being guessed at. "12,5" has one digit after the comma
        // and means 12.50.
        if (after == 3 && separator == u',')
            grouping = separator;
        else
            decimal = separator;
    }
    const qsizetype decimalAt = decimal.isNull() ? run.size() : run.indexOf(decimal);
    const QStringView whole = run.left(decimalAt);
    const QStringView fraction = decimal.isNull() ? QStringView() : run.mid(decimalAt + 1);
    if (fraction.size() > 2)
        return refuse(refusal, QStringLiteral("has more than two decimals"));
    QString digits;
    if (!grouping.isNull() && !whole.isEmpty()) {
        const QList<QStringView> groups = whole.split(grouping);
        for (qsizetype i = 0; i < groups.size(); ++i) {
            const qsizetype size = groups.at(i).size();
            // The first group has one to three digits and the later ones exactly three. "1,23.50"
            // fails on its group of two, and ",250" on its empty first group.
            if ((i == 0 && (size < 1 || size > 3)) || (i > 0 && size != 3))
                return refuse(refusal, QStringLiteral("groups its digits wrongly"));
            digits += groups.at(i);
        }
    } else {
        digits = whole.toString();
    }
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits.remove(0, 1);
    // An empty whole part, as in ".50", counts as 0 units. The limit of 999,999 units also keeps
    // the multiplication by 100 below far from overflow.
    const std::optional<qint64> units = digitsValue(digits, MRVKLN_OrderNumber::kMaxCents / 100);
    if (!units)
        return refuse(refusal, QStringLiteral("is above %1").arg(MRVKLN_OrderNumber::centsText(MRVKLN_OrderNumber::kMaxCents)));
    // A single decimal digit means tenths: "12,5" gives 5 * 10, so 1250 cents. The result can be
    // dereferenced unchecked because at most two digits are left here and they cannot exceed 99.
    const qint64 hundredths = fraction.isEmpty() ? 0 : *digitsValue(fraction, 99) * (fraction.size() == 1 ? 10 : 1);
    const qint64 cents = *units * 100 + hundredths;
    if (cents > MRVKLN_OrderNumber::kMaxCents)
        return refuse(refusal, QStringLiteral("is above %1").arg(MRVKLN_OrderNumber::centsText(MRVKLN_OrderNumber::kMaxCents)));
    return cents;
}

} // namespace

// Works outward from the first digit: left for a leading separator and a minus, right for the end
// of the run and what follows it. For "$12.50 each" the run covers positions 1 to 5, the blank
// after it is followed by a letter and not a digit, and the answer is 1250.
std::optional<qint64> MRVKLN_OrderNumber::centsOfText(QStringView text, QString* refusal)
{
    if (text.size() > kMaxTextLength)
        return refuse(refusal, QStringLiteral("is longer than %1 characters").arg(kMaxTextLength));
    qsizetype first = 0;
    while (first < text.size() && !isDigit(text.at(first)))
        ++first;
    if (first == text.size())
        return refuse(refusal, QStringLiteral("%1 holds no number").arg(quoted(text)));
    // ".50" is half a unit; a separator glued to a word is not part of the number.
    qsizetype start = first;
    // So "$.50" is read as 0.50, while "No.5" leaves the point with the word and is read as 5.00.
    if (start > 0 && isSeparator(text.at(start - 1)) && (start < 2 || !text.at(start - 2).isLetterOrNumber()))
        --start;
    // A minus before the number, also before its currency sign ("-$5.00", "− 5"), makes it negative.
    for (qsizetype at = start - 1; at >= 0; --at) {
        // A dash used as punctuation counts too: "size - 5" is refused as negative.
        const QChar c = text.at(at);
        if (isMinus(c))
            return refuse(refusal, QStringLiteral("%1 is negative").arg(quoted(text)));
        // Only blanks and currency signs may stand between the minus and the number. In "pre-tax
        // 5" the search ends at the "x" and never meets the hyphen.
        if (!c.isSpace() && c.category() != QChar::Symbol_Currency)
            break;
    }
    qsizetype end = first;
    while (end < text.size() && (isDigit(text.at(end)) || isSeparator(text.at(end))))
        ++end;
    // Without this check "1e3" would pass as 1.00 and "0x10" as 0.00. A unit glued to the number,
    // as in "5kg", is refused as well, but "5€" passes because a currency sign is no letter.
    if (end < text.size() && text.at(end).isLetter())
        return refuse(refusal, QStringLiteral("%1 is not a plain number").arg(quoted(text)));
    // "1 234,50": digits grouped by blanks cannot be told from two numbers.
    if (end + 1 < text.size() && text.at(end).isSpace() && isDigit(text.at(end + 1)))
        return refuse(refusal, QStringLiteral("%1 is not one number").arg(quoted(text)));
    // Separators at the end are punctuation: "12.-" is read as 12.00. centsOfRun() relies on their
    // removal, as it would take a trailing one for a decimal separator.
    qsizetype runEnd = end;
    while (runEnd > first && isSeparator(text.at(runEnd - 1)))
        --runEnd;
    // centsOfRun() sees only the run, so its reason lacks a subject; the whole quoted text is put
    // in front of it below.
    QString why;
    const std::optional<qint64> cents = centsOfRun(text.mid(start, runEnd - start), &why);
    if (!cents)
        return refuse(refusal, QStringLiteral("%1 %2").arg(quoted(text), why));
    return cents;
}

std::optional<qint64> MRVKLN_OrderNumber::centsOf(const QVariant& value, QString* refusal)
{
    // Selects by the stored type and not by what the variant could convert to, so a flag reaches
    // the default branch and is not taken for 1.
    switch (value.typeId()) {
    case QMetaType::QString:
        return centsOfText(value.toString(), refusal);
    case QMetaType::QByteArray:
        return centsOfText(QString::fromUtf8(value.toByteArray()), refusal);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: {
        // Numbers are currency units, not cents: an integer 12 gives 1200. Integers up to the cap
        // are exact as doubles.
        const double number = value.toDouble();
        // Has to come first: NaN compares false with everything and would slip through the two
        // range checks below.
        if (!std::isfinite(number))
            return refuse(refusal, QStringLiteral("%1 is not a finite number").arg(number));
        if (number < 0)
            return refuse(refusal, QStringLiteral("%1 is negative").arg(number));
        if (number * 100 > double(kMaxCents))
            return refuse(refusal, QStringLiteral("%1 is above %2").arg(number).arg(centsText(kMaxCents)));
        const double hundredths = number * 100;
        // 19.99 * 100 is 1998.9999999999998 in binary floating point; a plain conversion would cut
        // it to 1998, rounding gives 1999.
        const double rounded = std::round(hundredths);
        if (std::abs(hundredths - rounded) > 1e-6 * std::max(1.0, rounded))
            return refuse(refusal, QStringLiteral("%1 has more than two decimals").arg(number, 0, 'g', 17));
        return qint64(rounded);
    }
    default:
        return refuse(refusal, value.isValid() ? QStringLiteral("a value of type %1 is no amount").arg(QString::fromLatin1(value.typeName()))
                                               : QStringLiteral("there is no amount"));
    }
}

// Going through whole cents makes a typed "19.99" and a stored 19.99 end as the same double, 1999
// / 100.
std::optional<double> MRVKLN_OrderNumber::amountOf(const QVariant& value, QString* refusal)
{
    const std::optional<qint64> cents = centsOf(value, refusal);
    if (!cents)
        return std::nullopt;
    return double(*cents) / 100.0;
}

std::optional<qint64> MRVKLN_OrderNumber::wholeOf(const QVariant& value, qint64 minimum, qint64 maximum, QString* refusal)
{
    // Both bounds are inclusive. Every accepted value passes through here, whichever type it was
    // stored as.
    const auto inRange = [&](qint64 number) -> std::optional<qint64> {
        if (number < minimum || number > maximum)
            return refuse(refusal, QStringLiteral("%1 is outside %2 to %3").arg(number).arg(minimum).arg(maximum));
        return number;
    };
    // Takes the number as text because the values reported this way may not fit a qint64.
    const auto outOfRange = [&](const QString& shown) {
        return refuse(refusal, QStringLiteral("%1 is outside %2 to %3").arg(shown).arg(minimum).arg(maximum));
    };
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString text = value.typeId() == QMetaType::QString ? value.toString() : QString::fromUtf8(value.toByteArray());
        if (text.size() > kMaxTextLength)
            return refuse(refusal, QStringLiteral("is longer than %1 characters").arg(kMaxTextLength));
        const QStringView trimmed = QStringView(text).trimmed();
        qsizetype at = 0;
        bool negative = false;
        // At most one sign is consumed. "--3" then has no digits where they are expected and is
        // refused, as is a lone "+".
        if (at < trimmed.size() && (trimmed.at(at) == u'+' || isMinus(trimmed.at(at))))
            negative = isMinus(trimmed.at(at++));
        const qsizetype digitsStart = at;
        while (at < trimmed.size() && isDigit(trimmed.at(at)))
            ++at;
        QStringView digits = trimmed.mid(digitsStart, at - digitsStart);
        // "4.0" is what some writers make of a whole number; "4.5" is no count.
        if (at < trimmed.size() && trimmed.at(at) == u'.') {
            ++at;
            while (at < trimmed.size() && trimmed.at(at) == u'0')
                ++at;
        }
        // Whatever the scan did not consume makes the text no whole number: "12 pcs", "1e3" and
        // "4.50" all stop before their end.
        if (digits.isEmpty() || at != trimmed.size())
            return refuse(refusal, QStringLiteral("%1 is not a whole number").arg(quoted(trimmed)));
        // Leading zeros go before the length is tested, so a 7 padded to twenty digits is still 7.
        while (digits.size() > 1 && digits.startsWith(u'0'))
            digits = digits.mid(1);
        // Eighteen digits fit a qint64 with room to spare, so the accumulation cannot overflow and
        // the magnitude can be negated below.
        const std::optional<qint64> magnitude =
            digits.size() > kMaxWholeDigits ? std::nullopt : digitsValue(digits, std::numeric_limits<qint64>::max());
        if (!magnitude)
            return outOfRange(trimmed.toString());
        return inRange(negative ? -*magnitude : *magnitude);
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return inRange(value.toLongLong());
    case QMetaType::ULongLong:
        // A larger value would wrap in toLongLong(): 18446744073709551615 would turn into -1 and
        // be reported as such.
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return outOfRange(QString::number(value.toULongLong()));
        return inRange(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // Infinity equals its own floor, so it needs the separate finite test.
        if (!std::isfinite(number) || number != std::floor(number))
            return refuse(refusal, QStringLiteral("%1 is not a whole number").arg(number, 0, 'g', 17));
        // Compared as doubles before the conversion, since converting a value such as 1e300 to
        // qint64 is undefined.
        if (number < double(minimum) || number > double(maximum))
            return outOfRange(QString::number(number, 'g', 17));
        return inRange(qint64(number));
    }
    default:
        return refuse(refusal, value.isValid() ? QStringLiteral("a value of type %1 is no whole number").arg(QString::fromLatin1(value.typeName()))
                                               : QStringLiteral("there is no number"));
    }
}

QString MRVKLN_OrderNumber::centsText(qint64 cents)
{
    // Negating in unsigned arithmetic also works for the smallest qint64, whose signed negation
    // would overflow.
    const quint64 magnitude = cents < 0 ? 0 - quint64(cents) : quint64(cents);
    // The sign is written separately because -5 / 100 is 0 and would lose it: -5 gives "-0.05".
    // The padding turns 1205 into "12.05" and not "12.5".
    return QStringLiteral("%1%2.%3").arg(cents < 0 ? QStringLiteral("-") : QString()).arg(magnitude / 100).arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}
