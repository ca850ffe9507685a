// The application's link to the privileged helper, in this process: a helper of the wrong version
// (a peer here), the real staged helper, and installers that stand in for pkexec.
#include "AppDelegate.h"

#include "PrivilegedHelperConnection.h"
#include "PrivilegedHelperProtocol.h"

#include "Logger.h"
#include "MRVKLN_NSObjectOpenSave.h"

#include "Error.h"
#include "Paths.h"
#include "XpcConnection.h"
#include "XpcListener.h"

#include "SpinUntil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QMutex>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Names the environment variable that replaces the installer command. The fixture points it at
// generated scripts, and it must be unset after use, because every later installation in this
// process would otherwise still run the replacement.
const QString kInstallerVariable = QStringLiteral("QAVO_HELPER_INSTALLER");

// Standard error into a file while it lives; the Logger's lines can be read at any time.
class CapturedLog
{
public:
    // Flushing before the switch sends lines buffered earlier to the old stderr, so a capture
    // starts without them. The old descriptor is kept in m_saved for the destructor. O_APPEND
    // makes each write land at the end of the file, even when a child process shares the
    // descriptor.
    CapturedLog()
    {
        Logger::flush();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        const int fd = ::open(QFile::encodeName(path()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // The order matters: pending lines are flushed while descriptor 2 still refers to the file,
    // and only then is the saved descriptor put back. Otherwise late lines of this capture would
    // appear on the real stderr.
    ~CapturedLog()
    {
        Logger::flush();
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
    }
    // Reads the whole file again on each call, after a flush, so the result covers everything
    // logged since construction. A file that cannot be opened reads as an empty text.
    QString text() const
    {
        Logger::flush();
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The count is cumulative over the life of the capture. A test that waits for one more line
    // has to take the count first and compare against it.
    int count(const QString& part) const { return int(text().count(part)); }

private:
    QString path() const { return m_dir.filePath(QStringLiteral("stderr.txt")); }
    QTemporaryDir m_dir;
    int m_saved = -1;
};

// Speaks the helper's protocol with a version of its choice; its make reply names a made-up root.
class HelperPeer
{
public:
    static inline const QString kRootURL = QStringLiteral("file:///peer/Vantorel/QAVO");

    // Binds to the same socket path the delegate connects to, so the delegate cannot tell this
    // peer from an installed helper. The socket's folder is made before resume(), since binding
    // fails in a folder that does not exist.
    explicit HelperPeer(double version) : m_listener(PrivilegedHelperProtocol::socketPath())
    {
        m_listener.setRequestHandler([this, version](const QVariantMap& request, const Xpc::PeerCredentials&) {
            const QString operation = request.value(PrivilegedHelperProtocol::kOperationKey).toString();
            {
                // The lock covers only the append. operations() takes the same mutex and returns a
                // copy, so a test can read the list while requests are still being answered.
                QMutexLocker lock(&m_mutex);
                m_operations.append(operation);
            }
            // Anything other than the version question gets the folder reply. The recorded
            // operations, not the replies, therefore show whether the delegate asked the right
            // things in the right order.
            const QVariant result = operation == PrivilegedHelperProtocol::kVersionInterfaceOperation
                                        ? QVariant(version)
                                        : QVariant(QVariantMap{{QStringLiteral("url"), kRootURL}});
            return std::optional<QVariantMap>(QVariantMap{{PrivilegedHelperProtocol::kResultKey, result}});
        });
        QDir().mkpath(QFileInfo(PrivilegedHelperProtocol::socketPath()).absolutePath());
        Error error;
        EXPECT_TRUE(m_listener.resume(&error)) << error.toLogString().toStdString();
    }
    QStringList operations() const
    {
        QMutexLocker lock(&m_mutex);
        return m_operations;
    }

private:
    XpcListener m_listener;
    mutable QMutex m_mutex;
    QStringList m_operations;
};

// Filters by visibility because a message box that has been answered can stay among the top-level
// widgets until it is deleted. Counting those would make an old alert look like a new one.
QList<QMessageBox*> visibleAlerts()
{
    QList<QMessageBox*> alerts;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible())
            alerts.append(alert);
    }
    return alerts;
}

// Compares the whole button text and returns null when no button matches.
QAbstractButton* buttonTitled(QMessageBox* alert, const QString& title)
{
    for (QAbstractButton* button : MRVKLN_NSObjectOpenSave::alertButtons(alert)) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

// Each test picks an installer script, lets the delegate connect, and judges the outcome by three
// traces: the captured log, the lines the script appended to its calls file, and the alerts on
// screen. The delegate works through the event loop, so tests spin until a trace appears, and spin
// a little longer where they must show that nothing more follows.
class HelperLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scripts.isValid());
        // The link's ordinary steps (the tree made, the link closed) are logged at the debug level.
        m_savedLogLevel = Logger::logLevel();
        Logger::setLogLevel(1);
        // The helper makes the tree inside the application-support folder, not that folder itself.
        QDir().mkpath(Paths::applicationSupport());
        QDir().mkpath(QFileInfo(PrivilegedHelperProtocol::socketPath()).absolutePath());
        // A socket file left by an earlier test would otherwise be found first, and the delegate
        // would try that instead of starting from a machine without a helper.
        QFile::remove(PrivilegedHelperProtocol::socketPath());
    }

