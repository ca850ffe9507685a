/*
 * Keeps the browser's photos in step with one watched folder. A file watcher reports changed
 * paths, a relevance test drops those of no concern, the intake queue lists the folder, and the
 * main queue compares that listing with the store and inserts or removes the difference. These
 * steps share a watch object whose ended flag turns work still queued for an earlier folder into
 * nothing. Configuring the folder must come before a rescan, because rescans go through the
 * watcher registered there. Photos are also counted per customer as they come and go, which gives
 * the sorted list of today's customers.
 */
#include "ImageBrowserViewControllerQV.h"
#include "ImageBrowserViewControllerQV_p.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_FileEvent.h"
#include "MRVKLN_NSString.h"
#include "Uti.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>

#include <sys/vfs.h>

#include <algorithm>
#include <atomic>

namespace {

using ImageBrowserShared::kAllowsMixedCaseKey;
// A folder holding more entries than this is listed only up to here (and the rest logged).
constexpr qsizetype kMaxListedEntries = 200000;
constexpr double kWatchLatency = 0.888;

// A failed statfs gives -1, which is not among the remote types, so a path that cannot be examined
// counts as a local one.
qint64 statfsType(const QString& path)
{
    struct statfs info;
    if (::statfs(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.f_type);
}

// The static is built on first use and holds no function until a probe is set. Returning a
// reference lets the setter assign through it; all browsers in the process share the one probe.
ImageBrowserViewControllerQV::FileSystemTypeProbe& fileSystemTypeProbe()
{
    static ImageBrowserViewControllerQV::FileSystemTypeProbe probe;
    return probe;
}

QString standardizedPath(const QString& path)
{
    // Works on the text alone: "/a//b/../c/" becomes "/a/c", while links stay unresolved. Paths
    // must pass through here on both sides of a comparison, or a doubled or trailing slash makes
    // equal paths differ.
    return QDir::cleanPath(path);
}

// "C2041_0001.mp4.jpg": the name once its last extension is gone still names a movie.
bool isMoviePosterName(const QString& fileName)
{
    // For "C2041_0001.mp4.jpg" the last dot is at 14, the stem is "C2041_0001.mp4", its dot is at
    // 10, and "mp4" remains. Plain "C2041_0001.jpg" leaves a stem without a dot and is no poster.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot <= 0)
        return false;
    const QString stem = fileName.left(dot);
    const qsizetype inner = stem.lastIndexOf(u'.');
    if (inner < 0)
        return false;
    const QString extension = stem.mid(inner + 1);
    return extension.compare(QLatin1String("mp4"), Qt::CaseInsensitive) == 0
           || extension.compare(QLatin1String("mov"), Qt::CaseInsensitive) == 0;
}

} // namespace

// One listing of the watched folder: what it holds, typed by extension.
struct ImageBrowserViewControllerQV::FolderListing
{
    QStringList images;
    QStringList movies;
};

// What the watcher's blocks share with the browser: the folder and the paths of its known items
// (read on the watcher queue for the relevance test, written on the main queue).
struct ImageBrowserViewControllerQV::FolderWatch
{
    // Standardized and set once before the watcher gets its block, so the queues read it without
    // the mutex.
    QString folder;
    QMutex mutex;
    QSet<QString> knownPaths;
    // Goes from false to true once and never back. Atomic because it is set while blocks on other
    // queues may be reading it.
    std::atomic<bool> ended{false};

    bool isRelevant(const QStringList& paths)
    {
        // A path not yet known passes only if the same event also names the folder itself or a
        // known item. Before the first listing is applied the set is empty, so only the folder's
        // own path counts.
        QMutexLocker lock(&mutex);
        return std::any_of(paths.begin(), paths.end(), [this](const QString& path) {
            const QString standard = standardizedPath(path);
            return standard == folder || knownPaths.contains(standard);
        });
    }

