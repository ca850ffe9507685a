#pragma once

#include "Error.h"
#include "QAVO_ManagedObject.h"

#include <QString>

#include <functional>
#include <memory>

struct QAVO_FetchRequest;
struct QAVO_StoreConnection;

// A scratch pad of records of the job-record store. Every context of a container runs its work on
// the container's one serial writing queue, over the container's one connection: records are
// made, read and changed inside perform blocks, and save() writes the changes in one transaction.
class QAVO_ManagedObjectContext : public std::enable_shared_from_this<QAVO_ManagedObjectContext>
{
public:
    // What a save does with a record that another context saved since this one read it.
    enum class MergePolicy {
        Error,                        // the save fails with a merge conflict
        MergeByPropertyObjectTrump,   // the values changed here win, property by property
    };
    static QString descriptionOfMergePolicy(MergePolicy policy);

    // Cocoa error codes of the store, reported in Error::kCocoaDomain.
    static constexpr qint64 kManagedObjectMergeError = 133020;
    static constexpr qint64 kPersistentStoreSaveError = 134030;
    static constexpr qint64 kPersistentStoreOpenError = 134080;
    static constexpr qint64 kPersistentStoreIncompatibleVersionHashError = 134100;
    static constexpr qint64 kPersistentStoreOperationError = 134070;
    // The user-info key of a merge conflict: the identifiers of the conflicting records.
    static inline const QString kConflictListKey = QStringLiteral("conflictList");
    // The domain of the store's own errors (the underlying error of a failed save or load).
    static inline const QString kSQLiteErrorDomain = QStringLiteral("NSSQLiteErrorDomain");

    explicit QAVO_ManagedObjectContext(std::shared_ptr<QAVO_StoreConnection> store);
    ~QAVO_ManagedObjectContext();

    // Runs the block on the context's queue, later or (performAndWait) before returning.
    void perform(std::function<void()> block);
    void performAndWait(std::function<void()> block);

    MergePolicy mergePolicy() const { return m_mergePolicy; }
    void setMergePolicy(MergePolicy policy) { m_mergePolicy = policy; }

    // Nothing is edited in place outside the records, so there is never pending editing to commit.
    bool commitEditing() { return true; }
    bool hasChanges() const;
    // Writes every inserted and changed record in one transaction; nothing is written when it fails.
    bool save(Error* error = nullptr);

    QList<QAVO_ManagedObjectPtr> executeFetchRequest(const QAVO_FetchRequest& request, Error* error = nullptr);
    // The record of a saved identifier (read from the store when not registered here), or null.
    QAVO_ManagedObjectPtr existingObjectWithID(const QAVO_ManagedObjectID& objectID, Error* error = nullptr);

    // Used by the record classes' initWithContext.
    void insertObject(const QAVO_ManagedObjectPtr& object);

private:
    friend class QAVO_ManagedObject;
    struct Private;
    std::unique_ptr<Private> d;
    std::shared_ptr<QAVO_StoreConnection> m_store;
    MergePolicy m_mergePolicy = MergePolicy::Error;
};
