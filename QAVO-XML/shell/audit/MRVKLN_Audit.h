#pragma once

#include "Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

class MRVKLN_Audit;

// An object that reports what it did into an audit record: the product keys it declares and,
// optionally, the name its record shows.
class MRVKLN_Audited
{
public:
    virtual ~MRVKLN_Audited() = default;
    virtual QStringList auditedProductKeys() const = 0;
    virtual std::optional<QString> auditedDisplayName() const { return std::nullopt; }
    // The object's record in the process-wide store, or null.
    std::shared_ptr<MRVKLN_Audit> audit() const;
};

// A record of what an audited object did: identifier, name, start and end, products by key, errors
// and child records. Records nest under the record on top of the process-wide stack, and can be
// kept in the process-wide store by the identity of their object. The stack is a plain container
// for one thread at a time; start, end and audit may be called from any thread (objects end their
// records when they go away), as may a record's own values be read and written.
class MRVKLN_Audit : public std::enable_shared_from_this<MRVKLN_Audit>
{
public:
    using Ptr = std::shared_ptr<MRVKLN_Audit>;
    static inline const QString kClassName = QStringLiteral("MRVKLN_Audit");

    // Archive keys.
    static inline const QString kUuidKey = QStringLiteral("self.uuid");
    static inline const QString kParentKey = QStringLiteral("self.parent");
    static inline const QString kDisplayNameKey = QStringLiteral("self.displayName");
    static inline const QString kStartKey = QStringLiteral("self.start");
    static inline const QString kEndKey = QStringLiteral("self.end");
    static inline const QString kProviderKeysKey = QStringLiteral("self.providerKeys");
    static inline const QString kProductsKey = QStringLiteral("self.products");
    static inline const QString kErrorsKey = QStringLiteral("self.errors");
    static inline const QString kChildrenKey = QStringLiteral("self.children");
    static inline const QString kUnknownObjectType = QStringLiteral("unknown object type");

    // Process-wide state, made on first use. The store's keys are the objects' addresses; an
    // object ends its record (end) before it goes away.
    static QList<Ptr>& stack();
    static QHash<const MRVKLN_Audited*, Ptr>& store();

    static void clearStack();
    static void push(const Ptr& record);   // appended even when already on the stack
    static void pop(const Ptr& ignored = {});
    static Ptr current();

    static void start(const MRVKLN_Audited* object);   // a new, empty record, replacing any earlier one
    static void end(const MRVKLN_Audited* object);     // closes and drops the object's record
    static void auditedSetProduct(const MRVKLN_Audited* object, const QVariant& product, const QString& key);
    static void auditedAddError(const MRVKLN_Audited* object, const QVariant& error);
    static Ptr audit(const MRVKLN_Audited* object);

    // A record for the object, started now, nested under the current record when that has an
    // identifier (sharing it), else with a new identifier.
    static Ptr initForObject(const MRVKLN_Audited& object);

    MRVKLN_Audit() = default;

    QString uuid() const;
    void setUuid(const QString& uuid);
    Ptr parent() const;
    void setParent(const Ptr& parent);
    QString displayName() const;
    void setDisplayName(const QString& displayName);
    QDateTime start() const;
    void setStart(const QDateTime& start);
    QDateTime end() const;
    void setEnd(const QDateTime& end);
    QStringList providerKeys() const;
    void setProviderKeys(const QStringList& keys);
    QList<Ptr> children() const;
    QVariantList errors() const;
    QVariantMap products() const;

    QVariant objectForKeyedSubscript(const QString& key) const;
    void setObjectForKeyedSubscript(const QVariant& product, const QString& key);
    void addChild(const Ptr& child);
    void addError(const QVariant& error);
    // Kept with the errors: nothing in the system adds a product without a key.
    void addProduct(const QVariant& product);

    // Secure coding: the record and its children as a keyed archive. The parent is written only
    // when it is in the same archive, which here means a child's parent is the record that holds
    // it; decoding gives every child its holder as parent, and a record archived alone none.
    static bool supportsSecureCoding() { return true; }
    QByteArray archivedData(Error* error = nullptr) const;
    static Ptr unarchivedRecord(const QByteArray& data, Error* error = nullptr);
    // A deep copy of the subtree (through an archive), with the same parent.
    Ptr copy() const;

    // Registers the record class with the keyed archiver; done on first use of the archive.
    static void registerArchiveClass();

private:
    mutable QMutex m_mutex;
    QString m_uuid;
    std::weak_ptr<MRVKLN_Audit> m_parent;
    QString m_displayName;
    QDateTime m_start;
    QDateTime m_end;
    QStringList m_providerKeys;
    std::optional<QList<Ptr>> m_children;
    std::optional<QVariantList> m_errors;
    std::optional<QVariantMap> m_products;
};

Q_DECLARE_METATYPE(MRVKLN_Audit::Ptr)
