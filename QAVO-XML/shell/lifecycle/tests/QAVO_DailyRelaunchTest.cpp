// The daily relaunch: when it falls due, and that it never ends a job in the middle.
#include "QAVO_DailyRelaunch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

namespace {

// Runs the event loop until the condition holds, or returns false at the deadline. The tests fix
// the relaunch's clock just short of 06:26, so a real timer falls due within 100 ms, and spin here
// until it has acted. A fake queue then files its job by hand, and the shared list of events shows
// in which order filing and relaunching happened.
bool spinRelaunchUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QTimer tick;
    // WaitForMoreEvents blocks while nothing happens; this tick wakes it every 5 ms so that the
    // condition and the deadline are looked at again.
    tick.start(5);
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Lets every event already queued run, without waiting for anything new.
void drainEvents()
{
    // Several rounds, because an event handled in one round may queue another for the next.
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
}

QDateTime localTime(int hour, int minute, int second, int msec = 0)
{
    return QDateTime(QDate(2026, 3, 10), QTime(hour, minute, second, msec));
}

// Stands in for the processor's job queue: a job runs until the test files it.
struct FakeJobQueue
{
    bool processing = false;
    std::vector<std::function<void()>> waiting;
    // Must be set before fileJob(), which writes through it unchecked.
    QStringList* events = nullptr;

    QAVO_JobActivity activity()
    {
        // Both functions hold this queue's address, so the queue must outlive whoever keeps them.
        return {[this] { return processing; }, [this](std::function<void()> filed) { waiting.push_back(std::move(filed)); }};
    }
    void fileJob()
    {
        // Cleared before the callbacks run, so one that asks again at once finds no job in
        // progress.
        processing = false;
        events->append(QStringLiteral("filed"));
        // The list is emptied before the loop: a callback that registers again goes into the new
        // list, not the one being walked.
        for (auto& filed : std::exchange(waiting, {}))
            filed();
    }
};

} // namespace

struct DelayCase
{
    QTime now;
    qint64 expectedMs;
};

class RelaunchDelay : public testing::TestWithParam<DelayCase> {};

TEST_P(RelaunchDelay, NextClockTime)
{
    const auto [now, expected] = GetParam();
    EXPECT_EQ(QAVO_DailyRelaunch::delayUntil(QDateTime(QDate(2026, 3, 10), now), 6, 26), expected);
}

// At 06:26 exactly the next time is a full day off, not zero; one second later it is 86,399,000
// ms. From 23:00 it is 7 h 26 min, across midnight.
INSTANTIATE_TEST_SUITE_P(At0626, RelaunchDelay,
                         testing::Values(DelayCase{QTime(6, 25), 60'000}, DelayCase{QTime(6, 26), 86'400'000},
                                         DelayCase{QTime(6, 26, 1), 86'399'000},
                                         DelayCase{QTime(23, 0), (7 * 3600 + 26 * 60) * 1000LL},
                                         DelayCase{QTime(0, 0), (6 * 3600 + 26 * 60) * 1000LL}));

TEST(QAVO_DailyRelaunch, RunsAtItsTimeWhenNoJobIsProcessed)
{
    QStringList events;
    FakeJobQueue queue{false, {}, &events};
    QAVO_DailyRelaunch relaunch([] { return localTime(6, 25, 59, 900); }, [&] { return queue.activity(); });
    relaunch.arm(6, 26, [&] { events.append(QStringLiteral("relaunch")); });
    EXPECT_TRUE(relaunch.isArmed());
    ASSERT_TRUE(spinRelaunchUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList{QStringLiteral("relaunch")});
    EXPECT_FALSE(relaunch.isArmed());
    EXPECT_FALSE(relaunch.isPending());
}

TEST(QAVO_DailyRelaunch, ArmedLongBeforeItsTimeDoesNotRun)
{
    bool ran = false;
    // The fixed clock stands exactly at the set time, so a delay wrongly taken as zero would fire
    // while the events drain.
    QAVO_DailyRelaunch relaunch([] { return localTime(6, 26, 0); }, nullptr);
    relaunch.arm(6, 26, [&] { ran = true; });
    drainEvents();
    EXPECT_TRUE(relaunch.isArmed());
    EXPECT_FALSE(ran);
}

TEST(QAVO_DailyRelaunch, WaitsUntilTheJobInProgressIsFiled)
{
    QStringList events;
    FakeJobQueue queue{true, {}, &events};
    QAVO_DailyRelaunch relaunch([] { return localTime(6, 25, 59, 950); }, [&] { return queue.activity(); });
    relaunch.arm(6, 26, [&] { events.append(QStringLiteral("relaunch")); });

    // Pending means that the time has come but a job holds the relaunch back.
    ASSERT_TRUE(spinRelaunchUntil([&] { return relaunch.isPending(); }));
    drainEvents();
    EXPECT_TRUE(events.isEmpty()) << "relaunched while the job was still processing";
    EXPECT_EQ(queue.waiting.size(), 1u);

    queue.fileJob();
    ASSERT_TRUE(spinRelaunchUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (QStringList{QStringLiteral("filed"), QStringLiteral("relaunch")}));
    EXPECT_FALSE(relaunch.isPending());
}

TEST(QAVO_DailyRelaunch, WaitsAgainForAJobStartedBeforeItWasAsked)
{
    QStringList events;
    FakeJobQueue queue{true, {}, &events};
    QAVO_DailyRelaunch relaunch([] { return localTime(6, 25, 59, 950); }, [&] { return queue.activity(); });
    relaunch.arm(6, 26, [&] { events.append(QStringLiteral("relaunch")); });
    ASSERT_TRUE(spinRelaunchUntil([&] { return !queue.waiting.empty(); }));

    queue.fileJob();
    // Set before the event loop runs again. A relaunch decided inside the filed callback would
    // have seen an idle queue and run; the test needs it to ask again later.
    queue.processing = true;   // a queue that ignored the pending relaunch took its next job
    // Filing emptied the list, so an entry here is a second registration.
    ASSERT_TRUE(spinRelaunchUntil([&] { return !queue.waiting.empty(); }));
    EXPECT_EQ(events, QStringList{QStringLiteral("filed")});

    queue.fileJob();
    ASSERT_TRUE(spinRelaunchUntil([&] { return events.size() == 3; }));
    EXPECT_EQ(events.last(), QStringLiteral("relaunch"));
}

TEST(QAVO_DailyRelaunch, FiledAfterTheRelaunchWasReleasedDoesNothing)
{
    QStringList events;
    FakeJobQueue queue{true, {}, &events};
    auto relaunch = std::make_unique<QAVO_DailyRelaunch>([] { return localTime(6, 25, 59, 950); },
                                                         [&] { return queue.activity(); });
    relaunch->arm(6, 26, [&] { events.append(QStringLiteral("relaunch")); });
    ASSERT_TRUE(spinRelaunchUntil([&] { return !queue.waiting.empty(); }));
    // The queue still holds the callback of the destroyed object; calling it must neither relaunch
    // nor touch that object.
    relaunch.reset();
    queue.fileJob();
    drainEvents();
    EXPECT_EQ(events, QStringList{QStringLiteral("filed")});
}
