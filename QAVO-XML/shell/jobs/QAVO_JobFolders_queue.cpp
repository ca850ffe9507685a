// The processor's job queue: class-level state of the job folders.
#include "QAVO_JobFolders.h"
#include "QAVO_JobFolders_p.h"

#include "AppDelegate.h"
#include "Defaults.h"
#include "DispatchGroup.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSString.h"
#include "MRVKLN_NSDateAdditions.h"
#include "Plist.h"
#include "QAVO_DeliveryLedger.h"
#include "QAVO_JobClaims.h"
#include "QAVO.h"
#include "Uti.h"

#include "SharedFolderFile.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kJobsPendingKey = QStringLiteral("jobsPending");
const QString kIsProcessingKey = QStringLiteral("isProcessing");
const QString kStampPattern = QStringLiteral("yyyyMMdd-HHmmss");
constexpr double kObservingDelay = 0.0001;
constexpr double kAllWaitingDelay = 1.0;
constexpr double kRunningFlagDelay = 0.1;
constexpr double kRefileDelay = 5.0;
// A filed job's marker is a few hundred bytes; anything larger is not one of ours.
constexpr qint64 kMaxMarkerBytes = 64 * 1024;
const QString kMarkerSuffix = QStringLiteral(".qavofiled");
const QString kMarkerKeyKey = QStringLiteral("job");
const QString kMarkerSuccessKey = QStringLiteral("success");
// A completed job that cannot be filed in Jobs/Completed this often goes to Jobs/Failed instead.
constexpr int kCompletedFilingAttempts = 6;
// Numbered names tried when the filed name is taken.
constexpr int kMaxNumberedNames = 1000;
// Written into a bundle filed in Jobs/Failed because it could not be filed where it belonged.
const QString kFilingFailureFile = QStringLiteral("Filing failure.txt");
// Written into a bundle filed in Jobs/Failed because it could never be read as a job.
const QString kFailureReasonFile = QStringLiteral("Failure reason.txt");
// How often a processor renews its claims' heartbeat and looks for claims nobody holds.
constexpr double kClaimsUpkeepSeconds = 5.0;
constexpr double kFirstClaimsUpkeepSeconds = 1.0;

// An item this processor claimed: the job bundle (or bare job file) in its claim folder, with what
// filing it needs. Filing moves it out of the claim folder.
struct Claimed
{
    QString path;          // in the claim folder
    QString key;           // the job's identity
    QString description;   // for log lines
    bool isBundle = true;
};

// A job that was processed but could not be filed: it stays in the claim folder, must not be
// processed again, and its move is tried again; a completed job that still cannot be filed after
// some tries goes to Jobs/Failed with the reason.
struct Unfiled
{
    Claimed item;
    bool success = false;
    int attempts = 0;
    QString reason;   // of the last failed try, logged once while it stays the same
};

struct QueueState
{
    // Guards the current job, the job group and the finished keys; never held across a call to
    // the main queue or into job processing.
    QMutex lock;
    QAVO_JobPtr current;
    std::optional<DispatchGroup> group;
    QSet<QString> finished;
    // Jobs that found a destination unavailable, by identity: they went back to the pending folder
    // and wait there while other jobs are taken first.
    QSet<QString> waiting;

    // Main queue only.
    QMutex pendingLock;   // jobsPending is also read from the processing threads
    QList<QAVO_JobPtr> jobsPending;
    QHash<QString, QMetaObject::Connection> observations;
    QList<Unfiled> unfiled;
    bool refileScheduled = false;
    bool isProcessing = false;
    QList<std::function<void()>> whenFiled;
    QMetaObject::Connection runningObservation;
    QObject* context = nullptr;
    bool maintenanceScheduled = false;
    int generation = 0;   // a new run (tests) ends the old run's maintenance
};

std::atomic<bool> g_isSetUp{false};

QueueState& state()
{
    static QueueState* queue = new QueueState;   // outlives every static user
    return *queue;
}

QObject* context()
{
    QueueState& queue = state();
    if (!queue.context) {
        queue.context = new QObject;
        if (QCoreApplication::instance())
            queue.context->moveToThread(QCoreApplication::instance()->thread());
    }
    return queue.context;
}

// The item that is claimed and filed: the job's bundle, or its bare document.
QString jobItemOf(const QAVO_JobPtr& job)
{
    const QUrl source = job->urlJobContainer().isEmpty() ? job->documentURL() : job->urlJobContainer();
    return source.isLocalFile() ? QDir::cleanPath(source.toLocalFile()) : QString();
}

