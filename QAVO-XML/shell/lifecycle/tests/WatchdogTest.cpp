// The watchdog: the real watchdog program supervising a small subject application that uses the
// shell's Watchdog, and the relaunch throttle's decisions.
#include "OrphanReaper.h"
#include "RunProcess.h"
#include "TestEnvironment.h"
#include "Watchdog.h"
#include "Watchdog_p.h"

#include "Defaults.h"
#include "Paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryFile>
#include <QThread>

#include <memory>
#include <optional>

#include <csignal>

namespace {

constexpr int kTimeoutMs = 20000;
const QByteArray kSubjectName = "qavo_watchdog_s";   // the kernel keeps 15 characters of a name
const QByteArray kWatchdogName = "qavo-watchdog";

QString subjectPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/qavo_watchdog_subject");
}

// One line of the record file: "<pid> <yes|no> <watchdog pid> <tag> | <arguments>".
struct Launch
{
    pid_t pid = 0;
    bool autorelaunched = false;
    pid_t watchdog = 0;
    QString tag;
    QStringList arguments;
};

class WatchdogProcessTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QFile::exists(subjectPath()));
        ASSERT_TRUE(QFile::exists(QDir(qEnvironmentVariable("QAVO_LIBEXEC_DIR")).filePath(QStringLiteral("qavo-watchdog"))));
        m_recordPath = QDir(m_environment->root()).filePath(QStringLiteral("launches.txt"));
        m_errors.open();
    }

    // Starts the subject as this test's child; its standard error goes to a file shared by every
    // relaunch (the watchdog program passes it on).
    void start(const QStringList& arguments)
    {
        m_subject = std::make_unique<QProcess>();
        m_subject->setStandardErrorFile(m_errors.fileName());
        m_subject->start(subjectPath(), QStringList{m_recordPath} + arguments);
        ASSERT_TRUE(m_subject->waitForStarted());
    }

    QList<Launch> launches() const
    {
        QList<Launch> result;
        QFile file(m_recordPath);
        if (!file.open(QIODevice::ReadOnly))
            return result;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QString head = line.section(QStringLiteral(" | "), 0, 0);
            const QStringList fields = head.split(QLatin1Char(' '));
            if (fields.size() < 4)
                continue;
            result.append({pid_t(fields[0].toInt()), fields[1] == QLatin1String("yes"), pid_t(fields[2].toInt()),
                           fields.mid(3).join(QLatin1Char(' ')), line.section(QStringLiteral(" | "), 1).split(QLatin1Char(' '))});
        }
        return result;
    }

    bool waitForLaunches(qsizetype count, int timeoutMs = kTimeoutMs) const
    {
        QDeadlineTimer deadline(timeoutMs);
        while (launches().size() < count) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(20);
        }
        return true;
    }

    static bool waitForEnd(pid_t pid, int timeoutMs = kTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!QavoTest::OrphanReaper::hasEnded(pid)) {
            if (deadline.hasExpired())
                return false;
            QThread::msleep(10);
        }
        return true;
    }

    // An adopted process's wait status once it has ended (and its parent, the watchdog program
    // that relaunched it, has ended too, handing it over to this process).
    static std::optional<int> waitForAdopted(pid_t pid, int timeoutMs = kTimeoutMs)
    {
        QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            const int status = QavoTest::OrphanReaper::reap(pid);
            if (status >= 0)
                return status;
            if (deadline.hasExpired())
                return std::nullopt;
            QThread::msleep(10);
        }
    }

    // No subject runs that this test did not start itself.
    static bool noRelaunchedSubject()
    {
        for (const auto& child : QavoTest::OrphanReaper::children()) {
            if (child.name == kSubjectName && child.state != 'Z')
                return false;
        }
        return true;
    }

    QString errors() const
    {
        QFile file(m_errors.fileName());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Checks a relaunch: marked once, with the original arguments kept.
    void expectRelaunchOf(const Launch& first, const Launch& second)
    {
        EXPECT_FALSE(first.autorelaunched);
        EXPECT_NE(first.watchdog, 0);
        EXPECT_TRUE(second.autorelaunched);
        EXPECT_NE(second.pid, first.pid);
        EXPECT_EQ(second.arguments, first.arguments + QStringList{QStringLiteral("--autorelaunched")});
    }

    void TearDown() override
    {
        m_subject.reset();
        QavoTest::OrphanReaper::killAll({kSubjectName, kWatchdogName});
    }

    std::unique_ptr<QavoTest::TestEnvironment> m_environment = std::make_unique<QavoTest::TestEnvironment>();
    QavoTest::OrphanReaper m_reaper{{kSubjectName, kWatchdogName}};
    QString m_recordPath;
    QTemporaryFile m_errors;
    std::unique_ptr<QProcess> m_subject;
};

