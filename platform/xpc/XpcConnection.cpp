/*
 * Carries one request, and at most one reply, over a Unix stream socket to a local service,
 * starting the service through the launcher if nothing listens. The three send methods share
 * Private::exchange, which connects, checks the peer, writes, reads and closes, and they then call
 * finish() before running handlers. sendMessage does this on a detached thread that holds its own
 * reference to Private, so the work can outlive the XpcConnection. The mutex guards the descriptor
 * and the state flags, through which invalidate() can stop an exchange from another thread.
 */
#include "XpcConnection.h"

#include <QFile>
#include <QLoggingCategory>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcXpcConnection, "qavo.platform.xpc")

struct XpcConnection::Private
{
    QString path;
    // Seconds for the whole exchange, with connecting, writing and reading drawing on the same
    // deadline.
    double timeout = 60.0;
    std::function<bool(Error*)> launcher;
    // When set, this replaces the default comparison with our own user ID; it does not add to it.
    std::function<bool(const Xpc::PeerCredentials&)> peerCheck;
    std::function<void()> interruptionHandler;
    std::function<void()> invalidationHandler;

    std::mutex mutex;
    // Open socket of the running exchange, or -1 while there is none. It is set and closed under
    // the mutex, so invalidate() cannot shut down a number the system has since reused.
    int fd = -1;
    bool invalidated = false;
    // Set by the first exchange and not cleared, so a second message on the same connection fails
    // as invalidated.
    bool used = false;

    // The whole exchange; `expectReply` false sends and closes.
    QVariantMap exchange(const QVariantMap& request, bool expectReply, bool* interrupted, Error* error);
    int connectBefore(Xpc::Clock::time_point deadline, Error* error);
    void finish();
};

