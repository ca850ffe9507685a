/*
 * Reads a vector from text and writes it back in the bracketed form; one unreadable part discards
 * the whole vector.
 */
#include "CIVector.h"

#include <QRegularExpression>

CIVector CIVector::vectorWithString(const QString& text, bool* ok)
{
    QString body = text.trimmed();
    if (body.startsWith(QLatin1Char('[')) && body.endsWith(QLatin1Char(']')))
        body = body.mid(1, body.size() - 2);
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    QList<double> values;
    bool allRead = true;
    for (const QString& part : body.split(separators, Qt::SkipEmptyParts)) {
        bool read = false;
        const double value = part.toDouble(&read);
        if (!read) {
            allRead = false;
            break;
        }
        values.append(value);
    }
    // Text without numbers, such as "[]", gives an empty vector and false here.
    if (ok)
        *ok = allRead && !values.isEmpty();
    return allRead ? CIVector(values) : CIVector();
}

QString CIVector::stringRepresentation() const
{
    QStringList parts;
    // Fifteen significant digits print 0.1 as 0.1, not as 0.10000000000000001.
    for (double value : m_values)
        parts.append(QString::number(value, 'g', 15));
    return QLatin1Char('[') + parts.join(QLatin1Char(' ')) + QLatin1Char(']');
}
