/*
 * Watches folders and files through inotify and hands changes to a caller's block as paired lists
 * of paths and flags. A start or stop request becomes a step on one serial event queue, where the
 * watches are set up or torn down. A separate thread waits on epoll and posts a read to that queue
 * when a descriptor has data; the read turns raw events into pending notes, and a delayed flush
 * delivers them as one batch. Folders on network volumes are also compared by digest at intervals,
 * and what they yield joins the same pending notes. Stream state is changed on the queue alone, so
 * it needs no lock, while the block has a mutex because other threads may set it. Queued steps
 * hold weak references and pass through a gate that closes when the application object is
 * destroyed.
 */
#include "MRVKLN_FileEvent.h"

#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QCryptographicHash>
#include <QDateTime>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

// These lines go to the system's debug log, not into the process log file.
Q_LOGGING_CATEGORY(lcFileEvent, "qavo.shell.fileevent", QtInfoMsg)

namespace {

// There is no bit for the deletion of the watched folder itself: the kernel sends IN_IGNORED
// unasked when a watch ends, and handleEvent relies on that.
constexpr quint32 kFolderMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO
                                | IN_ATTRIB | IN_EXCL_UNLINK;
// A flood is read in slices so that other watchers get the queue in between.
constexpr int kReadsPerTurn = 64;

QString describeFileEvent(const QStringList& paths)
{
    return QStringLiteral("(") + paths.join(QStringLiteral(", ")) + QStringLiteral(")");
}

QString describeFileEvent(const QList<quint32>& flags)
{
    QStringList texts;
    texts.reserve(flags.size());
    for (quint32 flag : flags)
        texts.append(QString::number(flag));
    return QStringLiteral("(") + texts.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// Bits add up, so IN_CREATE | IN_ISDIR becomes ItemCreated | ItemIsDir. Both halves of a move
// become ItemRenamed, and the receiver can't tell from the flags whether the path is the old or
// the new name.
quint32 itemFlags(quint32 mask)
{
    quint32 flags = 0;
    if (mask & IN_CREATE)
        flags |= MRVKLN_FileEvent::kFSEventStreamEventFlagItemCreated;
    if (mask & IN_DELETE)
        flags |= MRVKLN_FileEvent::kFSEventStreamEventFlagItemRemoved;
    if (mask & (IN_MOVED_FROM | IN_MOVED_TO))
        flags |= MRVKLN_FileEvent::kFSEventStreamEventFlagItemRenamed;
    if (mask & (IN_MODIFY | IN_CLOSE_WRITE))
        flags |= MRVKLN_FileEvent::kFSEventStreamEventFlagItemModified;
    if (mask & IN_ATTRIB)
        flags |= MRVKLN_FileEvent::kFSEventStreamEventFlagItemInodeMetaMod;
    flags |= (mask & IN_ISDIR) ? MRVKLN_FileEvent::kFSEventStreamEventFlagItemIsDir
                               : MRVKLN_FileEvent::kFSEventStreamEventFlagItemIsFile;
    return flags;
}

// For items found by listing a folder, where no event tells what happened: they are reported as
// created. A link to a folder counts as a file, as it does in inotify, which sets IN_ISDIR only
// for real folders.
quint32 itemFlags(const QFileInfo& info)
{
    return MRVKLN_FileEvent::kFSEventStreamEventFlagItemCreated
           | (info.isDir() && !info.isSymLink() ? MRVKLN_FileEvent::kFSEventStreamEventFlagItemIsDir
                                                : MRVKLN_FileEvent::kFSEventStreamEventFlagItemIsFile);
}

using Clock = std::chrono::steady_clock;

// Events end with the application object. While the process exits, its folders may still change (a
// test's temporary tree is removed then): a watcher's block must not run into objects that are
// already gone, so the destructor of the application object closes the gate and waits, a bounded
// while, for the block under way to finish.
class DeliveryGate
{
public:
    static DeliveryGate& shared()
    {
        static DeliveryGate* gate = new DeliveryGate;   // used by the watchers' thread until the very end
        return *gate;
    }

    // Holds the gate open for one step on the event queue, if it is open at all.
    class Pass
    {
    public:
        explicit Pass(DeliveryGate& gate)
            : m_gate(gate)
        {
            // The count goes up before the flag is read, while close() sets the flag before it
            // reads the count. So either close() sees this pass and waits, or the pass sees the
            // closed gate; in the reverse order a step could slip by both.
            m_gate.m_inFlight.fetch_add(1);
            m_open = !m_gate.m_closed.load();
        }
        ~Pass() { m_gate.m_inFlight.fetch_sub(1); }
        explicit operator bool() const { return m_open; }

    private:
        DeliveryGate& m_gate;
        bool m_open = false;
    };

    void watchApplication()
    {
        // One routine serves all watchers, so it is registered once however many are created.
        std::call_once(m_registered, [] { qAddPostRoutine(&DeliveryGate::close); });
    }

private:
    static void close()
    {
        DeliveryGate& gate = shared();
        gate.m_closed = true;
        // A block that waits for the main thread would never finish here: the wait is bounded.
        const auto deadline = Clock::now() + std::chrono::seconds(1);
        while (gate.m_inFlight.load() > 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<bool> m_closed{false};
    std::atomic<int> m_inFlight{0};
    std::once_flag m_registered;
};

} // namespace

// Queued closures keep weak pointers to this object, so a pending step doesn't prolong its life.
// The descriptor stays open until the last strong reference goes, which lets a step under way
// finish with a valid one.
struct MRVKLN_FileEvent::Private : std::enable_shared_from_this<Private>
{
    ~Private()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Set at creation, read anywhere.
    QStringList observedPaths;
    // In seconds, the least time between two flushes of the same watcher.
    double latency = 0.5;
    quint32 creationFlags = 0;
    // True: changed items are noted one by one with item flags. False: only the folder that holds
    // the change is noted, without flags.
    bool fileLevel = false;
    int fd = -1;
    // Names the watcher in the readiness monitor. Unlike a descriptor number, which the system
    // hands out again after a close, it isn't reused.
    quint64 id = 0;

    std::atomic<bool> running{false};   // the last state asked for
    std::atomic<bool> alive{true};      // false once the owner let go

    mutable QMutex blockMutex;
    EventBlock block;

    // Touched only on the event queue.
    struct Watch
    {
        QString folder;
        bool recursive = false;
    };
    // True from a successful startStream() to the next stopStream(). Unlike running, it stays
    // false when a start fails.
    bool streaming = false;
    // Keyed by inotify watch descriptor, the only thing an event carries to tell its folder.
    QHash<int, Watch> watches;
    // Files observed by path; their parent folder carries the watch, and this set filters out
    // their siblings.
    QSet<QString> observedFiles;
    QStringList missingPaths;   // observed paths not there yet: their nearest ancestor is watched
    // Runs in step with pendingFlags: entry i of one belongs to entry i of the other, so both must
    // grow and be cleared together.
    QStringList pendingPaths;
    QList<quint32> pendingFlags;
    // Polled folders (network volumes) with what their last poll saw.
    QHash<QString, QByteArray> polled;
    bool pollScheduled = false;
    bool flushScheduled = false;
    // Raised by each stop. Delayed flushes and polls remember the value they were scheduled under
    // and do nothing if it has changed, so a timer from one run can't act in the next.
    quint64 generation = 0;
    bool hasFlushed = false;
    Clock::time_point lastFlush;

    void applyRun(bool run);
    bool startStream();
    void watchObservedPath(const QString& path, bool report);
    void watchMissingPaths();
    void stopStream();
    void readEvents();
    void handleEvent(const inotify_event& event, bool* overflowed);
    int addWatch(const QString& folder, bool recursive, bool followLink);
    void addTree(const QString& root, bool report, bool followLink);
    void removeTree(const QString& root);
    void fullRescan();
    void note(const QString& path, quint32 flags);
    void scheduleFlush();
    void flush();
    void forceRescan();
    void handleFileEventpaths(const QStringList& paths, const QList<quint32>& flags);
    void schedulePoll();
    void poll();
};

namespace {

// Waits for readable inotify descriptors and hands each one, once, to the event queue, which reads
// it and arms it again: the reading itself belongs to the queue, like every other step.
class ReadinessMonitor
{
public:
    static ReadinessMonitor& shared()
    {
        static ReadinessMonitor* monitor = new ReadinessMonitor;   // its thread runs for the process
        return *monitor;
    }

    // The target is entered before the descriptor is armed, because the thread may wake at once
    // and look the id up. If epoll refuses the descriptor, the entry is taken out again.
    bool add(const std::shared_ptr<MRVKLN_FileEvent::Private>& target)
    {
        if (m_epoll < 0)
            return false;
        {
            QMutexLocker lock(&m_mutex);
            m_targets.insert(target->id, target);
        }
        epoll_event event{};
        // One-shot: after one report the descriptor is silent until rearm(). Without it, epoll
        // would report the same unread data again and again while the queue has yet to read it,
        // and pile up read steps.
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = target->id;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, target->fd, &event) == 0)
            return true;
        qCWarning(lcFileEvent) << "cannot wait for file events:" << strerror(errno);
        remove(target->fd, target->id);
        return false;
    }

    // If data is still unread, arming makes epoll report the descriptor again at once. That is how
    // a flood cut off after kReadsPerTurn gets its next slice.
    void rearm(int fd, quint64 id)
    {
        epoll_event event{};
        event.events = EPOLLIN | EPOLLONESHOT;
        event.data.u64 = id;
        epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &event);
    }

    void remove(int fd, quint64 id)
    {
        // The result is ignored: the descriptor may not be registered, as after a failed add().
        if (m_epoll >= 0)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        QMutexLocker lock(&m_mutex);
        m_targets.remove(id);
    }

private:
    ReadinessMonitor()
        : m_epoll(epoll_create1(EPOLL_CLOEXEC))
    {
        if (m_epoll < 0) {
            qCWarning(lcFileEvent) << "cannot wait for file events:" << strerror(errno);
            return;
        }
        // Started in the body, when all members are constructed, since run() uses the mutex and
        // the map straight away.
        std::thread([this] { run(); }).detach();
    }

    void run()
    {
        epoll_event events[32];
        for (;;) {
            const int count = epoll_wait(m_epoll, events, 32, -1);
            if (count < 0) {
                if (errno == EINTR)
                    continue;
                qCWarning(lcFileEvent) << "waiting for file events failed:" << strerror(errno);
                return;
            }
            for (int i = 0; i < count; ++i) {
                std::weak_ptr<MRVKLN_FileEvent::Private> target;
                {
                    QMutexLocker lock(&m_mutex);
                    // An id removed in the meantime yields an empty weak pointer, and the step
                    // posted below then does nothing.
                    target = m_targets.value(events[i].data.u64);
                }
                // The weak pointer is turned into a strong one only on the queue, so this thread
                // never holds a reference that could be the last.
                MRVKLN_FileEvent::eventQueue().async([target] {
                    const DeliveryGate::Pass pass(DeliveryGate::shared());
                    if (auto watcher = target.lock(); pass && watcher)
                        watcher->readEvents();
                });
            }
        }
    }

    const int m_epoll;
    QMutex m_mutex;
    QHash<quint64, std::weak_ptr<MRVKLN_FileEvent::Private>> m_targets;
};

std::atomic<quint64> s_nextId{1};

QMutex& pollHookMutex()
{
    static QMutex mutex;
    return mutex;
}

std::function<bool(const QString&)>& pollOnlyHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}

