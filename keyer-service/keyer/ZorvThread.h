#pragma once

// Worker threads of the keyer's pixel stages and the two keyer-wide settings every stage reads:
// the worker-thread count and the allocate/free pair of working buffers.

#include "HugePages.h"
#include "fixcoef.h"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

struct zorv_memory_funcs {
    void* (*alloc)(size_t size);
    void (*free)(void* pointer);
};

// The keyer's allocate/free pair; every working buffer comes from it and goes back to it.
extern zorv_memory_funcs* gZorvCB;

inline constexpr int kZorvMaxThreads = 32;

// Stores the worker-thread count, at most 32; below 2 every stage runs on the caller's thread.
void setZorvantaRenderThreads(int n);
// The current worker-thread count.
int zorvantaRenderThreads();
// Copies the two functions of funcs into the keyer's pair. Call before any buffer is obtained.
void zorvanta_memory_funcs_callback(const zorv_memory_funcs* funcs);

// A working buffer of count elements from the pair, or null. Photo-sized buffers are advised for
// huge pages: their first-touch page faults would cost more than the stage's work on them.
template <typename T>
T* zorvAllocate(size_t count)
{
    T* buffer = static_cast<T*>(gZorvCB->alloc(count * sizeof(T)));
    LargeBuffer::adviseHugePages(buffer, count * sizeof(T));
    return buffer;
}
inline void zorvFree(void* pointer)
{
    if (pointer)
        gZorvCB->free(pointer);
}

// A working buffer of count elements from the pair, given back when it goes out of scope. Null
// when the pair could not give it.
template <typename T>
class ZorvScratch {
public:
    ZorvScratch() = default;
    explicit ZorvScratch(size_t count) : m_data(zorvAllocate<T>(count)) {}
    ~ZorvScratch() { zorvFree(m_data); }
    ZorvScratch(const ZorvScratch&) = delete;
    ZorvScratch& operator=(const ZorvScratch&) = delete;

    // Gives back the buffer held and obtains one of count elements; answers whether it was had.
    bool reset(size_t count)
    {
        zorvFree(m_data);
        m_data = zorvAllocate<T>(count);
        return m_data != nullptr;
    }
    T* get() const { return m_data; }
    T& operator[](size_t i) const { return m_data[i]; }
    explicit operator bool() const { return m_data != nullptr; }

private:
    T* m_data = nullptr;
};

// One worker of a stage: a band of a raster, run on its own thread.
class ZorvThread {
public:
    // 1-D form: size elements split into count bands.
    ZorvThread(int index, int count, int size);
    // Row form (byRows) splits height, column form splits width.
    ZorvThread(int index, int count, int width, int height, bool byRows);
    virtual ~ZorvThread();

    ZorvThread(const ZorvThread&) = delete;
    ZorvThread& operator=(const ZorvThread&) = delete;

    // The worker's job on its band; every worker returns 0.
    virtual void* run() = 0;

    pixeli* getRasterOffset(pixeli* p) const { return p ? p + offset() : nullptr; }
    pixelf* getRasterOffset(pixelf* p) const { return p ? p + offset() : nullptr; }
    pixel_bgr8* getRasterOffset(pixel_bgr8* p) const { return p ? p + offset() : nullptr; }
    unsigned char* getRasterOffset(unsigned char* p) const { return p ? p + offset() : nullptr; }

    static void* ZorvThreadCallbackFunc(void* arg);
    // Creates the thread; answers pthread_create's result (0 when the thread runs).
    int StartThread();
    // Joins the thread if one was started; the exit value is discarded.
    void WaitForExit();

    uint64_t status = 0;
    pthread_t handle{};
    bool isStarted = false;
    bool failed = false;   // the job ended with an exception: its band is not complete
    int start = 0;
    int length = 0;
    int width = 1;
    int height = 0;
    bool twoD = false;
    bool byRows = false;

private:
    ptrdiff_t offset() const { return byRows ? ptrdiff_t(start) * width : ptrdiff_t(start); }
};

// Runs a worker's job on the calling thread, with the same exception rule as its thread entry.
void runZorvWorkerInline(ZorvThread* worker);

// For tests of the stages: called before each worker's job, on whatever thread runs it; a fault that
// throws ends that worker as an exception of its job would (a band out of memory). None by default.
using ZorvWorkerFault = void (*)(const ZorvThread& worker);
void setZorvWorkerFault(ZorvWorkerFault fault);

