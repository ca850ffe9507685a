#include "PopUpButtonItem.h"

#include <QCoreApplication>

PopUpButtonItem PopUpButtonItem::itemWithString(const QString& string)
{
    return PopUpButtonItem(string);
}

QString PopUpButtonItem::description() const
{
    // The application's strings table ("Localizable"); a name it does not translate shows as it is.
    return QCoreApplication::translate("Localizable", m_title.toUtf8().constData());
}