bool isPollOnly(const QString& folder)
{
    // The hook runs with the mutex held, so it must not itself call
    // setPollOnlyFoldersForTesting().
    QMutexLocker lock(&pollHookMutex());
    return pollOnlyHook() && pollOnlyHook()(folder);
}

// What a poll compares: the folder's entries with their kinds, sizes and modification times (and
// whether the folder is there at all), as one digest.
QByteArray folderDigest(const QString& folder)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    const QFileInfo self(folder);
    // Can't be mistaken for a real digest: this is 7 bytes long, a SHA-1 result 20. A folder that
    // vanishes or comes back therefore always counts as a change.
    if (!self.isDir())
        return QByteArrayLiteral("missing");
    hash.addData(QByteArray::number(self.lastModified().toMSecsSinceEpoch()));
    QDirIterator items(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    qsizetype seen = 0;
    // The cap bounds the work of one poll on a slow volume. Entries beyond it count only through
    // the folder's own modification time, hashed above.
    while (items.hasNext() && seen++ < MRVKLN_FileEvent::kMaxPolledEntries) {
        items.next();
        const QFileInfo info = items.fileInfo();
        hash.addData(QFile::encodeName(info.fileName()));
        // A 10-byte file a.txt modified at 1000 ms adds "a.txt|0|10|1000" and a newline. Only
        // direct entries are hashed; the contents of subfolders are not looked into.
        const QByteArray facts = QByteArrayLiteral("|") + QByteArray::number(info.isDir()) + '|' + QByteArray::number(info.size())
                                 + '|' + QByteArray::number(info.lastModified().toMSecsSinceEpoch()) + '\n';
        hash.addData(facts);
    }
    return hash.result();
}

} // namespace

