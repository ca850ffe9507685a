// The XML document base: documents inside value tables, copying, archiving, equality of tables.
#include "QAVO_XML_object.h"

#include "Logger.h"

#include "KeyedArchiver.h"
#include "Plist.h"

#include <QDebug>
#include <QHash>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <mutex>

namespace {

// encodeWithCoder() and initWithCoder() share these key strings, so changing one means that
// archives written earlier no longer have their entry found under it.
const QString kValuesDictKey = QStringLiteral("self.valuesDict");
const QString kDocumentURLKey = QStringLiteral("self.documentURL");
const QString kXmlStringKey = QStringLiteral("self.xmlString");
const QString kBaseClassName = QStringLiteral("QAVO_XML_object");

// Deeper tables than any template nests mean a table that holds itself.
constexpr int kMaxNesting = 200;

// Two indexes over the same registrations: byName leads from the archived class name to the meta
// type id, and byMetaType from that id to the full description. registerDocumentClass() fills both
// under the one mutex, so a name found here has its description too.
struct DocumentClasses
{
    QMutex mutex;
    QHash<int, QAVO_XML_object::DocumentClass> byMetaType;
    QHash<QString, int> byName;
};

DocumentClasses& documentClasses()
{
    // Allocated on first use and never deleted, so registrations made by static initialisers in
    // other files find it ready, and documents that are still used while the program shuts down do
    // not meet a destroyed table.
    static DocumentClasses* classes = new DocumentClasses;
    return *classes;
}

// Copies the description out instead of handing back a pointer, so callers run its functions after
// the mutex is released and a later insert cannot move the entry under them. A null `out` only
// asks whether the type is registered.
bool documentClass(int metaTypeId, QAVO_XML_object::DocumentClass* out)
{
    DocumentClasses& classes = documentClasses();
    QMutexLocker locker(&classes.mutex);
    const auto found = classes.byMetaType.constFind(metaTypeId);
    if (found == classes.byMetaType.constEnd())
        return false;
    if (out)
        *out = found.value();
    return true;
}

void registerBaseClass()
{
    // Threads that arrive while the first one is still registering wait in call_once, so nobody
    // goes on to look up the base class before it is in the table.
    static std::once_flag once;
    std::call_once(once, [] {
        QAVO_XML_object::registerDocumentClass<QAVO_XML_object>(kBaseClassName, {QStringLiteral("NSObject")});
    });
}

bool isList(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList;
}

bool isMap(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

// A hash has no fixed order. Turning it into a map sorts it by key, which the pairwise walk in
// equalTables() and the order-dependent hash in hashOfValue() rely on.
QVariantMap asMap(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap map;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
            map.insert(it.key(), it.value());
        return map;
    }
    return value.toMap();
}

bool isNumber(const QVariant& value)
{
    return Plist::isNumberType(value.typeId());
}

// A container passes only if everything in it passes, at every level: a list of ten strings and
// one unsupported object is refused as a whole, and archivableValues() then drops the whole
// top-level key. Level 200 is still accepted, level 201 is not.
bool archivable(const QVariant& value, int depth)
{
    if (depth > kMaxNesting)
        return false;
    if (isNumber(value))
        return true;
    switch (value.typeId()) {
    case QMetaType::QString: case QMetaType::QByteArray: case QMetaType::QUrl:
    case QMetaType::QPointF: case QMetaType::QPoint: case QMetaType::QSizeF: case QMetaType::QSize:
    case QMetaType::QRectF: case QMetaType::QRect:
        return true;
    case QMetaType::QDateTime:
        return value.toDateTime().isValid();
    default:
        break;
    }
    if (isList(value)) {
        for (const QVariant& item : value.toList()) {
            if (!archivable(item, depth + 1))
                return false;
        }
        return true;
    }
    if (isMap(value)) {
        const QVariantMap map = asMap(value);
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (!archivable(it.value(), depth + 1))
                return false;
        }
        return true;
    }
    // A registered type is not enough, because the shared pointer in the value may be null. The
    // document's own table is not examined here: its unsupported values are left out when that
    // document is itself encoded or cloned.
    return documentClass(value.typeId(), nullptr) && QAVO_XML_object::documentInValue(value) != nullptr;
}