QString jobKeyOf(const QAVO_JobPtr& job)
{
    return QAVO_JobFolders::jobIdentity(QUrl::fromLocalFile(jobItemOf(job)));
}

bool isFinished(const QString& key)
{
    QMutexLocker lock(&state().lock);
    return state().finished.contains(key);
}

bool isJobWaiting(const QAVO_JobPtr& job)
{
    if (job->isWaitingForProcessing())
        return true;
    QMutexLocker lock(&state().lock);
    return !state().waiting.isEmpty() && state().waiting.contains(jobKeyOf(job));
}

// A job that was processed but not yet filed is marked by a hidden file beside it, written before
// the move is tried: after a restart the job is filed, not processed (and printed) again. The marker
// is not of the job's type, so no job folder takes it for a job.
QString markerPath(const QString& item)
{
    if (item.isEmpty())
        return {};
    const QFileInfo info(item);
    const QString name = QLatin1Char('.') + info.fileName() + kMarkerSuffix;
    // A name near the file system's limit has no room for the marker's dot and suffix: its hash
    // stands in for it.
    if (name.toUtf8().size() <= 255)
        return info.dir().filePath(name);
    const QByteArray hash = QCryptographicHash::hash(info.fileName().toUtf8(), QCryptographicHash::Sha256).toHex();
    return info.dir().filePath(QLatin1Char('.') + QString::fromLatin1(hash) + kMarkerSuffix);
}

bool writeMarker(const Claimed& item, bool success)
{
    const QString path = markerPath(item.path);
    Error error;
    const QByteArray data = Plist::toData(QVariantMap{{kMarkerKeyKey, item.key}, {kMarkerSuccessKey, success}},
                                          Plist::Format::Binary, &error);
    // The job folders are shared: a fresh file renamed over the marker, never through a link.
    if (path.isEmpty() || data.isEmpty() || !SharedFolderFile::writeFile(path, data, &error)) {
        Logger::error(QStringLiteral("Failed to mark job %1 as processed (%2): it is processed again after a restart")
                          .arg(item.description, Logger::escaped(error.localizedDescription())));
        return false;
    }
    return true;
}

void removeMarker(const QString& item)
{
    const QString path = markerPath(item);
    if (!path.isEmpty() && !QFile::remove(path) && QFileInfo::exists(path))
        Logger::error(QStringLiteral("Failed to remove the marker %1 of a filed job").arg(Logger::escaped(path)));
}

// The marker of this job (the same identity): whether it succeeded. A marker of an earlier job
// under the same name is stale and goes.
std::optional<bool> readMarker(const QString& item, const QString& key)
{
    const QString path = markerPath(item);
    QFile file(path);
    if (path.isEmpty() || !(file.exists() || QFileInfo(path).isSymLink()))
        return std::nullopt;
    // Only a regular file of a marker's size: a link or a FIFO planted at its name is no marker.
    const QByteArray data = SharedFolderFile::readFile(path, kMaxMarkerBytes, nullptr);
    const QVariantMap marker = data.isEmpty() ? QVariantMap() : Plist::fromData(data).toMap();
    if (marker.value(kMarkerKeyKey).toString() == key)
        return marker.value(kMarkerSuccessKey).toBool();
    Logger::error(QStringLiteral("Removing the marker %1: it is not this job's").arg(Logger::escaped(path)));
    QFile::remove(path);
    return std::nullopt;
}

bool isPending(const QAVO_JobPtr& job)
{
    QMutexLocker lock(&state().pendingLock);
    return state().jobsPending.contains(job);
}

// Main queue: a job left the pending folder (claimed here or by another processor) and is no
// longer offered.
void forgetPendingJob(const QAVO_JobPtr& job)
{
    for (const QAVO_JobFolders& folder : QAVO_JobFolders::enabledFolders())
        folder.forgetJob(job);
    QAVO_FolderSetClass* cls = QAVO_JobFolders::classObject();
    Q_EMIT cls->willChangeValueForKey(kJobsPendingKey);
    {
        QMutexLocker lock(&state().pendingLock);
        state().jobsPending.removeAll(job);
    }
    Q_EMIT cls->didChangeValueForKey(kJobsPendingKey);
}

