/*
 * Keeps a folder's URL, its enabled flag and its options, and tracks whether a folder on a network
 * mount can be reached. A folder counts as remote when it has a bookmark, which setURL() makes for
 * network mounts and clears for others. Remote folders are tested by writing a small file on a
 * separate thread with a deadline; the result is posted to the main queue, where
 * updateReachability() keeps the dates. A reacher can report on the server's host in the same way.
 * Objects built on the same Data share their state under its mutex, while copy() gives independent
 * data. Archives hold the options, URL, enabled flag and bookmark, but no reachability.
 */
#include "QAVO_SavedFolderPath.h"
#include "QAVO_SavedFolderPath_p.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSDateAdditions.h"
#include "Plist.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QUuid>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

const QString QAVO_SavedFolderPath::kClassName = QStringLiteral("QAVO_SavedFolderPath");
// These four strings are the keys inside saved archives. Changing one makes decode() miss the
// value in data saved before.
const QString QAVO_SavedFolderPath::kPropertiesKey = QStringLiteral("self.properties");
const QString QAVO_SavedFolderPath::kURLKey = QStringLiteral("self.URL");
const QString QAVO_SavedFolderPath::kEnabledKey = QStringLiteral("self.enabled");
const QString QAVO_SavedFolderPath::kBookmarkKey = QStringLiteral("self.bookmark");
const QString QAVO_SavedFolderPath::kDestinationTypeKey = QStringLiteral("destinationType");

namespace {
// Keys of the bookmark property list, named as the values they stand for.
const QString kBookmarkPathKey = QStringLiteral("NSURLPathKey");
// The volume key holds where the share is mounted on this machine, the remount key the URL on the
// server. volumeURLForRemountingHostName() needs both to turn a local path into a server path.
const QString kBookmarkVolumeKey = QStringLiteral("NSURLVolumeURLKey");
const QString kBookmarkRemountKey = QStringLiteral("NSURLVolumeURLForRemountingKey");
const QString kBookmarkMountTriggerKey = QStringLiteral("NSURLIsMountTriggerKey");
const QString kBookmarkTypeKey = QStringLiteral("NSURLTypeIdentifierKey");

// Options are limited to plain strings, numbers and flags, which matches the classes decode()
// allows inside the stored dictionary.
bool isPropertyValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString: case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt:
    case QMetaType::LongLong: case QMetaType::ULongLong: case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// Used for whole maps, whether set by a caller or read from an archive. A value of another type
// costs just its own entry, and the log names the key.
QVariantMap onlyPropertyValues(const QVariantMap& map)
{
    QVariantMap kept;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (isPropertyValue(it.value()))
            kept.insert(it.key(), it.value());
        else
            Logger::error(QStringLiteral("QAVO_SavedFolderPath: option %1 dropped: not a string or number").arg(Logger::escaped(it.key())));
    }
    return kept;
}
// Writes and removes one small hidden file in the folder; true when the write succeeded.
bool writeProbeFile(const QString& folder)
{
    // A fresh UUID gives each probe its own name, so probes from several machines on one share do
    // not meet. NewOnly also refuses to open a file that already exists.
    const QString probe = QDir(folder).filePath(QLatin1Char('.') + QUuid::createUuid().toString(QUuid::WithoutBraces));
    QFile file(probe);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return false;
    // One byte is really written: creating a file can succeed where storing data in it does not.
    const bool written = file.write(".", 1) == 1;
    file.close();
    QFile::remove(probe);   // also after a failed write (a full share): no probe file is left behind
    return written;
}

// The outcome of one write probe, shared by the thread that runs it and the callers that wait.
struct ProbeRun
{
    std::mutex mutex;
    std::condition_variable finished;
    // Separates "not finished" from "failed": the value of written means nothing until this is
    // true.
    bool done = false;
    bool written = false;
};

struct Probes
{
    // Guards the probe function and the map. The outcome of a run has its own mutex, so waiting
    // for one folder does not block probes of others.
    QMutex mutex;
    QAVO_SavedFolderPath::WriteProbe probe;   // the file write; tests put a stalled one in place
    // At most one probe per folder runs: one stuck in a hung mount is waited for, not repeated, so
    // stuck threads cannot pile up.
    QHash<QString, std::shared_ptr<ProbeRun>> running;
};

