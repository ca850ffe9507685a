#pragma once

// Worker threads of the keyer's pixel stages and the two keyer-wide settings every stage reads:
// the worker-thread count and the allocate/free pair of working buffers.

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

// A working buffer of count elements from the pair, or null.
template <typename T>
T* zorvAllocate(size_t count)
{
    return static_cast<T*>(gZorvCB->alloc(count * sizeof(T)));
}
inline void zorvFree(void* pointer)
{
    if (pointer)
        gZorvCB->free(pointer);
}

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

// Runs one stage: worker i = make(i, count) for i in 0..count-1, started in index order, then
// joined and deleted in index order. A worker whose thread cannot be created runs its band on the
// calling thread instead, so the stage never waits for a thread that does not exist. An exception
// ends only its own worker; the answer is false when a band did not complete.
template <typename Make>
bool runZorvStage(int count, Make make)
{
    if (count > kZorvMaxThreads)
        count = kZorvMaxThreads;
    ZorvThread* workers[kZorvMaxThreads] = {};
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
