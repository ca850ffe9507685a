#pragma once

#include "DispatchQueue.h"

#include <QString>

#include <functional>

class QWidget;

// Keeps the station running: the outside watchdog program that relaunches it, the relaunch
// throttle, the heartbeat of the main queue, and the signal handlers (a crash ends the process with
// the signal's number as status, the termination signal quits in order, a hang-up is ignored).
class Watchdog
{
public:
    // The user default with the dates of the automatic relaunches, oldest first.
    static const QString kRecentLaunchDatesKey;    // "recentLaunchDates"
    // The argument the watchdog program adds when it relaunches the application.
    static const QString kAutorelaunchedArgument;  // "--autorelaunched"
    // The watchdog program, in the installation's libexec folder.
    static const QString kWatchdogProgramName;     // "qavo-watchdog"
    // Set by an orderly relaunch (the daily one), taken by the relaunched process: it resumes nothing.
    static const QString kOrderlyRelaunchKey;      // "qavoOrderlyRelaunch"
    // Whether this process was started again by the watchdog (after a crash, a hang or the daily
    // relaunch): its arguments carry "--autorelaunched" or "--relaunchedByWatchdog".
    static bool wasRelaunchedAutomatically();
    // True once per process, for its first caller, in a process relaunched automatically after it
    // died (not after an orderly relaunch): what the crash interrupted is resumed once (the first
    // sitting takes the hot folder's photos in).
    static bool takeResumeAfterRelaunch();
    // Tests: the process counts as relaunched (or not), and the resume is armed again.
    static void setRelaunchedAutomaticallyForTesting(bool relaunched);

    // The relaunch throttle: an ordinary launch forgets earlier relaunches and is supervised; an
    // automatic relaunch less than `seconds` after the `count`-th latest earlier one is supervised
    // only when `escape` (given the count and the measured interval) answers true.
    static void autoRelaunchUnless(unsigned count, double seconds, std::function<bool(unsigned count, double interval)> escape);

    // Starts the watchdog program for this process, unless one runs already, and the signal
    // handlers with it. Every orderly quit stops the program before the process ends.
    static void keepUsRunning();
    static void stopKeepingUsRunning();
    // Stops the watchdog program, then ends the process at once with status 0.
    [[noreturn]] static void quitThisAppWithoutRelaunch();
    // Ends the process at once with status 0 while the watchdog program lives, so it relaunches.
    [[noreturn]] static void quitAndRelaunch();
    // Installs the signal handlers, once.
    static void catchCrashSignals();

    // The serial queue "com.vantorel.EKG" on which the heartbeat runs.
    static DispatchQueue heartbeatQueue();
    // Every 5 seconds asks `queue` to answer; when it has not answered within `deadAfter` seconds
    // (and no modal window or suspension excuses it), `flatLined` runs on the heartbeat queue.
    // Only the first call starts a heartbeat.
    static void heartbeatQueue(const DispatchQueue& queue, double deadAfter, std::function<void()> flatLined);
    // Ends the process with status -44 when the main queue has not answered for `seconds`.
    static void terminateAfterMainQueueFlatLinedFor(double seconds);

    // While true, a missed heartbeat is forgiven.
    static bool suspendEKG();
    static void setSuspendEKG(bool suspend);
    // The application's current modal window, followed by the heartbeat (main thread).
    static bool inModalWindow();
    static void setInModalWindow(bool inModal);
    static QWidget* modalWindow();
    static void setModalWindow(QWidget* window);
};
