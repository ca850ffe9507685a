/*
 * Turns QVariant values into binary NSKeyedArchiver property lists and turns such lists back into
 * QVariants. Archiving walks a value depth first and puts its objects into one flat list, where
 * the index is the object's UID and index 0 stands for nil; unarchiving starts at the root UID and
 * follows references through that list. Types outside the built-in cases go through encode and
 * decode functions held in a registry shared by the whole process, so a class must be registered
 * before a value of it is archived or read. Those functions call back into the archiver or
 * unarchiver that runs them, which keeps track of the dictionary being filled or read. Each run
 * has its own state, and the first error recorded in it wins and turns the remaining work into
 * no-ops.
 */
#include "KeyedArchiver.h"

#include "GeometryText.h"
#include "PlistNode_p.h"

#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QRectF>
#include <QSet>
#include <QUrl>

#include <cmath>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcPlist)

using Plist::Internal::Node;

namespace {

// Written into "$archiver" and compared exactly on reading, as the version below is for
// "$version"; changing either makes existing archives unreadable.
const QString kArchiverName = QStringLiteral("NSKeyedArchiver");
constexpr qint64 kArchiveVersion = 100000;
// The text at index 0 of "$objects". archivedData appends it before anything else, and
// unarchivedObject refuses an archive that does not start with it, which is what lets UID 0 mean
// nil everywhere.
const char* const kNullName = "$null";

// Deeper object graphs than our models build mean a broken or hostile archive.
constexpr int kMaxDepth = 200;

// One platform class. `classes` runs from the class itself up to its root: the archiver writes it
// out as "$classes", and the unarchiver matches it against the allowed classes.
struct BuiltInClass
{
    QString name;
    QStringList classes;
};

// The platform classes an archive may hold; nothing outside this table and the registered classes
// is ever decoded.
const QList<BuiltInClass>& builtInClasses()
{
    // Built once on first use and never changed afterwards, so the pointers builtInClass hands out
    // stay valid until the program ends.
    static const QList<BuiltInClass> table{
        {"NSDictionary", {"NSDictionary", "NSObject"}},
        {"NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"}},
        {"NSArray", {"NSArray", "NSObject"}},
        {"NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}},
        {"NSString", {"NSString", "NSObject"}},
        {"NSMutableString", {"NSMutableString", "NSString", "NSObject"}},
        {"NSNumber", {"NSNumber", "NSValue", "NSObject"}},
        {"NSDate", {"NSDate", "NSObject"}},
        {"NSData", {"NSData", "NSObject"}},
        {"NSMutableData", {"NSMutableData", "NSData", "NSObject"}},
        {"NSURL", {"NSURL", "NSObject"}},
        {"NSNull", {"NSNull", "NSObject"}},
        {"NSValue", {"NSValue", "NSObject"}},
    };
    return table;
}

// Linear search by exact name; null means the name is no platform class. registerClass uses that
// to keep these names from being taken, and decodeClassObject to choose between table and
// registry.
const BuiltInClass* builtInClass(const QString& name)
{
    for (const BuiltInClass& entry : builtInClasses()) {
        if (entry.name == name)
            return &entry;
    }
    return nullptr;
}

// Classes registered at run time, indexed by archive name for reading and by meta type for
// writing. The two tables must agree: each name in byMetaType has its description in byName, which
// registerClass ensures by filling both under one lock.
struct KeyedArchiverRegistry
{
    QMutex mutex;
    QHash<QString, KeyedArchiver::ClassDescription> byName;
    QHash<int, QString> byMetaType;
};

KeyedArchiverRegistry& archiverRegistry()
{
    static KeyedArchiverRegistry instance;
    return instance;
}

// Copies the description out rather than returning a pointer, so the lock is released before the
// caller runs the encode function. That function may archive nested registered values and so come
// back here, and QMutex is not recursive: holding the lock across the call would deadlock.
bool registeredClassForType(int metaTypeId, KeyedArchiver::ClassDescription* out)
{
    KeyedArchiverRegistry& r = archiverRegistry();
    QMutexLocker lock(&r.mutex);
    const auto name = r.byMetaType.constFind(metaTypeId);
    if (name == r.byMetaType.constEnd())
        return false;
    *out = r.byName.value(*name);
    return true;
}

// The reading counterpart, looked up by the "$classname" found in the archive. It copies for the
// same reason, as decode functions can also lead back into the registry.
bool registeredClassNamed(const QString& name, KeyedArchiver::ClassDescription* out)
{
    KeyedArchiverRegistry& r = archiverRegistry();
    QMutexLocker lock(&r.mutex);
    const auto it = r.byName.constFind(name);
    if (it == r.byName.constEnd())
        return false;
    *out = *it;
    return true;
}

// Geometry values travel as the platform's NSValue: "NS.special" names the kind and the value is its
// text form, held in the object itself.
enum GeometrySpecial : qint64 { kSpecialPoint = 1, kSpecialSize = 2, kSpecialRect = 3 };

// Keys of our own that begin with "$" are escaped with one more "$", as the platform does, so they
// cannot be taken for "$class".
QString escapedKey(const QString& key)
{
    // For example "$class" becomes "$$class" and "$$x" becomes "$$$x", while "name" is unchanged.
    // The encode methods and the lookups on the reading side must both apply this, or a key
    // beginning with "$" would be written under one name and sought under another.
    return key.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + key : key;
}

Error corrupt(const QString& text)
{
    return Error(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError,
                 QStringLiteral("The data couldn’t be read because it isn’t in the correct format. (%1)").arg(text));
}

// Used for values the archiver refuses to write; corrupt() above is its counterpart for archives
// that cannot be read.
Error invalidValue(const QString& text)
{
    return Error(KeyedArchive::kErrorDomain, KeyedArchive::kInvalidValueError, text);
}

// A reference: {"CF$UID": n}, the form the property-list reader gives binary UIDs in and XML archives
// write them in.
bool uidOf(const QVariant& value, uint64_t* uid)
{
    // The map must have exactly one entry: {"CF$UID": 3} yields 3, while a map with a second key
    // or a negative number is no reference. On failure *uid is left untouched, so callers must
    // check the result.
    if (value.typeId() != QMetaType::QVariantMap)
        return false;
    const QVariantMap map = value.toMap();
    if (map.size() != 1)
        return false;
    const QVariant number = map.value(Plist::kUIDKey);
    if (number.typeId() == QMetaType::LongLong && number.toLongLong() >= 0)
        *uid = uint64_t(number.toLongLong());
    else if (number.typeId() == QMetaType::ULongLong)
        *uid = number.toULongLong();
    else
        return false;
    return true;
}

bool isInteger(const QVariant& value)
{
    // These two are the integer types accepted from a parsed property list here; an Int variant
    // would not pass.
    return value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::ULongLong;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Archiving

struct KeyedArchiver::Private
{
    // Only ever appended to while encoding, since the UIDs already written into other objects are
    // positions in this vector.
    std::vector<Node> objects; // index is the UID
    // Strings and class records are written once and shared. Archiving the list ["a", "a"] gives 0
    // "$null", 1 the array, 2 "a" and 3 the NSArray class record, with "NS.objects" holding UID 2
    // twice.
    QHash<QString, uint64_t> stringUids;
    QHash<QString, uint64_t> classUids;
    // Borrowed from the node in `objects`, and null unless a registered class's encode function is
    // running. The public encode methods use that to reject calls made at another time.
    plist_t currentObject = nullptr; // the dictionary a registered class is encoding into
    int depth = 0;
    Error error;

    // The returned UID is the index the node has just received. It is never 0 for a real object,
    // because archivedData has already placed "$null" there.
    uint64_t append(Node node)
    {
        objects.push_back(std::move(node));
        return objects.size() - 1;
    }

    uint64_t classUid(const QString& name, const QStringList& classes)
    {
        // The name alone identifies the record, so a second object of the same class reuses it and
        // the chain passed with it is ignored.
        if (const auto it = classUids.constFind(name); it != classUids.constEnd())
            return *it;
        Node dict(plist_new_dict());
        plist_dict_set_item(static_cast<plist_t>(dict.get()), "$classname", plist_new_string(name.toUtf8().constData()));
        plist_t chain = plist_new_array();
        for (const QString& entry : classes)
            plist_array_append_item(chain, plist_new_string(entry.toUtf8().constData()));
        plist_dict_set_item(static_cast<plist_t>(dict.get()), "$classes", chain);
        const uint64_t uid = append(std::move(dict));
        classUids.insert(name, uid);
        return uid;
    }

    // A class-dictionary object: reserved before its members, so a parent precedes its children.
    plist_t reserveObject(uint64_t* uid)
    {
        // The raw pointer is taken before the node is moved into the vector. Callers keep filling
        // the dictionary through it while nested values are appended, even if the vector
        // reallocates, because a move passes on the handle and leaves the tree where it is.
        Node dict(plist_new_dict());
        plist_t raw = static_cast<plist_t>(dict.get());
        *uid = append(std::move(dict));
        return raw;
    }

    // `name` must be in the built-in table, as the entry is dereferenced straight away. Callers do
    // this after encoding the members, so a class record first used by a container comes after the
    // container's children in the list.
    void setClass(plist_t object, const QString& name)
    {
        const BuiltInClass* builtIn = builtInClass(name);
        Q_ASSERT(builtIn);
        plist_dict_set_item(object, "$class", plist_new_uid(classUid(name, builtIn->classes)));
    }

    uint64_t encodeString(const QString& text)
    {
        // Dictionary keys, URL texts and string values all come through here, so equal texts share
        // one object whatever their role.
        if (const auto it = stringUids.constFind(text); it != stringUids.constEnd())
            return *it;
        Error stringError;
        Node node = Plist::Internal::newString(text, &stringError, QStringLiteral("string"));
        if (!node) {
            // The 0 returned here would read as nil, but the recorded error makes archivedData
            // discard the whole result, so it never reaches an archive. The other failing branches
            // of the encoder rely on the same thing.
            fail(invalidValue(QStringLiteral("A string holding a NUL character cannot be archived.")));
            return 0;
        }
        const uint64_t uid = append(std::move(node));
        stringUids.insert(text, uid);
        return uid;
    }

    void fail(const Error& failure)
    {
        // Later failures are often only consequences of the first, so the first is kept as the one
        // reported.
        if (error.isNull())
            error = failure;
    }

    // The text goes straight into the object instead of becoming a string object with its own UID.
    // `key` must match the one decodeClassObject picks for the same `special`.
    uint64_t encodeGeometry(qint64 special, const char* key, const QString& text)
    {
        uint64_t uid = 0;
        plist_t object = reserveObject(&uid);
        plist_dict_set_item(object, "NS.special", plist_new_uint(uint64_t(special)));
        plist_dict_set_item(object, key, plist_new_string(text.toUtf8().constData()));
        setClass(object, QStringLiteral("NSValue"));
        return uid;
    }

    // `mutableClass` names an array or dictionary by its mutable class (that value only, not its members).
    uint64_t encodeValue(const QVariant& value, KeyedArchiver& coder, bool mutableClass = false);
    uint64_t encodeArray(const QVariantList& list, KeyedArchiver& coder, bool mutableClass);
    template <typename Map>
    uint64_t encodeDictionary(const Map& map, KeyedArchiver& coder, bool mutableClass);
    uint64_t encodeRegistered(const QVariant& value, const ClassDescription& description, KeyedArchiver& coder);
};

uint64_t KeyedArchiver::Private::encodeArray(const QVariantList& list, KeyedArchiver& coder, bool mutableClass)
{
    // The array takes its UID before its items are encoded, so it gets a lower one than any object
    // its items add.
    uint64_t uid = 0;
    plist_t object = reserveObject(&uid);
    plist_t members = plist_new_array();
    plist_dict_set_item(object, "NS.objects", members);
    for (const QVariant& item : list) {
        // encodeValue would turn an invalid item into UID 0 without complaint, and the reader
        // refuses an array holding nil. An explicit null (QMetaType::Nullptr) is a valid variant
        // and is archived as NSNull.
        if (!item.isValid()) {
            fail(invalidValue(QStringLiteral("An array cannot hold nil.")));
            return 0;
        }
        // Items are encoded without the mutable flag, so a list inside a mutable array is still
        // written as NSArray.
        plist_array_append_item(members, plist_new_uid(encodeValue(item, coder)));
    }
    setClass(object, mutableClass ? QStringLiteral("NSMutableArray") : QStringLiteral("NSArray"));
    return uid;
}

// A template so that QVariantMap and QVariantHash share one body. Keys and values are matched by
// position only; two passes are sound because an unmodified container iterates in the same order
// both times, and that holds for a hash too.
template <typename Map>
uint64_t KeyedArchiver::Private::encodeDictionary(const Map& map, KeyedArchiver& coder, bool mutableClass)
{
    uint64_t uid = 0;
    plist_t object = reserveObject(&uid);
    plist_t keys = plist_new_array();
    plist_t members = plist_new_array();
    plist_dict_set_item(object, "NS.keys", keys);
    plist_dict_set_item(object, "NS.objects", members);
    // Keys first, then values, as the platform's dictionaries encode themselves.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        plist_array_append_item(keys, plist_new_uid(encodeString(it.key())));
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.value().isValid()) {
            fail(invalidValue(QStringLiteral("A dictionary cannot hold nil (key %1).").arg(it.key())));
            return 0;
        }
        plist_array_append_item(members, plist_new_uid(encodeValue(it.value(), coder)));
    }
    setClass(object, mutableClass ? QStringLiteral("NSMutableDictionary") : QStringLiteral("NSDictionary"));
    return uid;
}

