#pragma once

#include <QDateTime>
#include <QStringList>

#include <functional>

class Defaults;

namespace WatchdogPrivate {

// The relaunch throttle's decision for a launch with these arguments at `now`, recorded in
// `defaults`: answers whether the watchdog program is to be started.
bool relaunchThrottle(const QStringList& arguments, const QDateTime& now, unsigned count, double seconds,
                      const std::function<bool(unsigned count, double interval)>& escape, Defaults& defaults);

} // namespace WatchdogPrivate
