#pragma once

#include "DispatchQueue.h"

#include <QString>

#include <functional>

// Queues and execution for every object: named serial and concurrent queues that know when code is
// already running on them, synchronous, asynchronous and inline execution on a queue or the main
// queue, and one process-wide queue on which blocks run strictly one at a time.
//
// A null DispatchQueue handle stands for "no queue".
class MRVKLN_Dispatch
{
public:
    using Block = std::function<void()>;

    static constexpr quint32 kQOSDefault = 21;
    static constexpr quint32 kQOSUserInitiated = 25;

    // Factories: new queues tagged with the identity key. A null label gives an unlabelled queue.
    static DispatchQueue dispatchQueueSerialWithDebugLabel(const QString& label);
    static DispatchQueue dispatchQueueConcurrentWithDebugLabel(const QString& label);
    static DispatchQueue dispatchQueueSerial();
    static DispatchQueue dispatchQueueGlobalWithQOS(quint32 qos);
    static DispatchQueue dispatchQueueUserInitiated();
    static DispatchQueue dispatchQueueGlobal();
    static const void* dispatchQueueSpecificKeyIdentity();

    // Is the calling code running on this queue? Answerable for factory-made queues and the main queue.
    static bool isCurrentQueue(const DispatchQueue& queue);

    // Synchronously on the queue; at once on the calling thread for no queue or the current queue.
    static void performSyncOnQueue(const DispatchQueue& queue, Block block);
    // Asynchronously on the queue; at once on the calling thread for no queue or the current queue.
    static void performInlineOnQueue(const DispatchQueue& queue, Block block);
    static bool isMainQueue();
    static void performSyncOnMainQueue(Block block);
    static void performInlineOnMainQueue(Block block);
    static void performAsyncOnMainQueue(Block block);
    static void performAsyncGlobalQOS(quint32 qos, Block block);
    static void performAsyncGlobalUserInitiated(Block block);
    static void performAsyncGlobal(Block block);
    // Barriers on the one-at-a-time queue: `sync` makes the caller wait. A block running there must
    // not submit another one synchronously.
    static void performOneAtATimeSync(bool sync, Block block);
    static void performOneAtATimeSync(Block block);
    static void performOneAtATimeAsync(Block block);
};
