#pragma once

#include "QAVO_ImageURL.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The image browser's item store and the lists it derives: every item of the shown folder by its
// file path, the extra items of the second section, the white and black lists, the filters (customer
// and its group codes or multi-code members, name filter, viewable types, date range, camera-card
// group) and the sort order.
//
// Each item's matching and sorting keys (folded file name, collation key, dates, type) are computed
// once when it enters the store. The sorted order of all items is kept between changes of the sort
// order, and the arranged list is filtered anew from it only after an input changed; reading it is
// free otherwise. Every change that can alter what the grid shows emits arrangementChanged().
// Main thread only.
class ImageBrowserItemStore : public QObject
{
    Q_OBJECT
public:
    using Item = QAVO_ImageURLPtr;
    using ItemList = QList<QAVO_ImageURL*>;
    // A test of one item; an empty function stands for "no predicate".
    using Predicate = std::function<bool(const QAVO_ImageURL* item)>;

    // sortOrderImages
    enum SortOrder : int { SortByName = 0, SortByDateCaptured = 1, SortByDateModified = 2, SortByDateAdded = 3 };
    // The hot-folder type whose photos come from camera cards.
    static constexpr int kHotFolderIndexCameraCard = 3;

    explicit ImageBrowserItemStore(QObject* parent = nullptr);
    ~ImageBrowserItemStore() override;

    // ---- The store: items by file path.
    // Inserts (or replaces) the item under its file's path.
    void insertItem(const Item& item);
    void insertItems(const QList<Item>& items);
    bool removeItemForPath(const QString& path);
    void removeAllItems();
    Item itemForPath(const QString& path) const;
    bool containsPath(const QString& path) const;
    qsizetype countOfItems() const;
    // Extra items: shown in a second section, never filtered.
    void insertExtraItem(const Item& item);
    bool removeExtraItemForPath(const QString& path);
    void removeAllExtraItems();
    Item extraItemForPath(const QString& path) const;
    qsizetype countOfExtraItems() const;
    // True when the item (the object itself) is held as an item or an extra item.
    bool holds(const QAVO_ImageURL* item) const;

    // ---- Filter inputs. Setting an unchanged value changes nothing.
    void setImagesWhitelist(const QSet<const QAVO_ImageURL*>& items);
    QSet<const QAVO_ImageURL*> imagesWhitelist() const { return m_whitelist; }
    void setImagesBlacklist(const QSet<const QAVO_ImageURL*>& items);
    QSet<const QAVO_ImageURL*> imagesBlacklist() const { return m_blacklist; }
    void setFilterImages(const QString& text);
    QString filterImages() const { return m_filterImages; }
    // Both ends set, or no date range.
    void setDateRange(const QDateTime& start, const QDateTime& end);
    QDateTime dateRangeStart() const { return m_dateRangeStart; }
    QDateTime dateRangeEnd() const { return m_dateRangeEnd; }
    void setCameraCardImportGroup(qint64 group);
    qint64 cameraCardImportGroup() const { return m_cameraCardImportGroup; }
    void setHotFolderIndex(int index);
    int hotFolderIndex() const { return m_hotFolderIndex; }
    // 0 every image, 1 every image but camera raw files, 2 JPEG files only; other values change
    // nothing.
    void setSelectedTagViewableImageType(int tag);
    int selectedTagViewableImageType() const { return m_selectedTagViewableImageType; }
    QHash<QString, bool> viewableContentTypes() const { return m_viewableContentTypes; }
    QStringList allowedFileTypes() const { return m_allowedFileTypes; }
    bool hasViewableContentType(const QString& type) const;
    void setUseFirstUnderscoreSorting(bool on);
    bool useFirstUnderscoreSorting() const { return m_useFirstUnderscoreSorting; }
    void setCustomerOrderMode(bool on);
    bool customerOrderMode() const { return m_customerOrderMode; }
    // The intake's base-name tag (kept without "_" and blanks, as the intake puts it into names).
    void setBaseNameTag(const QString& tag);
    // Whether the intake puts the tag between customer name and photo number: in customer order
    // mode with a tag.
    bool photoNamesCarryTag() const { return m_customerOrderMode && !m_baseNameTag.isEmpty(); }
    void setPreviewImagesMode(bool on);
    bool previewImagesMode() const { return m_previewImagesMode; }
    void setGroupCodeMode(bool on);
    bool groupCodeMode() const { return m_groupCodeMode; }
    void setMultiCodeMode(bool on);
    bool multiCodeMode() const { return m_multiCodeMode; }
    void setCustomerName(const QString& name);
    QString customerName() const { return m_customerName; }
    void setGroupCodesCurrent(const QStringList& codes);
    QStringList groupCodesCurrent() const { return m_groupCodesCurrent; }
    void setMultiCodeMembers(const QStringList& members);
    QStringList multiCodeMembers() const { return m_multiCodeMembers; }

    // ---- Sort inputs.
    void setSortOrderImages(int order);
    int sortOrderImages() const { return m_sortOrderImages; }
    void setIsAscendingSortImages(bool ascending);
    bool isAscendingSortImages() const { return m_isAscendingSortImages; }