Probes& probes()
{
    static Probes* instance = new Probes;   // probe threads may outlive every static
    return *instance;
}

// The probe runs on a thread of its own: a network file system that hangs blocks that thread in
// the kernel, never the caller (often the main thread) for longer than the deadline.
bool probeWithDeadline(const QString& folder, double seconds)
{
    Probes& all = probes();
    std::shared_ptr<ProbeRun> run;
    {
        QMutexLocker lock(&all.mutex);
        // A caller that finds a run under way joins it, but its own deadline starts now. With a
        // deadline of 5 seconds, calls at 0 and 3 and a write that ends at 6, the first caller
        // gets false at 5 and the second gets the real result at 6.
        run = all.running.value(folder);
        if (!run) {
            run = std::make_shared<ProbeRun>();
            all.running.insert(folder, run);
            // Copied under the lock, so a later setWriteProbe() does not change a run that has
            // already started.
            const QAVO_SavedFolderPath::WriteProbe write = all.probe ? all.probe : &writeProbeFile;
            try {
                // Everything is captured by value because the detached thread may still run long
                // after this call has returned.
                std::thread([folder, run, write] {
                    const bool written = write(folder);
                    {
                        std::lock_guard<std::mutex> done(run->mutex);
                        run->done = true;
                        run->written = written;
                    }
                    // The result is published before the entry leaves the map. A caller that still
                    // finds this run in between sees done set and returns at once without waiting.
                    run->finished.notify_all();
                    Probes& all = probes();
                    QMutexLocker lock(&all.mutex);
                    // Once the entry is gone, the next call for this folder starts a new write.
                    // Until a hung write returns, the entry stays and callers keep joining it.
                    if (all.running.value(folder) == run)
                        all.running.remove(folder);
                }).detach();
            } catch (const std::system_error& e) {
                // Without this, later callers would find the entry and wait for a run that no
                // thread will ever finish. The lock is still held, so nobody can have joined it
                // yet.
                all.running.remove(folder);
                Logger::error(QStringLiteral("QAVO_SavedFolderPath: no thread to probe %1: %2").arg(Logger::escaped(folder), QString::fromLocal8Bit(e.what())));
                return false;
            }
        }
    }
    // The wait begins after the map's lock is released; holding it here would stall each probe of
    // each folder for up to the deadline.
    std::unique_lock<std::mutex> wait(run->mutex);
    // The predicate covers a write that ended before the wait began, and wake-ups without a
    // result.
    if (!run->finished.wait_for(wait, std::chrono::duration<double>(seconds), [&run] { return run->done; })) {
        Logger::error(QStringLiteral("QAVO_SavedFolderPath: %1 did not answer a write within %2 seconds: unreachable")
                          .arg(Logger::escaped(folder)).arg(seconds));
        // Giving up does not stop the thread. It still stores its result and removes the entry
        // when the write returns.
        return false;
    }
    return run->written;
}
} // namespace

QAVO_SavedFolderPath::QAVO_SavedFolderPath() : d(std::make_shared<Data>()) {}

// Shares the given data instead of copying it. The pointer may be null: restoreFromData() returns
// such an object when nothing could be restored, and the methods here that read d must not be
// called on it.
QAVO_SavedFolderPath::QAVO_SavedFolderPath(std::shared_ptr<Data> data) : d(std::move(data)) {}

QAVO_SavedFolderPath::QAVO_SavedFolderPath(const QUrl& url) : QAVO_SavedFolderPath()
{
    setURL(url);
    setEnabled(true);
}

QAVO_SavedFolderPath::~QAVO_SavedFolderPath() = default;

// Does not wait: for a remote folder a check is queued in the background and the URL stored now is
// returned. The outcome of that check shows up later in the reachability state.
QUrl QAVO_SavedFolderPath::URL() const
{
    if (isRemoteVolume())
        resolveBookmark();
    return URLWithoutResolving();
}

QUrl QAVO_SavedFolderPath::URLWithoutResolving() const
{
    QMutexLocker lock(&d->mutex);
    return d->url;
}

