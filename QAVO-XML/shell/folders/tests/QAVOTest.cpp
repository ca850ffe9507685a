// The data folder tree: its place under the system root, its folder names, creation on first use,
// and the setting that moves the root.
#include "QAVO.h"

#include "SpinUntil.h"

#include "Defaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTimer>

#include <functional>
#include <ostream>

namespace {

// An unset variable yields an empty string, and every path built below would then point at the
// machine's real folders. SetUp checks for that before a test deletes or creates anything.
QString systemRoot()
{
    return qEnvironmentVariable("QAVO_SYSTEM_ROOT");
}

QString sharedRoot()
{
    return systemRoot() + QStringLiteral("/srv/Shared/Vantorel/QAVO");
}

QString applicationSupportRoot()
{
    return systemRoot() + QStringLiteral("/var/lib/Vantorel/QAVO");
}

// QUrl compares the path text, so the closing slash matters: the folder answers carry one, and an
// expected URL without it would not match although it names the same folder.
QUrl folder(const QString& path)
{
    return QUrl::fromLocalFile(path + QLatin1Char('/'));
}

// False for a missing path as well as for a plain file, so a true result proves that the folder
// was really created.
bool isFolder(const QUrl& url)
{
    return QFileInfo(url.toLocalFile()).isDir();
}

// Puts the root back on the shared folder, whatever an earlier test left.
class QAVOFolders : public testing::Test
{
protected:
    // Changing the setting and calling the update leaves the root on the shared folder even when
    // the previous test failed halfway. The result is polled, so a test body starts after the move
    // has taken effect.
    void SetUp() override
    {
        ASSERT_FALSE(systemRoot().isEmpty());
        Defaults::standard().setBool(QAVO::kUseApplicationSupportDirectoryKey, false);
        QAVO::updateQavoDirectory();
        ASSERT_TRUE(spinUntil([] { return QAVO::qavoDirectory() == folder(sharedRoot()); }));
    }
};

TEST_F(QAVOFolders, RootLiesUnderTheSystemRootAndIsStored)
{
    EXPECT_TRUE(isFolder(QAVO::qavoDirectory()));
    // The stored form is a plain path without the closing slash, unlike the URL that
    // qavoDirectory() answers.
    EXPECT_EQ(Defaults::standard().stringForKey(QAVO::kQavoDirectoryPathKey), sharedRoot());
}

struct TreeCase
{
    // Serves both as the name to look up and as the test's name suffix, so it has to be unique in
    // the table and made of characters googletest accepts in names.
    const char* selector;
    // Path below the shared root, without a leading or closing slash; the test adds both.
    const char* relative;
};

// googletest finds this function by argument type and prints the selector in failure messages
// instead of the struct's raw bytes.
void PrintTo(const TreeCase& c, std::ostream* os)
{
    *os << c.selector;
}

// Inheriting the folder fixture makes its SetUp run before each table row, so the rows start from
// the shared root.
class QAVOTree : public QAVOFolders, public testing::WithParamInterface<TreeCase> {};

TEST_P(QAVOTree, FolderIsNamedAndMadeOnFirstUse)
{
    const auto [selector, relative] = GetParam();
    const QString path = sharedRoot() + QLatin1Char('/') + QLatin1String(relative);
    // An earlier test or row may have made the folder, so it is removed first. For "Misc" or
    // "Jobs" this takes the sub-folders too, which does no harm because a row for a sub-folder
    // depends on the getter to make its whole path.
    QDir(path).removeRecursively();
    ASSERT_FALSE(QFileInfo::exists(path));

    // Looking the getter up by name must have the same effect as calling it: the URL is answered
    // and the folder exists by the time the call returns.
    const QUrl url = QAVO::directoryForSelector(QLatin1String(selector));
    EXPECT_EQ(url, folder(path));
    EXPECT_TRUE(isFolder(url));
}

INSTANTIATE_TEST_SUITE_P(Getters, QAVOTree, testing::Values(
    TreeCase{"qavoDirectoryTemplates", "Templates"},
    TreeCase{"qavoDirectoryTemplatesPreviewTemplates", "Templates/Preview Templates"},
    TreeCase{"qavoDirectoryTemplatesPrintTemplates", "Templates/Print Templates"},
    TreeCase{"qavoDirectoryGraphics", "Graphics"},
    TreeCase{"qavoDirectoryPackages", "Packages"},
    TreeCase{"qavoDirectoryOutputs", "Outputs"},
    TreeCase{"qavoDirectoryNodes", "Nodes"},
    TreeCase{"qavoDirectoryMisc", "Misc"},
    TreeCase{"qavoDirectorySavedEditableText", "Misc/Saved Editable Text"},
    TreeCase{"qavoDirectorySavedPreferences", "Misc/Saved Preferences"},
    TreeCase{"qavoDirectorySavedCKSettings", "Misc/Saved CK Settings"},
    TreeCase{"qavoDirectorySavedImageAdjustments", "Misc/Saved Image Adjustments"},
    TreeCase{"qavoDirectoryBanners", "Misc/Banners"},
    TreeCase{"qavoDirectoryWallpaper", "Misc/Wallpaper"},
    TreeCase{"qavoDirectoryPlaceholders", "Misc/Placeholders"},
    TreeCase{"qavoDirectoryJobs", "Jobs"},
    TreeCase{"qavoDirectoryJobsCompleted", "Jobs/Completed"},
    TreeCase{"qavoDirectoryJobsFailed", "Jobs/Failed"},
    TreeCase{"qavoDirectoryJobsPending", "Jobs/Pending"},
    TreeCase{"qavoDirectoryJobsCart", "Jobs/Cart"}),
    [](const testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.selector); });

