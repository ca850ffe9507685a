// Launching programs by bundle identifier through desktop entries of a temporary XDG data folder,
// whose Exec line starts a small recorder that notes its arguments and stays running.
#include "QAVO.h"

#include "Workspace.h"

#include "Paths.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

// One line of the record file: the process id is the first tab-separated field, and what follows
// becomes the arguments.
struct Launch
{
    qint64 pid = 0;
    // Holds only what follows the record path on the command line, because the recorder writes its
    // arguments from argv[2] on.
    QStringList arguments;
};

class LaunchingTest : public testing::Test
{
protected:
    // A fatal failure here makes gtest skip the test body, so no recorder is started without a
    // folder to write in.
    void SetUp() override { ASSERT_TRUE(m_temp.isValid()); }

    // Runs while m_temp still exists, which launches() needs to read the process ids. Recorders
    // that a test has already stopped are still listed, and the result of kill is ignored for
    // them.
    void TearDown() override
    {
        // Only the recorders this test started, by their process ids.
        for (const Launch& launch : launches())
            ::kill(pid_t(launch.pid), SIGTERM);
        // The entries lie in the folder given by Paths, so they are removed one by one. A leftover
        // would let a later test find an application it did not install.
        for (const QString& entry : std::as_const(m_entries))
            QFile::remove(entry);
    }

    // A desktop entry for the identifier in $XDG_DATA_HOME/applications that runs the recorder.
    void installEntry(const QString& bundleIdentifier, const QString& execPrefix = {})
    {
        const QString folder = Paths::userApplicationSupport() + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + u'/' + bundleIdentifier + QStringLiteral(".desktop");
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // With the prefix "env QAVO_WRAPPED=1 " the line reads Exec=env QAVO_WRAPPED=1 "recorder"
        // record.txt, with full paths. The record path thus reaches the recorder as argv[1]. The
        // three values go through one arg call, so a percent sign within a path is not taken for a
        // placeholder.
        file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Recorder\nExec=%1\"%2\" %3\n")
                       .arg(execPrefix, QStringLiteral(QAVO_LAUNCH_RECORDER), recordPath())
                       .toUtf8());
        // QSaveFile puts the file under its final name only on commit, so a look-up never meets a
        // half-written entry.
        ASSERT_TRUE(file.commit());
        m_entries.append(path);
    }

    QString recordPath() const { return m_temp.filePath(QStringLiteral("record.txt")); }

    // Reads the whole file anew on each call, so it can be polled. Before the first recorder has
    // written, the file is missing and the list is empty. Recorders append, so the list follows
    // the order in which they wrote.
    QList<Launch> launches() const
    {
        QList<Launch> found;
        QFile record(recordPath());
        if (!record.open(QIODevice::ReadOnly))
            return found;
        // The text after the last newline is empty and must be dropped. It would become a launch
        // with process id 0, and kill with 0 in TearDown signals the test's own process group.
        for (const QString& line : QString::fromUtf8(record.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
            QStringList fields = line.split(u'\t');
            // Braces evaluate from left to right, so takeFirst removes the process id before the
            // remaining fields are copied. "4711", a tab and "--x" give pid 4711 and the single
            // argument "--x".
            found.append({fields.takeFirst().toLongLong(), fields});
        }
        return found;
    }

    // gtest makes a new fixture for each test, so each one starts with no record file and counts
    // its launches from zero.
    QTemporaryDir m_temp;
    QStringList m_entries;
};

