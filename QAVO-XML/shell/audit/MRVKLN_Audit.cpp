/*
 * Keeps audit records of objects: when work on them began and ended, what it produced, which
 * errors occurred and which records were nested in it. A process-wide store maps an object's
 * address to its record between start and end, under one lock, while each record guards its own
 * fields with its own mutex. Separately, a stack of records supplies the parent for initForObject,
 * which passes the parent's identifier down the tree. Records are written to and read from keyed
 * archives through a class description registered on first use, and copy is a round trip through
 * such an archive.
 */
#include "MRVKLN_Audit.h"

#include "KeyedArchiver.h"
#include "Logger.h"

#include <QUuid>

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <typeinfo>

namespace {

// The class name of an audited object, as the platform would name it.
QString classNameOf(const MRVKLN_Audited& object)
{
    // For a polymorphic class, typeid on a reference yields the type of the actual object, not
    // that of the base class.
    const char* mangled = typeid(object).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = status == 0 && demangled ? QString::fromLatin1(demangled) : QString::fromLatin1(mangled);
    // __cxa_demangle allocates its result with malloc, so it is released with free, which accepts
    // the null of a failed call. The QString already has its own copy.
    std::free(demangled);
    return name;
}

// These lists are handed to the unarchiver when products and errors are decoded. They differ:
// errors may hold dates and dictionaries, for instance. A new kind of value has to be considered
// here as well as where it is added.
const QStringList kProductClasses{QStringLiteral("NSMutableDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber")};
const QStringList kErrorClasses{QStringLiteral("NSMutableArray"), QStringLiteral("NSString"), QStringLiteral("NSNumber"),
                                QStringLiteral("NSDictionary"), QStringLiteral("NSDate")};

// Audited objects (packages among them) go away on whichever thread drops them last, so start,
// end and look-up of stored records hold this lock.
std::mutex& storeMutex()
{
    // A local static is built on first use, so the lock is ready even for objects made during
    // static initialisation.
    static std::mutex mutex;
    return mutex;
}

} // namespace

std::shared_ptr<MRVKLN_Audit> MRVKLN_Audited::audit() const
{
    return MRVKLN_Audit::audit(this);
}

QList<MRVKLN_Audit::Ptr>& MRVKLN_Audit::stack()
{
    // Allocated and not freed, so no destructor runs at exit while other code may still use the
    // list.
    static auto* records = new QList<Ptr>;   // lives for the process
    return *records;
}

// The key is the bare address and does not keep the object alive. end must therefore run before
// the address can serve another object, or audit would hand the old record to the new one.
QHash<const MRVKLN_Audited*, MRVKLN_Audit::Ptr>& MRVKLN_Audit::store()
{
    static auto* records = new QHash<const MRVKLN_Audited*, Ptr>;
    return *records;
}

void MRVKLN_Audit::clearStack()
{
    stack().clear();
}

void MRVKLN_Audit::push(const Ptr& record)
{
    stack().append(record);
}

// Removes the last record whichever one is passed, so pushes and pops must be strictly nested. An
// empty stack stays as it is.
void MRVKLN_Audit::pop(const Ptr&)
{
    if (!stack().isEmpty())
        stack().removeLast();
}

MRVKLN_Audit::Ptr MRVKLN_Audit::current()
{
    return stack().isEmpty() ? Ptr() : stack().constLast();
}

// Stores a newly made record without name, keys or start time being set here; initForObject sets
// those, but on a record that it does not put in the store. Calling this again for the same object
// replaces its record.
void MRVKLN_Audit::start(const MRVKLN_Audited* object)
{
    if (!object)
        return;
    auto record = std::make_shared<MRVKLN_Audit>();
    const std::lock_guard<std::mutex> lock(storeMutex());
    store().insert(object, std::move(record));
}