// The hook is consulted while a stream starts, so a change reaches a running watcher only after a
// stop and a new start.
void MRVKLN_FileEvent::setPollOnlyFoldersForTesting(std::function<bool(const QString& folder)> hook)
{
    QMutexLocker lock(&pollHookMutex());
    pollOnlyHook() = std::move(hook);
}

// --- creation -------------------------------------------------------------------------------------

std::shared_ptr<MRVKLN_FileEvent> MRVKLN_FileEvent::initWithObservedPaths(const QStringList& paths, double latency,
                                                                         quint32 addingFlags)
{
    auto d = std::make_shared<Private>();
    d->observedPaths = paths;
    d->latency = latency;
    d->creationFlags = addingFlags | kFSEventStreamCreateFlagUseCFTypes | kFSEventStreamCreateFlagNoDefer;
    // One existing file among the paths switches the whole watcher to item-level reports, its
    // folders included. A path that doesn't exist yet has no say, whatever it later turns out to
    // be.
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.exists() && !info.isDir()) {
            d->creationFlags |= kFSEventStreamCreateFlagFileEvents;
            break;
        }
    }
    d->fileLevel = d->creationFlags & kFSEventStreamCreateFlagFileEvents;
    // Non-blocking is essential: startStream() and readEvents() read until nothing is left, and a
    // blocking read would then hold up the queue shared by all watchers.
    d->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Callers must expect null here, for example when the user's limit of inotify instances is
    // reached.
    if (d->fd < 0) {
        qCWarning(lcFileEvent) << "cannot create a file event stream for" << paths << ":" << strerror(errno);
        return nullptr;
    }
    d->id = s_nextId++;
    DeliveryGate::shared().watchApplication();
    return std::shared_ptr<MRVKLN_FileEvent>(new MRVKLN_FileEvent(std::move(d)));
}