uint64_t KeyedArchiver::Private::encodeRegistered(const QVariant& value, const ClassDescription& description,
                                                   KeyedArchiver& coder)
{
    // The object is reserved before the encode function runs, so the encode methods have a
    // dictionary to write into and its UID is known early.
    uint64_t uid = 0;
    plist_t object = reserveObject(&uid);
    // Encode functions nest: one that calls encodeObject on another registered value comes back
    // here. Without restoring the outer pointer, the keys the outer function writes afterwards
    // would land in the inner object.
    plist_t outer = currentObject;
    currentObject = object;
    description.encode(value, coder);
    currentObject = outer;
    // Set once the class has written its own keys. None of those can have been "$class", since the
    // encode methods escape a leading "$".
    plist_dict_set_item(object, "$class", plist_new_uid(classUid(description.className, description.classes)));
    return uid;
}

uint64_t KeyedArchiver::Private::encodeValue(const QVariant& value, KeyedArchiver& coder, bool mutableClass)
{
    // An invalid QVariant stands for nil and becomes UID 0 with no error, also when it is the
    // root. After a failure the same early return lets the loops still running finish without
    // adding objects.
    if (!error.isNull() || !value.isValid())
        return 0;
    // The root enters at depth 0, so 200 nested levels are accepted and the 201st fails. There is
    // no separate check for cycles on the writing side: a registered type that leads back to
    // itself keeps descending until it is stopped here.
    if (depth >= kMaxDepth) {
        fail(invalidValue(QStringLiteral("The object graph is nested too deeply or refers to itself.")));
        return 0;
    }
    // Lowers the depth again on each of the many return paths below.
    struct DepthGuard
    {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
    } guard(depth);

    switch (value.typeId()) {
    case QMetaType::QString:
        return encodeString(value.toString());
    case QMetaType::Nullptr: {
        uint64_t uid = 0;
        // Each null gets an NSNull object of its own; only the class record is shared.
        setClass(reserveObject(&uid), QStringLiteral("NSNull"));
        return uid;
    }
    case QMetaType::QDateTime: {
        const QDateTime date = value.toDateTime();
        // An invalid date has no milliseconds that could be converted, so it is refused here
        // rather than written as some arbitrary time.
        if (!date.isValid()) {
            fail(invalidValue(QStringLiteral("An invalid date cannot be archived.")));
            return 0;
        }
        uint64_t uid = 0;
        plist_t object = reserveObject(&uid);
        // Archived times count seconds from the platform's reference date, not from the Unix
        // epoch. The offset is subtracted in whole milliseconds before dividing: a date 1500 ms
        // after the reference date gives 1.5, and one 500 ms before it gives -0.5.
        const double seconds = double(date.toMSecsSinceEpoch() - Plist::kEpochOffsetSeconds * 1000) / 1000.0;
        plist_dict_set_item(object, "NS.time", plist_new_real(seconds));
        setClass(object, QStringLiteral("NSDate"));
        return uid;
    }
    case QMetaType::QUrl: {
        uint64_t uid = 0;
        plist_t object = reserveObject(&uid);
        // The base is always written as nil and the URL's whole text goes into "NS.relative". The
        // key is still needed, because the reader refuses a URL without it.
        plist_dict_set_item(object, "NS.base", plist_new_uid(0));
        const uint64_t relative = encodeString(value.toUrl().toString(QUrl::FullyEncoded));
        plist_dict_set_item(object, "NS.relative", plist_new_uid(relative));
        setClass(object, QStringLiteral("NSURL"));
        return uid;
    }
    case QMetaType::QVariantList:
    // String lists are widened to a general list, so they are read back as a QVariantList.
    case QMetaType::QStringList:
        return encodeArray(value.toList(), coder, mutableClass);
    case QMetaType::QVariantMap:
        return encodeDictionary(value.toMap(), coder, mutableClass);
    // Hashes and maps are archived alike, and both are read back as a QVariantMap.
    case QMetaType::QVariantHash:
        return encodeDictionary(value.toHash(), coder, mutableClass);
    case QMetaType::QPointF:
    // Integer points, sizes and rectangles are converted to their floating-point forms first, so
    // the archive does not tell the two apart.
    case QMetaType::QPoint:
        return encodeGeometry(kSpecialPoint, "NS.pointval", GeometryText::stringFromPoint(value.toPointF()));
    case QMetaType::QSizeF:
    case QMetaType::QSize:
        return encodeGeometry(kSpecialSize, "NS.sizeval", GeometryText::stringFromSize(value.toSizeF()));
    case QMetaType::QRectF:
    case QMetaType::QRect:
        return encodeGeometry(kSpecialRect, "NS.rectval", GeometryText::stringFromRect(value.toRectF()));
    default:
        break;
    }

    // Registered types cannot clash with the cases above, because registerClass refuses meta type
    // ids below QMetaType::User.
    ClassDescription description;
    if (registeredClassForType(value.typeId(), &description))
        return encodeRegistered(value, description, coder);

    // Numbers, booleans and data are plain property-list values in the archive.
    Error plainError;
    Node plain = Plist::Internal::nodeFromValue(value, QStringLiteral("object"), &plainError);
    if (!plain) {
        fail(invalidValue(QStringLiteral("A value of type %1 cannot be archived.")
                              .arg(QLatin1String(value.typeName() ? value.typeName() : "unknown"))));
        return 0;
    }
    // These nodes are not shared as strings are: a list holding the number 7 twice produces two
    // objects.
    return append(std::move(plain));
}