void MRVKLN_Audit::end(const MRVKLN_Audited* object)
{
    // Declared outside the locked block, so the end time is set, and the record possibly
    // destroyed, after the store lock is released. Nothing that happens then can block on that
    // lock.
    Ptr record;
    {
        const std::lock_guard<std::mutex> lock(storeMutex());
        // take removes the entry and gives null for an unknown object, so a second end has no
        // effect. Holders of the shared pointer keep the finished record.
        record = store().take(object);
    }
    if (record)
        record->setEnd(QDateTime::currentDateTimeUtc());
}

void MRVKLN_Audit::auditedSetProduct(const MRVKLN_Audited* object, const QVariant& product, const QString& key)
{
    // The local pointer keeps the record alive even if another thread ends the object meanwhile.
    // For an object without a record the product is dropped silently.
    if (const Ptr record = audit(object))
        record->setObjectForKeyedSubscript(product, key);
}

void MRVKLN_Audit::auditedAddError(const MRVKLN_Audited* object, const QVariant& error)
{
    if (const Ptr record = audit(object))
        record->addError(error);
}

MRVKLN_Audit::Ptr MRVKLN_Audit::audit(const MRVKLN_Audited* object)
{
    const std::lock_guard<std::mutex> lock(storeMutex());
    // The shared pointer is copied under the lock; an unknown object gives null.
    return store().value(object);
}

// Builds a filled record and links it below the top of the stack. It does not push the record: the
// caller has to do that before later records can become its children.
MRVKLN_Audit::Ptr MRVKLN_Audit::initForObject(const MRVKLN_Audited& object)
{
    auto record = std::make_shared<MRVKLN_Audit>();
    record->setProviderKeys(object.auditedProductKeys());
    record->setStart(QDateTime::currentDateTimeUtc());
    const std::optional<QString> displayName = object.auditedDisplayName();
    // No display name leads to the class name, while a name that is present but empty leads to
    // kUnknownObjectType.
    QString name = displayName ? *displayName : classNameOf(object);
    record->setDisplayName(name.isEmpty() ? kUnknownObjectType : name);
    const Ptr parent = current();
    if (parent && !parent->uuid().isEmpty()) {
        record->setParent(parent);
        // A whole tree shares the identifier of its root: with A on the stack, B made under A and
        // C under B all carry A's. Only a record without a usable parent gets a new one.
        record->setUuid(parent->uuid());
        parent->addChild(record);
    } else {
        record->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    }
    return record;
}

// The getters return values, not references, so callers work on copies after the lock is released.
QString MRVKLN_Audit::uuid() const { QMutexLocker lock(&m_mutex); return m_uuid; }
void MRVKLN_Audit::setUuid(const QString& uuid) { QMutexLocker lock(&m_mutex); m_uuid = uuid; }
// The parent is held weakly because it owns its children through shared pointers; strong links
// both ways would keep the tree alive for good. Null means no parent, or one that is gone.
MRVKLN_Audit::Ptr MRVKLN_Audit::parent() const { QMutexLocker lock(&m_mutex); return m_parent.lock(); }
void MRVKLN_Audit::setParent(const Ptr& parent) { QMutexLocker lock(&m_mutex); m_parent = parent; }
QString MRVKLN_Audit::displayName() const { QMutexLocker lock(&m_mutex); return m_displayName; }
void MRVKLN_Audit::setDisplayName(const QString& displayName) { QMutexLocker lock(&m_mutex); m_displayName = displayName; }
QDateTime MRVKLN_Audit::start() const { QMutexLocker lock(&m_mutex); return m_start; }
void MRVKLN_Audit::setStart(const QDateTime& start) { QMutexLocker lock(&m_mutex); m_start = start; }
QDateTime MRVKLN_Audit::end() const { QMutexLocker lock(&m_mutex); return m_end; }
void MRVKLN_Audit::setEnd(const QDateTime& end) { QMutexLocker lock(&m_mutex); m_end = end; }
QStringList MRVKLN_Audit::providerKeys() const { QMutexLocker lock(&m_mutex); return m_providerKeys; }
void MRVKLN_Audit::setProviderKeys(const QStringList& keys) { QMutexLocker lock(&m_mutex); m_providerKeys = keys; }
// Children, errors and products are optional, and the getters show an unset one as empty. The
// archive code reads the fields themselves, because it keeps the two cases apart.
QList<MRVKLN_Audit::Ptr> MRVKLN_Audit::children() const { QMutexLocker lock(&m_mutex); return m_children.value_or(QList<Ptr>()); }
QVariantList MRVKLN_Audit::errors() const { QMutexLocker lock(&m_mutex); return m_errors.value_or(QVariantList()); }
QVariantMap MRVKLN_Audit::products() const { QMutexLocker lock(&m_mutex); return m_products.value_or(QVariantMap()); }

