#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>

class KeyedUnarchiver;

// Keyed archives in the platform's layout: a binary property list {"$version": 100000, "$archiver":
// "NSKeyedArchiver", "$top": {"root": UID}, "$objects": ["$null", ...]}, objects referring to each
// other by CF$UID and naming their class through a {"$classname", "$classes"} dictionary.
//
// Values map as for property lists, plus: QDateTime -> NSDate (NS.time), QUrl -> NSURL (NS.relative,
// NS.base $null), QVariantList/QStringList -> NSArray, QVariantMap/QVariantHash -> NSDictionary,
// QVariant::fromValue(nullptr) -> NSNull, an invalid QVariant -> nil ($null), QPointF/QSizeF/QRectF (and
// their integer twins) -> NSValue (NS.special 1, 2, 3 with NS.pointval, NS.sizeval, NS.rectval in the
// geometry text form, held inline; read back inline or as a reference to a string object), read back
// as QPointF, QSizeF and QRectF. Strings, numbers,
// booleans and data are stored as plain values, as the platform stores them. Our model classes take
// part by registering a ClassDescription for the QVariant type that holds them, once at start-up:
//
//   KeyedArchiver::registerClass({"QAVO_JobFolders",
//       {"QAVO_JobFolders", "QAVO_FolderSet", "QAVO_SavedFolderPath", "NSObject"}, qMetaTypeId<QAVO_JobFolders>(),
//       [](const QVariant& object, KeyedArchiver& coder) { coder.encodeObject(object.value<QAVO_JobFolders>().name(), "self.name"); },
//       [](KeyedUnarchiver& coder) { QAVO_JobFolders set; set.setName(coder.decodeObjectOfClasses("self.name", {"NSString"}).toString());
//                                   return QVariant::fromValue(set); }});
//
// Objects are written once per occurrence: identity is not tracked, so an object graph that refers
// back to itself fails with an error (depth limit) instead of being written as a cycle.
class KeyedArchiver
{
public:
    using EncodeFunction = std::function<void(const QVariant& object, KeyedArchiver& coder)>;
    // Answers the decoded object; on failure calls coder.failWithError() (the answer is then ignored).
    using DecodeFunction = std::function<QVariant(KeyedUnarchiver& coder)>;

    struct ClassDescription
    {
        QString className;   // "$classname", e.g. "QAVO_JobFolders"
        QStringList classes; // "$classes": the class, then its bases up to "NSObject"
        int metaTypeId = 0;  // the QVariant type an instance travels in
        EncodeFunction encode;
        DecodeFunction decode;
    };

    // Checked once here: non-empty unique name that is not a platform class, a class chain starting
    // with the name, a registered meta type not taken by another class, both functions.
    static bool registerClass(const ClassDescription& description, Error* error = nullptr);

    // The archive of rootObject as binary property-list bytes; empty on failure.
    static QByteArray archivedData(const QVariant& rootObject, Error* error = nullptr);

    // For the encode functions of registered classes: values of the object being encoded.
    void encodeObject(const QVariant& object, const QString& key);
    // As encodeObject, with an array or dictionary archived as NSMutableArray or NSMutableDictionary,
    // for readers that change what they read back (its members keep their own classes).
    void encodeMutableObject(const QVariant& object, const QString& key);
    void encodeInt(qint64 value, const QString& key);
    void encodeDouble(double value, const QString& key);
    void encodeBool(bool value, const QString& key);
    // Makes the whole archive fail; the first error is the one reported.
    void failWithError(const Error& error);

    ~KeyedArchiver();

private:
    KeyedArchiver();
    struct Private;
    std::unique_ptr<Private> d;
};

class KeyedUnarchiver
{
public:
    // Decodes only the platform classes of a fixed table and registered classes, and of those only
    // the ones in allowedClasses (a class passes when it or one of its registered bases is listed;
    // "NSObject" thus allows every known class). Mutability is not kept in QVariant, so NSArray and
    // NSMutableArray (and likewise dictionaries, strings, data) allow each other. Plain strings,
    // numbers, booleans and data are always allowed. Anything else is an error.
    // A nil root answers an invalid QVariant without an error.
    static QVariant unarchivedObject(const QByteArray& data, const QStringList& allowedClasses,
                                     Error* error = nullptr);

    // For the decode functions of registered classes: values of the object being decoded.
    bool containsValue(const QString& key) const;
    QVariant decodeObject(const QString& key); // with the classes the caller allowed
    QVariant decodeObjectOfClasses(const QString& key, const QStringList& allowedClasses);
    qint64 decodeInt(const QString& key);       // 0 when absent
    double decodeDouble(const QString& key);    // 0 when absent; integers are accepted
    bool decodeBool(const QString& key);        // false when absent
    void failWithError(const Error& error);
    bool hasFailed() const;

    ~KeyedUnarchiver();

private:
    KeyedUnarchiver();
    struct Private;
    std::unique_ptr<Private> d;
};

namespace KeyedArchive {
inline const QString kErrorDomain = QStringLiteral("NSCocoaErrorDomain");
inline constexpr qint64 kReadCorruptError = 4864;  // unreadable archive, unknown or refused class
inline constexpr qint64 kInvalidValueError = 4866; // a value that cannot be archived
} // namespace KeyedArchive
