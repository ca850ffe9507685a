/*
 * Holds the browser's photos in two tables keyed by path, the main items and the extra ones, and
 * turns them into filtered, sorted lists. makeEntry() works out an item's dates, name keys and
 * type when it enters, so that sorting and most filter tests need not ask the item again. A second
 * index leads from an item's address to its entry. A setter that changes what is shown marks the
 * dependent cached lists as stale and emits arrangementChanged(); arranged() and arrangedExtra()
 * rebuild them on the next request. Main items are sorted first and filtered second, while extra
 * items are sorted but not filtered. The lists hand out unowned pointers, which sharedItem() turns
 * into owning ones.
 */
#include "ImageBrowserItemStore.h"

#include "DispatchGroup.h"
#include "DispatchQueue.h"
#include "ImageBrowserViewController.h"
#include "Logger.h"
#include "MRVKLN_FoldedMatch.h"
#include "Uti.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QThread>


#include <algorithm>
#include <atomic>
#include <limits>

namespace {

// Stores the value when it differs from the field's; answers whether it did.
template <typename T>
bool assignIfChanged(T& field, const T& value)
{
    // The setters notify on this answer, so setting an equal value neither drops a cached list nor
    // emits a signal.
    if (field == value)
        return false;
    field = value;
    return true;
}

// The smallest value there is, so undated items come before dated ones in ascending order and
// after them in descending order without a special case in lessThan().
constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();

// A local time's offset from UTC, kept per thread for the last local hour asked for: a folder's
// capture dates fall in a few hours, and the system's conversion of each one costs more than reading
// the photo's head. An hour whose offset changes within it (a daylight-saving switch) is converted
// by the system each time; so is every date after the time zone setting changed.
qint64 msecsOfLocal(const QDateTime& date)
{
    struct Hour
    {
        qint64 julianDay = std::numeric_limits<qint64>::min();
        // No valid time has hour -1, so the first date converted on a thread misses the cache and
        // fills it.
        int hour = -1;
        qint64 offsetSeconds = 0;
        QByteArray zone;
    };
    thread_local Hour cached;
    const QDate day = date.date();
    const QTime time = date.time();
    const QByteArray zone = qgetenv("TZ");
    if (cached.julianDay != day.toJulianDay() || cached.hour != time.hour() || cached.zone != zone) {
        const QDateTime first(day, QTime(time.hour(), 0)), last(day, QTime(time.hour(), 59, 59, 999));
        if (!first.isValid() || !last.isValid() || first.offsetFromUtc() != last.offsetFromUtc())
            return date.toMSecsSinceEpoch();
        cached = {day.toJulianDay(), time.hour(), first.offsetFromUtc(), zone};
    }
    // The wall-clock time is read as if it were UTC and the offset is then taken off: 14:30 at an
    // offset of 7200 seconds becomes 14:30 UTC minus 7,200,000 ms, which is 12:30 UTC.
    return QDateTime(day, time, Qt::UTC).toMSecsSinceEpoch() - cached.offsetSeconds * 1000;
}

// An invalid date becomes kNoDate. Local times go through the cached offset; a date with another
// time spec does not depend on the machine's zone cache and is converted directly.
qint64 msecsOf(const QDateTime& date)
{
    if (!date.isValid())
        return kNoDate;
    return date.timeSpec() == Qt::LocalTime ? msecsOfLocal(date) : date.toMSecsSinceEpoch();
}

// File names compare case-insensitively with digit runs by value (IMG_9 before IMG_10). A fixed
// locale keeps the order the same on every machine. One collator per thread: entries are made on
// worker threads, and a collator is not meant to be shared between threads.
const QCollator& nameCollator()
{
    static thread_local const QCollator collator = [] {
        // Sort keys made on different threads are compared with each other, so every thread's
        // collator has to be given these same settings.
        QCollator made{QLocale(QLocale::English, QLocale::UnitedStates)};
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator;
}

} // namespace

// What the store knows of one item, computed when it enters.
struct ImageBrowserItemStore::Entry
{
    // QCollatorSortKey has no public default constructor, so the key has to be made in the
    // initializer list. makeEntry() fills the remaining fields afterwards.
    Entry(const Item& held, const QString& filePath, const QString& name)
        : item(held), path(filePath), fileName(name), nameKey(nameCollator().sortKey(name))
    {
    }