QVariant MRVKLN_Audit::objectForKeyedSubscript(const QString& key) const
{
    QMutexLocker lock(&m_mutex);
    return m_products ? m_products->value(key) : QVariant();
}

void MRVKLN_Audit::setObjectForKeyedSubscript(const QVariant& product, const QString& key)
{
    QMutexLocker lock(&m_mutex);
    // The map is created even for a removal. Setting "a" and then setting it to an invalid value
    // leaves an empty map, which is archived, and not an unset one, which is left out.
    if (!m_products)
        m_products.emplace();
    if (product.isValid())
        m_products->insert(key, product);
    else
        m_products->remove(key);
}

// Adds only the downward link; setting the child's parent is left to the caller, as initForObject
// does.
void MRVKLN_Audit::addChild(const Ptr& child)
{
    if (!child)
        return;
    QMutexLocker lock(&m_mutex);
    if (!m_children)
        m_children.emplace();
    m_children->append(child);
}

void MRVKLN_Audit::addError(const QVariant& error)
{
    QMutexLocker lock(&m_mutex);
    if (!m_errors)
        m_errors.emplace();
    // Invalid values are appended too, unlike in setObjectForKeyedSubscript, where they remove an
    // entry.
    m_errors->append(error);
}

void MRVKLN_Audit::addProduct(const QVariant& product)
{
    addError(product);
}

void MRVKLN_Audit::registerArchiveClass()
{
    static std::once_flag once;
    // Runs once per process, so a failed registration is logged and not tried again.
    std::call_once(once, [] {
        KeyedArchiver::ClassDescription description;
        description.className = kClassName;
        description.classes = {kClassName, QStringLiteral("NSObject")};
        description.metaTypeId = qMetaTypeId<Ptr>();
        description.encode = [](const QVariant& object, KeyedArchiver& coder) {
            const Ptr record = object.value<Ptr>();
            if (!record)
                return;
            coder.encodeObject(record->uuid(), kUuidKey);
            coder.encodeObject(record->displayName(), kDisplayNameKey);
            // An invalid date is left out. On reading, the missing key is expected to give an
            // invalid date again.
            if (const QDateTime start = record->start(); start.isValid())
                coder.encodeObject(start, kStartKey);
            if (const QDateTime end = record->end(); end.isValid())
                coder.encodeObject(end, kEndKey);
            coder.encodeObject(record->providerKeys(), kProviderKeysKey);
            // The three containers are copied under one lock so that they fit together. The lock
            // is released before encoding, which descends into the children and would otherwise
            // hold up other users of this record.
            QMutexLocker lock(&record->m_mutex);
            const std::optional<QVariantMap> products = record->m_products;
            const std::optional<QVariantList> errors = record->m_errors;
            const std::optional<QList<Ptr>> children = record->m_children;
            lock.unlock();
            if (products)
                coder.encodeObject(*products, kProductsKey);
            if (errors)
                coder.encodeObject(*errors, kErrorsKey);
            if (children) {
                QVariantList list;
                // Each child is wrapped as a record pointer, the type registered here, so it is
                // encoded by this same function. The parent is not written, since the nesting
                // already tells it.
                for (const Ptr& child : *children)
                    list.append(QVariant::fromValue(child));
                coder.encodeObject(list, kChildrenKey);
            }
        };
        description.decode = [](KeyedUnarchiver& coder) -> QVariant {
            auto record = std::make_shared<MRVKLN_Audit>();
            record->m_uuid = coder.decodeObjectOfClasses(kUuidKey, {QStringLiteral("NSString")}).toString();
            record->m_displayName = coder.decodeObjectOfClasses(kDisplayNameKey, {QStringLiteral("NSString")}).toString();
            record->m_start = coder.decodeObjectOfClasses(kStartKey, {QStringLiteral("NSDate")}).toDateTime();
            record->m_end = coder.decodeObjectOfClasses(kEndKey, {QStringLiteral("NSDate")}).toDateTime();
            record->m_providerKeys = coder.decodeObjectOfClasses(kProviderKeysKey, {QStringLiteral("NSArray"), QStringLiteral("NSString")}).toStringList();
            // The key is tested first so that a container that was unset stays unset instead of
            // turning into an empty one.
            if (coder.containsValue(kProductsKey))
                record->m_products = coder.decodeObjectOfClasses(kProductsKey, kProductClasses).toMap();
            if (coder.containsValue(kErrorsKey))
                record->m_errors = coder.decodeObjectOfClasses(kErrorsKey, kErrorClasses).toList();
            if (coder.containsValue(kChildrenKey)) {
                QList<Ptr> children;
                const QVariantList list = coder.decodeObjectOfClasses(kChildrenKey, {QStringLiteral("NSMutableArray"), kClassName}).toList();
                for (const QVariant& item : list) {
                    const Ptr child = item.value<Ptr>();
                    // One wrong child fails the whole record, so no tree with silently missing
                    // branches is returned.
                    if (!child) {
                        coder.failWithError(Error(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError,
                                                  QStringLiteral("An audit record's child is not an audit record.")));
                        return {};
                    }
                    // Restores the upward link from the nesting. The topmost record has nobody to
                    // do this for it and comes back without a parent.
                    child->m_parent = record;
                    children.append(child);
                }
                record->m_children = children;
            }
            return QVariant::fromValue(record);
        };
        Error error;
        if (!KeyedArchiver::registerClass(description, &error))
            Logger::error(QStringLiteral("MRVKLN_Audit: %1").arg(Logger::escaped(error.localizedDescription())));
    });
}

