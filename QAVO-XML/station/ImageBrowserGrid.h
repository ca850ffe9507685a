#pragma once

#include <QAbstractScrollArea>
#include <QList>
#include <QMarginsF>
#include <QRectF>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <compare>
#include <functional>
#include <memory>
#include <optional>

class QDrag;
class QMimeData;

// Where an item stands: its section and its number within the section.
struct ImageBrowserIndexPath
{
    int section = 0;
    int item = 0;
    auto operator<=>(const ImageBrowserIndexPath&) const = default;
};
size_t qHash(const ImageBrowserIndexPath& path, size_t seed = 0);
using ImageBrowserIndexPathSet = QSet<ImageBrowserIndexPath>;
// The paths in order: section first, then item.
QList<ImageBrowserIndexPath> sortedIndexPaths(const ImageBrowserIndexPathSet& paths);

class ImageBrowserGrid;

// What the grid asks of whoever fills it: counts, cells, the flow layout's sizes, and whether the
// user may select, deselect and drag. Called on the main thread only.
class ImageBrowserGridDataSource
{
public:
    virtual ~ImageBrowserGridDataSource() = default;

    virtual int numberOfSections(ImageBrowserGrid* grid) = 0;
    virtual int numberOfItemsInSection(ImageBrowserGrid* grid, int section) = 0;
    // The cell of an item about to show, usually from grid->makeItem(identifier, path).
    virtual QWidget* itemForIndexPath(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path) = 0;

    virtual QSizeF sizeForItem(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path);
    virtual QMarginsF insetForSection(ImageBrowserGrid* grid, int section);
    virtual QSizeF referenceSizeForHeader(ImageBrowserGrid* grid, int section);
    // A layout pass asks for every item's size between these two calls: what is the same for all
    // of them can be read once.
    virtual void layoutWillBegin(ImageBrowserGrid* grid);
    virtual void layoutDidEnd(ImageBrowserGrid* grid);

    // The user's changes of the selection: the answer is the part of the proposal that happens.
    virtual ImageBrowserIndexPathSet shouldSelect(ImageBrowserGrid* grid, const ImageBrowserIndexPathSet& paths);
    virtual ImageBrowserIndexPathSet shouldDeselect(ImageBrowserGrid* grid, const ImageBrowserIndexPathSet& paths);

    virtual bool canDrag(ImageBrowserGrid* grid, const ImageBrowserIndexPathSet& paths);
    // The file that a dragged item carries; an empty URL carries nothing.
    virtual QUrl pasteboardWriterForItem(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path);
    virtual void draggingSessionWillBegin(ImageBrowserGrid* grid, const ImageBrowserIndexPathSet& paths);
    virtual void draggingSessionEnded(ImageBrowserGrid* grid, Qt::DropAction action);

    // A cell on screen shows its selection; the default sets its property "selected".
    virtual void setItemSelected(ImageBrowserGrid* grid, QWidget* cell, bool selected);
    // A cell scrolled out and waits for reuse.
    virtual void didEndDisplayingItem(ImageBrowserGrid* grid, QWidget* cell);
};

// A virtualised grid of widget cells in a flow layout: only the cells of items inside the visible
// rectangle exist; a cell that scrolls out is hidden and handed out again by makeItem() for the next
// item of its kind. Items flow in lines across the scroll direction (columns for a horizontal strip,
// rows for a vertical grid), each section after its header and inside its insets.
//
// The selection is the grid's; user clicks and keys go through the data source's shouldSelect and
// shouldDeselect, while selectItems()/deselectItems() change it without asking. The data source
// shows the selection on the cells (setItemSelected). Dragging items puts their files on the drag as
// text/uri-list.
class ImageBrowserGrid : public QAbstractScrollArea
{
    Q_OBJECT
public:
    enum class ScrollDirection { Vertical, Horizontal };
    enum class ScrollPosition { None, NearestHorizontalEdge, NearestVerticalEdge };
    using ItemMaker = std::function<QWidget*(QWidget* parent)>;
    // Runs a prepared drag; the default is QDrag::exec with the copy action.
    using DragRunner = std::function<Qt::DropAction(QDrag* drag)>;

    static constexpr double kDefaultLineSpacing = 10;
    // The dynamic property of a cell that names its kind.
    static const char* const kIdentifierProperty;

    explicit ImageBrowserGrid(QWidget* parent = nullptr);
    ~ImageBrowserGrid() override;

    void setDataSource(ImageBrowserGridDataSource* source);
    ImageBrowserGridDataSource* dataSource() const;

    // ---- Cells
    void registerItemMaker(const QString& identifier, ItemMaker maker);
    bool hasItemMaker(const QString& identifier) const;
    // A hidden cell of this kind for reuse, else a new one; null for an unregistered kind.
    QWidget* makeItem(const QString& identifier, const ImageBrowserIndexPath& path);
    static QString identifierOfItem(const QWidget* cell);
    // The cell showing the item, when it is on screen.
    QWidget* itemAtIndexPath(const ImageBrowserIndexPath& path) const;
    QList<QWidget*> visibleItems() const;
    ImageBrowserIndexPathSet indexPathsForVisibleItems() const;
    // Every cell made so far, shown or waiting for reuse.
    int countOfMadeItems() const;

    // ---- Flow layout
    ScrollDirection scrollDirection() const;
    void setScrollDirection(ScrollDirection direction);
    QSizeF itemSize() const;
    void setItemSize(QSizeF size);
    double minimumInteritemSpacing() const;
    void setMinimumInteritemSpacing(double spacing);
    double minimumLineSpacing() const;
    void setMinimumLineSpacing(double spacing);
    QMarginsF sectionInset() const;
    void setSectionInset(const QMarginsF& inset);
    QSizeF footerReferenceSize() const;
    void setFooterReferenceSize(QSizeF size);

    // Asks the data source again for everything; cells are handed back and made anew.
    void reloadData();
    // Asks the data source again for sizes, insets and headers; the cells on screen keep their items.
    void invalidateLayout();

    int numberOfSections() const;
    int numberOfItemsInSection(int section) const;
    QSizeF contentSize() const;
    // The item's frame in content coordinates; none outside the counts.
    std::optional<QRectF> frameForItem(const ImageBrowserIndexPath& path) const;
    std::optional<ImageBrowserIndexPath> indexPathForItemAt(QPointF viewportPoint) const;
    // The content shown: its top-left is the scroll offset.
    QRectF visibleRect() const;
    void scrollToItems(const ImageBrowserIndexPathSet& paths, ScrollPosition position);
    void scrollRectToVisible(const QRectF& contentRect);

    // ---- Selection
    ImageBrowserIndexPathSet selectionIndexPaths() const;
    void selectItems(const ImageBrowserIndexPathSet& paths, ScrollPosition position = ScrollPosition::None);
    void deselectItems(const ImageBrowserIndexPathSet& paths);
    void deselectAll();

    // ---- Drag
    bool isDragging() const;
    void setDragRunner(DragRunner runner);
    // Starts a drag of these items as the mouse does; returns once the drag has ended.
    void beginDraggingItems(const ImageBrowserIndexPathSet& paths);

Q_SIGNALS:
    void selectionIndexPathsChanged(const ImageBrowserIndexPathSet& paths);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void ensureLayout() const;
    void updateScrollBars();
    void tile();
    void placeCell(QWidget* cell, const QRectF& frame);
    void recycle(const ImageBrowserIndexPath& path);
    void userSelect(const ImageBrowserIndexPath& path, bool toggle);
    void userDeselect(const ImageBrowserIndexPathSet& paths);
    void markCells();

    struct Private;
    std::unique_ptr<Private> d;
};
