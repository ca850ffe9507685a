/*
 * Checks that the band runner splits a row count into consecutive bands and returns only when
 * every row is done. Both tests count visits per row in atomic counters, since bands may run on
 * several threads, and read the counters after run has returned. The first test goes through sizes
 * on one caller, the second nests runs inside bands on six callers.
 */
#include "BandRunner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

struct Split
{
    int rows;
    int rowsPerBand;
};

class BandRunnerSplits : public testing::TestWithParam<Split> {};

TEST_P(BandRunnerSplits, CoverEveryRowOnceInBandsOfTheSize)
{
    const auto [rows, rowsPerBand] = GetParam();
    const int size = std::max(1, rowsPerBand); // a size below one is taken as one
    // A negative row count must become zero here, since size_t(-3) would ask for a huge vector.
    std::vector<std::atomic<int>> hits(size_t(std::max(0, rows)));
    std::atomic<int> badBands{0};
    BandRunner::run(rows, rowsPerBand, [&](int first, int end) {
        // With 7 rows in bands of 3 the accepted bands are 0 to 3, 3 to 6 and the short 6 to 7,
        // end excluded.
        if (first % size != 0 || end != std::min(rows, first + size))
            ++badBands;
        for (int r = first; r < end; ++r)
            ++hits[size_t(r)];
    });
    EXPECT_EQ(badBands.load(), 0);
    for (int r = 0; r < rows; ++r)
        EXPECT_EQ(hits[size_t(r)].load(), 1) << "row " << r;
}

INSTANTIATE_TEST_SUITE_P(Sizes, BandRunnerSplits,
                         testing::Values(Split{0, 4}, Split{-3, 4}, Split{1, 1}, Split{1, 64}, Split{7, 3}, Split{100, 1},
                                         Split{1200, 20}, Split{1201, 64}, Split{5, 0}));

// Several callers at once, each with bands that run the band runner again inside: every call
// returns only when its own rows are all done.
TEST(BandRunner, CallsFromManyThreadsAndFromInsideBandsFinishTheirOwnRows)
{
    constexpr int kCallers = 6, kCalls = 30, kRows = 300, kInner = 10;
    // Each caller writes its own element and the sums are read after join, so plain ints are
    // enough.
    std::vector<int> failures(kCallers, 0);
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            for (int call = 0; call < kCalls; ++call) {
                std::vector<std::atomic<int>> hits(kRows * kInner);
                BandRunner::run(kRows, 7, [&](int first, int end) {
                    for (int r = first; r < end; ++r)
                        BandRunner::run(kInner, 3, [&](int innerFirst, int innerEnd) {
                            for (int i = innerFirst; i < innerEnd; ++i)
                                ++hits[size_t(r * kInner + i)];
                        });
                });
                // Checked straight after the outer run returns: a row still pending would show as
                // 0, a repeated one as 2.
                if (!std::all_of(hits.begin(), hits.end(), [](const std::atomic<int>& h) { return h.load() == 1; }))
                    ++failures[size_t(c)];
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    for (int c = 0; c < kCallers; ++c)
        EXPECT_EQ(failures[size_t(c)], 0) << "caller " << c;
}

} // namespace