    void TearDown() override
    {
        // A test may have destroyed the delegate already, hence the check. The link is closed
        // first and the loop then runs for a moment, so that handlers already queued find the
        // delegate alive before reset() destroys it.
        if (m_delegate)
            m_delegate->cleanUpPrivilegedHelper();
        spinFor(200);
        m_delegate.reset();
        for (QMessageBox* alert : visibleAlerts())
            alert->done(0);
        // The helper one of our installers started, by its id.
        QFile pidFile(m_scripts.filePath(QStringLiteral("helper.pid")));
        if (pidFile.open(QIODevice::ReadOnly)) {
            const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
            // An empty or unreadable id converts to 0, and kill() with 0 would signal the test's
            // own process group. Negative values address groups as well, so only positive ids are
            // used.
            if (pid > 0)
                ::kill(pid, SIGTERM);
        }
        qunsetenv(kInstallerVariable.toLocal8Bit().constData());
        QFile::remove(PrivilegedHelperProtocol::socketPath());
        QDir(Paths::applicationSupport() + QStringLiteral("/Vantorel")).removeRecursively();
        // Handlers still queued for the link have run before the next test starts.
        spinFor(100);
        Logger::setLogLevel(m_savedLogLevel);
    }

    // An installer in place of pkexec: records its arguments, then refuses (pkexec's status for a
    // dismissed dialog) or starts the real, staged helper on the test's root.
    void useInstaller(bool succeeds)
    {
        // The two variants have different file names, but both append to the same calls file.
        // Switching from the refusing to the succeeding installer in the middle of a test
        // therefore keeps the earlier calls in the count.
        const QString path = m_scripts.filePath(succeeds ? QStringLiteral("install-helper") : QStringLiteral("refuse"));
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$@\" >>\"" + QFile::encodeName(callsPath()) + "\"\n");
        if (succeeds) {
            // The old socket is removed first, so that the wait below can only end on the new
            // helper's socket. The helper runs in the background with its streams on /dev/null,
            // which keeps it from holding the installer's output open, and its id is saved for
            // TearDown. The script then polls up to 400 times at 0.05 seconds, about 20 seconds,
            // and exits with 1 if no socket appears. Exiting with 0 thus means that the next
            // connection attempt finds a socket.
            script.write("socket=\"$QAVO_SYSTEM_ROOT/run/com.vantorel.QAVO-Helper.sock\"\n"
                         "rm -f \"$socket\"\n"
                         "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \"$QAVO_LIBEXEC_DIR/QAVO-Helper\" "
                         "--group \"$(id -gn)\" --idle-exit 30 </dev/null >/dev/null 2>&1 &\n"
                         "echo $! >\"" + QFile::encodeName(m_scripts.filePath(QStringLiteral("helper.pid"))) + "\"\n"
                         "i=0\nwhile [ ! -S \"$socket\" ]; do i=$((i+1)); [ $i -le 400 ] || exit 1; sleep 0.05; done\n"
                         "exit 0\n");
        } else {
            script.write("exit 126\n");
        }
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv(kInstallerVariable.toLocal8Bit().constData(), QFile::encodeName(path));
    }

    // One entry for each installer run, holding its arguments joined by spaces. No file yet means
    // that no installer has run, which gives an empty list.
    QStringList installerCalls() const
    {
        QFile file(callsPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString callsPath() const { return m_scripts.filePath(QStringLiteral("calls.txt")); }
    // The folder URL the real helper is expected to report. It differs from HelperPeer::kRootURL,
    // so the log shows which of the two answered.
    QString realRootURL() const { return QUrl::fromLocalFile(Paths::applicationSupport() + QStringLiteral("/Vantorel/QAVO")).toString(); }

    // Members are destroyed in reverse order, so the delegate goes first, while the log capture
    // and the script folder still exist.
    QTemporaryDir m_scripts;
    qint64 m_savedLogLevel = 0;
    CapturedLog m_log;
    std::unique_ptr<AppDelegate> m_delegate = std::make_unique<AppDelegate>();
};

// Logged when the link's invalidation handler runs. The number of these lines tells how many
// attempts ended in that handler, as opposed to links that were closed on purpose.
const QString kInvalidated = QStringLiteral("invalidated -[AppDelegate connectToPrivilegedHelper]_block_invoke_2");
// Only the start of the line; the tests append the reply code, 1 for the install button and 0 for
// the quit button.
const QString kAlertReply = QStringLiteral("-[AppDelegate askToInstallHelper]_block_invoke:alert There is a problem with this installation returned ");

TEST_F(HelperLinkTest, AHelperOfTheRequiredVersionOrLaterIsAskedForTheFolders)
{
    // The refusing installer serves as a tripwire: it changes nothing, but any installation
    // attempt would leave a line in the calls file.
    useInstaller(false);
    // 0.291 is the lowest version accepted, and the next test uses 0.29 as one that is too old.
    // 1.0 shows that a later version passes too, so the check is not for equality.
    for (const double version : {0.291, 1.0}) {
        SCOPED_TRACE(version);
        // The log spans both rounds. In the first the count starts at 0 and the wait ends at 1; in
        // the second it starts at 1, so the old line cannot satisfy the wait.
        const int urlLines = m_log.count(QStringLiteral("QAVO directory URL: ") + HelperPeer::kRootURL);
        {
            HelperPeer peer(version);
            m_delegate->connectToPrivilegedHelper();
            ASSERT_TRUE(spinUntil([&] { return m_log.count(QStringLiteral("QAVO directory URL: ") + HelperPeer::kRootURL) > urlLines; }, 30000))
                << m_log.text().toStdString();
            EXPECT_EQ(peer.operations(), (QStringList{PrivilegedHelperProtocol::kVersionInterfaceOperation,
                                                      PrivilegedHelperProtocol::kMakeQAVOFolderOperation}));
        }
        // Closed without its invalidation handler: nothing is installed and nobody reconnects.
        ASSERT_TRUE(spinUntil([&] { return !m_delegate->xpcPrivilegedHelper(); }));
        // An unwanted reconnection or installation would come later through the event loop, so the
        // loop runs on before the counts are checked.
        spinFor(1500);
        EXPECT_EQ(m_log.count(kInvalidated), 0) << m_log.text().toStdString();
        EXPECT_TRUE(installerCalls().isEmpty());
        EXPECT_FALSE(m_delegate->xpcPrivilegedHelper());
    }
}

TEST_F(HelperLinkTest, AnOlderHelperIsReinstalledAndTheNextAttemptAsksForTheFolders)
{
    useInstaller(true);
    // This peer stays alive for the whole test. The installer script removes its socket file and
    // the real helper binds a new one at the same path, so the second attempt reaches the real
    // helper although the old peer still listens.
    HelperPeer old(0.29);
    m_delegate->setNeedsRelaunch(true);   // cleared by the version check, or this process would be replaced
    m_delegate->connectToPrivilegedHelper();

    ASSERT_TRUE(spinUntil([&] { return m_log.text().contains(QStringLiteral("QAVO directory URL: ") + realRootURL()); }, 60000))
        << m_log.text().toStdString();
    EXPECT_FALSE(m_delegate->needsRelaunch());
    // Only the version question reached the old peer: the folder request is held back until the
    // version has been accepted. The single installer call and the single invalidation belong to
    // that same rejected attempt.
    EXPECT_EQ(old.operations(), QStringList{PrivilegedHelperProtocol::kVersionInterfaceOperation});
    EXPECT_EQ(installerCalls(), QStringList{PrivilegedHelperProtocol::kLabel});
    EXPECT_EQ(m_log.count(kInvalidated), 1);
    EXPECT_TRUE(QFileInfo(Paths::applicationSupport() + QStringLiteral("/Vantorel/QAVO/Jobs/Completed")).isDir());

    // The link of the successful attempt closes without a word and without installing again.
    spinFor(1500);
    EXPECT_EQ(m_log.count(kInvalidated), 1);
    EXPECT_EQ(installerCalls().size(), 1);
    EXPECT_FALSE(m_delegate->xpcPrivilegedHelper());
    EXPECT_TRUE(visibleAlerts().isEmpty());
}

TEST_F(HelperLinkTest, NoHelperAndARefusedInstallationAskToInstallUntilItWorks)
{
    // With no socket present the first attempt is invalidated at once, the installer is run and
    // exits with 126, and that failure leads to the alert.
    useInstaller(false);
    m_delegate->connectToPrivilegedHelper();
    ASSERT_TRUE(spinUntil([] { return !visibleAlerts().isEmpty(); }, 30000)) << m_log.text().toStdString();
    EXPECT_EQ(installerCalls(), QStringList{PrivilegedHelperProtocol::kLabel});
    EXPECT_EQ(m_log.count(kInvalidated), 1);
    EXPECT_TRUE(m_log.text().contains(QStringLiteral("NSOSStatusErrorDomain 126: AuthorizationCreate() failed"))) << m_log.text().toStdString();

    QMessageBox* alert = visibleAlerts().first();
    EXPECT_EQ(alert->text(), QStringLiteral("There is a problem with this installation"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Please install the helper tool now"));
    EXPECT_EQ(alert->icon(), QMessageBox::Critical);
    const QList<QAbstractButton*> buttons = MRVKLN_NSObjectOpenSave::alertButtons(alert);
    ASSERT_EQ(buttons.size(), 2);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Install Helper Tool"));
    EXPECT_EQ(buttons[1]->text(), QStringLiteral("Quit"));
    // The install button is the default, so pressing Return on the alert installs instead of
    // quitting.
    EXPECT_EQ(static_cast<QAbstractButton*>(alert->defaultButton()), buttons[0]);

    // Refused again: asked again.
    buttons[0]->click();
    // All three traces are awaited together: the logged reply of the first alert, the second
    // installer run, and a new alert. Waiting for fewer could let the test go on in the middle of
    // the cycle.
    ASSERT_TRUE(spinUntil([&] { return m_log.count(kAlertReply + QLatin1Char('1')) == 1 && installerCalls().size() == 2 && visibleAlerts().size() == 1; }, 30000))
        << m_log.text().toStdString();

    // Installed this time: the next attempt makes the tree.
    useInstaller(true);
    buttonTitled(visibleAlerts().first(), QStringLiteral("Install Helper Tool"))->click();
    ASSERT_TRUE(spinUntil([&] { return m_log.text().contains(QStringLiteral("QAVO directory URL: ") + realRootURL()); }, 60000))
        << m_log.text().toStdString();
    // Three runs in all: the automatic one at the first attempt, the refused one after the first
    // click, and the successful one after the second.
    EXPECT_EQ(installerCalls().size(), 3);
    EXPECT_TRUE(visibleAlerts().isEmpty());
}

TEST_F(HelperLinkTest, QuitOnTheAlertQuitsTheApplication)
{
    // An installer that would succeed is set up so that a wrongly handled button would leave a
    // line in the calls file, which the last check expects to be empty.
    useInstaller(true);
    // Closing the alert, the last window, must not be what ends the loop.
    qApp->setQuitOnLastWindowClosed(false);
    m_delegate->askToInstallHelper();
    // Queued before exec() and run by it, so the click, and the quit it causes, happen while the
    // main loop is running. A quit requested before exec() would have no effect on it.
    QTimer::singleShot(0, [] {
        spinUntil([] { return !visibleAlerts().isEmpty(); }, 30000);
        if (!visibleAlerts().isEmpty())
            buttonTitled(visibleAlerts().first(), QStringLiteral("Quit"))->click();
    });
    // Owned here, so that it cannot end another test's event loop later.
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // Exit code 2 tells the time-out apart from the application's own quit, which makes exec()
    // return 0.
    QObject::connect(&giveUp, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    giveUp.start(60000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    giveUp.stop();
    // This is an application-wide setting, so it is put back for the tests that follow in this
    // process.
    qApp->setQuitOnLastWindowClosed(true);
    EXPECT_EQ(m_log.count(kAlertReply + QLatin1Char('0')), 1) << m_log.text().toStdString();
    EXPECT_TRUE(installerCalls().isEmpty());
}

// The station quits while the installation of its first start waits for an administrator: when
// the installation ends, nothing of the delegate is touched, nothing asks and nothing reconnects.
TEST_F(HelperLinkTest, AnInstallationThatEndsAfterTheDelegateLeavesItAlone)
{
    const QString release = m_scripts.filePath(QStringLiteral("release"));
    const QString path = m_scripts.filePath(QStringLiteral("slow-refuse"));
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The installer blocks until the release file exists, which lets the test destroy the delegate
    // at a known point during the installation. The loop gives up after 2400 rounds of 0.05
    // seconds, about 120 seconds, so the script ends by itself even if the test stops early.
    // Either way it exits with 126.
    script.write("#!/bin/sh\necho \"$@\" >>\"" + QFile::encodeName(callsPath()) + "\"\n"
                 "i=0\nwhile [ ! -e \"" + QFile::encodeName(release) + "\" ]; do i=$((i+1)); [ $i -le 2400 ] || break; sleep 0.05; done\n"
                 "exit 126\n");
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    qputenv(kInstallerVariable.toLocal8Bit().constData(), QFile::encodeName(path));

    m_delegate->connectToPrivilegedHelper();
    // The script writes its calls line before it starts waiting, so one line means that the
    // installation is in progress and cannot finish yet.
    ASSERT_TRUE(spinUntil([&] { return installerCalls().size() == 1; }, 30000)) << m_log.text().toStdString();
    m_delegate.reset();
    // Opening for writing creates the empty file, and the temporary closes it at once. Its
    // existence is the whole signal.
    QFile(release).open(QIODevice::WriteOnly);
    // The failure is logged even with the delegate gone. This line marks the end of the
    // installation, and only after it does the quiet period prove anything.
    ASSERT_TRUE(spinUntil([&] { return m_log.text().contains(QStringLiteral("AuthorizationCreate() failed")); }, 30000))
        << m_log.text().toStdString();
    spinFor(1500);
    EXPECT_TRUE(visibleAlerts().isEmpty());
    EXPECT_EQ(m_log.count(QStringLiteral("Please install the helper tool now")), 0) << m_log.text().toStdString();
    EXPECT_EQ(installerCalls().size(), 1);
    EXPECT_EQ(m_log.count(kInvalidated), 1);
}

// Slow: waits out the twenty seconds a helper has to answer.
TEST_F(HelperLinkTest, OnlyAnAttemptStillWithoutAnAnswerAsksAfterTheTimeOut)
{
    // No helper, installed at once: the next attempt makes the tree, and the first one, which never
    // had a version reply, does not ask afterwards.
    useInstaller(true);
    QElapsedTimer clock;
    clock.start();
    m_delegate->connectToPrivilegedHelper();
    // The limit of 19 seconds lies just below the reply time-out, so the tree must exist before
    // the first attempt's time-out can fire.
    ASSERT_TRUE(spinUntil([&] { return m_log.text().contains(QStringLiteral("QAVO directory URL: ") + realRootURL()); }, 19000))
        << m_log.text().toStdString();
    // Waits until two seconds past the first attempt's time-out. If 3 seconds have gone by, that
    // is 20000 - 3000 + 2000 = 19000 ms. The wait is expected to run out, so its result is not
    // used and the check follows on the next line.
    spinUntil([] { return !visibleAlerts().isEmpty(); }, int(PrivilegedHelperProtocol::kReplyTimeout * 1000 - clock.elapsed()) + 2000);
    EXPECT_TRUE(visibleAlerts().isEmpty());
    EXPECT_EQ(installerCalls().size(), 1);

    // A helper that takes the request and never answers: the alert, and nothing installed.
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(PrivilegedHelperProtocol::socketPath());
    // bind() fails if the path already exists, so the real helper's socket file is removed first.
    // That helper may still be running, but new connections can no longer find it.
    QFile::remove(PrivilegedHelperProtocol::socketPath());
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening without ever accepting is enough: the kernel completes the connection from the
    // backlog, so the delegate can send its request and then waits for a reply that does not come.
    ASSERT_EQ(::listen(socketFd, 8), 0);
    m_delegate->connectToPrivilegedHelper();
    EXPECT_TRUE(spinUntil([] { return !visibleAlerts().isEmpty(); }, 30000));
    EXPECT_EQ(installerCalls().size(), 1);
    // Both counts still stem from the first half. A silent helper leads to the alert through the
    // time-out, without the invalidation handler and so without another installation.
    EXPECT_EQ(m_log.count(kInvalidated), 1);
    // The link is closed from this side before the listening socket goes away, so the disappearing
    // peer cannot be taken for a lost helper.
    m_delegate->cleanUpPrivilegedHelper();
    ::close(socketFd);
}

TEST_F(HelperLinkTest, InstallationErrors)
{
    // Each row pairs an exit status with the error it must become. 126 and 127 count as a refused
    // authorisation, another non-zero status such as 3 is passed on as the code and named in the
    // text, and 0 gives no error. An empty domain marks the row that succeeds.
    struct Case
    {
        QString script;   // the installer's exit status, or "" for a label of none
        QString domain;
        qint64 code;
        QString description;
    };
    const QString launchd = QStringLiteral("CFErrorDomainLaunchd");
    for (const Case& c : {Case{QString(), Error::kCocoaDomain, -1, QStringLiteral("Failed to provide a required label")},
                          Case{QStringLiteral("126"), Error::kOSStatusDomain, 126, QStringLiteral("AuthorizationCreate() failed")},
                          Case{QStringLiteral("127"), Error::kOSStatusDomain, 127, QStringLiteral("AuthorizationCreate() failed")},
                          Case{QStringLiteral("3"), launchd, 3, QStringLiteral("The helper tool could not be installed (installer status 3).")},
                          Case{QStringLiteral("0"), QString(), 0, QString()}}) {
        SCOPED_TRACE(c.script.toStdString());
        const QString path = m_scripts.filePath(QStringLiteral("exit-") + c.script);
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nexit " + c.script.toUtf8() + "\n");
        script.close();
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        qputenv(kInstallerVariable.toLocal8Bit().constData(), QFile::encodeName(path));

        const QString label = c.script.isEmpty() ? QString() : PrivilegedHelperProtocol::kLabel;
        Error reported;
        int calls = 0;
        // The error block runs before the method returns, so the captured values can be checked
        // right away. The counter shows that it is called exactly once on failure and not at all
        // on success.
        const bool installed = m_delegate->installHelperWithLabel(label, [&](const Error& error) { reported = error, ++calls; });
        EXPECT_EQ(installed, c.domain.isEmpty());
        EXPECT_EQ(calls, c.domain.isEmpty() ? 0 : 1);
        EXPECT_EQ(reported.domain(), c.domain);
        EXPECT_EQ(reported.code(), c.code);
        EXPECT_EQ(reported.localizedDescription(), c.description.isEmpty() ? reported.localizedDescription() : c.description);
        // Without an error block the error goes to the log.
        if (!c.domain.isEmpty()) {
            m_delegate->installHelperWithLabel(label, nullptr);
            EXPECT_TRUE(m_log.text().contains(reported.toLogString())) << m_log.text().toStdString();
        }
    }
    // An installer that cannot be started cannot authorise anything either.
    qputenv(kInstallerVariable.toLocal8Bit().constData(), QFile::encodeName(m_scripts.filePath(QStringLiteral("missing"))));
    Error error;
    // A program that cannot be started gives the same code, 127, as an installer that exits with
    // 127 itself, so callers need only one case for both.
    EXPECT_FALSE(PrivilegedHelperProtocol::installHelper(PrivilegedHelperProtocol::kLabel, &error));
    EXPECT_TRUE(error.is(Error::kOSStatusDomain, 127)) << error.toLogString().toStdString();
}

TEST(PrivilegedHelperInstaller, CommandByPlace)
{
    const QString label = PrivilegedHelperProtocol::kLabel;
    const QString installer = Paths::libexecFolder() + QStringLiteral("/qavo-helper-install");
    // A private system root (every test has one) is served without root.
    EXPECT_EQ(PrivilegedHelperProtocol::installerCommand(label), (QStringList{installer, QStringLiteral("--local"), label}));

    // The variable is put back before the first assertion, because a failing ASSERT leaves the
    // test at once and later tests would then run without their private root.
    const QByteArray root = qgetenv("QAVO_SYSTEM_ROOT");
    qunsetenv("QAVO_SYSTEM_ROOT");
    const QStringList system = PrivilegedHelperProtocol::installerCommand(label);
    qputenv("QAVO_SYSTEM_ROOT", root);
    ASSERT_EQ(system.size(), 3);
    // Only the end of the path is compared, since the folder that holds pkexec depends on the
    // system.
    EXPECT_TRUE(system[0].endsWith(QStringLiteral("/pkexec")));
    EXPECT_EQ(system.mid(1), (QStringList{installer, label}));

    // The space shows that the value is taken as one program path and is not split into words. The
    // private root is set again here, yet --local is missing, so the override wins over both other
    // forms.
    qputenv(kInstallerVariable.toLocal8Bit().constData(), "/opt/fake installer");
    EXPECT_EQ(PrivilegedHelperProtocol::installerCommand(label), (QStringList{QStringLiteral("/opt/fake installer"), label}));
    qunsetenv(kInstallerVariable.toLocal8Bit().constData());
}

TEST(PrivilegedHelperInstaller, TheLocalInstallerStartsTheHelperOnThePrivateRoot)
{
    const QString installer = Paths::libexecFolder() + QStringLiteral("/qavo-helper-install");
    // Refused before it touches anything: another label, or no private root for --local.
    for (const QStringList& arguments : {QStringList{QStringLiteral("--local"), QStringLiteral("com.example.Other")},
                                         QStringList{QStringLiteral("com.vantorel.QAVO-Helper"), QStringLiteral("extra")}}) {
        QProcess process;
        process.start(installer, arguments);
        ASSERT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 1) << arguments.join(QLatin1Char(' ')).toStdString();
    }
    // A private root has to be an absolute path. With a relative one the installer exits with 1
    // even though the label is right.
    QProcess relative;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QAVO_SYSTEM_ROOT"), QStringLiteral("relative/root"));
    relative.setProcessEnvironment(environment);
    relative.start(installer, {QStringLiteral("--local"), PrivilegedHelperProtocol::kLabel});
    ASSERT_TRUE(relative.waitForFinished(30000));
    EXPECT_EQ(relative.exitCode(), 1);

    QFile::remove(PrivilegedHelperProtocol::socketPath());
    // A fresh private root has none of the system folders the helper builds in; the installer makes them.
    const QString applicationSupport = Paths::applicationSupport();
    QDir().rmdir(applicationSupport);
    Error error;
    ASSERT_TRUE(PrivilegedHelperProtocol::installHelper(PrivilegedHelperProtocol::kLabel, &error)) << error.toLogString().toStdString();
    EXPECT_TRUE(QFileInfo(applicationSupport).isDir());
    // Asked directly on its socket, so that the test can end it by its process id afterwards.
    XpcConnection connection(PrivilegedHelperProtocol::socketPath());
    connection.setTimeout(20.0);
    const QVariantMap reply = connection.sendMessageSync(
        PrivilegedHelperProtocol::request(PrivilegedHelperProtocol::kVersionInterfaceOperation), &error);
    // The staged helper reports exactly the lowest version the delegate accepts, so a fresh
    // installation is not taken for an outdated one.
    EXPECT_DOUBLE_EQ(reply.value(PrivilegedHelperProtocol::kResultKey).toDouble(), 0.291) << error.toLogString().toStdString();

    // This installation leaves no id file, so the id is taken from the socket: for a Unix socket
    // the peer credentials seen by a client are those of the process that called listen(). The id
    // is again checked to be positive before the signal is sent.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(PrivilegedHelperProtocol::socketPath());
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    Xpc::PeerCredentials peer;
    if (::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && Xpc::peerCredentials(probe, &peer) && peer.pid > 0)
        ::kill(peer.pid, SIGTERM);
    ::close(probe);
    QFile::remove(PrivilegedHelperProtocol::socketPath());
}

} // namespace
