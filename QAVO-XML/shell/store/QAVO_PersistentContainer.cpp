/*
 * Opens the SQLite file of the job records and brings its tables in line with a fixed model of
 * entities, attributes and relations. The model drives the work: migrate derives tables, columns,
 * indexes and link tables from it, and storeValue and modelValue convert a value between its model
 * type and its column form. SQL runs through QAVO_Statement on the handle owned by a
 * QAVO_StoreConnection, which also carries the queue and the load error. Load before making
 * contexts, because a context keeps the connection that was current when it was made.
 */
#include "QAVO_PersistentContainer.h"

#include "QAVO_DataExporterModel.h"
#include "QAVO_ManagedObjectContext.h"
#include "QAVO_PersistentContainer_p.h"

#include "Logger.h"
#include "Plist.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QUrl>

#include <sqlite3.h>

#include <cmath>

using namespace QAVO_StoreModel;

namespace {

// The model of the store. Every relation has its inverse on the other side; to-one relations that
// hold the key are the ones stored as columns.
QList<Entity> makeEntities()
{
    using T = AttributeType;
    using K = RelationKind;
    // The inverse name must match a relation of the target entity, since orderColumn looks it up
    // by that name. Both sides of a many-to-many relation name the same link table and carry
    // opposite last flags. A new attribute gets its column at the next load; a renamed one gets a
    // new empty column while the old column stays behind.
    return {
        {JobMO::kEntityName,
         {{"jobID", T::String}, {"dateBegin", T::Date}, {"dateEnd", T::Date}, {"jobType", T::String},
          {"code", T::String}, {"username", T::String}, {"pluCode", T::String}, {"didComplete", T::Boolean},
          {"error", T::Transformable}},
         {{"images", InputImageMO::kEntityName, K::ManyToMany, "job", false, "Job_images", true},
          {"imprints", ImprintMO::kEntityName, K::ToMany, "job"},
          {"packages", PackageMO::kEntityName, K::ManyToMany, "job", false, "Job_packages", true}},
         [] { return std::make_shared<JobMO>(); }},
        {ImprintMO::kEntityName,
         {{"copies", T::Integer16}, {"pixelsWide", T::Integer32}, {"pixelsHigh", T::Integer32},
          {"settings", T::String}, {"type", T::String}},
         {{"job", JobMO::kEntityName, K::ToOne, "imprints"}},
         [] { return std::make_shared<ImprintMO>(); }},
        {InputImageMO::kEntityName,
         {{"pixelsWide", T::Integer32}, {"pixelsHigh", T::Integer32}, {"url", T::URL}},
         {{"job", JobMO::kEntityName, K::ManyToMany, "images", false, "Job_images", false},
          {"template", TemplateMO::kEntityName, K::ToOne, "inputImage"}},
         [] { return std::make_shared<InputImageMO>(); }},
        {TemplateMO::kEntityName,
         {{"pixelsWide", T::Integer32}, {"pixelsHigh", T::Integer32}, {"url", T::URL}},
         {{"inputImage", InputImageMO::kEntityName, K::ToOneInverse, "template"}},
         [] { return std::make_shared<TemplateMO>(); }},
        {PackageMO::kEntityName,
         {{"plu", T::String}},
         {{"job", JobMO::kEntityName, K::ManyToMany, "packages", false, "Job_packages", false},
          {"outputs", OutputMO::kEntityName, K::ToMany, "package", true}},
         [] { return std::make_shared<PackageMO>(); }},
        {OutputMO::kEntityName,
         {{"size", T::Transformable}},
         {{"destinations", DestinationMO::kEntityName, K::ToMany, "output"},
          {"package", PackageMO::kEntityName, K::ToOne, "outputs"}},
         [] { return std::make_shared<OutputMO>(); }},
        {DestinationMO::kEntityName,
         {},
         {{"output", OutputMO::kEntityName, K::ToOne, "destinations"}},
         [] { return std::make_shared<DestinationMO>(); }},
    };
}

QString columnType(AttributeType type)
{
    switch (type) {
    case AttributeType::String:
    case AttributeType::URL:
        return QStringLiteral("TEXT");
    case AttributeType::Date:
        return QStringLiteral("REAL");
    case AttributeType::Boolean:
    case AttributeType::Integer16:
    case AttributeType::Integer32:
        return QStringLiteral("INTEGER");
    case AttributeType::Transformable:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

// Every column a table of the current model has beyond "id", with its declared type.
QList<QPair<QString, QString>> modelColumns(const Entity& entity)
{
    // SQLite adds a NOT NULL column to an existing table only with a non-null default, so the
    // default is what lets older tables take this one.
    QList<QPair<QString, QString>> columns{{QStringLiteral("version"), QStringLiteral("INTEGER NOT NULL DEFAULT 0")}};
    for (const Attribute& attribute : entity.attributes)
        columns.append({attribute.name, columnType(attribute.type)});
    // Only the to-one side holds a key. To-many and inverse relations are found through the other
    // table's column, many-to-many ones through the link table.
    for (const Relation& relation : entity.relations) {
        if (relation.kind != RelationKind::ToOne)
            continue;
        columns.append({relation.name, QStringLiteral("INTEGER")});
        const QString order = orderColumn(entity, relation);
        if (!order.isEmpty())
            columns.append({order, QStringLiteral("INTEGER")});
    }
    return columns;
}

QSet<QString> existingColumns(QAVO_StoreConnection& store, const QString& table)
{
    QSet<QString> names;
    QAVO_Statement statement(store.db, QStringLiteral("SELECT name FROM pragma_table_info(?1)"));
    statement.bind(1, table);
    while (statement.step() == SQLITE_ROW)
        names.insert(statement.column(0).toString());
    return names;
}

// Brings the store up to the current model: every table and column of the model is made when
// missing (older stores only ever lack some), and the version is written last, in one transaction.
bool migrate(QAVO_StoreConnection& store, int fromVersion, Error* error)
{
    // IMMEDIATE takes the write lock at once, so waiting for another connection happens here and
    // not halfway through the changes. When it fails no transaction is open, hence the plain
    // return.
    if (!store.exec(QStringLiteral("BEGIN IMMEDIATE"), QAVO_ManagedObjectContext::kPersistentStoreOpenError, error))
        return false;
    // Returns false so that a failing step can return it directly. exec has filled the error by
    // then, so the ROLLBACK cannot overwrite SQLite's message for the real failure.
    auto rollback = [&store] { sqlite3_exec(store.db, "ROLLBACK", nullptr, nullptr, nullptr); return false; };
    const qint64 code = QAVO_ManagedObjectContext::kPersistentStoreOpenError;
    QSet<QString> linkTables;
    for (const Entity& entity : entities()) {
        const QString table = quotedIdentifier(entity.name);
        // A new table starts with its key alone and gets the rest through ALTER below, so new and
        // old stores take the same path. AUTOINCREMENT keeps the id of a deleted record from being
        // given out again.
        if (!store.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id INTEGER PRIMARY KEY AUTOINCREMENT)").arg(table), code, error))
            return rollback();
        const QSet<QString> present = existingColumns(store, entity.name);
        // Columns are compared by name only: one that exists with another type is left as it is.
        for (const auto& [name, type] : modelColumns(entity)) {
            if (present.contains(name))
                continue;
            if (!store.exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3").arg(table, quotedIdentifier(name), type), code, error))
                return rollback();
        }
        for (const Relation& relation : entity.relations) {
            if (relation.kind == RelationKind::ToOne) {
                // The index serves lookups from the inverse side, which search this table by key.
                // It comes after the column loop because the indexed column must exist by now.
                const QString index = quotedIdentifier(entity.name + QLatin1Char('_') + relation.name + QStringLiteral("_index"));
                if (!store.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)").arg(index, table, quotedIdentifier(relation.name)), code, error))
                    return rollback();
            } else if (relation.kind == RelationKind::ManyToMany && !linkTables.contains(relation.linkTable)) {
                // Both entities of the relation reach this branch with the same table name; the
                // set lets only the first one create it.
                linkTables.insert(relation.linkTable);
                if (!store.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (owner INTEGER NOT NULL, member INTEGER NOT NULL, "
                                               "PRIMARY KEY (owner, member))").arg(quotedIdentifier(relation.linkTable)), code, error))
                    return rollback();
            }
        }
    }
    if (!store.exec(QStringLiteral("PRAGMA user_version = %1").arg(QAVO_PersistentContainer::kSchemaVersion), code, error))
        return rollback();
    // A COMMIT that fails, for example on a lock, can leave the transaction open, so it needs the
    // rollback too.
    if (!store.exec(QStringLiteral("COMMIT"), code, error))
        return rollback();
    // Every load runs the steps above, even at the current version; only a change of version is
    // logged. A newly created file reports version 0.
    if (fromVersion != QAVO_PersistentContainer::kSchemaVersion)
        Logger::debug(QStringLiteral("QAVO_PersistentContainer: store %1 migrated from version %2 to %3")
                          .arg(Logger::escaped(store.path)).arg(fromVersion).arg(QAVO_PersistentContainer::kSchemaVersion));
    return true;
}

} // namespace

// The model.

const Attribute* Entity::attribute(const QString& key) const
{
    for (const Attribute& attribute : attributes)
        if (attribute.name == key)
            return &attribute;
    return nullptr;
}

const Relation* Entity::relation(const QString& key) const
{
    for (const Relation& relation : relations)
        if (relation.name == key)
            return &relation;
    return nullptr;
}

// Built once, at the first call. Pointers returned by the lookups point into this list and stay
// valid while the program runs, provided nobody copies or changes the list.
const QList<Entity>& QAVO_StoreModel::entities()
{
    static const QList<Entity> all = makeEntities();
    return all;
}

const Entity* QAVO_StoreModel::entity(const QString& name)
{
    for (const Entity& entity : entities())
        if (entity.name == name)
            return &entity;
    return nullptr;
}

// The position within an ordered to-many relation is stored on the many side, beside the key. A
// to-one relation "package" whose inverse is ordered gives "packageOrder"; in other cases the
// result is empty and no column is made.
QString QAVO_StoreModel::orderColumn(const Entity& entity, const Relation& relation)
{
    Q_UNUSED(entity);
    if (relation.kind != RelationKind::ToOne)
        return {};
    const Entity* target = QAVO_StoreModel::entity(relation.target);
    const Relation* inverse = target ? target->relation(relation.inverse) : nullptr;
    return inverse && inverse->ordered ? relation.name + QStringLiteral("Order") : QString();
}

// Statements.

QAVO_Statement::QAVO_Statement(sqlite3* db, const QString& sql)
    : m_db(db)
{
    if (!db)
        return;
    const QByteArray text = sql.toUtf8();
    // Only the first statement of the text is compiled; anything after it is ignored. On failure
    // the statement stays null, which isValid and the null checks in the other methods rely on.
    if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

QAVO_Statement::~QAVO_Statement()
{
    sqlite3_finalize(m_statement);
}

// Parameter indexes start at 1, while column indexes start at 0.
void QAVO_Statement::bind(int index, const QVariant& value)
{
    if (!m_statement)
        return;
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(m_statement, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        sqlite3_bind_int64(m_statement, index, value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(m_statement, index, value.toDouble());
        break;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because the local array is
        // gone before step runs. The text case below depends on it too.
        sqlite3_bind_blob64(m_statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
        break;
    }
    default: {
        const QByteArray text = value.toString().toUtf8();
        sqlite3_bind_text64(m_statement, index, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
    }
    }
}

// Without a compiled statement this returns the connection's last error code, so a caller that
// loops on SQLITE_ROW simply sees no rows.
int QAVO_Statement::step()
{
    return m_statement ? sqlite3_step(m_statement) : sqlite3_errcode(m_db);
}

int QAVO_Statement::columnCount() const
{
    return m_statement ? sqlite3_column_count(m_statement) : 0;
}

// Call it only after step returned SQLITE_ROW. The type follows the stored value, not the declared
// column, so a Boolean comes back as an integer until modelValue converts it. Text and blobs are
// copied because SQLite's pointers do not outlive the next step; NULL gives an invalid variant.
QVariant QAVO_Statement::column(int index) const
{
    switch (sqlite3_column_type(m_statement, index)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_statement, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_statement, index));
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(m_statement, index)),
                                 sqlite3_column_bytes(m_statement, index));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(m_statement, index)),
                          sqlite3_column_bytes(m_statement, index));
    default:
        return {};
    }
}