void QAVO_SavedFolderPath::setURL(const QUrl& url)
{
    {
        // The URL has to be stored first and the lock released again, because bookmarkData() reads
        // the stored URL and takes the same lock.
        QMutexLocker lock(&d->mutex);
        d->url = url;
    }
    const QUrl remount = url.isLocalFile() ? MRVKLN_Extras_NSURL::volumeURLForRemounting(url) : QUrl();
    // A folder that is not on a network mount gets an empty bookmark. That also clears the
    // bookmark of an earlier remote folder, so isRemoteVolume() follows the new URL.
    const QByteArray bookmark = (!remount.isEmpty() && remount != MRVKLN_Extras_NSURL::localVolumeURL())
        ? bookmarkData() : QByteArray();
    setBookmark(bookmark);
}

// Returns a value of its own: changing the returned map does not change the stored options.
QVariantMap QAVO_SavedFolderPath::properties() const
{
    QMutexLocker lock(&d->mutex);
    return d->properties;
}

void QAVO_SavedFolderPath::setProperties(const QVariantMap& properties)
{
    const QVariantMap kept = onlyPropertyValues(properties);
    QMutexLocker lock(&d->mutex);
    d->properties = kept;
}

// A key that is not stored gives an invalid variant, which callers use to tell "not set" from
// false, 0 or empty.
QVariant QAVO_SavedFolderPath::propertyValue(const QString& key) const
{
    QMutexLocker lock(&d->mutex);
    return d->properties.value(key);
}

void QAVO_SavedFolderPath::setPropertyValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&d->mutex);
    // An invalid value removes the option. A value of a type that is not allowed is ignored
    // without a log line, and the old value stays.
    if (!value.isValid())
        d->properties.remove(key);
    else if (isPropertyValue(value))
        d->properties.insert(key, value);
}

QByteArray QAVO_SavedFolderPath::bookmark() const
{
    QMutexLocker lock(&d->mutex);
    return d->bookmark;
}

void QAVO_SavedFolderPath::setBookmark(const QByteArray& bookmark)
{
    QMutexLocker lock(&d->mutex);
    d->bookmark = bookmark;
}

bool QAVO_SavedFolderPath::enabled() const
{
    QMutexLocker lock(&d->mutex);
    return d->enabled;
}

void QAVO_SavedFolderPath::setEnabled(bool enabled)
{
    QMutexLocker lock(&d->mutex);
    d->enabled = enabled;
}

bool QAVO_SavedFolderPath::isCurrentlyReachable() const
{
    QMutexLocker lock(&d->mutex);
    return d->isCurrentlyReachable;
}

void QAVO_SavedFolderPath::setIsCurrentlyReachable(bool reachable)
{
    QMutexLocker lock(&d->mutex);
    d->isCurrentlyReachable = reachable;
}

bool QAVO_SavedFolderPath::isResolvingURL() const
{
    QMutexLocker lock(&d->mutex);
    return d->isResolvingURL;
}

// Invalid while the last report said reachable, and before the first report. reachableStatus()
// reads an invalid date as "not unreachable".
QDateTime QAVO_SavedFolderPath::dateSinceUnreachable() const
{
    QMutexLocker lock(&d->mutex);
    return d->dateSinceUnreachable;
}

QDateTime QAVO_SavedFolderPath::dateFirstReachable() const
{
    QMutexLocker lock(&d->mutex);
    return d->dateFirstReachable;
}

QDateTime QAVO_SavedFolderPath::dateLastReachable() const
{
    QMutexLocker lock(&d->mutex);
    return d->dateLastReachable;
}

bool QAVO_SavedFolderPath::isRemoteVolume() const
{
    // Judged by the stored bookmark alone, without asking the file system, so the answer is quick
    // and still holds while the share is offline.
    return !bookmark().isEmpty();
}

bool QAVO_SavedFolderPath::isWriteableDestination() const
{
    if (!isRemoteVolume())
        return true;
    // Called for its side effect, the queued background check; the returned URL is not needed. If
    // that check is still writing when the probe below starts, the two share one run.
    URL();
    return isWriteableDestinationWithoutResolving();
}