KeyedArchiver::KeyedArchiver() : d(std::make_unique<Private>()) {}
KeyedArchiver::~KeyedArchiver() = default;

// Refuses a description that would break the lookups later, and returns true only once both tables
// are filled. Registering the same class a second time is refused as well, even with an identical
// description.
bool KeyedArchiver::registerClass(const ClassDescription& description, Error* error)
{
    auto refuse = [&](const QString& reason) {
        qCDebug(lcPlist) << "keyed archive class" << description.className << "not registered:" << reason;
        return fail(error, KeyedArchive::kErrorDomain, KeyedArchive::kInvalidValueError,
                    QStringLiteral("Class %1 cannot be registered: %2").arg(description.className, reason));
    };
    if (description.className.isEmpty())
        return refuse(QStringLiteral("no class name"));
    if (builtInClass(description.className))
        return refuse(QStringLiteral("a platform class"));
    // value(0) gives an empty string for an empty chain, so that case is refused here too. The
    // chain must include the class itself, since reading permits an object only if some entry of
    // its chain is allowed.
    if (description.classes.value(0) != description.className)
        return refuse(QStringLiteral("the class chain does not start with the class"));
    // Ids below User belong to Qt's own types, which encodeValue handles before it looks in the
    // registry, so such a class would never be used or would change how plain values are written.
    if (!QMetaType(description.metaTypeId).isValid() || description.metaTypeId < QMetaType::User)
        return refuse(QStringLiteral("no meta type of its own"));
    if (!description.encode || !description.decode)
        return refuse(QStringLiteral("missing encode or decode function"));
    KeyedArchiverRegistry& r = archiverRegistry();
    // Held from the duplicate checks to the second insert, so two threads cannot both find a name
    // free and no reader sees one table filled without the other.
    QMutexLocker lock(&r.mutex);
    if (r.byName.contains(description.className))
        return refuse(QStringLiteral("registered already"));
    if (r.byMetaType.contains(description.metaTypeId))
        return refuse(QStringLiteral("its meta type belongs to %1").arg(r.byMetaType.value(description.metaTypeId)));
    r.byName.insert(description.className, description);
    r.byMetaType.insert(description.metaTypeId, description.className);
    return true;
}

