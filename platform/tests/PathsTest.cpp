/*
 * Checks how Paths derives its folders from environment variables and maps Mac-style paths onto
 * them. Each test gets its own TestEnvironment with a root, a home and XDG folders, and
 * ScopedVariable overrides single variables on top of that until its scope ends. Since Paths
 * follows the environment as it is at the time of a call, an override must be alive while the call
 * is made. The mapping cases are a table with placeholders, which expand fills in from the
 * environment of the running test.
 */
#include "Paths.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace {

// Sets (or with a null value unsets) one variable for the scope.
class ScopedVariable
{
public:
    ScopedVariable(const char* name, const QString& value) : m_name(name)
    {
        // Asks whether the variable is set first, because qgetenv returns an empty value both for
        // an unset variable and for an empty one, and the two must be restored differently.
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        // Null and empty differ here: QString() unsets the variable, while an empty but non-null
        // text sets it to nothing.
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value.toLocal8Bit());
    }
    // Objects in one scope are destroyed in reverse order, so when a variable is overridden twice,
    // the later object brings back the first override and the earlier one the original value.
    ~ScopedVariable()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* m_name;
    std::optional<QByteArray> m_saved;
};

class PathsTest : public testing::Test
{
protected:
    // "{root}", "{home}", "{config}", "{data}", "{cache}", "{state}" in a case's text.
    QString expand(QString text) const
    {
        text.replace(QStringLiteral("{root}"), env.systemRoot());
        text.replace(QStringLiteral("{home}"), env.home());
        text.replace(QStringLiteral("{config}"), env.configHome());
        text.replace(QStringLiteral("{data}"), env.dataHome());
        text.replace(QStringLiteral("{cache}"), env.cacheHome());
        text.replace(QStringLiteral("{state}"), env.stateHome());
        return text;
    }

    QavoTest::TestEnvironment env;
};

TEST_F(PathsTest, SystemFoldersFollowTheSystemRootOnEveryCall)
{
    EXPECT_EQ(Paths::sharedFolder(), env.systemRoot() + "/srv/Shared");
    EXPECT_EQ(Paths::applicationSupport(), env.systemRoot() + "/var/lib");
    EXPECT_EQ(Paths::systemLogs(), env.systemRoot() + "/var/log");

    {
        // The trailing slash of the root must not show up as a double slash in the result.
        ScopedVariable root("QAVO_SYSTEM_ROOT", env.root() + "/other/");
        EXPECT_EQ(Paths::sharedFolder(), env.root() + "/other/srv/Shared");
    }
    {
        ScopedVariable root("QAVO_SYSTEM_ROOT", QString());
        EXPECT_EQ(Paths::sharedFolder(), QStringLiteral("/srv/Shared"));
        EXPECT_EQ(Paths::applicationSupport(), QStringLiteral("/var/lib"));
        EXPECT_EQ(Paths::systemLogs(), QStringLiteral("/var/log"));
    }
    {
        // A relative root would make the system folders depend on the current directory.
        ScopedVariable root("QAVO_SYSTEM_ROOT", QStringLiteral("relative/root"));
        EXPECT_EQ(Paths::sharedFolder(), QStringLiteral("/srv/Shared"));
    }
}

TEST_F(PathsTest, UserFoldersFollowXdgVariables)
{
    EXPECT_EQ(Paths::home(), env.home());
    EXPECT_EQ(Paths::userLogs(), env.stateHome() + "/logs");
    EXPECT_EQ(Paths::userCaches(), env.cacheHome());
    EXPECT_EQ(Paths::userPreferences(), env.configHome());
    EXPECT_EQ(Paths::userApplicationSupport(), env.dataHome());
    EXPECT_EQ(Paths::trash(), env.dataHome() + "/Trash");
    EXPECT_EQ(Paths::temporaryFolder(), env.tempDir());
}

TEST_F(PathsTest, UnsetOrRelativeXdgVariablesFallBackToTheFoldersUnderHome)
{
    // Three ways of giving no usable folder are mixed here: unset, relative and empty. Each one
    // leads to the default under home.
    ScopedVariable config("XDG_CONFIG_HOME", QString());
    ScopedVariable data("XDG_DATA_HOME", QStringLiteral("relative/data"));
    ScopedVariable cache("XDG_CACHE_HOME", QLatin1String(""));
    ScopedVariable state("XDG_STATE_HOME", QString());
    ScopedVariable temp("TMPDIR", QString());
    EXPECT_EQ(Paths::userPreferences(), env.home() + "/.config");
    EXPECT_EQ(Paths::userApplicationSupport(), env.home() + "/.local/share");
    EXPECT_EQ(Paths::userCaches(), env.home() + "/.cache");
    EXPECT_EQ(Paths::userLogs(), env.home() + "/.local/state/logs");
    EXPECT_EQ(Paths::trash(), env.home() + "/.local/share/Trash");
    EXPECT_EQ(Paths::temporaryFolder(), QStringLiteral("/tmp"));
}

