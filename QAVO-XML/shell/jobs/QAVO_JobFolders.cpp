/*
 * Keeps the list of job folders and, in the processor, watches the enabled ones and turns their
 * contents into job objects. configureJobsFolder() sets up a watcher on a background queue; its
 * events are merged into one scan() on the main queue, which compares the folder with the known
 * jobs and announces changes. Property-list orders take a detour: makeJobForFile() builds a bundle
 * and moves it to the default folder, where a later scan picks it up. The job table, the
 * identities, the watcher and its path are shared between threads under the set's mutex, and
 * changes of jobs are announced with that mutex released.
 */
#include "QAVO_JobFolders.h"
#include "QAVO_JobFolders_p.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FileEvent.h"
#include "MRVKLN_NSDateAdditions.h"
#include "Paths.h"
#include "Plist.h"
#include "QAVO.h"
#include "Uti.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <filesystem>

#include <sys/stat.h>

const QString QAVO_JobFolders::kClassName = QStringLiteral("QAVO_JobFolders");
const QString QAVO_JobFolders::kSavedJobFoldersKey = QStringLiteral("QAVO_savedJobFolders");
const QString QAVO_JobFolders::kEnabledKey = QStringLiteral("enabled");
const QString QAVO_JobFolders::kHasFixedNameKey = QStringLiteral("hasFixedName");
const QString QAVO_JobFolders::kJobFileUTTypeKey = QStringLiteral("jobFileUTType");
const QString QAVO_JobFolders::kAddJobsPendingPathComponentsKey = QStringLiteral("addJobsPendingPathComponents");
const QString QAVO_JobFolders::kPathKey = QStringLiteral("path");
const QString QAVO_JobFolders::kJobsKey = QStringLiteral("jobs");
const QString QAVO_JobFolders::kStationSetName = QStringLiteral("QAVO Processor");
const QString QAVO_JobFolders::kVantorelSetName = QStringLiteral("QAVO Vantorel");
const QString QAVO_JobFolders::kOldProcessorSetName = QStringLiteral("Old QAVO Processor Folder ƒ");
const QString QAVO_JobFolders::kOsierbankSetName = QStringLiteral("Osierbank Prints Folder");
const QString QAVO_JobFolders::kSalesStationSetName = QStringLiteral("QAVO Sales Station");
const QString QAVO_JobFolders::kIsRunningKey = QStringLiteral("qavoProcessorIsRunning");
const QString QAVO_JobFolders::kJobsCompletedKey = QStringLiteral("qavoProcessorJobsCompleted");
const QString QAVO_JobFolders::kJobsFailedKey = QStringLiteral("qavoProcessorJobsFailed");
const QString QAVO_JobFolders::kQavoErrorsDomain = QStringLiteral("QAVO ERRORS");
const QString QAVO_JobFolders::kQavoErrorsDomainUser = QStringLiteral("QAVO_errors");
const QString QAVO_JobFolders::kUnreachableLocationIdentifier = QStringLiteral("Unreachable Location");

namespace {

const QString kStationDefaultPendingPath = QStringLiteral("/Users/Shared/Vantorel/QAVO/Jobs/Pending");
// The old shared folder lived in the system's applications folder; here it lies under the system root.
const QString kOldProcessorFolderPath = QStringLiteral("/Applications/QAVO OS X Share Folder/Qavo-Processor Folder ƒ");
const QString kOsierbankFolderPath = QStringLiteral("~/Osierbank/Prints");
constexpr double kPreflightGiveUpSeconds = 5.0;
constexpr unsigned long kPreflightRetryMilliseconds = 500;
constexpr double kWatcherLatency = 1.0;
constexpr double kScanDelay = 0.1;
// Items taken from a pending folder in one scan; more wait for the next.
constexpr qsizetype kMaxScannedItems = 20000;

QString stationPendingPath()
{
    const QString path = QAVO::qavoDirectoryJobsPending().toLocalFile();
    return path.isEmpty() ? Paths::mapMacPath(kStationDefaultPendingPath) : path;
}

class JobFoldersClass : public QAVO_FolderSetClassOf<QAVO_JobFolders>
{
public:
    using QAVO_FolderSetClassOf<QAVO_JobFolders>::QAVO_FolderSetClassOf;