// Documents inside the value are cloned as an archive round trip would make them.
QVariant cloned(const QVariant& value, int depth, const std::function<QVariant(const QAVO_XML_objectPtr&)>& cloneDocument)
{
    if (depth > kMaxNesting)
        return {};
    if (isList(value)) {
        // Qt containers share their data until written to, so assigning to the items detaches this
        // copy and the original list stays as it was. A QStringList comes out as a QVariantList,
        // and below a QVariantHash comes out as a QVariantMap; valuesEqual() treats either pair as
        // the same.
        QVariantList list = value.toList();
        for (QVariant& item : list)
            item = cloned(item, depth + 1, cloneDocument);
        return list;
    }
    if (isMap(value)) {
        QVariantMap map = asMap(value);
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = cloned(it.value(), depth + 1, cloneDocument);
        return map;
    }
    if (const QAVO_XML_objectPtr document = QAVO_XML_object::documentInValue(value))
        return cloneDocument(document);
    return value;
}

// Declared ahead because tables and values compare each other recursively.
bool equalValues(const QVariant& a, const QVariant& b, int depth);

bool equalTables(const QVariantMap& a, const QVariantMap& b, int depth)
{
    if (a.size() != b.size())
        return false;
    // Both maps iterate in key order, so equal tables show the same key at each step. The size
    // check above keeps `other` from running past its end.
    for (auto it = a.constBegin(), other = b.constBegin(); it != a.constEnd(); ++it, ++other) {
        if (it.key() != other.key() || !equalValues(it.value(), other.value(), depth + 1))
            return false;
    }
    return true;
}

// Documents are tested first, then lists, maps and numbers, and a value of one of the first three
// kinds never equals one of another kind. Nesting beyond the limit counts as unequal, which ends
// the recursion. Any change to what counts as equal here must be matched in hashOfValue(), or
// equal values could get different hashes.
bool equalValues(const QVariant& a, const QVariant& b, int depth)
{
    if (depth > kMaxNesting)
        return false;
    const QAVO_XML_objectPtr documentA = QAVO_XML_object::documentInValue(a);
    const QAVO_XML_objectPtr documentB = QAVO_XML_object::documentInValue(b);
    if (documentA || documentB) {
        // The same object is equal to itself without a look at its table. Otherwise only the
        // comparable tables count: class, file URL and XML text play no part.
        if (!documentA || !documentB)
            return false;
        // Tables are taken one after the other, never both under the lock at once.
        return documentA == documentB || equalTables(documentA->comparableValues(), documentB->comparableValues(), depth + 1);
    }
    if (isList(a) || isList(b)) {
        if (!isList(a) || !isList(b))
            return false;
        const QVariantList listA = a.toList(), listB = b.toList();
        if (listA.size() != listB.size())
            return false;
        for (qsizetype i = 0; i < listA.size(); ++i) {
            if (!equalValues(listA.at(i), listB.at(i), depth + 1))
                return false;
        }
        return true;
    }
    if (isMap(a) || isMap(b))
        return isMap(a) && isMap(b) && equalTables(asMap(a), asMap(b), depth + 1);
    // Numbers compare as doubles whatever their stored type, so the integer 1 equals 1.0. Integers
    // above 2^53 can lose their last digit on the way: 9007199254740993 and 9007199254740992
    // compare equal.
    if (isNumber(a) && isNumber(b))
        return a.toDouble() == b.toDouble();
    return a == b;
}

