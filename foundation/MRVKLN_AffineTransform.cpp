/*
 * Writes a QTransform as six comma-separated numbers in braces and reads such text back, moving
 * the translation between the front of the text and the end of QTransform's constructor arguments.
 */
#include "MRVKLN_AffineTransform.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Negative zero would print as "-0", so any zero becomes a plain "0".
QString numberText(double number)
{
    return number == 0 ? QStringLiteral("0") : QString::number(number, 'g', QLocale::FloatingPointShortest);
}

} // namespace

QString MRVKLN_AffineTransform::stringRepresentation(const QTransform& transform)
{
    const double values[] = {transform.dx(), transform.dy(), transform.m11(), transform.m12(), transform.m21(), transform.m22()};
    QStringList parts;
    for (double value : values)
        parts.append(numberText(value));
    return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
}

QTransform MRVKLN_AffineTransform::transformWithString(const QString& text)
{
    // Braces are optional: "10,20,1,0,0,1" and "{10,20,1,0,0,1}" both read as a move by (10, 20).
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == QLatin1Char('{') || text[begin] == QLatin1Char('}')))
        ++begin;
    while (end > begin && (text[end - 1] == QLatin1Char('{') || text[end - 1] == QLatin1Char('}')))
        --end;
    const QStringList parts = text.mid(begin, end - begin).split(QLatin1Char(','));
    if (parts.size() != 6)
        return {};
    double values[6];
    for (int i = 0; i < 6; ++i)
        values[i] = leadingDouble(parts[i]);
    // Stored translation first; QTransform takes it last.
    return QTransform(values[2], values[3], values[4], values[5], values[0], values[1]);
}

double MRVKLN_AffineTransform::leadingDouble(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const double value = QLocale::c().toDouble(match.captured(1), &ok);
    return ok ? value : 0;
}