    // A station that finds nothing stored first gets "QAVO Processor 1" and "QAVO Processor 2"
    // from the defaults; of these the first is kept, renamed "QAVO Processor" and enabled. A
    // stored list of several sets shrinks the same way. The processor leaves before that step and
    // keeps its whole list.
    void applyListRules(QList<QAVO_FolderSet>& sets, bool nothingStored) override
    {
        if (nothingStored) {
            const QVariantMap defaults = QAVO_JobFolders::defaultNames();
            // The stored table has no order; the processor's drop box comes first here.
            QStringList names = defaults.keys();
            // The map sorts by key: "Old QAVO Processor Folder ƒ", "Osierbank Prints Folder",
            // "QAVO Vantorel". The last one is moved to the front. The station's defaults lack
            // that name, so removeOne() answers false and their order stands.
            if (names.removeOne(QAVO_JobFolders::kVantorelSetName))
                names.prepend(QAVO_JobFolders::kVantorelSetName);
            for (const QString& name : names) {
                const QVariantMap entry = defaults.value(name).toMap();
                QAVO_JobFolders set(name, QUrl::fromLocalFile(entry.value(QAVO_JobFolders::kPathKey).toString()));
                if (entry.value(QAVO_JobFolders::kAddJobsPendingPathComponentsKey).toBool()) {
                    set.setAddJobsPendingPathComponents(true);
                    set.setHasFixedName(true);
                }
                if (entry.value(QAVO_JobFolders::kHasFixedNameKey).toBool())
                    set.setHasFixedName(true);
                if (entry.contains(QAVO_JobFolders::kJobFileUTTypeKey))
                    set.setJobFileUTType(entry.value(QAVO_JobFolders::kJobFileUTTypeKey).toString());
                sets.append(set);
            }
        }
        if (QAVO::thisProcessIsQAVOProcessor())
            return;
        // The station always has exactly one job folder.
        if (sets.isEmpty())
            return;
        QAVO_JobFolders first = QAVO_JobFolders::cast(sets.first());
        if (first.isNull())
            return;
        first.setNameWithoutValidating(QAVO_JobFolders::kStationSetName);
        first.setEnabled(true);
        sets = {first};
    }

    void didMakeList() override
    {
        if (!QAVO::thisProcessIsQAVOProcessor())
            return;
        QAVO_JobFolders::initialize();
        // folderSets() is asked for later and on another queue, not from within this callback of
        // the list's making. Disabled sets may be passed along too, since configureJobsFolder()
        // checks enabled() itself.
        DispatchQueue::global().after(0.001, [] {
            for (const QAVO_JobFolders& set : QAVO_JobFolders::folderSets())
                set.configureJobsFolder();
        });
    }
};

} // namespace

// ---- the list ---------------------------------------------------------------------------------

QAVO_FolderSetClass* QAVO_JobFolders::classObject()
{
    static QAVO_FolderSetClass* const object = new JobFoldersClass(
        classChain(), kSavedJobFoldersKey, {QStringLiteral("NSArray"), kClassName});
    return object;
}

QAVO_JobFolders::QAVO_JobFolders() : QAVO_JobFolders(std::make_shared<Data>())
{
    jobData()->setClass = classObject();
}

// The pointer has the base type, but jobData() casts it without a check, so it must be empty or
// hold this class's Data.
QAVO_JobFolders::QAVO_JobFolders(std::shared_ptr<QAVO_FolderSet::Data> data) : QAVO_FolderSetKind(std::move(data)) {}

QAVO_JobFolders::QAVO_JobFolders(const QString& name, const QUrl& url) : QAVO_JobFolders()
{
    {
        QMutexLocker lock(&d->mutex);
        jobData()->name = name;
    }
    // Not yet enabled here, so a new set starts watching only when asked to (processor start,
    // enabling, a new folder).
    QAVO_FolderSet::setURL(url);
    // setEnabled(true) would also start the watcher in the processor. After this insert the set
    // counts as enabled yet watches nothing until setEnabled(true), setURL() or
    // configureJobsFolder() is called.
    QMutexLocker lock(&d->mutex);
    // Set directly: a new set is enabled without announcing it.
    jobData()->properties.insert(kEnabledKey, true);
}

