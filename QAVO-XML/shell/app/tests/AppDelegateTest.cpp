// Start-up and shutdown of the staged station, run as a real process in a private home.
#include "OrphanReaper.h"
#include "StationProcess.h"
#include "TestEnvironment.h"

#include "MRVKLN_NSBundle.h"

#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QRegularExpression>
#include <QThread>

#include <memory>

#include <csignal>

namespace {

using QavoStation::kFullyUp;
using QavoStation::kStartTimeoutMs;
using QavoStation::PrivateBus;
using QavoStation::Station;

const QRegularExpression kLinePattern(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\[Q [^\\]]*\\] .*$"));

// A little after it is fully up, the station handles signals and its watchdog program watches
// it (the program then has closed descriptor 3, on which it told the station so).
bool waitUntilSupervised(Station& station)
{
    const QByteArray parent = QByteArray::number(station.process().processId());
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired()) {
        for (const auto& child : QavoTest::OrphanReaper::children(parent)) {
            if (child.name == "qavo-watchdog"
                && !QDir(QStringLiteral("/proc/%1/fd").arg(child.pid)).entryList().contains(QStringLiteral("3")))
                return true;
        }
        QThread::msleep(10);
    }
    return false;
}

// Each test runs in a fresh home, so logs, defaults and the runtime folder are its own.
class StationTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(m_bus.address().isEmpty()) << "no dbus-daemon"; }

    std::unique_ptr<QavoTest::TestEnvironment> m_environment = std::make_unique<QavoTest::TestEnvironment>();
    PrivateBus m_bus;
    // Stations run under their watchdog program, which relaunches a station that a test kills.
    QavoTest::OrphanReaper m_reaper{{"qavo-vantorel", "qavo-watchdog"}};
};

int indexOf(const QStringList& lines, const QString& text)
{
    for (int i = 0; i < lines.size(); ++i) {
        if (lines[i].contains(text))
            return i;
    }
    return -1;
}

} // namespace

TEST_F(StationTest, StartsInOrderAndQuitsOnTermination)
{
    Station station(m_bus.address());
    ASSERT_TRUE(Station::waitForLog(kFullyUp)) << station.standardError().toStdString();
    ASSERT_TRUE(waitUntilSupervised(station));

    // Before the log file: the duplicate check and the hand-over go to the inherited standard error.
    const QString early = station.standardError();
    EXPECT_LT(early.indexOf(QLatin1String("NSBundle-checkForDuplicateRunningInstances...")),
              early.indexOf(QLatin1String("+[Logger setLogFile:]")));
    EXPECT_GE(early.indexOf(QLatin1String("NSBundle-checkForDuplicateRunningInstances...")), 0);

    const QStringList lines = Station::logLines();
    const QStringList steps = {QStringLiteral("    ===================================================="),
                               QStringLiteral("    | QAVO-Vantorel - v"),
                               QStringLiteral("-[AppDelegate applicationWillFinishLaunching:]"),
                               QStringLiteral("[dup-icon] LAUNCH (willFinishLaunching) BUILD "),
                               QStringLiteral("[dup-icon] LAUNCH (willFinishLaunching) route=not-watchdog("),
                               kFullyUp};
    int previous = -1;
    for (const QString& step : steps) {
        const int at = indexOf(lines, step);
        EXPECT_GT(at, previous) << step.toStdString();
        previous = at;
    }

    station.signal(SIGTERM);
    ASSERT_TRUE(station.waitForExit());
    EXPECT_EQ(station.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.process().exitCode(), 0);
    const QStringList after = Station::logLines();
    const int caught = indexOf(after, QStringLiteral("Caught Terminated ... terminating."));
    const int willTerminate = indexOf(after, QStringLiteral("-[AppDelegate applicationWillTerminate:]"));
    const int exitLine = indexOf(after, QStringLiteral("EXIT (applicationWillTerminate -- graceful;"));
    EXPECT_GT(caught, previous);
    EXPECT_GT(willTerminate, caught);
    EXPECT_GT(exitLine, willTerminate);

    // Every line that is not the banner has the logger's format.
    for (const QString& line : after) {
        if (line.isEmpty() || line.startsWith(QLatin1String("    ")))
            continue;
        EXPECT_TRUE(kLinePattern.match(line).hasMatch()) << line.toStdString();
    }
}

