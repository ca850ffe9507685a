/*
 * Tests the grid widget without its controller, using a scripted data source and plain widgets as
 * cells: cell reuse, flow layout, selection by mouse and keyboard, and dragging. GridFixture sets
 * up a visible grid of fixed size, and load() connects the source, which makes the grid lay itself
 * out at once. Counts, sizes and insets therefore have to be set before load() or be followed by
 * reloadData(). The source answers from its public fields and records what the grid proposed, so a
 * test can compare the question with the outcome.
 */
#include "ImageBrowserGrid.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Plain widgets for cells: the grid must take any widget.
class CountingSource : public ImageBrowserGridDataSource
{
public:
    // One entry per section. The default of 1000 items is far more than a view can show, which the
    // reuse test depends on.
    std::vector<int> counts{1000};
    QSizeF size{100, 100};
    QSizeF header;
    QMarginsF inset;
    // Counts requests, not widgets: a reused cell counts again here but not in the grid's
    // countOfMadeItems().
    int cellRequests = 0;
    bool refuseSelection = false;
    // These hold the last proposal only. Clear them before an action to tell a new proposal from
    // an old one.
    ImageBrowserIndexPathSet proposedSelect, proposedDeselect;
    ImageBrowserIndexPathSet dragBegan;
    // Set by the drag runner of the test, not by this source.
    bool draggingSeenByRunner = false;
    int dragEnded = 0;

    int numberOfSections(ImageBrowserGrid*) override { return int(counts.size()); }
    int numberOfItemsInSection(ImageBrowserGrid*, int section) override { return counts[size_t(section)]; }
    QWidget* itemForIndexPath(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path) override
    {
        ++cellRequests;
        // The widget may have served another item before, so both properties are written on each
        // request; otherwise it would still carry the old item's numbers.
        QWidget* cell = grid->makeItem(QStringLiteral("plain"), path);
        cell->setProperty("section", path.section);
        cell->setProperty("item", path.item);
        return cell;
    }
    QSizeF sizeForItem(ImageBrowserGrid*, const ImageBrowserIndexPath&) override { return size; }
    QMarginsF insetForSection(ImageBrowserGrid*, int) override { return inset; }
    QSizeF referenceSizeForHeader(ImageBrowserGrid*, int) override { return header; }
    ImageBrowserIndexPathSet shouldSelect(ImageBrowserGrid*, const ImageBrowserIndexPathSet& paths) override
    {
        proposedSelect = paths;
        // The grid selects what is returned, so an empty set refuses the whole proposal.
        return refuseSelection ? ImageBrowserIndexPathSet{} : paths;
    }
    ImageBrowserIndexPathSet shouldDeselect(ImageBrowserGrid*, const ImageBrowserIndexPathSet& paths) override
    {
        proposedDeselect = paths;
        return paths;
    }
    QUrl pasteboardWriterForItem(ImageBrowserGrid*, const ImageBrowserIndexPath& path) override
    {
        // The name carries the path, so {0, 3} gives /photos/0_3.jpg and a test can tell from a
        // URL which item it came from.
        return QUrl::fromLocalFile(QStringLiteral("/photos/%1_%2.jpg").arg(path.section).arg(path.item));
    }
    void draggingSessionWillBegin(ImageBrowserGrid*, const ImageBrowserIndexPathSet& paths) override { dragBegan = paths; }
    void draggingSessionEnded(ImageBrowserGrid*, Qt::DropAction) override { ++dragEnded; }
};

struct GridFixture
{
    QWidget superview;
    ImageBrowserGrid* grid = new ImageBrowserGrid(&superview);
    CountingSource source;

    GridFixture(QSize size, ImageBrowserGrid::ScrollDirection direction)
    {
        // A bar would narrow the view: 400 wide holds four columns of 100, and anything less holds
        // only three.
        grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid->setScrollDirection(direction);
        // Has to come before load(), since the source asks for "plain" cells as soon as the grid
        // lays out.
        grid->registerItemMaker(QStringLiteral("plain"), [](QWidget* parent) { return new QWidget(parent); });
        superview.resize(size);
        grid->setGeometry(QRect(QPoint(0, 0), size));
        superview.show();
    }
    void load()
    {
        grid->setDataSource(&source);
    }
    QPoint centreOf(ImageBrowserIndexPath path) const
    {
        // Frames are in content coordinates and mouse events in viewport ones, so the scroll
        // offset is taken off. Item 5 in four columns has frame (100, 110, 100, 100) and centre
        // (150, 160); scrolled down by 50 it is clicked at (150, 110). The path must exist, as the
        // frame is used unchecked.
        return grid->frameForItem(path)->center().toPoint() - grid->visibleRect().topLeft().toPoint();
    }
};

} // namespace