QByteArray KeyedArchiver::archivedData(const QVariant& rootObject, Error* error)
{
    KeyedArchiver archiver;
    Private& p = *archiver.d;
    // Must come before any encoding, so that it gets UID 0 and real objects start at 1.
    p.append(Node(plist_new_string(kNullName)));
    const uint64_t rootUid = p.encodeValue(rootObject, archiver);
    // The outer dictionary is built only after this check, so a failed run returns an empty array
    // and its nodes are freed along with the archiver.
    if (!p.error.isNull()) {
        qCDebug(lcPlist) << "archiving failed:" << p.error.toLogString();
        fail(error, p.error);
        return {};
    }
    Node archive(plist_new_dict());
    plist_t top = plist_new_dict();
    plist_dict_set_item(top, "root", plist_new_uid(rootUid));
    plist_t objects = plist_new_array();
    // The property-list array takes ownership of what is appended to it, so each Node must let go
    // of its tree; otherwise the tree would be freed twice.
    for (Node& object : p.objects)
        plist_array_append_item(objects, static_cast<plist_t>(object.release()));
    p.objects.clear();
    plist_t dict = static_cast<plist_t>(archive.get());
    plist_dict_set_item(dict, "$version", plist_new_uint(kArchiveVersion));
    plist_dict_set_item(dict, "$archiver", plist_new_string(kArchiverName.toUtf8().constData()));
    plist_dict_set_item(dict, "$top", top);
    plist_dict_set_item(dict, "$objects", objects);
    return Plist::Internal::serialize(dict, Plist::Format::Binary, error);
}

void KeyedArchiver::encodeObject(const QVariant& object, const QString& key)
{
    // Allowed only while a registered class's encode function is running; otherwise there is no
    // dictionary for the key, and the call fails the whole archive instead of being ignored.
    if (!d->currentObject)
        return failWithError(invalidValue(QStringLiteral("encodeObject outside an object's encoding")));
    // encodeValue may run other encode functions, but currentObject is back to this object when it
    // returns. An invalid variant is stored as a reference to UID 0, so the key exists and
    // containsValue reports it.
    const uint64_t uid = d->encodeValue(object, *this);
    plist_dict_set_item(d->currentObject, escapedKey(key).toUtf8().constData(), plist_new_uid(uid));
}

void KeyedArchiver::encodeMutableObject(const QVariant& object, const QString& key)
{
    if (!d->currentObject)
        return failWithError(invalidValue(QStringLiteral("encodeMutableObject outside an object's encoding")));
    // The flag affects only lists, maps and hashes; other values are encoded as encodeObject would
    // do it.
    const uint64_t uid = d->encodeValue(object, *this, true);
    plist_dict_set_item(d->currentObject, escapedKey(key).toUtf8().constData(), plist_new_uid(uid));
}

