#include "ZorvThread.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace {

zorv_memory_funcs gPair = {&std::malloc, &std::free};
// Stages read the count on their own thread while a caller may set it; keep the read well defined.
std::atomic<int> gRenderThreads{1};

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

namespace {
thread_local ZorvWorkerPool* tCurrentPool = nullptr;
} // namespace

struct ZorvWorkerPool::Shared {
    std::mutex mutex;
    std::condition_variable wake, done;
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
    {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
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
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->workers = workers;
    m_shared->count = count;
    m_shared->remaining = count;
    ++m_shared->generation;
    m_shared->wake.notify_all();
    m_shared->done.wait(lock, [&] { return m_shared->remaining == 0; });
    m_shared->workers = nullptr;
    m_shared->count = 0;
}

void* ZorvWorkerPool::threadMain(void* arg)
{
    const Start start = *static_cast<Start*>(arg);
    delete static_cast<Start*>(arg);
    Shared& shared = *start.shared;
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        shared.wake.wait(lock, [&] { return shared.stop || shared.generation != seen; });
        if (shared.stop)
            return nullptr;
        seen = shared.generation;
        if (start.index >= shared.count)
            continue;   // no band for this thread in this run
        ZorvThread* worker = shared.workers[start.index];
        lock.unlock();
        ZorvThread::ZorvThreadCallbackFunc(worker);
        lock.lock();
        if (--shared.remaining == 0)
            shared.done.notify_one();
    }
}
