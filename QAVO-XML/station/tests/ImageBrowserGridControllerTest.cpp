/*
 * Runs an ImageBrowserGridController against a real grid widget and a fake host, and checks how it
 * turns the host's lists and settings into cells, sizes, selections, marks and reloads. A test
 * builds a Browser, fills its host and, where it needs cells on screen, calls show(), which lays
 * the grid out for the first time. The controller asks the host anew, so a changed list or setting
 * shows with the next reload or direct question. Much of the behaviour hangs on timers:
 * spinUntil() waits for what has to happen, and spinFor() gives time for what must not.
 */
#include "ImageBrowserGridController.h"

#include "CapturedStderr.h"
#include "Fixtures.h"
#include "Logger.h"
#include "QAVO_ImageURL.h"
#include "QAVO_WorkflowItem.h"
#include "SpinUntil.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QScrollBar>
#include <QStyle>

#include <gtest/gtest.h>

using QavoTest::tempPath;

namespace {

// Writes the JPEG only if no file of that name exists yet, so the size counts for the first
// request alone. A test that needs a second size needs a second name.
QAVO_ImageURLPtr photoItem(const QString& name, QSize size = {40, 30})
{
    const QString path = tempPath(QStringLiteral("grid/") + name);
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a function
        // with a result cannot do.
        EXPECT_TRUE(QavoTest::makeJpeg(path, size));
    }
    return QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path));
}

// The number is padded to four digits, so prefix "main" with count 3 gives main_0000.jpg to
// main_0002.jpg. A prefix used by two tests would share its files.
QList<QAVO_ImageURLPtr> photoItems(const QString& prefix, int count)
{
    QList<QAVO_ImageURLPtr> items;
    for (int i = 0; i < count; ++i)
        items.append(photoItem(QStringLiteral("%1_%2.jpg").arg(prefix).arg(i, 4, 10, QLatin1Char('0'))));
    return items;
}

// Owns the items, as the browser's store does.
class FakeHost : public ImageBrowserGridHost
{
public:
    // Tests change this while the grid is alive. gridSettings() hands out a copy, so the
    // controller has to ask again to see the change.
    Settings settings;
    QList<QAVO_ImageURLPtr> arranged, extra, nUp;
    int maxMarked = -1;   // no limit
    int observed = 0;
    QUrl urlImage;
    // Requests are only recorded, in order, so a test can tell one arrangement from two.
    QList<Arrangement> arrangements;

    Settings gridSettings() const override { return settings; }
    const QList<QAVO_ImageURLPtr>& listOf(List list) const
    {
        return list == List::Arranged ? arranged : list == List::Extra ? extra : nUp;
    }
    qsizetype gridCountOf(List list) const override { return listOf(list).size(); }
    // value() gives a null pointer for an index outside the list instead of asserting, so the
    // controller has to cope with a null item, as it does for path {0, 5} in a list of one.
    QAVO_ImageURLPtr gridItemAt(List list, qsizetype index) const override { return listOf(list).value(index); }
    bool gridCanMarkImages() const override
    {
        if (maxMarked < 0)
            return true;
        // Counted afresh from the arranged list on each call, so removing a mark frees a place at
        // once: with a limit of 6, six marks refuse the next one and five allow it.
        int marked = 0;
        for (const QAVO_ImageURLPtr& item : arranged)
            marked += item->marked();
        return marked < maxMarked;
    }
    void gridObserveImageItems() override { ++observed; }
    QUrl gridUrlImage() const override { return urlImage; }
    void gridSetUrlImage(const QUrl& url) override { urlImage = url; }
    void gridArrange(Arrangement arrangement) override { arrangements.append(arrangement); }
};

// A grid of the given size inside a superview of the given size, as the browser holds it.
struct Browser
{
    // Members are destroyed from the last to the first: the controller goes before the superview,
    // which deletes the grid as its child, and the host goes last. The controller holds plain
    // pointers to both, so keep this order.
    FakeHost host;
    QWidget superview;
    ImageBrowserGrid* grid = new ImageBrowserGrid(&superview);
    std::unique_ptr<ImageBrowserGridController> controller;