TEST(ImageBrowserGrid, OnlyTheCellsOnScreenExistAndScrolledOutOnesAreReused)
{
    GridFixture fixture({400, 300}, ImageBrowserGrid::ScrollDirection::Vertical);
    fixture.load();
    ImageBrowserGrid* grid = fixture.grid;
    // 4 columns of 100; rows every 110 (line spacing 10): rows 0-2 meet the 300 high view.
    EXPECT_EQ(grid->visibleItems().size(), 12);
    EXPECT_EQ(fixture.source.cellRequests, 12);

    const int made = grid->countOfMadeItems();
    // 37 does not divide the row distance of 110, so the view stops at many different offsets
    // within a row.
    for (int offset = 0; offset <= grid->verticalScrollBar()->maximum(); offset += 37)
        grid->verticalScrollBar()->setValue(offset);
    // The loop can stop short of the end: the maximum is 27490 - 300 = 27190, and the last
    // multiple of 37 is 27158.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    // Every item was asked for once it came on screen, through a handful of cells.
    EXPECT_GE(fixture.source.cellRequests, 1000);
    // Eight more cells are two more rows of four, against 1000 items scrolled past.
    EXPECT_LE(grid->countOfMadeItems(), made + 8);
    // At most four rows meet the view: at offset 90 these start at 0, 110, 220 and 330, which
    // makes 16 cells.
    EXPECT_LE(grid->visibleItems().size(), 16);
    // The cells on screen stand where their items are.
    for (const ImageBrowserIndexPath& path : grid->indexPathsForVisibleItems()) {
        QWidget* cell = grid->itemAtIndexPath(path);
        EXPECT_EQ(cell->property("item").toInt(), path.item);
        EXPECT_TRUE(cell->isVisible());
        // A cell's geometry is relative to the viewport, so the scroll offset is added before it
        // is compared with the content frame.
        EXPECT_EQ(QRectF(cell->geometry()).translated(grid->visibleRect().topLeft()), *grid->frameForItem(path));
    }
    // 1000 items in fours make 250 rows with 249 gaps between them and none after the last: 27490.
    EXPECT_EQ(grid->contentSize().height(), 250 * 100 + 249 * 10);
}

TEST(ImageBrowserGrid, FlowLayoutPlacesHeadersInsetsAndSectionsAlongTheScrollDirection)
{
    struct Case
    {
        // Lines lie 10 apart along the scroll direction, while items within a line touch. A header
        // uses only its extent along that direction: 40 wide in the strip, 100 high in the
        // vertical grid.
        ImageBrowserGrid::ScrollDirection direction;
        ImageBrowserIndexPath path;
        QRectF frame;
    };
    using enum ImageBrowserGrid::ScrollDirection;
    // Items 140 square in a 400 x 300 view, header 40 x 100, inset right 23 (bottom 5 across the strip).
    const Case cases[] = {
        // The strip: columns of two (a third would end at 420), the second section after the first.
        {Horizontal, {0, 0}, {40, 0, 140, 140}},
        {Horizontal, {0, 1}, {40, 140, 140, 140}},
        {Horizontal, {0, 2}, {190, 0, 140, 140}},
        {Horizontal, {1, 0}, {40 + 140 + 10 + 140 + 23 + 40, 0, 140, 140}},
        // A vertical grid: rows of two (the right inset leaves 377), under a 100 high header.
        {Vertical, {0, 0}, {0, 100, 140, 140}},
        {Vertical, {0, 1}, {140, 100, 140, 140}},
        {Vertical, {0, 2}, {0, 250, 140, 140}},
        {Vertical, {1, 0}, {0, 100 + 140 + 10 + 140 + 5 + 100, 140, 140}},
    };
    for (const Case& c : cases) {
        GridFixture fixture({400, 300}, c.direction);
        // Three items leave the second line half full, and the next section still starts after
        // that whole line: at x = 393 in the strip and at y = 495 in the vertical grid.
        fixture.source.counts = {3, 2};
        fixture.source.size = {140, 140};
        fixture.source.header = {40, 100};
        fixture.source.inset = c.direction == Horizontal ? QMarginsF(0, 0, 23, 0) : QMarginsF(0, 0, 23, 5);
        fixture.load();
        EXPECT_EQ(*fixture.grid->frameForItem(c.path), c.frame) << c.path.section << "," << c.path.item;
        // An item outside its section has no frame, rather than an empty one.
        EXPECT_FALSE(fixture.grid->frameForItem({c.path.section, 99}).has_value());
    }
}