    // Off the main thread: the folder's files (no hidden files, no folders and what they hold).
    FolderListing list() const
    {
        Logger::verbose(QStringLiteral("%1 enumeratorAtURL (BEGIN)").arg(QLatin1String(Q_FUNC_INFO)));
        FolderListing listing;
        const QFileInfo info(folder);
        // The listing returned here is empty, and applying it takes the store's current items out
        // just as if the files had been deleted.
        if (!info.isDir() || !info.isReadable()) {
            Logger::error(QStringLiteral("%1:%2").arg(Logger::escaped(QUrl::fromLocalFile(folder).toString()),
                                                     QStringLiteral("the folder cannot be read")));
            return listing;
        }
        // Leaving out QDir::Hidden skips the hidden files, and leaving out the Subdirectories flag
        // keeps the iterator from descending. The entries come in no promised order.
        QDirIterator entries(folder, QDir::Files | QDir::NoDotAndDotDot);
        Logger::verbose(QStringLiteral("%1 enumeratorAtURL (END)").arg(QLatin1String(Q_FUNC_INFO)));
        qsizetype count = 0;
        while (entries.hasNext()) {
            const QString path = entries.next();
            // Counts files of every type, not just photos and movies: file 200001 is logged and
            // ends the loop. Files past that point look absent to applyFolderListing.
            if (++count > kMaxListedEntries) {
                Logger::error(QStringLiteral("%1:%2").arg(Logger::escaped(QUrl::fromLocalFile(folder).toString()),
                                                         QStringLiteral("more than %1 files; the rest is not listed").arg(kMaxListedEntries)));
                break;
            }
            // The type comes from the last suffix alone, without opening the file, so a poster
            // such as "x.mp4.jpg" is judged by "jpg" and not as a movie.
            const QString type = Uti::typeForExtension(entries.fileInfo().suffix());
            if (type.isEmpty())
                continue;
            if (Uti::conformsTo(type, Uti::kImage))
                listing.images.append(path);
            else if (Uti::conformsTo(type, Uti::kMovie))
                listing.movies.append(path);
        }
        return listing;
    }
};

// ---- Starting the watch ----------------------------------------------------------------------------

void ImageBrowserViewControllerQV::configureFolderWorkflow(const QUrl& folder)
{
    // The customer counts have to start from nothing for a new folder: applyFolderListing adds one
    // for each photo it inserts, so leftovers would be counted on top.
    m_todaysCustomersPrivate.clear();
    m_currentVideoFiles.clear();
    m_todaysCustomerSet.clear();
    m_todaysSortedCustomers.clear();
    d->m_countedKeyByPath.clear();
    if (!folder.isLocalFile() || !QFileInfo(folder.toLocalFile()).isDir())
        return;
    m_store->removeAllItems();

    // The earlier watch ends before the new one is stored, so listings still queued for the old
    // folder see their flag and are not applied to the new one.
    endFolderWorkflow();
    auto watch = std::make_shared<FolderWatch>();
    watch->folder = standardizedPath(folder.toLocalFile());
    d->m_folderWatch = watch;

    std::shared_ptr<MRVKLN_FileEvent> watcher = MRVKLN_FileEvent::initWithObservedPaths({watch->folder}, kWatchLatency);
    if (!watcher) {
        Logger::error(QStringLiteral("Cannot watch %1: no more file watchers").arg(Logger::escaped(watch->folder)));
        // Drops the watch stored just above. With no watcher registered, later rescans find none
        // and do nothing.
        endFolderWorkflow();
        return;
    }
    const DispatchQueue queue = m_intakeQueue;
    // The block holds the watch by shared pointer, so the folder and paths outlive the browser if
    // need be. The browser is held weakly, and its pointer is tested only in the main-queue
    // blocks.
    watcher->setEventBlock([watch, queue, self = QPointer(this)](const QStringList& paths, const QList<quint32>&) {
        Logger::verbose(QStringLiteral("%1 enumerateObjectsUsingBlock (BEGIN)").arg(QLatin1String(Q_FUNC_INFO)));
        const bool relevant = watch->isRelevant(paths);
        Logger::verbose(QStringLiteral("%1 enumerateObjectsUsingBlock (END)").arg(QLatin1String(Q_FUNC_INFO)));
        if (!relevant || watch->ended)
            return;
        // Listed on the station's intake queue, so a photo the intake moves in is listed once the
        // intake is done with it. Like the intake, the listing never waits for the main thread:
        // the browser going away waits for the intake queue on the main thread.
        queue.async([watch, self] {
            // The flag is tested again after each change of queue, because the folder may be
            // switched while a block waits its turn.
            if (watch->ended)
                return;
            // Posted before the listing starts, so it reaches the main queue ahead of the block
            // that applies the result and clears the flag again.
            DispatchQueue::main().async([watch, self] {
                if (self && !watch->ended)
                    self->m_isReenumeratingFolderWorkflow = true;
            });
            // Shared and constant, so the path lists pass to the main queue without being copied.
            auto listing = std::make_shared<const FolderListing>(watch->list());
            DispatchQueue::main().async([watch, self, listing] {
                if (self && !watch->ended)
                    self->applyFolderListing(*listing);
            });
        });
    });
    updateNUpImages();
    // Has to be registered before the rescan below, which looks the watcher up in this map.
    m_fileEvents.insert(kFileEventsImagesKey, watcher);
    Q_EMIT folderWorkflowConfigured(folder);
    // With automatic updates the watcher is set running. In manual mode it is left stopped and one
    // rescan is requested instead.
    if (updateImageListAutomatically())
        watcher->setRun(true);
    else
        rescanTodaysFolder(nullptr);
}

void ImageBrowserViewControllerQV::endFolderWorkflow()
{
    // Removes the map's hold on the watcher. Blocks already queued keep their own reference to the
    // watch, which is why the flag is set before the browser lets go of it; with no watch there is
    // nothing to flag.
    m_fileEvents.remove(kFileEventsImagesKey);
    if (d->m_folderWatch)
        d->m_folderWatch->ended = true;
    d->m_folderWatch.reset();
}

// The pointer is borrowed from the map and null when no folder is watched. It must not be kept
// past endFolderWorkflow, which drops the map's reference.
MRVKLN_FileEvent* ImageBrowserViewControllerQV::fileEventWorkflow() const
{
    return m_fileEvents.value(kFileEventsImagesKey).get();
}

bool ImageBrowserViewControllerQV::updateImageListAutomatically() const
{
    // Sitting mode updates automatically whatever the manual setting says; the setting counts in
    // the other modes.
    return m_operationMode == kOperationModeSitting || !m_manualImageListUpdatesOnly;
}

// ---- Applying a listing (main queue) ----------------------------------------------------------------

void ImageBrowserViewControllerQV::applyFolderListing(const FolderListing& listing)
{
    // Starts as every path in the store and shrinks as listed photos are found; what is left has
    // gone from the folder. With a and b in the store and b and c listed, b is struck off, c is
    // added and a is removed.
    QSet<QString> removed;
    for (const QAVO_ImageURL* item : m_store->images())
        removed.insert(item->URL().toLocalFile());
    m_currentVideoFiles.clear();
    for (const QString& movie : listing.movies)
        m_currentVideoFiles.insert(QUrl::fromLocalFile(movie));

    // The photos that need a new item are made in one batch, their heads read side by side.
    QList<QUrl> unknown;
    for (const QString& path : listing.images)
        if (!removed.contains(path) && !m_imageItemsRenamed.contains(path))
            unknown.append(QUrl::fromLocalFile(path));
    const QList<QAVO_ImageURLPtr> made = QAVO_ImageURL::initWithURLs(unknown);
    QHash<QString, QAVO_ImageURLPtr> madeByPath;
    madeByPath.reserve(made.size());
    // Pairs the results with their paths by position, so the batch must return one entry per URL
    // in the same order. A null entry is skipped in the loop below.
    for (qsizetype i = 0; i < made.size(); ++i)
        madeByPath.insert(unknown.at(i).toLocalFile(), made.at(i));
    // Photos a camera-card import brought in join the import's group.
    QSet<QString> cameraCardImported;
    if (isCameraCardMode() && m_urlsCameraCardImport)
        for (const QUrl& url : std::as_const(*m_urlsCameraCardImport))
            cameraCardImported.insert(standardizedPath(url.toLocalFile()));

    QList<QAVO_ImageURLPtr> added;
    QSet<const QAVO_ImageURL*> posters;
    const bool previewer = qavoPreviewerMode();
    for (const QString& path : listing.images) {
        // A photo already in the store keeps its item and its customer count; only its path is
        // struck off the removals.
        if (removed.remove(path))
            continue;
        // A renamed photo keeps its existing item under the new path and skips the set-up meant
        // for new items. Taking it out of the map also keeps a later listing from using it twice.
        QAVO_ImageURLPtr item = m_imageItemsRenamed.take(path);
        if (!item) {
            item = madeByPath.take(path);
            if (!item)
                continue;
            if (cameraCardImported.contains(standardizedPath(path)))
                item->setCameraCardImportGroup(m_store->cameraCardImportGroup());
            if (m_displayForMinDuration) {
                item->setDisplayDuration(m_durationForDisplayForMinDuration);
                item->setDidDisplayForDuration([self = QPointer(this)](double) {
                    MRVKLN_Dispatch::performAsyncOnMainQueue([self] {
                        if (self)
                            self->updateNUpImages();
                    });
                });
            }
        }
        // A new photo starts unselected: only the operator's (or the intake's) selection makes a photo
        // current, and a current-image order with automatic unmarking unmarks the current ones alone.
        m_mostRecentlyAdded = item;
        added.append(item);
        // A poster enters the store but is blacklisted. The early continue leaves it out of the
        // customer counts and without the barcode setting.
        if (previewer && isMoviePosterName(QFileInfo(path).fileName())) {
            posters.insert(item.get());
            continue;
        }
        const QString key = customerKeyForURL(QUrl::fromLocalFile(path));
        m_todaysCustomerSet.insert(key);
        ++m_todaysCustomersPrivate[key];
        // Remembers the key used for counting. Recomputing it at removal could give another key if
        // the underscore or mixed-case setting had changed, and the wrong customer would lose a
        // photo.
        d->m_countedKeyByPath.insert(path, key);
        item->setDetectBarcodes(m_detectBarcodes);
    }

    // Extended before insertItems, so the posters are already on the blacklist when they enter the
    // store.
    if (!posters.isEmpty())
        m_store->setImagesBlacklist(m_store->imagesBlacklist() | posters);
    if (!removed.isEmpty() || !added.isEmpty()) {
        for (const QString& path : std::as_const(removed)) {
            m_store->removeExtraItemForPath(path);
            m_store->removeItemForPath(path);
        }
        m_store->insertItems(added);
    }
    // A customer leaves today's customers when the last of its counted photos goes; photos never
    // counted (movie posters) take nothing off.
    for (const QString& path : std::as_const(removed)) {
        const auto counted = d->m_countedKeyByPath.constFind(path);
        if (counted == d->m_countedKeyByPath.cend())
            continue;
        const QString key = counted.value();
        d->m_countedKeyByPath.erase(counted);
        // A customer with two counted photos drops to 1 and stays at the first removal, then
        // reaches 0 and leaves both the counts and the set at the second.
        if (--m_todaysCustomersPrivate[key] <= 0) {
            m_todaysCustomersPrivate.remove(key);
            m_todaysCustomerSet.remove(key);
        }
    }
    if (d->m_folderWatch) {
        // The watcher queue may be inside isRelevant at this moment, so the set is rebuilt under
        // the lock, and from the store as it stands after the changes.
        QMutexLocker lock(&d->m_folderWatch->mutex);
        d->m_folderWatch->knownPaths.clear();
        for (const QAVO_ImageURL* item : m_store->images())
            d->m_folderWatch->knownPaths.insert(standardizedPath(item->URL().toLocalFile()));
    }

    m_todaysSortedCustomers = QStringList(m_todaysCustomerSet.cbegin(), m_todaysCustomerSet.cend());
    std::sort(m_todaysSortedCustomers.begin(), m_todaysSortedCustomers.end(), [](const QString& a, const QString& b) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(a, b) < 0;
    });