    Browser(QSize superSize, QSize gridSize, ImageBrowserGrid::ScrollDirection direction = ImageBrowserGrid::ScrollDirection::Horizontal)
    {
        // A visible bar would take room from the viewport and shift the expected sizes. The scroll
        // bar test turns the horizontal one back on.
        grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        grid->setScrollDirection(direction);
        superview.resize(superSize);
        grid->setGeometry(QRect(QPoint(0, 0), gridSize));
        controller = std::make_unique<ImageBrowserGridController>(&host, grid);
    }
    void show()
    {
        // Qt holds back the resize event of a hidden widget until it is shown. Showing first lets
        // the viewport get its real size before the grid reloads.
        superview.show();
        grid->reloadData();
    }
    QAVO_WorkflowItem* cell(ImageBrowserIndexPath path) const
    {
        // Null if the path has no cell on screen, and also if its cell is not a QAVO_WorkflowItem,
        // as in the previewer modes.
        return qobject_cast<QAVO_WorkflowItem*>(grid->itemAtIndexPath(path));
    }
};

} // namespace

TEST(ImageBrowserGridController, SectionsNumberTheirCellsOneBasedAcrossBoth)
{
    // Wide enough for all four cells, which are at most 140 each, so cell() finds them without
    // scrolling.
    Browser browser({1200, 500}, {1200, 400});
    browser.host.arranged = photoItems(QStringLiteral("main"), 3);
    browser.show();
    EXPECT_EQ(browser.grid->numberOfSections(), 1);

    browser.host.extra = {photoItem(QStringLiteral("extra_0.jpg"))};
    browser.grid->reloadData();
    // Fatal, because the lines below dereference a cell of the second section.
    ASSERT_EQ(browser.grid->numberOfSections(), 2);
    EXPECT_EQ(browser.grid->numberOfItemsInSection(1), 1);
    EXPECT_EQ(browser.cell({0, 0})->index(), 1);
    EXPECT_EQ(browser.cell({0, 2})->index(), 3);
    // The numbering runs on from the first section: 3 arranged photos, so the first extra one is 3
    // + 0 + 1 = 4.
    EXPECT_EQ(browser.cell({1, 0})->index(), 4);
    EXPECT_EQ(browser.cell({1, 0})->imageItem(), browser.host.extra.first());
    EXPECT_EQ(ImageBrowserGrid::identifierOfItem(browser.cell({0, 0})), ImageBrowserGridController::kWorkflowItem);

    // The n-up display shows its own list in the first section and nothing in the second.
    browser.host.settings.displayForMinDuration = true;
    browser.host.nUp = {browser.host.arranged.at(2)};
    browser.grid->reloadData();
    EXPECT_EQ(browser.grid->numberOfItemsInSection(0), 1);
    // The extra list still holds its photo here; it is the display mode that empties the section.
    EXPECT_EQ(browser.grid->numberOfItemsInSection(1), 0);
    EXPECT_EQ(browser.cell({0, 0})->imageItem(), browser.host.arranged.at(2));
    // Item 5 lies outside the n-up list of one, so the host answers null. The path drops out of
    // the proposal, and the dragged URL is empty.
    EXPECT_TRUE(browser.controller->shouldSelect(browser.grid, {{0, 5}}).isEmpty());
    EXPECT_TRUE(browser.controller->pasteboardWriterForItem(browser.grid, {0, 5}).isEmpty());
}

TEST(ImageBrowserGridController, CellClassFollowsTheMode)
{
    struct Case
    {
        // Previewer mode goes before custom layout 1, as the second case shows with both on.
        // Hiding the controls changes the class in previewer mode alone; the last two cases set it
        // without effect.
        bool previewer, custom1, hideControls;
        QString identifier;
    };
    const Case cases[] = {
        {true, false, false, ImageBrowserGridController::kPreviewerItem},
        {true, true, true, ImageBrowserGridController::kPreviewerItemImageOnly},
        {false, true, false, ImageBrowserGridController::kPreviewerItemCustom1},
        {false, true, true, ImageBrowserGridController::kPreviewerItemCustom1},
        {false, false, true, ImageBrowserGridController::kWorkflowItem},
    };
    Browser browser({800, 500}, {800, 400});
    browser.host.arranged = photoItems(QStringLiteral("mode"), 1);
    int made = 0;
    // Any widget fits as a cell.
    browser.controller->setCellClass(ImageBrowserGridController::kPreviewerItem,
                                     {[&made](QWidget* parent) { ++made; return new QWidget(parent); }, {}});
    browser.show();
    for (const Case& c : cases) {
        browser.host.settings.previewerMode = c.previewer;
        browser.host.settings.customLayoutMode1 = c.custom1;
        browser.host.settings.previewerHideControls = c.hideControls;
        // The class is chosen when the grid asks for a cell, so the new settings need a reload to
        // show.
        browser.grid->reloadData();
        EXPECT_EQ(ImageBrowserGrid::identifierOfItem(browser.grid->itemAtIndexPath({0, 0})), c.identifier);
    }
    // One photo needs one cell, and a single case asks for the replaced class, so its maker runs
    // once over all the reloads.
    EXPECT_EQ(made, 1);
}