namespace {

Error invalidError(const QString& text)
{
    return Error(Error::kCocoaDomain, Xpc::kConnectionInvalid, text);
}

// One attempt; -1 with errno set when nothing listens.
int connectOnce(const QByteArray& path)
{
    sockaddr_un address{};
    // The path must leave room for the terminating zero that the zeroed struct supplies; with the
    // 108 bytes of Linux, 107 is the longest path accepted.
    if (size_t(path.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // A Unix socket connects at once or not at all (a full backlog answers EAGAIN).
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close() may change errno, and connectBefore decides from it whether to retry.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace

XpcConnection::XpcConnection(const QString& socketPath) : d(std::make_shared<Private>())
{
    d->path = socketPath;
}

XpcConnection::~XpcConnection()
{
    invalidate();
}

// The timeout, launcher and handlers are stored without the lock and read by the exchange, so set
// them before sending.
void XpcConnection::setTimeout(double seconds) { d->timeout = seconds; }
double XpcConnection::timeout() const { return d->timeout; }
void XpcConnection::setLauncher(std::function<bool(Error*)> launcher) { d->launcher = std::move(launcher); }
void XpcConnection::setPeerCheck(std::function<bool(const Xpc::PeerCredentials&)> check) { d->peerCheck = std::move(check); }
void XpcConnection::setInterruptionHandler(std::function<void()> handler) { d->interruptionHandler = std::move(handler); }
void XpcConnection::setInvalidationHandler(std::function<void()> handler) { d->invalidationHandler = std::move(handler); }

void XpcConnection::invalidate()
{
    // During connecting fd is still -1, so just the flag is set; connectBefore sees it at the top
    // of its next pass.
    std::lock_guard lock(d->mutex);
    d->invalidated = true;
    // Wakes a worker waiting in poll(); it closes the socket itself.
    if (d->fd >= 0)
        ::shutdown(d->fd, SHUT_RDWR);
}

int XpcConnection::Private::connectBefore(Xpc::Clock::time_point deadline, Error* error)
{
    const QByteArray encoded = QFile::encodeName(path);
    bool launched = false;
    int waitMs = 10;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (invalidated) {
                fail(error, invalidError(QStringLiteral("The connection was invalidated.")));
                return -1;
            }
        }
        const int fd = connectOnce(encoded);
        if (fd >= 0)
            return fd;
        const int reason = errno;
        // These three can pass with time: no socket file yet, a file nobody listens on, or a full
        // backlog. Other errors, such as a path that is too long, fail at once.
        if (reason != ENOENT && reason != ECONNREFUSED && reason != EAGAIN) {
            fail(error, invalidError(QStringLiteral("Couldn’t communicate with a helper application. (%1)")
                                         .arg(QString::fromLocal8Bit(strerror(reason)))));
            return -1;
        }
        // The launcher runs at most once per exchange, and not for a full backlog, because then a
        // service is already there. Later passes just wait for its socket to appear.
        if (!launched && launcher && reason != EAGAIN) {
            launched = true;
            Error launchError;
            if (!launcher(&launchError)) {
                qCWarning(lcXpcConnection).noquote()
                    << QStringLiteral("XpcConnection: could not start the service for %1: %2")
                           .arg(path, launchError.localizedDescription());
                fail(error, invalidError(QStringLiteral("Couldn’t communicate with a helper application.")));
                return -1;
            }
        } else if (!launcher && reason != EAGAIN) {
            fail(error, invalidError(QStringLiteral("Couldn’t communicate with a helper application.")));
            return -1;
        }
        // Gives up before a sleep that would reach the deadline. With 60 ms allowed, it sleeps 10
        // and 20 ms, then stops near 30 ms because 30 + 40 is past the limit.
        if (Xpc::Clock::now() + std::chrono::milliseconds(waitMs) >= deadline) {
            fail(error, Error::kPOSIXDomain, ETIMEDOUT, QStringLiteral("The service did not answer in time."));
            return -1;
        }
        // Waiting for a service that is starting up: short steps, growing to 200 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        // The steps run 10, 20, 40, 80, 160, then 200 ms from there on.
        waitMs = std::min(waitMs * 2, 200);
    }
}

QVariantMap XpcConnection::Private::exchange(const QVariantMap& request, bool expectReply, bool* interrupted,
                                             Error* error)
{
    *interrupted = false;
    {
        std::lock_guard lock(mutex);
        if (used || invalidated) {
            fail(error, invalidError(QStringLiteral("The connection was invalidated.")));
            return {};
        }
        used = true;
    }
    const auto deadline = Xpc::Clock::now()
        + std::chrono::duration_cast<Xpc::Clock::duration>(std::chrono::duration<double>(timeout));
    const int socket = connectBefore(deadline, error);
    if (socket < 0)
        return {};
    {
        // An invalidate() that came between connecting and this point found no descriptor to shut
        // down, so the flag is checked again once fd is published.
        std::lock_guard lock(mutex);
        fd = socket;
        if (invalidated)
            ::shutdown(fd, SHUT_RDWR);
    }
    QVariantMap reply;
    Error failure;
    // The peer is checked before the request is written, so a refused service does not receive it.
    Xpc::PeerCredentials peer;
    if (!Xpc::peerCredentials(socket, &peer, &failure)
        || !(peerCheck ? peerCheck(peer) : Xpc::isPeerAccepted(peer, ::getuid()))) {
        qCWarning(lcXpcConnection) << "XpcConnection: the service at" << path << "runs under another user";
        failure = invalidError(QStringLiteral("The service runs under another user."));
    } else if (Xpc::writeMessage(socket, request, deadline, &failure) && expectReply) {
        reply = Xpc::readMessage(socket, Xpc::kMaxReplyLength, deadline, &failure);
        *interrupted = failure.is(Error::kCocoaDomain, Xpc::kConnectionInterrupted);
    }
    {
        std::lock_guard lock(mutex);
        // Shutting down the socket makes reads and writes fail, which would look like a lost
        // service; the caller is told of the invalidation instead. A timeout keeps its own error,
        // and a reply already read in full is still returned.
        if (invalidated && failure && !failure.is(Error::kPOSIXDomain, ETIMEDOUT)) {
            failure = invalidError(QStringLiteral("The connection was invalidated."));
            *interrupted = false;
        }
        ::close(fd);
        fd = -1;
    }
    if (failure) {
        fail(error, failure);
        return {};
    }
    return reply;
}

void XpcConnection::Private::finish()
{
    // Handlers run after this lock is released; std::mutex is not recursive, so a handler calling
    // invalidate() under it would deadlock.
    std::lock_guard lock(mutex);
    invalidated = true;
}

void XpcConnection::sendMessage(const QVariantMap& request, ReplyHandler reply, const DispatchQueue& queue)
{
    const DispatchQueue target = queue.isNull() ? DispatchQueue::global() : queue;
    // The launcher and the peer check run on this thread, while the handlers run on the target
    // queue.
    std::thread([p = d, request, reply = std::move(reply), target] {
        bool interrupted = false;
        Error error;
        const QVariantMap answer = p->exchange(request, true, &interrupted, &error);
        p->finish();
        // The order is interruption, reply, invalidation. Capturing p keeps the handlers alive
        // even if the connection object is gone by then.
        target.async([p, reply, answer, error, interrupted] {
            if (interrupted && p->interruptionHandler)
                p->interruptionHandler();
            if (reply)
                reply(answer, error);
            if (p->invalidationHandler)
                p->invalidationHandler();
        });
    }).detach();
}

QVariantMap XpcConnection::sendMessageSync(const QVariantMap& request, Error* error)
{
    bool interrupted = false;
    Error failure;
    const QVariantMap answer = d->exchange(request, true, &interrupted, &failure);
    d->finish();
    // Handlers run on the calling thread, before this method returns and before the caller's error
    // is filled in.
    if (interrupted && d->interruptionHandler)
        d->interruptionHandler();
    if (d->invalidationHandler)
        d->invalidationHandler();
    if (failure)
        fail(error, failure);
    return answer;
}

bool XpcConnection::sendMessageWithoutReply(const QVariantMap& request, Error* error)
{
    bool interrupted = false;
    Error failure;
    // The interruption flag is not looked at, because exchange sets it just when it waits for a
    // reply.
    d->exchange(request, false, &interrupted, &failure);
    d->finish();
    if (d->invalidationHandler)
        d->invalidationHandler();
    // True means the request was written to the socket, not that the service has acted on it.
    return failure ? fail(error, failure) : true;
}