TEST(LaunchArgument, CapitalisesEachWordAndRemovesTheSpaces)
{
    // Words are separated by spaces only: the hyphen keeps "QAVO-Vantorel" one word, so its second
    // part turns to lower case. Two spaces in a row add nothing, and an empty name leaves the bare
    // prefix.
    const struct { const char* name; const char* argument; } cases[] = {
        {"qavo vantorel", "--lauchedByQavoVantorel"},
        {"QAVO VANTOREL", "--lauchedByQavoVantorel"},
        {"QAVO-Vantorel", "--lauchedByQavo-vantorel"},
        {"photo  station 2", "--lauchedByPhotoStation2"},
        {"", "--lauchedBy"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QAVO::launchArgumentForProcessName(QString::fromUtf8(c.name)), QString::fromUtf8(c.argument)) << c.name;
}

TEST_F(LaunchingTest, AnUnknownIdentifierAnswersErrorFiftyOne)
{
    // Checked right after the call without running an event loop, so the handler has to be called
    // before launchAppWithBundleIdentifier returns.
    bool called = false;
    QAVO::launchAppWithBundleIdentifier(QStringLiteral("com.vantorel.NotInstalled"), std::nullopt, true,
                                        [&](const Workspace::RunningApplication& application, const Error& error) {
        called = true;
        EXPECT_FALSE(application.isValid());
        EXPECT_TRUE(error.is(QStringLiteral("QAVO_errors"), 51));
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("No application found for bundle identifier 'com.vantorel.NotInstalled'"));
    });
    EXPECT_TRUE(called);
    EXPECT_TRUE(Workspace::urlForApplicationWithBundleIdentifier(QStringLiteral("../applications/evil")).isEmpty());
    EXPECT_TRUE(Workspace::runningApplicationsWithBundleIdentifier(QStringLiteral("com.vantorel.NotInstalled")).isEmpty());
}

// Two requests two seconds apart start the processor once, with the launch argument; a request
// while it runs starts nothing.
TEST_F(LaunchingTest, TheProcessorRoleStartsOnceWithTheLaunchArgument)
{
    const QString identifier = QAVO::bundleIdentifierForQAVOProcessor();
    installEntry(identifier);
    // The expected argument is built from the application name, "photo station" giving
    // "PhotoStation". The old name is put back before the closing checks, so a failure there does
    // not carry the changed name into other tests.
    const QString savedName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("photo station"));

    QAVO::launchQAVOProcessor();
    ASSERT_TRUE(spinUntil([&] { return launches().size() == 1; }));
    const QDeadlineTimer twoSeconds(2000);
    spinUntil([&] { return twoSeconds.hasExpired(); }, 5000);
    QAVO::launchQAVOProcessor();
    // The older launch call has a collecting window of its own: only the running test stops it.
    QAVO::launchQAVOProcessorOld();
    // A launch that must not happen cannot be waited for, so this leaves time for a delayed one to
    // reach the record.
    spinFor(2500);
    QCoreApplication::setApplicationName(savedName);

    const QList<Launch> started = launches();
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started.first().arguments, QStringList{QStringLiteral("--lauchedByPhotoStation")});

    // Ties the two views together: the process found by the census must be the one that wrote the
    // record line.
    const QList<Workspace::RunningApplication> running = Workspace::runningApplicationsWithBundleIdentifier(identifier);
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running.first().processIdentifier, started.first().pid);
    EXPECT_EQ(QFileInfo(running.first().executablePath).fileName(), QStringLiteral("qavo_launch_recorder"));
}

TEST_F(LaunchingTest, ThePrintCenterStartsWithoutArgumentsAndNotBesideRunningOnes)
{
    const QString identifier = QAVO::bundleIdentifierForQavoPrintCenter();
    installEntry(identifier);
    const QUrl entry = Workspace::urlForApplicationWithBundleIdentifier(identifier);
    ASSERT_FALSE(entry.isEmpty());

    // On a network volume nothing happens.
    QAVO::setPrintCenterFolderIsRemoteTest([] { return true; });
    QAVO::launchPrintCenter();
    // With the test function left in place, the launches below would still see a remote folder and
    // start nothing.
    QAVO::setPrintCenterFolderIsRemoteTest({});
    spinFor(500);
    EXPECT_TRUE(launches().isEmpty());

    QAVO::launchPrintCenter();
    ASSERT_TRUE(spinUntil([&] { return launches().size() == 1; }));
    EXPECT_TRUE(launches().first().arguments.isEmpty());
    // The record line and the census are separate sources, so each is waited for before the next
    // request depends on a running instance.
    ASSERT_TRUE(spinUntil([&] { return Workspace::runningApplicationsWithBundleIdentifier(identifier).size() == 1; }));

    QAVO::launchPrintCenter();   // one runs: nothing more
    Error error;
    // Opens the entry directly, because launchPrintCenter is expected to refuse a second instance
    // while one runs.
    ASSERT_TRUE(Workspace::openApplicationAtURL(entry, identifier, {}, false, &error).isValid()) << error.toLogString().toStdString();
    ASSERT_TRUE(spinUntil([&] { return launches().size() == 2; }));
    ASSERT_TRUE(spinUntil([&] { return Workspace::runningApplicationsWithBundleIdentifier(identifier).size() == 2; }));
    QAVO::launchPrintCenter();   // two run: a warning, and nothing launched
    spinFor(500);
    EXPECT_EQ(launches().size(), 2);

    // A stopped instance no longer counts.
    ::kill(pid_t(launches().first().pid), SIGTERM);
    // The first recorded instance was stopped, so the second one remains and is ended by TearDown.
    ASSERT_TRUE(spinUntil([&] { return Workspace::runningApplicationsWithBundleIdentifier(identifier).size() == 1; }));
}