TEST(ImageBrowserGridController, ItemSizesForTheStripThePreviewerAndCustomLayout1)
{
    struct Case
    {
        const char* name;
        // The strip's height comes from the superview, not from the grid: the low strip has a 200
        // high superview and a 180 high grid, and its items are 199 high.
        QSize superview, grid;
        // The fixed ratio matters to the strip only. Custom layout 1 has it on and still uses the
        // photo's own: 496 / 2 = 248, where 4/3 would give 372.
        bool previewer, custom1, fixedRatio;
        int rows, columns;
        QSize photo;
        // For the 2x4 previewer this comes to 200 x 383.5, so its thumbnail is asked for at 383.5
        // square. The portrait photo gives 140 * 20 / 30 = 93.3, which is cut to 93.
        QSizeF size;
    };
    const Case cases[] = {
        // A tall strip is limited to 140; 4/3 of 140 is wider, so the item is square.
        {"strip", {1000, 500}, {1000, 400}, false, false, true, 4, 8, {40, 30}, {140, 140}},
        // A low strip: 200 - 1 high.
        {"low strip", {1000, 200}, {1000, 180}, false, false, true, 4, 8, {40, 30}, {199, 199}},
        // Without the fixed ratio a portrait photo is narrower than high, a landscape one square.
        {"portrait photo", {1000, 500}, {1000, 400}, false, false, false, 4, 8, {20, 30}, {93, 140}},
        {"landscape photo", {1000, 500}, {1000, 400}, false, false, false, 4, 8, {60, 30}, {140, 140}},
        // (1000 - 40) / 1 - 40 wide, (800 - 1 - 30) / 1 - 1 high.
        {"previewer 1x1", {1000, 800}, {1000, 800}, true, false, true, 1, 1, {40, 30}, {920, 768}},
        {"previewer 0x0 counts as 1x1", {1000, 800}, {1000, 800}, true, false, true, 0, 0, {40, 30}, {920, 768}},
        {"previewer 2x4", {1000, 800}, {1000, 800}, true, false, true, 2, 4, {40, 30}, {(960.0 / 4) - 40, (769.0 / 2) - 1}},
        // 500 - 4 wide; the photo's own ratio 2 gives 248, plus 62.
        {"custom layout 1", {500, 800}, {500, 800}, false, true, true, 4, 8, {40, 20}, {496, 310}},
    };
    for (const Case& c : cases) {
        // The previewer and custom layout 1 scroll vertically, the strip horizontally, as each
        // needs its own direction for its layout.
        Browser browser(c.superview, c.grid,
                        c.custom1 || c.previewer ? ImageBrowserGrid::ScrollDirection::Vertical
                                                 : ImageBrowserGrid::ScrollDirection::Horizontal);
        browser.host.settings.previewerMode = c.previewer;
        browser.host.settings.customLayoutMode1 = c.custom1;
        browser.host.settings.useFixedThumbnailAspectRatio = c.fixedRatio;
        browser.host.settings.previewerRows = c.rows;
        browser.host.settings.previewerColumns = c.columns;
        // The dimensions are part of the name because photoItem() keeps an existing file; under
        // one shared name the later cases would get the first case's picture.
        browser.host.arranged = {photoItem(QStringLiteral("size_%1x%2.jpg").arg(c.photo.width()).arg(c.photo.height()), c.photo)};
        browser.show();
        const QSizeF size = browser.controller->sizeForItem(browser.grid, {0, 0});
        EXPECT_DOUBLE_EQ(size.width(), c.size.width()) << c.name;
        EXPECT_DOUBLE_EQ(size.height(), c.size.height()) << c.name;
        // The thumbnail is rendered as a square of the larger side.
        const double side = std::max(c.size.width(), c.size.height());
        EXPECT_EQ(browser.host.arranged.first()->thumbnailPreferredSize(), QSizeF(side, side)) << c.name;
    }
    // Outside the list: the fixed ratio, and nothing below 1.
    Browser empty({0, 0}, {100, 100});
    // With a superview of height 0 the strip's formula would give 0 - 1 = -1, and an item of
    // negative size cannot be laid out.
    EXPECT_EQ(empty.controller->sizeForItem(empty.grid, {0, 3}), QSizeF(1, 1));
    EXPECT_DOUBLE_EQ(empty.controller->maxDivider0(), 285);
}

