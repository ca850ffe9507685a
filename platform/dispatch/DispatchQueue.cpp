#include "DispatchQueue.h"

#include "DispatchQueue_p.h"

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

Q_LOGGING_CATEGORY(lcDispatch, "qavo.platform.dispatch")

namespace {

using Clock = std::chrono::steady_clock;

// Opened once by whoever lets a waiting thread go on.
class Gate
{
public:
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_condition.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_condition.wait(lock, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_open = false;
};

// Opens its gate when the last copy of the block holding it is destroyed, whether or not the
// block ran, so a waiter is never left behind by a dropped event.
class GateOpener
{
public:
    explicit GateOpener(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
    ~GateOpener() { m_gate->open(); }
    GateOpener(const GateOpener&) = delete;
    GateOpener& operator=(const GateOpener&) = delete;

private:
    std::shared_ptr<Gate> m_gate;
};

struct Item
{
    DispatchQueue::Block block;
    bool barrier = false;
    std::shared_ptr<Gate> gate;   // set for a synchronous caller waiting for its turn
};

} // namespace

struct DispatchQueue::Private : std::enable_shared_from_this<DispatchQueue::Private>
{
    enum class Kind { Serial, Concurrent, Global, Main };

    Private(Kind k, QByteArray l) : kind(k), label(std::move(l)) {}

    const Kind kind;
    const QByteArray label;

    std::mutex mutex;
    std::deque<Item> items;
    int running = 0;            // plain blocks running now
    bool barrierActive = false; // a barrier (every block of a serial queue) is running now
    bool inReady = false;       // waiting in the pool's ready list

    std::mutex specificMutex;
    QHash<const void*, void*> specifics;

    bool isBarrier(bool requested) const
    {
        return kind == Kind::Serial || (requested && kind == Kind::Concurrent);
    }
    bool canStartLocked() const
    {
        return !items.empty() && !barrierActive && (!items.front().barrier || running == 0);
    }
    void startLocked(bool barrier)
    {
        if (barrier)
            barrierActive = true;
        else
            ++running;
    }

    void submit(Item item);
    static void submitFromTimer(std::shared_ptr<Private> queue, DispatchQueue::Block block);
    void finish(bool barrier);
    void runNext();
};

namespace {

// The chain of queues the calling thread is running blocks of, innermost first.
struct Frame
{
    DispatchQueue::Private* queue;
    Frame* previous;
};
thread_local Frame* tCurrentFrame = nullptr;
thread_local bool tIsWorker = false;

std::shared_ptr<DispatchQueue::Private>& mainQueuePrivate()
{
    // Never destroyed: blocks may still be posted while the process exits.
    static auto* queue = new std::shared_ptr<DispatchQueue::Private>(
        std::make_shared<DispatchQueue::Private>(DispatchQueue::Private::Kind::Main,
                                                 QByteArrayLiteral("com.apple.main-thread")));
    return *queue;
}

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

DispatchQueue::Private* currentQueue()
{
    if (tCurrentFrame)
        return tCurrentFrame->queue;
    return isMainThread() ? mainQueuePrivate().get() : nullptr;
}

bool isRunningOn(const DispatchQueue::Private* queue)
{
    // Whatever the main thread runs, it cannot wait for its own event loop.
    if (queue->kind == DispatchQueue::Private::Kind::Main)
        return isMainThread();
    for (const Frame* frame = tCurrentFrame; frame; frame = frame->previous) {
        if (frame->queue == queue)
            return true;
    }
    return false;
}

// Runs a block as the given queue's; nothing thrown leaves it.
void runBlock(DispatchQueue::Private* queue, const DispatchQueue::Block& block)
{
    Frame frame{queue, tCurrentFrame};
    tCurrentFrame = &frame;
    try {
        if (block)
            block();
    } catch (const std::exception& e) {
        qCWarning(lcDispatch, "Block on queue \"%s\" threw: %s", queue->label.constData(), e.what());
    } catch (...) {
        qCWarning(lcDispatch, "Block on queue \"%s\" threw an unknown exception", queue->label.constData());
    }
    tCurrentFrame = frame.previous;
}

// Worker threads shared by every queue. Queues with a block ready to start wait in one FIFO list
// and a worker runs one block per turn, so every queue gets its turn in order. Threads start on
// demand up to a cap; threads waiting in sync() or a group wait do not count against it (up to a
// hard cap), so blocking blocks cannot starve every other queue. Idle threads end after a while.
class ThreadPool
{
public:
    static ThreadPool& instance()
    {
        static auto* pool = new ThreadPool;   // never destroyed: detached workers outlive exit
        return *pool;
    }

