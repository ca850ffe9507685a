// The browser's presentations: custom layout 1 with its touch scroller, the previewer's colours,
// wallpaper and name label, the mode predicates, the cells per mode and the sliding information panel.
// Renders of the strip, the previewer and custom layout 1 go to test-artifacts for a look by eye.
#include "ImageBrowserViewControllerQV.h"

#include "ControlSnapshot.h"
#include "Defaults.h"
#include "ImageBrowserGrid.h"
#include "ImageBrowserGridController.h"
#include "MRVKLN_NSColor.h"
#include "QAVO_InvisibleScroller.h"
#include "QAVO_PreviewerItem.h"
#include "QAVO_PreviewerItemCustom1.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_TouchScroller.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

using namespace StationTest;

namespace {

// The layout settings these tests change or depend on, cleared before and after each test so that
// no look carries over into the next.
const QStringList kLayoutKeysTouched = {QStringLiteral("prefQavoPreviewerMode"), QStringLiteral("prefCustomSittingLayoutOndv"),
                                  QStringLiteral("prefShowSessionEnder"), QStringLiteral("prefQavoPreviewerModeColorCodeText"),
                                  QStringLiteral("prefQavoPreviewerModeColorCodeBackground"),
                                  QStringLiteral("prefQavoPreviewerHideControls"), QStringLiteral("prefWallPaperStartSittingFullScreen")};

// A colourful photo, large enough for a tile to show something.
QString makeColourPhoto(const QString& folder, const QString& name, int hue)
{
    QImage image(160, 120, QImage::Format_RGB32);
    QPainter painter(&image);
    // Hues wrap at 360 and the centre gets the opposite hue. Photo 10 of makeBrowser passes 370,
    // which gives a border of hue 10 and a centre of hue 190.
    painter.fillRect(image.rect(), QColor::fromHsv(hue % 360, 180, 230));
    painter.fillRect(QRect(40, 30, 80, 60), QColor::fromHsv((hue + 180) % 360, 200, 120));
    painter.end();
    const QString path = folder + u'/' + name;
    // EXPECT is needed here because a failing ASSERT returns without a value, which does not
    // compile in a function that returns a string.
    EXPECT_TRUE(image.save(path, "JPEG"));
    return path;
}

class LayoutTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kLayoutKeysTouched);
        m_folder = freshFolderForCurrentTest();
    }
    void TearDown() override
    {
        // The browser is a child of the window and goes with it, before the settings are removed.
        // In a test that made no window the pointer is null and the delete does nothing.
        delete m_window;
        removeDefaults(kLayoutKeysTouched);
    }

    // A browser of the given size in a window, showing `count` photos.
    ImageBrowserViewControllerQV* makeBrowser(QSize size, int count)
    {
        // Call this once per test: TearDown deletes only the window held in m_window.
        m_window = new QWidget;
        m_window->resize(size);
        auto* browser = new ImageBrowserViewControllerQV(m_window);
        browser->setGeometry(QRect(QPoint(0, 0), size));
        // The window has to be shown, since a child widget reports itself visible only when its
        // parents are visible too. Several tests check isVisible() on the strip and the touch
        // scroller.
        m_window->show();
        browser->setCustomerOrderMode(false);
        browser->setSelectedTagViewableImageType(0);
        QList<QAVO_ImageURLPtr> items;
        // Numbers are padded to three digits, so names sort in the order of creation: IMG_000.jpg
        // with hue 0, IMG_001.jpg with hue 37, and so on.
        for (int i = 0; i < count; ++i)
            items.append(itemFor(makeColourPhoto(m_folder, QStringLiteral("IMG_%1.jpg").arg(i, 3, 10, QLatin1Char('0')), i * 37)));
        browser->itemStore()->insertItems(items);
        // The grid may take up the items later than the store does, so tests receive the browser
        // only when the count agrees. With a count of 0 an empty grid satisfies this.
        EXPECT_TRUE(spinUntil([&] { return browser->collectionView()->numberOfItemsInSection(0) == count; }));
        return browser;
    }

    // Waits until the cells on screen have their thumbnails, then saves the browser.
    void saveRender(ImageBrowserViewControllerQV* browser, const QString& name)
    {
        spinUntil([&] {
            const QList<QWidget*> cells = browser->collectionView()->visibleItems();
            // An empty list must be ruled out first, because all_of is true for no cells at all
            // and the render would be taken before anything is on screen.
            return !cells.isEmpty() && std::all_of(cells.begin(), cells.end(), [](QWidget* cell) {
                auto* item = qobject_cast<QAVO_WorkflowItem*>(cell);
                return item && !item->thumbnail().isNull();
            });
        });
        // The thumbnails are set by now, but the cells still need a turn of the event loop to
        // paint them.
        spinFor(50);
        EXPECT_FALSE(saveControlSnapshot(m_window, name).isEmpty());
    }

    QString m_folder;
    QWidget* m_window = nullptr;
};

} // namespace