QAVO_JobFolders::QAVO_JobFolders(const QString& name) : QAVO_JobFolders(name, desktopURL()) {}

QAVO_JobFolders::Data* QAVO_JobFolders::jobData() const
{
    return static_cast<Data*>(d.get());
}

// One role, two names: in the processor's list the drop box is "QAVO Vantorel", while
// applyListRules() renames the station's single set "QAVO Processor".
QAVO_JobFolders QAVO_JobFolders::QAVOVantorel()
{
    return folderSetWithName(QAVO::thisProcessIsQAVOProcessor() ? kVantorelSetName : kStationSetName);
}

QAVO_JobFolders QAVO_JobFolders::QAVOX_32() { return folderSetWithName(kOldProcessorSetName); }
QAVO_JobFolders QAVO_JobFolders::Osierbank() { return folderSetWithName(kOsierbankSetName); }
QAVO_JobFolders QAVO_JobFolders::SalesStation() { return folderSetWithName(kSalesStationSetName); }

QList<QAVO_JobFolders> QAVO_JobFolders::enabledFolders()
{
    QList<QAVO_JobFolders> enabled;
    for (const QAVO_JobFolders& set : folderSets())
        if (set.enabled())
            enabled.append(set);
    return enabled;
}

// The named drop box wins without a look at enabled(). Otherwise the first enabled set that takes
// QAVO jobs is used, and failing that a set without data, which callers have to test with
// isNull().
QAVO_JobFolders QAVO_JobFolders::defaultJobFolder()
{
    const QAVO_JobFolders vantorel = QAVOVantorel();
    if (!vantorel.isNull())
        return vantorel;
    for (const QAVO_JobFolders& set : enabledFolders())
        if (set.jobFileUTType().compare(Uti::kQavoJob, Qt::CaseInsensitive) == 0)
            return set;
    return QAVO_JobFolders(std::shared_ptr<QAVO_FolderSet::Data>());
}

QVariantMap QAVO_JobFolders::defaultNames()
{
    if (QAVO::thisProcessIsQAVOProcessor()) {
        return {
            {kOldProcessorSetName, QVariantMap{{kPathKey, QString(Paths::systemRoot() + kOldProcessorFolderPath)},
                                               {kAddJobsPendingPathComponentsKey, true},
                                               {kHasFixedNameKey, true}}},
            {kOsierbankSetName, QVariantMap{{kPathKey, Paths::mapMacPath(kOsierbankFolderPath)},
                                            {kJobFileUTTypeKey, Uti::kXML}}},
            {kVantorelSetName, QVariantMap{{kPathKey, stationPendingPath()},
                                           {kJobFileUTTypeKey, Uti::kQavoJob},
                                           {kHasFixedNameKey, true},
                                           {kAddJobsPendingPathComponentsKey, false}}},
        };
    }
    if (QAVO::thisProcessIsQAVOVantorel()) {
        return {
            {QStringLiteral("QAVO Processor 1"), QVariantMap{{kPathKey, stationPendingPath()}, {kAddJobsPendingPathComponentsKey, false}}},
            {QStringLiteral("QAVO Processor 2"), QVariantMap{{kPathKey, stationPendingPath()}, {kAddJobsPendingPathComponentsKey, false}}},
        };
    }
    return {};
}

// ---- one set ----------------------------------------------------------------------------------

bool QAVO_JobFolders::enabled() const
{
    return propertyValue(kEnabledKey).toBool();
}

// Also serves as the start signal: a set already stored as enabled but without a watcher is
// configured here, though nothing is announced or stored again.
void QAVO_JobFolders::setEnabled(bool enabled)
{
    const QVariant stored = propertyValue(kEnabledKey);
    if (!stored.isValid() || stored.toBool() != enabled) {
        Q_EMIT classObject()->willChangeValueForKey(QStringLiteral("enabledFolders"));
        setPropertyValue(kEnabledKey, enabled);
        Q_EMIT classObject()->didChangeValueForKey(QStringLiteral("enabledFolders"));
        noteStoredValueChanged();
    }
    if (enabled) {
        bool watching;
        {
            QMutexLocker lock(&d->mutex);
            watching = jobData()->fileEvent != nullptr;
        }
        if (!watching)
            configureJobsFolder();
        return;
    }
    // The watcher goes first: a scan still waiting on the main queue then finds no fileEvent and
    // returns, where it would otherwise fill the cleared table again.
    dropWatcher();
    bool hadJobs;
    {
        QMutexLocker lock(&d->mutex);
        hadJobs = !jobData()->dictJobs.isEmpty();
    }
    if (hadJobs) {
        Q_EMIT notifier()->willChangeValueForKey(kJobsKey);
        {
            QMutexLocker lock(&d->mutex);
            jobData()->dictJobs.clear();
        }
        Q_EMIT notifier()->didChangeValueForKey(kJobsKey);
    }
}

