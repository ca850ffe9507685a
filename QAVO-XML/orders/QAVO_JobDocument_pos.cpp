#include "QAVO_JobDocument.h"

#include "GeometryText.h"

QString QAVO_JobDocument::orderFieldText(QString text)
{
    // The order file splits items at "~", records at line ends and fields at tabs and ","; the order
    // URL splits its item list at ";".
    for (const QChar separator : {u',', u'~', u'\t', u'\r', u'\n', u';'})
        text.replace(separator, QLatin1Char(' '));
    return text;
}

namespace {

QString fieldText(const QString& text)
{
    return QAVO_JobDocument::orderFieldText(text);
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