    void push(std::shared_ptr<DispatchQueue::Private> queue)
    {
        bool spawn = false;
        {
            std::lock_guard lock(m_mutex);
            m_ready.push_back(std::move(queue));
            spawn = wakeOrGrowLocked();
        }
        if (spawn)
            startThread();
    }

    void blockingBegin()
    {
        bool spawn = false;
        {
            std::lock_guard lock(m_mutex);
            ++m_blocked;
            if (!m_ready.empty())
                spawn = wakeOrGrowLocked();
        }
        if (spawn)
            startThread();
    }

    void blockingEnd()
    {
        std::lock_guard lock(m_mutex);
        --m_blocked;
    }

private:
    ThreadPool()
        : m_softCap(std::max(4, 2 * QThread::idealThreadCount()))
        , m_hardCap(std::max(64, 4 * m_softCap))
    {
        // Qt reads its logging rules when the first category is made; made here, on the thread that
        // starts the pool, that reading never races a worker's first log line (the race leaks).
        lcDispatch();
    }

    // Under m_mutex: wakes an idle worker, or answers true when a new one should start.
    bool wakeOrGrowLocked()
    {
        if (m_idle > m_waking) {
            ++m_waking;
            m_condition.notify_one();
            return false;
        }
        if (m_threads - m_blocked < m_softCap && m_threads < m_hardCap) {
            ++m_threads;
            return true;
        }
        return false;
    }

    void startThread()
    {
        try {
            std::thread([this] { workerLoop(); }).detach();
        } catch (const std::system_error& e) {
            qCWarning(lcDispatch, "Could not start a worker thread: %s", e.what());
            std::lock_guard lock(m_mutex);
            --m_threads;
        }
    }

    void workerLoop()
    {
        tIsWorker = true;
        std::unique_lock lock(m_mutex);
        for (;;) {
            while (m_ready.empty()) {
                ++m_idle;
                const bool timedOut = m_condition.wait_for(lock, kIdleLifetime) == std::cv_status::timeout;
                --m_idle;
                if (m_waking > 0)
                    --m_waking;
                if (timedOut && m_ready.empty()) {
                    --m_threads;
                    return;
                }
            }
            std::shared_ptr<DispatchQueue::Private> queue = std::move(m_ready.front());
            m_ready.pop_front();
            lock.unlock();
            queue->runNext();
            queue.reset();
            lock.lock();
        }
    }

    static constexpr std::chrono::seconds kIdleLifetime{10};

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::deque<std::shared_ptr<DispatchQueue::Private>> m_ready;
    const int m_softCap;
    const int m_hardCap;
    int m_threads = 0;
    int m_idle = 0;
    int m_waking = 0;
    int m_blocked = 0;
};

// One thread that hands delayed blocks to their queues when their time on the monotonic clock
// has come.
class DelayTimer
{
public:
    static DelayTimer& instance()
    {
        static auto* timer = new DelayTimer;   // never destroyed, like the pool
        return *timer;
    }

    void schedule(Clock::time_point deadline, std::shared_ptr<DispatchQueue::Private> queue,
                  DispatchQueue::Block block)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_started) {
                m_started = true;
                std::thread([this] { run(); }).detach();
            }
            m_entries.emplace(Key{deadline, m_nextSequence++}, Entry{std::move(queue), std::move(block)});
        }
        m_condition.notify_one();
    }

private:
    using Key = std::pair<Clock::time_point, quint64>;   // the sequence keeps equal deadlines in order
    struct Entry
    {
        std::shared_ptr<DispatchQueue::Private> queue;
        DispatchQueue::Block block;
    };

    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_entries.empty()) {
                m_condition.wait(lock);
                continue;
            }
            const Clock::time_point first = m_entries.begin()->first.first;
            if (Clock::now() < first) {
                m_condition.wait_until(lock, first);
                continue;
            }
            std::vector<Entry> due;
            const Clock::time_point now = Clock::now();
            while (!m_entries.empty() && m_entries.begin()->first.first <= now) {
                due.push_back(std::move(m_entries.begin()->second));
                m_entries.erase(m_entries.begin());
            }
            lock.unlock();
            for (Entry& entry : due)
                DispatchQueue::Private::submitFromTimer(std::move(entry.queue), std::move(entry.block));
            due.clear();   // blocks and queues are released outside the lock
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::multimap<Key, Entry> m_entries;
    quint64 m_nextSequence = 0;
    bool m_started = false;
};