std::shared_ptr<MRVKLN_FileEvent> MRVKLN_FileEvent::initWithObservedPaths(const QStringList& paths, double latency)
{
    return initWithObservedPaths(paths, latency, 0);
}

std::shared_ptr<MRVKLN_FileEvent> MRVKLN_FileEvent::initWithObservedPaths(const QStringList& paths)
{
    return initWithObservedPaths(paths, 0.5, 0);
}

std::shared_ptr<MRVKLN_FileEvent> MRVKLN_FileEvent::initWithObservedPath(const QString& path)
{
    return initWithObservedPaths({path}, 0.5, 0);
}

MRVKLN_FileEvent::MRVKLN_FileEvent(std::shared_ptr<Private> d)
    : d(std::move(d))
{
}

MRVKLN_FileEvent::~MRVKLN_FileEvent()
{
    // Cleared first, so that steps already queued do nothing when their turn comes. The destructor
    // doesn't wait for a block that is already running.
    d->alive = false;
    // Done while the descriptor is still open: once closed, its number could belong to something
    // else and epoll would be told to drop the wrong one.
    ReadinessMonitor::shared().remove(d->fd, d->id);
    // Let go on the queue, after any read in progress; closing the descriptor drops every watch.
    eventQueue().async([keep = std::move(d)] {});
}

DispatchQueue MRVKLN_FileEvent::eventQueue()
{
    // Never destroyed: the readiness thread posts to it until the process is gone.
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("MRVKLN_FileEvent")));
    return queue;
}

QStringList MRVKLN_FileEvent::observedPaths() const
{
    return d->observedPaths;
}

MRVKLN_FileEvent::EventBlock MRVKLN_FileEvent::eventBlock() const
{
    // Returns a copy made under the lock, so another thread may replace the block while the caller
    // uses this one.
    QMutexLocker lock(&d->blockMutex);
    return d->block;
}

void MRVKLN_FileEvent::setEventBlock(EventBlock block)
{
    QMutexLocker lock(&d->blockMutex);
    d->block = std::move(block);
}

bool MRVKLN_FileEvent::isRunning() const
{
    // Changes when the queue gets to the request, so right after setRun() it may still show the
    // earlier state.
    return d->running;
}