// The longest name the folder's file system takes, in bytes.
qint64 nameLimit(const QString& folder)
{
    const long limit = ::pathconf(QFile::encodeName(folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? qint64(limit) : 255;
}

// Moves a finished job out of the claim folder into Completed or Failed under its stamped name
// (shortened to the file system's limit, numbered when taken) and counts it; false, with the
// reason, when it stays.
bool fileJob(const Claimed& item, bool success, Error* error)
{
    const QUrl folder = success ? QAVO::qavoDirectoryJobsCompleted() : QAVO::qavoDirectoryJobsFailed();
    const QString sourcePath = item.path;
    if (folder.isEmpty() || sourcePath.isEmpty()) {
        Logger::error(QStringLiteral("Failed to get %1 for jobfile:%2").arg(QString(), Logger::escaped(sourcePath)));
        return fail(error, Error::fromErrno(ENOENT, folder.isEmpty() ? QString() : sourcePath));
    }
    const QString folderPath = QDir::cleanPath(folder.toLocalFile());
    const QString stamp = MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(), kStampPattern);
    const qint64 limit = nameLimit(folderPath);
    Error moved;
    for (int number = 1; number <= kMaxNumberedNames; ++number) {
        const QString name = QAVO_JobFolders::filedName(QFileInfo(sourcePath).fileName(), stamp, limit, number);
        const QString target = QDir(folderPath).filePath(name);
        moved = MRVKLN_Extras_NSURL::moveItem(QUrl::fromLocalFile(sourcePath), QUrl::fromLocalFile(target));
        if (moved.is(Error::kPOSIXDomain, EEXIST))
            continue;
        if (moved)
            break;
        QAVO_JobClaims::forget(sourcePath);
        removeMarker(sourcePath);
        // A completed job keeps no delivery records: put back in the queue, it prints again.
        Error cleared;
        if (success && item.isBundle && !QAVO_DeliveryLedger::clear(QUrl::fromLocalFile(target), &cleared))
            Logger::error(QStringLiteral("The delivery records of %1 stay: %2").arg(Logger::escaped(target), Logger::escaped(cleared.localizedDescription())));
        if (number > 1 || name != QAVO_JobFolders::stampedName(QFileInfo(sourcePath).fileName(), stamp))
            Logger::error(QStringLiteral("Job %1 filed as %2").arg(item.description, Logger::escaped(name)));
        const QString counter = success ? QAVO_JobFolders::kJobsCompletedKey : QAVO_JobFolders::kJobsFailedKey;
        MRVKLN_Dispatch::performInlineOnMainQueue([counter] {
            Defaults::standard().setInteger(counter, Defaults::standard().integerForKey(counter) + 1);
        });
        return true;
    }
    return fail(error, moved);
}

// Leaves the reason in the bundle, for whoever finds it in Jobs/Failed.
void noteInBundle(const Claimed& item, const QString& fileName, const QString& text)
{
    if (!item.isBundle)
        return;
    // The job folders are shared: a fresh file renamed over the note, never through a link.
    Error error;
    if (!SharedFolderFile::writeFile(QDir(item.path).filePath(fileName), text.toUtf8(), &error))
        Logger::error(QStringLiteral("The reason could not be noted in %1: %2").arg(item.description, Logger::escaped(error.localizedDescription())));
}

void noteFilingFailure(const Claimed& item, const QString& reason)
{
    noteInBundle(item, kFilingFailureFile,
                 QStringLiteral("This job was processed and delivered, but it could not be filed in Jobs/Completed:\n%1\n").arg(reason));
}

void refileJobs();

void scheduleRefile()
{
    QueueState& queue = state();
    if (queue.refileScheduled || queue.unfiled.isEmpty())
        return;
    queue.refileScheduled = true;
    DispatchQueue::main().after(kRefileDelay, [] {
        state().refileScheduled = false;
        refileJobs();
    });
}

// Main queue: the job could not be filed (again); notes why, once per reason, and sends a completed
// job that keeps failing to Jobs/Failed instead.
void noteUnfiled(Unfiled& entry, const Error& error)
{
    ++entry.attempts;
    const QString reason = error.localizedDescription();
    if (reason != entry.reason) {
        const QUrl folder = entry.success ? QAVO::qavoDirectoryJobsCompleted() : QAVO::qavoDirectoryJobsFailed();
        Logger::error(QStringLiteral("Failed to move completed job to %1 (error:%2)")
                          .arg(Logger::escaped(folder.toString()), Logger::escaped(reason)));
    }
    entry.reason = reason;
    if (!entry.success || entry.attempts < kCompletedFilingAttempts)
        return;
    Logger::error(QStringLiteral("Job %1 is filed in Jobs/Failed: it could not be filed in Jobs/Completed (%2)")
                      .arg(entry.item.description, Logger::escaped(reason)));
    noteFilingFailure(entry.item, reason);
    entry.success = false;
    entry.attempts = 0;
    entry.reason.clear();
    writeMarker(entry.item, false);
}

// Main queue: tries the moves that failed before.
void refileJobs()
{
    QueueState& queue = state();
    for (qsizetype i = 0; i < queue.unfiled.size();) {
        Unfiled& entry = queue.unfiled[i];
        // Gone from the claim folder meanwhile (a share that went away takes it along; it comes
        // back to the pending folder when the share does): nothing to file here now.
        struct stat info {};
        const bool gone = ::lstat(QFile::encodeName(entry.item.path).constData(), &info) != 0 && errno == ENOENT;
        if (gone)
            QAVO_JobClaims::forget(entry.item.path);
        Error error;
        bool filed = gone || fileJob(entry.item, entry.success, &error);
        if (!filed) {
            const bool wasSuccess = entry.success;
            noteUnfiled(entry, error);
            // Sent to Jobs/Failed: tried there at once.
            if (wasSuccess && !entry.success)
                filed = fileJob(entry.item, false, &error);
        }
        if (filed) {
            const QString key = entry.item.key;
            queue.unfiled.removeAt(i);
            QMutexLocker lock(&queue.lock);
            queue.finished.remove(key);
            continue;
        }
        ++i;
    }
    scheduleRefile();
}

// Runs on the processing thread once the job has been processed.
void finishJob(const Claimed& item, bool success, const Error& error)
{
    Logger::debug(QStringLiteral("Job completed successfully? %1 (error:%2)")
                      .arg(success ? QStringLiteral("Yes") : QStringLiteral("No"),
                           Logger::escaped(error.isNull() ? QStringLiteral("(null)") : error.localizedDescription())));
    // Recorded before the move, in memory and beside the job: if the move fails, the job stays in
    // the claim folder but is not processed again, also not after a restart.
    {
        QMutexLocker lock(&state().lock);
        state().finished.insert(item.key);
    }
    writeMarker(item, success);
    Error filingError;
    if (fileJob(item, success, &filingError)) {
        QMutexLocker lock(&state().lock);
        state().finished.remove(item.key);
        return;
    }
    MRVKLN_Dispatch::performAsyncOnMainQueue([item, success, filingError] {
        Unfiled entry{item, success, 0, {}};
        noteUnfiled(entry, filingError);
        state().unfiled.append(entry);
        scheduleRefile();
    });
}

// A job item that can never become a job (its document is no regular file): claimed and filed in
// Jobs/Failed with the reason, instead of being tried again at every scan.
void fileUnreadable(const QString& item, const QString& reason)
{
    Error error;
    const QString claimed = QAVO_JobClaims::claim(item, &error);
    if (claimed.isEmpty())
        return;   // another processor took it, or it is gone
    const Claimed entry{claimed, QAVO_JobFolders::jobIdentity(QUrl::fromLocalFile(claimed)),
                        Logger::escaped(QFileInfo(claimed).fileName()), QFileInfo(claimed).isDir()};
    Logger::error(QStringLiteral("Job %1 is filed in Jobs/Failed: %2").arg(entry.description, Logger::escaped(reason)));
    noteInBundle(entry, kFailureReasonFile, reason + u'\n');
    finishJob(entry, false, Error(Error::kPOSIXDomain, EINVAL, reason));
}

void observeEnabledFolders();

// Main queue: jobs marked as processed by an earlier run (sent back to the pending folder with
// their claim) are claimed and filed, not processed.
void adoptMarkedJobs(const QList<QAVO_JobPtr>& jobs)
{
    QueueState& queue = state();
    for (const QAVO_JobPtr& job : jobs) {
        const QString item = jobItemOf(job);
        const QString key = jobKeyOf(job);
        const std::optional<bool> success = readMarker(item, key);
        if (!success)
            continue;
        {
            QMutexLocker lock(&queue.lock);
            if (queue.finished.contains(key))
                continue;
        }
        Error error;
        const QString claimed = QAVO_JobClaims::claim(item, &error);
        if (claimed.isEmpty())
            continue;   // another processor files it
        // The marker goes along; a fresh one stands in when it cannot.
        const Claimed entry{claimed, key, job->description(), !job->urlJobContainer().isEmpty()};
        if (!MRVKLN_Extras_NSURL::moveItemWithoutReplacing(QUrl::fromLocalFile(markerPath(item)), QUrl::fromLocalFile(markerPath(claimed))).isNull()) {
            removeMarker(item);
            writeMarker(entry, *success);
        }
        {
            QMutexLocker lock(&queue.lock);
            queue.finished.insert(key);
        }
        forgetPendingJob(job);
        Logger::debug(QStringLiteral("%1 was processed before; it is filed, not processed again").arg(job->description()));
        queue.unfiled.append({entry, *success, 0, {}});
    }
}

// Main queue: a watched folder's jobs changed.
void gatherJobs(const QString& folderDescription)
{
    Logger::verbose(QStringLiteral("change to jobs in %1").arg(Logger::escaped(folderDescription)));
    Logger::verbose(QStringLiteral("Lets rescan %1").arg(Logger::escaped(folderDescription)));
    QList<QAVO_JobPtr> jobs;
    for (const QAVO_JobFolders& folder : QAVO_JobFolders::enabledFolders())
        jobs.append(folder.jobs());
    adoptMarkedJobs(jobs);
    refileJobs();
    jobs.clear();
    for (const QAVO_JobFolders& folder : QAVO_JobFolders::enabledFolders())
        jobs.append(folder.jobs());
    std::vector<std::pair<QDateTime, QAVO_JobPtr>> dated;
    dated.reserve(jobs.size());
    for (const QAVO_JobPtr& job : jobs)
        dated.emplace_back(job->dateStarted(), job);
    // Equal dates keep the order of their folders.
    std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<QAVO_JobPtr> sorted;
    for (const auto& entry : dated)
        sorted.append(entry.second);
    QAVO_FolderSetClass* cls = QAVO_JobFolders::classObject();
    Q_EMIT cls->willChangeValueForKey(kJobsPendingKey);
    {
        QMutexLocker lock(&state().pendingLock);
        state().jobsPending = sorted;
    }
    Q_EMIT cls->didChangeValueForKey(kJobsPendingKey);
    QAVO_JobFolders::processNextJob();
}

void observeEnabledFolders()
{
    MRVKLN_Dispatch::performInlineOnMainQueue([] {
        QueueState& queue = state();
        for (const QAVO_JobFolders& folder : QAVO_JobFolders::enabledFolders()) {
            const QString description = folder.description();
            const QMetaObject::Connection previous = queue.observations.value(folder.uuid());
            QObject::disconnect(previous);
            queue.observations.insert(folder.uuid(),
                QObject::connect(folder.notifier(), &QAVO_FolderSetNotifier::didChangeValueForKey, context(),
                                 [description](const QString& key) {
                                     if (key == QAVO_JobFolders::kJobsKey)
                                         gatherJobs(description);
                                 }));
        }
    });
}

// The queue of the claims' upkeep: it touches the shared folders, which may hang, so never the
// main queue.
DispatchQueue claimsQueue()
{
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.vantorel.qavo.jobclaims")));
    return queue;
}

// The heartbeat and the return of claims nobody holds, in every watched pending folder, again and
// again while the queue is set up.
void scheduleClaimsUpkeep(double delay)
{
    const int generation = state().generation;
    claimsQueue().after(delay, [generation] {
        QList<QAVO_JobFolders> watched;
        MRVKLN_Dispatch::performSyncOnMainQueue([&watched, generation] {
            if (!g_isSetUp || state().generation != generation)
                return;
            for (const QAVO_JobFolders& folder : QAVO_JobFolders::enabledFolders())
                if (!folder.pendingPathWatched().isEmpty())
                    watched.append(folder);
        });
        if (!g_isSetUp || state().generation != generation)
            return;
        for (const QAVO_JobFolders& folder : std::as_const(watched)) {
            const QString path = folder.pendingPathWatched();
            if (path.isEmpty())
                continue;
            QAVO_JobClaims::maintain(path);
            SharedFolderFile::removeStaleTemporaries(QAVO_JobClaims::ownClaimFolder(path));
            // A look of its own now and then: events can be missed (a share that went away and came
            // back, another machine's change on a volume that reports none).
            folder.scanSoon();
        }
        scheduleClaimsUpkeep(std::min(kClaimsUpkeepSeconds, QAVO_JobClaims::claimTimeoutSeconds() / 4));
    });
}

void runWhenFiledBlocks()
{
    const QList<std::function<void()>> blocks = std::exchange(state().whenFiled, {});
    for (const auto& block : blocks)
        if (block)
            block();
}

bool isJobInProgress()
{
    QMutexLocker lock(&state().lock);
    return state().current || state().group.has_value();
}

} // namespace

