#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

// Watches whether the host of a URL can be reached: a TCP connection to the URL's port (or the
// usual port of its scheme) within a deadline, or, for schemes without one, the resolution of the
// host name. Probes run on a worker thread of their own; each change is reported to the block
// there (the first probe always reports). Releasing the reacher ends the reports.
class MRVKLN_Reacher
{
public:
    static constexpr int kProbeTimeoutMs = 5000;
    static constexpr int kProbeIntervalMs = 10000;

    using ReplyBlock = std::function<void(bool reachable)>;

    // Null when the URL has no host (a file URL).
    static std::unique_ptr<MRVKLN_Reacher> reachForHostAtURL(const QUrl& url, ReplyBlock reachability);
    static std::unique_ptr<MRVKLN_Reacher> reachForHostAtURL(const QUrl& url, ReplyBlock canReach, ReplyBlock cannotReach);
    ~MRVKLN_Reacher();

    // Probes now, waiting at most `timeoutMs`.
    bool canReachNow(int timeoutMs = kProbeTimeoutMs) const;

    // The port probed; 0 when only the host name is resolved.
    static int portForURL(const QUrl& url);
    // One probe, bounded by `timeoutMs` even when the name service hangs.
    static bool probe(const QString& host, int port, int timeoutMs);

    struct State;

private:
    explicit MRVKLN_Reacher(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};