TEST_F(QAVOFolders, NamesComeFromTheOperationName)
{
    const QString root = sharedRoot();
    // A run of capitals at the end keeps its last capital apart, as the name splitting does.
    EXPECT_EQ(QAVO::qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryFooURL")), folder(root + QStringLiteral("/Foo UR L")));
    // A name without the expected prefix adds no folder level, and neither does the bare prefix on
    // the next line; both answer the root itself.
    EXPECT_EQ(QAVO::qavoDirectorySubdirectory(QStringLiteral("somethingElse")), folder(root));
    EXPECT_EQ(QAVO::qavoDirectorySubdirectory(QStringLiteral("qavoDirectory")), folder(root));
    // The second argument names the parent. Since "somethingElse" does not extend it, the parent's
    // own folder is the answer, here Misc rather than the root.
    EXPECT_EQ(QAVO::qavoDirectorySubdirectory(QStringLiteral("somethingElse"), QStringLiteral("qavoDirectoryMisc"), false),
              folder(root + QStringLiteral("/Misc")));
    // Taking "qavoDirectoryMisc" off the front leaves "Thing", and the true flag puts a dot before
    // it, giving Misc/.Thing.
    const QUrl hidden = QAVO::qavoDirectorySubdirectory(QStringLiteral("qavoDirectoryMiscThing"), QStringLiteral("qavoDirectoryMisc"), true);
    EXPECT_EQ(hidden, folder(root + QStringLiteral("/Misc/.Thing")));
    EXPECT_TRUE(isFolder(hidden));
    // An unknown selector gives an empty URL and does not fall back to the root, so callers can
    // tell it from a real folder.
    EXPECT_TRUE(QAVO::directoryForSelector(QStringLiteral("noSuchFolder")).isEmpty());
    EXPECT_TRUE(QAVO::directoryForSelector(QStringLiteral("atomicQueue")).isEmpty());
}

TEST_F(QAVOFolders, SettingMovesTheRootAndAnnouncesIt)
{
    // The spy has to exist before the setting changes, or the announcement would be missed. The
    // database folder is also read first, to compare it after the move.
    QSignalSpy changes(QAVO::classObject(), &QAVO::didChangeValueForKey);
    const QUrl database = QAVO::qavoDirectoryDatabase();

    Defaults::standard().setBool(QAVO::kUseApplicationSupportDirectoryKey, true);
    // No updateQavoDirectory() call here, unlike in SetUp: changing the setting must be enough to
    // move the root.
    ASSERT_TRUE(spinUntil([] { return QAVO::qavoDirectory() == folder(applicationSupportRoot()); }));
    // More than one announcement is allowed, so the check below looks at the last one.
    ASSERT_GE(changes.count(), 1);
    EXPECT_EQ(changes.last().at(0).toString(), QAVO::kQavoDirectoryKey);
    EXPECT_EQ(Defaults::standard().stringForKey(QAVO::kQavoDirectoryPathKey), applicationSupportRoot());
    EXPECT_EQ(QAVO::qavoDirectoryJobsPending(), folder(applicationSupportRoot() + QStringLiteral("/Jobs/Pending")));
    EXPECT_TRUE(isFolder(QAVO::qavoDirectoryJobsPending()));
    // The job-record store stays where it was, whatever the setting says.
    EXPECT_EQ(QAVO::qavoDirectoryDatabase(), database);

    Defaults::standard().setBool(QAVO::kUseApplicationSupportDirectoryKey, false);
    ASSERT_TRUE(spinUntil([] { return QAVO::qavoDirectory() == folder(sharedRoot()); }));
    EXPECT_EQ(Defaults::standard().stringForKey(QAVO::kQavoDirectoryPathKey), sharedRoot());
}

TEST_F(QAVOFolders, DatabaseLiesUnderApplicationSupport)
{
    const QUrl database = QAVO::qavoDirectoryDatabase();
    EXPECT_EQ(database, folder(applicationSupportRoot() + QStringLiteral("/.Database")));
    EXPECT_TRUE(isFolder(database));
}

TEST_F(QAVOFolders, RootBlockedByAFileStaysWhereItWas)
{
    // This also removes the .Database folder, which lies under the same root. The parent is then
    // remade so that a plain file can take the root's place.
    QDir(applicationSupportRoot()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(applicationSupportRoot()).absolutePath()));
    QFile blocker(applicationSupportRoot());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    Defaults::standard().setBool(QAVO::kUseApplicationSupportDirectoryKey, true);
    // The explicit call makes the attempt happen now, so the unchanged root can be checked without
    // waiting.
    QAVO::updateQavoDirectory();
    EXPECT_EQ(QAVO::qavoDirectory(), folder(sharedRoot()));
    EXPECT_EQ(Defaults::standard().stringForKey(QAVO::kQavoDirectoryPathKey), sharedRoot());
    EXPECT_TRUE(QFileInfo(applicationSupportRoot()).isFile());

    // The setting goes back while the blocker is still there, and the file is removed afterwards
    // so that later tests can create the folder again.
    Defaults::standard().setBool(QAVO::kUseApplicationSupportDirectoryKey, false);
    QFile::remove(applicationSupportRoot());
}