struct EndCase
{
    const char* name;
    const char* mode;
    int signal;            // sent by the test; 0 when the subject ends by itself
    int exitCode;          // of the first subject
    bool relaunched;
};

class WatchdogEnds : public WatchdogProcessTest, public testing::WithParamInterface<EndCase>
{
};

TEST_P(WatchdogEnds, RelaunchesOnlyAfterAnUnplannedEnd)
{
    const EndCase c = GetParam();
    start({QString::fromLatin1(c.mode)});
    ASSERT_TRUE(waitForLaunches(1)) << errors().toStdString();
    const Launch first = launches().at(0);
    ASSERT_NE(first.watchdog, 0) << errors().toStdString();
    if (c.signal)
        ::kill(first.pid, c.signal);
    ASSERT_TRUE(m_subject->waitForFinished(kTimeoutMs));
    if (c.signal == SIGKILL) {
        EXPECT_EQ(m_subject->exitStatus(), QProcess::CrashExit);
    } else {
        EXPECT_EQ(m_subject->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(m_subject->exitCode(), c.exitCode);
    }

    if (c.relaunched) {
        ASSERT_TRUE(waitForLaunches(2)) << errors().toStdString();
        const Launch second = launches().at(1);
        expectRelaunchOf(first, second);
        EXPECT_EQ(second.tag, QStringLiteral("relaunched"));
        // The relaunched subject quits without a relaunch, and stops its own watchdog program.
        const std::optional<int> status = waitForAdopted(second.pid);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
        ASSERT_NE(second.watchdog, 0);
        EXPECT_TRUE(waitForEnd(second.watchdog));
    } else {
        // Once the watchdog program is gone, a relaunch it had started would be running by now.
        ASSERT_TRUE(waitForEnd(first.watchdog));
        EXPECT_TRUE(noRelaunchedSubject());
        EXPECT_EQ(launches().size(), 1);
        EXPECT_TRUE(errors().contains(QStringLiteral("watchdog has terminated with exit code 15"))) << errors().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WatchdogEnds,
    testing::Values(EndCase{"Kill", "signal", SIGKILL, 0, true}, EndCase{"Interrupt", "signal", SIGINT, SIGINT, true},
                    EndCase{"QuitAndRelaunch", "relaunch", 0, 0, true}, EndCase{"Terminate", "signal", SIGTERM, 0, false},
                    EndCase{"TerminateWithAnAlertOpen", "alert", SIGTERM, 0, false},
                    EndCase{"QuitCommand", "quit", 0, 0, false}, EndCase{"QuitEvent", "quitEvent", 0, 0, false}),
    [](const testing::TestParamInfo<EndCase>& info) { return info.param.name; });

// Four automatic relaunches in a row are supervised; the fifth within 30 seconds of the
// fourth-latest runs without the watchdog program, so its next end is final.
TEST_F(WatchdogProcessTest, FifthQuickRelaunchRunsUnsupervised)
{
    start({QStringLiteral("crash")});
    ASSERT_TRUE(waitForLaunches(6, 60000)) << errors().toStdString();
    const QList<Launch> all = launches();
    for (qsizetype i = 0; i < 5; ++i) {
        EXPECT_NE(all[i].watchdog, 0) << "launch " << i;
        EXPECT_EQ(all[i].autorelaunched, i > 0) << "launch " << i;
    }
    EXPECT_TRUE(all[5].autorelaunched);
    EXPECT_EQ(all[5].watchdog, 0);
    // A relaunch of a relaunch carries the mark once.
    for (qsizetype i = 1; i < all.size(); ++i)
        EXPECT_EQ(all[i].arguments, all[0].arguments + QStringList{QStringLiteral("--autorelaunched")}) << "launch " << i;
    const std::optional<int> status = waitForAdopted(all[5].pid);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_TRUE(noRelaunchedSubject());
    EXPECT_EQ(launches().size(), 6);
    EXPECT_TRUE(errors().contains(QStringLiteral("NOT setting auto-relaunch because interval since 4 previous launches is less than 30.0 sec (")))
        << errors().toStdString();

    // The five automatic relaunches are on record.
    Defaults defaults(Paths::kMainBundleIdentifier);
    EXPECT_EQ(defaults.arrayForKey(Watchdog::kRecentLaunchDatesKey).size(), 5);
}

TEST_F(WatchdogProcessTest, HungMainThreadEndsTheProcessAndItIsRelaunched)
{
    start({QStringLiteral("hang"), QStringLiteral("0.5")});
    ASSERT_TRUE(m_subject->waitForFinished(kTimeoutMs));
    EXPECT_EQ(m_subject->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_subject->exitCode(), 212);   // -44 as the parent sees it
    EXPECT_TRUE(errors().contains(QStringLiteral("!-!-!-!-!- Application Terminating -!-!-!-!-! (main queue unresponsive for 0.50 seconds)")))
        << errors().toStdString();
    ASSERT_TRUE(waitForLaunches(2)) << errors().toStdString();
    const QList<Launch> all = launches();
    EXPECT_EQ(all[0].tag, QStringLiteral("hanging"));
    expectRelaunchOf(all[0], all[1]);
    EXPECT_TRUE(waitForAdopted(all[1].pid).has_value());
}

// A suspended heartbeat forgives a blocked main thread; a modal window's own loop answers it.
class WatchdogForgives : public WatchdogProcessTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(WatchdogForgives, MainQueueHeldLongerThanTheFlatLine)
{
    start({QString::fromLatin1(GetParam()), QStringLiteral("0.5")});
    ASSERT_TRUE(m_subject->waitForFinished(kTimeoutMs));
    EXPECT_EQ(m_subject->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_subject->exitCode(), 0) << errors().toStdString();
    ASSERT_EQ(launches().size(), 1);
    EXPECT_EQ(launches().at(0).tag, QStringLiteral("survived"));
    EXPECT_FALSE(errors().contains(QStringLiteral("Application Terminating")));
}

INSTANTIATE_TEST_SUITE_P(Heartbeat, WatchdogForgives, testing::Values("suspended", "modal"));

// The census sees this application's other instance under the same identity, and not one running
// under another identity.
TEST_F(WatchdogProcessTest, CensusCountsInstancesOfTheSameIdentity)
{
    // An identity of this test's own: subjects of tests running beside it are not counted.
    const QString identity = QStringLiteral("com.vantorel.census-test-%1").arg(QCoreApplication::applicationPid());
    const auto underIdentity = [](const QString& name) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), name);
        return environment;
    };
    QProcess other;
    other.setProcessEnvironment(underIdentity(identity));
    other.setStandardErrorFile(m_errors.fileName());
    other.start(subjectPath(), {m_recordPath, QStringLiteral("wait")});
    QProcess processor;
    processor.setProcessEnvironment(underIdentity(identity + QStringLiteral("-processor")));
    processor.start(subjectPath(), {m_recordPath, QStringLiteral("wait")});
    ASSERT_TRUE(waitForLaunches(2));

    qputenv("QAVO_BUNDLE_IDENTIFIER", identity.toUtf8());
    start({QStringLiteral("census")});
    qunsetenv("QAVO_BUNDLE_IDENTIFIER");
    ASSERT_TRUE(m_subject->waitForFinished(kTimeoutMs));
    ASSERT_TRUE(waitForLaunches(3));
    const Launch census = launches().at(2);
    const QString text = census.tag + QStringLiteral(" | ") + census.arguments.join(QLatin1Char(' '));
    EXPECT_TRUE(text.startsWith(QStringLiteral("census: 2 total, 1 OTHER | %1 | ").arg(identity))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("{pid=%1 SELF launched=").arg(census.pid))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("{pid=%1 *OTHER* launched=").arg(other.processId()))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("pid=%1 ").arg(processor.processId())));
    EXPECT_TRUE(text.contains(QStringLiteral("terminated=no}")));
    other.kill();
    processor.kill();
    other.waitForFinished();
    processor.waitForFinished();
}