// An alert without a cancel button refuses to close; the termination signal ends the station all
// the same, in order.
TEST_F(StationTest, TerminationEndsTheStationWhileTheInstallHelperAlertIsOpen)
{
    Station station(m_bus.address(), {}, {{QStringLiteral("QAVO_HELPER_INSTALLER"), QStringLiteral("/bin/false")}});
    ASSERT_TRUE(Station::waitForLog(kFullyUp)) << station.standardError().toStdString();
    ASSERT_TRUE(waitUntilSupervised(station));
    // Logged on the main thread as the alert is made and shown, before any signal is acted on.
    ASSERT_TRUE(Station::waitForLog(QStringLiteral("Please install the helper tool now")));

    station.signal(SIGTERM);
    ASSERT_TRUE(station.waitForExit()) << "still running with the alert open";
    EXPECT_EQ(station.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.process().exitCode(), 0);
    const QStringList after = Station::logLines();
    EXPECT_GT(indexOf(after, QStringLiteral("EXIT (applicationWillTerminate -- graceful;")),
              indexOf(after, QStringLiteral("Caught Terminated ... terminating.")));
}

TEST_F(StationTest, CrashSignalsEndWithTheirNumberAndHangUpIsIgnored)
{
    Station station(m_bus.address());
    ASSERT_TRUE(Station::waitForLog(kFullyUp));
    ASSERT_TRUE(waitUntilSupervised(station));
    station.signal(SIGHUP);
    ASSERT_TRUE(Station::waitForLog(QStringLiteral("Caught Hangup ... ignoring.")));
    EXPECT_TRUE(station.isRunning());
    // A closed pipe does not end the station either.
    station.signal(SIGPIPE);
    station.signal(SIGSEGV);
    ASSERT_TRUE(station.waitForExit());
    EXPECT_EQ(station.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.process().exitCode(), SIGSEGV);
}

// A station that dies while its watchdog program runs comes back, marked as relaunched.
TEST_F(StationTest, KilledStationIsRelaunchedByItsWatchdog)
{
    Station station(m_bus.address());
    ASSERT_TRUE(Station::waitForLog(kFullyUp));
    ASSERT_TRUE(waitUntilSupervised(station));
    station.signal(SIGKILL);
    ASSERT_TRUE(station.waitForExit());
    ASSERT_TRUE(Station::waitForLog(kFullyUp, 2));
    const QStringList routes = Station::logLines().filter(QStringLiteral("route=WATCHDOG args="));
    ASSERT_EQ(routes.size(), 1);
    EXPECT_TRUE(routes[0].endsWith(QLatin1String("/bin/qavo-vantorel --autorelaunched"))) << routes[0].toStdString();
    // The throttle logs this just after the launch line that was waited for.
    EXPECT_TRUE(Station::waitForLog(QStringLiteral("automatically relaunched due to unexpected termination")));
}

// The second instance hands over to the first and leaves, over the session bus and, without one,
// over the runtime folder.
class SecondInstance : public StationTest, public testing::WithParamInterface<bool>
{
};

TEST_P(SecondInstance, HandsOverToTheRunningOneAndExits)
{
    const QString bus = GetParam() ? QString() : m_bus.address();
    Station first(bus);
    ASSERT_TRUE(Station::waitForLog(kFullyUp));
    Station second(bus);
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0);
    const QString secondError = second.standardError();
    EXPECT_TRUE(secondError.contains(QLatin1String("Another Instance of this app is already running...")));
    EXPECT_FALSE(secondError.contains(QLatin1String("+[Logger setLogFile:]")));
    EXPECT_TRUE(Station::waitForLog(QStringLiteral("another instance asked this one to come forward")));
    EXPECT_TRUE(first.isRunning());
    // Only the first instance ever wrote the log.
    EXPECT_EQ(Station::logLines().filter(kFullyUp).size(), 1);
    first.signal(SIGTERM);
    EXPECT_TRUE(first.waitForExit());
}

