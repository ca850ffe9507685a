/*
 * Turns inotify events into handler calls. One detached thread reads the process-wide inotify
 * descriptor, translates each kernel event into observer bits, merges those into the State of the
 * observers that asked for them, and queues a delivery block on their queue. The PathObserver owns
 * its State, while the engine and the queued blocks keep only weak references, so a destroyed
 * observer simply drops out. The engine's mutex guards the watch table and each State's mutex
 * guards that observer's fields; where both are held, the engine's is taken first.
 */
#include "PathObserver.h"

#include "Logger.h"

#include <QFile>
#include <QMutex>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

struct PathObserver::State
{
    // Guards everything below; never held while the handler runs.
    mutable QMutex mutex;
    QUrl url;
    Handler handler;
    DispatchQueue queue;
    // Fixed before the state reaches the engine, so the reader thread looks at it without taking
    // the mutex.
    quint64 mask = 0;
    quint64 pending = 0;      // bits not yet handed to the handler
    bool delivering = false;  // a delivery block is queued or running
    bool ended = false;       // the file was deleted: accept nothing after that batch
    bool released = false;    // the observer is gone: deliver nothing more
    // The kernel's watch descriptor, the same number for all observers of one file; -1 when there
    // is no watch.
    int wd = -1;
};

namespace {

using StatePtr = std::shared_ptr<PathObserver::State>;

// One inotify instance for the whole process (instances are a scarce per-user resource), read by one
// thread. The kernel hands out one watch per file, so observers of the same file share it.
class InotifyEngine
{
public:
    static InotifyEngine& shared()
    {
        static InotifyEngine* engine = new InotifyEngine;   // lives until the process ends, like its thread
        return *engine;
    }

    // False with errno set when the file cannot be watched.
    bool add(const QByteArray& path, const StatePtr& state)
    {
        // errno may have changed since the constructor failed, so its saved value is put back for
        // the caller to report.
        if (m_fd < 0) {
            errno = m_initErrno;
            return false;
        }
        struct stat info {};
        // A failed stat does not stop the watch, but translate() then has no size to compare with
        // and cannot report Extend.
        const bool known = ::stat(path.constData(), &info) == 0;
        // Held from the kernel call until the table entry is filled, so that dispatch() cannot
        // look up a new descriptor before its observer is listed.
        std::lock_guard lock(m_mutex);
        // For a file already watched, the kernel returns the same descriptor and would replace its
        // mask. IN_MASK_ADD widens it instead: after one observer asked for Delete and another for
        // Write, both IN_DELETE_SELF and IN_MODIFY are on.
        const int wd = inotify_add_watch(m_fd, path.constData(), kernelMask(state->mask) | IN_MASK_ADD);
        if (wd < 0)
            return false;
        Watch& watch = m_watches[wd];
        // An entry in use keeps its remembered size. Refreshing it here could hide growth from the
        // earlier observers while the event for it is still unread.
        if (watch.observers.empty() || watch.renamed) {   // (re)learn the file under the name given now
            watch.path = path;
            watch.known = known;
            watch.device = info.st_dev;
            watch.inode = info.st_ino;
            watch.size = info.st_size;
            watch.links = info.st_nlink;
            watch.renamed = false;
        }
        watch.observers.push_back(state);
        QMutexLocker stateLock(&state->mutex);
        state->wd = wd;
        return true;
    }

    // Detaches one observer; the last one to leave also ends the kernel watch. A second call finds
    // -1 and does nothing.
    void remove(const StatePtr& state)
    {
        int wd;
        {
            // The state's lock is released before the engine's is taken. Holding it on would
            // reverse the order used by add() and dispatch() and could deadlock.
            QMutexLocker stateLock(&state->mutex);
            wd = std::exchange(state->wd, -1);
        }
        if (wd < 0)
            return;
        std::lock_guard lock(m_mutex);
        // The entry may have gone in the meantime, when dispatch() handled the end of the watch.
        const auto found = m_watches.find(wd);
        if (found == m_watches.end())
            return;
        auto& observers = found->second.observers;
        std::erase_if(observers, [&](const std::weak_ptr<PathObserver::State>& weak) {
            const StatePtr other = weak.lock();
            return !other || other == state;
        });
        // The kernel answers the removal with a late IN_IGNORED, which dispatch() skips because
        // the entry is already erased.
        if (observers.empty()) {
            inotify_rm_watch(m_fd, wd);
            m_watches.erase(found);
        }
    }

private:
    struct Watch
    {
        std::vector<std::weak_ptr<PathObserver::State>> observers;
        QByteArray path;   // the name it was watched under, for size and link checks
        bool known = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        nlink_t links = 0;
        bool renamed = false;   // the name no longer leads to the file
    };

