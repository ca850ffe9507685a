#pragma once

#include "DispatchQueue.h"
#include "Error.h"
#include "XpcMessage.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>

// The calling end of a service: one request and its reply over a new connection to a Unix socket.
// Everything (starting the service, connecting, sending, waiting for the reply) happens within the
// time-out, so a hung or crashed service cannot stall the caller. The service must run under the
// caller's uid, or pass the peer check given (checked by SO_PEERCRED).
//
// Handlers: the reply handler runs exactly once, with the reply or an error; the interruption
// handler when the service went away after the request was sent and before it answered; the
// invalidation handler once when the connection has ended, whatever the outcome.
class XpcConnection
{
public:
    using ReplyHandler = std::function<void(const QVariantMap& reply, const Error& error)>;

    explicit XpcConnection(const QString& socketPath);
    ~XpcConnection();   // invalidates; an outstanding reply handler still runs, with an error
    XpcConnection(const XpcConnection&) = delete;
    XpcConnection& operator=(const XpcConnection&) = delete;

    void setTimeout(double seconds);
    double timeout() const;
    // Called when nothing answers at the socket: starts the service. The connection then retries
    // until the time-out.
    void setLauncher(std::function<bool(Error* error)> launcher);
    // Which service may answer; default: one that runs under the caller's uid.
    void setPeerCheck(std::function<bool(const Xpc::PeerCredentials& peer)> check);
    void setInterruptionHandler(std::function<void()> handler);
    void setInvalidationHandler(std::function<void()> handler);

    // Sends the request from a worker thread; the handlers run on `queue` (the default global
    // queue when null).
    void sendMessage(const QVariantMap& request, ReplyHandler reply, const DispatchQueue& queue = {});
    // The same on the calling thread, which waits at most the time-out. An empty map and *error
    // on failure.
    QVariantMap sendMessageSync(const QVariantMap& request, Error* error = nullptr);
    // A request that gets no reply (the connection closes once it is sent).
    bool sendMessageWithoutReply(const QVariantMap& request, Error* error = nullptr);

    // Ends the connection now; a waiting request fails with kConnectionInvalid.
    void invalidate();

    struct Private;

private:
    std::shared_ptr<Private> d;
};
