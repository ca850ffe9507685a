/*
 * Checks how a job is cut into bands, how a stage runs one worker per band, and what happens when
 * a thread cannot start or a band throws. Small subclasses with an empty run() expose the geometry
 * that the base constructor computes. MarkingWorker writes into a shared raster and records thread
 * ids, so a test can tell afterwards which band covered an element and which thread ran it. Stages
 * get a factory that builds worker i of n, and the same call is tried with and without a pool in
 * scope.
 */
#include "ZorvThread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

struct Band {
    int start, length;
};

// Reads the band straight after construction. run() is not called, so these fields must come from
// the constructor alone.
Band band1D(int index, int count, int size)
{
    struct Probe : ZorvThread {
        using ZorvThread::ZorvThread;
        void* run() override { return nullptr; }
    } probe(index, count, size);
    EXPECT_EQ(probe.width, 1);
    EXPECT_EQ(probe.height, probe.length);
    EXPECT_FALSE(probe.twoD);
    EXPECT_FALSE(probe.byRows);
    return {probe.start, probe.length};
}

// Marks every element of its band with its index and notes the thread it ran on.
class MarkingWorker : public ZorvThread {
public:
    MarkingWorker(int index, int count, int* raster, int size, std::thread::id* ranOn)
        : ZorvThread(index, count, size), m_index(index), m_raster(raster), m_ranOn(ranOn)
    {
    }
    void* run() override
    {
        // Writes index + 1 so that 0 still means an untouched element; worker 2 writes 3.
        for (int i = 0; i < length; ++i)
            m_raster[start + i] = m_index + 1;
        // Each index has its own slot, so workers can store their ids without a lock.
        m_ranOn[m_index] = std::this_thread::get_id();
        return nullptr;
    }

private:
    int m_index;
    // Both pointers are borrowed: the arrays must outlive the stage, and m_ranOn needs a slot for
    // each index.
    int* m_raster;
    std::thread::id* m_ranOn;
};

class RenderThreads : public testing::Test {
protected:
    // The thread count outlives a test, so it is put back to 1 even when an expectation failed.
    void TearDown() override { setZorvantaRenderThreads(1); }
};

} // namespace

TEST(ZorvThread, OneDimensionalBandsGiveTheRemainderToTheLast)
{
    struct Case {
        int size, count;
        std::vector<Band> bands;
    };
    // Bands have size / count elements, rounded down. For 10 over 3 that is 3, and the last band
    // takes 10 - 6 = 4. For 2 over 4 it is 0, so three bands are empty and the last does all the
    // work.
    const Case cases[] = {
        {10, 3, {{0, 3}, {3, 3}, {6, 4}}},
        {2, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 2}}},
        {7, 1, {{0, 7}}},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.count; ++i) {
            const Band b = band1D(i, c.count, c.size);
            EXPECT_EQ(b.start, c.bands[size_t(i)].start) << c.size << "/" << c.count << " #" << i;
            EXPECT_EQ(b.length, c.bands[size_t(i)].length) << c.size << "/" << c.count << " #" << i;
        }
    }
}

TEST(ZorvThread, RowAndColumnFormsSplitTheirAxis)
{
    struct Probe : ZorvThread {
        using ZorvThread::ZorvThread;
        void* run() override { return nullptr; }
    };
    // 100 / 3 gives 33 rows per band, so band 2 starts at 66 and keeps the remaining 34.
    const Probe rows(2, 3, 640, 100, true);   // last of three row bands
    EXPECT_EQ(rows.start, 66);
    EXPECT_EQ(rows.length, 34);
    EXPECT_EQ(rows.width, 640);
    EXPECT_EQ(rows.height, 34);
    EXPECT_TRUE(rows.twoD);
    // Only addresses are compared, so the array ends one pixel past the offset of 66 full rows.
    // Being static keeps its 42241 pixels off the stack.
    static pixeli raster[66 * 640 + 1];
    EXPECT_EQ(rows.getRasterOffset(raster), raster + 66 * 640);

    // 101 / 2 gives 50, so the second band starts at column 50 and is 51 wide. Its offset is 50
    // pixels within the first row, not whole rows.
    const Probe columns(1, 2, 101, 50, false);
    EXPECT_EQ(columns.start, 50);
    EXPECT_EQ(columns.width, 51);
    EXPECT_EQ(columns.height, 50);
    EXPECT_FALSE(columns.byRows);
    EXPECT_EQ(columns.getRasterOffset(raster), raster + 50);

    // A null raster must stay null for each pixel type. Adding the band offset would yield a
    // non-null pointer that a later null check would miss.
    EXPECT_EQ(rows.getRasterOffset(static_cast<pixeli*>(nullptr)), nullptr);
    EXPECT_EQ(rows.getRasterOffset(static_cast<pixelf*>(nullptr)), nullptr);
    EXPECT_EQ(rows.getRasterOffset(static_cast<pixel_bgr8*>(nullptr)), nullptr);
    EXPECT_EQ(rows.getRasterOffset(static_cast<unsigned char*>(nullptr)), nullptr);
}

TEST_F(RenderThreads, CountIsClampedAt32)
{
    setZorvantaRenderThreads(64);
    EXPECT_EQ(zorvantaRenderThreads(), 32);
    // Zero is stored as it is; the clamp works at the upper end.
    setZorvantaRenderThreads(0);
    EXPECT_EQ(zorvantaRenderThreads(), 0);
    setZorvantaRenderThreads(4);
    EXPECT_EQ(zorvantaRenderThreads(), 4);
}

