/*
 * Checks the collection helpers: joining and mapping lists, ordering dictionary keys and values,
 * turning an index set into a list, and a table that holds its objects weakly. Apart from the
 * table, the helpers are static functions that return new values, so the tests compare complete
 * results, order included.
 */
#include "MRVKLN_IndexSetToArray.h"
#include "MRVKLN_NSArray.h"
#include "MRVKLN_NSDictionary.h"
#include "MRVKLN_subscripting.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <memory>

namespace {

TEST(MRVKLN_NSArray, ReversedJoinAndPathComponents)
{
    const QVariantList abc{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    EXPECT_EQ(MRVKLN_NSArray::reversedComponentsJoinedByString(abc, QStringLiteral("/")), QStringLiteral("c/b/a"));
    EXPECT_EQ(MRVKLN_NSArray::reversedComponentsJoinedByString({QStringLiteral("x")}, QStringLiteral("/")), QStringLiteral("x"));
    EXPECT_EQ(MRVKLN_NSArray::reversedComponentsJoinedByString({}, QStringLiteral("/")), QStringLiteral(""));

    // Strings and file URLs are cut to their last component, the number passes through unchanged,
    // and a trailing slash is ignored so that /a/folder/ gives folder and not an empty name.
    const QVariantList mixed{QStringLiteral("/a/b/photo.jpg"), QUrl::fromLocalFile(QStringLiteral("/x/y.png")), 7,
                             QStringLiteral("/a/folder/")};
    EXPECT_EQ(MRVKLN_NSArray::lastPathComponents(mixed),
              (QVariantList{QStringLiteral("photo.jpg"), QStringLiteral("y.png"), 7, QStringLiteral("folder")}));

    // Setting stop ends the walk after the current element, whose result is still kept: b1 is in
    // the list, and c is not visited.
    const QVariantList mapped = MRVKLN_NSArray::map(abc, [](const QVariant& element, qsizetype index, bool* stop) {
        *stop = index == 1;
        return QVariant(element.toString() + QString::number(index));
    });
    EXPECT_EQ(mapped, (QVariantList{QStringLiteral("a0"), QStringLiteral("b1")}));
}

TEST(MRVKLN_NSDictionary, SortedKeysAndValues)
{
    // The keys tell the two orders apart. Compared by character, file10 precedes File9 because 1
    // sorts before 9; compared by number, 9 precedes 10. Ignoring case puts both after a.
    const QVariantMap map{{QStringLiteral("file10"), 3}, {QStringLiteral("File9"), 2}, {QStringLiteral("a"), 1}};
    EXPECT_EQ(MRVKLN_NSDictionary::keysSortedCaseInsensitive(map),
              (QStringList{QStringLiteral("a"), QStringLiteral("file10"), QStringLiteral("File9")}));
    EXPECT_EQ(MRVKLN_NSDictionary::keysSortedCaseInsensitiveNumerical(map),
              (QStringList{QStringLiteral("a"), QStringLiteral("File9"), QStringLiteral("file10")}));
    EXPECT_EQ(MRVKLN_NSDictionary::valuesSortedByKeyCaseInsensitiveNumerical(map), (QVariantList{1, 2, 3}));
    EXPECT_EQ(MRVKLN_NSDictionary::valuesSortedByKeyCaseInsensitive(map), (QVariantList{1, 3, 2}));
    // The comparator returns a negative, zero or positive number; b minus a sorts the values
    // downwards.
    EXPECT_EQ(MRVKLN_NSDictionary::valuesSortedByValueUsingComparator(
                  map, [](const QVariant& a, const QVariant& b) { return b.toInt() - a.toInt(); }),
              (QVariantList{3, 2, 1}));
}

TEST(MRVKLN_Collections, IndexSetsAndWeakMapTables)
{
    // A QSet has no order of its own, so the ascending result comes from the conversion.
    EXPECT_EQ(MRVKLN_IndexSetToArray::array(QSet<quint64>{5, 1, 3}),
              (QVariantList{QVariant::fromValue(quint64(1)), QVariant::fromValue(quint64(3)), QVariant::fromValue(quint64(5))}));

    MRVKLN_subscripting<QString> table;
    auto object = std::make_unique<QObject>();
    table.setObject(object.get(), QStringLiteral("k"));
    EXPECT_EQ(table.objectForKeyedSubscript(QStringLiteral("k")), object.get());
    // Storing null removes the key instead of keeping an empty entry.
    table.setObject(nullptr, QStringLiteral("k"));
    EXPECT_FALSE(table.contains(QStringLiteral("k")));
    EXPECT_EQ(table.count(), 0);

    table.setObject(object.get(), QStringLiteral("weak"));
    // The table does not own the object. Once the object is destroyed, the lookup gives null and
    // not a dangling pointer.
    object.reset();
    EXPECT_EQ(table.objectForKeyedSubscript(QStringLiteral("weak")), nullptr);
}

} // namespace
