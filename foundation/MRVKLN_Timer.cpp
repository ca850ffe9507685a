/*
 * Runs blocks later on a queue, either once, repeatedly or when the user has been idle long
 * enough. Repetition is a chain of one-shot delays: each step queues its successor, and the queued
 * closure shares ownership of the state, which is freed when no step is left. The main-queue and
 * global-queue variants only choose the queue and forward to the general methods.
 */
#include "MRVKLN_Timer.h"

#include "MRVKLN_Dispatch.h"
#include "MRVKLN_UserIdleTime.h"

#include <QPointer>

#include <atomic>
#include <memory>

namespace {

DispatchQueue orMain(const DispatchQueue& queue)
{
    return queue.isNull() ? DispatchQueue::main() : queue;
}

// The cell the re-arming step reads before each re-arm; its last reference goes with the last step.
struct IntervalTimer
{
    // Cleared by Qt when the owner is destroyed; the timer never keeps its owner alive.
    QPointer<QObject> owner;
    MRVKLN_Timer::IntervalBlock block;
    DispatchQueue queue;
    // Set once the first step has answered a positive wait; a step that finds it false does not
    // queue another.
    std::atomic<bool> armed{false};
};

// One link of the chain. The wait counts from the block's return, not its start: a block that runs
// 2 s and answers 10 starts about every 12 s.
void repeatStep(const std::shared_ptr<IntervalTimer>& timer)
{
    QObject* owner = timer->owner.data();
    if (!owner) {
        timer->armed = false;
        return;
    }
    if (!timer->block)
        return;
    const double next = timer->block(owner);
    if (next > 0 && timer->armed)
        timer->queue.after(next, [timer] { repeatStep(timer); });
}

struct IdleTrigger
{
    QPointer<QObject> owner;
    double interval = 0;
    DispatchQueue queue;
    MRVKLN_Timer::Block block;
    std::atomic<bool> fired{false};
};

// Instead of polling, it sleeps for exactly the time still lacking: with an interval of 300 s and
// 120 s of idle time, the next check comes after 180 s.
void idleCheck(const std::shared_ptr<IdleTrigger>& trigger)
{
    if (!trigger->owner)
        return;
    const double remaining = trigger->interval - MRVKLN_UserIdleTime::secondsSinceLastInput();
    if (remaining > 0) {
        // Idle time below the interval means there was input lately, so the next idle spell may
        // run the block again.
        trigger->fired = false;
        trigger->queue.after(remaining, [trigger] { idleCheck(trigger); });
        return;
    }
    // Queued before the block runs, so the checks go on however long the block takes. The exchange
    // lets only the first check of a spell run it.
    trigger->queue.after(trigger->interval, [trigger] { idleCheck(trigger); });
    if (!trigger->fired.exchange(true) && trigger->block)
        trigger->block();
}

} // namespace

void MRVKLN_Timer::afterDelay(double seconds, const DispatchQueue& queue, Block block)
{
    orMain(queue).after(seconds, std::move(block));
}

void MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(double seconds, Block block)
{
    afterDelay(seconds, DispatchQueue::main(), std::move(block));
}

void MRVKLN_Timer::afterDelayOnGlobalQueuePerformBlock(double seconds, Block block)
{
    afterDelay(seconds, MRVKLN_Dispatch::dispatchQueueGlobal(), std::move(block));
}

void MRVKLN_Timer::performAtInterval(QObject* owner, IntervalBlock block, const DispatchQueue& queue, IntervalBlock setup)
{
    auto timer = std::make_shared<IntervalTimer>();
    timer->owner = owner;
    timer->block = std::move(block);
    timer->queue = orMain(queue);
    // Even the first step goes through the queue, so no block runs inside this call unless the
    // queue itself does so. The setup block belongs to this closure alone and goes with it.
    timer->queue.async([timer, setup = std::move(setup)] {
        const IntervalBlock& first = setup ? setup : timer->block;
        if (!first)
            return;
        // The owner may be gone by now, in which case the block receives null. An answer of 0 or
        // less ends the timer before any repeat.
        const double wait = first(timer->owner.data());
        if (wait <= 0)
            return;
        timer->armed = true;
        timer->queue.after(wait, [timer] { repeatStep(timer); });
    });
}

void MRVKLN_Timer::performAtInterval(QObject* owner, IntervalBlock block, const DispatchQueue& queue)
{
    performAtInterval(owner, std::move(block), queue, IntervalBlock());
}

void MRVKLN_Timer::performAtIntervalOnMainQueue(QObject* owner, IntervalBlock block)
{
    performAtInterval(owner, std::move(block), DispatchQueue::main());
}

void MRVKLN_Timer::performAtIntervalOnMainQueue(QObject* owner, IntervalBlock block, double afterWaiting)
{
    // A constant setup block makes the interval block run for the first time after the wait; with
    // 0 or less it does not run at all.
    performAtInterval(owner, std::move(block), DispatchQueue::main(), [afterWaiting](QObject*) { return afterWaiting; });
}

void MRVKLN_Timer::performAtIntervalOnGlobalQueue(QObject* owner, IntervalBlock block)
{
    performAtInterval(owner, std::move(block), MRVKLN_Dispatch::dispatchQueueGlobal());
}

void MRVKLN_Timer::performAtIntervalOnGlobalQueue(QObject* owner, IntervalBlock block, double afterWaiting)
{
    performAtInterval(owner, std::move(block), MRVKLN_Dispatch::dispatchQueueGlobal(),
                      [afterWaiting](QObject*) { return afterWaiting; });
}

void MRVKLN_Timer::whenUserInactive(QObject* owner, double seconds, const DispatchQueue& queue, Block block)
{
    auto trigger = std::make_shared<IdleTrigger>();
    trigger->owner = owner;
    trigger->interval = seconds;
    trigger->queue = orMain(queue);
    trigger->block = std::move(block);
    // If the user is already idle for long enough, the block runs before this call returns.
    idleCheck(trigger);
}

void MRVKLN_Timer::whenUserInactiveOnMainQueuePerformBlock(QObject* owner, double seconds, Block block)
{
    whenUserInactive(owner, seconds, DispatchQueue::main(), std::move(block));
}

void MRVKLN_Timer::whenUserInactiveOnGlobalQueuePerformBlock(QObject* owner, double seconds, Block block)
{
    whenUserInactive(owner, seconds, MRVKLN_Dispatch::dispatchQueueGlobal(), std::move(block));
}