// Blocks the caller for up to kWriteProbeDeadline on a remote folder. A local folder is reported
// writeable without being tested.
bool QAVO_SavedFolderPath::isWriteableDestinationWithoutResolving() const
{
    if (!isRemoteVolume())
        return true;
    // Taken before the write, so the reachability dates tell when the test began and not when a
    // slow share answered.
    const QDateTime noted = QDateTime::currentDateTimeUtc();
    const QString folder = URLWithoutResolving().toLocalFile();
    // A URL without a local path counts as not written, and no thread is started for it.
    const bool written = !folder.isEmpty() && probeWithDeadline(folder, kWriteProbeDeadline);
    // The state changes later, on the main queue. Right after this call isCurrentlyReachable() may
    // still give the old answer, so use the returned value.
    MRVKLN_Dispatch::performAsyncOnMainQueue([self = *this, written, noted] { self.updateReachability(written, noted); });
    return written;
}

// Applies to probes started from now on. An empty function brings back the real file write.
void QAVO_SavedFolderPath::setWriteProbe(WriteProbe probe)
{
    QMutexLocker lock(&probes().mutex);
    probes().probe = std::move(probe);
}

void QAVO_SavedFolderPath::updateReachability(bool reachable, const QDateTime& noted) const
{
    QMutexLocker lock(&d->mutex);
    // Example: reachable at 10:00 and 10:05, unreachable at 10:10 and 10:15. The first date is
    // 10:00 and the last 10:05; at 10:10 the first date is cleared and "unreachable since" becomes
    // 10:05, the last time the folder was known to answer. The report of 10:15 changes no date.
    // Reachable again at 10:20 sets the first and last date to 10:20 and clears the other.
    d->isCurrentlyReachable = reachable;
    if (reachable) {
        if (!d->dateFirstReachable.isValid())
            d->dateFirstReachable = noted;
        d->dateLastReachable = noted;
        d->dateSinceUnreachable = QDateTime();
    } else if (!d->dateSinceUnreachable.isValid()) {
        // A longer unreachable spell keeps its first date.
        d->dateFirstReachable = QDateTime();
        d->dateSinceUnreachable = d->dateLastReachable.isValid() ? d->dateLastReachable : noted;
    }
}

// Read from the stored bookmark, so the server is known even when the share is not mounted. Empty
// for a folder without a bookmark.
QUrl QAVO_SavedFolderPath::volumeURLForRemounting() const
{
    const QByteArray data = bookmark();
    if (data.isEmpty())
        return {};
    return QUrl(Plist::fromData(data).toMap().value(kBookmarkRemountKey).toString());
}

QString QAVO_SavedFolderPath::volumeURLForRemountingHostName() const
{
    const QUrl remount = volumeURLForRemounting();
    if (remount.isEmpty())
        return {};
    QString host = remount.host();
    const qsizetype service = host.indexOf(QLatin1String("._"));
    if (service >= 0)
        host.truncate(service);
    // The folder's path below its mount point; the share path names the mount on the server.
    const QString path = URLWithoutResolving().path();
    const QString volume = QUrl(Plist::fromData(bookmark()).toMap().value(kBookmarkVolumeKey).toString()).path();
    QString rest;
    // When the folder does not lie below the stored volume, the fallback after this takes what
    // follows the last occurrence of the share path, or the whole path if the share path does not
    // occur in it.
    if (!volume.isEmpty() && volume != QLatin1String("/") && path.startsWith(volume))
        rest = path.mid(volume.size());
    else if (!remount.path().isEmpty())
        rest = path.split(remount.path()).constLast();
    return host + QStringLiteral(":%1%2").arg(remount.path(), rest);
}

QString QAVO_SavedFolderPath::remoteHostName() const
{
    const QString host = volumeURLForRemounting().host();
    if (host.isEmpty())
        return QStringLiteral("<null>");
    QStringList labels;
    // Drops just the service labels that start with an underscore and keeps the domain:
    // "server._smb._tcp.local" becomes "server.local", where volumeURLForRemountingHostName()
    // would show "server".
    for (const QString& label : host.split(u'.'))
        if (!label.startsWith(u'_'))
            labels << label;
    return labels.join(u'.');
}