// The watchdog program refuses what it cannot watch, and says so.
TEST(WatchdogProgram, RefusesWhatItCannotWatch)
{
    const QString program = QDir(qEnvironmentVariable("QAVO_LIBEXEC_DIR")).filePath(QStringLiteral("qavo-watchdog"));
    struct Case
    {
        QStringList arguments;
        int exitCode;
        const char* message;
    };
    for (const Case& c : {Case{{}, 2, "usage: qavo-watchdog <process id>"}, Case{{QStringLiteral("12x")}, 2, "usage:"},
                          Case{{QStringLiteral("1"), QStringLiteral("2")}, 2, "usage:"},
                          // No process has this id (above the kernel's limit).
                          Case{{QStringLiteral("2147483647")}, 1, "process 2147483647 cannot be watched"}}) {
        const QavoTest::ProcessResult result = QavoTest::runProcess(program, c.arguments, 10000);
        EXPECT_TRUE(result.started);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_TRUE(result.standardError.contains(c.message)) << result.standardError.constData();
    }
}

// The throttle's decisions, without starting anything.
struct ThrottleCase
{
    const char* name;
    bool autorelaunched;
    QList<int> secondsAgo;   // the recorded relaunches, oldest first; -1 records something not a date
    unsigned count;
    std::optional<bool> escape;   // none: no escape block
    bool supervised;
    double escapeInterval;   // the interval the escape block is asked with (-1: not asked)
};

