#pragma once

#include "TimeScale.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <functional>

// Runs the main thread's event loop (the main queue) until the condition holds or the time-out
// (scaled in a slower build) passes.
inline bool spinUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QTimer tick;
    tick.start(5);
    QDeadlineTimer deadline(scaledTimeoutMs(timeoutMs));
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Outside an event loop deleteLater() waits for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs the main queue for the given time, so that late blocks get their chance to (wrongly) run.
inline void spinFor(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    spinUntil([&] { return deadline.hasExpired(); }, milliseconds + 1000);
}