    Item item;
    QString path;
    QString fileName;
    // The folded file name, which both the customer match and the text filter compare with text
    // folded the same way.
    QString folded;
    QCollatorSortKey nameKey;
    // Dates are held as milliseconds since the epoch, with kNoDate for a missing one. They are
    // read once: a later change to the item's dates does not reach the entry.
    qint64 captured = kNoDate;
    qint64 modified = kNoDate;
    qint64 added = kNoDate;
    qint64 addedFirst = kNoDate;
    qint64 created = kNoDate;
    QString type;
    // The generation for which isViewable was worked out. Both fields are mutable because
    // viewable() fills them in through a const entry while filtering.
    mutable quint64 viewableGeneration = 0;
    mutable bool isViewable = false;
};

ImageBrowserItemStore::ImageBrowserItemStore(QObject* parent)
    : QObject(parent)
{
}

ImageBrowserItemStore::~ImageBrowserItemStore() = default;


// The path made here is the key of both tables: the plain file path for a local file, the whole
// URL as text for anything else. The method reads the item and changes nothing in the store, which
// lets makeEntries() call it from several threads at once.
std::unique_ptr<ImageBrowserItemStore::Entry> ImageBrowserItemStore::makeEntry(const Item& item) const
{
    const QUrl url = item->URL();
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.toString();
    auto entry = std::make_unique<Entry>(item, path, url.fileName());
    entry->folded = MRVKLN_FoldedMatch::folded(entry->fileName);
    entry->captured = msecsOf(item->dateCaptured());
    entry->modified = msecsOf(item->dateModified());
    entry->added = msecsOf(item->dateAdded());
    entry->addedFirst = msecsOf(item->dateAddedFirst());
    entry->created = msecsOf(item->dateCreated());
    entry->type = item->uttypeActual();
    return entry;
}

// The lookup goes by address and does not touch the item itself. An item in neither table gives
// null, which callers have to expect.
ImageBrowserItemStore::Entry* ImageBrowserItemStore::entryFor(const QAVO_ImageURL* item) const
{
    return m_entryOfItem.value(item, nullptr);
}

// ---- The store ---------------------------------------------------------------------------------

void ImageBrowserItemStore::insertItem(const Item& item)
{
    insertItems({item});
}

// Making an entry reads the file's dates (and, for an item made without its properties, the photo's
// head for its capture date), so a folder of thousands of photos has its entries made side by side:
// worker threads and the calling thread take the next item until none is left, and the caller goes
// on once all are made. A few items are made in place.
std::vector<std::unique_ptr<ImageBrowserItemStore::Entry>> ImageBrowserItemStore::makeEntries(const QList<Item>& items) const
{
    // One slot for each item, at the same index. The slot of a null item stays null. The vector
    // has its full size from the start, because threads write to its slots while others are still
    // working.
    std::vector<std::unique_ptr<Entry>> entries(size_t(items.size()));
    // One is taken off because the calling thread works too: if four threads are allowed, three
    // workers are started. With a single processor thread this gives 0 and the entries are made in
    // place.
    const int workers = std::min<int>(QThread::idealThreadCount(), kMaxEntryWorkers) - 1;
    if (items.size() < kEntriesMadeInPlace || workers < 1) {
        for (qsizetype i = 0; i < items.size(); ++i)
            if (items.at(i))
                entries[size_t(i)] = makeEntry(items.at(i));
        return entries;
    }
    // The shared counter hands each index to a single thread, so no two threads make the same
    // entry or write the same slot.
    auto next = std::make_shared<std::atomic<qsizetype>>(0);
    const auto makeTheNext = [this, &items, &entries, next] {
        for (qsizetype i = (*next)++; i < items.size(); i = (*next)++)
            if (items.at(i))
                entries[size_t(i)] = makeEntry(items.at(i));
    };
    const DispatchGroup group;
    const DispatchQueue queue = DispatchQueue::global(DispatchQueue::kQOSUserInitiated);
    for (int w = 0; w < workers; ++w)
        group.async(queue, makeTheNext);
    makeTheNext();
    // The workers' block refers to items and entries in this stack frame, so returning before all
    // of them are done would leave it writing to a vector that is gone.
    group.wait();
    return entries;
}

// Null items are skipped. If two items of a batch have the same path, the later one replaces the
// earlier. However many items come in, there is at most one arrangementChanged(), and none if the
// batch changes nothing.
void ImageBrowserItemStore::insertItems(const QList<Item>& items)
{
    std::vector<std::unique_ptr<Entry>> made = makeEntries(items);
    bool changed = false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const Item& item = items.at(i);
        if (!item)
            continue;
        // A worker whose block failed left its entry unmade: it is made here.
        std::shared_ptr<Entry> entry = made[size_t(i)] ? std::move(made[size_t(i)]) : makeEntry(item);
        const QString path = entry->path;
        if (const auto found = m_items.constFind(path); found != m_items.cend()) {
            // The same item is already held at this path: its old entry stays and the one just
            // made is dropped, so inserting an item again does not refresh its stored dates or
            // type.
            if (found.value()->item == item)
                continue;
            if (!m_extra.contains(path) || m_extra.value(path)->item != found.value()->item)
                m_entryOfItem.remove(found.value()->item.get());
        }
        m_entryOfItem.insert(item.get(), entry.get());
        m_items.insert(path, std::move(entry));
        changed = true;
    }
    if (changed)
        itemsChanged(false);
}

bool ImageBrowserItemStore::removeItemForPath(const QString& path)
{
    const auto found = m_items.constFind(path);
    if (found == m_items.cend())
        return false;
    // Erasing the entry may release the last reference to the item, so from there on this pointer
    // serves purely as an address to compare and to look up.
    const QAVO_ImageURL* item = found.value()->item.get();
    m_items.erase(found);
    const std::shared_ptr<Entry> extra = m_extra.value(path);
    // If the extra table holds the same item at this path, the index must lead to that table's
    // entry, since the main one has just gone. Otherwise the item is no longer known.
    if (extra && extra->item.get() == item)
        m_entryOfItem.insert(item, extra.get());
    else
        m_entryOfItem.remove(item);
    itemsChanged(false);
    return true;
}