size_t hashOfValue(const QVariant& value, int depth)
{
    if (depth > kMaxNesting)
        return 0;
    // Hashed as a double to agree with equalValues(): the integer 1 and 1.0 are equal and so must
    // hash alike.
    if (isNumber(value))
        return qHash(value.toDouble());
    if (const QAVO_XML_objectPtr document = QAVO_XML_object::documentInValue(value))
        return hashOfValue(document->comparableValues(), depth + 1);
    if (isList(value)) {
        // Lists and maps start from different seeds, so an empty list and an empty map do not hash
        // alike. Each step feeds the previous result in as the seed, which makes the order of the
        // items count, as it does in the comparison.
        size_t seed = 0x51;
        for (const QVariant& item : value.toList())
            seed = qHashMulti(seed, hashOfValue(item, depth + 1));
        return seed;
    }
    if (isMap(value)) {
        size_t seed = 0x4d;
        const QVariantMap map = asMap(value);
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            seed = qHashMulti(seed, it.key(), hashOfValue(it.value(), depth + 1));
        return seed;
    }
    switch (value.typeId()) {
    case QMetaType::QString:
        return qHash(value.toString());
    case QMetaType::QByteArray:
        return qHash(value.toByteArray());
    case QMetaType::QUrl:
        return qHash(value.toUrl());
    case QMetaType::QDateTime:
        // Hashes the instant, not the way it is written: 12:00 UTC and 14:00 at two hours ahead of
        // UTC are equal as QDateTime values and get the same hash.
        return qHash(value.toDateTime().toMSecsSinceEpoch());
    case QMetaType::QPointF: case QMetaType::QPoint:
        return qHashMulti(0x50, value.toPointF().x(), value.toPointF().y());
    case QMetaType::QSizeF: case QMetaType::QSize:
        return qHashMulti(0x53, value.toSizeF().width(), value.toSizeF().height());
    case QMetaType::QRectF: case QMetaType::QRect: {
        const QRectF rect = value.toRectF();
        return qHashMulti(0x52, rect.x(), rect.y(), rect.width(), rect.height());
    }
    default:
        // Values of one remaining type all share a hash. That is allowed, since equalValues()
        // still tells them apart; it only makes collisions more frequent.
        return qHash(value.typeId());
    }
}

QString describe(const QVariant& value)
{
    QString text;
    // The temporary QDebug writes into `text` and is finished at the end of this statement, so the
    // string is complete when it is returned.
    QDebug(&text).nospace().noquote() << value;
    return text;
}

} // namespace

// ---- Documents inside value tables

bool QAVO_XML_object::registerDocumentClass(const DocumentClass& described)
{
    DocumentClasses& classes = documentClasses();
    {
        // The inner scope releases the mutex before the archiver is called below, so the two
        // registries never hold their locks together through this path.
        QMutexLocker locker(&classes.mutex);
        if (classes.byMetaType.contains(described.metaTypeId) || classes.byName.contains(described.className))
            return true;   // registered once; a second registration of the same class is no error
        classes.byMetaType.insert(described.metaTypeId, described);
        classes.byName.insert(described.className, described.metaTypeId);
    }

    KeyedArchiver::ClassDescription description;
    description.className = described.className;
    description.classes = described.classes;
    description.metaTypeId = described.metaTypeId;
    // The lambdas capture their own copies of the functions, because the archiver keeps them
    // beyond the life of `described`. encodeWithCoder() is virtual, so a subclass writes its own
    // fields through the same hook.
    description.encode = [object = described.object](const QVariant& value, KeyedArchiver& coder) {
        if (const QAVO_XML_objectPtr document = object(value))
            document->encodeWithCoder(coder);
    };
    // Reading mirrors this: a bare object is made, fills itself from the coder and is wrapped as a
    // table value. A refused document yields an invalid value, never a half-filled one.
    description.decode = [bare = described.bare, toValue = described.value](KeyedUnarchiver& coder) -> QVariant {
        const QAVO_XML_objectPtr document = bare();
        if (!document || !document->initWithCoder(coder))
            return {};
        return toValue(document);
    };
    Error error;
    if (!KeyedArchiver::registerClass(description, &error)) {
        Logger::error(QStringLiteral("%1 cannot be archived: %2").arg(described.className, Logger::escaped(error.localizedDescription())));
        return false;
    }
    return true;
}

QAVO_XML_objectPtr QAVO_XML_object::documentInValue(const QVariant& value)
{
    // Built-in Qt types have ids below QMetaType::User, so strings, numbers and the like are
    // answered without taking the registry mutex. The comparing, hashing and cloning helpers call
    // this for very many plain values.
    if (value.typeId() < QMetaType::User)
        return nullptr;
    DocumentClass described;
    if (!documentClass(value.typeId(), &described))
        return nullptr;
    return described.object(value);
}

