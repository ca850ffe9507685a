#include "ImageBrowserViewControllerQV.h"

#include "ImageBrowserGrid.h"
#include "ImageBrowserGridController.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QTest>

#include <gtest/gtest.h>

TEST(ImageBrowserViewControllerQVGrid, TheBrowserShowsItsArrangedPhotosAndFollowsTheSelection)
{
    const QString folder = StationTest::freshFolder(QStringLiteral("browser-grid"));
    const QDateTime first(QDate(2026, 6, 1), QTime(10, 0), Qt::UTC);
    QList<QAVO_ImageURLPtr> items;
    for (int i = 0; i < 30; ++i)
        items.append(StationTest::itemFor(
            StationTest::makePhoto(folder, QStringLiteral("IMG_%1.jpg").arg(i), first.addSecs(60 * (29 - i)))));

    QWidget window;
    window.resize(1000, 500);
    auto* browser = new ImageBrowserViewControllerQV(&window);
    browser->setGeometry(0, 0, 1000, 500);
    window.show();
    browser->setCustomerOrderMode(false);
    browser->setSelectedTagViewableImageType(0);   // the registered default
    browser->itemStore()->insertItems(items);

    ImageBrowserGrid* grid = browser->collectionView();
    ASSERT_TRUE(spinUntil([&] { return grid->numberOfItemsInSection(0) == 30; }));
    // The strip in a 500-high browser: items 140 square, only those on screen made, oldest first.
    EXPECT_EQ(grid->frameForItem({0, 0})->size(), QSizeF(140, 140));
    EXPECT_LT(grid->visibleItems().size(), 30);
    EXPECT_EQ(browser->gridController()->itemAtIndexPath({0, 0}), items.last());

    const QPoint second = grid->frameForItem({0, 1})->center().toPoint();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, second);
    ASSERT_TRUE(spinUntil([&] { return browser->urlImage() == items.at(28)->URL(); }));
    EXPECT_EQ(browser->imageItemsCurrent(), QList<QAVO_ImageURL*>({items.at(28).get()}));
    EXPECT_EQ(browser->gridController()->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 1}}));

    // Naming the customer lets go of the current photo while its cell stays marked: a click on
    // that cell makes it the current photo again.
    browser->setCustomerName(browser->customerName());
    ASSERT_TRUE(browser->urlImage().isEmpty());
    ASSERT_EQ(grid->selectionIndexPaths(), ImageBrowserIndexPathSet({{0, 1}}));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, second);
    EXPECT_TRUE(spinUntil([&] { return browser->urlImage() == items.at(28)->URL(); }));

    // deselectAll clears the current image and the selection.
    browser->deselectAll(nullptr);
    EXPECT_TRUE(browser->urlImage().isEmpty());
    EXPECT_TRUE(grid->selectionIndexPaths().isEmpty());

    // Closing empties the store, and the grid follows.
    browser->prepareForClose();
    ASSERT_TRUE(spinUntil([&] { return grid->numberOfItemsInSection(0) == 0; }));
    EXPECT_TRUE(grid->visibleItems().isEmpty());
}