void ImageBrowserItemStore::removeAllItems()
{
    if (m_items.isEmpty())
        return;
    // The index is settled while the main entries still exist, because their path and item are
    // needed for it. Items that are extra as well stay known through their extra entry.
    for (const std::shared_ptr<Entry>& entry : std::as_const(m_items)) {
        const std::shared_ptr<Entry> extra = m_extra.value(entry->path);
        if (extra && extra->item == entry->item)
            m_entryOfItem.insert(entry->item.get(), extra.get());
        else
            m_entryOfItem.remove(entry->item.get());
    }
    m_items.clear();
    itemsChanged(false);
}

// Looks in the main table alone and gives null for an unknown path. The path must have the form
// makeEntry() gives it, so a remote photo is found by its full URL text.
ImageBrowserItemStore::Item ImageBrowserItemStore::itemForPath(const QString& path) const
{
    const std::shared_ptr<Entry> entry = m_items.value(path);
    return entry ? entry->item : nullptr;
}

bool ImageBrowserItemStore::containsPath(const QString& path) const
{
    return m_items.contains(path);
}

qsizetype ImageBrowserItemStore::countOfItems() const
{
    return m_items.size();
}

// Extra items are independent of the main ones: the same item may be in both tables, each with an
// entry of its own. A different item at the same path replaces the old extra item.
void ImageBrowserItemStore::insertExtraItem(const Item& item)
{
    if (!item)
        return;
    std::shared_ptr<Entry> entry = makeEntry(item);
    const QString path = entry->path;
    if (const std::shared_ptr<Entry> old = m_extra.value(path)) {
        if (old->item == item)
            return;
        const std::shared_ptr<Entry> main = m_items.value(path);
        if (!main || main->item != old->item)
            m_entryOfItem.remove(old->item.get());
    }
    // An item that the main table already holds keeps its index on the main entry; the extra entry
    // takes over when the main one is removed.
    if (!m_entryOfItem.contains(item.get()))
        m_entryOfItem.insert(item.get(), entry.get());
    m_extra.insert(path, std::move(entry));
    itemsChanged(true);
}

bool ImageBrowserItemStore::removeExtraItemForPath(const QString& path)
{
    const std::shared_ptr<Entry> old = m_extra.take(path);
    if (!old)
        return false;
    // The index may still lead to the entry just taken out, so it is set again to the main entry
    // if that holds the same item, and cleared if not.
    const std::shared_ptr<Entry> main = m_items.value(path);
    if (main && main->item == old->item)
        m_entryOfItem.insert(old->item.get(), main.get());
    else
        m_entryOfItem.remove(old->item.get());
    itemsChanged(true);
    return true;
}

void ImageBrowserItemStore::removeAllExtraItems()
{
    if (m_extra.isEmpty())
        return;
    // The paths are copied first because take() changes the table during the loop.
    const QStringList paths = m_extra.keys();
    for (const QString& path : paths) {
        const std::shared_ptr<Entry> old = m_extra.take(path);
        const std::shared_ptr<Entry> main = m_items.value(path);
        if (main && main->item == old->item)
            m_entryOfItem.insert(old->item.get(), main.get());
        else
            m_entryOfItem.remove(old->item.get());
    }
    itemsChanged(true);
}

ImageBrowserItemStore::Item ImageBrowserItemStore::extraItemForPath(const QString& path) const
{
    const std::shared_ptr<Entry> entry = m_extra.value(path);
    return entry ? entry->item : nullptr;
}

qsizetype ImageBrowserItemStore::countOfExtraItems() const
{
    return m_extra.size();
}

bool ImageBrowserItemStore::holds(const QAVO_ImageURL* item) const
{
    return m_entryOfItem.contains(item);
}

// Turns an unowned pointer from one of the lists into a shared one, so that a caller can keep the
// item alive after the store lets go of it. Gives null for an item in neither table.
ImageBrowserItemStore::Item ImageBrowserItemStore::sharedItem(const QAVO_ImageURL* item) const
{
    const Entry* entry = entryFor(item);
    return entry ? entry->item : nullptr;
}

// The main and extra lists are cached apart, so a change to one table leaves the other's list
// valid. The flags are cleared before the signal because a receiver may ask for the lists at once.
void ImageBrowserItemStore::itemsChanged(bool extra)
{
    if (extra) {
        m_arrangedExtraValid = false;
    } else {
        m_sortedValid = false;
        m_arrangedValid = false;
    }
    Q_EMIT arrangementChanged();
}

// The sorted list stays valid, so a new filter costs one pass over it and no sort. The extra list
// is not filtered and stays as it is.
void ImageBrowserItemStore::filterChanged()
{
    m_arrangedValid = false;
    Q_EMIT arrangementChanged();
}

// Both tables are sorted by the same rule, so here the extra list goes stale too.
void ImageBrowserItemStore::sortChanged()
{
    m_sortedValid = false;
    m_arrangedValid = false;
    m_arrangedExtraValid = false;
    Q_EMIT arrangementChanged();
}

