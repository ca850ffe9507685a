#pragma once

#include "DispatchQueue.h"

#include <QUrl>

#include <functional>
#include <memory>

// Watches one file and reports each batch of changes to a handler on a queue of the caller's choice.
// The watch ends when the file is deleted or when the observer is destroyed; no event is delivered
// after either. Batches are delivered one at a time: bits that arrive while the handler runs are
// merged into the next call.
//
// Built on inotify: "delete" is reported when the kernel drops the file (its last name removed and no
// process holding it open), "rename" when the file itself is moved or renamed, "revoke" when its
// file system is unmounted.
class PathObserver
{
public:
    using Handler = std::function<void(quint64 events)>;

    // Event bits, as the callers spell their masks (127 follows a move, 14 notices new contents).
    enum Event : quint64 {
        Delete = 0x1,
        Write = 0x2,
        Extend = 0x4,
        Attrib = 0x8,
        Link = 0x10,
        Rename = 0x20,
        Revoke = 0x40,
        AllEvents = 0x7f,
    };

    // Null (after a log line) for a URL that is not a file URL or a file that cannot be watched.
    // A null queue means the default global queue.
    static std::unique_ptr<PathObserver> initWithURL(const QUrl& url, quint64 events, const DispatchQueue& queue,
                                                     Handler handler = {});
    ~PathObserver();
    PathObserver(const PathObserver&) = delete;
    PathObserver& operator=(const PathObserver&) = delete;

    QUrl url() const;
    Handler handler() const;
    // May be replaced from any thread while events arrive.
    void setHandler(Handler handler);
    DispatchQueue queue() const;
    // False once the file was deleted (or the watch could not go on).
    bool isWatching() const;

    // Calls the handler once with no events after `seconds` on the observer's queue, unless the
    // observer is gone by then (a time-out for callers that wait for a move that may never come).
    void callHandlerAfter(double seconds);

    struct State;

private:
    explicit PathObserver(std::shared_ptr<State> state);
    std::shared_ptr<State> d;
};