QString QAVO_SavedFolderPath::reachableStatus() const
{
    // Asked first, because dateLastReachable() keeps its value during an unreachable spell and
    // would otherwise make a lost folder look reachable. With neither date set, no report has come
    // in yet.
    const QDateTime since = dateSinceUnreachable();
    if (since.isValid())
        return QStringLiteral("Unreachable for %1").arg(MRVKLN_NSDateAdditions::localizedElapsedTime(since));
    if (dateLastReachable().isValid())
        return QStringLiteral("Reachable for %1").arg(MRVKLN_NSDateAdditions::localizedElapsedTime(dateFirstReachable()));
    return QStringLiteral("checking now...");
}

QString QAVO_SavedFolderPath::destinationType() const
{
    const QString type = propertyValue(kDestinationTypeKey).toString();
    return type.isEmpty() ? QStringLiteral("com.apple.led-cinema-display-27") : type;
}

// Starts watching the server's host and replaces a watch already running. Returns false for a
// local folder, a remount URL without a host, or when no reacher could be made; the earlier watch
// has ended by then in each case.
bool QAVO_SavedFolderPath::beginReacher(std::function<void()> reported) const
{
    endReacher();
    const QUrl remount = volumeURLForRemounting();
    if (!isRemoteVolume() || remount.host().isEmpty())
        return false;
    quint64 watch = 0;
    {
        QMutexLocker lock(&d->mutex);
        // Each watch gets its own number, which its reports carry along. If a watch has number 2,
        // restarting raises the counter to 3 in endReacher() and to 4 here, so a report with 2
        // that is still queued no longer matches.
        watch = ++d->reacherWatch;
    }
    // The data owns the reacher, and the reacher holds this callback. A strong pointer would close
    // the circle and keep both alive for ever.
    const std::weak_ptr<Data> weak = d;
    // The texts for the log are taken now, so a report needs nothing but the data itself when it
    // arrives.
    const QString shownName = name();
    const QString where = volumeURLForRemountingHostName();
    std::unique_ptr<MRVKLN_Reacher> reacher = MRVKLN_Reacher::reachForHostAtURL(remount, [weak, watch, shownName, where, reported](bool reachable) {
        // Noted when the report comes in, not when the main queue gets round to it, so a busy main
        // thread does not shift the dates.
        const QDateTime noted = QDateTime::currentDateTimeUtc();
        MRVKLN_Dispatch::performAsyncOnMainQueue([weak, watch, shownName, where, reported, reachable, noted] {
            const std::shared_ptr<Data> data = weak.lock();
            if (!data)
                return;
            {
                QMutexLocker lock(&data->mutex);
                // Drops reports of a watch that has been ended or replaced, and a report that runs
                // before the reacher is stored below.
                if (data->reacherWatch != watch || !data->reacher)
                    return;
            }
            // The lock has been released by now: updateReachability() takes it itself, and
            // reported() is free to call the getters.
            QAVO_SavedFolderPath(data).updateReachability(reachable, noted);
            Logger::error(QStringLiteral("%1 currently is%2 reachable at %3").arg(shownName, reachable ? QString() : QStringLiteral(" NOT"), where));
            if (reported)
                reported();
        });
    });
    if (!reacher)
        return false;
    QMutexLocker lock(&d->mutex);
    d->reacher = std::move(reacher);
    return true;
}

void QAVO_SavedFolderPath::endReacher() const
{
    std::unique_ptr<MRVKLN_Reacher> ended;
    {
        QMutexLocker lock(&d->mutex);
        // Moving the pointer out makes hasReacher() false at once, and raising the number makes
        // reports already queued worthless. With no watch running, this does no harm.
        ended = std::move(d->reacher);
        ++d->reacherWatch;
    }
    // Released outside the lock: a report in flight is waited for.
}

bool QAVO_SavedFolderPath::hasReacher() const
{
    QMutexLocker lock(&d->mutex);
    return d->reacher != nullptr;
}

QString QAVO_SavedFolderPath::name() const
{
    // The last path component without its last suffix: "/Volumes/Share/Jobs.old" gives "Jobs". A
    // path that ends in a slash gives an empty name.
    return QFileInfo(URLWithoutResolving().path()).completeBaseName();
}