TEST_F(PathsTest, DesktopAndDocumentsComeFromUserDirsWhenPresent)
{
    // No user-dirs.dirs has been written yet, so the plain names under home apply. The same calls
    // give other results once the file exists, so the first answer must not be kept.
    EXPECT_EQ(Paths::desktop(), env.home() + "/Desktop");
    EXPECT_EQ(Paths::documents(), env.home() + "/Documents");

    QFile dirs(env.configHome() + "/user-dirs.dirs");
    ASSERT_TRUE(dirs.open(QIODevice::WriteOnly));
    // $HOME is replaced by the home folder, and an absolute value is taken with its trailing slash
    // removed. The relative pictures entry must not disturb the other two.
    dirs.write("# written by xdg-user-dirs-update\n"
               "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
               "XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(env.root()) + "/Dokumente/\"\n"
               "XDG_PICTURES_DIR=\"relative\"\n");
    // Closing flushes the text to disk; before that, Paths could read an empty file.
    dirs.close();
    EXPECT_EQ(Paths::desktop(), env.home() + "/Schreibtisch");
    EXPECT_EQ(Paths::documents(), env.root() + "/Dokumente");
    // The mapping goes through the desktop folder in force, not through a fixed "Desktop" below
    // home.
    EXPECT_EQ(Paths::mapMacPath(QStringLiteral("~/Desktop/credentials.xml")),
              env.home() + "/Schreibtisch/credentials.xml");
}

// Holds only literals, because the table is built when the tests are registered, before any
// environment and its folders exist.
struct MapCase
{
    const char* mac;
    const char* expected;   // with the placeholders of PathsTest::expand
};

// Names the case in test listings instead of its raw bytes.
void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.mac;
}

class PathsMapTest : public PathsTest, public testing::WithParamInterface<MapCase> {};

TEST_P(PathsMapTest, MapsMacFolders)
{
    const MapCase& c = GetParam();
    // Both sides are expanded, since a Mac path may also start with the real home folder instead
    // of "~".
    EXPECT_EQ(Paths::mapMacPath(expand(QString::fromUtf8(c.mac))), expand(QString::fromUtf8(c.expected)))
        << "for " << c.mac;
}

// A folder matches by whole path parts, so /Users/SharedStuff is left alone. A trailing slash is
// kept, while "//" and "/./" in a mapped path are folded. Things in .Trash land in its "files"
// subfolder, although Paths::trash() names the folder above. Paths without a known Mac folder,
// relative ones and the empty path come back as they were.
INSTANTIATE_TEST_SUITE_P(Folders, PathsMapTest, testing::Values(
    MapCase{"/Users/Shared/QavoCanon", "{root}/srv/Shared/QavoCanon"},
    MapCase{"/Users/Shared", "{root}/srv/Shared"},
    MapCase{"/Users/Shared/Vantorel/Main Images/", "{root}/srv/Shared/Vantorel/Main Images/"},
    MapCase{"/Users/SharedStuff/x", "/Users/SharedStuff/x"},
    MapCase{"/Library/Application Support/Vantorel/QAVO/.Database", "{root}/var/lib/Vantorel/QAVO/.Database"},
    MapCase{"/private/var/log/qavo.log", "{root}/var/log/qavo.log"},
    MapCase{"/var/log/qavo.log", "{root}/var/log/qavo.log"},
    MapCase{"~/Library/Logs/Qavo/QAVO-Vantorel.log", "{state}/logs/Qavo/QAVO-Vantorel.log"},
    MapCase{"~/Library/Logs", "{state}/logs"},
    MapCase{"~/Library/Preferences/MacPOSx/", "{config}/MacPOSx/"},
    MapCase{"{home}/Library/Caches/x", "{cache}/x"},
    MapCase{"~/Library/Application Support/Vantorel", "{data}/Vantorel"},
    MapCase{"~/Desktop/credentials.xml", "{home}/Desktop/credentials.xml"},
    MapCase{"~/Documents/Credentials", "{home}/Documents/Credentials"},
    MapCase{"~/.Trash/a.jpg", "{data}/Trash/files/a.jpg"},
    MapCase{"~/Pictures/a.jpg", "{home}/Pictures/a.jpg"},
    MapCase{"~", "{home}"},
    MapCase{"/Users/Shared//Vantorel/./QAVO", "{root}/srv/Shared/Vantorel/QAVO"},
    MapCase{"/Applications/QAVO OS X Share Folder/Qavo-PrintCenter Folder",
            "/Applications/QAVO OS X Share Folder/Qavo-PrintCenter Folder"},
    MapCase{"relative/Users/Shared", "relative/Users/Shared"},
    MapCase{"", ""}));