TEST_F(LayoutTest, CustomLayout1MakesOneTouchScrollerAndGivesTheScrollersBack)
{
    ImageBrowserViewControllerQV* browser = makeBrowser({420, 700}, 12);
    // The browser's own navigation strip, across the top of its grid.
    QWidget* strip = browser->navigationStrip();
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(strip->isVisible());
    // QRect::bottom() is the last row inside the strip, so the grid starts one further down. A
    // strip of height 40 at the top has its bottom at 39 and the grid at 40.
    EXPECT_EQ(browser->collectionView()->mapTo(browser, QPoint(0, 0)).y(), strip->geometry().bottom() + 1);
    ImageBrowserGrid* grid = browser->collectionView();
    ASSERT_EQ(qobject_cast<QAVO_InvisibleScroller*>(grid->verticalScrollBar()), nullptr);

    // Switched on twice on purpose: the second call must find the existing touch scroller and not
    // make another.
    browser->setCustomLayoutMode1(true);
    browser->setCustomLayoutMode1(true);
    ASSERT_EQ(browser->findChildren<QAVO_TouchScroller*>().size(), 1);
    QAVO_TouchScroller* scroller = browser->touchScroller();
    EXPECT_TRUE(scroller->isVisible());
    EXPECT_EQ(scroller->attachedScrollView(), grid);
    // The scroller is 36 wide and runs down the right edge over the full height, so its left side
    // is at 420 - 36 = 384.
    EXPECT_EQ(scroller->geometry(), QRect(420 - 36, 0, 36, 700));
    EXPECT_EQ(scroller->backgroundFillColor(), MRVKLN_NSColor::colorWithHexColor(QStringLiteral("476C5B")));
    EXPECT_EQ(scroller->thumbHeight(), 28);
    EXPECT_EQ(scroller->buttonHeight(), 44);
    EXPECT_NE(qobject_cast<QAVO_InvisibleScroller*>(grid->horizontalScrollBar()), nullptr);
    EXPECT_NE(qobject_cast<QAVO_InvisibleScroller*>(grid->verticalScrollBar()), nullptr);
    // Margins are left, top, right, bottom. The right one is the scroller's 36 plus 2 to spare,
    // which keeps the tiles from lying under it.
    EXPECT_EQ(grid->sectionInset(), QMarginsF(4, 0, 38, 0));
    EXPECT_EQ(browser->gridScrollDirection(), Qt::Vertical);
    EXPECT_EQ(browser->viewLayer().backgroundColor, MRVKLN_NSColor::colorWithHexColor(QStringLiteral("476C5B")));
    EXPECT_EQ(browser->viewLayer().cornerRadius, 7);
    EXPECT_FALSE(strip->isVisible());
    ASSERT_TRUE(browser->constraintHeightOfCollectionView());
    // The height constraint is switched off but kept, because leaving the layout makes it active
    // again further down.
    EXPECT_FALSE(browser->constraintHeightOfCollectionView()->active);
    // The tiles of custom layout 1, which the touch scroller pages through.
    ASSERT_TRUE(spinUntil([&] {
        // The class of the first cell shows that the grid has rebuilt itself for the new layout.
        // Paging is tried only after that, on the tiles it is meant for.
        const QList<QWidget*> cells = grid->visibleItems();
        return !cells.isEmpty() && qobject_cast<QAVO_PreviewerItemCustom1*>(cells.first());
    }));
    // Only the direction of the movement is checked, so the test does not depend on how far one
    // page goes.
    const int before = grid->verticalScrollBar()->value();
    scroller->pageDown();
    EXPECT_GT(grid->verticalScrollBar()->value(), before);
    saveRender(browser, QStringLiteral("browser-custom-layout-1"));

    browser->setCustomLayoutMode1(false);
    // Switching off hides and detaches the scroller without deleting it. The pointer taken earlier
    // therefore stays valid, and the last switch-on must return the same object.
    EXPECT_EQ(browser->findChildren<QAVO_TouchScroller*>().size(), 1);
    EXPECT_FALSE(scroller->isVisible());
    EXPECT_EQ(scroller->attachedScrollView(), nullptr);
    EXPECT_EQ(qobject_cast<QAVO_InvisibleScroller*>(grid->horizontalScrollBar()), nullptr);
    EXPECT_EQ(qobject_cast<QAVO_InvisibleScroller*>(grid->verticalScrollBar()), nullptr);
    EXPECT_EQ(grid->sectionInset(), QMarginsF());
    EXPECT_EQ(browser->gridScrollDirection(), Qt::Horizontal);
    EXPECT_EQ(browser->viewLayer().backgroundColor.alpha(), 0);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_TRUE(browser->constraintHeightOfCollectionView()->active);
    EXPECT_EQ(browser->constraintHeightOfCollectionView()->constant, browser->heightOfCollectionView());

    // Once more on: the same scroller, invisible scrollers again.
    browser->setCustomLayoutMode1(true);
    EXPECT_EQ(browser->touchScroller(), scroller);
    EXPECT_NE(qobject_cast<QAVO_InvisibleScroller*>(grid->verticalScrollBar()), nullptr);
}