// Describes the stored URL as a binary property list. Returns empty data, after setting an error,
// when the folder is on no network mount or the list cannot be written; setURL() then stores the
// folder as not remote.
QByteArray QAVO_SavedFolderPath::bookmarkData() const
{
    const QUrl url = URLWithoutResolving();
    const QUrl remount = url.isLocalFile() ? MRVKLN_Extras_NSURL::volumeURLForRemounting(url) : QUrl();
    if (remount.isEmpty()) {
        Logger::setError(QStringLiteral("QAVO_SavedFolderPath: no network mount for %1").arg(Logger::escaped(url.toString())));
        return {};
    }
    QVariantMap values;
    values.insert(kBookmarkPathKey, url.toLocalFile());
    values.insert(kBookmarkVolumeKey, MRVKLN_Extras_NSURL::volumeURL(url).toString());
    values.insert(kBookmarkRemountKey, remount.toString());
    values.insert(kBookmarkMountTriggerKey, false);
    values.insert(kBookmarkTypeKey, QStringLiteral("public.folder"));
    Error error;
    const QByteArray data = Plist::toData(values, Plist::Format::Binary, &error);
    if (data.isEmpty())
        Logger::setError(Logger::escaped(error.localizedDescription()));
    return data;
}

void QAVO_SavedFolderPath::resolveBookmark() const
{
    // Mounts do not move here: resolving is the probe that brings the reachability state up to date.
    // One resolve per path at a time: on a hung share each waits out the probe's deadline on the serial
    // queue, so queueing one per call would pile them up behind each other.
    {
        QMutexLocker lock(&d->mutex);
        if (d->resolvePending)
            return;
        // Set before queueing, so calls made while the check waits or runs return early. One check
        // stands for all of them.
        d->resolvePending = true;
    }
    resolverQueue().async([self = *this] {
        // Asked again because setURL() may have made the folder local while this block was waiting
        // in the queue.
        if (self.isRemoteVolume()) {
            { QMutexLocker lock(&self.d->mutex); self.d->isResolvingURL = true; }
            // The result can be ignored: the call posts its own reachability update to the main
            // queue.
            self.isWriteableDestinationWithoutResolving();
        }
        // Both flags have to be cleared at the end of each path through this block. If
        // resolvePending stayed set, no later call would check this folder again.
        QMutexLocker lock(&self.d->mutex);
        self.d->isResolvingURL = false;
        self.d->resolvePending = false;
    });
}

DispatchQueue QAVO_SavedFolderPath::resolverQueue()
{
    // One serial queue serves the folders of the whole process, and it is never destroyed, so
    // blocks still running while the process ends find it intact.
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("com.vantorel.URLResolver")));
    return queue;
}

// Copies what an archive would hold and leaves out the reachability dates and the reacher. The
// target must have data of its own, since both mutexes are held at once.
void QAVO_SavedFolderPath::copyStoredValuesInto(QAVO_SavedFolderPath& target) const
{
    QMutexLocker lock(&d->mutex);
    QMutexLocker targetLock(&target.d->mutex);
    target.d->properties = d->properties;
    target.d->url = d->url;
    target.d->enabled = d->enabled;
    target.d->bookmark = d->bookmark;
}

// Unlike objects that share the same data, the result is independent: later changes to one do not
// show in the other, and its reachability starts with no reports.
QAVO_SavedFolderPath QAVO_SavedFolderPath::copy() const
{
    QAVO_SavedFolderPath object;
    copyStoredValuesInto(object);
    return object;
}

void QAVO_SavedFolderPathArchive::encode(const QAVO_SavedFolderPath& object, KeyedArchiver& coder)
{
    coder.encodeObject(object.properties(), QAVO_SavedFolderPath::kPropertiesKey);
    // Read without resolving, so that saving a remote folder does not start a check of its share.
    coder.encodeObject(object.URLWithoutResolving(), QAVO_SavedFolderPath::kURLKey);
    coder.encodeBool(object.enabled(), QAVO_SavedFolderPath::kEnabledKey);
    const QByteArray bookmark = object.bookmark();
    // Left out for a local folder. decode() then gets empty data for the missing key, which again
    // means not remote.
    if (!bookmark.isEmpty())
        coder.encodeObject(bookmark, QAVO_SavedFolderPath::kBookmarkKey);
}

