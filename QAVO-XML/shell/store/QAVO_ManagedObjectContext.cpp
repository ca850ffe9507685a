/*
 * Keeps records in memory for one context and moves them between there and SQLite tables. A fetch
 * turns rows into records and registers each by entity and row, so that one row has one object per
 * context; inserted records and new many-to-many links wait in lists of their own. Setters on a
 * record only note changed keys, and save() writes everything in one transaction, touching the
 * in-memory bookkeeping for good only after the commit. Relations are answered by merging stored
 * rows with unsaved changes. Contexts on the same connection run their blocks on its one queue.
 */
#include "QAVO_ManagedObjectContext.h"

#include "QAVO_DataExporterModel.h"
#include "QAVO_PersistentContainer_p.h"

#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>

using namespace QAVO_StoreModel;

namespace {

// Used when a record can't be found by its identifier, and when a save meets a relation or link to
// a record that has no row or lives in another context.
constexpr qint64 kReferentialIntegrityError = 133000;

// The columns a fetch reads, after "id" and "version": attributes, then to-one keys with their places.
struct ColumnPlan
{
    QStringList names;
    QList<const Attribute*> attributes;
    QList<const Relation*> toOne;
    // Runs parallel to toOne. True means that the key's column is followed by one more column with
    // its place, which the reader has to consume too.
    QList<bool> toOneHasOrder;
};

// Fixes the column order that selectText writes and materialize reads. With two attributes and one
// ordered to-one relation, the result row is 0 id, 1 version, 2 and 3 the attributes, 4 the key, 5
// its place. Other kinds of relation have no column in this table and are skipped. The plan holds
// pointers into the entity, so the entity must outlive it.
ColumnPlan columnPlan(const Entity& entity)
{
    ColumnPlan plan;
    for (const Attribute& attribute : entity.attributes) {
        plan.names.append(quotedIdentifier(attribute.name));
        plan.attributes.append(&attribute);
    }
    for (const Relation& relation : entity.relations) {
        if (relation.kind != RelationKind::ToOne)
            continue;
        plan.names.append(quotedIdentifier(relation.name));
        const QString order = orderColumn(entity, relation);
        plan.toOne.append(&relation);
        plan.toOneHasOrder.append(!order.isEmpty());
        if (!order.isEmpty())
            plan.names.append(quotedIdentifier(order));
    }
    return plan;
}

// The text of `where` goes into the statement as it is, so callers quote the identifiers in it and
// bind values through placeholders.
QString selectText(const Entity& entity, const QString& where)
{
    const ColumnPlan plan = columnPlan(entity);
    QStringList columns{QStringLiteral("id"), QStringLiteral("version")};
    columns.append(plan.names);
    return QStringLiteral("SELECT %1 FROM %2 %3").arg(columns.join(QStringLiteral(", ")), quotedIdentifier(entity.name), where);
}

} // namespace

// The unsaved and the known records of one context. The pointers are strong, so a record stays
// alive as long as its context does even if no caller holds it; the record points back only
// weakly, which avoids a cycle.
struct QAVO_ManagedObjectContext::Private
{
    // A many-to-many pair added since the last save. Which record is the owner depends on the
    // relation's owner flag and not on who called, so both directions fill the same table alike.
    struct Link
    {
        QString table;
        QAVO_ManagedObjectPtr owner;
        QAVO_ManagedObjectPtr member;
    };

    // In the order of insertion, which is also the order in which save() creates their rows. A
    // record moves from here to `registered` once it is committed.
    QList<QAVO_ManagedObjectPtr> inserted;
    QHash<QAVO_ManagedObjectID, QAVO_ManagedObjectPtr> registered;
    QList<Link> links;

