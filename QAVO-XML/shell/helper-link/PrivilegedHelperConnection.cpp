/*
 * Sends requests to a privileged helper over a local socket, each on an XpcConnection of its own.
 * The public requests go through send(), which holds them back until resume() and otherwise passes
 * them to start(). Replies arrive on the serial m_queue and end as a result, an error or, after a
 * time-out, a log entry. m_mutex guards the flags, the handlers and the two call lists, and is
 * released before handlers or calls run. An interruption leaves the link usable, while
 * invalidate() is final.
 */
#include "PrivilegedHelperConnection.h"

#include "PrivilegedHelperProtocol.h"

#include "Logger.h"

#include "Error.h"
#include "XpcConnection.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <sys/un.h>

// Returns null for a path that is empty or does not fit a socket address. The encoded bytes are
// counted, not the characters, and an equal length is refused because the terminating zero needs a
// place. Nothing is opened yet. The object needs a shared owner, as send() and start() take
// pointers to it from itself.
std::shared_ptr<PrivilegedHelperConnection> PrivilegedHelperConnection::connectionWithSocket(const QString& socketPath)
{
    const QByteArray encoded = QFile::encodeName(socketPath);
    if (encoded.isEmpty() || size_t(encoded.size()) >= sizeof(sockaddr_un::sun_path))
        return nullptr;
    return std::shared_ptr<PrivilegedHelperConnection>(new PrivilegedHelperConnection(socketPath));
}

PrivilegedHelperConnection::PrivilegedHelperConnection(const QString& socketPath)
    : m_socketPath(socketPath), m_queue(DispatchQueue::serial(QByteArrayLiteral("com.vantorel.qavo.helperconnection")))
{
}

PrivilegedHelperConnection::~PrivilegedHelperConnection() = default;

// After invalidation the handler is discarded, so a dead link does not hold on to what it
// captured.
void PrivilegedHelperConnection::setInterruptionHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    if (!m_invalidated)
        m_interruptionHandler = std::move(handler);
}

void PrivilegedHelperConnection::setInvalidationHandler(std::function<void()> handler)
{
    std::lock_guard lock(m_mutex);
    if (!m_invalidated)
        m_invalidationHandler = std::move(handler);
}

void PrivilegedHelperConnection::resume()
{
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(m_mutex);
        if (m_resumed)
            return;
        // The flag and the list change under one lock. A concurrent send() either gets into the
        // list before the swap or sees the flag and starts at once, so no call is left behind.
        m_resumed = true;
        waiting.swap(m_waitingForResume);
    }
    // The calls run after the lock is released, because start() locks m_mutex itself.
    for (const auto& call : waiting)
        call();
}

bool PrivilegedHelperConnection::isInvalidated() const
{
    std::lock_guard lock(m_mutex);
    return m_invalidated;
}

void PrivilegedHelperConnection::invalidate()
{
    std::function<void()> handler;
    std::vector<std::weak_ptr<XpcConnection>> calls;
    {
        std::lock_guard lock(m_mutex);
        if (m_invalidated)
            return;
        m_invalidated = true;
        // The handlers go with the link, and with them whatever they hold.
        handler = std::move(m_invalidationHandler);
        // A moved-from function has no specified content, so it is emptied explicitly.
        m_invalidationHandler = {};
        m_interruptionHandler = {};
        m_waitingForResume.clear();
        calls.swap(m_calls);
    }
    // This runs without the lock, since ending a call can lead back into this object, whose
    // methods lock m_mutex.
    for (const auto& weak : calls) {
        if (const auto call = weak.lock())
            call->invalidate();
    }
    // The handler is queued rather than called, so it does not run inside invalidate(). The flag
    // checked above limits it to one run.
    if (handler)
        m_queue.async(std::move(handler));
}

void PrivilegedHelperConnection::interrupted()
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        // The handler is copied, not moved: the link goes on after an interruption and may report
        // another one.
        handler = m_interruptionHandler;
    }
    if (handler)
        handler();
}

