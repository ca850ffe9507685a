#pragma once

// Shared by the container, its contexts and the records: the store's model and its one connection.
// Included only by .cpp files.

#include "DispatchQueue.h"
#include "Error.h"
#include "QAVO_ManagedObject.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace QAVO_StoreModel {

enum class AttributeType { String, Date, Boolean, Integer16, Integer32, URL, Transformable };

enum class RelationKind {
    ToOne,          // the key column lies in this entity's table, named after the relation
    ToOneInverse,   // the other entity's to-one relation holds the key
    ToMany,         // the other entity's to-one relation holds the key (ordered: with its place)
    ManyToMany,     // rows of a link table
};

struct Attribute
{
    QString name;
    AttributeType type;
};

struct Relation
{
    QString name;
    QString target;
    RelationKind kind;
    QString inverse;
    bool ordered = false;     // ToMany: kept in the order of adding
    QString linkTable = {};   // ManyToMany: its table; this side's column is "owner" when owner is true
    bool owner = false;
};

struct Entity
{
    QString name;
    QList<Attribute> attributes;
    QList<Relation> relations;
    std::function<QAVO_ManagedObjectPtr()> make;

    const Attribute* attribute(const QString& key) const;
    const Relation* relation(const QString& key) const;
};

const QList<Entity>& entities();
const Entity* entity(const QString& name);
// The column that keeps a to-one relation's place in its inverse ordered relation, or empty.
QString orderColumn(const Entity& entity, const Relation& relation);

} // namespace QAVO_StoreModel

// A prepared statement that finalises itself; values are always bound, never pasted into the text.
class QAVO_Statement
{
public:
    QAVO_Statement(sqlite3* db, const QString& sql);
    ~QAVO_Statement();
    QAVO_Statement(const QAVO_Statement&) = delete;
    QAVO_Statement& operator=(const QAVO_Statement&) = delete;

    bool isValid() const { return m_statement != nullptr; }
    void bind(int index, const QVariant& value);   // an invalid value binds null
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    int columnCount() const;
    QVariant column(int index) const;   // integer, real, text, blob or invalid for null
    qint64 columnInt(int index) const;

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
};

// The open store: its connection, used only on its queue.
struct QAVO_StoreConnection
{
    ~QAVO_StoreConnection();

    sqlite3* db = nullptr;
    QString path;
    Error loadError;
    DispatchQueue queue;

    bool isLoaded() const { return db != nullptr; }
    // The connection's last error as an error value: `code` of the Cocoa domain, the SQLite error
    // (its extended code and message) beneath it.
    Error error(qint64 code, const QString& description) const;
    // Runs one statement without parameters; false (and *error) when it fails.
    bool exec(const QString& sql, qint64 code, Error* error);
};

// SQL text of an identifier taken from the model (never from outside input).
QString quotedIdentifier(const QString& name);
// Column values in the store's representation, and back.
QVariant storeValue(QAVO_StoreModel::AttributeType type, const QVariant& value);
QVariant modelValue(QAVO_StoreModel::AttributeType type, const QVariant& stored);