    // Picks the first customer in sorted order, once only. With no customers value(0) gives an
    // empty name.
    if (m_thisIsfirstRun && m_operationMode == kOperationModePreviewImages && customerOrderMode() && customerName().isEmpty()) {
        m_thisIsfirstRun = false;
        setCustomerName(m_todaysSortedCustomers.value(0));
    }

    m_isReenumeratingFolderWorkflow = false;
    if (m_block_afterRescanTodaysFolder) {
        Logger::verbose(QStringLiteral("%1 afterRescanTodaysFolder (BEGIN)").arg(QLatin1String(Q_FUNC_INFO)));
        // Calls a copy, so the block may replace or clear the member without destroying the
        // function being run. The member is not cleared here, so it runs again after the next
        // listing.
        const std::function<void()> block = m_block_afterRescanTodaysFolder;
        block();
        Logger::verbose(QStringLiteral("%1 afterRescanTodaysFolder (END)").arg(QLatin1String(Q_FUNC_INFO)));
    }
    updateNUpImages();
    Q_EMIT todaysFolderListed();
}

// ---- Rescans ---------------------------------------------------------------------------------------

void ImageBrowserViewControllerQV::rescanTodaysFolder(QObject*)
{
    Logger::debug(QLatin1String(Q_FUNC_INFO));
    MRVKLN_Coalesce::runOnceForKey(runOnceKey("rescanTodaysFolder:"), DispatchQueue::main(), 3.0, MRVKLN_Coalesce::AtStart,
                                   [self = QPointer(this)] {
                                       // The watcher is looked up when the block runs, so a folder
                                       // switch in between leads to the current watcher and not a
                                       // stale one.
                                       if (MRVKLN_FileEvent* watcher = self ? self->fileEventWorkflow() : nullptr)
                                           watcher->forceRescan();
                                   });
}