TEST_F(LayoutTest, ModePredicatesFollowTheSittingAndTheSettings)
{
    struct Case
    {
        // The first five fields are what the loop sets, in the order in which the failure label
        // prints them.
        bool previewerWanted;
        int operationMode;
        bool customSittingLayout;
        bool customLayout1;
        bool showSessionEnder;
        // The expected answers of the four predicates for those inputs.
        bool previewer, customLayoutActive, runsSessionEnder, showsEnderDialog;
    };
    // The previewer needs both its setting and operation mode 2. In the fifth row the session
    // ender is enabled in mode 2 and still does not run, because the custom sitting layout is
    // active there.
    const Case cases[] = {
        // Previewer wanted but no sitting (preview-images mode): no previewer.
        {true, 1, false, false, true, false, false, false, true},
        {true, 2, false, false, true, true, false, true, true},
        {true, 2, false, false, false, true, false, false, true},
        // The previewer wins over the custom sitting layout.
        {true, 2, true, false, true, true, false, true, true},
        {false, 2, true, false, true, false, true, false, true},
        {false, 1, true, false, true, false, false, false, true},
        // Custom layout 1 runs the ender whatever the setting, without its dialog.
        {false, 2, false, true, false, false, false, true, false},
    };
    ImageBrowserViewControllerQV* browser = makeBrowser({600, 300}, 0);
    // One browser serves all rows, so each row has to set all five inputs. One left out would keep
    // its value from the row before.
    for (const Case& c : cases) {
        Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), c.previewerWanted);
        Defaults::standard().setBool(QStringLiteral("prefCustomSittingLayoutOndv"), c.customSittingLayout);
        Defaults::standard().setBool(QStringLiteral("prefShowSessionEnder"), c.showSessionEnder);
        browser->setOperationMode(c.operationMode);
        browser->setCustomLayoutMode1(c.customLayout1);
        // The flags become 0 or 1, so a failure in the second row is labelled { 1, 2, 0, 0, 1 }.
        const std::string label = testing::PrintToString(std::vector<int>{c.previewerWanted, c.operationMode, c.customSittingLayout,
                                                                          c.customLayout1, c.showSessionEnder});
        EXPECT_EQ(browser->qavoPreviewerMode(), c.previewer) << label;
        EXPECT_EQ(browser->isCustomLayoutActive(), c.customLayoutActive) << label;
        EXPECT_EQ(browser->shouldRunSessionEnder(), c.runsSessionEnder) << label;
        EXPECT_EQ(browser->shouldShowSessionEnderDialog(), c.showsEnderDialog) << label;
    }
}

