#pragma once

#include "ImageBrowserViewController.h"
#include "PopoverHostedViewController.h"
#include "QAVO_ImageURL.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QUrl>

#include <functional>
#include <map>
#include <optional>

class QLabel;
class QScrollArea;
class QSpinBox;

// The visual searcher: a popover in which the operator finds a customer's photos by sight. It shows
// every photo of a folder tree as a grid of thumbnails, oldest first, narrows them to a range of
// creation dates, and hands the photo the operator adds (or all photos of that customer) to the
// image browser. Main thread only.
class VisualSearcher : public PopoverHostedViewController
{
    Q_OBJECT
    Q_PROPERTY(QString titleOfWindow READ titleOfWindow NOTIFY titleOfWindowChanged)
public:
    static const QString kPrefVisualSearchCountRowsKey;      // "prefVisualSearchCountRows"
    static const QString kPrefVisualSearchCountColumnsKey;   // "prefVisualSearchCountColumns"
    static constexpr qint64 kDefaultCountRows = 3;
    static constexpr qint64 kDefaultCountColumns = 4;
    // Answers of the "Add all images for this customer?" alert.
    static constexpr qint64 kAnswerAll = 1;
    static constexpr qint64 kAnswerCancel = 0;
    static constexpr qint64 kAnswerJustThisImage = -1001;
    // A folder tree gives the searcher at most this many photos; the rest are left out (logged).
    // Every photo becomes an image item, which reads the photo's settings record.
    static constexpr int kMaxImageItems = 20000;
    static int maxImageItems();
    static void setMaxImageItems(int count);   // for tests; 0 or less restores kMaxImageItems
    // The grid's flow layout: the item size it starts from and the right inset of its one section.
    static constexpr double kInitialItemEdge = 200;
    static constexpr int kSectionInsetRight = 23;

    // What the grid layout reads of the searcher's class.
    static bool qavoPreviewerMode() { return true; }
    static bool useFixedThumbnailAspectRatio() { return false; }
    static double fixedThumbnailAspectRatio() { return 4.0 / 3.0; }

    // A filter of image items; a null item is refused.
    using Predicate = std::function<bool(const QAVO_ImageURL* item)>;
    // Makes the grid's view of one photo (its 1-based `index`); `onDoubleClick` is its add request.
    // Unset, the grid makes a QAVO_VisualSearchItem.
    using ItemMaker = std::function<QWidget*(QWidget* parent, const QAVO_ImageURLPtr& item, qint64 index,
                                             std::function<void()> onDoubleClick)>;
    // The creation date of a photo file (invalid when the file system keeps none).
    using CreationDateReader = std::function<QDateTime(const QAVO_ImageURL& item)>;

    Q_INVOKABLE explicit VisualSearcher(QWidget* parent = nullptr);
    ~VisualSearcher() override;

    // Opens a searcher beside `host` for the browser on `folder` (what the visual-search buttons do).
    static void showForBrowser(QWidget* host, ImageBrowserViewController* browser, const QUrl& folder);

    // The customer a photo belongs to by its file name: the name without its extension and without
    // a trailing "_<digits>", up to the first character that is no letter or digit. Empty for none.
    static QString customerNameForFileName(const QString& fileName);
    // The grid's item size for `rows` by `columns` (0 or less counting as 1) in a superview frame of
    // `frame` (none without a superview), `extra` being the vertical room of insets and scroller.
    static QSizeF itemSizeFor(const std::optional<QSizeF>& frame, double extra, qint64 rows, qint64 columns);
    static QDateTime distantPast();
    static QDateTime distantFuture();
    // Where creation dates come from (the file's birth time unless replaced; an empty reader
    // restores that).
    static void setCreationDateReader(CreationDateReader reader);
    static QDateTime creationDateOf(const QAVO_ImageURL& item);

    // ---- The folder and its photos
    QUrl urlDirectory() const { return m_urlDirectory; }
    // Loads every photo of the folder tree, ascending by creation date, and resets the date range.
    void setUrlDirectory(const QUrl& folder);
    ImageBrowserViewController* ibvc() const { return m_ibvc; }
    void setIbvc(ImageBrowserViewController* browser) { m_ibvc = browser; }
    const QList<QAVO_ImageURLPtr>& imageItems() const { return m_imageItems; }
    quint64 countOfImageItems() const { return quint64(m_imageItems.size()); }
    quint64 countOfArrangedObjects() const { return m_countOfArrangedObjects; }

