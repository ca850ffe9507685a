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
    // Options honoured: "NSNullPlaceholder", the value the property shows while the key has no
    // value (or its transformer answers none); "NSValueTransformerName", the registered value
    // transformer (MRVKLN_ValueTransformer) that turns the stored value into the shown one and, when
    // it allows, the property's value back. An unknown transformer name is logged and refused.
    static const QString kNullPlaceholderOption;     // "NSNullPlaceholder"
    static const QString kValueTransformerNameOption; // "NSValueTransformerName"

    // False when the object has no such property or the transformer is unknown.
    static bool bind(QObject* object, const char* property, const QString& userDefaultsKey, const QVariantMap& options);
    static bool bind(QObject* object, const char* property, const QString& userDefaultsKey);
    static void unbind(QObject* object, const char* property);

    // "values.<key>", the key path of such a binding.
    static QString keyPathForUserDefaultsKey(const QString& userDefaultsKey);
};
