#pragma once

#include "Error.h"

#include <QString>

#include <memory>

class QAVO_ManagedObjectContext;
struct QAVO_StoreConnection;

// The job-record store "DataExporter": one SQLite file, opened once, written through one connection
// on one serial queue. Loading brings an older store up to the current schema (its version is kept
// in the file); a store of a newer schema, or a file that is no store, is left untouched and the
// container stays without a loaded store, so every save fails and says why.
class QAVO_PersistentContainer
{
public:
    static inline const QString kName = QStringLiteral("DataExporter");
    static inline const QString kStoreFileName = QStringLiteral("DataExporter.sqlite");
    // The schema version written into the store (PRAGMA user_version).
    static constexpr int kSchemaVersion = 1;
    // How long a statement waits for another connection's lock before it fails.
    static constexpr int kDefaultBusyTimeoutMs = 5000;

    explicit QAVO_PersistentContainer(const QString& name = kName);
    ~QAVO_PersistentContainer();
    QAVO_PersistentContainer(const QAVO_PersistentContainer&) = delete;
    QAVO_PersistentContainer& operator=(const QAVO_PersistentContainer&) = delete;

    QString name() const { return m_name; }

    // Opens (creating when missing) and migrates the store at `path`. False with the reason when it
    // cannot be used; the container is then kept without a store.
    bool loadPersistentStore(const QString& path, int busyTimeoutMs = kDefaultBusyTimeoutMs, Error* error = nullptr);
    bool isStoreLoaded() const;
    QString storePath() const;
    Error loadError() const;

    // A context whose work runs on the store's writing queue.
    std::shared_ptr<QAVO_ManagedObjectContext> newBackgroundContext() const;

private:
    QString m_name;
    std::shared_ptr<QAVO_StoreConnection> m_store;
};