// ---- Filter inputs -----------------------------------------------------------------------------

void ImageBrowserItemStore::setImagesWhitelist(const QSet<const QAVO_ImageURL*>& items)
{
    if (assignIfChanged(m_whitelist, items))
        filterChanged();
}

void ImageBrowserItemStore::setImagesBlacklist(const QSet<const QAVO_ImageURL*>& items)
{
    if (assignIfChanged(m_blacklist, items))
        filterChanged();
}

void ImageBrowserItemStore::setFilterImages(const QString& text)
{
    if (text == m_filterImages)
        return;
    m_filterImages = text;
    m_filterFolded = MRVKLN_FoldedMatch::folded(text);
    // Text with wildcards is wrapped so that it may match anywhere in the name: a folded text a*b
    // becomes *a*b*. Without wildcards the pattern stays empty, which tells passes() to use the
    // plain substring test.
    m_filterPattern = MRVKLN_FoldedMatch::hasWildcards(m_filterFolded) ? QString(u'*' + m_filterFolded + u'*') : QString();
    filterChanged();
}

void ImageBrowserItemStore::setDateRange(const QDateTime& start, const QDateTime& end)
{
    // Validity is compared besides the values because it decides by itself whether the range
    // applies: passes() ignores a range unless both ends are valid.
    if (start == m_dateRangeStart && end == m_dateRangeEnd && start.isValid() == m_dateRangeStart.isValid()
        && end.isValid() == m_dateRangeEnd.isValid())
        return;
    m_dateRangeStart = start;
    m_dateRangeEnd = end;
    filterChanged();
}

void ImageBrowserItemStore::setCameraCardImportGroup(qint64 group)
{
    if (group == m_cameraCardImportGroup)
        return;
    m_cameraCardImportGroup = group;
    // The group is stored in any case but filters only while the camera card folder is chosen.
    // With another folder the lists cannot change, so nothing is marked stale.
    if (m_hotFolderIndex == kHotFolderIndexCameraCard)
        filterChanged();
}

void ImageBrowserItemStore::setHotFolderIndex(int index)
{
    if (index == m_hotFolderIndex)
        return;
    const bool cameraCardBefore = m_hotFolderIndex == kHotFolderIndexCameraCard;
    m_hotFolderIndex = index;
    // Only entering or leaving the camera card folder changes what passes() lets through. A switch
    // between two other folders leaves the arrangement alone.
    if (cameraCardBefore != (index == kHotFolderIndexCameraCard))
        filterChanged();
}

void ImageBrowserItemStore::setSelectedTagViewableImageType(int tag)
{
    switch (tag) {
    case 0:
        m_viewableContentTypes = {{Uti::kImage, true}};
        m_allowedFileTypes = {Uti::kImage};
        break;
    case 1:
        // The false entry for raw images matters: without it a raw photo would fall through to the
        // general image type and be shown.
        m_viewableContentTypes = {{Uti::kImage, true}, {Uti::kRawImage, false}};
        m_allowedFileTypes = {Uti::kJPEG, Uti::kTIFF, Uti::kGIF, Uti::kPNG, Uti::kBMP, Uti::kHEIF, Uti::kHEIC, Uti::kPhotoshopImage};
        break;
    case 2:
        m_viewableContentTypes = {{Uti::kJPEG, true}};
        m_allowedFileTypes = {Uti::kJPEG};
        break;
    default:
        // Only the number is stored; the types stay as they are.
        m_selectedTagViewableImageType = tag;
        return;
    }
    const bool changed = tag != m_selectedTagViewableImageType;
    m_selectedTagViewableImageType = tag;
    if (changed) {
        // Raising the generation makes the answers cached in the entries stale at once, without
        // visiting them. It has to come before filterChanged(), whose receivers may filter again
        // immediately.
        ++m_viewableGeneration;
        filterChanged();
    }
}

bool ImageBrowserItemStore::hasViewableContentType(const QString& type) const
{
    // The exact type is tried first, then the raw type, then the general image type. Raw must come
    // before image because raw types are images too. With tag 1 a camera's raw type finds the raw
    // entry and is refused, while a PNG finds the image entry and is shown. With tag 2 a PNG finds
    // nothing and is refused.
    auto found = m_viewableContentTypes.constFind(type);
    if (found == m_viewableContentTypes.cend())
        found = m_viewableContentTypes.constFind(Uti::conformsTo(type, Uti::kRawImage) ? Uti::kRawImage : type);
    if (found == m_viewableContentTypes.cend())
        found = m_viewableContentTypes.constFind(Uti::conformsTo(type, Uti::kImage) ? Uti::kImage : type);
    return found != m_viewableContentTypes.cend() && found.value();
}

void ImageBrowserItemStore::setUseFirstUnderscoreSorting(bool on)
{
    if (assignIfChanged(m_useFirstUnderscoreSorting, on))
        filterChanged();
}

void ImageBrowserItemStore::setCustomerOrderMode(bool on)
{
    if (assignIfChanged(m_customerOrderMode, on))
        filterChanged();
}