void MRVKLN_FileEvent::setRun(bool run)
{
    // Requests are applied in the order they were posted, together with reads and flushes, so a
    // stop never cuts into a read.
    eventQueue().async([target = std::weak_ptr<Private>(d), run] {
        const DeliveryGate::Pass pass(DeliveryGate::shared());
        if (auto watcher = target.lock(); pass && watcher && watcher->alive)
            watcher->applyRun(run);
    });
}

void MRVKLN_FileEvent::forceRescan()
{
    d->forceRescan();
}

void MRVKLN_FileEvent::handleFileEventpaths(const QStringList& paths, const QList<quint32>& flags)
{
    d->handleFileEventpaths(paths, flags);
}

// --- on the event queue ----------------------------------------------------------------------------

void MRVKLN_FileEvent::Private::applyRun(bool run)
{
    // A second start changes nothing: the stream under way keeps its watches and pending notes.
    if (run && running) {
        qCInfo(lcFileEvent).noquote() << QStringLiteral("FAILED to start monitoring %1").arg(describeFileEvent(observedPaths));
    } else if (run) {
        if (startStream()) {
            qCInfo(lcFileEvent).noquote() << QStringLiteral("started monitoring %1").arg(describeFileEvent(observedPaths));
            // Reports the observed paths once without flags, so the block looks at their present
            // state and picks up what changed before the watches were set.
            forceRescan();
        }
    } else if (running) {
        qCInfo(lcFileEvent).noquote() << QStringLiteral("stopped monitoring %1").arg(describeFileEvent(observedPaths));
        stopStream();
    }
    running = run;
}

bool MRVKLN_FileEvent::Private::startStream()
{
    // What a previous run left unread belongs to that run.
    char discard[4096];
    while (::read(fd, discard, sizeof discard) > 0) {
    }
    for (const QString& observed : observedPaths) {
        // Absolute and cleaned, the same form handleEvent() builds when it compares a lost folder
        // with the observed paths; the two must stay alike.
        const QString path = QDir::cleanPath(QFileInfo(observed).absoluteFilePath());
        // A folder on a network volume is polled as well: inotify there hears only this machine.
        const QString folder = QFileInfo(path).isDir() || !QFileInfo::exists(path) ? path : QFileInfo(path).path();
        const bool pollOnly = isPollOnly(folder);
        // The digest taken now is the baseline, so the first poll reports only what changed after
        // the start.
        if (pollOnly || MRVKLN_Extras_NSURL::isOnNetworkVolume(QUrl::fromLocalFile(folder)))
            polled.insert(folder, folderDigest(folder));
        if (!pollOnly)
            watchObservedPath(path, false);
    }
    // Registered after the watches are set. A read this triggers is posted to the queue this step
    // occupies, so it runs only once streaming is true.
    if (!ReadinessMonitor::shared().add(shared_from_this())) {
        stopStream();
        return false;
    }
    streaming = true;
    schedulePoll();
    return true;
}

void MRVKLN_FileEvent::Private::schedulePoll()
{
    if (polled.isEmpty() || pollScheduled)
        return;
    pollScheduled = true;
    // Each poll schedules the next, and pollScheduled keeps it to one timer at a time.
    eventQueue().after(kNetworkPollSeconds, [target = weak_from_this(), expected = generation] {
        const DeliveryGate::Pass pass(DeliveryGate::shared());
        if (auto watcher = target.lock(); pass && watcher && watcher->alive && watcher->generation == expected)
            watcher->poll();
    });
}

void MRVKLN_FileEvent::Private::poll()
{
    pollScheduled = false;
    if (!streaming)
        return;
    for (auto it = polled.begin(); it != polled.end(); ++it) {
        const QByteArray digest = folderDigest(it.key());
        if (digest == it.value())
            continue;
        it.value() = digest;
        // A digest tells that something changed, not what. An item-level receiver is therefore
        // told to scan the folder; otherwise naming the folder is already the usual report.
        note(it.key(), fileLevel ? kFSEventStreamEventFlagMustScanSubDirs : kFSEventStreamEventFlagNone);
    }
    scheduleFlush();
    schedulePoll();
}

