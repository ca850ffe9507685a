#include "QAVO_JobDocument.h"

#include "GeometryText.h"

namespace {

// The receiving ends split at "," and at line ends, so no field may carry one.
QString fieldText(QString text)
{
    text.replace(QLatin1Char(','), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

QString money(double amount)
{
    return QString::asprintf("%.2f", amount);
}

} // namespace

QString QAVO_JobDocument::orderFileLineItemWithPLUSuffix(const QString& suffix) const
{
    const QString code = pluCode() + suffix;
    const QString photo = graphicPath().section(QLatin1Char('/'), -1);
    return QStringList{fieldText(code), fieldText(packageName()), fieldText(photo),
                       GeometryText::number(packageQuantity().value_or(1)), money(displayPackagePrice()),
                       money(displayPriceExtended())}
        .join(QLatin1Char(','));
}

QString QAVO_JobDocument::transactItemTupleWithPLUSuffix(const QString& suffix) const
{
    const QString code = pluCode() + suffix;
    const QString photo = graphicPath().section(QLatin1Char('/'), -1);
    return QStringList{fieldText(code), GeometryText::number(packageQuantity().value_or(1)), fieldText(photo),
                       money(displayPackagePrice()), money(displayPriceExtended())}
        .join(QLatin1Char(','));
}
