#pragma once

#include <functional>

// Keeps the station running: the outside watchdog program that relaunches it, the relaunch
// throttle, the heartbeat of the main queue, and the signal handlers (a crash ends the process with
// the signal's number as status, the termination signal quits in order, a hang-up is ignored).
class Watchdog
{
public:
    // The relaunch throttle; starts the watchdog program and the signal handlers.
    static void autoRelaunchUnless(unsigned count, double seconds, std::function<bool(unsigned count, double interval)> escape);
    // Ends the process with status -44 when the main queue has not answered for `seconds`.
    static void terminateAfterMainQueueFlatLinedFor(double seconds);
    static void keepUsRunning();
    static void stopKeepingUsRunning();
    // Stops the watchdog program, then ends the process at once with status 0.
    [[noreturn]] static void quitThisAppWithoutRelaunch();
    // Ends the process at once with status 0 while the watchdog program lives, so it relaunches.
    [[noreturn]] static void quitAndRelaunch();
    // Installs the signal handlers, once.
    static void catchCrashSignals();
};