    InotifyEngine()
    {
        // Non-blocking, so a read that finds nothing returns to the poll; close-on-exec keeps the
        // descriptor out of programs the process starts.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) {
            m_initErrno = errno;
            Logger::error(QStringLiteral("PathObserver: no inotify instance: %1").arg(QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        std::thread([this] { run(); }).detach();
    }

    // Several observer bits share one kernel event and are told apart in translate(). A mask of 14
    // (Write, Extend, Attrib) becomes IN_MODIFY | IN_ATTRIB; Revoke alone becomes IN_DELETE_SELF.
    static uint32_t kernelMask(quint64 mask)
    {
        uint32_t kernel = 0;
        if (mask & PathObserver::Delete)
            kernel |= IN_DELETE_SELF;
        if (mask & (PathObserver::Write | PathObserver::Extend))
            kernel |= IN_MODIFY;
        if (mask & (PathObserver::Attrib | PathObserver::Link))
            kernel |= IN_ATTRIB;
        if (mask & PathObserver::Rename)
            kernel |= IN_MOVE_SELF;
        // Unmounts are always reported; a watch needs some event of its own.
        return kernel ? kernel : uint32_t(IN_DELETE_SELF);
    }

    // The observer's bits for one kernel event; the watch's remembered size and link count are
    // refreshed from its name while that still leads to the file.
    static quint64 translate(uint32_t kernel, Watch& watch)
    {
        quint64 bits = 0;
        struct stat info {};
        // Device and inode are compared because another file may have taken over the name, and its
        // size and link count would say nothing about the watched one.
        const bool sameFile = (kernel & (IN_MODIFY | IN_ATTRIB)) && !watch.renamed && watch.known
                              && ::stat(watch.path.constData(), &info) == 0 && info.st_dev == watch.device
                              && info.st_ino == watch.inode;
        if (kernel & IN_DELETE_SELF)
            bits |= PathObserver::Delete;
        if (kernel & IN_MODIFY) {
            bits |= PathObserver::Write;
            // Compared with the size at the last refresh: 100 to 150 bytes gives Write and Extend,
            // a cut to 40 gives Write alone, and a later growth to 60 counts as Extend again.
            if (sameFile && info.st_size > watch.size)
                bits |= PathObserver::Extend;
        }
        if (kernel & IN_ATTRIB) {
            // IN_ATTRIB also covers link count changes. An equal count means Attrib; a changed
            // count, or a name that stopped leading to the file without a rename, means Link.
            // After a rename there is nothing to compare, so Attrib is assumed.
            if (sameFile && info.st_nlink == watch.links)
                bits |= PathObserver::Attrib;
            else if (sameFile || !watch.renamed)
                bits |= PathObserver::Link;   // a name was added or removed
            else
                bits |= PathObserver::Attrib;
        }
        if (kernel & IN_MOVE_SELF) {
            bits |= PathObserver::Rename;
            watch.renamed = true;
        }
        if (kernel & IN_UNMOUNT)
            bits |= PathObserver::Revoke;
        if (sameFile) {
            watch.size = info.st_size;
            watch.links = info.st_nlink;
        }
        return bits;
    }

    void run()
    {
        // Aligned because the raw bytes are read in place as inotify_event records.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd wait{m_fd, POLLIN, 0};
            if (::poll(&wait, 1, -1) < 0) {
                if (errno == EINTR)
                    continue;
                Logger::error(QStringLiteral("PathObserver: waiting for file events failed: %1")
                                  .arg(QString::fromLocal8Bit(strerror(errno))));
                return;
            }
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                continue;
            dispatch(buffer, length);
        }
    }

    void dispatch(const char* buffer, ssize_t length)
    {
        // Collected under the engine's lock and scheduled after it is released, so no queue is
        // called with the lock held. The strong pointers keep the states alive until then.
        std::vector<std::pair<StatePtr, quint64>> deliveries;
        {
            std::lock_guard lock(m_mutex);
            for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                // Records vary in length: a header, then len bytes of name. Stepping on before the
                // checks lets each continue move to the next record.
                at += sizeof(inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    Logger::error(QStringLiteral("PathObserver: the kernel dropped file events (queue overflow)"));
                    continue;
                }
                const auto found = m_watches.find(event->wd);
                if (found == m_watches.end())
                    continue;
                Watch& watch = found->second;
                // Called once per event, not per observer, since it refreshes the remembered size:
                // a second call would no longer see the growth.
                const quint64 bits = translate(event->mask, watch);
                for (const auto& weak : watch.observers) {
                    if (StatePtr state = weak.lock()) {
                        // The kernel mask is the union of what the sharing observers want, so each
                        // gets only its own bits.
                        const quint64 wanted = bits & state->mask;
                        if (wanted)
                            deliveries.emplace_back(std::move(state), wanted);
                    }
                }
                if (event->mask & IN_IGNORED) {
                    // The kernel ended the watch (file gone or unmounted).
                    for (const auto& weak : watch.observers) {
                        if (StatePtr state = weak.lock()) {
                            QMutexLocker stateLock(&state->mutex);
                            state->wd = -1;
                        }
                    }
                    m_watches.erase(found);
                }
            }
        }
        for (auto& [state, bits] : deliveries)
            schedule(state, bits);
    }