void KeyedArchiver::encodeInt(qint64 value, const QString& key)
{
    if (!d->currentObject)
        return failWithError(invalidValue(QStringLiteral("encodeInt outside an object's encoding")));
    // Numbers and booleans are stored directly in the object's dictionary, not as references. They
    // must be read with decodeInt, decodeDouble or decodeBool, as decodeObject would reject them
    // for not being references.
    plist_dict_set_item(d->currentObject, escapedKey(key).toUtf8().constData(), plist_new_uint(uint64_t(value)));
}

void KeyedArchiver::encodeDouble(double value, const QString& key)
{
    if (!d->currentObject)
        return failWithError(invalidValue(QStringLiteral("encodeDouble outside an object's encoding")));
    plist_dict_set_item(d->currentObject, escapedKey(key).toUtf8().constData(), plist_new_real(value));
}

void KeyedArchiver::encodeBool(bool value, const QString& key)
{
    if (!d->currentObject)
        return failWithError(invalidValue(QStringLiteral("encodeBool outside an object's encoding")));
    plist_dict_set_item(d->currentObject, escapedKey(key).toUtf8().constData(), plist_new_bool(value ? 1 : 0));
}

// Lets an encode function abort the archive. It does not unwind, so the function still has to
// return by itself, but whatever it encodes afterwards is dropped with the rest.
void KeyedArchiver::failWithError(const Error& error)
{
    d->fail(error);
}

// ---------------------------------------------------------------------------------------------
// Unarchiving

struct KeyedUnarchiver::Private
{
    // What a decoded object stands for once every reference is followed: objects shared in the archive
    // are decoded once, yet whoever walks the value meets them at each reference.
    struct Cost
    {
        qint64 objects = 0;
        qint64 bytes = 0;
    };
    struct Decoded
    {
        QVariant value;
        Cost cost;
    };

    // The parsed "$objects" array. It stays unchanged while decoding, which lets decodeUid hold a
    // reference into it across nested calls.
    QVariantList objects;
    // UIDs of the dictionary objects now being decoded, from the root down to the current one;
    // meeting one of them again means a cycle.
    QSet<uint64_t> inProgress;
    // The allowed classes are part of the key because a value decoded under a wide set must not be
    // handed to a caller who permits fewer classes.
    QHash<QString, Decoded> cache; // "uid|allowed classes" -> decoded value
    QVariantMap currentObject;     // the dictionary a registered class is decoding from
    bool decodingObject = false;
    // The set under which the current object was reached; decodeObject passes it on to the objects
    // inside.
    QSet<QString> currentAllowed;
    int depth = 0;
    Cost cost; // of the object being decoded, its references included
    Error error;

    void fail(const Error& failure)
    {
        if (error.isNull())
            error = failure;
    }

    // Makes each mutable class and its plain form stand for each other. Allowing NSArray already
    // admits NSMutableArray, whose chain contains it, but allowing NSMutableArray would refuse a
    // plain NSArray without this step.
    static QSet<QString> expandAllowed(const QStringList& allowed)
    {
        static const QHash<QString, QString> twins{{"NSArray", "NSMutableArray"},
                                                   {"NSDictionary", "NSMutableDictionary"},
                                                   {"NSString", "NSMutableString"},
                                                   {"NSData", "NSMutableData"}};
        QSet<QString> expanded(allowed.begin(), allowed.end());
        for (auto it = twins.constBegin(); it != twins.constEnd(); ++it) {
            if (expanded.contains(it.key()) || expanded.contains(it.value()))
                expanded << it.key() << it.value();
        }
        return expanded;
    }

    QVariant decodeUid(uint64_t uid, const QSet<QString>& allowed, KeyedUnarchiver& coder, bool* isNil = nullptr);
    QVariant decodeClassObject(const QVariantMap& object, const QSet<QString>& allowed, KeyedUnarchiver& coder,
                               QString* className);
    QVariant decodeReference(const QVariant& node, const QSet<QString>& allowed, KeyedUnarchiver& coder,
                             const char* what);
    QList<uint64_t> uidList(const QVariantMap& object, const QString& key);
    QVariant value(const QString& key) const
    {
        // Invalid outside a decode function, so the scalar decoders then return 0 or false, just
        // as they do for a missing key.
        return decodingObject ? currentObject.value(escapedKey(key)) : QVariant();
    }
};

// An empty result can mean an empty array or a failure, so callers must look at `error` to tell
// them apart.
QList<uint64_t> KeyedUnarchiver::Private::uidList(const QVariantMap& object, const QString& key)
{
    QList<uint64_t> uids;
    const QVariant array = object.value(key);
    if (array.typeId() != QMetaType::QVariantList) {
        fail(corrupt(QStringLiteral("%1 is missing or not an array").arg(key)));
        return uids;
    }
    const QVariantList items = array.toList();
    uids.reserve(items.size());
    for (const QVariant& item : items) {
        uint64_t uid = 0;
        if (!uidOf(item, &uid)) {
            fail(corrupt(QStringLiteral("%1 holds something other than references").arg(key)));
            return {};
        }
        uids.append(uid);
    }
    return uids;
}

QVariant KeyedUnarchiver::Private::decodeReference(const QVariant& node, const QSet<QString>& allowed,
                                                   KeyedUnarchiver& coder, const char* what)
{
    uint64_t uid = 0;
    if (!uidOf(node, &uid)) {
        fail(corrupt(QStringLiteral("%1 is not a reference").arg(QLatin1String(what))));
        return {};
    }
    return decodeUid(uid, allowed, coder);
}