    // The registered record of a row, made from the statement's current row when it is new here.
    QAVO_ManagedObjectPtr materialize(QAVO_ManagedObjectContext* context, const Entity& entity, const QAVO_Statement& row)
    {
        const QAVO_ManagedObjectID id{entity.name, row.columnInt(0)};
        // A known record is returned untouched. Reading its row again must not overwrite unsaved
        // edits, and its version must stay the one first read, since save() compares it to detect
        // changes made elsewhere.
        if (QAVO_ManagedObjectPtr known = registered.value(id))
            return known;
        QAVO_ManagedObjectPtr object = entity.make();
        object->m_context = context->weak_from_this();
        object->m_row = id.row;
        object->m_version = row.columnInt(1);
        const ColumnPlan plan = columnPlan(entity);
        int column = 2;
        for (const Attribute* attribute : plan.attributes) {
            const QVariant value = modelValue(attribute->type, row.column(column++));
            // Null columns leave no entry, so valueForKey answers an invalid QVariant for them,
            // just as for a value that was never set.
            if (value.isValid())
                object->m_values.insert(attribute->name, value);
        }
        for (qsizetype i = 0; i < plan.toOne.size(); ++i) {
            QAVO_ManagedObject::ToOne link;
            // Only the row number of the related record is kept here; objectForKey loads the
            // record when it is first asked for. Loading it now could pull in a whole chain of
            // related records.
            link.storedRow = row.columnInt(column++);
            // The place column exists only for some relations. Reading it when it is absent, or
            // skipping it when present, would shift every column after it.
            if (plan.toOneHasOrder.at(i))
                link.order = row.columnInt(column++);
            if (link.storedRow > 0)
                object->m_toOne.insert(plan.toOne.at(i)->name, link);
        }
        registered.insert(id, object);
        return object;
    }

    // Every record of the entity known here (inserted or registered).
    QList<QAVO_ManagedObjectPtr> objectsOfEntity(const QString& entityName) const
    {
        // Inserted records come first, in insertion order; registered ones follow in the arbitrary
        // order of the hash, so a caller that needs an order has to sort.
        QList<QAVO_ManagedObjectPtr> objects;
        for (const QAVO_ManagedObjectPtr& object : inserted)
            if (object->m_entityName == entityName)
                objects.append(object);
        for (auto it = registered.cbegin(); it != registered.cend(); ++it)
            if (it.key().entityName == entityName)
                objects.append(it.value());
        return objects;
    }
};

QString QAVO_ManagedObjectContext::descriptionOfMergePolicy(MergePolicy policy)
{
    return policy == MergePolicy::Error ? QStringLiteral("NSErrorMergePolicy")
                                        : QStringLiteral("NSMergeByPropertyObjectTrumpMergePolicy");
}

QAVO_ManagedObjectContext::QAVO_ManagedObjectContext(std::shared_ptr<QAVO_StoreConnection> store)
    : d(std::make_unique<Private>())
    , m_store(std::move(store))
{
}

// Defined here and not in the header because unique_ptr needs the complete Private type to destroy
// it.
QAVO_ManagedObjectContext::~QAVO_ManagedObjectContext() = default;

// Queues the block and returns at once. The captured shared pointer keeps the context alive until
// the block has run, so the context must itself be owned by a shared_ptr.
void QAVO_ManagedObjectContext::perform(std::function<void()> block)
{
    m_store->queue.async([self = shared_from_this(), block = std::move(block)] { block(); });
}

// Returns after the block has run on the connection's queue, so the block may refer to the
// caller's local variables.
void QAVO_ManagedObjectContext::performAndWait(std::function<void()> block)
{
    m_store->queue.sync(std::move(block));
}

bool QAVO_ManagedObjectContext::hasChanges() const
{
    // Links are checked separately because adding one marks no key as changed on either record.
    if (!d->inserted.isEmpty() || !d->links.isEmpty())
        return true;
    return std::any_of(d->registered.cbegin(), d->registered.cend(),
                       [](const QAVO_ManagedObjectPtr& object) { return object->hasChanges(); });
}

void QAVO_ManagedObjectContext::insertObject(const QAVO_ManagedObjectPtr& object)
{
    // A record can be inserted only while it belongs to no living context. It gets no row here;
    // until save() its identifier stays temporary.
    Q_ASSERT(object && object->m_context.expired());
    object->m_context = weak_from_this();
    object->m_inserted = true;
    d->inserted.append(object);
}