// Sets the watch that fits what the path is now: a whole tree for a folder, the parent for a file,
// the nearest existing ancestor for nothing. With report set, what is found is noted as new, for
// paths that appeared during the run.
void MRVKLN_FileEvent::Private::watchObservedPath(const QString& path, bool report)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        addTree(path, report, true);
        // With item-level reports addTree() notes the contents but not the root, so the root is
        // added here. In folder mode it has already noted the root.
        if (report && fileLevel)
            note(path, itemFlags(info));
        return;
    }
    if (info.exists()) {
        observedFiles.insert(path);
        // The watch is on the parent because one on the file would stay with the old inode when a
        // program saves by renaming a new file over it.
        addWatch(info.absolutePath(), false, true);
        if (report)
            note(path, itemFlags(info));
        return;
    }
    // The event stream names paths, not files: a path that appears later is watched from then on,
    // through the nearest folder there is. A folder made below that one before its watch was set
    // sends no event, so the walk goes down again until nothing deeper has appeared.
    const auto nearestFolder = [](QString folder) {
        // For /a/b/c.txt with only /a present, the walk starts at /a/b, finds no folder and ends
        // at /a. The root stops it in any case.
        while (!QFileInfo(folder).isDir() && folder != QLatin1String("/"))
            folder = QFileInfo(folder).absolutePath();
        return folder;
    };
    QString ancestor = nearestFolder(info.absolutePath());
    // Bounds the descent if folders keep coming and going: /a/b/c.txt has three slashes, which
    // allows four rounds at most.
    for (qsizetype depth = path.count(u'/'); depth >= 0; --depth) {
        addWatch(ancestor, false, true);
        // Checked after the watch is set: if the path appeared just before, no event will tell of
        // it, so it is handled here as present.
        if (QFileInfo::exists(path)) {
            missingPaths.removeAll(path);
            watchObservedPath(path, report);
            return;
        }
        const QString deeper = nearestFolder(info.absolutePath());
        if (deeper == ancestor)
            break;
        ancestor = deeper;
    }
    if (!missingPaths.contains(path))
        missingPaths.append(path);
}

// Something appeared in or was renamed into a watched folder: an observed path may be there now.
void MRVKLN_FileEvent::Private::watchMissingPaths()
{
    // The list is emptied before the walk because watchObservedPath() appends the paths that are
    // still missing, which would otherwise change the list being iterated.
    const QStringList missing = std::exchange(missingPaths, {});
    for (const QString& path : missing)
        watchObservedPath(path, true);
}

// Undoes a start, also one that failed halfway. The descriptor stays open for the next run, and
// notes not yet flushed are dropped.
void MRVKLN_FileEvent::Private::stopStream()
{
    ReadinessMonitor::shared().remove(fd, id);
    for (auto it = watches.cbegin(); it != watches.cend(); ++it)
        inotify_rm_watch(fd, it.key());
    watches.clear();
    observedFiles.clear();
    missingPaths.clear();
    pendingPaths.clear();
    pendingFlags.clear();
    flushScheduled = false;
    polled.clear();
    pollScheduled = false;
    ++generation;
    streaming = false;
}