void postToMainThread(std::shared_ptr<DispatchQueue::Private> queue, DispatchQueue::Block block,
                      std::shared_ptr<GateOpener> opener = {})
{
    // Once an application has ended, the process is on its way out: a late block is dropped in
    // silence, since logging then could race the logging's own teardown.
    static std::atomic_bool applicationEnded{false};
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        static std::atomic_bool warned{false};
        if (!applicationEnded.load() && !warned.exchange(true))
            qCWarning(lcDispatch, "No application object: blocks for the main queue are dropped");
        return;
    }
    static std::once_flag watchEnd;
    std::call_once(watchEnd, [] { qAddPostRoutine([] { applicationEnded.store(true); }); });
    // Queued calls to one receiver are delivered in the order they were posted.
    QMetaObject::invokeMethod(
        app,
        [queue = std::move(queue), block = std::move(block), opener = std::move(opener)] {
            runBlock(queue.get(), block);
        },
        Qt::QueuedConnection);
}

std::shared_ptr<DispatchQueue::Private> globalQueue(unsigned qos)
{
    using Kind = DispatchQueue::Private::Kind;
    static auto* queues = new std::map<unsigned, std::shared_ptr<DispatchQueue::Private>>{
        {DispatchQueue::kQOSUserInteractive,
         std::make_shared<DispatchQueue::Private>(Kind::Global, "com.apple.root.user-interactive-qos")},
        {DispatchQueue::kQOSUserInitiated,
         std::make_shared<DispatchQueue::Private>(Kind::Global, "com.apple.root.user-initiated-qos")},
        {DispatchQueue::kQOSDefault,
         std::make_shared<DispatchQueue::Private>(Kind::Global, "com.apple.root.default-qos")},
        {DispatchQueue::kQOSUtility,
         std::make_shared<DispatchQueue::Private>(Kind::Global, "com.apple.root.utility-qos")},
        {DispatchQueue::kQOSBackground,
         std::make_shared<DispatchQueue::Private>(Kind::Global, "com.apple.root.background-qos")},
    };
    const auto found = queues->find(qos);
    return found != queues->end() ? found->second : queues->at(DispatchQueue::kQOSDefault);
}

void warnNull()
{
    qCWarning(lcDispatch, "Block submitted to a null queue was dropped");
}

} // namespace

// --- queue internals ---------------------------------------------------------------------------

void DispatchQueue::Private::submit(Item item)
{
    bool schedule = false;
    {
        std::lock_guard lock(mutex);
        items.push_back(std::move(item));
        if (!inReady && canStartLocked()) {
            inReady = true;
            schedule = true;
        }
    }
    if (schedule)
        ThreadPool::instance().push(shared_from_this());
}

void DispatchQueue::Private::submitFromTimer(std::shared_ptr<Private> queue, Block block)
{
    if (queue->kind == Kind::Main)
        postToMainThread(std::move(queue), std::move(block));
    else
        queue->submit(Item{std::move(block), queue->isBarrier(false), {}});
}

void DispatchQueue::Private::finish(bool barrier)
{
    bool schedule = false;
    {
        std::lock_guard lock(mutex);
        if (barrier)
            barrierActive = false;
        else
            --running;
        if (!inReady && canStartLocked()) {
            inReady = true;
            schedule = true;
        }
    }
    if (schedule)
        ThreadPool::instance().push(shared_from_this());
}

void DispatchQueue::Private::runNext()
{
    Item item;
    bool started = false;
    bool reschedule = false;
    {
        std::lock_guard lock(mutex);
        inReady = false;
        if (canStartLocked()) {
            item = std::move(items.front());
            items.pop_front();
            startLocked(item.barrier);
            started = true;
        }
        if (canStartLocked()) {
            inReady = true;
            reschedule = true;
        }
    }
    if (reschedule)
        ThreadPool::instance().push(shared_from_this());
    if (!started)
        return;
    if (item.gate) {
        // A synchronous caller runs its block on its own thread; it calls finish() itself.
        item.gate->open();
        return;
    }
    runBlock(this, item.block);
    item.block = nullptr;   // captured values are released before the next block may start
    finish(item.barrier);
}

DispatchInternal::BlockingScope::BlockingScope() : m_counted(tIsWorker)
{
    if (m_counted)
        ThreadPool::instance().blockingBegin();
}

DispatchInternal::BlockingScope::~BlockingScope()
{
    if (m_counted)
        ThreadPool::instance().blockingEnd();
}

// --- handle ------------------------------------------------------------------------------------

