#pragma once

#include "DispatchQueue.h"

#include <QObject>

#include <functional>

// Delays, a self-re-arming interval timer and an idle-time trigger. Timers and triggers live as
// long as their owner (held weakly): the first step that finds the owner gone ends the chain.
// A null queue means the main queue.
class MRVKLN_Timer
{
public:
    using Block = std::function<void()>;
    // Takes the owner (null once it is gone) and answers the seconds until the next run; 0 or less stops.
    using IntervalBlock = std::function<double(QObject* owner)>;

    static void afterDelay(double seconds, const DispatchQueue& queue, Block block);
    static void afterDelayOnMainQueuePerformBlock(double seconds, Block block);
    static void afterDelayOnGlobalQueuePerformBlock(double seconds, Block block);

    // The setup block (the interval block when there is none) answers the first wait.
    static void performAtInterval(QObject* owner, IntervalBlock block, const DispatchQueue& queue, IntervalBlock setup);
    static void performAtInterval(QObject* owner, IntervalBlock block, const DispatchQueue& queue);
    static void performAtIntervalOnMainQueue(QObject* owner, IntervalBlock block);
    static void performAtIntervalOnMainQueue(QObject* owner, IntervalBlock block, double afterWaiting);
    static void performAtIntervalOnGlobalQueue(QObject* owner, IntervalBlock block);
    static void performAtIntervalOnGlobalQueue(QObject* owner, IntervalBlock block, double afterWaiting);

    // Runs the block once per idle spell of `seconds` without user input. The first check runs at
    // once on the calling thread, later ones on the queue.
    static void whenUserInactive(QObject* owner, double seconds, const DispatchQueue& queue, Block block);
    static void whenUserInactiveOnMainQueuePerformBlock(QObject* owner, double seconds, Block block);
    static void whenUserInactiveOnGlobalQueuePerformBlock(QObject* owner, double seconds, Block block);
};