// Callers may therefore map a path again without knowing whether it has been mapped before.
TEST_F(PathsTest, MappingAnAlreadyMappedPathChangesNothing)
{
    for (const QString& path : QStringList{Paths::sharedFolder() + "/x", Paths::userLogs() + "/y", Paths::trash(),
                                            Paths::temporaryFolder() + "/z"})
        EXPECT_EQ(Paths::mapMacPath(path), path);
}

TEST_F(PathsTest, PrivateTemporaryFoldersAreNewAndOwnerOnly)
{
    Error error;
    const QString first = Paths::makePrivateTemporaryFolder(QStringLiteral("qavo-test"), &error);
    // The same prefix a second time must give another folder, so the name needs a part that
    // differs from call to call.
    const QString second = Paths::makePrivateTemporaryFolder(QStringLiteral("qavo-test"), &error);
    ASSERT_FALSE(first.isEmpty()) << error.toLogString().toStdString();
    EXPECT_NE(first, second);
    EXPECT_EQ(QFileInfo(first).absolutePath(), env.tempDir());
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith(QLatin1String("qavo-test.")));
    struct stat info {};
    ASSERT_EQ(stat(QFile::encodeName(first).constData(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits and leaves the permissions: 0700 gives the owner full
    // access and group and others none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A missing parent is not created on the way. The call returns an empty path and reports the
    // system's ENOENT.
    ScopedVariable temp("TMPDIR", env.root() + "/missing");
    EXPECT_TRUE(Paths::makePrivateTemporaryFolder(QStringLiteral("x"), &error).isEmpty());
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, ENOENT)) << error.toLogString().toStdString();
}

TEST_F(PathsTest, InstallationFoldersAreFoundFromTheExecutable)
{
    // Tied to the name of the test program; renaming its build target means changing this text
    // too.
    EXPECT_EQ(QFileInfo(Paths::executablePath()).fileName(), QStringLiteral("qavo_platform_tests"));
    EXPECT_EQ(Paths::executableFolder(), QFileInfo(Paths::executablePath()).absolutePath());

    ScopedVariable resources("QAVO_RESOURCES_DIR", env.root() + "/res/");
    ScopedVariable libexec("QAVO_LIBEXEC_DIR", env.root() + "/lx");
    EXPECT_EQ(Paths::resourcesFolder(), env.root() + "/res");
    EXPECT_EQ(Paths::resourceFile(QStringLiteral("Verdalume.plugin")), env.root() + "/res/Verdalume.plugin");
    EXPECT_EQ(Paths::libexecFolder(), env.root() + "/lx");

    // These hide the two overrides above, which are still in scope. An unset and a relative value
    // both fall back to folders beside the one that holds the executable.
    ScopedVariable noResources("QAVO_RESOURCES_DIR", QString());
    ScopedVariable noLibexec("QAVO_LIBEXEC_DIR", QStringLiteral("relative"));
    // With the program in /x/bin, the prefix is /x/bin/.., and cleanPath turns the expected
    // resources folder into /x/share/qavo.
    const QDir prefix(Paths::executableFolder() + "/..");
    EXPECT_EQ(Paths::resourcesFolder(), QDir::cleanPath(prefix.absolutePath() + "/share/qavo"));
    EXPECT_EQ(Paths::libexecFolder(), QDir::cleanPath(prefix.absolutePath() + "/libexec"));
}

TEST_F(PathsTest, TestProgramsFindTheStageFolder)
{
    EXPECT_EQ(Paths::resourcesFolder(), QDir::cleanPath(QavoTest::stagePath(QStringLiteral("share/qavo"))));
    // Needs the staged folder on disk, so the stage must be filled before the tests run.
    EXPECT_TRUE(QFileInfo(Paths::resourcesFolder()).isDir());
}

TEST_F(PathsTest, BundleIdentifierComesFromEnvironmentThenProgramThenMainApplication)
{
    // Removes any value from outside, which would otherwise win over the defaults checked next.
    ScopedVariable unset("QAVO_BUNDLE_IDENTIFIER", QString());
    EXPECT_EQ(Paths::bundleIdentifier(), QStringLiteral("com.vantorel.QAVO-Vantorel"));
    // This default belongs to the whole process and not to the fixture. The variable still takes
    // precedence over it, as the inner scope shows.
    Paths::setDefaultBundleIdentifier(QStringLiteral("com.vantorel.QAVO-Helper"));
    EXPECT_EQ(Paths::bundleIdentifier(), QStringLiteral("com.vantorel.QAVO-Helper"));
    {
        ScopedVariable processor("QAVO_BUNDLE_IDENTIFIER", QStringLiteral("com.vantorel.QAVO-Processor64"));
        EXPECT_EQ(Paths::bundleIdentifier(), QStringLiteral("com.vantorel.QAVO-Processor64"));
    }
    // An empty identifier drops the program's default again, so that later tests in the same
    // process see the main application's.
    Paths::setDefaultBundleIdentifier(QString());
    EXPECT_EQ(Paths::bundleIdentifier(), QStringLiteral("com.vantorel.QAVO-Vantorel"));
}

} // namespace
