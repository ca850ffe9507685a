#pragma once

#include "Error.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class XpcListener;

// The service's listener and what it does with each connection: only processes of the same user
// are accepted, each connection gets a new importer (Spindrel) and one request, and the process
// ends when nobody has connected for a while. One service per user: a second one started at the
// same time finds the first holding the lock and leaves.
class ServiceDelegate
{
public:
    // Matches the lifetime of a result-cache entry: a service that idles no longer than that never
    // loses an entry that could still be asked for.
    static constexpr double kDefaultIdleExit = 120.0;
    // A request names photos by their file URLs: far below this. A longer one is refused before any
    // of it is held, and all requests in flight together stay within what every place can hold at
    // once, so a client whose request is of this size is never turned away for lack of room.
    static constexpr quint32 kMaxRequestBytes = 64 * 1024;

    ServiceDelegate();
    ~ServiceDelegate();
    ServiceDelegate(const ServiceDelegate&) = delete;
    ServiceDelegate& operator=(const ServiceDelegate&) = delete;

    // False with *error when the socket cannot be made; false without an error when another
    // service of this user already listens.
    bool resume(double idleExitSeconds, std::function<void()> onIdle, Error* error = nullptr);

    // One request of the keying protocol; the reply, or nothing for a request that gets none.
    static std::optional<QVariantMap> handleRequest(const QVariantMap& request);

private:
    std::unique_ptr<XpcListener> m_listener;
    int m_lockFd = -1;
};
