#include "BandRunner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

thread_local bool t_insideBand = false;

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void zeroUpperHalves()
{
    _mm256_zeroupper();
}

bool hasWideRegisters()
{
    static const bool answer = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return answer;
}
#endif

// Every band starts with the upper halves of the vector registers cleared. The C library's copy
// and fill routines use the wide registers; the pixel kernels are SSE code. Filtered renders that
// followed a run of plain copies were measured at twice their CPU time per render, and clearing
// the upper halves here brought them back to what they take alone. It costs next to nothing.
inline void startBand()
{
#if defined(__x86_64__) || defined(__i386__)
    if (hasWideRegisters())
        zeroUpperHalves();
#endif
}

struct Job
{
    const std::function<void(int, int)>* body = nullptr;
    int rows = 0;
    int rowsPerBand = 1;
    int bandCount = 0;
    std::atomic<int> nextBand{0};
    std::atomic<int> doneBands{0};
    std::mutex mutex;
    std::condition_variable finished;

    // Takes bands until none is left; answers when this thread found no more work.
    void work()
    {
        for (;;) {
            const int band = nextBand.fetch_add(1, std::memory_order_relaxed);
            if (band >= bandCount)
                return;
            const int first = band * rowsPerBand;
            startBand();
            (*body)(first, std::min(rows, first + rowsPerBand));
            if (doneBands.fetch_add(1, std::memory_order_acq_rel) + 1 == bandCount) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    }
};

class Pool
{
public:
    Pool()
    {
        const unsigned count = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 1; i < count; ++i) // the calling thread is the last worker
            m_threads.emplace_back([this] { loop(); });
    }

    ~Pool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        for (auto& thread : m_threads)
            thread.join();
    }

    int size() const { return int(m_threads.size()) + 1; }

    void run(const std::shared_ptr<Job>& job)
    {
        {
            std::lock_guard lock(m_mutex);
            const int helpers = std::min<int>(int(m_threads.size()), job->bandCount - 1);
            for (int i = 0; i < helpers; ++i)
                m_queue.push_back(job);
        }
        m_wake.notify_all();
        t_insideBand = true;
        job->work();
        t_insideBand = false;
        std::unique_lock lock(job->mutex);
        job->finished.wait(lock, [&] { return job->doneBands.load() == job->bandCount; });
    }

private:
    void loop()
    {
        t_insideBand = true;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
                if (m_queue.empty())
                    return;
                job = std::move(m_queue.front());
                m_queue.pop_front();
            }
            job->work();
        }
    }

    std::mutex m_mutex; // guards m_queue and m_stopping
    std::condition_variable m_wake;
    std::deque<std::shared_ptr<Job>> m_queue;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

Pool& pool()
{
    static Pool instance;
    return instance;
}

} // namespace

int BandRunner::workerCount()
{
    return pool().size();
}

void BandRunner::run(int rows, int rowsPerBand, const std::function<void(int, int)>& body)
{
    if (rows <= 0)
        return;
    rowsPerBand = std::max(1, rowsPerBand);
    const int bandCount = (rows + rowsPerBand - 1) / rowsPerBand;
    if (bandCount == 1 || t_insideBand) {
        for (int first = 0; first < rows; first += rowsPerBand) {
            startBand();
            body(first, std::min(rows, first + rowsPerBand));
        }
        return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->rows = rows;
    job->rowsPerBand = rowsPerBand;
    job->bandCount = bandCount;
    pool().run(job);
}
