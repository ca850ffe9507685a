#pragma once

#include "DispatchQueue.h"

#include <QList>
#include <QStringList>

#include <functional>
#include <memory>

// Watches folders (with everything below them) or single files and hands each batch of changed
// paths, with their event flags, to a block. Built on inotify with a watch per folder of the tree:
// sub-folders get their watches as they appear, and whatever a new sub-folder already holds when
// its watch is set is reported from a scan of it. When the kernel's event queue overflows, the
// whole tree is scanned and reported, so that no change goes unreported.
//
// Reported paths follow the file-system event stream: by default the folder in which something
// changed (flags 0); with kFSEventStreamCreateFlagFileEvents, which watching an existing file
// turns on, the changed items themselves with their item flags. Each path appears once per batch,
// with the flags of its first event. The first event after a quiet spell is delivered at once;
// later ones are gathered for the latency.
//
// Folders on a network volume (MRVKLN_Extras_NSURL::isOnNetworkVolume: NFS, SMB, FUSE shares, ...)
// are also polled every kNetworkPollSeconds: inotify there reports only what this machine changes,
// never what other machines do. A poll compares the folder's own entries (names, kinds, sizes and
// modification times) with the last poll and reports the folder when they differ.
//
// One serial queue, eventQueue(), serves every watcher of the process: reading the kernel's
// events, starting and stopping, and the event blocks never run at the same time, so a long event
// block holds up every watcher (the kernel keeps queueing meanwhile). Event blocks hop to the main
// queue themselves for interface work.
class MRVKLN_FileEvent
{
public:
    // Creation flags.
    static constexpr quint32 kFSEventStreamCreateFlagUseCFTypes = 0x1;
    static constexpr quint32 kFSEventStreamCreateFlagNoDefer = 0x2;
    static constexpr quint32 kFSEventStreamCreateFlagFileEvents = 0x10;
    // Event flags.
    static constexpr quint32 kFSEventStreamEventFlagNone = 0;
    static constexpr quint32 kFSEventStreamEventFlagMustScanSubDirs = 0x1;
    static constexpr quint32 kFSEventStreamEventFlagKernelDropped = 0x4;
    static constexpr quint32 kFSEventStreamEventFlagItemCreated = 0x100;
    static constexpr quint32 kFSEventStreamEventFlagItemRemoved = 0x200;
    static constexpr quint32 kFSEventStreamEventFlagItemInodeMetaMod = 0x400;
    static constexpr quint32 kFSEventStreamEventFlagItemRenamed = 0x800;
    static constexpr quint32 kFSEventStreamEventFlagItemModified = 0x1000;
    static constexpr quint32 kFSEventStreamEventFlagItemIsFile = 0x10000;
    static constexpr quint32 kFSEventStreamEventFlagItemIsDir = 0x20000;

    using EventBlock = std::function<void(const QStringList& paths, const QList<quint32>& flags)>;

    static constexpr double kNetworkPollSeconds = 0.5;
    // Entries of one polled folder compared per poll; a folder holding more is compared by these.
    static constexpr qsizetype kMaxPolledEntries = 20000;
    // Folders the hook answers true for are treated as a network volume whose inotify events never
    // come (tests: what another machine writes there is seen only by polling). Null: none.
    static void setPollOnlyFoldersForTesting(std::function<bool(const QString& folder)> hook);

    // Null when the kernel refuses a new event stream (too many open instances).
    static std::shared_ptr<MRVKLN_FileEvent> initWithObservedPaths(const QStringList& paths, double latency,
                                                                  quint32 addingFlags);
    static std::shared_ptr<MRVKLN_FileEvent> initWithObservedPaths(const QStringList& paths, double latency);
    static std::shared_ptr<MRVKLN_FileEvent> initWithObservedPaths(const QStringList& paths);   // latency 0.5
    static std::shared_ptr<MRVKLN_FileEvent> initWithObservedPath(const QString& path);         // latency 0.5

    // Stops the stream; no event block starts after this.
    ~MRVKLN_FileEvent();
    MRVKLN_FileEvent(const MRVKLN_FileEvent&) = delete;
    MRVKLN_FileEvent& operator=(const MRVKLN_FileEvent&) = delete;

    QStringList observedPaths() const;

    EventBlock eventBlock() const;
    void setEventBlock(EventBlock block);

    // Starts (true) or stops (false) the stream, asynchronously on the event queue. Starting reports
    // every observed path at once (flags 0). An observed path that does not exist yet, or goes
    // away, is watched again from the moment it appears (and reported then).
    void setRun(bool run);
    bool isRunning() const;

    // Reports every observed path as changed, with flags 0.
    void forceRescan();
    // Logs the batch and queues a call of the event block with it on the event queue.
    void handleFileEventpaths(const QStringList& paths, const QList<quint32>& flags);

    // The one serial queue "MRVKLN_FileEvent" of every watcher.
    static DispatchQueue eventQueue();

    struct Private;

private:
    explicit MRVKLN_FileEvent(std::shared_ptr<Private> d);
    std::shared_ptr<Private> d;
};