qint64 QAVO_Statement::columnInt(int index) const
{
    return m_statement ? sqlite3_column_int64(m_statement, index) : 0;
}

// The connection.

QAVO_StoreConnection::~QAVO_StoreConnection()
{
    // The v2 close waits for statements still open on the handle and frees it once the last one is
    // finalized.
    if (db)
        sqlite3_close_v2(db);
}

// Reads the connection's most recent error, so call it straight after the failing call, before
// other SQL runs. The store's code goes on the outside and SQLite's extended code into the
// underlying error; without a handle the code is SQLITE_CANTOPEN.
Error QAVO_StoreConnection::error(qint64 code, const QString& description) const
{
    const int sqliteCode = db ? sqlite3_extended_errcode(db) : SQLITE_CANTOPEN;
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(sqliteCode));
    Error result(Error::kCocoaDomain, code, QStringLiteral("%1 (%2)").arg(description, message));
    result.setUserInfoValue(Error::kFilePathKey, path);
    result.setUserInfoValue(QAVO_ManagedObjectContext::kSQLiteErrorDomain, sqliteCode);
    result.setUnderlyingError(Error(QAVO_ManagedObjectContext::kSQLiteErrorDomain, sqliteCode, message));
    return result;
}

bool QAVO_StoreConnection::exec(const QString& sql, qint64 code, Error* error)
{
    QAVO_Statement statement(db, sql);
    const int result = statement.step();
    if (statement.isValid() && (result == SQLITE_DONE || result == SQLITE_ROW))
        return true;
    return fail(error, this->error(code, QStringLiteral("The job-record store could not be updated.")));
}