QString QAVO_JobFolders::stampedName(const QString& fileName, const QString& stamp)
{
    static const QRegularExpression kEarlierStamp(QStringLiteral("^2[01][0-9]{6}-[0-9]{6}$"));
    const QFileInfo info(fileName);
    const QString extension = info.suffix();
    QString base = extension.isEmpty() ? fileName : fileName.left(fileName.size() - extension.size() - 1);
    // A stamp of an earlier move is replaced, never added to.
    for (;;) {
        const QString baseExtension = QFileInfo(base).suffix();
        if (baseExtension.isEmpty() || !kEarlierStamp.match(baseExtension).hasMatch())
            break;
        base.chop(baseExtension.size() + 1);
    }
    return extension.isEmpty() ? QStringLiteral("%1.%2").arg(base, stamp)
                               : QStringLiteral("%1.%2.%3").arg(base, stamp, extension);
}

QString QAVO_JobFolders::filedName(const QString& fileName, const QString& stamp, qint64 maxBytes, int number)
{
    const QString stamped = stampedName(fileName, stamp);
    const QString extension = QFileInfo(fileName).suffix();
    // The stamp and the extension stay whole; the base name gives way.
    const QString tail = extension.isEmpty() ? QString(u'.' + stamp) : QString(u'.' + stamp + u'.' + extension);
    const QString base = stamped.left(stamped.size() - tail.size());
    const QString numbered = number > 1 ? QStringLiteral("_%1").arg(number) : QString();
    const qint64 room = maxBytes - (numbered + tail).toUtf8().size();
    if (room < 0)   // no room even for the stamp: the whole name is cut, keeping its start
        return MRVKLN_NSString::truncatedToUTF8Bytes(base + numbered + tail, maxBytes);
    return MRVKLN_NSString::truncatedToUTF8Bytes(base, room) + numbered + tail;
}

