/*
 * Keeps a mutex-guarded count that all copies of a handle share, together with the blocks waiting
 * for it to reach zero. The leave() that brings the count to zero takes the whole waiting list,
 * wakes waiters and submits the blocks to their queues after unlocking. The group can then be
 * entered again.
 */
#include "DispatchGroup.h"

#include "DispatchQueue_p.h"

#include <QLoggingCategory>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

Q_DECLARE_LOGGING_CATEGORY(lcDispatch)

struct DispatchGroup::Private
{
    std::mutex mutex;
    std::condition_variable emptied;
    qint64 count = 0;
    std::vector<std::pair<DispatchQueue, Block>> notifications;
};

DispatchGroup::DispatchGroup() : d(std::make_shared<Private>()) {}
DispatchGroup::~DispatchGroup() = default;
DispatchGroup::DispatchGroup(const DispatchGroup&) = default;
DispatchGroup& DispatchGroup::operator=(const DispatchGroup&) = default;

void DispatchGroup::enter() const
{
    std::lock_guard lock(d->mutex);
    ++d->count;
}

void DispatchGroup::leave() const
{
    // A waiter may drop the last other handle as soon as the count is zero; keep the state alive
    // until this call is done with it.
    const std::shared_ptr<Private> keep = d;
    std::vector<std::pair<DispatchQueue, Block>> due;
    {
        std::lock_guard lock(keep->mutex);
        if (keep->count == 0) {
            qCWarning(lcDispatch, "Dispatch group left more often than entered");
            return;
        }
        // After two enter() calls the first leave() gets 1 and returns; the second gets 0 and goes
        // on.
        if (--keep->count > 0)
            return;
        due.swap(keep->notifications);
    }
    keep->emptied.notify_all();
    for (auto& [queue, block] : due)
        queue.async(std::move(block));
}

void DispatchGroup::async(const DispatchQueue& queue, Block block) const
{
    enter();
    // The captured copy keeps the shared count alive until the block has run, even if the caller
    // drops its handle.
    queue.async([group = *this, block = std::move(block)] {
        struct Leaver
        {
            const DispatchGroup& group;
            ~Leaver() { group.leave(); }
        } leaver{group};
        if (block)
            block();
    });
}

void DispatchGroup::notify(const DispatchQueue& queue, Block block) const
{
    {
        std::lock_guard lock(d->mutex);
        // Tested under the mutex leave() holds, so a block cannot be added just after the list was
        // taken and be left behind.
        if (d->count > 0) {
            d->notifications.emplace_back(queue, std::move(block));
            return;
        }
    }
    queue.async(std::move(block));
}

bool DispatchGroup::wait(double timeoutSeconds) const
{
    DispatchInternal::BlockingScope blocking;
    std::unique_lock lock(d->mutex);
    const auto isEmpty = [this] { return d->count == 0; };
    // The negated test also catches NaN. A timeout of 0 passes through and merely checks the
    // count.
    if (!(timeoutSeconds >= 0) || timeoutSeconds > 1.0e9)
        timeoutSeconds = 1.0e9;   // for ever, without overflowing the clock
    const auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(timeoutSeconds));
    return d->emptied.wait_until(lock, std::chrono::steady_clock::now() + timeout, isEmpty);
}