    // ---- Predicates, for callers that filter lists of their own.
    // The customer's photos (ImageBrowserViewController::foldedFileNameBelongsToCustomer): "<name>_<digits>"
    // (with the tag between them while names carry it) or "<name>" before the extension with
    // first-underscore sorting, else "<name>" alone; case and diacritics ignored, the name taken
    // literally. Empty for an empty name.
    Predicate namePredicate(const QString& name) const;
    // Whitelisted items, or the photos of the customer and of its group codes or members. Empty when
    // there is nothing to test.
    Predicate predicateCustomerName() const;
    // Photos of nobody in the session whose names begin with a digit or "+".
    Predicate predicateVisualSearcher() const;
    // The name filter: its text anywhere in the file name ("*" and "?" are wildcards). Empty without
    // a filter.
    Predicate predicateFilterLastPathComponent() const;
    Predicate predicateImageFormat() const;
    // Created between both ends, both included; empty unless both ends are set.
    Predicate predicateDateRange() const;
    // The arranged list's filter as one predicate.
    Predicate predicateImages() const;

    // ---- Lists. Each answers a new list the caller may keep.
    // The items in no order.
    ItemList images() const;
    // The main section: the items that pass predicateImages(), in the sort order.
    const std::vector<QAVO_ImageURL*>& arranged() const;
    ItemList arrangedObjects() const;
    QList<QUrl> arrangedObjectsURLs() const;
    qsizetype countOfArrangedImages() const { return qsizetype(arranged().size()); }
    // The second section: the extra items in the sort order.
    const std::vector<QAVO_ImageURL*>& arrangedExtra() const;
    ItemList imagesExtra() const;
    // Both sections as one list (see imagesAll in the browser).
    ItemList imagesAll() const;
    // Every item and extra item, newest first (dateAddedFirst, then dateAdded, descending).
    ItemList imagesAllUnfiltered() const;
    // imagesAll() through the conjunction of the predicates (all of it for none).
    ItemList imageItemsFilteredByPredicates(const QList<Predicate>& predicates) const;
    ItemList imageItemsForURLs(const QList<QUrl>& urls) const;
    // The shared pointer of a held item (item or extra item), null for others.
    Item sharedItem(const QAVO_ImageURL* item) const;
    // Whether item `a` comes before `b` in the sort order (both must be held).
    bool sortsBefore(const QAVO_ImageURL* a, const QAVO_ImageURL* b) const;

    // ---- The fixed-duration n-up display.
    // rows × columns, 0 counted as 1.
    static quint64 countOfNUpImages(quint64 rows, quint64 columns);
    // One pass of the n-up update over `newestFirst`: the oldest `places` are admitted, and one more
    // for every item shown longer than `duration` seconds; admitted items go to the front of `shown`
    // (made when null and the list is not empty). Answers whether `shown` changed.
    static bool admitNUpImages(const QList<Item>& newestFirst, quint64 places, double duration,
                               const std::function<double(QAVO_ImageURL*)>& displayedTime,
                               std::optional<QList<Item>>& shown);

Q_SIGNALS:
    // The arranged list, its count or the extra items may have changed.
    void arrangementChanged();

private:
    struct Entry;
    Entry* entryFor(const QAVO_ImageURL* item) const;
    void itemsChanged(bool extra);
    void filterChanged();
    void sortChanged();
    // The customer, its codes or their modes changed: the folded names are made again.
    void customerChanged();
    bool passes(const Entry& entry) const;
    bool viewable(const Entry& entry) const;
    bool matchesCustomer(const Entry& entry) const;
    bool matchesName(const QString& folded, const QString& foldedName) const;
    bool lessThan(const Entry* a, const Entry* b) const;
    void sortEntries(std::vector<Entry*>& entries) const;
    std::unique_ptr<Entry> makeEntry(const Item& item) const;
    // One entry per item (none for a null item), in the items' order.
    std::vector<std::unique_ptr<Entry>> makeEntries(const QList<Item>& items) const;
    // Fewer items are not worth handing to other threads; more threads than this only wait for
    // the disk and for each other.
    static constexpr qsizetype kEntriesMadeInPlace = 32;
    static constexpr int kMaxEntryWorkers = 8;
    QStringList customerFoldedNames() const;
    ItemList sortedUnion() const;

    QHash<QString, std::shared_ptr<Entry>> m_items;
    QHash<QString, std::shared_ptr<Entry>> m_extra;
    QHash<const QAVO_ImageURL*, Entry*> m_entryOfItem;

    // Derived, rebuilt on demand.
    mutable std::vector<Entry*> m_sorted;        // every item in the sort order
    mutable bool m_sortedValid = false;
    mutable std::vector<QAVO_ImageURL*> m_arranged;
    mutable bool m_arrangedValid = false;
    mutable std::vector<QAVO_ImageURL*> m_arrangedExtra;
    mutable bool m_arrangedExtraValid = false;
    mutable quint64 m_viewableGeneration = 1;

    QSet<const QAVO_ImageURL*> m_whitelist;
    QSet<const QAVO_ImageURL*> m_blacklist;
    QString m_filterImages;
    QString m_filterFolded;
    QString m_filterPattern;   // set only when the filter holds wildcards
    QDateTime m_dateRangeStart;
    QDateTime m_dateRangeEnd;
    qint64 m_cameraCardImportGroup = 0;
    int m_hotFolderIndex = -1;
    int m_selectedTagViewableImageType = -1;
    QHash<QString, bool> m_viewableContentTypes;
    QStringList m_allowedFileTypes;
    bool m_useFirstUnderscoreSorting = false;
    QString m_baseNameTag;
    bool m_customerOrderMode = false;
    bool m_previewImagesMode = false;
    bool m_groupCodeMode = false;
    bool m_multiCodeMode = false;
    QString m_customerName;
    QStringList m_groupCodesCurrent;
    QStringList m_multiCodeMembers;
    QStringList m_customerFolded;   // folded names of the customer part, empty names left out
    int m_sortOrderImages = SortByDateCaptured;
    bool m_isAscendingSortImages = true;
};