QVariant KeyedUnarchiver::Private::decodeClassObject(const QVariantMap& object, const QSet<QString>& allowed,
                                                     KeyedUnarchiver& coder, QString* classNameOut)
{
    uint64_t classUid = 0;
    // UID 0 is the nil marker and can never be a class record. The range check must come before
    // the lookup below, because QList::at requires a valid index.
    if (!uidOf(object.value(QStringLiteral("$class")), &classUid) || classUid == 0
        || classUid >= uint64_t(objects.size())) {
        fail(corrupt(QStringLiteral("an object without a valid $class")));
        return {};
    }
    const QVariant nameNode = objects.at(qsizetype(classUid)).toMap().value(QStringLiteral("$classname"));
    if (nameNode.typeId() != QMetaType::QString) {
        fail(corrupt(QStringLiteral("a class without a $classname")));
        return {};
    }
    const QString className = nameNode.toString();
    *classNameOut = className;

    // The table is asked first and the registry only for other names, so an archive can bring in a
    // class from these two sources and from nowhere else.
    const BuiltInClass* builtIn = builtInClass(className);
    KeyedArchiver::ClassDescription registered;
    const bool isRegistered = !builtIn && registeredClassNamed(className, &registered);
    if (!builtIn && !isRegistered) {
        fail(corrupt(QStringLiteral("unknown class %1").arg(className)));
        return {};
    }
    // The chain comes from our own table or registration, not from the "$classes" stored in the
    // archive, so an archive cannot claim ancestors that would get it admitted. Allowing
    // "NSObject" admits each class whose chain ends in it.
    const QStringList& chain = builtIn ? builtIn->classes : registered.classes;
    bool permitted = false;
    for (const QString& entry : chain)
        permitted = permitted || allowed.contains(entry);
    if (!permitted) {
        fail(corrupt(QStringLiteral("class %1 is not among the allowed classes").arg(className)));
        return {};
    }

    if (isRegistered) {
        // All three are saved because a decode function can call decodeObject and reach another
        // registered object; without restoring them, the outer function would go on reading keys
        // from the inner one.
        const QVariantMap outerObject = currentObject;
        const bool outerDecoding = decodingObject;
        const QSet<QString> outerAllowed = currentAllowed;
        currentObject = object;
        decodingObject = true;
        currentAllowed = allowed;
        QVariant value = registered.decode(coder);
        currentObject = outerObject;
        decodingObject = outerDecoding;
        currentAllowed = outerAllowed;
        if (!error.isNull())
            return {};
        // An invalid result without an error would look like nil to the caller, so it is turned
        // into a failure here.
        if (!value.isValid())
            fail(corrupt(QStringLiteral("%1 could not be decoded").arg(className)));
        return value;
    }

    if (className == QLatin1String("NSArray") || className == QLatin1String("NSMutableArray")) {
        const QList<uint64_t> uids = uidList(object, QStringLiteral("NS.objects"));
        QVariantList list;
        list.reserve(uids.size());
        for (uint64_t uid : uids) {
            bool isNil = false;
            QVariant item = decodeUid(uid, allowed, coder, &isNil);
            // Checked before isNil, since a failure and nil both return an invalid variant.
            if (!error.isNull())
                return {};
            if (isNil) {
                fail(corrupt(QStringLiteral("an array holding nil")));
                return {};
            }
            list.append(item);
        }
        return error.isNull() ? QVariant(list) : QVariant();
    }
    if (className == QLatin1String("NSDictionary") || className == QLatin1String("NSMutableDictionary")) {
        const QList<uint64_t> keys = uidList(object, QStringLiteral("NS.keys"));
        const QList<uint64_t> values = uidList(object, QStringLiteral("NS.objects"));
        if (!error.isNull())
            return {};
        // Keys and values are paired by index, so unequal counts leave no valid pairing and would
        // read past the shorter list.
        if (keys.size() != values.size()) {
            fail(corrupt(QStringLiteral("a dictionary with %1 keys and %2 values").arg(keys.size()).arg(values.size())));
            return {};
        }
        QVariantMap map;
        for (qsizetype i = 0; i < keys.size(); ++i) {
            const QVariant key = decodeUid(keys.at(i), allowed, coder);
            if (!error.isNull())
                return {};
            // A nil key ends here as well, because an invalid variant is not a string.
            if (key.typeId() != QMetaType::QString) {
                fail(corrupt(QStringLiteral("a dictionary key that is not a string")));
                return {};
            }
            bool isNil = false;
            QVariant item = decodeUid(values.at(i), allowed, coder, &isNil);
            if (!error.isNull())
                return {};
            if (isNil) {
                fail(corrupt(QStringLiteral("a dictionary holding nil")));
                return {};
            }
            // If a key occurs twice, the later value replaces the earlier one.
            map.insert(key.toString(), item);
        }
        return map;
    }
    if (className == QLatin1String("NSString") || className == QLatin1String("NSMutableString")) {
        const QVariant text = object.value(QStringLiteral("NS.string"));
        if (text.typeId() != QMetaType::QString) {
            fail(corrupt(QStringLiteral("a string object without NS.string")));
            return {};
        }
        // Counted here because the text lies inside the object; a string that is a list entry of
        // its own is counted in decodeUid.
        cost.bytes += text.toString().size();
        return text;
    }
    if (className == QLatin1String("NSData") || className == QLatin1String("NSMutableData")) {
        const QVariant bytes = object.value(QStringLiteral("NS.data"));
        if (bytes.typeId() != QMetaType::QByteArray) {
            fail(corrupt(QStringLiteral("a data object without NS.data")));
            return {};
        }
        cost.bytes += bytes.toByteArray().size();
        return bytes;
    }
    if (className == QLatin1String("NSDate")) {
        const QVariant time = object.value(QStringLiteral("NS.time"));
        double seconds = 0;
        if (time.typeId() == QMetaType::Double) {
            seconds = time.toDouble();
        } else if (isInteger(time)) {
            // Whole seconds may be stored as an integer rather than a real, so both are accepted.
            seconds = double(time.toLongLong());
        } else {
            fail(corrupt(QStringLiteral("a date without NS.time")));
            return {};
        }
        // Reverses the conversion in encodeValue: 1.5 becomes 1500 ms plus the offset. Rounding
        // matters because a product just below a whole millisecond would otherwise lose that
        // millisecond in the cast to qint64.
        const double ms = std::round(seconds * 1000.0) + double(Plist::kEpochOffsetSeconds) * 1000.0;
        // Beyond what QDateTime holds is not a date any archive of ours has.
        if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15) {
            fail(corrupt(QStringLiteral("a date out of range")));
            return {};
        }
        return QDateTime::fromMSecsSinceEpoch(qint64(ms), Qt::UTC);
    }
    if (className == QLatin1String("NSURL")) {
        const QVariant relative =
            decodeReference(object.value(QStringLiteral("NS.relative")), allowed, coder, "NS.relative");
        if (!error.isNull())
            return {};
        if (relative.typeId() != QMetaType::QString) {
            fail(corrupt(QStringLiteral("a URL without a relative string")));
            return {};
        }
        const QUrl url(relative.toString());
        bool baseIsNil = false;
        uint64_t baseUid = 0;
        if (!uidOf(object.value(QStringLiteral("NS.base")), &baseUid)) {
            fail(corrupt(QStringLiteral("a URL without NS.base")));
            return {};
        }
        // Our own archives store nil here, but other writers may keep a base URL. It is decoded
        // with only NSURL allowed, whatever the caller's set, and the relative part is then
        // resolved against it.
        const QVariant base = decodeUid(baseUid, {QStringLiteral("NSURL")}, coder, &baseIsNil);
        if (!error.isNull())
            return {};
        if (baseIsNil)
            return url;
        if (base.typeId() != QMetaType::QUrl) {
            fail(corrupt(QStringLiteral("a URL whose base is not a URL")));
            return {};
        }
        return base.toUrl().resolved(url);
    }
    // A null variant is valid, unlike nil, so it passes the nil checks of arrays and dictionaries
    // and keeps its place in them.
    if (className == QLatin1String("NSNull"))
        return QVariant::fromValue(nullptr);
    if (className == QLatin1String("NSValue")) {
        const QVariant special = object.value(QStringLiteral("NS.special"));
        // A missing or non-integer kind becomes 0, which matches no case, so `key` stays null,
        // `text` stays invalid and the type check below reports the failure.
        const qint64 kind = isInteger(special) ? special.toLongLong() : 0;
        const char* key = kind == kSpecialPoint ? "NS.pointval" : kind == kSpecialSize ? "NS.sizeval"
                        : kind == kSpecialRect ? "NS.rectval" : nullptr;
        QVariant text = key ? object.value(QLatin1String(key)) : QVariant();
        // The text is held in the object itself, or (as other writers store it) as a string object
        // the value refers to.
        if (uint64_t textUid = 0; uidOf(text, &textUid)) {
            text = decodeUid(textUid, {QStringLiteral("NSString")}, coder);
            if (!error.isNull())
                return {};
        }
        if (text.typeId() != QMetaType::QString) {
            fail(corrupt(QStringLiteral("a value that is no point, size or rectangle")));
            return {};
        }
        const QString value = text.toString();
        if (kind == kSpecialPoint)
            return GeometryText::pointFromString(value);
        if (kind == kSpecialSize)
            return GeometryText::sizeFromString(value);
        return GeometryText::rectFromString(value);
    }

    // NSNumber values are plain integers, reals and booleans; an object form is not one we know.
    fail(corrupt(QStringLiteral("an object of class %1 in a form not known").arg(className)));
    return {};
}

