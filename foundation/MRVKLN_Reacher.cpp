/*
 * Watches whether a host can be reached and reports changes to a block. A detached worker thread
 * repeats three steps until stopped: probe, report if the answer changed, wait. Each probe in turn
 * runs the name lookup and the TCP connection attempts on a further detached thread, so that it
 * can give up on time. Object and worker share State, which therefore outlives the object while a
 * last probe finishes; `mutex` guards the stop flag and `replyMutex` the block. Blocks run on the
 * worker thread, not on the thread that created the object.
 */
#include "MRVKLN_Reacher.h"

#include <QHash>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Ports of the schemes whose servers the saved folders live on.
const QHash<QString, int>& schemePorts()
{
    static const QHash<QString, int> ports{{QStringLiteral("smb"), 445},  {QStringLiteral("cifs"), 445},
                                           {QStringLiteral("afp"), 548},  {QStringLiteral("nfs"), 2049},
                                           {QStringLiteral("http"), 80},  {QStringLiteral("https"), 443},
                                           {QStringLiteral("ftp"), 21},   {QStringLiteral("sftp"), 22},
                                           {QStringLiteral("ssh"), 22}};
    return ports;
}

// The deadline is a point in time shared by all addresses of a host, so an address that does not
// respond uses up the time of those after it.
bool connectWithin(const addrinfo* address, std::chrono::steady_clock::time_point deadline)
{
    const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
    // On a non-blocking socket EINPROGRESS means the attempt is under way; any other error is
    // final.
    if (!connected && errno == EINPROGRESS) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{fd, POLLOUT, 0};
        if (left.count() > 0 && ::poll(&watch, 1, int(left.count())) == 1) {
            // The socket also becomes writable when the attempt fails, for example when the
            // connection is refused. Only SO_ERROR tells the two apart.
            int failure = 0;
            socklen_t length = sizeof failure;
            connected = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) == 0 && failure == 0;
        }
    }
    ::close(fd);
    return connected;
}

// Runs without a deadline of its own; probe() bounds it from outside.
bool probeUnbounded(const QByteArray& host, int port, std::chrono::steady_clock::time_point deadline)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const QByteArray service = QByteArray::number(port > 0 ? port : 0);
    if (::getaddrinfo(host.constData(), service.constData(), &hints, &found) != 0 || !found)
        return false;
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
    // Without a port there is nothing to connect to, so a name that resolves counts as reachable,
    // whether or not the host is up.
    if (port <= 0)
        return true;
    for (const addrinfo* address = found; address; address = address->ai_next)
        if (connectWithin(address, deadline))
            return true;
    return false;
}

} // namespace

struct MRVKLN_Reacher::State
{
    QString host;
    int port = 0;
    ReplyBlock reply;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopped = false;
    std::mutex replyMutex;   // held while the block runs, so that release waits for a report in flight
    std::thread::id worker;
};

int MRVKLN_Reacher::portForURL(const QUrl& url)
{
    if (url.port() > 0)
        return url.port();
    return schemePorts().value(url.scheme().toLower(), 0);
}

bool MRVKLN_Reacher::probe(const QString& host, int port, int timeoutMs)
{
    struct Result
    {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool reachable = false;
    };
    // Shared with the thread because that thread may finish long after this function has returned;
    // a result on the stack would be gone by then.
    auto result = std::make_shared<Result>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Detached: a name service that hangs past the deadline keeps only its own thread.
    std::thread([result, name = host.toUtf8(), port, deadline] {
        const bool reachable = probeUnbounded(name, port, deadline);
        std::lock_guard lock(result->mutex);
        result->finished = true;
        result->reachable = reachable;
        result->done.notify_all();
    }).detach();
    std::unique_lock lock(result->mutex);
    // The extra 50 ms let a thread whose connection attempt ended right at the deadline still
    // deliver its answer. A thread that has not finished by then counts as unreachable.
    result->done.wait_until(lock, deadline + std::chrono::milliseconds(50), [&] { return result->finished; });
    return result->finished && result->reachable;
}

std::unique_ptr<MRVKLN_Reacher> MRVKLN_Reacher::reachForHostAtURL(const QUrl& url, ReplyBlock reachability)
{
    // Callers must expect null for an address without a host; no thread is started and the block
    // is never called.
    if (url.host().isEmpty())
        return nullptr;
    auto state = std::make_shared<State>();
    state->host = url.host();
    state->port = portForURL(url);
    state->reply = std::move(reachability);
    std::unique_ptr<MRVKLN_Reacher> reacher(new MRVKLN_Reacher(state));
    std::thread worker([state] {
        // Empty until the first probe, so the first answer is reported whichever way it goes;
        // afterwards only changes are.
        std::optional<bool> last;
        std::unique_lock lock(state->mutex);
        while (!state->stopped) {
            // Released during the probe and the report, so that the destructor can set the stop
            // flag without waiting for either.
            lock.unlock();
            const bool reachable = probe(state->host, state->port, kProbeTimeoutMs);
            if (!last || *last != reachable) {
                last = reachable;
                std::lock_guard replyLock(state->replyMutex);
                if (state->reply)
                    state->reply(reachable);
            }
            lock.lock();
            state->wake.wait_for(lock, std::chrono::milliseconds(kProbeIntervalMs), [&] { return state->stopped; });
        }
    });
    state->worker = worker.get_id();
    worker.detach();
    return reacher;
}

std::unique_ptr<MRVKLN_Reacher> MRVKLN_Reacher::reachForHostAtURL(const QUrl& url, ReplyBlock canReach, ReplyBlock cannotReach)
{
    // Either block may be empty; that change then passes silently.
    return reachForHostAtURL(url, [canReach = std::move(canReach), cannotReach = std::move(cannotReach)](bool reachable) {
        const ReplyBlock& block = reachable ? canReach : cannotReach;
        if (block)
            block(reachable);
    });
}

MRVKLN_Reacher::MRVKLN_Reacher(std::shared_ptr<State> state) : m_state(std::move(state)) {}

MRVKLN_Reacher::~MRVKLN_Reacher()
{
    {
        // The flag is set under the mutex so that the worker cannot test it and fall asleep
        // between the change and the wake-up.
        std::lock_guard lock(m_state->mutex);
        m_state->stopped = true;
    }
    m_state->wake.notify_all();
    // Released from inside its own report: the block is already running and returns on its own.
    if (std::this_thread::get_id() == m_state->worker)
        return;
    // Waits for a report in progress; after that the worker finds no block to call. The block must
    // therefore not wait for the thread that destroys this object, or both would hang.
    std::lock_guard replyLock(m_state->replyMutex);
    m_state->reply = nullptr;
}

// Blocks the calling thread for up to the time-out plus the grace of probe(). The answer does not
// affect what the worker reports.
bool MRVKLN_Reacher::canReachNow(int timeoutMs) const
{
    return probe(m_state->host, m_state->port, timeoutMs);
}