void ImageBrowserItemStore::setBaseNameTag(const QString& tag)
{
    // Underscores and spaces are dropped before the comparison, so "_A B" is kept as "AB", and
    // setting "A_B" after that changes nothing.
    QString kept = tag;
    kept.remove(u'_').remove(u' ');
    if (assignIfChanged(m_baseNameTag, kept))
        filterChanged();
}

void ImageBrowserItemStore::setPreviewImagesMode(bool on)
{
    if (assignIfChanged(m_previewImagesMode, on))
        filterChanged();
}

void ImageBrowserItemStore::setGroupCodeMode(bool on)
{
    if (assignIfChanged(m_groupCodeMode, on))
        customerChanged();
}

void ImageBrowserItemStore::setMultiCodeMode(bool on)
{
    if (assignIfChanged(m_multiCodeMode, on))
        customerChanged();
}

void ImageBrowserItemStore::setCustomerName(const QString& name)
{
    // A null and an empty QString compare equal, so the null state is checked separately and a
    // switch between the two counts as a change.
    if (name == m_customerName && name.isNull() == m_customerName.isNull())
        return;
    m_customerName = name;
    customerChanged();
}

void ImageBrowserItemStore::setGroupCodesCurrent(const QStringList& codes)
{
    if (assignIfChanged(m_groupCodesCurrent, codes))
        customerChanged();
}

void ImageBrowserItemStore::setMultiCodeMembers(const QStringList& members)
{
    if (assignIfChanged(m_multiCodeMembers, members))
        customerChanged();
}

void ImageBrowserItemStore::setSortOrderImages(int order)
{
    if (assignIfChanged(m_sortOrderImages, order))
        sortChanged();
}

void ImageBrowserItemStore::setIsAscendingSortImages(bool ascending)
{
    if (assignIfChanged(m_isAscendingSortImages, ascending))
        sortChanged();
}

void ImageBrowserItemStore::customerChanged()
{
    // The folded names must be ready before the signal goes out, since a receiver that asks for
    // the arranged list runs passes(), which reads them.
    m_customerFolded = customerFoldedNames();
    filterChanged();
}

// ---- Matching ----------------------------------------------------------------------------------

QStringList ImageBrowserItemStore::customerFoldedNames() const
{
    // The customer's own name always takes part. Group codes come before multi-code members, which
    // are used only if group mode is off or has no codes. Empty names are dropped, so an empty
    // result means that no customer is chosen, and passes() relies on that.
    QStringList names{m_customerName};
    if (m_groupCodeMode && !m_groupCodesCurrent.isEmpty())
        names += m_groupCodesCurrent;
    else if (m_multiCodeMode && !m_multiCodeMembers.isEmpty())
        names += m_multiCodeMembers;
    QStringList folded;
    for (const QString& name : std::as_const(names)) {
        if (!name.isEmpty())
            folded.append(MRVKLN_FoldedMatch::folded(name));
    }
    return folded;
}

bool ImageBrowserItemStore::matchesName(const QString& folded, const QString& foldedName) const
{
    // The one rule of which photos are a customer's, as namePredicate answers it.
    return ImageBrowserViewController::foldedFileNameBelongsToCustomer(folded, foldedName, m_useFirstUnderscoreSorting,
                                                                      photoNamesCarryTag());
}

bool ImageBrowserItemStore::matchesCustomer(const Entry& entry) const
{
    // A whitelisted item counts as the customer's whatever its file name is.
    if (m_whitelist.contains(entry.item.get()))
        return true;
    for (const QString& name : m_customerFolded) {
        if (matchesName(entry.folded, name))
            return true;
    }
    return false;
}

bool ImageBrowserItemStore::viewable(const Entry& entry) const
{
    if (entry.viewableGeneration != m_viewableGeneration) {
        entry.isViewable = hasViewableContentType(entry.type);
        entry.viewableGeneration = m_viewableGeneration;
    }
    return entry.isViewable;
}

bool ImageBrowserItemStore::passes(const Entry& entry) const
{
    const QAVO_ImageURL* item = entry.item.get();
    // The blacklist is asked first and so wins over the whitelist, which only matters later in the
    // customer test.
    if (!m_blacklist.isEmpty() && m_blacklist.contains(item))
        return false;
    if (m_hotFolderIndex == kHotFolderIndexCameraCard && item->cameraCardImportGroup().toLongLong() != m_cameraCardImportGroup)
        return false;
    if (!viewable(entry))
        return false;
    // A complete date range replaces the customer test: with both ends valid, photos of all
    // customers in the range may show, even in customer order mode.
    const bool hasDateRange = m_dateRangeStart.isValid() && m_dateRangeEnd.isValid();
    if (m_customerOrderMode && !hasDateRange) {
        // With neither a customer nor a whitelist in customer order mode, nothing is shown, unless
        // preview images mode lets the photos through to the remaining tests.
        if (m_whitelist.isEmpty() && m_customerFolded.isEmpty()) {
            if (!m_previewImagesMode)
                return false;
        } else if (!matchesCustomer(entry)) {
            return false;
        }
    }
    if (!m_filterFolded.isEmpty()) {
        const bool found = m_filterPattern.isEmpty() ? entry.folded.contains(m_filterFolded)
                                                      : MRVKLN_FoldedMatch::likeMatch(entry.folded, m_filterPattern);
        if (!found)
            return false;
    }
    if (hasDateRange) {
        // The range goes by the creation date, whichever date the list is sorted by. Both ends are
        // inclusive, and a photo without a creation date fails.
        if (entry.created == kNoDate || entry.created < m_dateRangeStart.toMSecsSinceEpoch()
            || entry.created > m_dateRangeEnd.toMSecsSinceEpoch())
            return false;
    }
    return true;
}