TEST_F(LayoutTest, PreviewerShowsColoursWallpaperAndTheWindowHighGrid)
{
    const QString wallpaper = makeColourPhoto(m_folder, QStringLiteral("wallpaper.jpg"), 200);
    // Forty photos are more than the 4 x 8 = 32 tiles awaited later, so the previewer can fill
    // every place.
    ImageBrowserViewControllerQV* browser = makeBrowser({1280, 720}, 40);
    const QColor blue = MRVKLN_NSColor::colorWithHexColor(QStringLiteral("1F3A93"));

    // Outside a sitting the settings are kept but not shown.
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    browser->setOperationMode(1);
    browser->setQavoPreviewerModeBackgroundColor(blue);
    browser->setQavoPreviewerModeWallpaper(QUrl::fromLocalFile(wallpaper));
    EXPECT_EQ(browser->viewLayer().backgroundColor.alpha(), 0);
    EXPECT_TRUE(browser->viewLayer().contents.isNull());

    // The sitting brings the previewer's look.
    browser->setOperationMode(2);
    ASSERT_TRUE(browser->qavoPreviewerMode());
    EXPECT_EQ(browser->viewLayer().backgroundColor, blue);
    EXPECT_FALSE(browser->viewLayer().contents.isNull());
    // Called directly so that the height is worked out now, without waiting for a layout pass.
    browser->viewWillLayout();
    // The previewer's grid is as high as the whole window, frame included, and not as high as the
    // strip.
    EXPECT_EQ(browser->constraintHeightOfCollectionView()->constant, browser->window()->frameGeometry().height());
    EXPECT_EQ(static_cast<QWidget*>(browser)->sizeHint().height(), browser->window()->frameGeometry().height());

    // The workflow window tells the browser that custom layout 1 is off whenever it appears: the
    // previewer's colour stays, and the grid still lets it through.
    browser->setCustomLayoutMode1(false);
    EXPECT_EQ(browser->viewLayer().backgroundColor, blue);
    EXPECT_FALSE(browser->viewLayer().contents.isNull());
    // A viewport that filled its own background would paint over the colour and wallpaper on the
    // layer behind it.
    EXPECT_FALSE(browser->collectionView()->viewport()->autoFillBackground());

    // A folder (the registered default) gives no picture; the colour stays.
    browser->setQavoPreviewerModeWallpaper(QUrl::fromLocalFile(m_folder + u'/'));
    // The layer still held the wallpaper a moment ago, so this shows that an unusable URL removes
    // the old picture and does not just fail to load a new one.
    EXPECT_TRUE(browser->viewLayer().contents.isNull());
    browser->setQavoPreviewerModeWallpaper(QUrl::fromLocalFile(m_folder + QStringLiteral("/missing.jpg")));
    EXPECT_TRUE(browser->viewLayer().contents.isNull());
    // A broken picture gives none either.
    browser->setQavoPreviewerModeWallpaper(QUrl::fromLocalFile(makeFile(m_folder, QStringLiteral("broken.jpg"))));
    EXPECT_TRUE(browser->viewLayer().contents.isNull());
    EXPECT_EQ(browser->viewLayer().backgroundColor, blue);

    // 4 rows of 8 previewer tiles.
    browser->setQavoPreviewerModeCountRows(4);
    browser->setQavoPreviewerModeCountColumns(8);
    ASSERT_TRUE(spinUntil([&] {
        const QList<QWidget*> cells = browser->collectionView()->visibleItems();
        // A cast to QAVO_PreviewerItem also accepts classes derived from it, so the second cast
        // rules out the tiles of custom layout 1.
        return cells.size() >= 32 && qobject_cast<QAVO_PreviewerItem*>(cells.first())
               && !qobject_cast<QAVO_PreviewerItemCustom1*>(cells.first());
    }));
    saveRender(browser, QStringLiteral("browser-previewer-4x8"));
    // A single click on a tile selects it (the tile leaves clicks to the grid).
    ImageBrowserGrid* grid = browser->collectionView();
    // Section 0, item 2, which is the third tile. It is looked up only after the grid has settled
    // on the previewer's tiles, as a rebuild can replace the widgets.
    QWidget* tile = grid->itemAtIndexPath({0, 2});
    ASSERT_NE(tile, nullptr);
    QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(tile->width() / 2, 10));
    // The whole set is compared, so the clicked tile must be the only one selected.
    EXPECT_TRUE(spinUntil([&] { return grid->selectionIndexPaths() == ImageBrowserIndexPathSet({{0, 2}}); }));

    // Hidden controls: the image-only tiles.
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerHideControls"), true);
    browser->reloadCollectionViewImages();
    EXPECT_TRUE(spinUntil([&] {
        const QList<QWidget*> cells = browser->collectionView()->visibleItems();
        return !cells.isEmpty() && qobject_cast<QAVO_PreviewerItemImageOnly*>(cells.first());
    }));

    // Back to the main screen: no previewer look, the strip's height.
    browser->setOperationMode(0);
    EXPECT_EQ(browser->viewLayer().backgroundColor.alpha(), 0);
    EXPECT_TRUE(browser->viewLayer().contents.isNull());
    browser->viewWillLayout();
    EXPECT_EQ(browser->constraintHeightOfCollectionView()->constant, browser->heightOfCollectionView());
}

