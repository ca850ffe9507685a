#pragma once

// libplist nodes for the property-list and keyed-archive code of this folder only.

#include "Plist.h"

#include <plist/plist.h>

#include <memory>

namespace Plist::Internal {

struct NodeDeleter
{
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// Property-list bytes of outside origin as a QVariant, within the limits of Plist.h; invalid with a
// kReadCorruptError on failure. UIDs read as {"CF$UID": n}.
QVariant readBinary(const QByteArray& data, Error* error, DuplicateKeys duplicates = DuplicateKeys::LastWins);
QVariant readXml(const QByteArray& data, Error* error, DuplicateKeys duplicates = DuplicateKeys::LastWins);
// Sets a kReadCorruptError naming what is wrong; always false.
bool readFail(Error* error, const QString& text);
// Serializes a tree; empty with a kWriteStreamError on failure.
QByteArray serialize(plist_t node, Format format, Error* error);

// One QVariant value as a node; null with a kWriteInvalidError naming the key path on failure.
Node nodeFromValue(const QVariant& value, const QString& keyPath, Error* error);

// Scalars that need care with libplist 2.2: unsigned integers above INT64_MAX, dates, strings.
Node newInteger(qint64 value);
Node newUnsignedInteger(quint64 value);
Node newDate(const QDateTime& dateTime, Error* error, const QString& keyPath);
Node newString(const QString& text, Error* error, const QString& keyPath);
// An integer node's value: qlonglong, or qulonglong when it was stored unsigned above INT64_MAX.
QVariant integerValue(plist_t node);
QDateTime dateValue(plist_t node);
QString stringValue(plist_t node);

} // namespace Plist::Internal