// The strip's own scroll bar takes room below its viewport: the photos, with the mark box and the
// number under each, lie whole above it, whether the bar shows or not.
TEST(ImageBrowserGridController, TheStripsItemsKeepClearOfItsScrollBar)
{
    // Two photos fit in a width of 600 and twelve do not, so the loop covers the strip with its
    // bar hidden and with its bar shown.
    for (const int count : {2, 12}) {
        Browser browser({600, 160}, {600, 160});
        browser.grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        browser.host.arranged = photoItems(QStringLiteral("strip%1").arg(count), count);
        browser.show();
        spinUntil([&] { return browser.cell({0, 0}) != nullptr; }, 5000);
        if (count == 12)
            EXPECT_TRUE(spinUntil([&] { return browser.grid->horizontalScrollBar()->isVisible(); }, 5000))
                << browser.grid->horizontalScrollBar()->maximum() << " " << browser.grid->viewport()->width();
        // Read only after the wait for the bar, since the viewport shrinks when the bar appears.
        const int viewportHeight = browser.grid->viewport()->height();
        for (int i = 0; i < count; ++i) {
            const QWidget* cell = browser.cell({0, i});
            if (!cell)
                continue;   // off screen
            // QRect::bottom() is top + height - 1, so a cell that exactly fills the viewport ends
            // at viewportHeight - 1.
            EXPECT_LE(cell->geometry().bottom(), viewportHeight - 1) << count << " photos, cell " << i;
        }
        // The same size either way: a bar that comes with more photos does not resize them.
        EXPECT_DOUBLE_EQ(browser.controller->sizeForItem(browser.grid, {0, 0}).height(),
                         160 - 1 - browser.grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, browser.grid)
                             - 2 * browser.grid->frameWidth());
    }
}

TEST(ImageBrowserGridController, InsetsAndHeadersPerMode)
{
    Browser browser({800, 500}, {800, 400});
    // QMarginsF takes left, top, right, bottom, so the strip's 23 is on the right, after the last
    // column. The grid need not be shown: the controller answers from the host's settings.
    EXPECT_EQ(browser.controller->insetForSection(browser.grid, 0), QMarginsF(0, 0, 23, 0));
    EXPECT_EQ(browser.controller->referenceSizeForHeader(browser.grid, 0), QSizeF(40, 100));
    EXPECT_EQ(browser.controller->referenceSizeForHeader(browser.grid, 1), QSizeF(0, 0));
    browser.host.settings.customLayoutMode1 = true;
    browser.grid->setSectionInset({5, 6, 7, 8});
    // Custom layout 1 passes on the inset set on the grid itself instead of the strip's fixed one.
    EXPECT_EQ(browser.controller->insetForSection(browser.grid, 0), QMarginsF(5, 6, 7, 8));
    EXPECT_EQ(browser.controller->referenceSizeForHeader(browser.grid, 1), QSizeF(20, 20));
    EXPECT_TRUE(browser.controller->qavoPreviewerModeHideCustomerNameLabel());
    browser.host.settings.previewerMode = true;
    browser.host.settings.previewerHideCustomerNameLabel = false;
    // Custom layout 1 is still on and would hide the label, but in previewer mode the host's
    // setting decides.
    EXPECT_FALSE(browser.controller->qavoPreviewerModeHideCustomerNameLabel());
}