bool QAVO_JobFolders::hasFixedName() const { return propertyValue(kHasFixedNameKey).toBool(); }
void QAVO_JobFolders::setHasFixedName(bool fixed) { setOption(kHasFixedNameKey, fixed); }

QString QAVO_JobFolders::jobFileUTType() const
{
    const QString type = propertyValue(kJobFileUTTypeKey).toString();
    return type.isEmpty() ? Uti::kQavoJob : type;
}

void QAVO_JobFolders::setJobFileUTType(const QString& type)
{
    // Compares with the stored text, not with the getter's answer: giving Uti::kQavoJob to a set
    // without a type still stores it, while an empty type there changes nothing.
    if (propertyValue(kJobFileUTTypeKey).toString() != type)
        setOption(kJobFileUTTypeKey, type);
}

bool QAVO_JobFolders::addJobsPendingPathComponents() const
{
    return propertyValue(kAddJobsPendingPathComponentsKey).toBool();
}

void QAVO_JobFolders::setAddJobsPendingPathComponents(bool add)
{
    setOption(kAddJobsPendingPathComponentsKey, add);
}

void QAVO_JobFolders::setURL(const QUrl& url)
{
    QAVO_FolderSet::setURL(url);
    configureJobsFolder();
}

// Unlike pendingURL(), this creates the folder, provided the destination can be written to; the
// path is returned either way.
QUrl QAVO_JobFolders::urlForJobsPending() const
{
    const QUrl url = pendingURL();
    if (isWriteableDestination())
        MRVKLN_Extras_NSURL::makeAsFolder(url);
    return url;
}

QUrl QAVO_JobFolders::pendingURL() const
{
    QUrl url = URL();
    // With the option on, a set at /srv/Share has its jobs in /srv/Share/Jobs/Pending; without it
    // the set's own folder is the pending folder.
    if (addJobsPendingPathComponents())
        url = QUrl::fromLocalFile(QDir(url.toLocalFile()).filePath(QStringLiteral("Jobs/Pending")));
    return url;
}

// Blocks the calling thread while a remote folder is away: it looks about every 500 ms and gives
// up at the first failed look after 5 s, so after eleven looks or fewer, alerts the user and
// answers false. Local folders pass without a look.
bool QAVO_JobFolders::preflight() const
{
    if (!isRemoteVolume())
        return true;
    QElapsedTimer started;
    started.start();
    while (!isWriteableDestination()) {
        if (started.elapsed() >= qint64(kPreflightGiveUpSeconds * 1000)) {
            const Error error(kQavoErrorsDomainUser, kUnreachableLocationCode,
                              QStringLiteral("The QAVO-Processor folder is set to a remote location that is currently "
                                             "unreachable:\n\n'%1'\n\nPlease verify your network connections (or reset "
                                             "the folder to a machine that is reachable).")
                                  .arg(volumeURLForRemountingHostName()));
            MRVKLN_AlertNotification::alertUserOfError(error, kUnreachableLocationIdentifier);
            return false;
        }
        QThread::msleep(kPreflightRetryMilliseconds);
    }
    return true;
}

QList<QAVO_JobPtr> QAVO_JobFolders::jobs() const
{
    QMutexLocker lock(&d->mutex);
    return jobData()->dictJobs.values();
}

bool QAVO_JobFolders::isWatching() const
{
    QMutexLocker lock(&d->mutex);
    return jobData()->fileEvent != nullptr;
}

// Const because it changes the shared data, not this handle. The watcher is taken out under the
// lock but stopped after it, so setRun() does not run while this call holds the mutex that scan()
// needs.
void QAVO_JobFolders::dropWatcher() const
{
    std::shared_ptr<MRVKLN_FileEvent> watcher;
    {
        QMutexLocker lock(&d->mutex);
        watcher = std::move(jobData()->fileEvent);
        jobData()->fileEvent.reset();
    }
    if (watcher)
        watcher->setRun(false);
}