// ---- Predicates --------------------------------------------------------------------------------

ImageBrowserItemStore::Predicate ImageBrowserItemStore::namePredicate(const QString& name) const
{
    // An empty predicate stands for "no condition" and must be tested before it is called, as
    // calling an empty std::function throws.
    if (name.isEmpty())
        return {};
    const QString foldedName = MRVKLN_FoldedMatch::folded(name);
    // The settings are copied into the predicate, so it keeps answering by the rules in force when
    // it was made. After a change a new one is needed.
    const bool firstUnderscore = m_useFirstUnderscoreSorting;
    const bool tagged = photoNamesCarryTag();
    return [foldedName, firstUnderscore, tagged](const QAVO_ImageURL* item) {
        return item && ImageBrowserViewController::foldedFileNameBelongsToCustomer(MRVKLN_FoldedMatch::folded(item->URL().fileName()),
                                                                                   foldedName, firstUnderscore, tagged);
    };
}

ImageBrowserItemStore::Predicate ImageBrowserItemStore::predicateCustomerName() const
{
    QList<Predicate> parts;
    if (!m_whitelist.isEmpty()) {
        const QSet<const QAVO_ImageURL*> whitelist = m_whitelist;
        parts.append([whitelist](const QAVO_ImageURL* item) { return whitelist.contains(item); });
    }
    // This is the same choice of names as in customerFoldedNames(). The two have to stay in step,
    // or this predicate and the arranged list would disagree about whose photo it is.
    QStringList names{m_customerName};
    if (m_groupCodeMode && !m_groupCodesCurrent.isEmpty())
        names += m_groupCodesCurrent;
    else if (m_multiCodeMode && !m_multiCodeMembers.isEmpty())
        names += m_multiCodeMembers;
    for (const QString& name : std::as_const(names)) {
        if (Predicate predicate = namePredicate(name))
            parts.append(std::move(predicate));
    }
    if (parts.isEmpty())
        return {};
    return [parts](const QAVO_ImageURL* item) {
        return std::any_of(parts.cbegin(), parts.cend(), [item](const Predicate& part) { return part(item); });
    };
}

ImageBrowserItemStore::Predicate ImageBrowserItemStore::predicateVisualSearcher() const
{
    const Predicate customer = predicateCustomerName();
    return [customer](const QAVO_ImageURL* item) {
        if (!item)
            return false;
        const QString name = item->URL().fileName();
        // Accepts names that begin with an ASCII digit or a plus sign and are not the customer's:
        // "0123.jpg" counts as numbered, "IMG_0123.jpg" does not. With no customer condition,
        // every numbered name passes.
        const bool numbered = !name.isEmpty() && ((name.front() >= u'0' && name.front() <= u'9') || name.front() == u'+');
        return numbered && !(customer && customer(item));
    };
}

ImageBrowserItemStore::Predicate ImageBrowserItemStore::predicateFilterLastPathComponent() const
{
    if (m_filterImages.isEmpty())
        return {};
    const QString pattern = QString(u'*' + m_filterFolded + u'*');
    return [pattern](const QAVO_ImageURL* item) {
        return item && MRVKLN_FoldedMatch::likeMatch(MRVKLN_FoldedMatch::folded(item->URL().fileName()), pattern);
    };
}

ImageBrowserItemStore::Predicate ImageBrowserItemStore::predicateImageFormat() const
{
    // Unlike the name predicates, this one reads the store's current types at each call, so it
    // must not outlive the store. A null item passes here.
    return [this](const QAVO_ImageURL* item) { return !item || hasViewableContentType(item->uttypeActual()); };
}

ImageBrowserItemStore::Predicate ImageBrowserItemStore::predicateDateRange() const
{
    if (!m_dateRangeStart.isValid() || !m_dateRangeEnd.isValid())
        return {};
    const QDateTime start = m_dateRangeStart;
    const QDateTime end = m_dateRangeEnd;
    return [start, end](const QAVO_ImageURL* item) {
        if (!item)
            return false;
        const QDateTime created = item->dateCreated();
        return created.isValid() && created >= start && created <= end;
    };
}

ImageBrowserItemStore::Predicate ImageBrowserItemStore::predicateImages() const
{
    // Runs the full filter with the settings of the moment of the call, and therefore must not
    // outlive the store. A held item is judged by its stored entry.
    return [this](const QAVO_ImageURL* item) {
        const Entry* entry = entryFor(item);
        if (entry)
            return passes(*entry);
        if (!item)
            return false;
        // An item the store does not hold: its keys are made for this one test (not owned here).
        const Item unowned(std::shared_ptr<QAVO_ImageURL>(), const_cast<QAVO_ImageURL*>(item));
        return passes(*makeEntry(unowned));
    };
}

