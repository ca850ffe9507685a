#include "ZorvThread.h"

#include <atomic>
#include <cstdlib>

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
