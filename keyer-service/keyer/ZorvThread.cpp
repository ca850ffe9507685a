#include "ZorvThread.h"

#include <atomic>
#include <cstdlib>

namespace {

zorv_memory_funcs gPair = {&std::malloc, &std::free};
// Stages read the count on their own thread while a caller may set it; keep the read well defined.
std::atomic<int> gRenderThreads{1};
std::atomic<ZorvWorkerFault> gWorkerFault{nullptr};

void band(int index, int count, int size, int* start, int* length)
{
    const int each = count > 0 ? size / count : size;
    *start = index * each;
    *length = index == count - 1 ? size - each * (count - 1) : each;
}

} // namespace

zorv_memory_funcs* gZorvCB = &gPair;

void setZorvantaRenderThreads(int n)
{
    gRenderThreads.store(n > kZorvMaxThreads ? kZorvMaxThreads : n, std::memory_order_relaxed);
}

int zorvantaRenderThreads()
{
    return gRenderThreads.load(std::memory_order_relaxed);
}

void zorvanta_memory_funcs_callback(const zorv_memory_funcs* funcs)
{
    if (!funcs)
        return;
    gZorvCB->alloc = funcs->alloc;
    gZorvCB->free = funcs->free;
}

ZorvThread::ZorvThread(int index, int count, int size)
{
    band(index, count, size, &start, &length);
    width = 1;
    height = length;
}

ZorvThread::ZorvThread(int index, int count, int width, int height, bool byRows)
    : width(width), height(height), twoD(true), byRows(byRows)
{
    if (byRows) {
        band(index, count, height, &start, &length);
        this->height = length;
    } else {
        band(index, count, width, &start, &length);
        this->width = length;
    }
}

ZorvThread::~ZorvThread()
{
    handle = {};
    status = 0;
}

void* ZorvThread::ZorvThreadCallbackFunc(void* arg)
{
    auto* worker = static_cast<ZorvThread*>(arg);
    try {
        if (const ZorvWorkerFault fault = gWorkerFault.load(std::memory_order_acquire))
            fault(*worker);
        return worker->run();
    } catch (...) {
        worker->failed = true;   // an exception ends only this worker; its stage learns of it
        return nullptr;
    }
}

namespace {
// A worker's stack: small enough that the C library keeps the stacks of a whole stage's workers for the
// next stage (a stage starts its workers anew), and far above what a worker's frames take.
constexpr size_t kZorvWorkerStack = 2u << 20;
} // namespace

int ZorvThread::StartThread()
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kZorvWorkerStack);
    const int result = pthread_create(&handle, &attr, &ZorvThread::ZorvThreadCallbackFunc, this);
    pthread_attr_destroy(&attr);
    isStarted = result == 0;
    return result;
}

void ZorvThread::WaitForExit()
{
    if (!isStarted)
        return;
    pthread_join(handle, nullptr);
    isStarted = false;
}

void runZorvWorkerInline(ZorvThread* worker)
{
    ZorvThread::ZorvThreadCallbackFunc(worker);
}

void setZorvWorkerFault(ZorvWorkerFault fault)
{
    gWorkerFault.store(fault, std::memory_order_release);
}

namespace {
thread_local ZorvWorkerPool* tCurrentPool = nullptr;
} // namespace

// The pool's state, under its mutex. Plain POSIX primitives, initialised and destroyed with the
// pool: a race detector then sees the end of each pool's lock, whose memory the next pool may reuse.
struct ZorvWorkerPool::Shared {
    Shared()
    {
        pthread_mutex_init(&mutex, nullptr);
        pthread_cond_init(&wake, nullptr);
        pthread_cond_init(&done, nullptr);
    }
    ~Shared()
    {
        pthread_cond_destroy(&done);
        pthread_cond_destroy(&wake);
        pthread_mutex_destroy(&mutex);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    pthread_mutex_t mutex;
    pthread_cond_t wake, done;
    uint64_t generation = 0;   // one more for every run
    ZorvThread* const* workers = nullptr;
    int count = 0;
    int remaining = 0;         // workers of the current run still going
    bool stop = false;
};

// What a pool thread is started with.
struct ZorvWorkerPool::Start {
    Shared* shared;
    int index;
};

ZorvWorkerPool::ZorvWorkerPool(int count) : m_shared(new Shared), m_previous(tCurrentPool)
{
    count = count < 0 ? 0 : count > kZorvMaxThreads ? kZorvMaxThreads : count;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kZorvWorkerStack);
    for (int i = 0; i < count; ++i) {
        auto* start = new Start{m_shared, i};
        if (pthread_create(&m_threads[i], &attr, &ZorvWorkerPool::threadMain, start) != 0) {
            delete start;
            break;
        }
        ++m_started;
    }
    pthread_attr_destroy(&attr);
    tCurrentPool = this;
}

ZorvWorkerPool::~ZorvWorkerPool()
{
    tCurrentPool = m_previous;
    pthread_mutex_lock(&m_shared->mutex);
    m_shared->stop = true;
    pthread_cond_broadcast(&m_shared->wake);
    pthread_mutex_unlock(&m_shared->mutex);
    for (int i = 0; i < m_started; ++i)
        pthread_join(m_threads[i], nullptr);
    delete m_shared;
}

ZorvWorkerPool* ZorvWorkerPool::current()
{
    return tCurrentPool;
}

void ZorvWorkerPool::run(ZorvThread* const* workers, int count)
{
    if (count <= 0)
        return;
    Shared& shared = *m_shared;
    pthread_mutex_lock(&shared.mutex);
    shared.workers = workers;
    shared.count = count;
    shared.remaining = count;
    ++shared.generation;
    pthread_cond_broadcast(&shared.wake);
    while (shared.remaining > 0)
        pthread_cond_wait(&shared.done, &shared.mutex);
    shared.workers = nullptr;
    shared.count = 0;
    pthread_mutex_unlock(&shared.mutex);
}

void* ZorvWorkerPool::threadMain(void* arg)
{
    const Start start = *static_cast<Start*>(arg);
    delete static_cast<Start*>(arg);
    Shared& shared = *start.shared;
    uint64_t seen = 0;
    pthread_mutex_lock(&shared.mutex);
    for (;;) {
        while (!shared.stop && shared.generation == seen)
            pthread_cond_wait(&shared.wake, &shared.mutex);
        if (shared.stop)
            break;
        seen = shared.generation;
        if (start.index >= shared.count)
            continue;   // no band for this thread in this run
        ZorvThread* worker = shared.workers[start.index];
        pthread_mutex_unlock(&shared.mutex);
        ZorvThread::ZorvThreadCallbackFunc(worker);
        pthread_mutex_lock(&shared.mutex);
        if (--shared.remaining == 0)
            pthread_cond_signal(&shared.done);
    }
    pthread_mutex_unlock(&shared.mutex);
    return nullptr;
}