void QAVO_JobFolders::initialize()
{
    if (g_isSetUp.exchange(true))
        return;
    QAVO::setJobActivity({
        [] { return isJobInProgress(); },
        [](std::function<void()> filed) {
            MRVKLN_Dispatch::performInlineOnMainQueue([filed = std::move(filed)] {
                if (isJobInProgress())
                    state().whenFiled.append(filed);
                else if (filed)
                    filed();
            });
        },
    });
    DispatchQueue::global().after(kObservingDelay, [] { observeEnabledFolders(); });
    classObject()->addObserver(context(), [](const QList<QAVO_FolderSet>&) { observeEnabledFolders(); });
    if (!QAVO::thisProcessIsQAVOProcessor())
        return;
    state().runningObservation = Defaults::standard().observe(kIsRunningKey, context(), [](const QVariant&) {
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("observationIsRunning"), DispatchQueue::main(),
                                                   kRunningFlagDelay, [] { processNextJob(); });
    });
    // The processor watches its folders from the start, and keeps its claims alive in them.
    folderSets();
    // Soon after the folders are watched: a relaunch takes up what its predecessor held at once.
    scheduleClaimsUpkeep(kFirstClaimsUpkeepSeconds);
}

QList<QAVO_JobPtr> QAVO_JobFolders::jobsPending()
{
    QMutexLocker lock(&state().pendingLock);
    return state().jobsPending;
}