// Doubles inner quotes, so a"b becomes "a""b", and lets a name that is an SQL keyword be used as a
// table or column.
QString quotedIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QVariant storeValue(AttributeType type, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    switch (type) {
    case AttributeType::String:
        return value.toString();
    case AttributeType::URL:
        return value.toUrl().toString(QUrl::FullyEncoded);
    case AttributeType::Date: {
        const QDateTime date = value.toDateTime();
        // Dates are seconds since 1970 in UTC with a fraction: 1500 ms is stored as 1.5. An
        // invalid date is stored as NULL.
        return date.isValid() ? QVariant(double(date.toMSecsSinceEpoch()) / 1000.0) : QVariant();
    }
    case AttributeType::Boolean:
        return qint64(value.toBool() ? 1 : 0);
    case AttributeType::Integer16:
    case AttributeType::Integer32:
        // Both integer widths go through unchecked; a value beyond 16 bits is not cut down or
        // refused here.
        return value.toLongLong();
    case AttributeType::Transformable:
        return Plist::toData(value, Plist::Format::Binary);
    }
    return {};
}

QVariant modelValue(AttributeType type, const QVariant& stored)
{
    if (!stored.isValid())
        return {};
    switch (type) {
    case AttributeType::String:
        return stored.toString();
    case AttributeType::URL:
        return QUrl(stored.toString(), QUrl::StrictMode);
    case AttributeType::Date:
        // Seconds times 1000 can land just below a whole millisecond; rounding turns 1233.9999
        // into 1234 where a plain cast would lose one.
        return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(stored.toDouble() * 1000.0)), Qt::UTC);
    case AttributeType::Boolean:
        return stored.toLongLong() != 0;
    case AttributeType::Integer16:
    case AttributeType::Integer32:
        return stored.toLongLong();
    case AttributeType::Transformable:
        return Plist::fromData(stored.toByteArray());
    }
    return {};
}

