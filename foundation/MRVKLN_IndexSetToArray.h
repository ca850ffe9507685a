#pragma once

#include <QSet>
#include <QVariantList>

#include <set>

// Index sets as lists of numbers.
class MRVKLN_IndexSetToArray
{
public:
    // The indexes in ascending order, as unsigned numbers.
    static QVariantList array(const std::set<quint64>& indexes);
    static QVariantList array(const QSet<quint64>& indexes);
};
