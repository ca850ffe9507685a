#pragma once

#include "Error.h"
#include "XpcMessage.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// The listening end of a service: a Unix socket at a path. Each accepted connection is checked
// (same user, by SO_PEERCRED), reads one request, runs the handler on a thread of its own and
// sends the handler's reply, if any; then the connection is closed. Requests of different
// connections therefore run side by side; their number, the time a client takes to send its
// request and the bytes all requests hold together are bounded.
class XpcListener
{
public:
    // Runs on the connection's thread; nothing means "no reply" (the connection just closes).
    using RequestHandler = std::function<std::optional<QVariantMap>(const QVariantMap& request,
                                                                   const Xpc::PeerCredentials& peer)>;
    using PeerCheck = std::function<bool(const Xpc::PeerCredentials& peer)>;

    explicit XpcListener(const QString& socketPath);
    // Serves a socket that is already bound and listening, handed over by the service manager
    // (socket activation). The listener takes the descriptor but never removes the socket's file:
    // it belongs to the manager, which keeps listening after this process ends.
    explicit XpcListener(int listeningFd);
    ~XpcListener();   // invalidates and waits for running connections
    XpcListener(const XpcListener&) = delete;
    XpcListener& operator=(const XpcListener&) = delete;

    QString socketPath() const;

    void setRequestHandler(RequestHandler handler);
    // Default: the peer must run under this process's uid.
    void setPeerCheck(PeerCheck check);
    // Connections served at once. When all are taken, a new client waits its turn (first come,
    // first served) rather than being turned away: only a connection that has sent nothing at all for
    // the idle grace (below) is dropped for it, so idle clients cannot keep everyone else out and a
    // client sending its request is never cut off.
    void setMaxConnections(int count);
    static constexpr double kDefaultIdleClientGrace = 1.0;
    void setIdleClientGrace(double seconds);
    // The length of one request (default Xpc::kMaxRequestLength); a longer one is refused before
    // anything of it is held. Set before resume().
    void setMaxRequestLength(quint32 bytes);
    // Time a connected client gets to deliver its request (default kDefaultRequestTimeout): a client
    // that sends nothing, or too slowly, is dropped.
    static constexpr double kDefaultRequestTimeout = 5.0;
    void setRequestTimeout(double seconds);
    // Bytes of requests that all connections together may be reading (default Xpc::kMaxRequestLength);
    // a request that does not fit is refused and its connection closed. A limit of at least the
    // connections times the request length never refuses a request of the allowed length. Set
    // before resume().
    void setBufferLimit(quint64 bytes);
    // Called once on the listener's thread when no connection has been open for `seconds`. The
    // socket is already gone then, and connections that were waiting in the backlog have been
    // served.
    void setIdleHandler(double seconds, std::function<void()> handler);

    // Binds (replacing a stale socket file), or checks the adopted socket, and starts accepting.
    bool resume(Error* error = nullptr);
    // Stops accepting, removes the socket and waits for running connections.
    void invalidate();

    int activeConnections() const;

    struct Private;

private:
    bool resumeAdopted(Error* error);

    std::unique_ptr<Private> d;
};