void QAVO_JobFolders::configureJobsFolder() const
{
    if (!QAVO::thisProcessIsQAVOProcessor() || !enabled()) {
        dropWatcher();
        return;
    }
    // The queued block holds the set weakly: a set dropped before the block runs is not kept
    // alive, and the block ends at once.
    const std::weak_ptr<Data> weak = std::static_pointer_cast<Data>(sharedData());
    MRVKLN_Dispatch::performAsyncGlobal([weak] {
        const std::shared_ptr<Data> data = weak.lock();
        if (!data)
            return;
        const QAVO_JobFolders self(data);
        {
            QMutexLocker lock(&data->mutex);
            data->hasDictJobs = true;
        }
        const QUrl folder = self.urlForJobsPending();
        if (!folder.isLocalFile())
            return;
        // Reconfiguring empties the jobs first; the first scan fills them again.
        MRVKLN_Dispatch::performSyncOnMainQueue([&self, &data] {
            // The scans queued below run on the main queue as well, so the clearing cannot fall
            // into the middle of one. The identities stay filled; scan() looks in the job table
            // first, so leftovers there match nothing.
            Q_EMIT self.notifier()->willChangeValueForKey(kJobsKey);
            {
                QMutexLocker lock(&data->mutex);
                data->dictJobs.clear();
            }
            Q_EMIT self.notifier()->didChangeValueForKey(kJobsKey);
        });
        const QString path = folder.toLocalFile();
        // urlForJobsPending() skips the making when the destination is not writeable, so the
        // folder may still be missing here. If it cannot be made, the old watcher is dropped as
        // well, and the set watches nothing.
        if (!QFileInfo(path).isDir() && !QDir().mkpath(path)) {
            const Error error = Error::fromErrno(EACCES, path);
            Logger::error(QStringLiteral("ERROR: %1").arg(Logger::escaped(error.localizedDescription())));
            self.dropWatcher();
            return;
        }
        std::shared_ptr<MRVKLN_FileEvent> watcher = MRVKLN_FileEvent::initWithObservedPaths({path}, kWatcherLatency);
        if (!watcher) {
            Logger::error(QStringLiteral("ERROR: %1").arg(Logger::escaped(QStringLiteral("no watcher for %1").arg(path))));
            return;
        }
        // The reported paths are not used: an event leads to a scan of the whole folder. Using the
        // path as key merges a burst of events into one scan. The block holds the set weakly,
        // because the set owns the watcher and the watcher owns the block.
        watcher->setEventBlock([weak, path](const QStringList&, const QList<quint32>&) {
            MRVKLN_Coalesce::runOnceForKeyAfterWaiting(path, DispatchQueue::main(), kScanDelay, [weak] {
                if (const std::shared_ptr<Data> data = weak.lock())
                    QAVO_JobFolders(data).scan();
            });
        });
        std::shared_ptr<MRVKLN_FileEvent> previous;
        {
            // The new watcher is stored before it is started, because scan() returns when
            // fileEvent is empty and the first report would be lost. The old one is stopped in
            // between, after the lock.
            QMutexLocker lock(&data->mutex);
            previous = std::exchange(data->fileEvent, watcher);
            data->watchedPath = path;
        }
        if (previous)
            previous->setRun(false);
        // Starting reports the folder once, so a first scan always follows.
        watcher->setRun(true);
    });
}