TEST(ImageBrowserGridController, CurrentImageFollowsASelectionAfterAQuietMomentUnlessDragging)
{
    Browser browser({1000, 500}, {1000, 400});
    browser.host.arranged = photoItems(QStringLiteral("select"), 4);
    browser.show();
    ImageBrowserGridController& controller = *browser.controller;
    const QUrl first = browser.host.arranged.at(0)->URL();
    const QUrl third = browser.host.arranged.at(2)->URL();

    // Quick steps through the thumbnails load only the last one, 0.25 s later.
    QElapsedTimer clock;
    clock.start();
    // The methods are called directly, as the grid would call them for a click. The second call
    // comes within the wait of the first and replaces its pending load, so the first photo does
    // not become current in between.
    controller.shouldSelect(browser.grid, {{0, 0}});
    controller.shouldSelect(browser.grid, {{0, 2}});
    // The selected flag is set within the call; only the loading of the current image waits.
    EXPECT_TRUE(browser.host.arranged.at(2)->selected());
    ASSERT_TRUE(spinUntil([&] { return !browser.host.urlImage.isEmpty(); }));
    // 240 rather than 250 leaves room for a timer that fires slightly early. The clock starts
    // before the first call, so it cannot show less than the real wait.
    EXPECT_GE(clock.elapsed(), 240);
    EXPECT_EQ(browser.host.urlImage, third);

    // A drag begun within 0.25 s of a selection keeps the current image.
    browser.grid->setDragRunner([](QDrag*) {
        // The 0.25 s pass while the runner is still busy, so the pending load comes due in the
        // middle of the drag and has to notice it.
        spinFor(400);   // the drag outlasts the wait
        return Qt::CopyAction;
    });
    controller.shouldSelect(browser.grid, {{0, 0}});
    browser.grid->beginDraggingItems({{0, 0}});
    // More time after the drag has ended, to show that the load is dropped and not just put off.
    spinFor(100);
    EXPECT_EQ(browser.host.urlImage, third);
    EXPECT_NE(browser.host.urlImage, first);

    // Deselection clears the flag but not the current image; deselectAll clears both.
    controller.shouldDeselect(browser.grid, {{0, 2}});
    EXPECT_FALSE(browser.host.arranged.at(2)->selected());
    EXPECT_EQ(browser.host.urlImage, third);
    browser.grid->selectItems({{0, 1}});
    controller.deselectAll();
    EXPECT_TRUE(browser.host.urlImage.isEmpty());
    EXPECT_TRUE(browser.grid->selectionIndexPaths().isEmpty());

    // The browser's own deselection clears the current image when it was one of them.
    browser.host.urlImage = third;
    // Path {0, 1} is not the photo whose URL is current, so the current image stays. Path {0, 2}
    // below is, and clears it.
    controller.deselectItemsAtIndexPaths({{0, 1}});
    EXPECT_EQ(browser.host.urlImage, third);
    controller.deselectItemsAtIndexPaths({{0, 2}});
    EXPECT_TRUE(browser.host.urlImage.isEmpty());
    EXPECT_EQ(ImageBrowserGridController::keyForIndexPaths({{0, 7}}), QStringLiteral("7-"));
}

TEST(ImageBrowserGridController, EachThumbnailIsConsideredOnceForAutoMarking)
{
    // Marking limit 6: the first 6 thumbnails shown are marked, the seventh is considered once and
    // stays unmarked even after marks are removed.
    Browser browser({300, 500}, {300, 400}, ImageBrowserGrid::ScrollDirection::Vertical);
    browser.host.settings.mostRecentlyAddedAutoMark = true;
    browser.host.maxMarked = 6;
    browser.host.arranged = photoItems(QStringLiteral("mark"), 30);
    browser.show();
    ImageBrowserGrid* grid = browser.grid;
    // Steps of 50 in a view 400 high overlap by 350, so no row is jumped over and all 30 photos
    // get their cell.
    for (int offset = 0; offset <= grid->verticalScrollBar()->maximum(); offset += 50)
        grid->verticalScrollBar()->setValue(offset);
    int marked = 0;
    for (const QAVO_ImageURLPtr& item : browser.host.arranged)
        marked += item->marked();
    EXPECT_EQ(marked, 6);
    // The host is told of the marks made, not of the thumbnails considered: 6 calls against a
    // count of 30.
    EXPECT_EQ(browser.host.observed, 6);
    EXPECT_EQ(browser.controller->countOfImagesDidAutoMark(), 30);

    // Five marks are left, so the host would allow one more. Only the controller's memory of what
    // it has considered keeps this photo and the last one unmarked after the reload.
    browser.host.arranged.at(0)->setMarked(false);
    grid->verticalScrollBar()->setValue(0);
    grid->reloadData();
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    EXPECT_FALSE(browser.host.arranged.last()->marked());
    EXPECT_FALSE(browser.host.arranged.at(0)->marked());
    // Every shown item has appeared.
    EXPECT_TRUE(browser.host.arranged.last()->dateAppeared().isValid());

    // A new session considers every item again: the first shown takes the free place.
    grid->verticalScrollBar()->setValue(0);
    // Done with the grid scrolled to the top, so the reload shows photo 0 first and it gets the
    // one free place; the next photo finds six marks again.
    browser.controller->resetImagesDidAutoMark();
    grid->reloadData();
    EXPECT_TRUE(browser.host.arranged.at(0)->marked());
}