void MRVKLN_FileEvent::Private::readEvents()
{
    // A read posted before a stop may arrive after it. No rearm is needed on this way out, since
    // the descriptor has left the monitor.
    if (!streaming || !alive)
        return;
    // Aligned because records are read in place through a pointer cast. At 64 KiB a read and 64
    // reads a turn, one turn takes at most 4 MiB.
    alignas(inotify_event) char buffer[64 * 1024];
    bool overflowed = false;
    bool drained = false;
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
        const ssize_t length = ::read(fd, buffer, sizeof buffer);
        if (length <= 0) {
            if (length < 0 && errno == EINTR)
                continue;
            drained = true;
            break;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            handleEvent(*event, &overflowed);
            // Records vary in length: len counts the name with its zero padding. A 16-byte header
            // with len 16 puts the next record 32 bytes on.
            offset += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    Q_UNUSED(drained);
    if (overflowed) {
        qCInfo(lcFileEvent).noquote() << QStringLiteral("event queue overflowed, rescanning %1").arg(describeFileEvent(observedPaths));
        fullRescan();
    }
    scheduleFlush();
    // Comes last and must be reached after each read: the descriptor is one-shot, and without this
    // the watcher would hear nothing more.
    ReadinessMonitor::shared().rearm(fd, id);
}

void MRVKLN_FileEvent::Private::handleEvent(const inotify_event& event, bool* overflowed)
{
    // Tested before the lookup, as an overflow record belongs to no watch and would be dropped
    // there.
    if (event.mask & IN_Q_OVERFLOW) {
        *overflowed = true;
        return;
    }
    // Events queued before a watch was removed still arrive afterwards; their folder is no longer
    // known, so they are dropped.
    const auto it = watches.constFind(event.wd);
    if (it == watches.cend())
        return;
    // A copy, because the calls below may add or remove watches and leave a reference into the
    // hash dangling.
    const Watch watch = *it;
    if (event.mask & IN_IGNORED) {
        watches.remove(event.wd);
        // An observed folder that went away is watched for again under its path.
        for (const QString& observed : observedPaths) {
            const QString path = QDir::cleanPath(QFileInfo(observed).absoluteFilePath());
            if (path == watch.folder && !missingPaths.contains(path)) {
                missingPaths.append(path);
                watchMissingPaths();
            }
        }
        return;
    }
    // Comes before the filters below, since the watch on an ancestor of a missing path isn't
    // recursive and its events would end there.
    if (!missingPaths.isEmpty() && (event.mask & (IN_CREATE | IN_MOVED_TO)))
        watchMissingPaths();
    if (event.len == 0)
        return;   // the folder's own changes are reported by its parent's watch
    const QString path = watch.folder + QLatin1Char('/') + QFile::decodeName(event.name);
    // This watch exists for an observed file or a missing path, so other items in the folder are
    // of no interest.
    if (!watch.recursive) {
        if (observedFiles.contains(path))
            note(path, itemFlags(event.mask));
        return;
    }
    if (event.mask & IN_ISDIR) {
        if (event.mask & (IN_CREATE | IN_MOVED_TO))
            addTree(path, true, false);   // it may hold items made before its watch was set
        else if (event.mask & IN_MOVED_FROM)
            removeTree(path);
    }
    if (fileLevel)
        note(path, itemFlags(event.mask));
    else
        note(watch.folder, kFSEventStreamEventFlagNone);
}

int MRVKLN_FileEvent::Private::addWatch(const QString& folder, bool recursive, bool followLink)
{
    // Below the root links aren't followed, so a subfolder swapped for a link after the listing
    // can't lead the watch out of the tree.
    const quint32 mask = kFolderMask | IN_ONLYDIR | (followLink ? 0 : IN_DONT_FOLLOW);
    const int wd = inotify_add_watch(fd, QFile::encodeName(folder).constData(), mask);
    if (wd < 0) {
        if (errno != ENOENT && errno != ENOTDIR)   // gone already: nothing left to watch
            qCWarning(lcFileEvent) << "cannot watch" << folder << ":" << strerror(errno);
        return wd;
    }
    // inotify gives the same descriptor for a folder it already watches, so this may be an
    // existing entry. The latest path wins, while recursive is never taken back: the parent of an
    // observed file may also be part of an observed tree.
    Watch& watch = watches[wd];
    watch.folder = folder;
    watch.recursive = watch.recursive || recursive;
    return wd;
}

void MRVKLN_FileEvent::Private::addTree(const QString& root, bool report, bool followLink)
{
    // A list of folders still to visit replaces recursion, so a deep tree doesn't use up the
    // stack.
    QStringList folders{root};
    bool first = true;
    while (!folders.isEmpty()) {
        const QString folder = folders.takeLast();
        // The watch comes before the listing, so nothing made in between goes unseen.
        if (addWatch(folder, true, first && followLink) < 0) {
            first = false;
            continue;
        }
        first = false;
        if (report && !fileLevel)
            note(folder, kFSEventStreamEventFlagNone);
        QDirIterator items(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        while (items.hasNext()) {
            items.next();
            const QFileInfo info = items.fileInfo();
            // Links to folders aren't entered, which keeps a link to a parent folder from sending
            // the walk in circles.
            if (info.isDir() && !info.isSymLink())
                folders.append(info.filePath());
            // An item may be found here and also arrive as an event; flush() merges the two by
            // path.
            if (report && fileLevel)
                note(info.filePath(), itemFlags(info));
        }
    }
}

// Watches follow a folder when it is renamed, so without this its changes would go on being
// reported under the old path.
void MRVKLN_FileEvent::Private::removeTree(const QString& root)
{
    // The slash keeps siblings apart: removing /w/a must not touch /w/ab.
    const QString prefix = root + QLatin1Char('/');
    for (auto it = watches.begin(); it != watches.end();) {
        if (it->folder == root || it->folder.startsWith(prefix)) {
            // The kernel answers with IN_IGNORED, which handleEvent() drops because the entry is
            // gone by then.
            inotify_rm_watch(fd, it.key());
            it = watches.erase(it);
        } else {
            ++it;
        }
    }
}

void MRVKLN_FileEvent::Private::fullRescan()
{
    const quint32 dropped = kFSEventStreamEventFlagMustScanSubDirs | kFSEventStreamEventFlagKernelDropped;
    for (const QString& observed : observedPaths) {
        const QString path = QDir::cleanPath(QFileInfo(observed).absoluteFilePath());
        note(observed, dropped);
        // Folders made while events were lost have no watch yet, so the tree is walked again.
        // Those already watched keep their descriptors, and what is found is noted as if it were
        // new.
        if (QFileInfo(path).isDir())
            addTree(path, true, true);
    }
}

void MRVKLN_FileEvent::Private::note(const QString& path, quint32 flags)
{
    pendingPaths.append(path);
    pendingFlags.append(flags);
}

void MRVKLN_FileEvent::Private::scheduleFlush()
{
    if (flushScheduled || pendingPaths.isEmpty())
        return;
    flushScheduled = true;
    // The first event after a quiet spell goes out at once; later ones wait out the latency.
    double delay = 0;
    if (hasFlushed) {
        const double since = std::chrono::duration<double>(Clock::now() - lastFlush).count();
        // With a latency of 0.5 and the last flush 0.2 seconds ago, the next one waits 0.3; after
        // 0.8 seconds it goes at once. Notes made in the meantime join the same batch.
        if (since < latency)
            delay = latency - since;
    }
    eventQueue().after(delay, [target = weak_from_this(), expected = generation] {
        const DeliveryGate::Pass pass(DeliveryGate::shared());
        if (auto watcher = target.lock(); pass && watcher && watcher->alive && watcher->generation == expected)
            watcher->flush();
    });
}

void MRVKLN_FileEvent::Private::flush()
{
    flushScheduled = false;
    hasFlushed = true;
    lastFlush = Clock::now();
    if (pendingPaths.isEmpty())
        return;
    QStringList paths;
    QList<quint32> flags;
    QSet<QString> seen;
    for (qsizetype i = 0; i < pendingPaths.size(); ++i) {
        // Flags aren't combined: a file created and then written within one batch is delivered
        // once, as created only.
        if (seen.contains(pendingPaths[i]))
            continue;   // the first occurrence keeps its flags
        seen.insert(pendingPaths[i]);
        paths.append(pendingPaths[i]);
        flags.append(pendingFlags[i]);
    }
    pendingPaths.clear();
    pendingFlags.clear();
    handleFileEventpaths(paths, flags);
}

// --- any thread ------------------------------------------------------------------------------------

void MRVKLN_FileEvent::Private::forceRescan()
{
    // Touches no file and no queue state: it sends the observed paths as they were given, with one
    // empty flag for each.
    handleFileEventpaths(observedPaths, QList<quint32>(observedPaths.size(), kFSEventStreamEventFlagNone));
}

void MRVKLN_FileEvent::Private::handleFileEventpaths(const QStringList& paths, const QList<quint32>& flags)
{
    qCDebug(lcFileEvent).noquote() << QStringLiteral("%1:%2 %3")
                                          .arg(QLatin1String(Q_FUNC_INFO), describeFileEvent(paths), describeFileEvent(flags));
    // The block is fixed at the time of the call, so replacing it later doesn't affect a batch
    // already posted. Copying it also releases the mutex before the block runs, which lets the
    // block itself call setEventBlock().
    EventBlock copy;
    {
        QMutexLocker lock(&blockMutex);
        copy = block;
    }
    // Without a block the batch is dropped, not kept for one set later.
    if (!copy)
        return;
    eventQueue().async([target = weak_from_this(), copy = std::move(copy), paths, flags] {
        const DeliveryGate::Pass pass(DeliveryGate::shared());
        // Neither the generation nor the running state is checked here: a batch posted before a
        // stop still arrives, and forceRescan() also works on a stopped watcher.
        if (auto watcher = target.lock(); pass && watcher && watcher->alive)
            copy(paths, flags);
    });
}