// Worker threads kept for the stages of one call that runs several in a row: while a pool lives on
// a thread, the stages that thread runs give their workers to the pool's threads instead of starting
// threads of their own (starting them costs more than many a stage's work). Stages run by the pool's
// threads themselves start threads as usual.
class ZorvWorkerPool {
public:
    // Starts count threads (at most kZorvMaxThreads; fewer when some cannot be started) and becomes
    // the calling thread's pool until it goes.
    explicit ZorvWorkerPool(int count);
    ~ZorvWorkerPool();
    ZorvWorkerPool(const ZorvWorkerPool&) = delete;
    ZorvWorkerPool& operator=(const ZorvWorkerPool&) = delete;

    // The calling thread's pool, or null.
    static ZorvWorkerPool* current();
    // The threads that run.
    int size() const { return m_started; }
    // Runs workers[i] on thread i for i in 0..count-1 (count <= size()) and returns when all ended,
    // with the exception rule of a worker's thread.
    void run(ZorvThread* const* workers, int count);

private:
    struct Shared;
    struct Start;
    static void* threadMain(void* arg);

    Shared* m_shared;
    pthread_t m_threads[kZorvMaxThreads] = {};
    int m_started = 0;
    ZorvWorkerPool* m_previous;
};

// Runs one stage: worker i = make(i, count) for i in 0..count-1, started in index order, then
// joined and deleted in index order. A worker whose thread cannot be created runs its band on the
// calling thread instead, so the stage never waits for a thread that does not exist. An exception
// ends only its own worker; the answer is false when a band did not complete. With a pool on the
// calling thread (ZorvWorkerPool) and no more workers than its threads, every worker is made first
// and worker i runs on pool thread i.
template <typename Make>
bool runZorvStage(int count, Make make)
{
    if (count > kZorvMaxThreads)
        count = kZorvMaxThreads;
    ZorvThread* workers[kZorvMaxThreads] = {};
    if (ZorvWorkerPool* pool = ZorvWorkerPool::current(); pool && count <= pool->size()) {
        try {
            for (int i = 0; i < count; ++i)
                workers[i] = make(i, count);
        } catch (...) {
            for (int i = 0; i < count; ++i)
                delete workers[i];   // none was started
            throw;
        }
        pool->run(workers, count);
        bool complete = true;
        for (int i = 0; i < count; ++i) {
            complete = complete && !workers[i]->failed;
            delete workers[i];
        }
        return complete;
    }
    try {
        for (int i = 0; i < count; ++i) {
            workers[i] = make(i, count);
            if (workers[i]->StartThread() != 0)
                runZorvWorkerInline(workers[i]);
        }
    } catch (...) {
        for (int i = 0; i < count; ++i) {
            if (workers[i]) {
                workers[i]->WaitForExit();
                delete workers[i];
            }
        }
        throw;
    }
    bool complete = true;
    for (int i = 0; i < count; ++i) {
        workers[i]->WaitForExit();
        complete = complete && !workers[i]->failed;
        delete workers[i];
        workers[i] = nullptr;
    }
    return complete;
}

// A worker whose job needs nothing but its band of rows: job(band index, first row, row count).
template <typename Job>
class zorvRows_ZorvThread : public ZorvThread {
public:
    zorvRows_ZorvThread(int index, int count, int width, int height, Job& job)
        : ZorvThread(index, count, width, height, true), m_index(index), m_job(job)
    {
    }
    void* run() override
    {
        m_job(m_index, start, length);
        return nullptr;
    }

private:
    int m_index;
    Job& m_job;
};

// The number of row bands a stage splits an image into: one per worker when the worker-thread count
// is 2 or more and the image is at least 10 x 10, else 1. Read it once per stage and size per-band
// state by it.
inline int zorvRowBandCount(int width, int height)
{
    const int workers = zorvantaRenderThreads();
    if (workers <= 1 || width < 10 || height < 10)
        return 1;
    return workers > kZorvMaxThreads ? kZorvMaxThreads : workers;
}

// Runs job(band, first row, row count) over height rows split into bands (ZorvThread row banding),
// one worker each, or once on the calling thread as band 0 when bands is 1 or less. Answers false
// when a band did not complete.
template <typename Job>
bool runZorvRows(int bands, int width, int height, Job job)
{
    if (bands <= 1) {
        job(0, 0, height);
        return true;
    }
    return runZorvStage(bands, [&](int i, int n) { return new zorvRows_ZorvThread<Job>(i, n, width, height, job); });
}