// Checks the names in the request, reads the matching rows, adds the matching unsaved records and
// sorts last. On failure it fills the error and returns an empty list, so a caller that must tell
// failure from "no records" has to look at the error.
QList<QAVO_ManagedObjectPtr> QAVO_ManagedObjectContext::executeFetchRequest(const QAVO_FetchRequest& request, Error* error)
{
    const Entity* entity = QAVO_StoreModel::entity(request.entityName);
    if (!entity) {
        fail(error, Error::kCocoaDomain, kPersistentStoreOperationError,
             QStringLiteral("The job-record store has no entity named %1.").arg(request.entityName));
        return {};
    }
    const Attribute* filter = request.key.isEmpty() ? nullptr : entity->attribute(request.key);
    const Attribute* sortBy = request.sortKey.isEmpty() ? nullptr : entity->attribute(request.sortKey);
    if ((!request.key.isEmpty() && !filter) || (!request.sortKey.isEmpty() && !sortBy)) {
        // The message names the attribute that is missing: the sort key if the filter key was
        // found or not given, otherwise the filter key. If both are unknown, only the filter key
        // is named.
        fail(error, Error::kCocoaDomain, kPersistentStoreOperationError,
             QStringLiteral("The entity %1 has no attribute %2.")
                 .arg(request.entityName, filter || request.key.isEmpty() ? request.sortKey : request.key));
        return {};
    }
    if (!m_store->isLoaded()) {
        fail(error, m_store->loadError);
        return {};
    }

    QList<QAVO_ManagedObjectPtr> results;
    QAVO_Statement statement(m_store->db, selectText(*entity, filter ? QStringLiteral("WHERE %1 = ?1 ORDER BY id")
                                                                                .arg(quotedIdentifier(filter->name))
                                                                      : QStringLiteral("ORDER BY id")));
    if (filter)
        statement.bind(1, storeValue(filter->type, request.value));
    int result = statement.step();
    while (result == SQLITE_ROW) {
        // A row already registered yields the existing object, so the results show values changed
        // here but not saved yet.
        results.append(d->materialize(this, *entity, statement));
        result = statement.step();
    }
    // The loop ends on any code other than SQLITE_ROW, and only SQLITE_DONE means that all rows
    // were read. In the other cases the rows gathered so far are dropped rather than passed off as
    // a full answer.
    if (!statement.isValid() || result != SQLITE_DONE) {
        fail(error, m_store->error(kPersistentStoreOperationError, QStringLiteral("The job-record store could not be read.")));
        return {};
    }
    // Records inserted here and not saved yet are part of the answer.
    for (const QAVO_ManagedObjectPtr& object : std::as_const(d->inserted)) {
        if (object->m_entityName != entity->name)
            continue;
        // Both sides go through storeValue, so the comparison uses the form the column holds and
        // not whatever type the caller put into the QVariant.
        if (filter && storeValue(filter->type, object->valueForKey(filter->name)) != storeValue(filter->type, request.value))
            continue;
        results.append(object);
    }
    // Sorting has to wait until stored and unsaved records are together. Without a sort key, rows
    // come by id, followed by unsaved records in insertion order.
    if (sortBy) {
        const QString key = sortBy->name;
        const bool ascending = request.ascending;
        // The sort is stable and descending order tests for Greater instead of reversing the list,
        // so records with equal values keep their order both ways: rows 3 and 7 stay 3, 7.
        std::stable_sort(results.begin(), results.end(), [key, ascending](const QAVO_ManagedObjectPtr& a, const QAVO_ManagedObjectPtr& b) {
            const QPartialOrdering order = QVariant::compare(a->valueForKey(key), b->valueForKey(key));
            return ascending ? order == QPartialOrdering::Less : order == QPartialOrdering::Greater;
        });
    }
    return results;
}