void ImageBrowserViewControllerQV::rescanTodaysFolderIfNecessary()
{
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(runOnceKey("rescanTodaysFolderIfNecessary"), DispatchQueue::main(), 1.0,
                                               [self = QPointer(this)] {
                                                   if (!self)
                                                       return;
                                                   MRVKLN_FileEvent* watcher = self->fileEventWorkflow();
                                                   const QUrl folder = self->m_urlFolderImages;
                                                   // Folder and volume are examined after the wait,
                                                   // since both may have changed by then. Local volumes
                                                   // are left to their change events.
                                                   if (watcher && folder.isLocalFile() && QFileInfo(folder.toLocalFile()).isDir()
                                                       && isNetworkOrFuseVolume(folder))
                                                       watcher->forceRescan();
                                               });
}

void ImageBrowserViewControllerQV::setFileSystemTypeProbe(FileSystemTypeProbe probe)
{
    // Passing an empty function brings statfs back.
    fileSystemTypeProbe() = std::move(probe);
}

bool ImageBrowserViewControllerQV::isNetworkOrFuseVolume(const QUrl& url)
{
    // statfs(2) magic numbers of the file systems whose change events cannot be trusted.
    static const QSet<qint64> kRemoteTypes = {
        0x6969,                  // NFS
        0x517B,                  // SMB
        qint64(0xFF534D42),      // CIFS
        qint64(0xFE534D42),      // SMB2
        0x65735546,              // FUSE
        0x5346414F,              // AFS
        0x00C36400,              // Ceph
        0x73757245,              // Coda
        0x564C,                  // NCP
        0x01021997,              // 9P
        0x47504653,              // GPFS
        0x0BD00BD0,              // Lustre
    };
    const QString path = url.toLocalFile();
    const FileSystemTypeProbe& probe = fileSystemTypeProbe();
    const qint64 type = probe ? probe(path) : statfsType(path);
    return kRemoteTypes.contains(type);
}

