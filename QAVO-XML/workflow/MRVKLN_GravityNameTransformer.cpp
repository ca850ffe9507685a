/*
 * Translates list items through one gravity-to-name table, by key forwards and by value backwards,
 * both in the shared mapEach().
 */
#include "MRVKLN_GravityNameTransformer.h"

#include <QStringList>

namespace {

bool isList(const QVariant& value)
{
    // Both kinds count as lists; toList() later turns a QStringList into a QVariantList.
    return value.metaType().id() == QMetaType::QVariantList || value.metaType().id() == QMetaType::QStringList;
}

QVariant mapEach(const QVariant& value, bool reverse)
{
    if (!isList(value))
        return value;
    const QVariantMap& names = MRVKLN_GravityNameTransformer::transformerValues();
    QVariantList mapped;
    for (const QVariant& item : value.toList()) {
        const QString text = item.toString();
        if (!reverse) {
            mapped.append(names.contains(text) ? names.value(text) : item);
            continue;
        }
        // key() searches by value and gives an empty string when nothing matches, so the item is
        // kept: ["Resize to Fit", "x"] becomes ["resizeAspect", "x"].
        const QString gravity = names.key(text);
        mapped.append(gravity.isEmpty() ? item : QVariant(gravity));
    }
    return mapped;
}

} // namespace

const QVariantMap& MRVKLN_GravityNameTransformer::transformerValues()
{
    // The names must stay distinct, or the reverse lookup finds only the first gravity.
    static const QVariantMap values = {{QStringLiteral("resizeAspectFill"), QStringLiteral("Crop to Fill")},
                                       {QStringLiteral("resizeAspect"), QStringLiteral("Resize to Fit")}};
    return values;
}

QVariant MRVKLN_GravityNameTransformer::transformedValue(const QVariant& value)
{
    return mapEach(value, false);
}

QVariant MRVKLN_GravityNameTransformer::reverseTransformedValue(const QVariant& value)
{
    return mapEach(value, true);
}