    // ---- Filters
    QDateTime dateRangeStart() const { return m_dateRangeStart; }
    void setDateRangeStart(const QDateTime& date);
    QDateTime dateRangeEnd() const { return m_dateRangeEnd; }
    void setDateRangeEnd(const QDateTime& date);
    QDateTime dateRangeMin() const { return m_dateRangeMin; }
    void setDateRangeMin(const QDateTime& date) { m_dateRangeMin = date; }
    QDateTime dateRangeMax() const { return m_dateRangeMax; }
    void setDateRangeMax(const QDateTime& date) { m_dateRangeMax = date; }
    Predicate predicateCustom() const { return m_predicateCustom; }
    void setPredicateCustom(Predicate predicate);
    // None unless both dates are set; else items created within the range, both ends included
    // (an item without a creation date passes).
    Predicate predicateDateRange() const;
    Predicate filterPredicate() const;
    // The photos that pass the filter (sets countOfArrangedObjects).
    QList<QAVO_ImageURLPtr> arrangedObjects();
    // "Showing 3 (of 9 total) images" while the filter hides some, else "9 images".
    QString titleOfWindow() const;

    // ---- The grid
    qint64 qavoPreviewerModeCountRows() const { return m_countRows; }
    void setQavoPreviewerModeCountRows(qint64 rows);
    qint64 qavoPreviewerModeCountColumns() const { return m_countColumns; }
    void setQavoPreviewerModeCountColumns(qint64 columns);
    QSizeF contentSize() const { return m_contentSize; }
    void setContentSize(const QSizeF& size);
    // The size of every item; the photo at `index` (0-based, if any) is asked for a square
    // thumbnail of the larger side.
    QSizeF sizeForItemAtIndex(qint64 index);
    // A coalesced reload of the grid: once per burst, 0.05 s after the last request.
    void reloadCollectionViewImages();
    // Reloads the grid's data at once (the coalesced reload ends in this).
    void reloadData();
    QScrollArea* collectionView() const { return m_collectionView; }
    // The views the grid shows now, by 0-based index.
    QList<QWidget*> visibleItems() const;
    void setItemMaker(ItemMaker maker) { m_itemMaker = std::move(maker); }

    // The add request of the grid item of `photo`: adds it, or all of its customer's photos, to the
    // image browser (asking first unless the browser shows this very folder).
    void addImage(const QAVO_ImageURLPtr& photo);

    QSize sizeHint() const override;

public Q_SLOTS:
    // Asks for another folder to search.
    void chooseSearchDirectory(QObject* sender = nullptr);
    // Opens the browser's date-range popover on the sender (or on the searcher).
    void filterImagesByDateCreated(QObject* sender = nullptr);

Q_SIGNALS:
    void titleOfWindowChanged(const QString& title);
    void imageItemsChanged();

protected:
    void viewDidLoad() override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Grid;
    friend class Grid;

    void layoutGrid();
    // Rows or columns: the value, its user default and its control.
    void storeCount(qint64& field, const QString& key, QSpinBox* control, qint64 count);
    void updateTitle();
    void removeImageItems(const QList<QAVO_ImageURLPtr>& items);
    QWidget* makeItem(QWidget* parent, int index, const QAVO_ImageURLPtr& item);

    QUrl m_urlDirectory;
    QPointer<ImageBrowserViewController> m_ibvc;
    QList<QAVO_ImageURLPtr> m_imageItems;
    quint64 m_countOfArrangedObjects = 0;
    QDateTime m_dateRangeStart;
    QDateTime m_dateRangeEnd;
    QDateTime m_dateRangeMin;
    QDateTime m_dateRangeMax;
    Predicate m_predicateCustom;
    qint64 m_countRows = kDefaultCountRows;
    qint64 m_countColumns = kDefaultCountColumns;
    QSizeF m_contentSize;
    QSizeF m_itemSize{kInitialItemEdge, kInitialItemEdge};
    ItemMaker m_itemMaker;
    QString m_title;

    // The scene.
    QLabel* m_titleLabel = nullptr;
    QSpinBox* m_rowsBox = nullptr;
    QSpinBox* m_columnsBox = nullptr;
    QScrollArea* m_collectionView = nullptr;
    Grid* m_grid = nullptr;
    // The photos the grid shows, and their views made so far (only the visible ones are kept).
    QList<QAVO_ImageURLPtr> m_shown;
    std::map<int, QWidget*> m_itemViews;
};