bool QAVO_JobFolders::isRunning()
{
    return Defaults::standard().boolForKey(kIsRunningKey);
}

void QAVO_JobFolders::setIsRunning(bool running)
{
    MRVKLN_Dispatch::performSyncOnMainQueue([running] { Defaults::standard().setBool(kIsRunningKey, running); });
}

bool QAVO_JobFolders::isProcessing()
{
    bool processing = false;
    MRVKLN_Dispatch::performSyncOnMainQueue([&processing] { processing = state().isProcessing; });
    return processing;
}

void QAVO_JobFolders::setIsProcessing(bool processing)
{
    MRVKLN_Dispatch::performSyncOnMainQueue([processing] {
        Q_EMIT classObject()->willChangeValueForKey(kIsProcessingKey);
        state().isProcessing = processing;
        Q_EMIT classObject()->didChangeValueForKey(kIsProcessingKey);
    });
}

void QAVO_JobFolders::rescan()
{
    updateFolderSets();
}

void QAVO_JobFolders::processNextJob()
{
    MRVKLN_Dispatch::performInlineOnMainQueue([] {
        const QList<QAVO_JobPtr> pending = jobsPending();
        if (!isRunning() || pending.isEmpty())
            return;
        // The daily relaunch is due: it ends the process once the job in progress is filed.
        if (QAVO::isAutoRelaunchPending())
            return;
        // One job at a time: the one in progress asks for the next when it is filed.
        if (isJobInProgress())
            return;
        QList<QAVO_JobPtr> candidates;
        for (const QAVO_JobPtr& job : pending)
            if (!isFinished(jobKeyOf(job)))
                candidates.append(job);
        if (candidates.isEmpty())
            return;
        for (const QAVO_JobPtr& job : candidates) {
            if (!isJobWaiting(job)) {
                MRVKLN_Dispatch::performAsyncGlobal([job] { processJob(job); });
                return;
            }
        }
        const QAVO_JobPtr first = candidates.first();
        DispatchQueue::global().after(kAllWaitingDelay, [first] { processJob(first); });
    });
}