// Resolves one reference, in an order that matters: nil and range first, then the cache, then the
// cycle and depth checks, and only then the decoding. An invalid result means nil or failure;
// `isNil` or `error` tells which.
QVariant KeyedUnarchiver::Private::decodeUid(uint64_t uid, const QSet<QString>& allowed, KeyedUnarchiver& coder,
                                             bool* isNil)
{
    if (isNil)
        *isNil = false;
    if (!error.isNull())
        return {};
    if (uid == 0) {
        if (isNil)
            *isNil = true;
        return {};
    }
    if (uid >= uint64_t(objects.size())) {
        fail(corrupt(QStringLiteral("reference %1 beyond the %2 objects").arg(uid).arg(objects.size())));
        return {};
    }
    QStringList sortedAllowed(allowed.begin(), allowed.end());
    // A QSet iterates in no fixed order, so the names are sorted to make equal sets give the same
    // cache key.
    sortedAllowed.sort();
    const QString cacheKey = QString::number(uid) + QLatin1Char('|') + sortedAllowed.join(QLatin1Char(','));
    // Adds a finished object's whole cost to the one enclosing it. For a list that refers twice to
    // one 5-character string, the list starts at 1 object and 0 bytes, reaches 2 and 5 after the
    // first reference, and 3 and 10 after the second.
    const auto addCost = [this](const Cost& part) {
        cost.objects += part.objects;
        cost.bytes += part.bytes;
        if (cost.objects > Plist::kMaxObjects || cost.bytes > Plist::kMaxOutputBytes)
            fail(corrupt(QStringLiteral("the objects expand to more than %1 objects or %2 bytes")
                             .arg(Plist::kMaxObjects)
                             .arg(Plist::kMaxOutputBytes)));
    };
    if (const auto it = cache.constFind(cacheKey); it != cache.constEnd()) {
        const Decoded decoded = *it;
        // A cache hit is charged in full again. Otherwise lists that each refer twice to the next
        // would double in expanded size at every level while hardly counting towards the limit.
        addCost(decoded.cost);
        return error.isNull() ? decoded.value : QVariant();
    }
    // Such an object is not cached yet, as the cache is filled only after decoding, so a cycle
    // always gets here. Only the UID is compared, so a change of allowed classes along the way
    // does not hide it.
    if (inProgress.contains(uid)) {
        fail(corrupt(QStringLiteral("object %1 contains itself").arg(uid)));
        return {};
    }
    if (depth >= kMaxDepth) {
        fail(corrupt(QStringLiteral("objects nested too deeply")));
        return {};
    }

    // The running total is set aside so that `cost` measures this object alone, starting at 1 for
    // itself and growing with its references. The result is cached with the value, then added to
    // the restored total.
    const Cost outer = cost;
    cost = {1, 0};
    const QVariant& node = objects.at(qsizetype(uid));
    QVariant value;
    switch (node.typeId()) {
    // Plain strings, data, numbers and booleans carry no class and are returned as they are; a
    // dictionary names its class and is decoded through decodeClassObject.
    case QMetaType::QString:
        value = node;
        cost.bytes += node.toString().size();
        break;
    case QMetaType::QByteArray:
        value = node;
        cost.bytes += node.toByteArray().size();
        break;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Bool:
        value = node;
        break;
    case QMetaType::QVariantMap: {
        inProgress.insert(uid);
        ++depth;
        QString className;
        value = decodeClassObject(node.toMap(), allowed, coder, &className);
        --depth;
        inProgress.remove(uid);
        break;
    }
    default:
        fail(corrupt(QStringLiteral("object %1 is of a type an archive does not hold").arg(uid)));
        break;
    }
    const Cost own = cost;
    cost = outer;
    // Failures are not cached. The error ends the whole run, so no later lookup could use them.
    if (!error.isNull())
        return {};
    cache.insert(cacheKey, {value, own});
    addCost(own);
    return error.isNull() ? value : QVariant();
}

