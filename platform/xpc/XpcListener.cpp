#include "XpcListener.h"

#include <QFile>
#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcXpcListener, "qavo.platform.xpc")

// Clients accepted while every place is taken wait in this many places of their own (more stay in
// the socket's backlog), first come, first served.
constexpr size_t kMaxQueuedClients = 64;

struct XpcListener::Private
{
    QString path;
    RequestHandler handler;
    PeerCheck peerCheck;
    int maxConnections = 32;
    double requestTimeout = kDefaultRequestTimeout;
    double idleClientGrace = kDefaultIdleClientGrace;
    quint32 maxRequestLength = Xpc::kMaxRequestLength;
    std::unique_ptr<Xpc::ByteBudget> buffers = std::make_unique<Xpc::ByteBudget>(Xpc::kMaxRequestLength);
    double idleSeconds = 0;
    std::function<void()> idleHandler;

    int listenFd = -1;
    int adoptedFd = -1;   // handed over, not bound here: its file is not ours to remove
    bool adopted = false;
    int wakePipe[2] = {-1, -1};
    std::thread acceptThread;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    std::condition_variable allDone;
    int active = 0;   // connection threads, detached; invalidate() waits for them
    // Connections that have not delivered their request yet, oldest first. One that has sent nothing
    // for the idle grace may be dropped for a new client, so idle clients cannot keep everyone else
    // out; one that has begun to send is never cut off.
    struct Waiting
    {
        quint64 id;
        int fd;
        Xpc::Clock::time_point since;
        bool sending = false;
    };
    std::list<Waiting> waitingForRequest;
    std::set<quint64> dropped;   // dropped for a newer client; their threads are still ending
    std::deque<int> queued;      // accepted while every place was taken, in the order they came
    quint64 nextConnection = 0;

    bool start(int fd, Error* error);
    void acceptLoop();
    void acceptPending(bool blocking);
    void serve(int fd, quint64 id);
    void serveRequest(int fd, quint64 id);
    // With the mutex held:
    bool hasRoom() const { return active - int(dropped.size()) < maxConnections; }
    void startConnection(int fd);
    bool dropIdleWaiting();
    void wake();
};

namespace {

// Wide enough for any path of ours; sun_path holds 108 bytes.
bool makeAddress(const QString& path, sockaddr_un* address, Error* error)
{
    const QByteArray encoded = QFile::encodeName(path);
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof address->sun_path)
        return fail(error, Error::kPOSIXDomain, ENAMETOOLONG,
                    QStringLiteral("The socket path “%1” is too long.").arg(path));
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, encoded.constData(), size_t(encoded.size()));
    return true;
}

} // namespace

XpcListener::XpcListener(const QString& socketPath) : d(std::make_unique<Private>())
{
    d->path = socketPath;
    const uid_t own = ::getuid();
    d->peerCheck = [own](const Xpc::PeerCredentials& peer) { return Xpc::isPeerAccepted(peer, own); };
}

XpcListener::XpcListener(int listeningFd) : XpcListener(QString())
{
    d->adoptedFd = listeningFd;
    d->adopted = true;
}

XpcListener::~XpcListener()
{
    invalidate();
}

QString XpcListener::socketPath() const { return d->path; }
void XpcListener::setRequestHandler(RequestHandler handler) { d->handler = std::move(handler); }
void XpcListener::setPeerCheck(PeerCheck check) { d->peerCheck = std::move(check); }
void XpcListener::setMaxConnections(int count) { d->maxConnections = std::max(1, count); }
void XpcListener::setRequestTimeout(double seconds) { d->requestTimeout = seconds; }
void XpcListener::setBufferLimit(quint64 bytes) { d->buffers = std::make_unique<Xpc::ByteBudget>(bytes); }
void XpcListener::setIdleClientGrace(double seconds) { d->idleClientGrace = std::max(0.0, seconds); }
void XpcListener::setMaxRequestLength(quint32 bytes) { d->maxRequestLength = std::max<quint32>(1, bytes); }

void XpcListener::setIdleHandler(double seconds, std::function<void()> handler)
{
    d->idleSeconds = seconds;
    d->idleHandler = std::move(handler);
}

int XpcListener::activeConnections() const
{
    std::lock_guard lock(d->mutex);
    return d->active;
}