TEST(ImageBrowserGrid, ClicksAskTheDataSourceBeforeTheSelectionChanges)
{
    GridFixture fixture({400, 300}, ImageBrowserGrid::ScrollDirection::Vertical);
    fixture.load();
    ImageBrowserGrid* grid = fixture.grid;
    QList<ImageBrowserIndexPathSet> announced;
    QObject::connect(grid, &ImageBrowserGrid::selectionIndexPathsChanged, grid,
                     [&](const ImageBrowserIndexPathSet& paths) { announced.append(paths); });

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, fixture.centreOf({0, 1}));
    EXPECT_EQ(fixture.source.proposedSelect, ImageBrowserIndexPathSet({{0, 1}}));
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 1}}));
    // A plain QWidget has no selection method, so the grid passes the state to its cells as a
    // dynamic property.
    EXPECT_TRUE(grid->itemAtIndexPath({0, 1})->property("selected").toBool());

    // A click on the one selected item offers it again, and the selection stays as it is.
    fixture.source.proposedSelect.clear();
    const qsizetype announcedBefore = announced.size();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, fixture.centreOf({0, 1}));
    EXPECT_EQ(fixture.source.proposedSelect, ImageBrowserIndexPathSet({{0, 1}}));
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 1}}));
    // Offering the item again is not a change, so no signal goes out.
    EXPECT_EQ(announced.size(), announcedBefore);

    // A plain click elsewhere offers the old one for deselection; Ctrl adds and removes.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, fixture.centreOf({0, 2}));
    EXPECT_EQ(fixture.source.proposedDeselect, ImageBrowserIndexPathSet({{0, 1}}));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, fixture.centreOf({0, 5}));
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 2}, {0, 5}}));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, fixture.centreOf({0, 2}));
    // The selection was items 2 and 5; Ctrl on a selected item takes out that one alone.
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 5}}));
    EXPECT_FALSE(grid->itemAtIndexPath({0, 2})->property("selected").toBool());

    // A refused proposal changes nothing; the arrows walk on from the selection.
    fixture.source.refuseSelection = true;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, fixture.centreOf({0, 7}));
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 5}}));
    fixture.source.refuseSelection = false;
    QTest::keyClick(grid, Qt::Key_Right);
    // The refused item 7 left no trace: Right steps from 5 to 6 and replaces the selection.
    EXPECT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 6}}));
    EXPECT_EQ(announced.last(), ImageBrowserIndexPathSet({{0, 6}}));

    // A reload keeps only what is still there.
    fixture.source.counts = {3};
    grid->reloadData();
    // Item 6 was selected, and only items 0 to 2 are left after the reload.
    EXPECT_TRUE(grid->selectionIndexPaths().isEmpty());
}

TEST(ImageBrowserGrid, DraggingCarriesTheFilesAsAUriList)
{
    GridFixture fixture({400, 300}, ImageBrowserGrid::ScrollDirection::Vertical);
    fixture.load();
    ImageBrowserGrid* grid = fixture.grid;
    QStringList formats;
    QList<QUrl> urls;
    // Stands in for the blocking drag loop of the platform. The formats and URLs are copied out
    // here, while the drag and its data exist.
    grid->setDragRunner([&](QDrag* drag) {
        formats = drag->mimeData()->formats();
        urls = drag->mimeData()->urls();
        fixture.source.draggingSeenByRunner = grid->isDragging();
        return Qt::CopyAction;
    });
    grid->selectItems({{0, 3}, {0, 4}});
    // Pressing on a selected item and moving drags the whole selection.
    const QPoint from = fixture.centreOf({0, 3});
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, from);
    // 30 pixels is beyond Qt's usual start distance of 10. A move names no changed button but
    // reports the left one as held, which sets a drag apart from plain hovering. From (350, 50) it
    // ends at (380, 50), still over item 3.
    QMouseEvent move(QEvent::MouseMove, from + QPoint(30, 0), grid->viewport()->mapToGlobal(from + QPoint(30, 0)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // Handled before sendEvent() returns, so the whole drag has run by the time the button is
    // released.
    QApplication::sendEvent(grid->viewport(), &move);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, from + QPoint(30, 0));

    EXPECT_TRUE(formats.contains(QStringLiteral("text/uri-list")));
    // The URLs follow the order of the index paths, whichever item was pressed.
    EXPECT_EQ(urls, QList<QUrl>({QUrl::fromLocalFile(QStringLiteral("/photos/0_3.jpg")),
                                 QUrl::fromLocalFile(QStringLiteral("/photos/0_4.jpg"))}));
    EXPECT_EQ(fixture.source.dragBegan, ImageBrowserIndexPathSet({{0, 3}, {0, 4}}));
    EXPECT_TRUE(fixture.source.draggingSeenByRunner);
    // The release that follows the drag must not end the session a second time.
    EXPECT_EQ(fixture.source.dragEnded, 1);
    EXPECT_FALSE(grid->isDragging());
}