TEST(ZorvThread, StageRunsEveryBandOnItsOwnWorker)
{
    constexpr int size = 1000, count = 6;
    std::vector<int> raster(size, 0);
    std::thread::id ranOn[count];
    runZorvStage(count, [&](int i, int n) { return new MarkingWorker(i, n, raster.data(), size, ranOn); });
    // Bands are 1000 / 6 = 166 long and the last starts at 830. Elements 996 to 999 divide to 6,
    // so std::min brings them back to band 5.
    for (int i = 0; i < size; ++i)
        ASSERT_EQ(raster[size_t(i)], std::min(i / (size / count), count - 1) + 1) << i;
    for (const std::thread::id& id : ranOn)
        EXPECT_NE(id, std::this_thread::get_id());
}

// With no address space left for a thread stack, pthread_create fails; the stage must still finish
// every band on the calling thread instead of waiting for threads that do not exist.
[[noreturn]] void runStageWithoutThreadStacks()
{
    // More workers than the C library keeps cached stacks for, so that some creations fail.
    constexpr int size = 320, count = 32;
    static int raster[size];
    static std::thread::id ranOn[count];
    // The first two fields of statm are the total and the resident size, both in pages; the limit
    // uses the total.
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            pages = 0;
        std::fclose(statm);
    }
    // The cap is the present address space plus 1 MiB, which leaves little room for new thread
    // stacks.
    const rlim_t limit = rlim_t(pages) * 4096 + (1u << 20);
    const rlimit cap{limit, limit};
    // Lowering the hard limit too means an unprivileged process cannot raise it again, so this has
    // to run in a process that is about to end.
    setrlimit(RLIMIT_AS, &cap);
    runZorvStage(count, [&](int i, int n) { return new MarkingWorker(i, n, raster, size, ranOn); });
    bool complete = true;
    for (int i = 0; i < size; ++i)
        complete = complete && raster[i] == i / (size / count) + 1;
    int onCaller = 0;
    for (const std::thread::id& id : ranOn)
        onCaller += id == std::this_thread::get_id();
    // The exit code carries the verdict to the parent. Success needs a complete raster and at
    // least one band run by the caller, which shows that a thread creation did fail.
    std::_Exit(complete && onCaller > 0 ? 0 : 1);
}

TEST(ZorvThread, WorkerWhoseThreadCannotStartRunsOnTheCaller)
{
    // The statement runs in a child process, so the memory cap does not touch the remaining tests.
    EXPECT_EXIT(runStageWithoutThreadStacks(), testing::ExitedWithCode(0), "");
}

TEST(ZorvThread, ExceptionEndsOnlyItsWorker)
{
    struct Throwing : ZorvThread {
        Throwing(int i, int n, int* hits) : ZorvThread(i, n, 4), m_hits(hits), m_index(i) {}
        void* run() override
        {
            if (m_index == 1)
                throw std::runtime_error("band failed");
            m_hits[m_index] = 1;
            return nullptr;
        }
        int* m_hits;
        int m_index;
    };
    int hits[4] = {};
    runZorvStage(4, [&](int i, int n) { return new Throwing(i, n, hits); });
    // Slots hold 0 or 1, so a sum of 3 means all three other bands finished.
    EXPECT_EQ(hits[0] + hits[2] + hits[3], 3);
    EXPECT_EQ(hits[1], 0);
}

TEST(ZorvThread, PoolKeepsItsThreadsAcrossStages)
{
    constexpr int size = 600, count = 4;
    std::vector<int> raster(size, 0);
    std::thread::id first[count], again[count];
    {
        // The pool makes itself current on construction, and the end of this block must undo that.
        ZorvWorkerPool pool(count);
        ASSERT_EQ(ZorvWorkerPool::current(), &pool);
        ASSERT_EQ(pool.size(), count);
        for (std::thread::id* ranOn : {first, again}) {
            // Cleared so that the second round cannot pass on marks left by the first.
            std::fill(raster.begin(), raster.end(), 0);
            EXPECT_TRUE(runZorvStage(count, [&](int i, int n) { return new MarkingWorker(i, n, raster.data(), size, ranOn); }));
            for (int i = 0; i < size; ++i)
                ASSERT_EQ(raster[size_t(i)], i / (size / count) + 1) << i;
        }
        for (int i = 0; i < count; ++i) {
            EXPECT_NE(first[i], std::this_thread::get_id());
            EXPECT_EQ(first[i], again[i]) << i;   // the same thread for the same band
        }

        // A failed band is reported and ends nothing else; a stage run by a pool thread, and one
        // with more workers than the pool, start threads of their own.
        std::vector<int> hits(count, 0);
        std::vector<int> inner(8 * count, 0);
        const bool complete = runZorvRows(count, 10, count, [&](int b, int, int) {
            if (b == 2)
                throw std::runtime_error("band failed");
            // A pool thread sees no current pool, so the nested stage does not wait for threads
            // that are busy running its parents.
            EXPECT_EQ(ZorvWorkerPool::current(), nullptr);
            EXPECT_TRUE(runZorvRows(8, 10, 8, [&](int k, int, int) { inner[size_t(b * 8 + k)] = 1; }));
            hits[size_t(b)] = 1;
        });
        EXPECT_FALSE(complete);
        EXPECT_EQ(hits, (std::vector<int>{1, 1, 0, 1}));
        // Band 2 throws before its nested stage starts, leaving 24 of the 32 slots set.
        EXPECT_EQ(std::count(inner.begin(), inner.end(), 1), 3 * 8);
        std::thread::id wide[2 * count];
        std::vector<int> wider(size, 0);
        EXPECT_TRUE(runZorvStage(2 * count, [&](int i, int n) { return new MarkingWorker(i, n, wider.data(), size, wide); }));
        // Eight bands of 75 elements: index 599 belongs to band 7, which writes 8.
        EXPECT_EQ(wider[size - 1], 2 * count);
    }
    EXPECT_EQ(ZorvWorkerPool::current(), nullptr);
}