QVariant QAVO_XML_object::asValue() const
{
    registerBaseClass();
    DocumentClasses& classes = documentClasses();
    DocumentClass described;
    {
        QMutexLocker locker(&classes.mutex);
        // The lookup goes by the virtual class name, so a subclass that does not override
        // documentClassName() is wrapped as the class whose name it inherits. An unregistered name
        // gives an invalid value.
        const auto id = classes.byName.constFind(documentClassName());
        if (id == classes.byName.constEnd())
            return {};
        described = classes.byMetaType.value(id.value());
    }
    // Only a document that a shared pointer owns can be a value.
    const QAVO_XML_objectPtr owned = std::const_pointer_cast<QAVO_XML_object>(weak_from_this().lock());
    return owned ? described.value(owned) : QVariant();
}

bool QAVO_XML_object::valuesEqual(const QVariant& a, const QVariant& b)
{
    return equalValues(a, b, 0);
}

size_t QAVO_XML_object::valueHash(const QVariant& value)
{
    return hashOfValue(value, 0);
}

bool QAVO_XML_object::isArchivable(const QVariant& value)
{
    return archivable(value, 0);
}

QStringList QAVO_XML_object::allowedValueClasses()
{
    // initWithCoder() hands this list to the decoder for the value table, while archivable()
    // decides what gets written. A new kind of table value has to be considered in both places.
    return {QStringLiteral("NSArray"), QStringLiteral("NSData"), QStringLiteral("NSDate"),
            QStringLiteral("NSDictionary"), QStringLiteral("NSString"), QStringLiteral("NSURL"),
            QStringLiteral("NSValue"), QStringLiteral("NSNumber"), QStringLiteral("QAVO_Destination"),
            QStringLiteral("QAVO_Output_node"), kBaseClassName};
}

// ---- Copying

QAVO_XML_objectPtr QAVO_XML_object::makeBare() const
{
    return std::make_shared<QAVO_XML_object>();
}

void QAVO_XML_object::reportUnarchivable(const QString& key, const QVariant& value) const
{
    {
        QMutexLocker locker(&m_reportedMutex);
        // Only the key is remembered, so a different unsupported value stored later under the same
        // key is not logged again. The mutex is released before the value is described and logged.
        if (m_reportedUnarchivable.contains(key))
            return;
        m_reportedUnarchivable.insert(key);
    }
    Logger::error(QStringLiteral("found a non-coding object %1 for key %2").arg(Logger::escaped(describe(value)), Logger::escaped(key)));
}

QVariantMap QAVO_XML_object::archivableValues() const
{
    // Works on a copy of the table, so leaving entries out does not touch the document.
    QVariantMap values = valuesDict();
    for (auto it = values.begin(); it != values.end();) {
        if (isArchivable(it.value())) {
            ++it;
        } else {
            reportUnarchivable(it.key(), it.value());
            // erase() already answers the entry after the removed one, so the iterator is advanced
            // only in the other branch.
            it = values.erase(it);
        }
    }
    return values;
}

QAVO_XML_objectPtr QAVO_XML_object::archiveClone() const
{
    QAVO_XML_objectPtr clone = makeBare();
    if (!clone)
        return nullptr;
    // Each nested document goes through its own archiveClone(), and asValue() then wraps the
    // result under its registered class. A document that cannot be made or wrapped leaves an
    // invalid value in its place.
    const auto cloneDocument = [](const QAVO_XML_objectPtr& document) -> QVariant {
        const QAVO_XML_objectPtr made = document->archiveClone();
        return made ? made->asValue() : QVariant();
    };
    QVariantMap values = archivableValues();
    for (auto it = values.begin(); it != values.end(); ++it)
        it.value() = cloned(it.value(), 1, cloneDocument);
    // Done before the read lock below is taken: the table is guarded by the same lock, which is
    // not re-entrant, so setting it inside that scope would make the thread wait for itself.
    clone->setValuesDict(values);
    {
        QAVO_XML_objectLock::ReadLocker locker(syncQueue());
        clone->m_documentURL = m_documentURL;   // the clone is not shared with anyone yet
        clone->m_xmlString = m_xmlString;
    }
    // Called after the lock is released, so an override may use accessors that lock. Nothing here
    // copies the original URL, the last-saved copy or the parsed tree; the clone keeps what
    // makeBare() gave it.
    copyArchivedFieldsTo(*clone);
    return clone;
}