// Compares the folder with the known jobs. The removals start as all of them and lose those still
// found: with A and B known and B and C in the folder, A is left to remove and C is added.
void QAVO_JobFolders::scan() const
{
    QString folder;
    {
        QMutexLocker lock(&d->mutex);
        if (!jobData()->fileEvent)
            return;   // stopped meanwhile
        folder = jobData()->watchedPath;
    }
    const QString type = jobFileUTType();
    QHash<QString, QAVO_JobPtr> removals;
    QHash<QString, QString> known;
    {
        QMutexLocker lock(&d->mutex);
        removals = jobData()->dictJobs;
        known = jobData()->identities;
    }
    QHash<QString, QAVO_JobPtr> additions;
    QHash<QString, QString> addedIdentities;
    // Hidden entries are left out, which keeps the dot folders of staged and claimed items from
    // being taken for jobs. System brings in FIFOs, devices and broken links, so that they can
    // reach the check for unreadable jobs below.
    QFileInfoList items = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    if (items.size() > kMaxScannedItems) {
        Logger::error(QStringLiteral("%1 holds more than %2 items; the first %2 are taken now").arg(Logger::escaped(folder)).arg(kMaxScannedItems));
        items = items.mid(0, kMaxScannedItems);
    }
    if (!QFileInfo(folder).isDir())
        Logger::error(QStringLiteral("%1:%2").arg(Logger::escaped(QUrl::fromLocalFile(folder).toString()), Logger::escaped(Error::fromErrno(ENOENT, folder).localizedDescription())));
    for (const QFileInfo& info : items) {
        const QUrl item = QUrl::fromLocalFile(info.absoluteFilePath());
        if (!MRVKLN_Extras_NSURL::conformsToUTType(item, type))
            continue;
        const QString path = info.absoluteFilePath();
        // A job is known by its identity, not by its path: a new bundle under a name just vacated
        // is a new job.
        const QString identity = jobIdentity(item);
        // A changed identity leaves the path in the removals and lets a new job be made, so a
        // replaced bundle can stand in both tables.
        if (removals.contains(path) && known.value(path) == identity) {
            removals.remove(path);
            continue;
        }
        Logger::verbose(QStringLiteral("scanning %1:%2").arg(name(), Logger::escaped(item.toString())));
        // Files that give no job are tried again at every scan, unless they can never be one.
        if (QAVO_JobPtr job = makeJobForFile(item)) {
            additions.insert(path, job);
            // The identity was taken before the file was read. If the document changes during the
            // reading, the next scan sees another identity and makes the job anew.
            addedIdentities.insert(path, identity);
        } else if (const QString reason = unreadableJobReason(path); !reason.isEmpty()) {
            fileUnreadableJob(path, reason);
        }
    }
    if (additions.isEmpty() && removals.isEmpty())
        return;
    Q_EMIT notifier()->willChangeValueForKey(kJobsKey);
    {
        QMutexLocker lock(&d->mutex);
        // Removing comes before inserting: a replaced job has the same path in both tables, and
        // the other order would drop the new one.
        for (auto it = removals.cbegin(); it != removals.cend(); ++it) {
            jobData()->dictJobs.remove(it.key());
            jobData()->identities.remove(it.key());
        }
        jobData()->dictJobs.insert(additions);
        jobData()->identities.insert(addedIdentities);
    }
    Q_EMIT notifier()->didChangeValueForKey(kJobsKey);
}

QString QAVO_JobFolders::pendingPathWatched() const
{
    QMutexLocker lock(&d->mutex);
    return jobData()->fileEvent ? jobData()->watchedPath : QString();
}

// Uses the same key as the watcher's events, so a request and an event close together give one
// scan. Does nothing for a set that is not watching.
void QAVO_JobFolders::scanSoon() const
{
    const QString path = pendingPathWatched();
    if (path.isEmpty())
        return;
    const std::weak_ptr<Data> weak = std::static_pointer_cast<Data>(sharedData());
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(path, DispatchQueue::main(), kScanDelay, [weak] {
        if (const std::shared_ptr<Data> data = weak.lock())
            QAVO_JobFolders(data).scan();
    });
}

// Takes the job out without telling the observers of jobs. If its file still lies in the folder,
// the next scan finds the path unknown and tries to make a new job for it.
void QAVO_JobFolders::forgetJob(const QAVO_JobPtr& job) const
{
    QMutexLocker lock(&d->mutex);
    for (auto it = jobData()->dictJobs.begin(); it != jobData()->dictJobs.end();) {
        if (it.value() == job) {
            jobData()->identities.remove(it.key());
            it = jobData()->dictJobs.erase(it);
        } else {
            ++it;
        }
    }
}