bool QAVO_JobFolders::canProcessJobs()
{
    bool usable = false;
    MRVKLN_Dispatch::performSyncOnMainQueue([&usable] {
        usable = QFileInfo(QAVO::qavoDirectoryJobsFailed().toLocalFile()).isDir()
            && QFileInfo(QAVO::qavoDirectoryDatabase().toLocalFile()).isDir();
        if (usable)
            return;
        Defaults::standard().setBool(kIsRunningKey, false);
        // The privileged helper can make the folder tree.
        if (AppDelegate* delegate = AppDelegate::shared())
            delegate->connectToPrivilegedHelper();
        else
            Logger::error(QStringLiteral("does NOT respond?"));
    });
    return usable;
}

void QAVO_JobFolders::processJob(const QAVO_JobPtr& job)
{
    Logger::debug(QStringLiteral("%1%2").arg(QLatin1String("+[QAVO_JobFolders processJob:]"),
                                             job ? job->description() : QStringLiteral("(null)")));
    if (!job)
        return;
    QueueState& queue = state();
    {
        QMutexLocker lock(&queue.lock);
        if (queue.current == job)
            return;
    }
    if (!canProcessJobs() || isFinished(jobKeyOf(job)))
        return;

    enum class Claim { Taken, Busy, Finishing, RelaunchDue };
    for (;;) {
        if (!MRVKLN_Extras_NSURL::conformsToUTType(job->documentURL(), Uti::kXML) || !isPending(job))
            return;
        Claim claim = Claim::Busy;
        DispatchGroup finishing;
        // Claimed on the main queue, where the daily relaunch asks whether a job is in progress.
        MRVKLN_Dispatch::performSyncOnMainQueue([&] {
            if (QAVO::isAutoRelaunchPending()) {
                claim = Claim::RelaunchDue;
                return;
            }
            {
                QMutexLocker lock(&queue.lock);
                if (queue.current) {
                    claim = Claim::Busy;
                } else if (queue.group) {
                    claim = Claim::Finishing;
                    finishing = *queue.group;
                } else {
                    queue.current = job;
                    queue.group = DispatchGroup();
                    queue.group->enter();
                    claim = Claim::Taken;
                }
            }
            if (claim == Claim::Taken) {
                Q_EMIT classObject()->willChangeValueForKey(kIsProcessingKey);
                queue.isProcessing = true;
                Q_EMIT classObject()->didChangeValueForKey(kIsProcessingKey);
            }
        });
        if (claim == Claim::Taken)
            break;
        if (claim != Claim::Finishing)
            return;
        finishing.wait();
    }

    // Ends this turn on the main queue: the job in progress is cleared and the next one taken at
    // once (a job filed leaves the others waiting for nothing).
    const auto endTurn = [job, &queue] {
        MRVKLN_Dispatch::performSyncOnMainQueue([job, &queue] {
            Logger::debug(QStringLiteral("%1%2").arg(QLatin1String("+[QAVO_JobFolders processJob:] done "), job->description()));
            std::optional<DispatchGroup> group;
            {
                QMutexLocker lock(&queue.lock);
                group = queue.group;
            }
            if (group)
                group->leave();
            Q_EMIT classObject()->willChangeValueForKey(kIsProcessingKey);
            queue.isProcessing = false;
            Q_EMIT classObject()->didChangeValueForKey(kIsProcessingKey);
            {
                QMutexLocker lock(&queue.lock);
                queue.group.reset();
                queue.current.reset();
            }
            runWhenFiledBlocks();
            processNextJob();
        });
    };

    // The job is taken only by claiming it: moved out of the shared pending folder into this
    // processor's claim folder in one rename. Another processor that moved it first wins.
    const QString item = jobItemOf(job);
    const QString key = jobKeyOf(job);
    Error claimError;
    const QString claimed = QAVO_JobClaims::isClaimed(item) ? item : QAVO_JobClaims::claim(item, &claimError);
    MRVKLN_Dispatch::performSyncOnMainQueue([job] { forgetPendingJob(job); });
    if (claimed.isEmpty()) {
        if (!claimError.is(Error::kPOSIXDomain, ENOENT))
            Logger::error(QStringLiteral("Job %1 could not be claimed: %2").arg(job->description(), Logger::escaped(claimError.localizedDescription())));
        endTurn();
        return;
    }
    {
        QMutexLocker lock(&queue.lock);
        queue.waiting.remove(key);
    }
    const Claimed entry{claimed, key, job->description(), !job->urlJobContainer().isEmpty()};
    // What a processor killed in the middle of a note left in the bundle goes.
    if (entry.isBundle) {
        SharedFolderFile::removeStaleTemporaries(claimed);
        SharedFolderFile::removeStaleTemporaries(QDir(claimed).filePath(QAVO_DeliveryLedger::kFolderName));
    }
    // Only what was claimed is read and processed: whatever lay under the pending name before.
    const QAVO_JobPtr mine = QAVO_Job::instanceWithXMLObject(QUrl::fromLocalFile(claimed));
    if (!mine) {
        const QString reason = QStringLiteral("not reading job document %1: it cannot be read as a job").arg(Logger::escaped(claimed));
        Logger::error(reason);
        noteInBundle(entry, kFailureReasonFile, reason + u'\n');
        finishJob(entry, false, Error(Error::kPOSIXDomain, EINVAL, reason));
        endTurn();
        return;
    }

    mine->processJob([entry, &queue](const QVariant&, const Error& error) {
        const bool success = error.isNull();
        if (!success)
            Logger::error(QStringLiteral("%1 %2").arg(entry.description, Logger::escaped(error.localizedDescription())));
        if (error.domain() == kQavoErrorsDomain && error.code() == kDestinationUnavailableCode) {
            // A destination is offline: the job goes back to the pending folder, marked waiting, and
            // is tried again (here or by another processor).
            {
                QMutexLocker lock(&queue.lock);
                queue.waiting.insert(entry.key);
            }
            Error released;
            if (QAVO_JobClaims::release(entry.path, &released).isEmpty())
                Logger::error(QStringLiteral("Job %1 could not go back to its pending folder: %2").arg(entry.description, Logger::escaped(released.localizedDescription())));
        } else {
            finishJob(entry, success, error);
        }
    });
    endTurn();
}