void PrivilegedHelperConnection::versionInterface(VersionReply reply, ErrorHandler errorHandler)
{
    send(PrivilegedHelperProtocol::kVersionInterfaceOperation,
         [reply](const QVariant& result) {
             // A result that is not a number arrives as 0.
             if (reply)
                 reply(result.toDouble());
         },
         std::move(errorHandler));
}

void PrivilegedHelperConnection::makeQAVOFolderWithReply(FolderReply reply, ErrorHandler errorHandler)
{
    send(PrivilegedHelperProtocol::kMakeQAVOFolderOperation,
         [reply](const QVariant& result) {
             if (!reply)
                 return;
             Error error;
             // A result that cannot be read as a folder is reported through the reply's error
             // argument; errorHandler is for failures of the call itself.
             const QUrl url = PrivilegedHelperProtocol::folderFromResult(result, &error);
             reply(url, error);
         },
         std::move(errorHandler));
}

void PrivilegedHelperConnection::send(const QString& operation, ResultHandler onResult, ErrorHandler onError)
{
    {
        std::unique_lock lock(m_mutex);
        // An invalidated link does not queue the call but passes it on to start(), which reports
        // the error.
        if (!m_invalidated && !m_resumed) {
            // The waiting call holds the link weakly. A strong pointer in the link's own list
            // would keep the link alive until resume().
            m_waitingForResume.push_back(
                [weak = weak_from_this(), operation, onResult = std::move(onResult), onError = std::move(onError)] {
                    if (const auto self = weak.lock())
                        self->start(operation, onResult, onError);
                });
            return;
        }
    }
    start(operation, std::move(onResult), std::move(onError));
}

void PrivilegedHelperConnection::start(const QString& operation, ResultHandler onResult, ErrorHandler onError)
{
    auto call = std::make_shared<XpcConnection>(m_socketPath);
    call->setTimeout(kCallTimeout);
    call->setPeerCheck(&PrivilegedHelperProtocol::isHelperPeer);
    {
        // Checking the flag and adding the call share one lock, so a concurrent invalidate() is
        // either seen here or finds the call in the list and ends it.
        std::lock_guard lock(m_mutex);
        if (m_invalidated) {
            // The error takes the queue like a real reply, so onError does not run inside the
            // caller's own request.
            m_queue.async([onError] {
                if (onError)
                    onError(Error(Error::kCocoaDomain, Xpc::kConnectionInvalid, QStringLiteral("The connection was invalidated.")));
            });
            return;
        }
        // The list holds calls weakly, and finished ones are removed here so that it does not grow
        // with every request.
        std::erase_if(m_calls, [](const std::weak_ptr<XpcConnection>& weak) { return weak.expired(); });
        m_calls.push_back(call);
    }
    // The call holds the link until its reply has been handed over.
    call->sendMessage(
        PrivilegedHelperProtocol::request(operation),
        [self = shared_from_this(), call, operation, onResult, onError](const QVariantMap& reply, const Error& error) {
            if (!error) {
                // A result that arrives after invalidation is dropped.
                if (!self->isInvalidated())
                    onResult(reply.value(PrivilegedHelperProtocol::kResultKey));
                return;
            }
            if (error.is(Error::kPOSIXDomain, ETIMEDOUT)) {
                // Nothing came back, as from a helper that hangs: the caller's own time-out decides.
                Logger::error(QStringLiteral("PrivilegedHelperConnection: no answer to %1 within %2 seconds")
                                  .arg(operation)
                                  .arg(kCallTimeout));
                return;
            }
            // The link is not invalidated here: the next request opens a new connection and may
            // reach the helper again.
            if (error.is(Error::kCocoaDomain, Xpc::kConnectionInterrupted)) {
                self->interrupted();
                if (onError)
                    onError(error);
                return;
            }
            // The caller hears of its error first. The invalidation handler is queued behind this
            // block on the serial queue and so runs later.
            if (onError)
                onError(error);
            self->invalidate();
        },
        m_queue);
}
