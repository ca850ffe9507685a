/*
 * Lists the keys or values of a QVariantMap in an order set by a comparator. The named variants
 * only choose the comparator, and the sorting by key is done in one method that the value lists by
 * key build on. The sorts are stable and start from the map's own ascending key order, so ties
 * come out the same way each time.
 */
#include "MRVKLN_NSDictionary.h"

#include "MRVKLN_NSString.h"

#include <algorithm>

namespace {

int caseInsensitive(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive);
}

} // namespace

QStringList MRVKLN_NSDictionary::keysSortedUsingComparator(const QVariantMap& dictionary, const KeyComparator& comparator)
{
    QStringList keys = dictionary.keys();
    // A three-way answer below 0 means "before", which is the strict ordering std::stable_sort
    // requires. Ignoring case, "a" and "A" tie and keep the map's order, "A" first.
    std::stable_sort(keys.begin(), keys.end(), [&](const QString& a, const QString& b) { return comparator(a, b) < 0; });
    return keys;
}

QStringList MRVKLN_NSDictionary::keysSortedCaseInsensitive(const QVariantMap& dictionary)
{
    return keysSortedUsingComparator(dictionary, caseInsensitive);
}

QStringList MRVKLN_NSDictionary::keysSortedCaseInsensitiveNumerical(const QVariantMap& dictionary)
{
    return keysSortedUsingComparator(dictionary, &MRVKLN_NSString::compareCaseInsensitiveNumerical);
}

QVariantList MRVKLN_NSDictionary::valuesSortedByValueUsingComparator(const QVariantMap& dictionary, const ValueComparator& comparator)
{
    // values() follows key order, so equal values stay ordered by their keys.
    QVariantList values = dictionary.values();
    std::stable_sort(values.begin(), values.end(), [&](const QVariant& a, const QVariant& b) { return comparator(a, b) < 0; });
    return values;
}

QVariantList MRVKLN_NSDictionary::valuesSortedByKeyUsingComparator(const QVariantMap& dictionary, const KeyComparator& comparator)
{
    QVariantList values;
    for (const QString& key : keysSortedUsingComparator(dictionary, comparator))
        values.append(dictionary.value(key));
    return values;
}

QVariantList MRVKLN_NSDictionary::valuesSortedByKeyCaseInsensitive(const QVariantMap& dictionary)
{
    return valuesSortedByKeyUsingComparator(dictionary, caseInsensitive);
}

QVariantList MRVKLN_NSDictionary::valuesSortedByKeyCaseInsensitiveNumerical(const QVariantMap& dictionary)
{
    return valuesSortedByKeyUsingComparator(dictionary, &MRVKLN_NSString::compareCaseInsensitiveNumerical);
}