// ---- Customer keys and sorted lists -----------------------------------------------------------------

QString ImageBrowserViewControllerQV::customerKeyForURL(const QUrl& url) const
{
    QString name = url.fileName();
    // Two rounds, so that a poster and its movie share a key: "c2041_0001.mp4.jpg" becomes
    // "c2041_0001". First-underscore sorting then gives "c2041", and upper-casing "C2041". A dot
    // in first position is kept, so the name never becomes empty here.
    for (int extension = 0; extension < 2; ++extension) {
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot > 0)
            name.truncate(dot);
    }
    if (useFirstUnderscoreSorting()) {
        const qsizetype underscore = name.indexOf(u'_');
        if (underscore >= 0)
            name.truncate(underscore);
    }
    return Defaults::standard().boolForKey(kAllowsMixedCaseKey) ? name : name.toUpper();
}

qsizetype ImageBrowserViewControllerQV::insertObjectIntoSortedArray(const QString& object, QStringList& array, bool allowDuplicates)
{
    // The array must already be sorted by this same comparison, or the binary search lands in the
    // wrong place. A new element goes ahead of those that compare equal; adding "B" to "A", "C"
    // returns index 1, and -1 means nothing was inserted.
    const auto at = std::lower_bound(array.begin(), array.end(), object, [](const QString& element, const QString& value) {
        return MRVKLN_NSString::compareCaseInsensitiveNumerical(element, value) < 0;
    });
    const qsizetype index = at - array.begin();
    if (!allowDuplicates && index < array.size() && array.at(index) == object)
        return -1;
    array.insert(index, object);
    return index;
}
