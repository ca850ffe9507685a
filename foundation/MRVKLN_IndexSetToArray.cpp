/*
 * Turns index sets into variant lists; a hash set is first copied into an ordered one, because its
 * own iteration order is arbitrary.
 */
#include "MRVKLN_IndexSetToArray.h"

#include <algorithm>

QVariantList MRVKLN_IndexSetToArray::array(const std::set<quint64>& indexes)
{
    QVariantList list;
    list.reserve(qsizetype(indexes.size()));
    for (const quint64 index : indexes)
        list.append(QVariant::fromValue(index));
    return list;
}

QVariantList MRVKLN_IndexSetToArray::array(const QSet<quint64>& indexes)
{
    return array(std::set<quint64>(indexes.cbegin(), indexes.cend()));
}