// Looks among the registered records first, which needs no loaded store, and then reads the single
// row. A temporary identifier names no row and goes straight to the error; the result is then
// null.
QAVO_ManagedObjectPtr QAVO_ManagedObjectContext::existingObjectWithID(const QAVO_ManagedObjectID& objectID, Error* error)
{
    if (QAVO_ManagedObjectPtr known = d->registered.value(objectID))
        return known;
    const Entity* entity = QAVO_StoreModel::entity(objectID.entityName);
    if (entity && !objectID.isTemporaryID() && m_store->isLoaded()) {
        QAVO_Statement statement(m_store->db, selectText(*entity, QStringLiteral("WHERE id = ?1")));
        statement.bind(1, objectID.row);
        if (statement.step() == SQLITE_ROW)
            return d->materialize(this, *entity, statement);
    }
    fail(error, Error::kCocoaDomain, kReferentialIntegrityError,
         QStringLiteral("No record %1 in the job-record store.").arg(objectID.URIRepresentation()));
    return {};
}

// Writes in a fixed order inside one transaction: rows for inserted records, changed values and
// to-one keys, then many-to-many links. Each failure rolls the database back and leaves the
// changed keys, inserted records and links as they were, so the same save can be tried again.
bool QAVO_ManagedObjectContext::save(Error* error)
{
    if (!m_store->isLoaded()) {
        Error failure(Error::kCocoaDomain, kPersistentStoreSaveError, QStringLiteral("The job-record store is not loaded."));
        failure.setUnderlyingError(m_store->loadError);
        return fail(error, failure);
    }
    // With nothing to write, the save succeeds without taking the database's write lock.
    if (!hasChanges())
        return true;

    sqlite3* db = m_store->db;
    const QString saveFailed = QStringLiteral("The job-record store could not be saved.");
    // IMMEDIATE takes the write lock at the start, so no other connection can write between the
    // version checks below and the commit.
    if (!m_store->exec(QStringLiteral("BEGIN IMMEDIATE"), kPersistentStoreSaveError, error))
        return false;

    QList<QAVO_ManagedObjectPtr> updated;
    for (auto it = d->registered.cbegin(); it != d->registered.cend(); ++it)
        if (it.value()->hasChanges())
            updated.append(it.value());

    // A record inserted in this save has only its tentative row yet; a result of 0 means that it
    // has no row at all.
    auto rowOf = [](const QAVO_ManagedObjectPtr& object) { return object->m_row > 0 ? object->m_row : object->m_tentativeRow; };
    // Tentative rows are reset because the rollback removes them from the database; a later
    // attempt may be given different numbers.
    auto rollBack = [&](const Error& failure) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        for (const QAVO_ManagedObjectPtr& object : std::as_const(d->inserted))
            object->m_tentativeRow = 0;
        return fail(error, failure);
    };

    // New rows first, so that every key below can name them.
    for (const QAVO_ManagedObjectPtr& object : std::as_const(d->inserted)) {
        const Entity* entity = QAVO_StoreModel::entity(object->m_entityName);
        // The version is written as the literal 0, the value m_version gets after the commit. As
        // that literal already fills one place, places.size() gives the right placeholder number:
        // the first attribute gets ?1, the second ?2.
        QStringList columns{QStringLiteral("version")};
        QStringList places{QStringLiteral("0")};
        for (const Attribute& attribute : entity->attributes) {
            columns.append(quotedIdentifier(attribute.name));
            places.append(QStringLiteral("?%1").arg(places.size()));
        }
        QAVO_Statement insert(db, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                      .arg(quotedIdentifier(entity->name), columns.join(QStringLiteral(", ")), places.join(QStringLiteral(", "))));
        int index = 1;
        for (const Attribute& attribute : entity->attributes)
            insert.bind(index++, storeValue(attribute.type, object->m_values.value(attribute.name)));
        if (insert.step() != SQLITE_DONE)
            return rollBack(m_store->error(kPersistentStoreSaveError, saveFailed));
        // Kept apart from m_row until the commit, because the record must not seem saved while the
        // transaction can still fail.
        object->m_tentativeRow = sqlite3_last_insert_rowid(db);
    }

    // Changed values and keys; a row that another context saved since it was read here is a conflict
    // unless this context's values are to win.
    QStringList conflicts;
    // Writes the changed keys of one record. A new record had all its attributes written by the
    // INSERT, so only its to-one keys remain; they had to wait until every inserted record had a
    // row. When it returns false, the rollback is already done and the caller only has to leave.
    auto writeChanges = [&](const QAVO_ManagedObjectPtr& object, bool isNew) -> bool {
        const Entity* entity = QAVO_StoreModel::entity(object->m_entityName);
        QStringList assignments;
        QVariantList values;
        for (const QString& key : std::as_const(object->m_changedKeys)) {
            if (const Attribute* attribute = entity->attribute(key); attribute && !isNew) {
                assignments.append(quotedIdentifier(key));
                values.append(storeValue(attribute->type, object->m_values.value(key)));
            } else if (const Relation* relation = entity->relation(key); relation && relation->kind == RelationKind::ToOne) {
                const QAVO_ManagedObject::ToOne link = object->m_toOne.value(key);
                qint64 target = link.storedRow;
                // A record set in memory takes precedence over the row number read from the store.
                // A relation that was cleared has neither, so the target stays 0 and null is
                // written below.
                if (link.object) {
                    target = rowOf(link.object);
                    if (target <= 0 || link.object->managedObjectContext().get() != this) {
                        rollBack(Error(Error::kCocoaDomain, kReferentialIntegrityError,
                                       QStringLiteral("A %1 record refers to a %2 record of another context or one not inserted.")
                                           .arg(entity->name, relation->target)));
                        return false;
                    }
                }
                assignments.append(quotedIdentifier(key));
                values.append(target > 0 ? QVariant(target) : QVariant());
                const QString order = orderColumn(*entity, *relation);
                // The place is written along with the key, so that an ordered relation comes back
                // in the same order when it is read later.
                if (!order.isEmpty()) {
                    assignments.append(quotedIdentifier(order));
                    values.append(link.order);
                }
            }
        }
        if (assignments.isEmpty() && isNew)
            return true;
        QStringList sets;
        for (qsizetype i = 0; i < assignments.size(); ++i)
            sets.append(QStringLiteral("%1 = ?%2").arg(assignments.at(i)).arg(i + 1));
        // Counted up from the stored version and not from m_version, so it also moves on when
        // another context has saved in between: read at 3, stored at 4, it becomes 5.
        if (!isNew)
            sets.append(QStringLiteral("version = version + 1"));
        // Under the Error policy the UPDATE matches only if the version is still the one read
        // here: read at 3 and now 4, it changes no row. Under the other policy it goes ahead, and
        // since only changed keys are assigned, other columns saved elsewhere keep their values.
        const bool checkVersion = !isNew && m_mergePolicy == MergePolicy::Error;
        // Placeholders follow the assignments: with two of them, the values are ?1 and ?2, the id
        // is ?3 and the checked version ?4. The version increment uses none.
        const qsizetype idPlace = assignments.size() + 1;
        QString sql = QStringLiteral("UPDATE %1 SET %2 WHERE id = ?%3")
                          .arg(quotedIdentifier(entity->name), sets.join(QStringLiteral(", ")))
                          .arg(idPlace);
        if (checkVersion)
            sql += QStringLiteral(" AND version = ?%1").arg(idPlace + 1);
        QAVO_Statement update(db, sql);
        for (qsizetype i = 0; i < values.size(); ++i)
            update.bind(int(i + 1), values.at(i));
        update.bind(int(idPlace), rowOf(object));
        if (checkVersion)
            update.bind(int(idPlace + 1), object->m_version);
        if (update.step() != SQLITE_DONE) {
            rollBack(m_store->error(kPersistentStoreSaveError, saveFailed));
            return false;
        }
        // No changed row means that the version differs or that the row is gone. Conflicts are
        // gathered instead of ending the save here, so that the error can list all of them.
        if (!isNew && sqlite3_changes(db) == 0)
            conflicts.append(object->objectID().URIRepresentation());
        return true;
    };
    for (const QAVO_ManagedObjectPtr& object : std::as_const(d->inserted))
        if (!writeChanges(object, true))
            return false;
    for (const QAVO_ManagedObjectPtr& object : std::as_const(updated))
        if (!writeChanges(object, false))
            return false;
    if (!conflicts.isEmpty()) {
        Error conflict(Error::kCocoaDomain, kManagedObjectMergeError,
                       QStringLiteral("Could not merge changes: %1 changed in the store since it was read.").arg(conflicts.join(QStringLiteral(", "))));
        conflict.setUserInfoValue(kConflictListKey, conflicts);
        return rollBack(conflict);
    }

    for (const Private::Link& link : std::as_const(d->links)) {
        // OR IGNORE makes a pair that breaks a uniqueness constraint of the table a skipped row
        // instead of a failed save.
        QAVO_Statement insert(db, QStringLiteral("INSERT OR IGNORE INTO %1 (owner, member) VALUES (?1, ?2)").arg(quotedIdentifier(link.table)));
        const qint64 owner = rowOf(link.owner);
        const qint64 member = rowOf(link.member);
        if (owner <= 0 || member <= 0 || link.owner->managedObjectContext().get() != this
            || link.member->managedObjectContext().get() != this)
            return rollBack(Error(Error::kCocoaDomain, kReferentialIntegrityError,
                                  QStringLiteral("A link of %1 names a record of another context or one not inserted.").arg(link.table)));
        insert.bind(1, owner);
        insert.bind(2, member);
        if (insert.step() != SQLITE_DONE)
            return rollBack(m_store->error(kPersistentStoreSaveError, saveFailed));
    }

    // The versions now stored, for the next save's check.
    QHash<QAVO_ManagedObject*, qint64> versions;
    // Read back inside the transaction because adding 1 to m_version can be wrong: if it was read
    // at 3 while the store had 4, the row now holds 5. The sum serves only if the row can't be
    // read.
    for (const QAVO_ManagedObjectPtr& object : std::as_const(updated)) {
        QAVO_Statement read(db, QStringLiteral("SELECT version FROM %1 WHERE id = ?1").arg(quotedIdentifier(object->m_entityName)));
        read.bind(1, object->m_row);
        versions.insert(object.get(), read.step() == SQLITE_ROW ? read.columnInt(0) : object->m_version + 1);
    }

    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        return rollBack(m_store->error(kPersistentStoreSaveError, saveFailed));

    // From here on the save can't fail any more. The row must be set before objectID() is called,
    // because the registration key is built from it.
    for (const QAVO_ManagedObjectPtr& object : std::as_const(d->inserted)) {
        object->m_row = object->m_tentativeRow;
        object->m_tentativeRow = 0;
        object->m_version = 0;
        object->m_inserted = false;
        object->m_changedKeys.clear();
        d->registered.insert(object->objectID(), object);
    }
    for (const QAVO_ManagedObjectPtr& object : std::as_const(updated)) {
        object->m_version = versions.value(object.get());
        object->m_changedKeys.clear();
    }
    d->inserted.clear();
    d->links.clear();
    return true;
}