INSTANTIATE_TEST_SUITE_P(Channels, SecondInstance, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "WithoutBus" : "OverSessionBus"; });

TEST_F(StationTest, QuitRequestEndsAtOnceWithoutTheTerminationSequence)
{
    Station station(m_bus.address());
    ASSERT_TRUE(Station::waitForLog(kFullyUp));
    QDBusMessage quit = QDBusMessage::createMethodCall(QStringLiteral("com.vantorel.QAVO_Vantorel"),
                                                       QStringLiteral("/com/vantorel/Application"),
                                                       QStringLiteral("com.vantorel.Application"), QStringLiteral("Quit"));
    m_bus.connection().call(quit, QDBus::NoBlock);
    ASSERT_TRUE(station.waitForExit());
    EXPECT_EQ(station.process().exitCode(), 0);
    const QStringList lines = Station::logLines();
    EXPECT_GE(indexOf(lines, QStringLiteral("-[AppDelegate handleQuitEvent:withReplyEvent:]")), 0);
    EXPECT_LT(indexOf(lines, QStringLiteral("EXIT (applicationWillTerminate")), 0);
}

TEST_F(StationTest, OlderEditionRunningDoesNotStopTheNewOne)
{
    for (const QString& bus : {m_bus.address(), QString()}) {
        QavoTest::TestEnvironment environment;
        Station older(bus, {}, {{QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), QStringLiteral("com.vantorel.QAVO-XML")}});
        ASSERT_TRUE(Station::waitForLog(kFullyUp, 1, QStringLiteral("QAVO-XML")));
        Station newer(bus);
        ASSERT_TRUE(Station::waitForLog(kFullyUp)) << newer.standardError().toStdString();
        QThread::msleep(300);
        EXPECT_TRUE(older.isRunning());
        EXPECT_TRUE(newer.isRunning());
        // Quitting the newer one while it asks leaves the older one alone.
        newer.signal(SIGTERM);
        EXPECT_TRUE(newer.waitForExit());
        QThread::msleep(300);
        EXPECT_TRUE(older.isRunning());
        older.signal(SIGTERM);
        EXPECT_TRUE(older.waitForExit());
    }
}

// This process plays the newer edition (without a session bus, so over the runtime folder) and
// answers the question with its first button: the older edition is asked to quit, and quits.
TEST_F(StationTest, FirstAnswerQuitsTheOlderEdition)
{
    Station older(QString(), {}, {{QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), QStringLiteral("com.vantorel.QAVO-XML")}});
    ASSERT_TRUE(Station::waitForLog(kFullyUp, 1, QStringLiteral("QAVO-XML")));

    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QString askedAbout;
    MRVKLN_NSBundle::setOlderEditionPrompt([&](const QString& otherName, std::function<void(int)> answer) {
        askedAbout = otherName;
        answer(1);
    });
    MRVKLN_NSBundle::checkForDuplicateRunningInstances();
    if (!bus.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
    if (QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "this process met a session bus before";

    // The question comes once the main queue runs.
    QDeadlineTimer deadline(kStartTimeoutMs);
    while (askedAbout.isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(askedAbout, QStringLiteral("QAVO-XML"));
    ASSERT_TRUE(older.waitForExit());
    EXPECT_EQ(older.process().exitCode(), 0);
    EXPECT_GE(indexOf(Station::logLines(QStringLiteral("QAVO-XML")), QStringLiteral("-[AppDelegate handleQuitEvent:withReplyEvent:]")), 0);
    MRVKLN_NSBundle::setOlderEditionPrompt({});
}
