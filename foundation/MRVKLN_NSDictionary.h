/*
 * Declares static sorting helpers for QVariantMap that take the map by const reference and return
 * new lists. A comparator has to order its arguments consistently, because it is handed to a
 * standard sort.
 */
#pragma once

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

// Keys and values of dictionaries in sorted orders. Comparators answer negative, 0 or positive.
class MRVKLN_NSDictionary
{
public:
    using KeyComparator = std::function<int(const QString&, const QString&)>;
    using ValueComparator = std::function<int(const QVariant&, const QVariant&)>;

    static QStringList keysSortedUsingComparator(const QVariantMap& dictionary, const KeyComparator& comparator);
    static QStringList keysSortedCaseInsensitive(const QVariantMap& dictionary);
    static QStringList keysSortedCaseInsensitiveNumerical(const QVariantMap& dictionary);

    // This one compares the values themselves; the three below order the values by their keys, so
    // the result lines up index by index with the key list sorted the same way.
    static QVariantList valuesSortedByValueUsingComparator(const QVariantMap& dictionary, const ValueComparator& comparator);
    static QVariantList valuesSortedByKeyUsingComparator(const QVariantMap& dictionary, const KeyComparator& comparator);
    static QVariantList valuesSortedByKeyCaseInsensitive(const QVariantMap& dictionary);
    static QVariantList valuesSortedByKeyCaseInsensitiveNumerical(const QVariantMap& dictionary);
};
