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
#include "MRVKLN_NSDateAdditions.h"
#include "Plist.h"
#include "QAVO.h"
#include "Uti.h"

#include "SharedFolderFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRegularExpression>
#include <QSet>

#include <atomic>
#include <filesystem>
#include <optional>

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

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

// A job that was processed but could not be filed: it stays in its pending folder, must not be
// processed again, and its move is tried again until it succeeds.
struct Unfiled
{
    QAVO_JobPtr job;
    bool success = false;
    QString key;
};

struct QueueState
{
    // Guards the current job, the job group and the finished keys; never held across a call to
    // the main queue or into job processing.
    QMutex lock;
    QAVO_JobPtr current;
    std::optional<DispatchGroup> group;
    QSet<QString> finished;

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

// A processed job is known by its document and that document's date, so a new file under the same
// name is a new job.
QString finishedKey(const QAVO_JobPtr& job)
{
    const QUrl document = job->documentURL();
    return document.toLocalFile() + QLatin1Char('|')
        + MRVKLN_Extras_NSURL::dateModified(document).toString(Qt::ISODateWithMs);
}

bool isFinished(const QAVO_JobPtr& job)
{
    const QString key = finishedKey(job);
    QMutexLocker lock(&state().lock);
    return state().finished.contains(key);
}

// The item that is moved when the job is filed: its bundle, or its bare document.
QString filedSource(const QAVO_JobPtr& job)
{
    const QUrl source = job->urlJobContainer().isEmpty() ? job->documentURL() : job->urlJobContainer();
    return source.isLocalFile() ? QDir::cleanPath(source.toLocalFile()) : QString();
}

// A job that was processed but not yet filed is marked by a hidden file beside it, written before
// the move is tried: after a restart the job is filed, not processed (and printed) again. The marker
// is not of the job's type, so no job folder takes it for a job.
QString markerPath(const QAVO_JobPtr& job)
{
    const QString source = filedSource(job);
    if (source.isEmpty())
        return {};
    const QFileInfo info(source);
    return info.dir().filePath(QLatin1Char('.') + info.fileName() + kMarkerSuffix);
}

bool writeMarker(const QAVO_JobPtr& job, const QString& key, bool success)
{
    const QString path = markerPath(job);
    Error error;
    const QByteArray data = Plist::toData(QVariantMap{{kMarkerKeyKey, key}, {kMarkerSuccessKey, success}},
                                          Plist::Format::Binary, &error);
    // The job folders are shared: a fresh file renamed over the marker, never through a link.
    if (path.isEmpty() || data.isEmpty() || !SharedFolderFile::writeFile(path, data, &error)) {
        Logger::error(QStringLiteral("Failed to mark job %1 as processed (%2): it is processed again after a restart")
                          .arg(job->documentURL().toString(), error.localizedDescription()));
        return false;
    }
    return true;
}

void removeMarker(const QAVO_JobPtr& job)
{
    const QString path = markerPath(job);
    if (!path.isEmpty() && !QFile::remove(path) && QFileInfo::exists(path))
        Logger::error(QStringLiteral("Failed to remove the marker %1 of a filed job").arg(path));
}

// The marker of this job (the same document with the same date): whether it succeeded. A marker of
// an earlier job under the same name is stale and goes.
std::optional<bool> readMarker(const QAVO_JobPtr& job)
{
    const QString path = markerPath(job);
    QFile file(path);
    if (path.isEmpty() || !(file.exists() || QFileInfo(path).isSymLink()))
        return std::nullopt;
    // Only a regular file of a marker's size: a link or a FIFO planted at its name is no marker.
    const QByteArray data = SharedFolderFile::readFile(path, kMaxMarkerBytes, nullptr);
    const QVariantMap marker = data.isEmpty() ? QVariantMap() : Plist::fromData(data).toMap();
    if (marker.value(kMarkerKeyKey).toString() == finishedKey(job))
        return marker.value(kMarkerSuccessKey).toBool();
    Logger::error(QStringLiteral("Removing the marker %1: it is not this job's").arg(path));
    QFile::remove(path);
    return std::nullopt;
}

bool isPending(const QAVO_JobPtr& job)
{
    QMutexLocker lock(&state().pendingLock);
    return state().jobsPending.contains(job);
}

// Renames the item into the folder under the new name; across file systems it is copied first.
Error moveItem(const QString& source, const QString& target)
{
    if (::renameat2(AT_FDCWD, QFile::encodeName(source).constData(), AT_FDCWD, QFile::encodeName(target).constData(),
                    RENAME_NOREPLACE) == 0)
        return {};
    if (errno != EXDEV)
        return Error::fromErrno(errno, source);
    Error error;
    if (MRVKLN_Extras_NSURL::copyTo(QUrl::fromLocalFile(source), QUrl::fromLocalFile(target), false, false, &error).isEmpty())
        return error;
    std::error_code code;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(source).toStdString()), code);
    if (code)
        return Error::fromErrno(code.value(), source);
    return {};
}