// Records.

QString QAVO_ManagedObjectID::URIRepresentation() const
{
    return QStringLiteral("x-coredata://DataExporter/%1/%2%3")
        .arg(entityName, isTemporaryID() ? QStringLiteral("t") : QStringLiteral("p"))
        .arg(isTemporaryID() ? 0 : row);
}

size_t qHash(const QAVO_ManagedObjectID& id, size_t seed)
{
    // Uses the same two fields as operator==, so equal identifiers get equal hashes, as QHash
    // requires.
    return qHashMulti(seed, id.entityName, id.row);
}

QAVO_ManagedObject::QAVO_ManagedObject(const QString& entityName)
    : m_entityName(entityName)
{
}

QAVO_ManagedObject::~QAVO_ManagedObject() = default;

// Looks up attributes only and checks no names: an unknown key or the name of a relation answers
// an invalid QVariant too.
QVariant QAVO_ManagedObject::valueForKey(const QString& key) const
{
    return m_values.value(key);
}

void QAVO_ManagedObject::setValueForKey(const QVariant& value, const QString& key)
{
    const Entity* entity = QAVO_StoreModel::entity(m_entityName);
    const Attribute* attribute = entity ? entity->attribute(key) : nullptr;
    Q_ASSERT_X(attribute, "QAVO_ManagedObject::setValueForKey", qPrintable(key));
    // The assertion above is gone in builds without assertions, so this check is what keeps an
    // unknown key out of the record there.
    if (!attribute)
        return;
    if (value.isValid())
        m_values.insert(key, value);
    else
        m_values.remove(key);
    // Marked even when the value was removed, since save() has to write the null, and also when
    // the new value equals the old one.
    m_changedKeys.insert(key);
}

