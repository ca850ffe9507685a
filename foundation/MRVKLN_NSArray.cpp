/*
 * Plain list helpers over variants; each builds a new list or string and leaves its input
 * untouched.
 */
#include "MRVKLN_NSArray.h"

#include <QUrl>

QVariantList MRVKLN_NSArray::lastPathComponents(const QVariantList& array)
{
    QVariantList result;
    result.reserve(array.size());
    for (const QVariant& element : array) {
        if (element.metaType().id() == QMetaType::QUrl) {
            result.append(element.toUrl().fileName());
        } else if (element.metaType().id() == QMetaType::QString) {
            QString path = element.toString();
            // Trailing slashes go first, so "/a/b/" becomes "/a/b" and yields "b". The size check
            // keeps one character, so "///" ends as "/", which the line below returns as it is.
            while (path.size() > 1 && path.endsWith(u'/'))
                path.chop(1);
            result.append(path == QLatin1String("/") ? path : path.section(u'/', -1));
        } else {
            result.append(element);
        }
    }
    return result;
}

QString MRVKLN_NSArray::reversedComponentsJoinedByString(const QVariantList& array, const QString& separator)
{
    QStringList parts;
    parts.reserve(array.size());
    for (auto it = array.crbegin(); it != array.crend(); ++it)
        parts.append(it->toString());
    return parts.join(separator);
}

QVariantList MRVKLN_NSArray::map(const QVariantList& array,
                                 const std::function<QVariant(const QVariant&, qsizetype, bool*)>& block)
{
    QVariantList result;
    result.reserve(array.size());
    bool stop = false;
    // The flag is tested before the next element, so the result of the call that sets it is still
    // kept.
    for (qsizetype i = 0; i < array.size() && !stop; ++i)
        result.append(block(array.at(i), i, &stop));
    return result;
}