TEST_F(QAVOFolders, FolderBlockedByAFileIsStillAnswered)
{
    const QString path = sharedRoot() + QStringLiteral("/Graphics");
    QDir(path).removeRecursively();
    QFile blocker(path);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    blocker.close();

    // The getter answers the URL even though no folder can be made there, so a caller cannot take
    // the answer as proof that the folder exists.
    EXPECT_EQ(QAVO::qavoDirectoryGraphics(), folder(path));
    EXPECT_TRUE(QFileInfo(path).isFile());
    // "not a folder" is 12 bytes long; an unchanged size shows that the blocking file was not
    // emptied or replaced.
    EXPECT_EQ(QFileInfo(path).size(), 12);
    QFile::remove(path);
}

TEST_F(QAVOFolders, MakeDirectoryReportsWhyItFailed)
{
    const QString file = sharedRoot() + QStringLiteral("/plain-file");
    QFile blocker(file);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    int errors = 0;
    // The path runs through a plain file, so creation must fail, and the handler must hear of it
    // exactly once.
    EXPECT_FALSE(QAVO::makeDirectory(QUrl::fromLocalFile(file + QStringLiteral("/inside/")),
                                     [&errors](const Error&) { ++errors; }));
    EXPECT_EQ(errors, 1);
    // Missing parents are made along the way, and the repeated call below succeeds because an
    // existing folder counts as success.
    EXPECT_TRUE(QAVO::makeDirectory(QUrl::fromLocalFile(sharedRoot() + QStringLiteral("/a/b/c/"))));
    EXPECT_TRUE(QAVO::makeDirectory(QUrl::fromLocalFile(sharedRoot() + QStringLiteral("/a/b/c/"))));   // already there
    // The error handler may be left out. An empty URL and one that is not a local file both give
    // false.
    EXPECT_FALSE(QAVO::makeDirectory(QUrl()));
    EXPECT_FALSE(QAVO::makeDirectory(QUrl(QStringLiteral("http://example.com/folder/"))));
    QFile::remove(file);
    QDir(sharedRoot() + QStringLiteral("/a")).removeRecursively();
}

TEST(QAVOOutsideTree, TemporaryFolderIsRemadeWhenItDisappears)
{
    const QUrl first = QAVO::temporaryDirectory();
    ASSERT_TRUE(isFolder(first));
    EXPECT_TRUE(first.toLocalFile().startsWith(qEnvironmentVariable("TMPDIR") + QLatin1Char('/')));
    // Repeated calls answer the same folder as long as it exists; once it has been deleted below,
    // the next call makes one with a different name.
    EXPECT_EQ(QAVO::temporaryDirectory(), first);

    ASSERT_TRUE(QDir(first.toLocalFile()).removeRecursively());
    const QUrl second = QAVO::temporaryDirectory();
    EXPECT_NE(second, first);
    EXPECT_TRUE(isFolder(second));
}

TEST(QAVOOutsideTree, MacPOSFolderIsInTheUsersPreferences)
{
    const QUrl url = QAVO::prefsFolderForMacPOS();
    // The expected place follows XDG_CONFIG_HOME, so the test environment must set that variable.
    EXPECT_EQ(url, folder(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/MacPOSx")));
    EXPECT_TRUE(isFolder(url));
}

} // namespace
