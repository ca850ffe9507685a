/*
 * Checks delayed blocks, interval timers whose block answers with the wait until its next run, and
 * triggers that fire when the user has been idle long enough. Main-queue blocks run only while the
 * test spins the event loop, so a test spins until an expected run and then for a fixed time to
 * catch one too many. Blocks on other queues report through atomics. Idle time comes from a
 * replaceable source, which FakeSession holds for its own lifetime.
 */
#include "MRVKLN_Timer.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_UserIdleTime.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <memory>

TEST(MRVKLN_Timer, AfterDelayRunsOnceOnTheQueueAfterTheDelay)
{
    QElapsedTimer clock;
    clock.start();
    qint64 ranAfter = -1;
    MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(0.2, [&] { ranAfter = clock.elapsed(); });
    ASSERT_TRUE(spinUntil([&] { return ranAfter >= 0; }));
    // The 10 ms below the asked 200 leave room for a timer that fires slightly early.
    EXPECT_GE(ranAfter, 190);

    const DispatchQueue queue = MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("delay"));
    std::atomic<bool> onQueue{false}, ran{false};
    MRVKLN_Timer::afterDelay(0.05, queue, [&] {
        // Stored before the flag the test waits for, so it is final once that flag is seen.
        onQueue = MRVKLN_Dispatch::isCurrentQueue(queue);
        ran = true;
    });
    ASSERT_TRUE(spinUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onQueue);
}

TEST(MRVKLN_Timer, IntervalRepeatsUntilTheBlockAnswersZero)
{
    QObject owner;
    int runs = 0;
    MRVKLN_Timer::performAtIntervalOnMainQueue(&owner, [&](QObject* seen) {
        EXPECT_EQ(seen, &owner);
        // Runs one and two ask for another 20 ms; the third answers 0.0 and ends the timer.
        return ++runs < 3 ? 0.02 : 0.0;
    });
    ASSERT_TRUE(spinUntil([&] { return runs == 3; }));
    spinFor(200);
    EXPECT_EQ(runs, 3);

    int once = 0;
    MRVKLN_Timer::performAtIntervalOnMainQueue(&owner, [&](QObject*) { ++once; return 0.0; });
    ASSERT_TRUE(spinUntil([&] { return once == 1; }));
    spinFor(100);
    EXPECT_EQ(once, 1);
}

TEST(MRVKLN_Timer, WaitOfZeroNeverRunsTheBlock)
{
    QObject owner;
    int runs = 0;
    // The last argument is the wait before the first run. Zero there means no start at all,
    // whatever the block would answer.
    MRVKLN_Timer::performAtIntervalOnMainQueue(&owner, [&](QObject*) { ++runs; return 0.01; }, 0.0);
    spinFor(200);
    EXPECT_EQ(runs, 0);
}

TEST(MRVKLN_Timer, IntervalTimerStopsAfterItsOwnerIsDestroyed)
{
    auto owner = std::make_unique<QObject>();
    std::atomic<int> runs{0};
    MRVKLN_Timer::performAtIntervalOnGlobalQueue(owner.get(), [&](QObject*) { ++runs; return 0.02; }, 0.02);
    ASSERT_TRUE(spinUntil([&] { return runs >= 3; }));
    owner.reset();
    const int atRelease = runs;
    spinFor(300);
    // A step that was already scheduled may still run once.
    EXPECT_LE(runs.load(), atRelease + 1);
}

namespace {

// A session whose idle time the test sets.
struct FakeSession
{
    std::atomic<double> idleSeconds{0};
    FakeSession() { MRVKLN_UserIdleTime::setSource([this] { return idleSeconds.load(); }); }
    // An empty source hands the idle time back to the session.
    ~FakeSession() { MRVKLN_UserIdleTime::setSource({}); }
};

} // namespace

TEST(MRVKLN_Timer, IdleTriggerRunsAtOnceOnTheCallingThreadWhenAlreadyIdle)
{
    FakeSession session;
    session.idleSeconds = 100;
    QObject owner;
    const DispatchQueue queue = MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("idle"));
    QThread* ranOn = nullptr;
    // 100 idle seconds already exceed the 5 asked for, so the block runs inside this call and the
    // queue is not used.
    MRVKLN_Timer::whenUserInactive(&owner, 5, queue, [&] { ranOn = QThread::currentThread(); });
    EXPECT_EQ(ranOn, QThread::currentThread());
}

TEST(MRVKLN_Timer, IdleTriggerRunsOncePerIdleSpell)
{
    FakeSession session;
    session.idleSeconds = 0;
    auto owner = std::make_unique<QObject>();
    int runs = 0;
    MRVKLN_Timer::whenUserInactiveOnMainQueuePerformBlock(owner.get(), 0.1, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    session.idleSeconds = 1;   // idle long enough from now on
    ASSERT_TRUE(spinUntil([&] { return runs == 1; }));
    spinFor(350);              // still the same idle spell
    EXPECT_EQ(runs, 1);
    session.idleSeconds = 0;   // input seen
    // The trigger must notice the activity in this time, or the next idle value would count as the
    // same spell.
    spinFor(250);
    session.idleSeconds = 1;   // a new spell
    ASSERT_TRUE(spinUntil([&] { return runs == 2; }));
    owner.reset();
    session.idleSeconds = 0;
    spinFor(250);
    session.idleSeconds = 1;
    spinFor(350);
    EXPECT_EQ(runs, 2);
}
