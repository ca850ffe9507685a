#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

#include <memory>

class QAVO_ManagedObject;
class QAVO_ManagedObjectContext;
using QAVO_ManagedObjectPtr = std::shared_ptr<QAVO_ManagedObject>;

// Names one record of the job-record store: its entity and its row. A record that was never saved
// has a temporary identifier (row 0) that names no row.
struct QAVO_ManagedObjectID
{
    QString entityName;
    qint64 row = 0;

    bool isTemporaryID() const { return row <= 0; }
    // "x-coredata://DataExporter/<entity>/p<row>", the form log lines show.
    QString URIRepresentation() const;
    bool operator==(const QAVO_ManagedObjectID& other) const { return entityName == other.entityName && row == other.row; }
    bool operator!=(const QAVO_ManagedObjectID& other) const { return !(*this == other); }
};
size_t qHash(const QAVO_ManagedObjectID& id, size_t seed = 0);

// One record of the job-record store. Its attribute values and relations are those of its entity
// in the store's model; values that were never set answer an invalid QVariant (null in the store).
// A record belongs to one context and is used only inside that context's perform blocks.
class QAVO_ManagedObject : public std::enable_shared_from_this<QAVO_ManagedObject>
{
public:
    virtual ~QAVO_ManagedObject();

    QString entityName() const { return m_entityName; }
    QAVO_ManagedObjectID objectID() const { return {m_entityName, m_row}; }
    // The context the record lives in; null once that context is gone.
    std::shared_ptr<QAVO_ManagedObjectContext> managedObjectContext() const { return m_context.lock(); }
    bool isInserted() const { return m_inserted; }
    bool hasChanges() const { return m_inserted || !m_changedKeys.isEmpty(); }

    // Attributes. Setting a key that the entity does not have is refused (asserted, and ignored).
    QVariant valueForKey(const QString& key) const;
    void setValueForKey(const QVariant& value, const QString& key);

    // To-one relations: the related record, or null.
    QAVO_ManagedObjectPtr objectForKey(const QString& relation) const;
    void setObjectForKey(const QAVO_ManagedObjectPtr& object, const QString& relation);
    // To-many relations: the related records (in their order for ordered relations).
    QList<QAVO_ManagedObjectPtr> objectsForKey(const QString& relation) const;
    void addObjectForKey(const QAVO_ManagedObjectPtr& object, const QString& relation);

protected:
    explicit QAVO_ManagedObject(const QString& entityName);

private:
    friend class QAVO_ManagedObjectContext;
    struct ToOne
    {
        QAVO_ManagedObjectPtr object;   // set in memory
        qint64 storedRow = 0;           // as read from the store, until resolved
        qint64 order = 0;               // place in the inverse ordered relation
    };

    QString m_entityName;
    std::weak_ptr<QAVO_ManagedObjectContext> m_context;
    qint64 m_row = 0;
    qint64 m_version = 0;     // the row's version when it was read or last saved
    qint64 m_tentativeRow = 0; // assigned inside a save that may still roll back
    bool m_inserted = false;
    QVariantMap m_values;
    QHash<QString, ToOne> m_toOne;
    QSet<QString> m_changedKeys;
};