QAVO_ManagedObjectPtr QAVO_ManagedObject::objectForKey(const QString& relationName) const
{
    const Entity* entity = QAVO_StoreModel::entity(m_entityName);
    const Relation* relation = entity ? entity->relation(relationName) : nullptr;
    Q_ASSERT(relation);
    if (!relation)
        return {};
    // This side has no key of its own. The answer comes from searching for the record whose key
    // points here.
    if (relation->kind == RelationKind::ToOneInverse) {
        const QList<QAVO_ManagedObjectPtr> found = objectsForKey(relationName);
        return found.isEmpty() ? QAVO_ManagedObjectPtr() : found.constFirst();
    }
    if (relation->kind != RelationKind::ToOne)
        return {};
    auto it = const_cast<QAVO_ManagedObject*>(this)->m_toOne.find(relationName);
    if (it == m_toOne.end())
        return {};
    // Turns the stored row number into a record on first use and keeps it for later calls, which
    // is why a const method needs the const_cast. Once the context is gone, nothing can be loaded
    // and the answer is null.
    if (!it->object && it->storedRow > 0) {
        if (auto context = managedObjectContext())
            it->object = context->existingObjectWithID({relation->target, it->storedRow});
    }
    return it->object;
}

void QAVO_ManagedObject::setObjectForKey(const QAVO_ManagedObjectPtr& object, const QString& relationName)
{
    const Entity* entity = QAVO_StoreModel::entity(m_entityName);
    const Relation* relation = entity ? entity->relation(relationName) : nullptr;
    Q_ASSERT(relation && (!object || object->m_entityName == relation->target));
    if (!relation || (object && object->m_entityName != relation->target))
        return;
    // The key lives in the other record, so the change is made there. The previous partner is
    // detached first; otherwise two records would point here and objectForKey would have to pick
    // one.
    if (relation->kind == RelationKind::ToOneInverse) {
        if (QAVO_ManagedObjectPtr previous = objectForKey(relationName))
            previous->setObjectForKey({}, relation->inverse);
        if (object)
            object->setObjectForKey(shared_from_this(), relation->inverse);
        return;
    }
    if (relation->kind != RelationKind::ToOne)
        return;
    ToOne link;
    link.object = object;
    // The new place is the number of records already in the inverse relation, so the first gets 0
    // and, after three were added, the next gets 3.
    if (object && !orderColumn(*entity, *relation).isEmpty())
        link.order = object->objectsForKey(relation->inverse).size();
    m_toOne.insert(relationName, link);
    m_changedKeys.insert(relationName);
}

