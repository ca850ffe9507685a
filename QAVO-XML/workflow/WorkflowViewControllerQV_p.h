#pragma once

// Helpers shared by the workflow controller's source files.
#include "WorkflowViewControllerQV.h"

#include <QMetaObject>
#include <QString>
#include <QVariant>

#include <optional>

namespace WorkflowValues {

// A user-defaults value read as the defaults read it: booleans and numbers as they are, "YES" /
// "true" and "NO" / "false" in any case, other text by its number; no value is false.
bool toBool(const QVariant& value);
double toDouble(const QVariant& value);
qint64 toInteger(const QVariant& value);
// The boolean value of a value that has one (booleans, numbers, text by the system's text rule);
// none for lists, dictionaries and other values.
std::optional<bool> booleanValue(const QVariant& value);
// A value as the log lines print it: "(null)" for none, 1 / 0 for booleans.
QString describe(const QVariant& value);
QString yesNo(bool flag);

} // namespace WorkflowValues

// What the load made and teardown removes.
struct WorkflowViewControllerQV::Bindings
{
    QList<QMetaObject::Connection> connections;
    QList<QByteArray> defaultsProperties;
    QMetaObject::Connection countImages;
    QMetaObject::Connection screenChange;
    NotificationCenter::Token securecodeRefused;
    QObject* defaultsContext = nullptr;   // owns the observations of keys losing their value
};
