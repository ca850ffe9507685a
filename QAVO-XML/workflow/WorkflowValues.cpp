/*
 * Converts variant values to flags, numbers and text. Flags are read by two different rules:
 * toBool and booleanValue agree on booleans and numbers, but differ on text and on other types, so
 * one cannot replace the other.
 */
#include "WorkflowViewControllerQV_p.h"

#include <QMetaType>

namespace WorkflowValues {

namespace {

// Bool is not counted as a number, so the callers test for it separately.
bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

// The system's text rule: after leading white space, "Y", "y", "T" or "t", or an optional sign,
// zeros and then a digit 1 to 9.
bool textIsTrue(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    if (i == text.size())
        return false;
    const QChar first = text.at(i);
    if (first == QLatin1Char('Y') || first == QLatin1Char('y') || first == QLatin1Char('T') || first == QLatin1Char('t'))
        return true;
    if (first == QLatin1Char('+') || first == QLatin1Char('-'))
        ++i;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    // Only the first digit after the zeros counts: "-007" is true, while "0.5" is false because a
    // point follows the zero.
    return i < text.size() && text.at(i) >= QLatin1Char('1') && text.at(i) <= QLatin1Char('9');
}

} // namespace

bool toBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value))
        return value.toDouble() != 0;
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QLatin1String("yes") || text == QLatin1String("true"))
            return true;
        if (text == QLatin1String("no") || text == QLatin1String("false"))
            return false;
        // Text that is not a number converts to 0 and so is false. "0.5" is true here and "y" is
        // false, the reverse of booleanValue.
        return text.toDouble() != 0;
    }
    return false;
}

double toDouble(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    bool ok = false;
    const double number = value.toDouble(&ok);
    // Text that does not parse, and types without a number, give 0.
    return ok ? number : 0;
}

qint64 toInteger(const QVariant& value)
{
    // The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<qint64>(toDouble(value));
}

std::optional<bool> booleanValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value))
        return value.toDouble() != 0;
    if (value.typeId() == QMetaType::QString)
        return textIsTrue(value.toString());
    // No value, rather than false, lets the caller tell an absent or unsuitable value from a real
    // no.
    return std::nullopt;
}

QString describe(const QVariant& value)
{
    if (!value.isValid())
        return QStringLiteral("(null)");
    // Handled apart because a variant would print a boolean as "true" or "false".
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return value.toString();
}

QString yesNo(bool flag)
{
    return flag ? QStringLiteral("YES") : QStringLiteral("NO");
}

} // namespace WorkflowValues
