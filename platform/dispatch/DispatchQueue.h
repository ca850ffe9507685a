#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

// Work queues in the manner the system was designed around: serial and concurrent queues on one
// shared thread pool, global queues by quality-of-service class, delayed blocks from a monotonic
// clock, queue-specific values, and the main queue, which is the Qt main thread's event loop.
//
// A DispatchQueue is a cheap handle; copies refer to the same queue, and a queue lives while a
// handle or a pending block holds it. Blocks never throw out of a queue: an exception is caught
// and logged, and the queue carries on.
class DispatchQueue
{
public:
    using Block = std::function<void()>;

    // Quality-of-service classes of the global queues.
    static constexpr unsigned kQOSUserInteractive = 0x21;
    static constexpr unsigned kQOSUserInitiated = 0x19;
    static constexpr unsigned kQOSDefault = 0x15;
    static constexpr unsigned kQOSUtility = 0x11;
    static constexpr unsigned kQOSBackground = 0x09;

    // The main thread's queue, labelled "com.apple.main-thread". Its blocks run in FIFO order on the
    // thread of the QCoreApplication, from its event loop.
    static DispatchQueue main();
    // A new queue that runs one block at a time, in submission order.
    static DispatchQueue serial(const QByteArray& label = {});
    // A new queue that runs blocks side by side; barrier blocks run alone.
    static DispatchQueue concurrent(const QByteArray& label = {});
    // The process-wide concurrent queue of a class; unknown classes get the default class's queue.
    // Barriers on a global queue are plain blocks, as they were on the original platform.
    static DispatchQueue global(unsigned qos = kQOSDefault);

    DispatchQueue();   // a null handle; submitting to it logs and does nothing
    ~DispatchQueue();
    DispatchQueue(const DispatchQueue&);
    DispatchQueue& operator=(const DispatchQueue&);
    DispatchQueue(DispatchQueue&&) noexcept;
    DispatchQueue& operator=(DispatchQueue&&) noexcept;

    void async(Block block) const;
    // Runs the block on this queue's terms and returns when it has run. The block runs on the
    // calling thread when that thread may run it there (as the original platform does), with this
    // queue as the current queue. Calling it from code already running on this queue runs the
    // block at once instead of deadlocking.
    void sync(Block block) const;
    void asyncBarrier(Block block) const;
    void syncBarrier(Block block) const;
    // Submits the block asynchronously once `seconds` have passed on the monotonic clock
    // (0 or less: at once).
    void after(double seconds, Block block) const;

    QByteArray label() const;
    // An address unique to this queue while it lives: the value a queue stores under a key to
    // let code tell whether it runs on that queue (getSpecific(key) == queue.identity()).
    void* identity() const { return d.get(); }
    bool isNull() const { return !d; }
    bool isMain() const;

    // Queue-specific values: a value under a key, both plain addresses owned by the caller. Setting
    // nullptr removes the key.
    void setSpecific(const void* key, void* value) const;
    void* specific(const void* key) const;
    // The value under the key on the queue the calling code runs on (nullptr when the code runs on
    // no queue or the queue has no such key). On the main thread outside any other queue's block,
    // that is the main queue.
    static void* getSpecific(const void* key);
    // The label of the queue the calling code runs on; empty on a thread that runs no queue.
    static QByteArray currentLabel();

    bool operator==(const DispatchQueue& other) const { return d == other.d; }
    bool operator!=(const DispatchQueue& other) const { return d != other.d; }

    struct Private;

private:
    explicit DispatchQueue(std::shared_ptr<Private> queue);
    std::shared_ptr<Private> d;
};