DispatchQueue::DispatchQueue() = default;
DispatchQueue::~DispatchQueue() = default;
DispatchQueue::DispatchQueue(const DispatchQueue&) = default;
DispatchQueue& DispatchQueue::operator=(const DispatchQueue&) = default;
DispatchQueue::DispatchQueue(DispatchQueue&&) noexcept = default;
DispatchQueue& DispatchQueue::operator=(DispatchQueue&&) noexcept = default;
DispatchQueue::DispatchQueue(std::shared_ptr<Private> queue) : d(std::move(queue)) {}

DispatchQueue DispatchQueue::main()
{
    return DispatchQueue(mainQueuePrivate());
}

DispatchQueue DispatchQueue::serial(const QByteArray& label)
{
    return DispatchQueue(std::make_shared<Private>(Private::Kind::Serial, label));
}

DispatchQueue DispatchQueue::concurrent(const QByteArray& label)
{
    return DispatchQueue(std::make_shared<Private>(Private::Kind::Concurrent, label));
}

DispatchQueue DispatchQueue::global(unsigned qos)
{
    return DispatchQueue(globalQueue(qos));
}

void DispatchQueue::async(Block block) const
{
    if (!d)
        return warnNull();
    if (d->kind == Private::Kind::Main)
        return postToMainThread(d, std::move(block));
    d->submit(Item{std::move(block), d->isBarrier(false), {}});
}

void DispatchQueue::asyncBarrier(Block block) const
{
    if (!d)
        return warnNull();
    if (d->kind == Private::Kind::Main)
        return postToMainThread(d, std::move(block));
    d->submit(Item{std::move(block), d->isBarrier(true), {}});
}

namespace {

void syncOn(const std::shared_ptr<DispatchQueue::Private>& d, const DispatchQueue::Block& block,
            bool barrierRequested)
{
    using Kind = DispatchQueue::Private::Kind;
    if (!d)
        return warnNull();
    if (isRunningOn(d.get())) {
        // Waiting for our own queue would never end; the original platform would hang here.
        runBlock(d.get(), block);
        return;
    }
    if (d->kind == Kind::Main) {
        auto gate = std::make_shared<Gate>();
        postToMainThread(d, block, std::make_shared<GateOpener>(gate));
        DispatchInternal::BlockingScope blocking;
        gate->wait();
        return;
    }
    const bool barrier = d->isBarrier(barrierRequested);
    auto gate = std::make_shared<Gate>();
    bool startNow = false;
    bool schedule = false;
    {
        std::lock_guard lock(d->mutex);
        if (d->items.empty() && !d->barrierActive && (!barrier || d->running == 0)) {
            d->startLocked(barrier);
            startNow = true;
        } else {
            d->items.push_back(Item{{}, barrier, gate});
            if (!d->inReady && d->canStartLocked()) {
                d->inReady = true;
                schedule = true;
            }
        }
    }
    if (schedule)
        ThreadPool::instance().push(d);
    if (!startNow) {
        DispatchInternal::BlockingScope blocking;
        gate->wait();
    }
    runBlock(d.get(), block);
    d->finish(barrier);
}

} // namespace

void DispatchQueue::sync(Block block) const
{
    syncOn(d, block, false);
}

void DispatchQueue::syncBarrier(Block block) const
{
    syncOn(d, block, true);
}

void DispatchQueue::after(double seconds, Block block) const
{
    if (!d)
        return warnNull();
    if (!(seconds > 0))   // also NaN
        return async(std::move(block));
    // About thirty years: far enough to mean "never" without overflowing the clock.
    const double clamped = std::min(seconds, 1.0e9);
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(clamped));
    DelayTimer::instance().schedule(Clock::now() + delay, d, std::move(block));
}

QByteArray DispatchQueue::label() const
{
    return d ? d->label : QByteArray();
}

bool DispatchQueue::isMain() const
{
    return d && d->kind == Private::Kind::Main;
}

void DispatchQueue::setSpecific(const void* key, void* value) const
{
    if (!d)
        return;
    std::lock_guard lock(d->specificMutex);
    if (value)
        d->specifics.insert(key, value);
    else
        d->specifics.remove(key);
}

void* DispatchQueue::specific(const void* key) const
{
    if (!d)
        return nullptr;
    std::lock_guard lock(d->specificMutex);
    return d->specifics.value(key, nullptr);
}

void* DispatchQueue::getSpecific(const void* key)
{
    Private* queue = currentQueue();
    if (!queue)
        return nullptr;
    std::lock_guard lock(queue->specificMutex);
    return queue->specifics.value(key, nullptr);
}

QByteArray DispatchQueue::currentLabel()
{
    const Private* queue = currentQueue();
    return queue ? queue->label : QByteArray();
}