TEST_F(LayoutTest, TheStripRendersWithWorkflowCells)
{
    ImageBrowserViewControllerQV* browser = makeBrowser({900, 170}, 12);
    // Outside the previewer the strip must not use previewer tiles. Waiting for this keeps the
    // render from catching cells of another kind.
    ASSERT_TRUE(spinUntil([&] {
        const QList<QWidget*> cells = browser->collectionView()->visibleItems();
        return !cells.isEmpty() && !qobject_cast<QAVO_PreviewerItem*>(cells.first());
    }));
    saveRender(browser, QStringLiteral("browser-strip"));
}

TEST_F(LayoutTest, NameLabelTakesTheTextColourWithAnInvertedShadowOncePerBurst)
{
    ImageBrowserViewControllerQV* browser = makeBrowser({600, 300}, 0);
    // The browser's own name label, above its grid.
    QLabel* label = browser->labelCustomerName();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->objectName(), QLatin1String(ImageBrowserViewControllerQV::kCustomerNameLabelName));
    // The shadow belongs to the previewer alone, so the setting and mode 2 must both be in place
    // before the colour arrives.
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    browser->setOperationMode(2);

    browser->setQavoPreviewerModeColorCodeText(QStringLiteral("00FF00"));
    // The colour itself can be read back at once, while the label is restyled later.
    EXPECT_EQ(browser->qavoPreviewerModeLabelColor(), QColor(0, 255, 0));
    // Styling follows after the burst, not at once.
    EXPECT_NE(label->palette().color(QPalette::WindowText), QColor(0, 255, 0));
    ASSERT_TRUE(spinUntil([&] { return label->palette().color(QPalette::WindowText) == QColor(0, 255, 0); }));
    auto* shadow = qobject_cast<QGraphicsDropShadowEffect*>(label->graphicsEffect());
    ASSERT_NE(shadow, nullptr);
    // Each channel is inverted as 255 minus its value: green (0, 255, 0) gives a shadow of (255,
    // 0, 255).
    EXPECT_EQ(shadow->color(), QColor(255, 0, 255));
    EXPECT_EQ(shadow->blurRadius(), 5);

    // Outside the previewer the colour stays but the shadow goes.
    browser->setOperationMode(1);
    // White differs from the green set before, so the wait below cannot be satisfied by the old
    // styling.
    browser->setQavoPreviewerModeColorCodeText(QStringLiteral("FFFFFF"));
    ASSERT_TRUE(spinUntil([&] { return label->palette().color(QPalette::WindowText) == QColor(Qt::white); }));
    // Checked without a wait of its own: by the time the label shows the new colour, the shadow
    // must already be gone.
    EXPECT_EQ(label->graphicsEffect(), nullptr);
}

TEST_F(LayoutTest, CustomerInformationSlidesInAndOut)
{
    ImageBrowserViewControllerQV* browser = makeBrowser({600, 300}, 0);
    browser->setUpdatedWidth(250);
    // Part way after a moment, all the way after a quarter second.
    ASSERT_TRUE(spinUntil([&] { return browser->constraintCustomerInfoLeading() > 0; }));
    EXPECT_LT(browser->constraintCustomerInfoLeading(), 250);
    // The limit is far longer than the slide itself, so a slow machine does not fail the test.
    ASSERT_TRUE(spinUntil([&] { return browser->constraintCustomerInfoLeading() == 250; }, 2000));
    browser->setUpdatedWidth(0);
    ASSERT_TRUE(spinUntil([&] { return browser->constraintCustomerInfoLeading() == 0; }, 2000));
    // The property holds the width asked for, and the leading constraint is what moves towards it.
    EXPECT_EQ(browser->updatedWidth().toDouble(), 0);
}