QByteArray MRVKLN_Audit::archivedData(Error* error) const
{
    registerArchiveClass();
    // The archive holds records by shared pointer; a record made on the stack gets a copy of its values.
    Ptr self = std::const_pointer_cast<MRVKLN_Audit>(weak_from_this().lock());
    if (!self) {
        self = std::make_shared<MRVKLN_Audit>();
        QMutexLocker lock(&m_mutex);
        self->m_uuid = m_uuid;
        self->m_parent = m_parent;
        self->m_displayName = m_displayName;
        self->m_start = m_start;
        self->m_end = m_end;
        self->m_providerKeys = m_providerKeys;
        self->m_children = m_children;
        self->m_errors = m_errors;
        self->m_products = m_products;
    }
    return KeyedArchiver::archivedData(QVariant::fromValue(self), error);
}

MRVKLN_Audit::Ptr MRVKLN_Audit::unarchivedRecord(const QByteArray& data, Error* error)
{
    registerArchiveClass();
    const QVariant object = KeyedUnarchiver::unarchivedObject(data, {kClassName}, error);
    // A failed read gives no value of the record type, so the caller gets null and finds the
    // reason in error.
    return object.typeId() == qMetaTypeId<Ptr>() ? object.value<Ptr>() : Ptr();
}

// Makes a deep copy: the children are new records as well, and the identifiers stay the same. Null
// is returned if archiving or reading fails.
MRVKLN_Audit::Ptr MRVKLN_Audit::copy() const
{
    Error error;
    const Ptr copied = unarchivedRecord(archivedData(&error), &error);
    if (!copied) {
        Logger::error(QStringLiteral("MRVKLN_Audit: cannot copy the record %1: %2").arg(uuid(), Logger::escaped(error.localizedDescription())));
        return {};
    }
    // The archive does not hold the parent, so it is set by hand. The parent's own list of
    // children does not gain the copy.
    copied->setParent(parent());
    return copied;
}
