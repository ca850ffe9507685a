#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <vector>

namespace {

// Calls the coalescer at the given offsets (seconds) from the main queue and records when, measured
// from the first call, the block ran.
std::vector<double> runBurst(const QString& key, qint64 mode, double wait, const std::vector<double>& offsets,
                             size_t expectedRuns, double observeSeconds)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<double> runs;
    for (double offset : offsets) {
        spinUntil([&] { return clock.elapsed() >= offset * 1000; });
        MRVKLN_Coalesce::runOnceForKey(key, DispatchQueue(), wait, mode, [&] {
            EXPECT_TRUE(MRVKLN_Dispatch::isMainQueue());
            runs.push_back(clock.elapsed() / 1000.0);
        });
    }
    spinUntil([&] { return runs.size() >= expectedRuns; });
    // Stay until the burst has surely ended, so that extra runs would be seen.
    spinUntil([&] { return clock.elapsed() >= observeSeconds * 1000; });
    return runs;
}

} // namespace

TEST(MRVKLN_Coalesce, AfterWaitingRunsOnceAfterTheBurst)
{
    const auto runs = runBurst(QStringLiteral("test.after"), 2, 0.5, {0, 0.3, 0.6}, 1, 2.0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_GE(runs[0], 1.05);
    EXPECT_LT(runs[0], 1.9);
}

TEST(MRVKLN_Coalesce, CollectingForRunsAtTheFirstCallOnly)
{
    const auto runs = runBurst(QStringLiteral("test.collect"), 1, 0.5, {0, 0.3, 0.6, 1.2 + 0.5}, 2, 2.6);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_LT(runs[0], 0.3);
    // The call after the burst ended (1.1 s) starts a new one and runs at once.
    EXPECT_GE(runs[1], 1.7);
    EXPECT_LT(runs[1], 2.0);
}

TEST(MRVKLN_Coalesce, BeforeAndAfterWithOneCallRunsTwice)
{
    const auto runs = runBurst(QStringLiteral("test.both"), 3, 0.5, {0}, 2, 1.5);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_LT(runs[0], 0.3);
    EXPECT_GE(runs[1], 0.45);
}

TEST(MRVKLN_Coalesce, EqualKeysFromDifferentCallersShareOneBurst)
{
    int first = 0, second = 0;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("test.shared"), DispatchQueue(), 0.3, [&] { ++first; });
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("test.shared"), DispatchQueue(), 0.3, [&] { ++second; });
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("test.other"), DispatchQueue(), 0.3, [&] { ++first; });
    ASSERT_TRUE(spinUntil([&] { return first + second >= 2; }));
    spinFor(600);
    // The burst of "test.shared" ran once (the latest caller's block), "test.other" once.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}

TEST(MRVKLN_Coalesce, RunsOnTheGivenQueue)
{
    const DispatchQueue queue = MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("coalesce.target"));
    std::atomic<bool> onQueue{false}, ran{false};
    MRVKLN_Coalesce::runOnceForKeyCollectingFor(QStringLiteral("test.queue"), queue, 0.1, [&] {
        onQueue = MRVKLN_Dispatch::isCurrentQueue(queue);
        ran = true;
    });
    ASSERT_TRUE(spinUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onQueue);
}