    // Runs on the observer's queue and loops until no bits are left. The weak pointer is locked
    // anew each round, so a handler may destroy its own observer.
    static void deliver(const std::weak_ptr<PathObserver::State>& weak)
    {
        for (;;) {
            const StatePtr state = weak.lock();
            if (!state)
                return;
            quint64 bits;
            PathObserver::Handler handler;
            {
                QMutexLocker lock(&state->mutex);
                // Checking pending and clearing delivering under one lock loses no bits:
                // schedule() either adds them before this check or sees the flag down and queues a
                // new block.
                if (state->released || !state->pending) {
                    state->delivering = false;
                    return;
                }
                bits = std::exchange(state->pending, 0);
                // Copied so that it runs unlocked and may itself call setHandler(); a replacement
                // takes effect with the next batch.
                handler = state->handler;
            }
            if (handler)
                handler(bits);
        }
    }

    // Merges bits and keeps at most one delivery block per observer. Write followed by Write and
    // Extend during a running handler becomes one further call with 0x6.
    static void schedule(const StatePtr& state, quint64 bits)
    {
        DispatchQueue queue;
        {
            QMutexLocker lock(&state->mutex);
            if (state->ended || state->released)
                return;
            state->pending |= bits;
            // The bits are already filtered, so this is set only for observers that asked for
            // Delete; for the others the watch ends through wd.
            if (bits & PathObserver::Delete)
                state->ended = true;   // a deleted file is not watched any further
            if (state->delivering)
                return;
            state->delivering = true;
            queue = state->queue;
        }
        // Queued after the lock is released, because deliver() takes the same mutex.
        queue.async([weak = std::weak_ptr(state)] { deliver(weak); });
    }

    int m_fd = -1;
    int m_initErrno = 0;
    std::mutex m_mutex;
    std::unordered_map<int, Watch> m_watches;
};

} // namespace

PathObserver::PathObserver(std::shared_ptr<State> state) : d(std::move(state)) {}

std::unique_ptr<PathObserver> PathObserver::initWithURL(const QUrl& url, quint64 events, const DispatchQueue& queue,
                                                        Handler handler)
{
    if (!url.isLocalFile()) {
        Logger::error(QStringLiteral("OOPS! %1 is NOT a file URL. Nothing will be watched (because there is nothing TO be watched)")
                          .arg(Logger::escaped(url.toString())));
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->url = url;
    state->handler = std::move(handler);
    state->queue = queue.isNull() ? DispatchQueue::global() : queue;
    // Unknown bits are dropped: 0xff becomes 0x7f. The state must be complete before add(), as
    // events can reach the handler before this function returns.
    state->mask = events & AllEvents;
    if (!InotifyEngine::shared().add(QFile::encodeName(url.toLocalFile()), state)) {
        std::perror("Failed to get a file descriptor");
        return nullptr;
    }
    return std::unique_ptr<PathObserver>(new PathObserver(std::move(state)));
}

PathObserver::~PathObserver()
{
    {
        QMutexLocker lock(&d->mutex);
        // Set before detaching, so that blocks and time-outs already queued find it and stay
        // silent.
        d->released = true;
    }
    InotifyEngine::shared().remove(d);
}

QUrl PathObserver::url() const
{
    QMutexLocker lock(&d->mutex);
    return d->url;
}

PathObserver::Handler PathObserver::handler() const
{
    QMutexLocker lock(&d->mutex);
    return d->handler;
}

void PathObserver::setHandler(Handler handler)
{
    QMutexLocker lock(&d->mutex);
    d->handler = std::move(handler);
}

DispatchQueue PathObserver::queue() const
{
    return d->queue;
}

// The handler is looked up when the time is up, so a later setHandler() counts. The 0 tells this
// call from a batch, which has at least one bit set. It also comes after a deletion.
void PathObserver::callHandlerAfter(double seconds)
{
    d->queue.after(seconds, [weak = std::weak_ptr(d)] {
        Handler handler;
        if (const StatePtr state = weak.lock()) {
            QMutexLocker lock(&state->mutex);
            if (state->released)
                return;
            handler = state->handler;
        }
        if (handler)
            handler(0);
    });
}

bool PathObserver::isWatching() const
{
    QMutexLocker lock(&d->mutex);
    return !d->ended && d->wd >= 0;
}
