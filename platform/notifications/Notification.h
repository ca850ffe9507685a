#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// One posted notification: its name, the object it is about (any value, or a QObject* held in the
// variant; invalid for none) and its user information.
struct Notification
{
    QString name;
    QVariant object;
    QVariantMap userInfo;
};
