#pragma once

#include "QAVO_FolderSet.h"
#include "QAVO_Job.h"

#include <QDateTime>
#include <QVariantMap>

#include <functional>

// The folder sets through which job bundles travel from the station to the processor. In the
// station the list holds exactly one set, "QAVO Processor", the drop box for finished jobs; in the
// processor each enabled set watches its pending folder and keeps a job for every job file there.
//
// The processor's job queue is class-level state of this class too (QAVO_JobFolders_queue.cpp): it
// gathers the jobs of the enabled sets, oldest first, processes one at a time and files each into
// Jobs/Completed or Jobs/Failed under a time-stamped name.
class QAVO_JobFolders : public QAVO_FolderSetKind<QAVO_JobFolders>
{
public:
    static const QString kClassName;                       // "QAVO_JobFolders"
    static const QString kSavedJobFoldersKey;              // "QAVO_savedJobFolders"
    static const QString kEnabledKey;                      // "enabled"
    static const QString kHasFixedNameKey;                 // "hasFixedName"
    static const QString kJobFileUTTypeKey;                // "jobFileUTType"
    static const QString kAddJobsPendingPathComponentsKey; // "addJobsPendingPathComponents"
    static const QString kPathKey;                         // "path", in defaultNames()
    static const QString kJobsKey;                         // "jobs", announced by the notifier

    // Names of the default and named sets.
    static const QString kStationSetName;         // "QAVO Processor"
    static const QString kVantorelSetName;        // "QAVO Vantorel"
    static const QString kOldProcessorSetName;    // "Old QAVO Processor Folder ƒ"
    static const QString kOsierbankSetName;       // "Osierbank Prints Folder"
    static const QString kSalesStationSetName;    // "QAVO Sales Station"

    // The processor's user-defaults keys.
    static const QString kIsRunningKey;           // "qavoProcessorIsRunning"
    static const QString kJobsCompletedKey;       // "qavoProcessorJobsCompleted"
    static const QString kJobsFailedKey;          // "qavoProcessorJobsFailed"
    // The error job processing answers when a destination is temporarily unavailable.
    static const QString kQavoErrorsDomain;       // "QAVO ERRORS"
    static constexpr qint64 kDestinationUnavailableCode = 22;
    static const QString kQavoErrorsDomainUser;   // "QAVO_errors"
    static constexpr qint64 kUnreachableLocationCode = 7;
    static const QString kUnreachableLocationIdentifier;   // "Unreachable Location"

    QAVO_JobFolders();
    // Enabled from the start.
    QAVO_JobFolders(const QString& name, const QUrl& url);
    explicit QAVO_JobFolders(const QString& name);

    // ---- the list ----
    static QAVO_FolderSetClass* classObject();

    // The named kinds, or null handles.
    static QAVO_JobFolders QAVOVantorel();   // "QAVO Vantorel" in the processor, "QAVO Processor" elsewhere
    static QAVO_JobFolders QAVOX_32();
    static QAVO_JobFolders Osierbank();
    static QAVO_JobFolders SalesStation();

    static QList<QAVO_JobFolders> enabledFolders();
    // QAVOVantorel(), else the first enabled set whose job type is "com.vantorel.qavo.job".
    static QAVO_JobFolders defaultJobFolder();
    // Moves the files into the default job folder's pending folder (files of its job type only).
    static void addJobFiles(const QList<QUrl>& urls);
    // The default list of the running role: name -> {"path", and the option keys}.
    static QVariantMap defaultNames();

    // ---- one set ----
    bool enabled() const override;
    void setEnabled(bool enabled) override;
    bool hasFixedName() const;
    void setHasFixedName(bool fixed);
    QString jobFileUTType() const;
    void setJobFileUTType(const QString& type);
    bool addJobsPendingPathComponents() const;
    void setAddJobsPendingPathComponents(bool add);
    void setURL(const QUrl& url) override;

    // URL(), or its Jobs/Pending; made when the set is writeable.
    QUrl urlForJobsPending() const;
    // The same, never made (the station's hand-off: a missing folder is a share that is not there).
    QUrl pendingURL() const;
    // Whether a remote drop box can be written; retries for 5 s, then alerts "Unreachable
    // Location" and answers false. Blocks the caller meanwhile; a local set answers true at once.
    bool preflight() const;
    // Starts watching the pending folder (processor, enabled set), else stops.
    void configureJobsFolder() const;
    // The jobs of the pending folder, in no order.
    QList<QAVO_JobPtr> jobs() const;
    bool isWatching() const;
    // The pending folder being watched, empty while none is.
    QString pendingPathWatched() const;
    // Looks at the pending folder again soon (coalesced with the watcher's own scans): the claims'
    // upkeep asks for it, so that jobs come back into view after a share that went away came back.
    void scanSoon() const;
    // Drops a job that left the pending folder (claimed) from the jobs, without announcing it.
    void forgetJob(const QAVO_JobPtr& job) const;
    // A job's identity: the name of its bundle (or file) with its document's modification time and
    // size. A job claimed, returned and claimed again keeps it; a new job arriving under a name just
    // vacated does not share it. Empty when the document cannot be examined.
    static QString jobIdentity(const QUrl& item);
    void encapsulateNakedJob(const QUrl& url) const;

    // The maker the watcher uses for each new job file: a job, or null (a property-list order is
    // turned into a job bundle and moved into the default pending folder instead).
    static QAVO_JobPtr makeJobForFile(const QUrl& url);

    // ---- the processor's job queue ----
    // Sets the queue up (once) and lets the daily relaunch wait for the job in progress.
    static void initialize();
    static QList<QAVO_JobPtr> jobsPending();
    static void processNextJob();
    static void processJob(const QAVO_JobPtr& job);
    static bool canProcessJobs();
    // Whether the job waits for a destination that was unavailable (it went back to its pending
    // folder): by its own flag, or by its identity when it came back as a new job object.
    static bool isWaitingForProcessing(const QAVO_JobPtr& job);
    static bool isRunning();
    static void setIsRunning(bool running);
    static bool isProcessing();
    static void setIsProcessing(bool processing);
    static void rescan();
    // The name a finished job's file takes: its base name without an earlier stamp, the stamp,
    // its extension.
    static QString stampedName(const QString& fileName, const QString& stamp);
    // The stamped name as it is filed: its base name shortened (on a character boundary) so that the
    // whole name fits in `maxBytes` of UTF-8 with the stamp and the extension whole, and "_<number>"
    // after the base name from the second number on (the first names are taken).
    static QString filedName(const QString& fileName, const QString& stamp, qint64 maxBytes, int number = 1);

    // Forgets the list and the queue's state (tests only).
    static void resetForTesting();

    struct Data;

private:
    explicit QAVO_JobFolders(std::shared_ptr<QAVO_FolderSet::Data> data);
    friend class QAVO_FolderSetKind<QAVO_JobFolders>;
    Data* jobData() const;
    void dropWatcher() const;
    void scan() const;
    static bool moveJobFileToPending(const QUrl& url, const QAVO_JobFolders& folder, Error* error);
    // Why a job item can never be read as a job (its document is no regular file), or empty.
    static QString unreadableJobReason(const QString& path);
    // Claims such an item and files it in Jobs/Failed with the reason (QAVO_JobFolders_queue.cpp).
    static void fileUnreadableJob(const QString& path, const QString& reason);
};

Q_DECLARE_METATYPE(QAVO_JobFolders)
