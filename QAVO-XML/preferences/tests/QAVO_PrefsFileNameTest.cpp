/*
 * Checks which file names may be saved in a given folder: an accepted name yields a null Error and
 * the full target URL, a refused one an Error whose text begins with "The name".
 */
#include "QAVO_PrefsFileName.h"

#include "Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(QAVO_PrefsFileName, OnlyANameInsideTheFolderPasses)
{
    QTemporaryDir dir;
    const QString packages = dir.filePath(QStringLiteral("Packages"));
    ASSERT_TRUE(QDir().mkpath(packages));
    ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("elsewhere"))));
    // A folder planted under the catalogue that leads out of it.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("elsewhere")), packages + QStringLiteral("/out")));

    QUrl target;
    EXPECT_TRUE(QAVO_PrefsFileName::check(QUrl::fromLocalFile(packages), QStringLiteral("101_Prints.xml"), &target).isNull());
    EXPECT_EQ(target, QUrl::fromLocalFile(packages + QStringLiteral("/101_Prints.xml")));

    // The last name holds no ".." and its folder exists, but that folder is the link made above,
    // which leads elsewhere.
    const struct {
        const char* name;
    } refused[] = {{"a/b.xml"}, {"../x.xml"}, {".x.xml"}, {""}, {"tab\there.xml"}, {"out/x.xml"}};
    for (const auto& row : refused) {
        const Error error = QAVO_PrefsFileName::check(QUrl::fromLocalFile(packages), QString::fromUtf8(row.name));
        EXPECT_FALSE(error.isNull()) << row.name;
        EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("The name"))) << row.name;
    }
    // The name that passed above is refused when there is no folder.
    EXPECT_FALSE(QAVO_PrefsFileName::check(QUrl(), QStringLiteral("101_Prints.xml")).isNull());
}
