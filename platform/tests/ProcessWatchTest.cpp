// Watching a process that is not our child until it ends, and signalling it through the watch.
#include "ProcessWatch.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>

#include <csignal>

#include <sys/types.h>
#include <unistd.h>

namespace {

// A detached sleeper: its parent is not this process, as with a program started by bundle identifier.
qint64 startSleeper()
{
    qint64 pid = 0;
    EXPECT_TRUE(QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, QString(), &pid));
    return pid;
}

bool isRunning(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

} // namespace

TEST(ProcessWatch, ReportsTheEndOfAKilledProcessOnce)
{
    const qint64 pid = startSleeper();
    ASSERT_GT(pid, 0);
    ProcessWatch watch(pid);
    QSignalSpy ended(&watch, &ProcessWatch::terminated);
    spinFor(100);
    EXPECT_FALSE(watch.isTerminated());
    EXPECT_EQ(ended.count(), 0);

    ::kill(pid_t(pid), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return ended.count() == 1; }));
    EXPECT_TRUE(watch.isTerminated());
    spinFor(100);
    EXPECT_EQ(ended.count(), 1);
    // An ended process is never signalled (its id may already be another's).
    EXPECT_FALSE(watch.sendSignal(SIGTERM));
}

TEST(ProcessWatch, SendsTheSignalToTheWatchedProcess)
{
    const qint64 pid = startSleeper();
    ASSERT_GT(pid, 0);
    ProcessWatch watch(pid);
    QSignalSpy ended(&watch, &ProcessWatch::terminated);
    EXPECT_TRUE(watch.sendSignal(SIGTERM));
    ASSERT_TRUE(spinUntil([&] { return ended.count() == 1; }));
    EXPECT_TRUE(spinUntil([&] { return !isRunning(pid) || watch.isTerminated(); }));
}

TEST(ProcessWatch, AProcessAlreadyGoneIsReportedEndedAfterConnecting)
{
    const qint64 pid = startSleeper();
    ASSERT_GT(pid, 0);
    ::kill(pid_t(pid), SIGKILL);
    // Reaped by its parent (the init process or a subreaper), the id then names nothing.
    ASSERT_TRUE(spinUntil([&] { return !isRunning(pid); }));

    ProcessWatch watch(pid);
    QSignalSpy ended(&watch, &ProcessWatch::terminated);
    EXPECT_TRUE(watch.isTerminated());
    ASSERT_TRUE(spinUntil([&] { return ended.count() == 1; }));
    EXPECT_FALSE(watch.sendSignal(SIGTERM));

    ProcessWatch none(0);
    EXPECT_TRUE(none.isTerminated());
}
