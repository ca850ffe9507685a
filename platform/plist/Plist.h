#pragma once

#include "Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// Property lists in the platform's two formats (binary "bplist00" and XML 1.0), to and from QVariant.
//
// Mapping: QString <-> string; bool <-> boolean; int/uint/qlonglong/qulonglong <-> integer (read back
// as qlonglong, or qulonglong above INT64_MAX); double/float <-> real (a whole real stays a real);
// QDateTime <-> date (UTC, counted from 2001-01-01 like the format; XML keeps whole seconds only);
// QByteArray <-> data; QVariantList/QStringList <-> array; QVariantMap/QVariantHash <-> dictionary.
// A keyed-archive reference (CF$UID) reads as the map {"CF$UID": n}, the form XML plists show it in.
namespace Plist {

enum class Format { Binary, Xml };

// Errors are in the platform's Cocoa domain with its property-list codes.
inline const QString kErrorDomain = QStringLiteral("NSCocoaErrorDomain");
inline constexpr qint64 kReadCorruptError = 3840;  // unreadable property-list data
inline constexpr qint64 kWriteStreamError = 3851;  // the serialized list could not be written
inline constexpr qint64 kWriteInvalidError = 3852; // a value that no property list can hold
inline constexpr qint64 kFileReadNoSuchFileError = 260;
inline constexpr qint64 kFileReadUnknownError = 256;

// The key of a keyed-archive object reference, as XML property lists spell it.
inline const QString kUIDKey = QStringLiteral("CF$UID");

// What a reader converts at most; outside data beyond these limits is refused with kReadCorruptError
// before it costs more. Objects and bytes count every reference: a binary list whose objects refer to
// one another many times over is counted as the tree it stands for, so that whoever walks, compares
// or writes the value again does bounded work.
inline constexpr int kMaxDepth = 512;
inline constexpr qint64 kMaxObjects = 2'000'000;
inline constexpr qint64 kMaxOutputBytes = 256LL * 1024 * 1024; // strings and data together
inline constexpr qint64 kMaxFileBytes = 256LL * 1024 * 1024;   // readFile

// True for the types a property list stores as a number (booleans included).
bool isNumberType(int typeId);
QByteArray toData(const QVariant& value, Format format, Error* error = nullptr);   // empty on failure
QVariant fromData(const QByteArray& data, Error* error = nullptr, Format* detected = nullptr); // invalid on failure
// How a dictionary that names a key twice is read: with the last value, as the platform's reader
// takes it, or not at all (kReadCorruptError naming the key), for outside data whose readers would
// act on a guess of which value counts (orders).
enum class DuplicateKeys { LastWins, Refused };
QVariant fromData(const QByteArray& data, Error* error, Format* detected, DuplicateKeys duplicates);
bool writeFile(const QString& path, const QVariant& value, Format format, Error* error = nullptr); // atomic
QVariant readFile(const QString& path, Error* error = nullptr);

// Seconds between the Unix epoch and the property-list epoch 2001-01-01 00:00:00 UTC.
inline constexpr qint64 kEpochOffsetSeconds = 978307200;

} // namespace Plist