// ---- Archiving

void QAVO_XML_object::encodeWithCoder(KeyedArchiver& coder) const
{
    const QUrl url = documentURL();
    const QString text = xmlString();
    coder.encodeObject(archivableValues(), kValuesDictKey);
    coder.encodeObject(url.isEmpty() ? QVariant() : QVariant(url), kDocumentURLKey);
    // Tests for null rather than empty: a document whose text is the empty string archives a
    // string, while one that never had a text archives no value.
    coder.encodeObject(text.isNull() ? QVariant() : QVariant(text), kXmlStringKey);
}

bool QAVO_XML_object::initWithCoder(KeyedUnarchiver& coder)
{
    // Marks the coder itself as failed, so the surrounding decoding learns of it too, and answers
    // false so that each check can return it directly.
    auto refuse = [&](const QString& what) {
        coder.failWithError(Error(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError,
                                  QStringLiteral("%1 of %2 is not of an allowed class").arg(what, documentClassName())));
        return false;
    };
    const QVariant values = coder.decodeObjectOfClasses(kValuesDictKey, allowedValueClasses());
    // Asked before the value is looked at, because an invalid value alone is accepted as an absent
    // entry. All entries are decoded and checked before anything is stored, so a refusal leaves
    // this object's fields untouched.
    if (coder.hasFailed())
        return false;
    if (values.isValid() && values.typeId() != QMetaType::QVariantMap)
        return refuse(kValuesDictKey);
    const QVariant url = coder.decodeObjectOfClasses(kDocumentURLKey, {QStringLiteral("NSURL")});
    if (coder.hasFailed())
        return false;
    if (url.isValid() && url.typeId() != QMetaType::QUrl)
        return refuse(kDocumentURLKey);
    const QVariant text = coder.decodeObjectOfClasses(kXmlStringKey, {QStringLiteral("NSString")});
    if (coder.hasFailed())
        return false;
    if (text.isValid() && text.typeId() != QMetaType::QString)
        return refuse(kXmlStringKey);
    // An absent table becomes an empty one. This call has to come before the write lock on the
    // next line, since the table is guarded by that same lock and a nested lock would never be
    // granted.
    setValuesDict(values.toMap());
    QAVO_XML_objectLock::WriteLocker locker(syncQueue());
    m_documentURL = url.toUrl();
    m_xmlString = text.toString();
    return true;
}

QByteArray QAVO_XML_object::archivedData(Error* error) const
{
    registerBaseClass();
    const QVariant root = asValue();
    // asValue() is invalid for an unregistered class and also for a document that no shared
    // pointer owns, such as one on the stack, so both end here.
    if (!root.isValid()) {
        fail(error, KeyedArchive::kErrorDomain, KeyedArchive::kInvalidValueError,
             QStringLiteral("%1 is not a registered document class").arg(documentClassName()));
        return {};
    }
    return KeyedArchiver::archivedData(root, error);
}

QAVO_XML_objectPtr QAVO_XML_object::unarchivedObject(const QByteArray& data, Error* error)
{
    // The base class must be known before decoding starts, since a program may read an archive
    // before it has turned any document into a value.
    registerBaseClass();
    Error failure;
    const QVariant root = KeyedUnarchiver::unarchivedObject(data, {kBaseClassName}, &failure);
    QAVO_XML_objectPtr document = documentInValue(root);
    // Covers an archive that decodes without an error but whose root is no document. An error from
    // the unarchiver is kept, as it names the actual cause.
    if (!document && failure.isNull())
        failure = Error(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError, QStringLiteral("The archive holds no document."));
    if (!document) {
        Logger::error(Logger::escaped(failure.localizedDescription()));
        fail(error, failure);
    }
    return document;
}
