#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

// One posted notification: its name, the object it is about (any value, or a QObject* held in the
// variant; invalid for none) and its user information. A distributed notification also names its
// sender: the unique bus name of the connection that sent it, empty when it was posted inside this
// process (and for every notification of the local centre).
struct Notification
{
    QString name;
    QVariant object;
    QVariantMap userInfo;
    QString sender;
};