// The census counts the entry's program, also behind an "env" wrapper, but not another program that
// only inherited the identifier in its environment.
TEST_F(LaunchingTest, RunningInstancesAreTheEntrysProgramOnly)
{
    const QString identifier = QStringLiteral("com.vantorel.Wrapped");
    installEntry(identifier, QStringLiteral("env QAVO_WRAPPED=1 "));
    Error error;
    const auto started = Workspace::openApplicationAtURL(Workspace::urlForApplicationWithBundleIdentifier(identifier), identifier,
                                                         {QStringLiteral("--x")}, true, &error);
    ASSERT_TRUE(started.isValid()) << error.toLogString().toStdString();
    ASSERT_TRUE(spinUntil([&] { return launches().size() == 1; }));
    EXPECT_EQ(launches().first().arguments, QStringList{QStringLiteral("--x")});

    // Carries the identifier in its environment but runs /bin/sleep, so a census that looked at
    // the variable alone would count it.
    QProcess inheritor;
    inheritor.setProgram(QStringLiteral("/bin/sleep"));
    inheritor.setArguments({QStringLiteral("30")});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(Workspace::kBundleIdentifierVariable, identifier);
    inheritor.setProcessEnvironment(environment);
    inheritor.start();
    ASSERT_TRUE(inheritor.waitForStarted());

    // The same program on another system root is another installation's (a second trial station).
    const QString ownRoot = qEnvironmentVariable("QAVO_SYSTEM_ROOT");
    // The second recorder inherits the changed root from this process. The old value returns right
    // after the launch and before any check, because the census below has to run under the test's
    // own root.
    qputenv("QAVO_SYSTEM_ROOT", QFile::encodeName(ownRoot + QStringLiteral("-other")));
    const auto other = Workspace::openApplicationAtURL(Workspace::urlForApplicationWithBundleIdentifier(identifier), identifier,
                                                       {QStringLiteral("--y")}, true, &error);
    qputenv("QAVO_SYSTEM_ROOT", QFile::encodeName(ownRoot));
    ASSERT_TRUE(other.isValid()) << error.toLogString().toStdString();
    ASSERT_TRUE(spinUntil([&] { return launches().size() == 2; }));

    // Taken while the recorders of both roots and the inheritor have been started. The extra
    // processes are ended before the checks, so a failing check does not leave them behind.
    const auto running = Workspace::runningApplicationsWithBundleIdentifier(identifier);
    inheritor.kill();
    inheritor.waitForFinished();
    ::kill(pid_t(other.processIdentifier), SIGTERM);
    ASSERT_EQ(running.size(), 1);
    // The launch with "--x" was recorded before the one with "--y" was started, so the first line
    // belongs to this root.
    EXPECT_EQ(running.first().processIdentifier, launches().first().pid);
}

TEST(Rosetta, IsNeverNeededHere)
{
    EXPECT_FALSE(QAVO::needsRosetta());
    QAVO::showNeedsRosettaAlert();   // nothing to show: no alert is made
}

} // namespace