class WatchdogThrottle : public testing::TestWithParam<ThrottleCase>
{
protected:
    QavoTest::TestEnvironment m_environment;
};

TEST_P(WatchdogThrottle, DecidesAndRecords)
{
    const ThrottleCase c = GetParam();
    Defaults defaults(QStringLiteral("com.vantorel.watchdog-test"));
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    QVariantList stored;
    for (int ago : c.secondsAgo)
        stored.append(ago < 0 ? QVariant(QStringLiteral("not a date")) : QVariant(now.addSecs(-ago)));
    defaults.setObject(Watchdog::kRecentLaunchDatesKey, stored);

    double askedWith = -1;
    std::function<bool(unsigned, double)> escape;
    if (c.escape) {
        escape = [&, answer = *c.escape](unsigned count, double interval) {
            EXPECT_EQ(count, c.count);
            askedWith = interval;
            return answer;
        };
    }
    QStringList arguments{QStringLiteral("qavo-vantorel")};
    if (c.autorelaunched)
        arguments.append(QStringLiteral("--autorelaunched"));
    EXPECT_EQ(WatchdogPrivate::relaunchThrottle(arguments, now, c.count, 30.0, escape, defaults), c.supervised);
    EXPECT_DOUBLE_EQ(askedWith, c.escapeInterval);

    // An ordinary launch forgets every relaunch; an automatic one is added to the record.
    Defaults reread(QStringLiteral("com.vantorel.watchdog-test"));
    const QVariantList recorded = reread.arrayForKey(Watchdog::kRecentLaunchDatesKey);
    if (!c.autorelaunched && c.count != 0) {
        EXPECT_TRUE(recorded.isEmpty());
    } else {
        ASSERT_EQ(recorded.size(), stored.size() + 1);
        EXPECT_EQ(recorded.mid(0, stored.size()), stored);
        EXPECT_EQ(recorded.last().toDateTime(), now);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WatchdogThrottle,
    testing::Values(ThrottleCase{"OrdinaryLaunchClears", false, {20, 15, 10, 5}, 4, false, true, -1},
                    ThrottleCase{"FewerThanCount", true, {15, 10, 5}, 4, false, true, -1},
                    ThrottleCase{"FourthLatestTooRecent", true, {40, 20, 15, 10, 5}, 4, false, false, 20},
                    ThrottleCase{"EscapeAllows", true, {20, 15, 10, 5}, 4, true, true, 20},
                    ThrottleCase{"NoEscapeBlock", true, {20, 15, 10, 5}, 4, std::nullopt, false, -1},
                    ThrottleCase{"FourthLatestLongAgo", true, {5, 31, 15, 10, 5}, 4, false, true, -1},
                    ThrottleCase{"NotADate", true, {-1, 15, 10, 5}, 4, false, true, -1},
                    ThrottleCase{"CountZeroAsksAlways", false, {}, 0, false, false, 30},
                    ThrottleCase{"CountZeroEscapeAllows", true, {100}, 0, true, true, 30}),
    [](const testing::TestParamInfo<ThrottleCase>& info) { return info.param.name; });

} // namespace
