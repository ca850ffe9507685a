/*
 * Keeps a QObject property and a user-defaults key in step through a binding object that is a
 * child of the bound one. A changed key reaches the property through the defaults observer and the
 * optional transformer; a changed property travels back through its notify signal and the reverse
 * transformation. A flag raised during the write to the property keeps the first path from setting
 * off the second. Replacing or removing a binding relies on its object name, built from the
 * property name.
 */
#include "MRVKLN_binding.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_ValueTransformer.h"

#include <QMetaProperty>
#include <QPointer>

const QString MRVKLN_binding::kNullPlaceholderOption = QStringLiteral("NSNullPlaceholder");
const QString MRVKLN_binding::kValueTransformerNameOption = QStringLiteral("NSValueTransformerName");

namespace {

QString bindingName(const char* property)
{
    return QStringLiteral("MRVKLN_binding:") + QLatin1String(property);
}

// One binding: a child of the bound object, so it ends with it.
class DefaultsBinding : public QObject
{
    Q_OBJECT
public:
    DefaultsBinding(QObject* target, const QMetaProperty& property, const QString& key, const QVariant& placeholder,
                    std::shared_ptr<const MRVKLN_ValueTransformer> transformer)
        : QObject(target), m_target(target), m_property(property), m_key(key), m_placeholder(placeholder),
          m_transformer(std::move(transformer))
    {
        setObjectName(bindingName(property.name()));
        Defaults::standard().observe(key, this, [this](const QVariant& value) { apply(value); });
        if (property.hasNotifySignal()) {
            // The notify signal is known only by its run-time index, so the slot is looked up by
            // its signature too. It takes no arguments and can therefore follow a notify signal of
            // any signature; renaming it means changing this text.
            const int slot = staticMetaObject.indexOfSlot("propertyChanged()");
            QMetaObject::connect(target, property.notifySignalIndex(), this, slot);
        }
        apply(Defaults::standard().objectForKey(key));
    }

public Q_SLOTS:
    void propertyChanged()
    {
        // The signal raised by apply's own write stops here; otherwise a placeholder that is
        // merely shown would be stored under the key.
        if (m_applying)
            return;
        QVariant value = m_property.read(m_target);
        if (m_transformer) {
            // A one-way transformer leaves the stored value to its owner.
            if (!m_transformer->allowsReverseTransformation())
                return;
            value = m_transformer->reverseTransformedValue(value);
        }
        if (value != Defaults::standard().objectForKey(m_key))
            Defaults::standard().setObject(m_key, value);
    }

private:
    void apply(const QVariant& stored)
    {
        QVariant value = m_transformer ? m_transformer->transformedValue(stored) : stored;
        // The placeholder is taken after the transformer and shown untransformed. With neither
        // value nor placeholder the property keeps what it holds.
        if (!value.isValid())
            value = m_placeholder;
        if (!value.isValid())
            return;
        // The setter may bind the property anew, which deletes this binding while it writes.
        const QPointer<DefaultsBinding> alive(this);
        // Copies, because the write and the log line use them even when this object goes away
        // meanwhile.
        const QMetaProperty property = m_property;
        const QString key = m_key;
        m_applying = true;
        const bool written = property.write(m_target, value);
        if (!written)
            Logger::debug(QStringLiteral("MRVKLN_binding cannot set %1 from \"%2\"").arg(QLatin1String(property.name()), key));
        if (alive)
            m_applying = false;
    }

    QObject* m_target;
    QMetaProperty m_property;
    QString m_key;
    QVariant m_placeholder;
    std::shared_ptr<const MRVKLN_ValueTransformer> m_transformer;
    bool m_applying = false;
};

} // namespace

bool MRVKLN_binding::bind(QObject* object, const char* property, const QString& userDefaultsKey, const QVariantMap& options)
{
    if (!object || !property || userDefaultsKey.isEmpty())
        return false;
    const int index = object->metaObject()->indexOfProperty(property);
    if (index < 0) {
        Logger::error(QStringLiteral("MRVKLN_binding %1 has no property %2").arg(QLatin1String(object->metaObject()->className()), QLatin1String(property)));
        return false;
    }
    std::shared_ptr<const MRVKLN_ValueTransformer> transformer;
    const QString transformerName = options.value(kValueTransformerNameOption).toString();
    if (!transformerName.isEmpty()) {
        transformer = MRVKLN_ValueTransformer::valueTransformerForName(transformerName);
        if (!transformer) {
            Logger::error(QStringLiteral("MRVKLN_binding no value transformer named %1").arg(transformerName));
            return false;
        }
    }
    // The old binding goes only after the checks above, so a refused request leaves it working. It
    // must go before the new one is made, as both carry the same name.
    unbind(object, property);
    new DefaultsBinding(object, object->metaObject()->property(index), userDefaultsKey, options.value(kNullPlaceholderOption),
                        std::move(transformer));
    return true;
}

bool MRVKLN_binding::bind(QObject* object, const char* property, const QString& userDefaultsKey)
{
    return bind(object, property, userDefaultsKey, {});
}

void MRVKLN_binding::unbind(QObject* object, const char* property)
{
    if (!object || !property)
        return;
    // Only direct children are searched, so a binding of an equally named property on a child
    // object stays. Without a match this deletes null, which does nothing.
    delete object->findChild<DefaultsBinding*>(bindingName(property), Qt::FindDirectChildrenOnly);
}

QString MRVKLN_binding::keyPathForUserDefaultsKey(const QString& userDefaultsKey)
{
    return QStringLiteral("values.%1").arg(userDefaultsKey);
}

#include "MRVKLN_binding.moc"