KeyedUnarchiver::KeyedUnarchiver() : d(std::make_unique<Private>()) {}
KeyedUnarchiver::~KeyedUnarchiver() = default;

// Returns an invalid variant both on failure and when the root is nil; only in the first case is
// an error reported.
QVariant KeyedUnarchiver::unarchivedObject(const QByteArray& data, const QStringList& allowedClasses, Error* error)
{
    KeyedUnarchiver coder;
    Private& p = *coder.d;
    auto refuse = [&](const Error& failure) {
        qCDebug(lcPlist) << "unarchiving failed:" << failure.toLogString();
        fail(error, failure);
        return QVariant();
    };
    Error parseError;
    const QVariant archive = Plist::fromData(data, &parseError);
    if (!archive.isValid())
        return refuse(Error(KeyedArchive::kErrorDomain, KeyedArchive::kReadCorruptError, parseError.localizedDescription()));
    // A property list that is no dictionary gives an empty map here and is turned away by the
    // "$archiver" check below.
    const QVariantMap root = archive.toMap();
    const QVariant archiver = root.value(QStringLiteral("$archiver"));
    const QVariant version = root.value(QStringLiteral("$version"));
    const QVariant top = root.value(QStringLiteral("$top"));
    const QVariant objects = root.value(QStringLiteral("$objects"));
    if (archiver.typeId() != QMetaType::QString || archiver.toString() != kArchiverName)
        return refuse(corrupt(QStringLiteral("not a keyed archive")));
    if (!isInteger(version) || version.toLongLong() != kArchiveVersion)
        return refuse(corrupt(QStringLiteral("unknown archive version")));
    if (objects.typeId() != QMetaType::QVariantList || top.typeId() != QMetaType::QVariantMap)
        return refuse(corrupt(QStringLiteral("archive without $objects or $top")));
    p.objects = objects.toList();
    // value(0) rather than at(0), so an empty "$objects" gives an invalid variant and is refused
    // instead of being read out of range.
    const QVariant first = p.objects.value(0);
    if (first.typeId() != QMetaType::QString || first.toString() != QLatin1String(kNullName))
        return refuse(corrupt(QStringLiteral("$objects does not begin with $null")));
    uint64_t rootUid = 0;
    if (!uidOf(top.toMap().value(QStringLiteral("root")), &rootUid))
        return refuse(corrupt(QStringLiteral("$top without a root reference")));

    const QVariant value = p.decodeUid(rootUid, Private::expandAllowed(allowedClasses), coder);
    if (!p.error.isNull())
        return refuse(p.error);
    return value;
}

// True also for a key stored as nil, so it can tell that from a missing key, which decodeObject
// cannot: it returns an invalid variant for both.
bool KeyedUnarchiver::containsValue(const QString& key) const
{
    return d->decodingObject && d->currentObject.contains(escapedKey(key));
}

QVariant KeyedUnarchiver::decodeObject(const QString& key)
{
    if (!containsValue(key))
        return {};
    // Objects inside are held to the same allowed classes as the object being decoded.
    return d->decodeReference(d->value(key), d->currentAllowed, *this, "an object's value");
}

QVariant KeyedUnarchiver::decodeObjectOfClasses(const QString& key, const QStringList& allowedClasses)
{
    if (!containsValue(key))
        return {};
    // The given classes replace the inherited set rather than narrowing it, and they apply to
    // everything below this value, including what nested decode functions read with decodeObject.
    return d->decodeReference(d->value(key), Private::expandAllowed(allowedClasses), *this, "an object's value");
}

qint64 KeyedUnarchiver::decodeInt(const QString& key)
{
    const QVariant value = d->value(key);
    if (!value.isValid())
        return 0;
    // Booleans count as integers here, true giving 1. A missing key gives 0 without an error,
    // whereas a value of another type fails the whole run.
    if (isInteger(value) || value.typeId() == QMetaType::Bool)
        return value.toLongLong();
    d->fail(corrupt(QStringLiteral("value for %1 is not an integer").arg(key)));
    return 0;
}

double KeyedUnarchiver::decodeDouble(const QString& key)
{
    const QVariant value = d->value(key);
    if (!value.isValid())
        return 0;
    if (value.typeId() == QMetaType::Double)
        return value.toDouble();
    // A whole number may be stored as an integer, so it is accepted as a double; a boolean is not.
    if (isInteger(value))
        return value.toDouble();
    d->fail(corrupt(QStringLiteral("value for %1 is not a number").arg(key)));
    return 0;
}

bool KeyedUnarchiver::decodeBool(const QString& key)
{
    const QVariant value = d->value(key);
    if (!value.isValid())
        return false;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // Any nonzero integer counts as true, for archives that store flags as numbers.
    if (isInteger(value))
        return value.toLongLong() != 0;
    d->fail(corrupt(QStringLiteral("value for %1 is not a boolean").arg(key)));
    return false;
}

// Lets a decode function reject its content. Once this is called, decodeClassObject ignores the
// value that function returns.
void KeyedUnarchiver::failWithError(const Error& error)
{
    d->fail(error);
}

// Decode functions receive 0, false or an invalid variant after a failure, the same as for missing
// keys; this tells them whether the run has already failed, so that they can stop early.
bool KeyedUnarchiver::hasFailed() const
{
    return !d->error.isNull();
}
