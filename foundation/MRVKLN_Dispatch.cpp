/*
 * Makes tagged queues and decides for a request whether its block runs in place or is handed to a
 * queue. A tag is the queue's identity stored under one process-wide key, and the test for the
 * current queue compares it with the tag seen from the running code. The sync and inline calls
 * rest on that test. The one-at-a-time calls use a concurrent queue of their own with barriers.
 */
#include "MRVKLN_Dispatch.h"

namespace {

// The identity key is a static whose value is its own address.
const void* const g_identityKey = &g_identityKey;

// A tagged queue stores itself (its identity) under the key.
DispatchQueue tagged(DispatchQueue queue)
{
    queue.setSpecific(g_identityKey, queue.identity());
    return queue;
}

DispatchQueue oneAtATimeQueue()
{
    // The queue object is never deleted, so blocks that arrive while the process exits still find
    // it.
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueConcurrentWithDebugLabel(QStringLiteral("performOneAtATimeSync:block:")));
    return queue;
}

} // namespace

DispatchQueue MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(const QString& label)
{
    return tagged(DispatchQueue::serial(label.toUtf8()));
}

DispatchQueue MRVKLN_Dispatch::dispatchQueueConcurrentWithDebugLabel(const QString& label)
{
    return tagged(DispatchQueue::concurrent(label.toUtf8()));
}

DispatchQueue MRVKLN_Dispatch::dispatchQueueSerial()
{
    return dispatchQueueSerialWithDebugLabel(QString());
}

DispatchQueue MRVKLN_Dispatch::dispatchQueueGlobalWithQOS(quint32 qos)
{
    return DispatchQueue::global(qos);
}

DispatchQueue MRVKLN_Dispatch::dispatchQueueUserInitiated()
{
    return dispatchQueueGlobalWithQOS(kQOSUserInitiated);
}

DispatchQueue MRVKLN_Dispatch::dispatchQueueGlobal()
{
    return dispatchQueueGlobalWithQOS(kQOSDefault);
}

const void* MRVKLN_Dispatch::dispatchQueueSpecificKeyIdentity()
{
    return g_identityKey;
}

bool MRVKLN_Dispatch::isCurrentQueue(const DispatchQueue& queue)
{
    if (queue.isNull())
        return false;
    if (queue.isMain())
        return isMainQueue();
    // A queue without a tag, such as one from dispatchQueueGlobalWithQOS, gives no identity, and
    // the answer is no even for code running on it.
    void* identity = queue.specific(g_identityKey);
    return identity && DispatchQueue::getSpecific(g_identityKey) == identity;
}

void MRVKLN_Dispatch::performSyncOnQueue(const DispatchQueue& queue, Block block)
{
    // Waiting on a serial queue from a block that it is running would never end, so the block runs
    // in place there.
    if (queue.isNull() || isCurrentQueue(queue))
        block();
    else
        queue.sync(std::move(block));
}

void MRVKLN_Dispatch::performInlineOnQueue(const DispatchQueue& queue, Block block)
{
    // The block may thus be finished before this call returns, or may run later; callers cannot
    // count on either.
    if (queue.isNull() || isCurrentQueue(queue))
        block();
    else
        queue.async(std::move(block));
}

bool MRVKLN_Dispatch::isMainQueue()
{
    // The main queue gets its tag once, on the first question.
    static void* const mainIdentity = [] {
        const DispatchQueue main = DispatchQueue::main();
        main.setSpecific(g_identityKey, main.identity());
        return main.identity();
    }();
    return DispatchQueue::getSpecific(g_identityKey) == mainIdentity;
}

void MRVKLN_Dispatch::performSyncOnMainQueue(Block block)
{
    if (isMainQueue())
        block();
    else
        DispatchQueue::main().sync(std::move(block));
}

void MRVKLN_Dispatch::performInlineOnMainQueue(Block block)
{
    if (isMainQueue())
        block();
    else
        DispatchQueue::main().async(std::move(block));
}

void MRVKLN_Dispatch::performAsyncOnMainQueue(Block block)
{
    DispatchQueue::main().async(std::move(block));
}

void MRVKLN_Dispatch::performAsyncGlobalQOS(quint32 qos, Block block)
{
    dispatchQueueGlobalWithQOS(qos).async(std::move(block));
}

void MRVKLN_Dispatch::performAsyncGlobalUserInitiated(Block block)
{
    performAsyncGlobalQOS(kQOSUserInitiated, std::move(block));
}

void MRVKLN_Dispatch::performAsyncGlobal(Block block)
{
    performAsyncGlobalQOS(kQOSDefault, std::move(block));
}

void MRVKLN_Dispatch::performOneAtATimeSync(bool sync, Block block)
{
    // The barrier makes the blocks exclusive although the queue is concurrent. A block put there
    // without one could overlap with others.
    if (sync)
        oneAtATimeQueue().syncBarrier(std::move(block));
    else
        oneAtATimeQueue().asyncBarrier(std::move(block));
}

void MRVKLN_Dispatch::performOneAtATimeSync(Block block)
{
    performOneAtATimeSync(true, std::move(block));
}

void MRVKLN_Dispatch::performOneAtATimeAsync(Block block)
{
    performOneAtATimeSync(false, std::move(block));
}
