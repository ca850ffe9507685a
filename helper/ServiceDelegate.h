#pragma once

#include "Error.h"
#include "PrivilegedHelper.h"

#include <QString>
#include <QVariantMap>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/types.h>

class XpcListener;

namespace Xpc {
struct PeerCredentials;
}

// The helper's listener and its lifetime. Every client is checked by its kernel credentials:
// root, the helper's own user, or a process or account in the station group. The process exits a while after
// the last counted request, once no request is running.
class ServiceDelegate
{
public:
    static constexpr double kDefaultIdleExit = 60.0;

    struct Configuration
    {
        QString socketPath;
        QString base;          // the application-support folder that holds the tree
        QString sharedFolder;  // the shared folder that holds the station's data root
        gid_t group = 0;       // the station group
        double idleExit = kDefaultIdleExit;
        // A listening socket handed over by the service manager, served in place of binding
        // socketPath; -1 for none.
        int listenFd = -1;
    };

    explicit ServiceDelegate(const Configuration& configuration);
    ~ServiceDelegate();
    ServiceDelegate(const ServiceDelegate&) = delete;
    ServiceDelegate& operator=(const ServiceDelegate&) = delete;

    // The socket "<system root>/run/com.vantorel.QAVO-Helper.sock".
    static QString defaultSocketPath();

    // Binds the socket (open to every local user: the credentials decide), or serves the
    // handed-over one, observes the make notification and arms the first idle exit.
    bool resume(Error* error = nullptr);

    bool isPeerAccepted(const Xpc::PeerCredentials& peer) const;
    std::optional<QVariantMap> handleRequest(const QVariantMap& request);

    // Re-arms the idle exit.
    void didComplete();
    // Waits until no request runs, then ends the process with status 0.
    [[noreturn]] void exitSafely();

    // Makes the tree on the make notification and posts the made notification.
    void makeDirectoryQAVO();

private:
    void enter();
    void leave();

    Configuration m_configuration;
    PrivilegedHelper m_helper;
    std::unique_ptr<XpcListener> m_listener;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_inFlight = 0;
};