QString QAVO_JobFolders::jobIdentity(const QUrl& item)
{
    const QString path = QDir::cleanPath(item.toLocalFile());
    if (path.isEmpty())
        return {};
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // lstat does not follow links, so a link to a folder is not a folder here and is itself taken
    // as the document.
    const QString document = S_ISDIR(info.st_mode) ? QDir(path).filePath(QStringLiteral("job.xml")) : path;
    struct stat documentInfo {};
    if (::lstat(QFile::encodeName(document).constData(), &documentInfo) != 0)
        return {};
    return QStringLiteral("%1|%2.%3|%4")
        .arg(QFileInfo(path).fileName())
        .arg(qint64(documentInfo.st_mtim.tv_sec))
        .arg(qint64(documentInfo.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'))
        .arg(qint64(documentInfo.st_size));
}

QString QAVO_JobFolders::unreadableJobReason(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    const QString document = S_ISDIR(info.st_mode) ? QDir(path).filePath(QStringLiteral("job.xml")) : path;
    struct stat documentInfo {};
    // An empty answer means try again later: a document that is missing may still be on its way,
    // and a regular file that gave no job may still be being written.
    if (::lstat(QFile::encodeName(document).constData(), &documentInfo) != 0 || S_ISREG(documentInfo.st_mode))
        return {};
    // A FIFO, a device, a link or a folder where the document belongs never becomes a job.
    return QStringLiteral("not reading job document %1: %1 is no regular file").arg(document);
}

// ---- job files --------------------------------------------------------------------------------

QAVO_JobPtr QAVO_JobFolders::makeJobForFile(const QUrl& url)
{
    if (QAVO_JobPtr job = QAVO_Job::instanceWithXMLObject(url))
        return job;
    if (!MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kPropertyList))
        return nullptr;

    // A property-list order becomes a job bundle; the bundle becomes a job once it arrives in the
    // pending folder. The order file itself stays until then, so a failed step loses nothing.
    const QAVO_JobPtr job = QAVO_Job::instanceWithPlistObject(url);
    if (!job)
        return nullptr;
    // An order naming files outside the folders it may name is filed as failed, not half made.
    if (!job->refusedPaths().isEmpty()) {
        // Moving the order away matters beyond filing: left in the folder, it would be refused
        // again at every scan.
        const Error moved = MRVKLN_Extras_NSURL::moveItemToDirectory(url, QAVO::qavoDirectoryJobsFailed());
        Logger::error(QStringLiteral("order %1 names files outside its folders (%2); %3")
                          .arg(Logger::escaped(url.toLocalFile()), Logger::escaped(job->refusedPaths().join(QStringLiteral("; "))),
                               moved.isNull() ? QStringLiteral("moved to the failed jobs")
                                              : QStringLiteral("not moved: %1").arg(Logger::escaped(moved.localizedDescription()))));
        return nullptr;
    }
    // The stamp goes down to seconds, so the same job ID twice within one second gives the same
    // name; nextFreeNumberedURL() then steps in if the first bundle still exists.
    const QString stamp = MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(), QStringLiteral("yyyyMMdd-HHmmss"));
    const QString bundleName = QStringLiteral("SaleStation_%1_%2").arg(job->printJobID(), stamp);
    QUrl bundle = MRVKLN_Extras_NSURL::URLByAppendingPathExtensionForUTType(
        QUrl::fromLocalFile(QDir(QAVO::temporaryDirectory().toLocalFile()).filePath(bundleName)), Uti::kQavoJob);
    if (QFileInfo::exists(bundle.toLocalFile()))
        bundle = MRVKLN_Extras_NSURL::nextFreeNumberedURL(bundle);

    bool written = false;
    Error writeError;
    // The block fills locals by reference, so writeToURL() must call it before returning. If it is
    // not called, written stays false and the order counts as not written.
    job->writeToURL(bundle, [&written, &writeError](bool ok, const Error& error) {
        written = ok;
        writeError = error;
    });
    if (!written) {
        Logger::error(QStringLiteral("Did NOT write job; error:%1").arg(Logger::escaped(writeError.localizedDescription())));
        return nullptr;
    }
    Error error = MRVKLN_Extras_NSURL::copyItemToFolder(url, bundle);
    if (!error.isNull())
        Logger::error(QStringLiteral("Failed to copy order %1 into job bundle %2 (%3)")
                          .arg(Logger::escaped(url.toLocalFile()), Logger::escaped(bundle.toLocalFile()), Logger::escaped(error.localizedDescription())));
    const QAVO_JobFolders folder = defaultJobFolder();
    // A failed copy skips the hand-over, so a bundle without its order file does not reach the
    // pending folder. Either failure ends in the cleanup below.
    if (error.isNull() && !moveJobFileToPending(bundle, folder, &error))
        Logger::error(QStringLiteral("Failed to hand over job bundle %1 (%2)").arg(Logger::escaped(bundle.toLocalFile()), Logger::escaped(error.localizedDescription())));
    if (!error.isNull()) {
        // The order is tried again at the next scan; the half-made bundle goes, whatever it is.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(bundle.toLocalFile()).toStdString()), ignored);
        Logger::error(QStringLiteral("DID write job%1").arg(Logger::escaped(error.localizedDescription())));
        return nullptr;
    }
    // Reached once the bundle has been moved to the pending folder. An order file that someone
    // else removed meanwhile is no error, so the log needs both a failed remove and a file still
    // there.
    if (!QFile::remove(url.toLocalFile()) && QFileInfo::exists(url.toLocalFile()))
        Logger::error(QStringLiteral("FAILED to remove item?! at %1 ( %2)").arg(Logger::escaped(url.toLocalFile()), QStringLiteral("cannot delete")));
    Logger::debug(QStringLiteral("DID write job"));
    return nullptr;
}