// The container.

QAVO_PersistentContainer::QAVO_PersistentContainer(const QString& name)
    : m_name(name)
{
}

QAVO_PersistentContainer::~QAVO_PersistentContainer() = default;

// Success and failure both replace m_store with a new connection. Contexts made earlier keep the
// previous one through their shared pointer.
bool QAVO_PersistentContainer::loadPersistentStore(const QString& path, int busyTimeoutMs, Error* error)
{
    auto store = std::make_shared<QAVO_StoreConnection>();
    store->path = path;
    store->queue = DispatchQueue::serial(QByteArrayLiteral("com.vantorel.qavo.DataExporter.writing"));
    const qint64 code = QAVO_ManagedObjectContext::kPersistentStoreOpenError;

    // Keeps the connection object without its handle, so storePath and loadError still answer
    // after a failure. Clearing db stops the destructor from closing it a second time. The failure
    // must be built before this call, while the handle can still give its message.
    auto keepFailure = [&](const Error& failure) {
        store->loadError = failure;
        if (store->db) {
            sqlite3_close_v2(store->db);
            store->db = nullptr;
        }
        m_store = store;
        return fail(error, failure);
    };

    sqlite3* db = nullptr;
    // FULLMUTEX lets the handle be used from more than one thread: loading runs on the caller's
    // thread, later work on the queue.
    const int opened = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    store->db = db;   // owned by the connection from here, even when opening failed
    if (opened != SQLITE_OK)
        return keepFailure(store->error(code, QStringLiteral("The job-record store could not be opened.")));
    sqlite3_extended_result_codes(db, 1);
    // Set before the first read, so that reading the version also waits for a lock.
    sqlite3_busy_timeout(db, busyTimeoutMs);

    // Reading the version is the first read: it tells a file that is no store.
    int version = -1;
    {
        // An empty new file answers 0; a file that is no database gives no row and leaves -1. The
        // inner block finalizes the statement, since SQLite refuses to switch to WAL while another
        // statement is still reading.
        QAVO_Statement statement(db, QStringLiteral("PRAGMA user_version"));
        if (statement.step() == SQLITE_ROW)
            version = int(statement.columnInt(0));
    }
    if (version < 0)
        return keepFailure(store->error(code, QStringLiteral("The job-record store could not be read.")));
    if (version > kSchemaVersion) {
        Error failure(Error::kCocoaDomain, QAVO_ManagedObjectContext::kPersistentStoreIncompatibleVersionHashError,
                      QStringLiteral("The job-record store was made by a newer version (schema %1; this version knows %2).")
                          .arg(version).arg(kSchemaVersion));
        failure.setUserInfoValue(Error::kFilePathKey, path);
        return keepFailure(failure);
    }
    Error stepError;
    if (!store->exec(QStringLiteral("PRAGMA journal_mode = WAL"), code, &stepError)
        || !store->exec(QStringLiteral("PRAGMA foreign_keys = ON"), code, &stepError)
        || !migrate(*store, version, &stepError))
        return keepFailure(stepError);

    store->loadError = Error();
    m_store = store;
    return true;
}

bool QAVO_PersistentContainer::isStoreLoaded() const
{
    return m_store && m_store->isLoaded();
}

QString QAVO_PersistentContainer::storePath() const
{
    return m_store ? m_store->path : QString();
}

// Tells three states apart: a fixed error when no load was tried, the stored reason after a failed
// one, and an empty Error after success.
Error QAVO_PersistentContainer::loadError() const
{
    if (!m_store)
        return Error(Error::kCocoaDomain, QAVO_ManagedObjectContext::kPersistentStoreOpenError,
                     QStringLiteral("The job-record store is not loaded."));
    return m_store->loadError;
}

std::shared_ptr<QAVO_ManagedObjectContext> QAVO_PersistentContainer::newBackgroundContext() const
{
    std::shared_ptr<QAVO_StoreConnection> store = m_store;
    if (!store) {
        // Contexts of a container without a store fail every save with the reason.
        store = std::make_shared<QAVO_StoreConnection>();
        store->queue = DispatchQueue::serial(QByteArrayLiteral("com.vantorel.qavo.DataExporter.writing"));
        store->loadError = loadError();
    }
    return std::make_shared<QAVO_ManagedObjectContext>(store);
}