// Merges what the store holds with what has changed here since. A record without a living context
// answers an empty list, and so does a plain to-one relation, which objectForKey serves.
QList<QAVO_ManagedObjectPtr> QAVO_ManagedObject::objectsForKey(const QString& relationName) const
{
    const Entity* entity = QAVO_StoreModel::entity(m_entityName);
    const Relation* relation = entity ? entity->relation(relationName) : nullptr;
    auto context = managedObjectContext();
    Q_ASSERT(relation);
    if (!relation || !context)
        return {};
    QAVO_ManagedObjectContext::Private& state = *context->d;
    QList<QAVO_ManagedObjectPtr> found;

    if (relation->kind == RelationKind::ManyToMany) {
        if (m_row > 0 && context->m_store->isLoaded()) {
            const QString mine = relation->owner ? QStringLiteral("owner") : QStringLiteral("member");
            const QString theirs = relation->owner ? QStringLiteral("member") : QStringLiteral("owner");
            QAVO_Statement select(context->m_store->db, QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?1 ORDER BY rowid")
                                                            .arg(theirs, quotedIdentifier(relation->linkTable), mine));
            select.bind(1, m_row);
            // All row numbers are collected before any record is looked up, because the lookup can
            // run a statement of its own.
            QList<qint64> rows;
            while (select.step() == SQLITE_ROW)
                rows.append(select.columnInt(0));
            for (qint64 row : rows)
                if (QAVO_ManagedObjectPtr object = context->existingObjectWithID({relation->target, row}))
                    found.append(object);
        }
        for (const auto& link : std::as_const(state.links)) {
            if (link.table != relation->linkTable)
                continue;
            const QAVO_ManagedObjectPtr& me = relation->owner ? link.owner : link.member;
            const QAVO_ManagedObjectPtr& other = relation->owner ? link.member : link.owner;
            // A pair can be both stored and still pending, so the check keeps each record in the
            // list once.
            if (me.get() == this && !found.contains(other))
                found.append(other);
        }
        return found;
    }

    if (relation->kind == RelationKind::ToMany || relation->kind == RelationKind::ToOneInverse) {
        const Entity* target = QAVO_StoreModel::entity(relation->target);
        // Rows of the store that point here become registered, so that values changed here win.
        if (m_row > 0 && context->m_store->isLoaded()) {
            QAVO_Statement select(context->m_store->db, selectText(*target, QStringLiteral("WHERE %1 = ?1 ORDER BY id")
                                                                                 .arg(quotedIdentifier(relation->inverse))));
            select.bind(1, m_row);
            // The returned records are ignored on purpose: registering them is enough, as the
            // search below goes through everything the context knows.
            while (select.step() == SQLITE_ROW)
                state.materialize(context.get(), *target, select);
        }
        // The record set in memory decides before the stored row, so one moved to another parent
        // no longer counts here although its row still says so. Testing m_row > 0 keeps an unsaved
        // record from matching links without a target, whose storedRow is 0 as well.
        auto pointsHere = [this](const ToOne& link) {
            return link.object ? link.object.get() == this : m_row > 0 && link.storedRow == m_row;
        };
        for (const QAVO_ManagedObjectPtr& object : state.objectsOfEntity(relation->target))
            if (pointsHere(object->m_toOne.value(relation->inverse)))
                found.append(object);
        // Needed because registered records come in hash order. Ordered relations sort by place,
        // others by row. Unsaved records have no row and are given the largest number, so they
        // come last, and the stable sort keeps them in insertion order.
        std::stable_sort(found.begin(), found.end(), [&](const QAVO_ManagedObjectPtr& a, const QAVO_ManagedObjectPtr& b) {
            if (relation->ordered)
                return a->m_toOne.value(relation->inverse).order < b->m_toOne.value(relation->inverse).order;
            const qint64 rowA = a->m_row > 0 ? a->m_row : std::numeric_limits<qint64>::max();
            const qint64 rowB = b->m_row > 0 ? b->m_row : std::numeric_limits<qint64>::max();
            return rowA < rowB;
        });
    }
    return found;
}

void QAVO_ManagedObject::addObjectForKey(const QAVO_ManagedObjectPtr& object, const QString& relationName)
{
    const Entity* entity = QAVO_StoreModel::entity(m_entityName);
    const Relation* relation = entity ? entity->relation(relationName) : nullptr;
    auto context = managedObjectContext();
    Q_ASSERT(relation && object && object->m_entityName == relation->target);
    if (!relation || !object || object->m_entityName != relation->target || !context)
        return;
    // A to-many relation is stored as a key in the other record, so adding means setting that key,
    // which also takes the record away from its former parent.
    if (relation->kind == RelationKind::ToMany) {
        object->setObjectForKey(shared_from_this(), relation->inverse);
    } else if (relation->kind == RelationKind::ManyToMany) {
        // objectsForKey covers both stored and pending pairs, so adding the same record twice
        // leaves a single link.
        if (objectsForKey(relationName).contains(object))
            return;
        QAVO_ManagedObjectPtr me = shared_from_this();
        // The pair is turned so that the owner comes first whichever side made the call. It
        // already shows in objectsForKey on both records, but reaches the table only with save().
        context->d->links.append({relation->linkTable, relation->owner ? me : object, relation->owner ? object : me});
    }
}
