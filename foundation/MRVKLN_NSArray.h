#pragma once

#include <QString>
#include <QVariantList>

#include <functional>

class MRVKLN_NSArray
{
public:
    // Strings and URLs replaced by their last path component; other elements unchanged.
    static QVariantList lastPathComponents(const QVariantList& array);
    // The elements' texts from last to first, separated by `separator`.
    static QString reversedComponentsJoinedByString(const QVariantList& array, const QString& separator);
    // The block's result for every element (given the element, its index and a stop flag); the
    // list ends where the block sets the flag.
    static QVariantList map(const QVariantList& array,
                            const std::function<QVariant(const QVariant& element, qsizetype index, bool* stop)>& block);
};
