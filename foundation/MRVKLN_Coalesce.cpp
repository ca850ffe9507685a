/*
 * Counts the open calls for each key and runs a block when that count leaves zero or returns to
 * it. A call puts two steps on one serial queue, an increment at once and a decrement after its
 * delay, so the table needs no lock. The blocks themselves run on the caller's queue.
 */
#include "MRVKLN_Coalesce.h"

#include <QHash>

namespace {

// The table and the one queue that alone reads and writes it, for the whole process.
struct CoalescingTable
{
    DispatchQueue queue = DispatchQueue::serial("com.morvikalune.coalescing");
    QHash<QString, qint64> pending;
};

CoalescingTable& coalesceTable()
{
    static CoalescingTable* shared = new CoalescingTable;   // lives until the process ends
    return *shared;
}

} // namespace

void MRVKLN_Coalesce::runOnceForKey(const QString& key, const DispatchQueue& queue, double seconds, qint64 when, Block block)
{
    CoalescingTable& shared = coalesceTable();
    const DispatchQueue target = queue.isNull() ? DispatchQueue::main() : queue;
    shared.queue.async([&shared, key, target, when, block] {
        const auto found = shared.pending.constFind(key);
        const qint64 count = found == shared.pending.cend() ? 0 : found.value();
        // No entry means that no burst is open, so only the first call's block can run here.
        if (found == shared.pending.cend() && (when & AtStart))
            target.async(block);
        shared.pending.insert(key, count + 1);
    });
    shared.queue.after(seconds, [&shared, key, target, when, block] {
        const qint64 count = shared.pending.value(key, 0);
        // Calls at 0 s and 1 s with a delay of 3 s count 1, 2, then 1 again at 3 s; at 4 s the
        // entry goes and the second call's block runs.
        if (count <= 1) {
            shared.pending.remove(key);
            if (when & AfterBurst)
                target.async(block);
        } else {
            shared.pending.insert(key, count - 1);
        }
    });
}

void MRVKLN_Coalesce::runOnceForKeyCollectingFor(const QString& key, const DispatchQueue& queue, double seconds, Block block)
{
    runOnceForKey(key, queue, seconds, AtStart, std::move(block));
}

void MRVKLN_Coalesce::runOnceForKeyAfterWaiting(const QString& key, const DispatchQueue& queue, double seconds, Block block)
{
    runOnceForKey(key, queue, seconds, AfterBurst, std::move(block));
}

void MRVKLN_Coalesce::runOnceForKeyBeforeAndAfter(const QString& key, const DispatchQueue& queue, double seconds, Block block)
{
    runOnceForKey(key, queue, seconds, BeforeAndAfter, std::move(block));
}
