/*
 * Checks how blocks are run on queues: at once, synchronously, asynchronously, on the main queue
 * and one at a time, and how code can ask which queue it is on. The tests run on the main thread,
 * so anything sent there asynchronously needs spinUntil to let the event loop turn. Blocks capture
 * locals by reference, which is why tests with asynchronous blocks wait for them before returning.
 * The time interval conversions are checked at the end.
 */
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_TimeInterval.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <mutex>
#include <vector>

TEST(MRVKLN_Dispatch, NoQueueRunsAtOnceOnTheCallingThread)
{
    // A default-constructed DispatchQueue stands for no queue. The flags are read straight after
    // the calls, so the blocks must have finished by then.
    bool syncRan = false, inlineRan = false;
    MRVKLN_Dispatch::performSyncOnQueue(DispatchQueue(), [&] { syncRan = QThread::currentThread() == qApp->thread(); });
    MRVKLN_Dispatch::performInlineOnQueue(DispatchQueue(), [&] { inlineRan = QThread::currentThread() == qApp->thread(); });
    EXPECT_TRUE(syncRan);
    EXPECT_TRUE(inlineRan);
}

TEST(MRVKLN_Dispatch, SyncOntoTheQueueItRunsOnDoesNotDeadlock)
{
    // A plain synchronous call onto a serial queue from its own block would wait for that block to
    // end, which it cannot do. The nested calls must run in place instead, giving 1, 2, 3, 4 on
    // both kinds of queue.
    for (const DispatchQueue& queue : {MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("nested")),
                                       MRVKLN_Dispatch::dispatchQueueConcurrentWithDebugLabel(QStringLiteral("nested.c"))}) {
        std::vector<int> order;
        MRVKLN_Dispatch::performSyncOnQueue(queue, [&] {
            order.push_back(1);
            EXPECT_TRUE(MRVKLN_Dispatch::isCurrentQueue(queue));
            MRVKLN_Dispatch::performSyncOnQueue(queue, [&] { order.push_back(2); });
            MRVKLN_Dispatch::performInlineOnQueue(queue, [&] { order.push_back(3); });
            order.push_back(4);
        });
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    }
}

TEST(MRVKLN_Dispatch, QueuesKnowWhetherCodeRunsOnThem)
{
    const DispatchQueue a = MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("a"));
    const DispatchQueue b = MRVKLN_Dispatch::dispatchQueueSerial();
    EXPECT_TRUE(MRVKLN_Dispatch::isMainQueue());
    EXPECT_FALSE(MRVKLN_Dispatch::isCurrentQueue(a));
    // Each flag starts at the opposite of the expected answer, so a block that did not run fails
    // the test.
    bool onA = false, onB = true, main = true;
    a.sync([&] {
        onA = MRVKLN_Dispatch::isCurrentQueue(a);
        onB = MRVKLN_Dispatch::isCurrentQueue(b);
        main = MRVKLN_Dispatch::isMainQueue();
    });
    EXPECT_TRUE(onA);
    EXPECT_FALSE(onB);
    EXPECT_FALSE(main);
    EXPECT_EQ(a.label(), QByteArray("a"));
    EXPECT_TRUE(b.label().isEmpty());
    EXPECT_EQ(MRVKLN_Dispatch::dispatchQueueSpecificKeyIdentity(), MRVKLN_Dispatch::dispatchQueueSpecificKeyIdentity());
}

TEST(MRVKLN_Dispatch, MainQueueForms)
{
    // Async from the main queue still waits for a later turn; inline and sync run at once.
    std::vector<int> order;
    MRVKLN_Dispatch::performAsyncOnMainQueue([&] { order.push_back(3); });
    MRVKLN_Dispatch::performInlineOnMainQueue([&] { order.push_back(1); });
    MRVKLN_Dispatch::performSyncOnMainQueue([&] { order.push_back(2); });
    // Block 3 was sent first but is still missing here, because no event loop turn has happened
    // since.
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));

    // From a worker, sync waits for the main thread to run the block.
    std::atomic<bool> ranOnMain{false}, done{false};
    MRVKLN_Dispatch::performAsyncGlobal([&] {
        MRVKLN_Dispatch::performSyncOnMainQueue([&] { ranOnMain = MRVKLN_Dispatch::isMainQueue(); });
        done = true;
    });
    // The worker is blocked until the main thread runs its inner block, so the main thread must
    // keep processing events here; a plain wait would leave both stuck.
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain);
}

TEST(MRVKLN_Dispatch, OneAtATimeBlocksNeverOverlap)
{
    std::atomic<int> running{0}, maxRunning{0}, finished{0};
    std::mutex orderMutex;
    std::vector<int> order;
    constexpr int kBlocks = 40;
    for (int i = 0; i < kBlocks; ++i) {
        MRVKLN_Dispatch::performOneAtATimeAsync([&, i] {
            // Counts the blocks running at this moment, this one included. An overlap would make
            // it 2, and the sleep below gives a second block time to show up.
            const int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            QThread::usleep(200);
            {
                std::lock_guard lock(orderMutex);
                order.push_back(i);
            }
            --running;
            ++finished;
        });
    }
    // Queued behind the 40 blocks, so it runs when all have finished. It also keeps this function
    // from returning while they still use its locals.
    MRVKLN_Dispatch::performOneAtATimeSync([&] { EXPECT_EQ(finished.load(), kBlocks); });
    EXPECT_EQ(maxRunning.load(), 1);
    std::vector<int> expected(kBlocks);
    for (int i = 0; i < kBlocks; ++i)
        expected[size_t(i)] = i;
    EXPECT_EQ(order, expected);
}

// The negative cases separate truncation from rounding down: -119 seconds are -1.98 minutes, which
// gives -1 and not -2. 604799 seconds are one short of a week and give 0.
TEST(MRVKLN_TimeInterval, ConversionsTruncateTowardZero)
{
    EXPECT_EQ(minutesFromTimeInterval(119), 1);
    EXPECT_EQ(minutesFromTimeInterval(-119), -1);
    EXPECT_EQ(hoursFromTimeInterval(7199), 1);
    EXPECT_EQ(daysFromTimeInterval(-86401), -1);
    EXPECT_EQ(weeksFromTimeInterval(604799), 0);
    EXPECT_DOUBLE_EQ(timeIntervalFromMinutes(2), 120);
    EXPECT_DOUBLE_EQ(timeIntervalFromHours(1.5), 5400);
    EXPECT_DOUBLE_EQ(timeIntervalFromDays(1), 86400);
    EXPECT_DOUBLE_EQ(timeIntervalFromWeeks(1), 604800);
}
