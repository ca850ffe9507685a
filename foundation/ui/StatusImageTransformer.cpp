/*
 * Turns a bound value into a coloured dot by reducing it to a boolean first.
 */
#include "StatusImageTransformer.h"

#include "MRVKLN_NSImage.h"

QImage StatusImageTransformer::transformedValue(const QVariant& value)
{
    return MRVKLN_NSImage::ellipseOfSize(QSizeF(16, 16), boolValue(value) ? QColor(Qt::yellow)
                                                                           : MRVKLN_NSImage::systemGreenColor());
}

bool StatusImageTransformer::boolValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float:
        return value.toDouble() != 0;
    // " -007" stops at 7 and is true, "no" stops at n and is false. "0.5" stops at the point and
    // is false, though the number 0.5 is true.
    case QMetaType::QString: {
        // "YES", "true", "1"...: the first character after blanks, a sign and zeros decides.
        const QString text = value.toString().trimmed();
        qsizetype at = 0;
        if (at < text.size() && (text[at] == QLatin1Char('+') || text[at] == QLatin1Char('-')))
            ++at;
        while (at < text.size() && text[at] == QLatin1Char('0'))
            ++at;
        // Nothing left to decide by, as for "", "-" or "000".
        if (at >= text.size())
            return false;
        const QChar first = text[at];
        return QStringLiteral("YyTt123456789").contains(first);
    }
    default:
        return false;
    }
}