// Moves a finished job into Completed or Failed and counts it; false when the move failed.
bool fileJob(const QAVO_JobPtr& job, bool success)
{
    const QUrl folder = success ? QAVO::qavoDirectoryJobsCompleted() : QAVO::qavoDirectoryJobsFailed();
    const QString sourcePath = filedSource(job);
    if (folder.isEmpty() || sourcePath.isEmpty()) {
        Logger::error(QStringLiteral("Failed to get %1 for jobfile:%2").arg(QString(), job->documentURL().toString()));
        return false;
    }
    const QString stamp = MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(), kStampPattern);
    const QString name = QAVO_JobFolders::stampedName(QFileInfo(sourcePath).fileName(), stamp);
    const QString target = QDir(folder.toLocalFile()).filePath(name);
    const Error error = moveItem(sourcePath, target);
    if (!error.isNull()) {
        Logger::error(QStringLiteral("Failed to move completed job to %1 (error:%2)").arg(folder.toString(), error.localizedDescription()));
        return false;
    }
    removeMarker(job);
    const QString counter = success ? QAVO_JobFolders::kJobsCompletedKey : QAVO_JobFolders::kJobsFailedKey;
    Defaults::standard().setInteger(counter, Defaults::standard().integerForKey(counter) + 1);
    return true;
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

// Main queue: tries the moves that failed before.
void refileJobs()
{
    QueueState& queue = state();
    for (qsizetype i = 0; i < queue.unfiled.size();) {
        const Unfiled entry = queue.unfiled.at(i);
        const bool gone = !QFileInfo::exists(entry.job->documentURL().toLocalFile());
        if (gone)
            removeMarker(entry.job);
        if (gone || fileJob(entry.job, entry.success)) {
            queue.unfiled.removeAt(i);
            QMutexLocker lock(&queue.lock);
            queue.finished.remove(entry.key);
            continue;
        }
        ++i;
    }
    scheduleRefile();
}

// Runs on the processing thread once the job has been processed.
void finishJob(const QAVO_JobPtr& job, bool success, const Error& error)
{
    Logger::debug(QStringLiteral("Job completed successfully? %1 (error:%2)")
                      .arg(success ? QStringLiteral("Yes") : QStringLiteral("No"),
                           error.isNull() ? QStringLiteral("(null)") : error.localizedDescription()));
    // Recorded before the move, in memory and beside the job: if the move fails, the job stays in
    // its folder but is not processed again, also not after a restart.
    const QString key = finishedKey(job);
    {
        QMutexLocker lock(&state().lock);
        state().finished.insert(key);
    }
    writeMarker(job, key, success);
    if (fileJob(job, success)) {
        QMutexLocker lock(&state().lock);
        state().finished.remove(key);
        return;
    }
    MRVKLN_Dispatch::performAsyncOnMainQueue([job, success, key] {
        state().unfiled.append({job, success, key});
        scheduleRefile();
    });
}

void observeEnabledFolders();

// Main queue: jobs marked as processed by an earlier run are filed, not processed.
void adoptMarkedJobs(const QList<QAVO_JobPtr>& jobs)
{
    QueueState& queue = state();
    for (const QAVO_JobPtr& job : jobs) {
        const std::optional<bool> success = readMarker(job);
        if (!success)
            continue;
        const QString key = finishedKey(job);
        {
            QMutexLocker lock(&queue.lock);
            if (queue.finished.contains(key))
                continue;
            queue.finished.insert(key);
        }
        Logger::debug(QStringLiteral("%1 was processed before; it is filed, not processed again").arg(job->description()));
        queue.unfiled.append({job, *success, key});
    }
}

// Main queue: a watched folder's jobs changed.
void gatherJobs(const QString& folderDescription)
{
    Logger::verbose(QStringLiteral("change to jobs in %1").arg(folderDescription));
    Logger::verbose(QStringLiteral("Lets rescan %1").arg(folderDescription));
    QList<QAVO_JobPtr> jobs;
    for (const QAVO_JobFolders& folder : QAVO_JobFolders::enabledFolders())
        jobs.append(folder.jobs());
    adoptMarkedJobs(jobs);
    refileJobs();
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
    // The processor watches its folders from the start.
    folderSets();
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
        QList<QAVO_JobPtr> candidates;
        for (const QAVO_JobPtr& job : pending)
            if (!isFinished(job))
                candidates.append(job);
        if (candidates.isEmpty())
            return;
        for (const QAVO_JobPtr& job : candidates) {
            if (!job->isWaitingForProcessing()) {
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
    if (!canProcessJobs() || isFinished(job))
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

    job->processJob([job, &queue](const QVariant&, const Error& error) {
        const bool success = error.isNull();
        if (!success)
            Logger::error(QStringLiteral("%1 %2").arg(job->description(), error.localizedDescription()));
        if (error.domain() == kQavoErrorsDomain && error.code() == kDestinationUnavailableCode) {
            // A destination is offline: the job stays pending, marked waiting, and is tried again.
            QMutexLocker lock(&queue.lock);
            queue.current.reset();
        } else {
            finishJob(job, success, error);
        }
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
        });
    });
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
        QMutexLocker pendingLock(&queue.pendingLock);
        queue.jobsPending.clear();
    });
    {
        QMutexLocker lock(&queue.lock);
        queue.current.reset();
        queue.group.reset();
        queue.finished.clear();
    }
    classObject()->removeObserver(context());
    classObject()->forgetListForTesting();
    QAVO::setJobActivity({});
    g_isSetUp = false;
}