bool XpcListener::resume(Error* error)
{
    if (d->listenFd >= 0)
        return true;
    if (d->adopted)
        return resumeAdopted(error);
    sockaddr_un address;
    if (!makeAddress(d->path, &address, error))
        return false;
    // Non-blocking, so that draining the backlog never waits.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(error, Error::fromErrno(errno));
    // The socket is made, listening and closed to others under a name of its own, and only then
    // moved to its public name: a client never finds a socket file that refuses it (bound but not
    // yet listening) or that others could still reach.
    sockaddr_un staging;
    const QString stagingPath = d->path + QStringLiteral(".%1").arg(::getpid());
    const bool staged = makeAddress(stagingPath, &staging, nullptr);
    const sockaddr_un& bound = staged ? staging : address;
    ::unlink(bound.sun_path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 || ::chmod(bound.sun_path, 0600) != 0
        || ::listen(fd, 64) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(bound.sun_path);
        return fail(error, Error::fromErrno(saved, d->path));
    }
    // A socket file left by an ended process is replaced; the caller makes sure no live listener owns it.
    if (staged && ::rename(staging.sun_path, address.sun_path) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(staging.sun_path);
        return fail(error, Error::fromErrno(saved, d->path));
    }
    if (!d->start(fd, error)) {
        ::close(fd);
        ::unlink(address.sun_path);
        return false;
    }
    return true;
}

bool XpcListener::resumeAdopted(Error* error)
{
    const int fd = d->adoptedFd;
    int type = 0, listening = 0;
    socklen_t length = sizeof type;
    sockaddr_un address{};
    socklen_t addressLength = sizeof address;
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0)
        return fail(error, Error::fromErrno(fd < 0 ? EBADF : errno));
    length = sizeof listening;
    if (type != SOCK_STREAM || ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || !listening
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) != 0
        || address.sun_family != AF_UNIX)
        return fail(error, Error::kPOSIXDomain, ENOTSOCK,
                    QStringLiteral("The handed-over descriptor %1 is no listening local stream socket.").arg(fd));
    // Draining the backlog must never wait, and programs this one starts must not inherit it.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0)
        return fail(error, Error::fromErrno(errno));
    return d->start(fd, error);
}

bool XpcListener::Private::start(int fd, Error* error)
{
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(error, Error::fromErrno(errno));
    listenFd = fd;
    stopping = false;
    acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void XpcListener::invalidate()
{
    if (d->listenFd < 0)
        return;
    d->stopping = true;
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(d->wakePipe[1], &byte, 1);
    if (d->acceptThread.joinable()) {
        if (d->acceptThread.get_id() == std::this_thread::get_id())
            d->acceptThread.detach();   // invalidated from the idle handler: the loop ends by itself
        else
            d->acceptThread.join();
    }
    {
        std::unique_lock lock(d->mutex);
        d->allDone.wait(lock, [this] { return d->active == 0; });
        // Clients still waiting for a place are not served any more.
        for (const int fd : d->queued)
            ::close(fd);
        d->queued.clear();
    }
    if (d->listenFd >= 0) {
        ::close(d->listenFd);
        d->listenFd = -1;
        if (!d->adopted)
            QFile::remove(d->path);
    }
    ::close(d->wakePipe[0]);
    ::close(d->wakePipe[1]);
    d->wakePipe[0] = d->wakePipe[1] = -1;
}

void XpcListener::Private::acceptLoop()
{
    auto lastActivity = Xpc::Clock::now();
    while (!stopping) {
        int timeoutMs = 1000;
        bool idle = false;
        {
            std::lock_guard lock(mutex);
            if (active > 0)
                lastActivity = Xpc::Clock::now();
            else if (idleSeconds > 0) {
                const auto idleFor = std::chrono::duration<double>(Xpc::Clock::now() - lastActivity).count();
                idle = idleFor >= idleSeconds;
                timeoutMs = int(std::clamp((idleSeconds - idleFor) * 1000.0 + 1.0, 1.0, 1000.0));
            }
        }
        if (idle) {
            // Nobody new can connect once the name is gone; whoever was already queued is served.
            // A handed-over socket keeps its name: its manager starts the service again.
            if (!adopted)
                QFile::remove(path);
            acceptPending(false);
            std::unique_lock lock(mutex);
            allDone.wait(lock, [this] { return active == 0; });
            lock.unlock();
            if (idleHandler)
                idleHandler();
            return;
        }
        // With every place taken and the queue full, new clients wait in the socket's backlog; a
        // connection that ends wakes the loop.
        bool canAccept = true;
        {
            std::lock_guard lock(mutex);
            canAccept = queued.size() < kMaxQueuedClients;
        }
        pollfd fds[2] = {{canAccept ? listenFd : -1, POLLIN, 0}, {wakePipe[0], POLLIN, 0}};
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0 && errno != EINTR) {
            qCWarning(lcXpcListener) << "XpcListener: poll failed:" << strerror(errno);
            return;
        }
        if (n > 0 && (fds[1].revents & POLLIN)) {
            char drained[64];
            while (::read(wakePipe[0], drained, sizeof drained) > 0) {
            }
        }
        if (n > 0 && (fds[0].revents & POLLIN)) {
            acceptPending(true);
            lastActivity = Xpc::Clock::now();
        }
    }
}