// The checks run from set to folder to type, and the error tells what failed: ENOENT for a missing
// set or folder, EINVAL for a type the folder does not take, else the move's own error. The item
// is left where it is until the last step.
bool QAVO_JobFolders::moveJobFileToPending(const QUrl& url, const QAVO_JobFolders& folder, Error* error)
{
    if (folder.isNull())
        return fail(error, kQavoErrorsDomainUser, ENOENT, QStringLiteral("Failed to find job folder at %1").arg(QString()));
    const QUrl pending = folder.urlForJobsPending();
    if (!QFileInfo(pending.toLocalFile()).isDir()) {
        Logger::error(QStringLiteral("Failed to find job folder at %1").arg(Logger::escaped(pending.toLocalFile())));
        return fail(error, Error::fromErrno(ENOENT, pending.toLocalFile()));
    }
    if (!MRVKLN_Extras_NSURL::conformsToUTType(url, folder.jobFileUTType())) {
        Logger::error(QStringLiteral("request to open unsupported file type %1 at %2")
                          .arg(Logger::escaped(MRVKLN_Extras_NSURL::UTI(url)), Logger::escaped(url.toLocalFile())));
        return fail(error, Error::fromErrno(EINVAL, url.toLocalFile()));
    }
    const Error moveError = MRVKLN_Extras_NSURL::moveItemToDirectory(url, pending);
    if (!moveError.isNull()) {
        Logger::error(moveError.localizedDescription());
        return fail(error, moveError);
    }
    return true;
}

void QAVO_JobFolders::addJobFiles(const QList<QUrl>& urls)
{
    const QAVO_JobFolders folder = defaultJobFolder();
    const QUrl pending = folder.isNull() ? QUrl() : folder.urlForJobsPending();
    // Looked up once for the whole list, so a missing folder gives one log line and not one per
    // file. Without a set the url is empty, which fails the same test.
    if (!QFileInfo(pending.toLocalFile()).isDir()) {
        Logger::error(QStringLiteral("Failed to find job folder at %1").arg(Logger::escaped(pending.toLocalFile())));
        return;
    }
    for (const QUrl& url : urls)
        moveJobFileToPending(url, folder, nullptr);
}

void QAVO_JobFolders::encapsulateNakedJob(const QUrl& url) const
{
    if (!MRVKLN_Extras_NSURL::conformsToUTType(url, Uti::kPropertyList))
        return;
    // A readable property list may still give no job, so the job is tested before its description
    // is asked for.
    const QAVO_JobPtr job = QAVO_Job::instanceWithPlistObject(url);
    const QVariantMap dictionary = Plist::fromData(MRVKLN_Extras_NSURL::contentsAsData(url)).toMap();
    Logger::debug(QStringLiteral("%1 %2 keys; job %3").arg(Logger::escaped(url.toLocalFile())).arg(dictionary.size())
                      .arg(job ? job->description() : QStringLiteral("(null)")));
}