void QAVO_SavedFolderPathArchive::decode(KeyedUnarchiver& coder, QAVO_SavedFolderPath& object)
{
    const QVariant properties = coder.decodeObjectOfClasses(QAVO_SavedFolderPath::kPropertiesKey,
        {QStringLiteral("NSMutableDictionary"), QStringLiteral("NSString"), QStringLiteral("NSNumber")});
    const QVariant url = coder.decodeObjectOfClasses(QAVO_SavedFolderPath::kURLKey, {QStringLiteral("NSURL")});
    const QVariant bookmark = coder.decodeObjectOfClasses(QAVO_SavedFolderPath::kBookmarkKey, {QStringLiteral("NSData")});
    // Checked before anything is assigned, so after a failure in the three reads above the object
    // keeps the values it had.
    if (coder.hasFailed())
        return;
    // Set directly: no new bookmark, no resolution.
    QMutexLocker lock(&object.d->mutex);
    // Filtered like the options from setProperties(), because the archive may hold values of other
    // types.
    object.d->properties = onlyPropertyValues(properties.toMap());
    object.d->url = url.toUrl();
    object.d->enabled = coder.decodeBool(QAVO_SavedFolderPath::kEnabledKey);
    object.d->bookmark = bookmark.toByteArray();
}

// Has to run before archiving or unarchiving, so both the save and the restore path call it. The
// registration is tried once per process; a failure is logged and not tried again.
void QAVO_SavedFolderPath::registerArchiveClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Error error;
        const bool registered = KeyedArchiver::registerClass({kClassName, {kClassName, QStringLiteral("NSObject")},
            qMetaTypeId<QAVO_SavedFolderPath>(),
            [](const QVariant& object, KeyedArchiver& coder) {
                QAVO_SavedFolderPathArchive::encode(object.value<QAVO_SavedFolderPath>(), coder);
            },
            [](KeyedUnarchiver& coder) {
                QAVO_SavedFolderPath object;
                QAVO_SavedFolderPathArchive::decode(coder, object);
                return QVariant::fromValue(object);
            }}, &error);
        if (!registered)
            Logger::setError(QStringLiteral("QAVO_SavedFolderPath: %1").arg(Logger::escaped(error.localizedDescription())));
    });
}

bool QAVO_SavedFolderPath::saveToUserDefaultsWithKey(const QString& key, Error* error) const
{
    registerArchiveClass();
    Error archiveError;
    const QByteArray data = KeyedArchiver::archivedData(QVariant::fromValue(*this), &archiveError);
    // On failure the defaults are not touched, so the value saved earlier remains. The caller's
    // error is filled in only in this case.
    if (data.isEmpty()) {
        Logger::setError(Logger::escaped(archiveError.localizedDescription()));
        if (error)
            *error = archiveError;
        return false;
    }
    Defaults::standard().setObject(key, data);
    return true;
}

// Gives an object with null data when there is nothing to restore or the data does not hold this
// class. Empty data counts as "nothing saved" and leaves the caller's error unchanged; a failed
// decode copies its error there.
QAVO_SavedFolderPath QAVO_SavedFolderPath::restoreFromData(const QByteArray& data, Error* error)
{
    if (data.isEmpty())
        return QAVO_SavedFolderPath(std::shared_ptr<Data>());
    registerArchiveClass();
    Error decodeError;
    const QVariant object = KeyedUnarchiver::unarchivedObject(data, {kClassName}, &decodeError);
    // The type has to match exactly; a value that could merely be converted to this class is not
    // accepted.
    if (!object.canConvert<QAVO_SavedFolderPath>() || object.typeId() != qMetaTypeId<QAVO_SavedFolderPath>()) {
        if (decodeError.code() != 0)
            Logger::setError(Logger::escaped(decodeError.localizedDescription()));
        if (error)
            *error = decodeError;
        return QAVO_SavedFolderPath(std::shared_ptr<Data>());
    }
    return object.value<QAVO_SavedFolderPath>();
}

QAVO_SavedFolderPath QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(const QString& key, Error* error)
{
    // The rules of restoreFromData() apply here too, so check for the null object before using the
    // result.
    return restoreFromData(Defaults::standard().dataForKey(key), error);
}
