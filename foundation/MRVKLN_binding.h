#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

// Binds a property of any object to a user-defaults key of the running program (the binding key
// path "values.<key>" of the shared defaults controller): the property takes the key's value now and
// whenever the key changes, and a change of the property (through its notify signal) is stored under
// the key. The binding lives as long as the object; binding the property again replaces it.
class MRVKLN_binding
{
public:
    // The only option honoured is "NSNullPlaceholder": the value the property shows while the key
    // has no value.
    static const QString kNullPlaceholderOption;   // "NSNullPlaceholder"

    // False when the object has no such property.
    static bool bind(QObject* object, const char* property, const QString& userDefaultsKey, const QVariantMap& options);
    static bool bind(QObject* object, const char* property, const QString& userDefaultsKey);
    static void unbind(QObject* object, const char* property);

    // "values.<key>", the key path of such a binding.
    static QString keyPathForUserDefaultsKey(const QString& userDefaultsKey);
};