// ---- Sorting -----------------------------------------------------------------------------------

bool ImageBrowserItemStore::lessThan(const Entry* a, const Entry* b) const
{
    // Both stay 0 for a sort order without a date, so the comparison goes straight on to the
    // names.
    qint64 da = 0, db = 0;
    switch (m_sortOrderImages) {
    case SortByDateCaptured:
        da = a->captured;
        db = b->captured;
        break;
    case SortByDateModified:
        da = a->modified;
        db = b->modified;
        break;
    case SortByDateAdded:
        da = a->added;
        db = b->added;
        break;
    default:
        break;
    }
    // Two undated items are equal here and go on to the names. Descending order swaps the operands
    // and does not negate the result: negation would put equal items each before the other, which
    // std::sort does not allow.
    if (da != db)
        return m_isAscendingSortImages ? da < db : db < da;
    const int byName = a->nameKey.compare(b->nameKey);
    if (byName != 0)
        return m_isAscendingSortImages ? byName < 0 : byName > 0;
    // Equal keys: the path keeps the order the same from one arrangement to the next.
    return m_isAscendingSortImages ? a->path < b->path : b->path < a->path;
}

void ImageBrowserItemStore::sortEntries(std::vector<Entry*>& entries) const
{
    std::sort(entries.begin(), entries.end(), [this](const Entry* a, const Entry* b) { return lessThan(a, b); });
}

bool ImageBrowserItemStore::sortsBefore(const QAVO_ImageURL* a, const QAVO_ImageURL* b) const
{
    const Entry* ea = entryFor(a);
    const Entry* eb = entryFor(b);
    // An item the store holds comes before one it does not, and two unknown items count as equal,
    // which keeps the order consistent.
    if (!ea || !eb)
        return ea != nullptr;
    return lessThan(ea, eb);
}

// ---- Lists -------------------------------------------------------------------------------------

ImageBrowserItemStore::ItemList ImageBrowserItemStore::images() const
{
    ItemList list;
    list.reserve(m_items.size());
    for (const std::shared_ptr<Entry>& entry : m_items)
        list.append(entry->item.get());
    return list;
}

const std::vector<QAVO_ImageURL*>& ImageBrowserItemStore::arranged() const
{
    // Sorting and filtering are cached as two steps. The sorted list points into the main table's
    // entries, so any change to that table must mark it stale before it is read again. A new sort
    // also makes the filtered list stale, since that takes its order from here.
    if (!m_sortedValid) {
        m_sorted.clear();
        m_sorted.reserve(size_t(m_items.size()));
        for (const std::shared_ptr<Entry>& entry : m_items)
            m_sorted.push_back(entry.get());
        sortEntries(m_sorted);
        m_sortedValid = true;
        m_arrangedValid = false;
    }
    if (!m_arrangedValid) {
        m_arranged.clear();
        for (const Entry* entry : m_sorted) {
            if (passes(*entry))
                m_arranged.push_back(entry->item.get());
        }
        m_arrangedValid = true;
    }
    return m_arranged;
}

ImageBrowserItemStore::ItemList ImageBrowserItemStore::arrangedObjects() const
{
    // The copy lets a caller keep the list while the store rebuilds its own, but the pointers in
    // it stay unowned.
    const std::vector<QAVO_ImageURL*>& list = arranged();
    return ItemList(list.cbegin(), list.cend());
}

QList<QUrl> ImageBrowserItemStore::arrangedObjectsURLs() const
{
    QList<QUrl> urls;
    for (const QAVO_ImageURL* item : arranged())
        urls.append(item->URL());
    return urls;
}

const std::vector<QAVO_ImageURL*>& ImageBrowserItemStore::arrangedExtra() const
{
    // There is no filter step here, so the sorted entries are not kept and only the finished list
    // is cached.
    if (!m_arrangedExtraValid) {
        std::vector<Entry*> entries;
        entries.reserve(size_t(m_extra.size()));
        for (const std::shared_ptr<Entry>& entry : m_extra)
            entries.push_back(entry.get());
        sortEntries(entries);
        m_arrangedExtra.clear();
        for (const Entry* entry : entries)
            m_arrangedExtra.push_back(entry->item.get());
        m_arrangedExtraValid = true;
    }
    return m_arrangedExtra;
}

ImageBrowserItemStore::ItemList ImageBrowserItemStore::imagesExtra() const
{
    const std::vector<QAVO_ImageURL*>& list = arrangedExtra();
    return ItemList(list.cbegin(), list.cend());
}

ImageBrowserItemStore::ItemList ImageBrowserItemStore::sortedUnion() const
{
    std::vector<Entry*> entries;
    QSet<const QAVO_ImageURL*> seen;
    for (QAVO_ImageURL* item : arranged()) {
        if (!seen.contains(item)) {
            seen.insert(item);
            entries.push_back(entryFor(item));
        }
    }
    // Extra items are added without the filter, so an item in both tables that the filter keeps
    // out of the arranged list still appears through its extra entry. The set keeps an item in
    // both from appearing twice.
    for (const std::shared_ptr<Entry>& entry : m_extra) {
        if (!seen.contains(entry->item.get())) {
            seen.insert(entry->item.get());
            entries.push_back(entry.get());
        }
    }
    sortEntries(entries);
    ItemList list;
    list.reserve(qsizetype(entries.size()));
    for (const Entry* entry : entries)
        list.append(entry->item.get());
    return list;
}