void XpcListener::Private::acceptPending(bool once)
{
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                qCWarning(lcXpcListener) << "XpcListener: accept failed:" << strerror(errno);
            return;
        }
        Xpc::PeerCredentials peer;
        Error error;
        if (!Xpc::peerCredentials(fd, &peer, &error) || !peerCheck || !peerCheck(peer)) {
            qCWarning(lcXpcListener).noquote() << QStringLiteral("XpcListener: refused a connection of uid %1 pid %2")
                                                      .arg(qint64(peer.uid) == qint64(uid_t(-1)) ? -1 : qint64(peer.uid))
                                                      .arg(peer.pid);
            ::close(fd);
        } else {
            std::unique_lock lock(mutex);
            if (hasRoom() || dropIdleWaiting()) {
                startConnection(fd);
            } else if (queued.size() < kMaxQueuedClients) {
                queued.push_back(fd);   // served when a place is free
            } else {
                lock.unlock();
                qCWarning(lcXpcListener) << "XpcListener: refused a connection: already serving" << maxConnections
                                         << "with" << kMaxQueuedClients << "waiting";
                ::close(fd);
            }
        }
        if (once)
            return;
    }
}

void XpcListener::Private::startConnection(int fd)
{
    ++active;
    const quint64 id = nextConnection++;
    waitingForRequest.push_back({id, fd, Xpc::Clock::now()});
    std::thread([this, fd, id] { serve(fd, id); }).detach();
}

bool XpcListener::Private::dropIdleWaiting()
{
    const auto now = Xpc::Clock::now();
    for (auto it = waitingForRequest.begin(); it != waitingForRequest.end(); ++it) {
        int pending = 0;
        if (it->sending || std::chrono::duration<double>(now - it->since).count() < idleClientGrace
            || (::ioctl(it->fd, FIONREAD, &pending) == 0 && pending > 0))
            continue;
        dropped.insert(it->id);
        // Its thread's read ends at once; the descriptor stays open until that thread closes it.
        ::shutdown(it->fd, SHUT_RDWR);
        waitingForRequest.erase(it);
        qCWarning(lcXpcListener) << "XpcListener: dropped a connection that had sent nothing, for a new client";
        return true;
    }
    return false;
}

void XpcListener::Private::wake()
{
    const char byte = 1;
    if (wakePipe[1] >= 0) {
        [[maybe_unused]] ssize_t n = ::write(wakePipe[1], &byte, 1);
    }
}

void XpcListener::Private::serve(int fd, quint64 id)
{
    serveRequest(fd, id);
    ::close(fd);
    std::lock_guard lock(mutex);
    --active;
    dropped.erase(id);
    // The clients that waited for a place take the free ones, in the order they came.
    while (!stopping && !queued.empty() && hasRoom()) {
        const int next = queued.front();
        queued.pop_front();
        startConnection(next);
    }
    allDone.notify_all();
    wake();
}

void XpcListener::Private::serveRequest(int fd, quint64 id)
{
    Error error;
    const auto deadline = Xpc::Clock::now()
        + std::chrono::duration_cast<Xpc::Clock::duration>(std::chrono::duration<double>(requestTimeout));
    // A client whose first bytes arrived is sending: it is never dropped for another.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Xpc::Clock::now()).count();
        pollfd readable{fd, POLLIN, 0};
        const int n = ::poll(&readable, 1, int(std::clamp<qint64>(left, 0, 1000)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n != 0 || left <= 0)
            break;
    }
    {
        std::lock_guard lock(mutex);
        for (Waiting& entry : waitingForRequest) {
            if (entry.id == id)
                entry.sending = true;
        }
    }
    // Held until the request has been handled: it stays in memory until then.
    Xpc::ByteBudget::Claim claim(buffers.get());
    const QVariantMap request = Xpc::readMessage(fd, maxRequestLength, deadline, &error, &claim);
    {
        std::lock_guard lock(mutex);
        waitingForRequest.remove_if([id](const Waiting& entry) { return entry.id == id; });
    }
    if (request.isEmpty()) {
        qCWarning(lcXpcListener).noquote() << QStringLiteral("XpcListener: closing a connection without a request: %1")
                                                  .arg(error.localizedDescription());
        return;
    }
    if (!handler)
        return;
    Xpc::PeerCredentials peer;
    Xpc::peerCredentials(fd, &peer);
    std::optional<QVariantMap> reply;
    try {
        reply = handler(request, peer);
    } catch (const std::exception& e) {
        qCWarning(lcXpcListener) << "XpcListener: request handler failed:" << e.what();
    } catch (...) {
        qCWarning(lcXpcListener) << "XpcListener: request handler failed";
    }
    // The client waits with its own time-out; a reply it no longer reads is dropped.
    if (reply && !Xpc::writeMessage(fd, *reply, Xpc::Clock::now() + std::chrono::minutes(5), &error))
        qCWarning(lcXpcListener).noquote() << QStringLiteral("XpcListener: reply not delivered: %1")
                                                  .arg(error.localizedDescription());
}
