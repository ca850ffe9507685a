// Desktop entries as applications: where they are looked up and how their Exec line becomes an
// argument vector. Launching itself is tested with the shell's launch operations.
#include "Workspace.h"

#include "Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

namespace {

// Writes body to folder/applications/id.desktop and replaces an earlier entry of that id. A failed
// ASSERT_* leaves just this helper: the failure is recorded, but the calling test runs on.
void writeEntry(const QString& folder, const QString& id, const QByteArray& body)
{
    // QSaveFile does not create missing folders, so this has to come before open().
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/applications")));
    QSaveFile file(folder + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
    // The entry gets its final name here; until then the lookup would not find it.
    ASSERT_TRUE(file.commit());
}

// Two folders take part, the user's and a temporary one that stands for the system's. The id
// "../applications/com.vantorel.Both" in the last loop would reach an existing file if it were
// simply joined to the folder, so its empty result shows that ids are not used as paths.
TEST(Workspace, FindsTheUsersEntryFirstAndSkipsUnusableOnes)
{
    QTemporaryDir system;
    ASSERT_TRUE(system.isValid());
    // The environment belongs to the whole process, so the old value is kept here and put back at
    // the end.
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    // The relative folder comes first, so the lookup has to get past it to reach the temporary
    // one.
    qputenv("XDG_DATA_DIRS", (QStringLiteral("relative/ignored:") + system.path()).toLocal8Bit());
    const QString user = Paths::userApplicationSupport();

    writeEntry(system.path(), QStringLiteral("com.vantorel.Both"), "[Desktop Entry]\nType=Application\nExec=/bin/true system\n");
    writeEntry(user, QStringLiteral("com.vantorel.Both"), "[Desktop Entry]\nType=Application\nExec=/bin/true user\n");
    writeEntry(system.path(), QStringLiteral("com.vantorel.SystemOnly"), "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    // A usable system entry of the same id follows. Hidden=true in the user's entry has to end the
    // lookup instead of letting it fall through to that one.
    writeEntry(user, QStringLiteral("com.vantorel.Hidden"), "[Desktop Entry]\nType=Application\nExec=/bin/true\nHidden=true\n");
    writeEntry(system.path(), QStringLiteral("com.vantorel.Hidden"), "[Desktop Entry]\nType=Application\nExec=/bin/true\n");
    writeEntry(user, QStringLiteral("com.vantorel.Link"), "[Desktop Entry]\nType=Link\nURL=https://example.invalid\n");
    // Exec is present, but TryExec names a file that does not exist, and that alone rules the
    // entry out.
    writeEntry(user, QStringLiteral("com.vantorel.NoProgram"), "[Desktop Entry]\nType=Application\nExec=x\nTryExec=/no/such/program\n");
    // The Exec line stands in another group, so it must not count for [Desktop Entry], which has
    // none.
    writeEntry(user, QStringLiteral("com.vantorel.OtherGroup"), "[Desktop Action x]\nExec=/bin/true\n[Desktop Entry]\nType=Application\n");

    EXPECT_EQ(Workspace::urlForApplicationWithBundleIdentifier(QStringLiteral("com.vantorel.Both")).toLocalFile(),
              user + QStringLiteral("/applications/com.vantorel.Both.desktop"));
    EXPECT_EQ(Workspace::urlForApplicationWithBundleIdentifier(QStringLiteral("com.vantorel.SystemOnly")).toLocalFile(),
              system.path() + QStringLiteral("/applications/com.vantorel.SystemOnly.desktop"));
    // The user's entry hides the system's; the others are no applications.
    for (const char* id : {"com.vantorel.Hidden", "com.vantorel.Link", "com.vantorel.NoProgram", "com.vantorel.OtherGroup",
                           "com.vantorel.Missing", "../applications/com.vantorel.Both", ".hidden", ""})
        EXPECT_TRUE(Workspace::urlForApplicationWithBundleIdentifier(QString::fromUtf8(id)).isEmpty()) << id;

    qputenv("XDG_DATA_DIRS", savedDirs);
}

TEST(Workspace, FindsAProgramForAURLSchemeOrNone)
{
    QTemporaryDir system;
    ASSERT_TRUE(system.isValid());
    const QByteArray savedDirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_DIRS", system.path().toLocal8Bit());
    const QString user = Paths::userApplicationSupport();
    // Gives the path of the entry found, or an empty string if there is none.
    const auto handler = [](const char* scheme) {
        return Workspace::urlForApplicationHandlingScheme(QString::fromUtf8(scheme)).toLocalFile();
    };
    EXPECT_TRUE(handler("qavo-transact").isEmpty());

    // An entry that declares the type, in any letter case; hidden or unusable ones do not count.
    writeEntry(user, QStringLiteral("com.vantorel.Hidden"),
               "[Desktop Entry]\nType=Application\nExec=/bin/true %u\nHidden=true\nMimeType=x-scheme-handler/qavo-transact;\n");
    // Declares the scheme like the hidden entry above, but a link is no application.
    writeEntry(system.path(), QStringLiteral("com.vantorel.Link"), "[Desktop Entry]\nType=Link\nMimeType=x-scheme-handler/qavo-transact;\n");
    EXPECT_TRUE(handler("qavo-transact").isEmpty());
    // The type is second in its list and in mixed case, while the lookup below asks in lower case.
    writeEntry(system.path(), QStringLiteral("com.vantorel.Register"),
               "[Desktop Entry]\nType=Application\nExec=/bin/true %u\nMimeType=text/plain;X-Scheme-Handler/Qavo-Transact;\n");
    EXPECT_EQ(handler("qavo-transact"), system.path() + QStringLiteral("/applications/com.vantorel.Register.desktop"));
    EXPECT_TRUE(handler("qavo-other").isEmpty());
    EXPECT_TRUE(handler("").isEmpty());

    // An association of mimeapps.list names an entry that declares nothing itself.
    writeEntry(user, QStringLiteral("com.vantorel.Opener"), "[Desktop Entry]\nType=Application\nExec=/bin/true %u\n");
    QSaveFile list(Paths::userPreferences() + QStringLiteral("/mimeapps.list"));
    ASSERT_TRUE(QDir().mkpath(Paths::userPreferences()));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The first id has no file, so the lookup has to go on to the second one in the list.
    list.write("[Added Associations]\nx-scheme-handler/qavo-other=missing.desktop;com.vantorel.Opener.desktop;\n");
    ASSERT_TRUE(list.commit());
    EXPECT_EQ(handler("qavo-other"), user + QStringLiteral("/applications/com.vantorel.Opener.desktop"));
    // Left in place, the association would still answer for qavo-other in later lookups.
    QFile::remove(Paths::userPreferences() + QStringLiteral("/mimeapps.list"));

    qputenv("XDG_DATA_DIRS", savedDirs);
}

TEST(Workspace, SplitsTheExecLineIntoQuotedWordsAndExpandsFieldCodes)
{
    // Filled by hand, so no file is read. The name, icon and path are what %c, %i and %k expand
    // to.
    Workspace::DesktopEntry entry;
    entry.path = QStringLiteral("/apps/x.desktop");
    entry.name = QStringLiteral("Photo Station");
    entry.icon = QStringLiteral("camera");
    // No files or URLs are passed in, so %U and %f vanish without leaving an empty argument. %c
    // stays one argument although the name has a space, and %i becomes two. Inside quotes %u is
    // kept as it is. Semicolons and $HOME are plain characters, as no shell is involved, and an
    // unbalanced quote gives an empty list.
    const struct { const char* exec; QStringList arguments; } cases[] = {
        {"prog %U", {QStringLiteral("prog")}},
        {"\"/opt/my app/prog\" --flag \"a \\\"b\\\" \\\\ c\" %f", {QStringLiteral("/opt/my app/prog"), QStringLiteral("--flag"), QStringLiteral("a \"b\" \\ c")}},
        {"prog 100%% %c %k", {QStringLiteral("prog"), QStringLiteral("100%"), QStringLiteral("Photo Station"), QStringLiteral("/apps/x.desktop")}},
        {"prog %i \"%u\"", {QStringLiteral("prog"), QStringLiteral("--icon"), QStringLiteral("camera"), QStringLiteral("%u")}},
        {"prog ;rm -rf $HOME", {QStringLiteral("prog"), QStringLiteral(";rm"), QStringLiteral("-rf"), QStringLiteral("$HOME")}},
        {"prog \"unbalanced", {}},
    };
    for (const auto& c : cases) {
        entry.exec = QString::fromUtf8(c.exec);
        EXPECT_EQ(Workspace::execArguments(entry), c.arguments) << c.exec;
    }
}

} // namespace