bool QAVO_JobFolders::isWaitingForProcessing(const QAVO_JobPtr& job)
{
    return job && isJobWaiting(job);
}

void QAVO_JobFolders::fileUnreadableJob(const QString& path, const QString& reason)
{
    fileUnreadable(path, reason);
}

void QAVO_JobFolders::resetForTesting()
{
    for (const QAVO_JobFolders& folder : classObject()->currentList().isEmpty() ? QList<QAVO_JobFolders>() : folderSets())
        folder.dropWatcher();
    QueueState& queue = state();
    MRVKLN_Dispatch::performSyncOnMainQueue([&queue] {
        for (const QMetaObject::Connection& connection : std::as_const(queue.observations))
            QObject::disconnect(connection);
        queue.observations.clear();
        QObject::disconnect(queue.runningObservation);
        queue.unfiled.clear();
        queue.whenFiled.clear();
        queue.isProcessing = false;
        ++queue.generation;
        QMutexLocker pendingLock(&queue.pendingLock);
        queue.jobsPending.clear();
    });
    {
        QMutexLocker lock(&queue.lock);
        queue.current.reset();
        queue.group.reset();
        queue.finished.clear();
        queue.waiting.clear();
    }
    classObject()->removeObserver(context());
    classObject()->forgetListForTesting();
    QAVO::setJobActivity({});
    QAVO_JobClaims::resetForTesting();
    g_isSetUp = false;
}