TEST(ImageBrowserGridController, ReloadsCoalesceAndRunTheDeferredBlocks)
{
    Browser browser({1000, 500}, {1000, 400});
    browser.show();
    int reloads = 0;
    int afterLoading = 0, selected = 0;
    // Filled after show(), so the grid still counts no items here. The 2 expected in the block can
    // only come from the reload under test.
    browser.host.arranged = photoItems(QStringLiteral("reload"), 2);
    browser.controller->setBlockAfterLoadingCustomerImages([&] {
        // The grid has its new items by then.
        EXPECT_EQ(browser.grid->numberOfItemsInSection(0), 2);
        ++afterLoading;
    });
    browser.controller->setBlockSelectMostRecentlyAdded([&] { ++selected; });
    // Count reloads through the data source's count question.
    struct Counter : ImageBrowserGridDataSource
    {
        // Forwards the three questions below to the controller. The others, such as sizes and
        // insets, take the interface's defaults while this source is installed.
        ImageBrowserGridController* inner;
        int* reloads;
        // Stands for one reload, so the count holds as long as the grid asks for its sections once
        // per reload.
        int numberOfSections(ImageBrowserGrid* grid) override { ++*reloads; return inner->numberOfSections(grid); }
        int numberOfItemsInSection(ImageBrowserGrid* grid, int section) override { return inner->numberOfItemsInSection(grid, section); }
        QWidget* itemForIndexPath(ImageBrowserGrid* grid, const ImageBrowserIndexPath& path) override { return inner->itemForIndexPath(grid, path); }
    } counter;
    counter.inner = browser.controller.get();
    counter.reloads = &reloads;
    browser.grid->setDataSource(&counter);
    // Setting a data source loads the grid by itself, so the count starts again after it.
    reloads = 0;
    for (int i = 0; i < 5; ++i)
        browser.controller->reloadCollectionViewImages();
    // Called in the same burst as the five reloads, and it must not add one of its own.
    browser.controller->dummyVal1();
    ASSERT_TRUE(spinUntil([&] { return afterLoading == 1; }));
    // Time for a second reload to turn up, if the calls had not been joined into one.
    spinFor(250);
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(afterLoading, 1);
    // Without a customer the select block waits for a later reload.
    EXPECT_EQ(selected, 0);
    EXPECT_TRUE(browser.controller->hasBlockSelectMostRecentlyAdded());
    browser.host.settings.hasCustomerName = true;
    browser.controller->refresh();
    ASSERT_TRUE(spinUntil([&] { return selected == 1; }));
    spinFor(250);
    // The first block was dropped after its run, so the reload from refresh() does not call it
    // again. The select block was kept until a customer name was there, and is dropped now.
    EXPECT_EQ(afterLoading, 1);
    EXPECT_FALSE(browser.controller->hasBlockSelectMostRecentlyAdded());
    // The counter is destroyed before the browser, so the grid must get its old source back while
    // the counter still exists.
    browser.grid->setDataSource(browser.controller.get());
}

