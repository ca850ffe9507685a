#pragma once

#include "QAVO_SavedFolderPath.h"
#include "KeyedArchiver.h"
#include "MRVKLN_Reacher.h"

#include <QMutex>

#include <memory>

// Shared state of one saved folder path; folder sets extend it with their own fields.
struct QAVO_SavedFolderPath::Data
{
    virtual ~Data() = default;

    mutable QMutex mutex;   // guards every field below
    QUrl url;
    QVariantMap properties;
    QByteArray bookmark;
    bool enabled = false;
    bool isCurrentlyReachable = false;
    bool isResolvingURL = false;
    bool resolvePending = false;   // a resolve is queued or running: callers do not queue another
    QDateTime dateSinceUnreachable;
    QDateTime dateFirstReachable;
    QDateTime dateLastReachable;
    // The host watcher of beginReacher() and the number of its watch: a report of an ended watch
    // still on its way to the main queue is dropped.
    std::unique_ptr<MRVKLN_Reacher> reacher;
    quint64 reacherWatch = 0;
};

// The archived keys shared by every class derived from the saved folder path.
class QAVO_SavedFolderPathArchive
{
public:
    static void encode(const QAVO_SavedFolderPath& object, KeyedArchiver& coder);
    static void decode(KeyedUnarchiver& coder, QAVO_SavedFolderPath& object);
};
