/*
 * Exercises DispatchQueue from outside: ordering, barriers, nested sync, per-queue values, labels,
 * timed blocks, throwing blocks and queue lifetime. Blocks report through local variables captured
 * by reference, so a test waits for its blocks by a sync, a group wait, a gate or a spin before it
 * reads the results or lets those locals go. TestGate holds blocks back to build a known backlog,
 * while Arrivals proves that a number of blocks got somewhere. The test body runs on the main
 * thread, so blocks for the main queue need either a spin or a sync to get their turn.
 */
#include "DispatchGroup.h"
#include "DispatchQueue.h"
#include "SpinUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Upper bound for one wait, in milliseconds. Group waits take seconds, hence the division by
// 1000.0 at those calls, which gives 10.0.
constexpr int kDispatchQueueTimeoutMs = 10000;

// A gate blocks run into until the test opens it.
class TestGate
{
public:
    void open()
    {
        std::lock_guard lock(m_mutex);   // notified under the lock: the waiter may destroy us next
        m_open = true;
        m_condition.notify_all();
    }
    // Returns false if the gate is still closed after the timeout, so a block held here cannot
    // hang the run forever. The predicate also covers a gate opened before the wait began: the
    // call then returns true at once. The gate never closes again.
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::milliseconds(kDispatchQueueTimeoutMs), [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
};

// Counts arrivals; wait() answers whether the expected number arrived in time.
class Arrivals
{
public:
    // The count is never reset, so one object serves one round of arrivals. Arrivals beyond the
    // expected number still satisfy wait(), because it compares with >=.
    explicit Arrivals(int expected) : m_expected(expected) {}
    void arrive()
    {
        std::lock_guard lock(m_mutex);
        ++m_count;
        m_condition.notify_all();
    }
    bool wait()
    {
        std::unique_lock lock(m_mutex);
        return m_condition.wait_for(lock, std::chrono::milliseconds(kDispatchQueueTimeoutMs),
                                    [this] { return m_count >= m_expected; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_count = 0;
    const int m_expected;
};

// Needs a live QCoreApplication, since its instance is dereferenced.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

TEST(DispatchQueue, SerialRunsInOrderOneAtATime)
{
    DispatchQueue queue = DispatchQueue::serial("test.serial");
    std::vector<int> order;   // touched only by the queue's blocks
    // Each block raises this on entry and lowers it on exit. Blocks that overlapped could see 2
    // here, and the maximum would keep that.
    std::atomic_int inside{0};
    std::atomic_int mostInside{0};
    for (int i = 0; i < 500; ++i) {
        queue.async([&, i] {
            const int now = ++inside;
            mostInside = std::max(mostInside.load(), now);
            order.push_back(i);
            --inside;
        });
    }
    queue.sync([] {});   // runs after everything submitted before it
    // Stops the test on a wrong size, so that the loop below cannot index past the end.
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_EQ(mostInside.load(), 1);
}

TEST(DispatchQueue, SerialQueuesTakeTurnsFairly)
{
    // A queue with a long backlog does not hold up a queue submitted to later.
    DispatchQueue busy = DispatchQueue::serial("test.busy");
    DispatchQueue other = DispatchQueue::serial("test.other");
    TestGate release;
    std::atomic_int busyDone{0};
    // This first block occupies the serial queue until the gate opens, which keeps the 100
    // increments behind it pending.
    busy.async([&] { release.wait(); });
    for (int i = 0; i < 100; ++i)
        busy.async([&] { ++busyDone; });
    Arrivals otherRan(1);
    other.async([&] { otherRan.arrive(); });
    EXPECT_TRUE(otherRan.wait());
    // Still zero although the other queue's block has already run: it overtook a backlog submitted
    // earlier to a different queue.
    EXPECT_EQ(busyDone.load(), 0);
    release.open();
    // The queue is serial, so when this empty block has run all 100 increments are finished.
    busy.sync([] {});
    EXPECT_EQ(busyDone.load(), 100);
}

TEST(DispatchQueue, ConcurrentRunsBlocksSideBySide)
{
    DispatchQueue queue = DispatchQueue::concurrent("test.concurrent");
    constexpr int kBlocks = 4;
    // Every block announces itself and then waits for the other three. If the queue ran them one
    // after another, the first would wait alone until its timeout and would not be counted in
    // sawAll.
    Arrivals allInside(kBlocks);
    std::atomic_int sawAll{0};
    DispatchGroup group;
    for (int i = 0; i < kBlocks; ++i) {
        group.async(queue, [&] {
            allInside.arrive();
            // Only possible when every block runs at the same time.
            if (allInside.wait())
                ++sawAll;
        });
    }
    ASSERT_TRUE(group.wait(kDispatchQueueTimeoutMs / 1000.0));
    EXPECT_EQ(sawAll.load(), kBlocks);
}

TEST(DispatchQueue, BarrierRunsAlone)
{
    DispatchQueue queue = DispatchQueue::concurrent("test.barrier");
    constexpr int kBefore = 4;
    TestGate release;
    // Lets the test submit the barrier only when all four earlier blocks are running, not merely
    // queued.
    Arrivals beforeStarted(kBefore);
    std::atomic_int beforeDone{0};
    std::atomic_bool barrierStarted{false};
    std::atomic_bool barrierDone{false};
    std::atomic_int beforeDoneSeenByBarrier{-1};
    std::atomic_int afterSawBarrierDone{0};
    std::atomic_int inside{0};
    std::atomic_int insideSeenByBarrier{-1};

    for (int i = 0; i < kBefore; ++i) {
        queue.async([&] {
            ++inside;
            beforeStarted.arrive();
            release.wait();
            // Both counters change before the block returns, so a barrier that waits for earlier
            // blocks to finish must see inside at 0 and beforeDone at 4.
            --inside;
            ++beforeDone;
        });
    }
    ASSERT_TRUE(beforeStarted.wait());
    queue.asyncBarrier([&] {
        // The snapshot is taken inside the barrier and checked later on the test thread.
        // barrierDone is set last, so a later block that sees it true knows the barrier's work is
        // complete.
        barrierStarted = true;
        insideSeenByBarrier = inside.load();
        beforeDoneSeenByBarrier = beforeDone.load();
        barrierDone = true;
    });
    DispatchGroup after;
    for (int i = 0; i < 8; ++i) {
        // Submitted behind the barrier while the gate is still closed. A block that slipped past
        // the barrier would find barrierDone false and leave the final count below 8.
        after.async(queue, [&] {
            if (barrierDone)
                ++afterSawBarrierDone;
        });
    }
    EXPECT_FALSE(barrierStarted.load()) << "barrier started while earlier blocks still ran";
    release.open();
    // Waiting for the later blocks is enough to make every result final, because they run after
    // the barrier and the barrier runs after the first four.
    ASSERT_TRUE(after.wait(kDispatchQueueTimeoutMs / 1000.0));
    EXPECT_EQ(insideSeenByBarrier.load(), 0);
    EXPECT_EQ(beforeDoneSeenByBarrier.load(), kBefore);
    EXPECT_EQ(afterSawBarrierDone.load(), 8);

    // A synchronous barrier waits for the blocks before it too.
    std::atomic_int count{0};
    for (int i = 0; i < 50; ++i)
        queue.async([&] { ++count; });
    int seen = -1;
    // A plain int suffices, since the call returns only after the block has run.
    queue.syncBarrier([&] { seen = count.load(); });
    EXPECT_EQ(seen, 50);
}

TEST(DispatchQueue, SyncFromAnotherQueueAndOnItself)
{
    DispatchQueue outer = DispatchQueue::serial("test.outer");
    DispatchQueue inner = DispatchQueue::serial("test.inner");
    DispatchQueue concurrent = DispatchQueue::concurrent("test.concurrent-self");
    QByteArray innerLabel, afterLabel, selfLabel;
    bool ranOnItself = false;
    bool barrierOnItself = false;
    outer.sync([&] {
        // Checks nesting in both directions: the inner block sees its own queue's label, and once
        // it returns the enclosing block sees the outer label again.
        inner.sync([&] { innerLabel = DispatchQueue::currentLabel(); });
        afterLabel = DispatchQueue::currentLabel();
        // Waiting for one's own queue would never end; it runs at once instead.
        outer.sync([&] {
            ranOnItself = true;
            selfLabel = DispatchQueue::currentLabel();
        });
    });
    // A barrier that waited for earlier blocks would here wait for the very block that submitted
    // it, so it too has to run in place.
    concurrent.sync([&] { concurrent.syncBarrier([&] { barrierOnItself = true; }); });
    EXPECT_EQ(innerLabel, "test.inner");
    EXPECT_EQ(afterLabel, "test.outer");
    EXPECT_TRUE(ranOnItself);
    EXPECT_EQ(selfLabel, "test.outer");
    EXPECT_TRUE(barrierOnItself);
}

TEST(DispatchQueue, SpecificValuesFollowTheCurrentQueue)
{
    static const char kKey = 0;   // the address is the key
    // The numbers are never read. The test compares addresses, which show which queue a value came
    // from.
    int valueA = 1, valueB = 2;
    DispatchQueue a = DispatchQueue::serial("test.specific.a");
    DispatchQueue b = DispatchQueue::concurrent("test.specific.b");
    a.setSpecific(&kKey, &valueA);
    b.setSpecific(&kKey, &valueB);
    EXPECT_EQ(a.specific(&kKey), &valueA);
    EXPECT_EQ(b.specific(&kKey), &valueB);
    EXPECT_EQ(DispatchQueue::serial("test.specific.none").specific(&kKey), nullptr);

    // Synchronous blocks see the queue they were given to, whichever thread runs them.
    void* seenFromMainThread = nullptr;
    a.sync([&] { seenFromMainThread = DispatchQueue::getSpecific(&kKey); });
    EXPECT_EQ(seenFromMainThread, &valueA);

    void* onB = nullptr;
    void* inSync = nullptr;
    void* afterSync = nullptr;
    void* inBarrier = nullptr;
    DispatchGroup group;
    // Follows one block on b through a sync to a and back: the lookup gives b's value, then a's,
    // then b's again.
    group.async(b, [&] {
        onB = DispatchQueue::getSpecific(&kKey);
        a.sync([&] { inSync = DispatchQueue::getSpecific(&kKey); });
        afterSync = DispatchQueue::getSpecific(&kKey);
    });
    ASSERT_TRUE(group.wait(kDispatchQueueTimeoutMs / 1000.0));
    b.syncBarrier([&] { inBarrier = DispatchQueue::getSpecific(&kKey); });
    EXPECT_EQ(onB, &valueB);
    EXPECT_EQ(inSync, &valueA);
    EXPECT_EQ(afterSync, &valueB);
    EXPECT_EQ(inBarrier, &valueB);

    // No queue, no value; removing a value.
    void* onPlainThread = &valueA;
    // The variable starts out non-null, so finding nullptr afterwards proves the lookup ran and
    // returned no value. The join makes the read below well ordered.
    std::thread([&] { onPlainThread = DispatchQueue::getSpecific(&kKey); }).join();
    EXPECT_EQ(onPlainThread, nullptr);
    // Storing nullptr under a key reads back the same as never having set it.
    a.setSpecific(&kKey, nullptr);
    EXPECT_EQ(a.specific(&kKey), nullptr);
}

TEST(DispatchQueue, IdentityTagTellsWhichQueueCodeRunsOn)
{
    static const char kIdentityKey = 0;
    // Tags a queue with its own identity. The handle is passed by value, yet the tag is found
    // later through the queue itself, since copies of a handle refer to one queue.
    const auto tagged = [](DispatchQueue queue) {
        queue.setSpecific(&kIdentityKey, queue.identity());
        return queue;
    };
    // True when the innermost current queue carries this queue's identity. A block on the
    // concurrent queue nested in a sync on the serial one therefore does not count as running on
    // the serial queue.
    const auto runsOn = [](const DispatchQueue& queue) {
        return DispatchQueue::getSpecific(&kIdentityKey) == queue.identity();
    };
    DispatchQueue serial = tagged(DispatchQueue::serial("test.identity.serial"));
    DispatchQueue concurrent = tagged(DispatchQueue::concurrent("test.identity.concurrent"));
    DispatchQueue main = tagged(DispatchQueue::main());
    EXPECT_NE(serial.identity(), concurrent.identity());
    EXPECT_EQ(main.identity(), DispatchQueue::main().identity());

    bool onSerial = false, notOnConcurrent = false, onConcurrentInside = false, mainHere = false;
    serial.sync([&] {
        onSerial = runsOn(serial);
        notOnConcurrent = !runsOn(concurrent);
        concurrent.sync([&] { onConcurrentInside = runsOn(concurrent) && !runsOn(serial); });
    });
    // Called outside any block: plain code on the main thread counts as running on the main queue.
    mainHere = runsOn(main);
    EXPECT_TRUE(onSerial);
    EXPECT_TRUE(notOnConcurrent);
    EXPECT_TRUE(onConcurrentInside);
    EXPECT_TRUE(mainHere);
    // The main queue is shared by the whole process, so the tag is taken off again rather than
    // left for later tests.
    main.setSpecific(&kIdentityKey, nullptr);
}

TEST(DispatchQueue, MainQueueSpecificValueIsSeenOnTheMainThread)
{
    static const char kKey = 0;
    int tag = 7;
    DispatchQueue::main().setSpecific(&kKey, &tag);
    EXPECT_EQ(DispatchQueue::getSpecific(&kKey), &tag);   // the test body runs on the main thread
    void* fromWorker = nullptr;
    void* fromMainBlock = nullptr;
    // The main thread is waiting in this outer sync while the block inside asks for the main
    // queue. The nested sync must therefore complete without the test body getting back to an
    // event loop.
    DispatchQueue::serial("test.main-specific").sync([&] {
        fromWorker = DispatchQueue::getSpecific(&kKey);
        DispatchQueue::main().sync([&] { fromMainBlock = DispatchQueue::getSpecific(&kKey); });
    });
    EXPECT_EQ(fromWorker, nullptr);
    EXPECT_EQ(fromMainBlock, &tag);
    // The stored pointer refers to a local variable, so it must be removed before the test
    // returns.
    DispatchQueue::main().setSpecific(&kKey, nullptr);
}

TEST(DispatchQueue, CurrentLabel)
{
    struct Case
    {
        DispatchQueue queue;
        QByteArray label;
    };
    // Covers named, unnamed and global queues. The arguments 12345 and 0 get the same label as 21,
    // so they fall back to the default queue.
    const std::vector<Case> cases = {
        {DispatchQueue::serial("com.example.serial"), "com.example.serial"},
        {DispatchQueue::concurrent("com.example.concurrent"), "com.example.concurrent"},
        {DispatchQueue::serial(), ""},
        {DispatchQueue::global(21), "com.apple.root.default-qos"},
        {DispatchQueue::global(25), "com.apple.root.user-initiated-qos"},
        {DispatchQueue::global(12345), "com.apple.root.default-qos"},
        {DispatchQueue::global(0), "com.apple.root.default-qos"},
    };
    for (const Case& c : cases) {
        // A starting value that no case expects tells an empty label, as for the unnamed serial
        // queue, from a block that never wrote one.
        QByteArray seen = "unset";
        DispatchGroup group;
        group.async(c.queue, [&] { seen = DispatchQueue::currentLabel(); });
        ASSERT_TRUE(group.wait(kDispatchQueueTimeoutMs / 1000.0));
        EXPECT_EQ(seen, c.label);
        EXPECT_EQ(c.queue.label(), c.label);
    }
    // Equality follows the queue and not the label: asking twice for the same global queue gives
    // equal handles, while two serial queues both labelled "x" differ.
    EXPECT_EQ(DispatchQueue::global(25), DispatchQueue::global(25));
    EXPECT_NE(DispatchQueue::serial("x"), DispatchQueue::serial("x"));
    EXPECT_EQ(DispatchQueue::currentLabel(), "com.apple.main-thread");
    EXPECT_EQ(DispatchQueue::main().label(), "com.apple.main-thread");
    QByteArray onPlainThread = "unset";
    std::thread([&] { onPlainThread = DispatchQueue::currentLabel(); }).join();
    EXPECT_EQ(onPlainThread, "");
}

TEST(DispatchQueue, MainQueueRunsOnTheMainThreadInOrder)
{
    constexpr int kBlocks = 200;
    std::vector<int> order;   // touched only on the main thread
    std::atomic_int offMain{0};
    QByteArray label;
    // Submitting from a background queue makes every block cross threads. One loop submits them
    // all, so the expected order is well defined.
    DispatchQueue::global().async([&] {
        for (int i = 0; i < kBlocks; ++i) {
            DispatchQueue::main().async([&, i] {
                if (!onMainThread())
                    ++offMain;
                if (i == 0)
                    label = DispatchQueue::currentLabel();
                order.push_back(i);
            });
        }
    });
    // Spins rather than blocks, because the submitted blocks need this thread to run. Each block
    // appends to order as its last step, so at 200 entries the label and the offMain count are
    // final as well.
    ASSERT_TRUE(spinUntil([&] { return order.size() == kBlocks; }));
    for (int i = 0; i < kBlocks; ++i)
        ASSERT_EQ(order[i], i);
    EXPECT_EQ(offMain.load(), 0);
    EXPECT_EQ(label, "com.apple.main-thread");
}

TEST(DispatchQueue, MainQueueSyncWaitsForTheMainThread)
{
    std::atomic_bool ranOnMain{false};
    std::atomic_bool returnedAfterRun{false};
    std::atomic_bool done{false};
    // Submitted with async so that the main thread is free to spin below and serve the sync made
    // from the queue.
    DispatchQueue::serial("test.main-sync").async([&] {
        DispatchQueue::main().sync([&] { ranOnMain = onMainThread(); });
        returnedAfterRun = ranOnMain.load();
        // Set last, so that the spin ends only when the other two flags are written and the block
        // no longer touches this test's locals.
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain.load());
    EXPECT_TRUE(returnedAfterRun.load());

    // On the main thread itself sync runs at once; async always waits for a later turn.
    bool ranInline = false;
    DispatchQueue::main().sync([&] { ranInline = true; });
    EXPECT_TRUE(ranInline);
    bool deferred = false;
    DispatchQueue::main().async([&] { deferred = true; });
    EXPECT_FALSE(deferred);
    EXPECT_TRUE(spinUntil([&] { return deferred; }));
}

TEST(DispatchQueue, AfterRunsInDeadlineOrderNotBeforeItsTime)
{
    // One executed block: its id, the delay asked for, and the time it ran in seconds since start.
    struct Run
    {
        int id;
        double delay;
        double at;
    };
    DispatchQueue queue = DispatchQueue::serial("test.after");
    std::vector<Run> runs;   // touched only on the queue
    DispatchGroup group;
    const auto start = std::chrono::steady_clock::now();
    // Submitted out of deadline order on purpose. Without stalls the ids run as 0, 5, 1, 2, 4, 3:
    // the negative delay counts as zero and keeps its place behind 0, and the two 0.040 delays
    // keep submission order.
    const std::vector<std::pair<int, double>> plan = {{3, 0.060}, {1, 0.020}, {2, 0.040}, {4, 0.040},
                                                      {0, 0.0}, {5, -1.0}};
    // Deadlines count from each call. A loaded machine can stall between reading the clock and the
    // call, so each deadline is known within a window: the clock read just before and just after.
    struct Deadline
    {
        int id;
        double earliest, latest;
    };
    std::vector<Deadline> deadlines;
    for (const auto& [id, delay] : plan) {
        const std::chrono::duration<double> before = std::chrono::steady_clock::now() - start;
        // Entered before submitting, because a block due at once could otherwise leave first, and
        // an unmatched leave is ignored.
        group.enter();
        // The id and delay are structured bindings, so they are copied into named captures, which
        // C++17 needs for a lambda.
        queue.after(delay, [&, id = id, delay = delay] {
            const std::chrono::duration<double> at = std::chrono::steady_clock::now() - start;
            runs.push_back({id, delay, at.count()});
            // Leaving after the append means the wait below sees every entry in runs.
            group.leave();
        });
        const std::chrono::duration<double> after = std::chrono::steady_clock::now() - start;
        // For example, clock reads of 0.001 and 0.002 around a call with delay 0.040 put its
        // deadline between 0.041 and 0.042.
        deadlines.push_back({id, before.count() + std::max(delay, 0.0), after.count() + std::max(delay, 0.0)});
    }
    ASSERT_TRUE(group.wait(kDispatchQueueTimeoutMs / 1000.0));
    ASSERT_EQ(runs.size(), plan.size());
    std::map<int, size_t> position;
    for (size_t i = 0; i < runs.size(); ++i) {
        position[runs[i].id] = i;
        // The time is measured from start, which precedes every call, so a block that honours its
        // delay can never show less than that delay.
        EXPECT_GE(runs[i].at, runs[i].delay) << "block " << runs[i].id << " ran early";
    }
    // A block whose deadline surely came first ran first; so did one submitted earlier with no later
    // delay (blocks due at once keep their order, equal delays keep submission order).
    for (size_t a = 0; a < deadlines.size(); ++a) {
        for (size_t b = 0; b < deadlines.size(); ++b) {
            // Strictly separate windows are required. Windows that overlap say nothing about which
            // deadline came first, so such a pair is skipped unless the next condition holds.
            const bool surelyEarlier = deadlines[a].latest < deadlines[b].earliest;
            // Ids 2 and 4 both have 0.040 and 2 was submitted first, so 2 must precede 4. Id 3 was
            // submitted before 1, but 0.060 is not <= 0.020, so this rule does not apply to them.
            // A block is never compared with itself, as a < b fails.
            const bool submittedFirst = a < b && std::max(plan[a].second, 0.0) <= std::max(plan[b].second, 0.0);
            if (surelyEarlier || submittedFirst) {
                EXPECT_LT(position[deadlines[a].id], position[deadlines[b].id])
                    << "block " << deadlines[a].id << " should run before block " << deadlines[b].id;
            }
        }
    }

    // The main queue too.
    bool ran = false;
    DispatchQueue::main().after(0.01, [&] { ran = onMainThread(); });
    EXPECT_TRUE(spinUntil([&] { return ran; }));
}

TEST(DispatchQueue, ThrowingBlockDoesNotStopTheQueue)
{
    DispatchQueue queue = DispatchQueue::serial("test.throwing");
    // One block throws a standard exception and the next a plain int, so the queue has to contain
    // any type and not just std::exception.
    queue.async([] { throw std::runtime_error("deliberate"); });
    queue.async([] { throw 42; });
    bool ranAfter = false;
    queue.sync([&] { ranAfter = true; });
    EXPECT_TRUE(ranAfter);
    bool syncThrew = false;
    try {
        // An exception in a synchronous block stays inside the queue as well and does not reach
        // the caller.
        queue.sync([] { throw std::runtime_error("deliberate in sync"); });
    } catch (...) {
        syncThrew = true;
    }
    EXPECT_FALSE(syncThrew);
    // Flips the flag back to show that the queue still runs blocks after one threw in a sync.
    queue.sync([&] { ranAfter = false; });
    EXPECT_FALSE(ranAfter);
}

TEST(DispatchQueue, PendingBlocksKeepTheQueueAlive)
{
    Arrivals ran(101);
    TestGate release;
    {
        DispatchQueue queue = DispatchQueue::serial("test.dropped");
        // Holds the serial queue until the gate opens, which happens after the scope ends, so the
        // blocks behind it are still pending when the handle goes.
        queue.async([&] {
            release.wait();
            ran.arrive();
        });
        for (int i = 0; i < 100; ++i)
            queue.async([&] { ran.arrive(); });
        queue.after(0.01, [&] { ran.arrive(); });
    }   // last handle gone
    release.open();
    EXPECT_TRUE(ran.wait());
    Arrivals delayed(1);
    // The temporary handle dies at the end of this statement, before the delay has passed, so the
    // timed block alone has to keep the queue going.
    DispatchQueue::serial("test.dropped.after").after(0.01, [&] { delayed.arrive(); });
    EXPECT_TRUE(delayed.wait());
}

TEST(DispatchQueue, BlockedWorkersDoNotStarveOtherQueues)
{
    // More blocks wait (in sync and in group waits) than the pool's usual thread count; the queue
    // that would release them still gets a thread.
    const int waiters = 3 * std::max(4, 2 * QThread::idealThreadCount());
    DispatchQueue waiting = DispatchQueue::concurrent("test.waiting");
    DispatchQueue releaser = DispatchQueue::serial("test.releaser");
    DispatchGroup held;
    // Entered before any waiter starts; with an empty group the waits would return at once and
    // block nothing.
    held.enter();
    DispatchGroup finished;
    for (int i = 0; i < waiters; ++i) {
        // Odd blocks wait on the group directly, even ones through a sync on one serial queue,
        // where they also line up behind each other. With 8 ideal threads there are 3 * 16 = 48
        // waiters, 24 of each kind.
        finished.async(waiting, [&, i] {
            if (i % 2)
                held.wait();
            else
                releaser.sync([&] { held.wait(); });
        });
    }
    // The only call that lets the waiters go. It sits on a queue of its own and comes due after 50
    // ms, so it needs a thread while the others are blocked.
    DispatchQueue::serial("test.release").after(0.05, [&] { held.leave(); });
    EXPECT_TRUE(finished.wait(kDispatchQueueTimeoutMs / 1000.0));
}

TEST(DispatchQueue, NullQueueDropsBlocks)
{
    DispatchQueue null;
    EXPECT_TRUE(null.isNull());
    bool ran = false;
    null.async([&] { ran = true; });
    // On a null queue sync returns without running the block, so a caller must not count on
    // results the block would have set.
    null.sync([&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_EQ(null.label(), QByteArray());
    EXPECT_EQ(null, DispatchQueue());
}