ImageBrowserItemStore::ItemList ImageBrowserItemStore::imagesAll() const
{
    // Without extra items the cached arrangement serves as it is, which spares the second sort in
    // sortedUnion().
    if (m_extra.isEmpty())
        return arrangedObjects();
    if (!arranged().empty())
        return sortedUnion();
    // Only extra items: in no particular order.
    ItemList list;
    for (const std::shared_ptr<Entry>& entry : m_extra)
        list.append(entry->item.get());
    return list;
}

ImageBrowserItemStore::ItemList ImageBrowserItemStore::imagesAllUnfiltered() const
{
    std::vector<const Entry*> entries;
    QSet<const QAVO_ImageURL*> seen;
    // The main table goes first, so an item in both tables is represented by its main entry.
    for (const auto* table : {&m_items, &m_extra}) {
        for (const std::shared_ptr<Entry>& entry : *table) {
            if (!seen.contains(entry->item.get())) {
                seen.insert(entry->item.get());
                entries.push_back(entry.get());
            }
        }
    }
    // Newest first, whatever sort order is chosen: by the date first added, then the date added,
    // then the path. Undated items carry the smallest value and end up last.
    std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) {
        if (a->addedFirst != b->addedFirst)
            return a->addedFirst > b->addedFirst;
        if (a->added != b->added)
            return a->added > b->added;
        return a->path < b->path;
    });
    ItemList list;
    list.reserve(qsizetype(entries.size()));
    for (const Entry* entry : entries)
        list.append(entry->item.get());
    return list;
}

ImageBrowserItemStore::ItemList ImageBrowserItemStore::imageItemsFilteredByPredicates(const QList<Predicate>& predicates) const
{
    const ItemList all = imagesAll();
    if (predicates.isEmpty())
        return all;
    ItemList list;
    for (QAVO_ImageURL* item : all) {
        // An item must pass every predicate, and an empty predicate counts as passed, so the
        // results of the predicate methods can be handed in unchecked.
        if (std::all_of(predicates.cbegin(), predicates.cend(), [item](const Predicate& p) { return !p || p(item); }))
            list.append(item);
    }
    return list;
}

ImageBrowserItemStore::ItemList ImageBrowserItemStore::imageItemsForURLs(const QList<QUrl>& urls) const
{
    // The result follows the order of imagesAll(), not that of the URLs. A repeated URL adds
    // nothing, and URLs without a matching item are left out silently.
    const QSet<QUrl> wanted(urls.cbegin(), urls.cend());
    ItemList list;
    for (QAVO_ImageURL* item : imagesAll()) {
        if (wanted.contains(item->URL()))
            list.append(item);
    }
    return list;
}

// ---- The n-up display --------------------------------------------------------------------------

quint64 ImageBrowserItemStore::countOfNUpImages(quint64 rows, quint64 columns)
{
    // Zero rows or columns count as one, so 0 by 3 gives 3 places and the result is at least 1 for
    // ordinary grid sizes.
    return std::max<quint64>(rows, 1) * std::max<quint64>(columns, 1);
}

// Adds waiting photos to the display and removes none; the answer tells whether any was added.
// With 4 places, 6 photos and 4 already shown, the allowance starts at 3 and position 4 has to
// wait. Once the oldest photo has been shown longer than the duration, the allowance is 4:
// position 4 comes in, and position 5 waits for the next photo to finish its time.
bool ImageBrowserItemStore::admitNUpImages(const QList<Item>& newestFirst, quint64 places, double duration,
                                           const std::function<double(QAVO_ImageURL*)>& displayedTime,
                                           std::optional<QList<Item>>& shown)
{
    const qsizetype count = newestFirst.size();
    // The highest position that may be shown, counted from 0. The subtraction is signed, so 0
    // places give -1, which admits nothing until a photo's time is up.
    qint64 allowance = qint64(places) - 1;
    if (count != 0 && !shown)
        shown = QList<Item>();
    bool changed = false;
    for (qsizetype p = 0; p < count; ++p) {
        // The list is newest first, so counting from its end visits the oldest photo first, and
        // photos are admitted in the order they arrived.
        const Item& item = newestFirst.at(count - 1 - p);
        const double shownFor = displayedTime(item.get());
        Logger::verbose(QStringLiteral("updateNUpImages idx %1 img (%2) has been displayed for %3")
                            .arg(p)
                            .arg(Logger::escaped(item->title()), QString::number(shownFor, 'f', 1)));
        if (shownFor > duration)
            ++allowance;
        // The size of the shown list is the next position to fill, so positions below it were
        // admitted earlier and are passed over. Putting the photo in front keeps the shown list
        // newest first.
        if (p <= allowance && shown && shown->size() <= p) {
            shown->prepend(item);
            changed = true;
        }
    }
    return changed;
}