TEST(ImageBrowserGridController, ANewPhotoIsSelectedOnceItShowsOrGivenUp)
{
    struct Case
    {
        // 1200 ms lies between the checks at 1.0 and 1.5 s, so the last check finds the photo.
        // 2000 ms comes after it.
        int appearsAfterMs;
        bool selected;
    };
    // Three retries check at 0, 0.5, 1.0 and 1.5 s.
    for (const Case c : {Case{1200, true}, Case{2000, false}}) {
        Browser browser({1000, 500}, {1000, 400});
        browser.host.arranged = photoItems(QStringLiteral("late"), 2);
        browser.show();
        const QAVO_ImageURLPtr late = photoItem(QStringLiteral("late_new.jpg"));
        // The level is shared by the whole process, so it is set back to 0 at the end of each
        // round.
        Logger::setLogLevel(1);
        CapturedStderr log;
        browser.controller->selectThumbnailForURL(late->URL(), 3);
        DispatchQueue::main().after(c.appearsAfterMs / 1000.0, [&] {
            browser.host.arranged.append(late);
            browser.grid->reloadData();
        });
        // Must outlast the longer delay of 2000 ms: the scheduled block refers to the browser and
        // the photo of this round, which are gone once the round ends.
        spinFor(2300);
        if (c.selected) {
            EXPECT_EQ(browser.grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 2}}));
        } else {
            // The photo is in the grid by now, but it came after the last check, so nothing
            // selects it.
            EXPECT_TRUE(browser.grid->selectionIndexPaths().isEmpty());
            EXPECT_TRUE(log.text().contains(QStringLiteral("gave up waiting for late_new.jpg to appear in the browser")));
        }
        Logger::setLogLevel(0);
    }
}

TEST(ImageBrowserGridController, OnlyPhotosOnScreenDecodeTheirThumbnails)
{
    Browser browser({1000, 500}, {1000, 400});
    browser.host.arranged = photoItems(QStringLiteral("screen"), 60);
    browser.show();
    const ImageBrowserIndexPathSet shown = browser.grid->indexPathsForVisibleItems();
    ASSERT_FALSE(shown.isEmpty());
    // Some photos have to be off screen, or the comparison below would prove nothing about them.
    ASSERT_LT(shown.size(), 60);
    ASSERT_TRUE(spinUntil([&] {
        for (const ImageBrowserIndexPath& path : shown)
            if (browser.cell(path)->thumbnail().isNull())
                return false;
        return true;
    }));
    // The shown photos are done by now. This leaves time for a thumbnail off screen to be decoded
    // as well, which would fail below.
    spinFor(200);
    for (int i = 0; i < 60; ++i) {
        const QAVO_ImageURLPtr& item = browser.host.arranged.at(i);
        const bool onScreen = shown.contains({0, i});
        EXPECT_EQ(item->isThumbnailWanted(), onScreen) << i;
        EXPECT_EQ(!item->thumbnail().isNull(), onScreen) << i;
    }
}

TEST(ImageBrowserGridController, ScreenAspectAndPortraitArrangement)
{
    // Portrait means higher than wide. A square counts as landscape, and so does a frame of height
    // 0, for which a ratio could not be worked out.
    for (const auto& [frame, portrait] : {std::pair{QRectF(0, 0, 1080, 1920), true}, {QRectF(0, 0, 1920, 1080), false},
                                         {QRectF(0, 0, 1000, 1000), false}, {QRectF(0, 0, 10, 0), false}})
        EXPECT_EQ(ImageBrowserGridController::isPortraitFrame(frame), portrait) << frame.width() << "x" << frame.height();

    Browser browser({1000, 500}, {1000, 400});
    // Without a window on a screen the landscape arrangement is applied once, 0.05 s later.
    browser.controller->setLayoutForScreenAspect();
    ASSERT_TRUE(spinUntil([&] { return !browser.controller->portraitLayout(); }));
    // Checked right after the wait, so the host must have been asked by the time the flag turns
    // false.
    EXPECT_EQ(browser.host.arrangements, QList<ImageBrowserGridHost::Arrangement>({ImageBrowserGridHost::Arrangement::Landscape}));
    browser.controller->togglePortraitLayout();
    // Well over the 0.05 s delay, so a portrait arrangement would have been applied by now.
    spinFor(200);
    // Outside previewer mode on a landscape display portrait is not offered.
    EXPECT_FALSE(browser.controller->portraitLayout());
}
