#pragma once

#include "DispatchQueue.h"

#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class Error;
class XpcConnection;

// The application's link to the privileged helper while it talks to it: one object over several
// calls, with the interruption and invalidation handlers the application watches it by. The helper
// serves one request per socket connection, so each call opens its own; the link ends only when it
// is invalidated, here or because the helper cannot be reached.
//
// Replies, error handlers and the two handlers run on the link's own serial queue, in order. A
// helper that cannot be reached invalidates the link (the call's error handler first, then the
// invalidation handler, once); one that goes away before it answers interrupts the call (the
// interruption handler, then the call's error handler) and the link stays usable. A helper that
// accepts a call and never answers gets no error at all: the caller keeps its own time-out.
class PrivilegedHelperConnection : public std::enable_shared_from_this<PrivilegedHelperConnection>
{
public:
    using ErrorHandler = std::function<void(const Error& error)>;
    using VersionReply = std::function<void(double version)>;
    using FolderReply = std::function<void(const QUrl& url, const Error& error)>;

    // How long one call may take before it is given up (the helper exits when idle after that).
    static constexpr double kCallTimeout = 60.0;

    // A link to the helper's socket; null when no socket can be named by `socketPath`.
    static std::shared_ptr<PrivilegedHelperConnection> connectionWithSocket(const QString& socketPath);
    ~PrivilegedHelperConnection();
    PrivilegedHelperConnection(const PrivilegedHelperConnection&) = delete;
    PrivilegedHelperConnection& operator=(const PrivilegedHelperConnection&) = delete;

    void setInterruptionHandler(std::function<void()> handler);
    // Runs once, when the link ends; setting none (before invalidating) keeps the end silent.
    void setInvalidationHandler(std::function<void()> handler);

    // Calls made before resume() wait for it.
    void resume();
    void invalidate();
    bool isInvalidated() const;
    QString socketPath() const { return m_socketPath; }

    // The calls of the helper's protocol. Without an error handler a failed call is dropped.
    void versionInterface(VersionReply reply, ErrorHandler errorHandler = {});
    void makeQAVOFolderWithReply(FolderReply reply, ErrorHandler errorHandler = {});

private:
    explicit PrivilegedHelperConnection(const QString& socketPath);

    using ResultHandler = std::function<void(const QVariant& result)>;
    void send(const QString& operation, ResultHandler onResult, ErrorHandler onError);
    void start(const QString& operation, ResultHandler onResult, ErrorHandler onError);
    void interrupted();

    const QString m_socketPath;
    const DispatchQueue m_queue;

    mutable std::mutex m_mutex;
    bool m_resumed = false;
    bool m_invalidated = false;
    std::function<void()> m_interruptionHandler;
    std::function<void()> m_invalidationHandler;
    std::vector<std::function<void()>> m_waitingForResume;
    std::vector<std::weak_ptr<XpcConnection>> m_calls;
};
