/*
 * Drives a search result cell and the full screen view it opens, from the double click or menu row
 * up to the photo being added or skipped. The cell leaves the adding to a callback: two tests
 * count its calls, and the searcher test follows the add through to a fake browser. The full
 * screen view is deleted through the event loop once the user has decided, so the tests hold it in
 * a QPointer and spin until that is null before they judge the outcome. The photos live in a
 * temporary folder that is removed at the end of each test.
 */
#include "QAVO_VisualSearchItem.h"

#include "ControlSnapshot.h"
#include "FakeImageBrowser.h"
#include "QAVO_FullScreenImageView.h"
#include "SpinUntil.h"
#include "VisualSearcher.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The name is painted into the picture so that photos can be told apart in a snapshot. The 300 x
// 200 size is what the full screen test expects back, and the suffix of the name decides the file
// format.
QString writeSearchItemPhoto(const QTemporaryDir& dir, const QString& name)
{
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(40, 110, 160));
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawText(picture.rect(), Qt::AlignCenter, name);
    // Ends the painting before the picture is written to disk.
    painter.end();
    const QString path = dir.filePath(name);
    EXPECT_TRUE(picture.save(path));
    return path;
}

// Double-clicks the cell where its thumbnail is (or below it).
void doubleClick(QWidget* cell, const QPointF& at)
{
    // The event carries the place in cell and in screen coordinates. It is sent straight to the
    // cell, whatever child lies under the point, and has been handled when the function returns.
    QMouseEvent event(QEvent::MouseButtonDblClick, at, cell->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(cell, &event);
}

QPushButton* button(QAVO_FullScreenImageView* view, const QString& title)
{
    // Finds the button by its visible text. Without a match the result is null, so a caller must
    // be sure of the title before clicking.
    for (QPushButton* found : view->findChildren<QPushButton*>())
        if (found->text() == title)
            return found;
    return nullptr;
}

} // namespace

TEST(QAVO_VisualSearchItem, FullScreenAddsOrSkipsThePhoto)
{
    QTemporaryDir dir;
    const QString path = writeSearchItemPhoto(dir, QStringLiteral("Smith_1.jpg"));
    struct Case
    {
        const char* how;
        // Gets the open view and has to make it close, because the loop below waits for that.
        std::function<void(QAVO_FullScreenImageView* view)> act;
        int adds;
    };
    const Case cases[] = {
        {"ADD button", [](QAVO_FullScreenImageView* view) { button(view, QStringLiteral("ADD this Image"))->click(); }, 1},
        {"Return", [](QAVO_FullScreenImageView* view) { QTest::keyClick(view, Qt::Key_Return); }, 1},
        {"double click on the photo",
         [](QAVO_FullScreenImageView* view) {
             // What a window system sends: press, release, the double click, release.
             const QPoint at = view->rect().center();
             // The photo gets two presses here, yet the row expects a single add.
             QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
             doubleClick(view, QPointF(at));
             QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
         },
         1},
        {"SKIP button", [](QAVO_FullScreenImageView* view) { button(view, QStringLiteral("SKIP this Image"))->click(); }, 0},
        {"Escape", [](QAVO_FullScreenImageView* view) { QTest::keyClick(view, Qt::Key_Escape); }, 0},
    };
    for (const Case& c : cases) {
        // Each case starts with a fresh window, which owns the cell and takes it along at the end
        // of the pass.
        QWidget window;
        auto* cell = new QAVO_VisualSearchItem(&window);
        cell->resize(210, 160);
        window.show();
        int adds = 0;
        // Despite the setter's name, a double click on the cell does not call this by itself; it
        // runs when the photo is added from full screen, so skipping leaves the count at 0.
        cell->setOnDoubleClick([&] { ++adds; });

        // Without a photo, or below the thumbnail, a double click opens nothing.
        doubleClick(cell, QPointF(cell->viewThumbnail()->geometry().center()));
        EXPECT_EQ(cell->fullScreenView(), nullptr) << c.how;
        cell->setImageItem(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path)));
        // Two pixels above the bottom edge of the cell, at y 158 of 160, which is below the
        // thumbnail.
        doubleClick(cell, QPointF(5, cell->height() - 2));
        EXPECT_EQ(cell->fullScreenView(), nullptr) << c.how;

        doubleClick(cell, QPointF(cell->viewThumbnail()->geometry().center()));
        QPointer<QAVO_FullScreenImageView> view = cell->fullScreenView();
        ASSERT_TRUE(view) << c.how;
        EXPECT_TRUE(view->isInFullScreenMode());
        EXPECT_EQ(view->image().size(), QSize(300, 200));
        ASSERT_NE(button(view, QStringLiteral("ADD this Image")), nullptr);
        ASSERT_NE(button(view, QStringLiteral("SKIP this Image")), nullptr);
        // Activation comes through the event loop. The wait is bounded and its result is not
        // checked, so the case goes on even where no window becomes active.
        view->activateWindow();
        spinUntil([&] { return QApplication::activeWindow() == view; }, 2000);

        c.act(view);
        EXPECT_TRUE(spinUntil([&] { return view.isNull(); }, 3000)) << c.how;
        // Read after the view is gone, so an add made while it closes is counted too.
        EXPECT_EQ(adds, c.adds) << c.how;
    }
}

TEST(QAVO_VisualSearchItem, AddingFromFullScreenReachesTheBrowserThroughTheSearcher)
{
    QTemporaryDir dir;
    writeSearchItemPhoto(dir, QStringLiteral("Smith_1.jpg"));
    writeSearchItemPhoto(dir, QStringLiteral("Smith_2.jpg"));
    writeSearchItemPhoto(dir, QStringLiteral("Jones_1.jpg"));
    FakeImageBrowser browser;
    // The browser shows the same folder that is searched, which decides what the grid leaves out
    // after the add.
    browser.folder = QUrl::fromLocalFile(dir.path());
    VisualSearcher searcher;
    searcher.loadViewIfNeeded();
    searcher.setIbvc(&browser);
    searcher.setUrlDirectory(QUrl::fromLocalFile(dir.path()));
    searcher.resize(1000, 600);
    searcher.show();
    // The cells come by way of the event loop; the search below needs all three of them.
    ASSERT_TRUE(spinUntil([&] { return searcher.visibleItems().size() == 3; }));

    QAVO_VisualSearchItem* smith = nullptr;
    for (QWidget* view : searcher.visibleItems()) {
        auto* cell = qobject_cast<QAVO_VisualSearchItem*>(view);
        ASSERT_NE(cell, nullptr);
        // Cells are numbered from 1, not from 0.
        EXPECT_GE(cell->index(), 1);
        // Picked by file name, so the test does not depend on the order of the grid.
        if (cell->imageItem()->URL().fileName() == QLatin1String("Smith_2.jpg"))
            smith = cell;
    }
    ASSERT_NE(smith, nullptr);
    doubleClick(smith, QPointF(smith->viewThumbnail()->geometry().center()));
    QPointer<QAVO_FullScreenImageView> view = smith->fullScreenView();
    ASSERT_TRUE(view);
    EXPECT_FALSE(saveControlSnapshot(view.data(), QStringLiteral("QAVO_VisualSearchItem-fullScreen")).isEmpty());

    // The reload that follows the add deletes the cell that asked.
    QPointer<QAVO_VisualSearchItem> asking(smith);
    // From here on smith may point to a deleted cell, so only the guarded pointers are asked.
    button(view, QStringLiteral("ADD this Image"))->click();
    ASSERT_TRUE(spinUntil([&] { return view.isNull() && asking.isNull(); }, 3000));
    // One call with one photo: Smith_1 is not handed over, although it leaves the grid as well.
    EXPECT_EQ(browser.previewed, QList<QList<QUrl>>{{QUrl::fromLocalFile(dir.filePath(QStringLiteral("Smith_2.jpg")))}});
    // Three photos less the two of Smith leave one.
    EXPECT_EQ(searcher.countOfImageItems(), 1u);   // the browser's own folder: the customer's photos leave the grid
}

TEST(QAVO_VisualSearchItem, TheMenusFullScreenIsTheOneThatAdds)
{
    QTemporaryDir dir;
    const QString path = writeSearchItemPhoto(dir, QStringLiteral("Jones_4.jpg"));
    QAVO_VisualSearchItem cell;
    cell.setImageItem(QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(path)));
    int adds = 0;
    cell.setOnDoubleClick([&] { ++adds; });
    QAction* fullScreen = nullptr;
    // The row is looked up by its text, so its place in the menu may change.
    for (QAction* action : cell.contextMenu()->actions())
        if (action->text() == QLatin1String("Display Full Screen"))
            fullScreen = action;
    ASSERT_NE(fullScreen, nullptr);
    // Runs the row's command without opening the menu. The view it opens must report to the same
    // callback as the one opened by a double click.
    fullScreen->trigger();
    QPointer<QAVO_FullScreenImageView> view = cell.fullScreenView();
    ASSERT_TRUE(view);
    button(view, QStringLiteral("ADD this Image"))->click();
    EXPECT_TRUE(spinUntil([&] { return view.isNull(); }, 3000));
    EXPECT_EQ(adds, 1);
}

TEST(QAVO_VisualSearchItem, LabelShowsTheTimeOrTheTitleWithTheDateAndThePhotoHasNoTemplate)
{
    QTemporaryDir dir;
    QWidget host;
    auto* cell = new QAVO_VisualSearchItem(&host);
    const QAVO_ImageURLPtr item = QAVO_ImageURL::initWithURL(QUrl::fromLocalFile(writeSearchItemPhoto(dir, QStringLiteral("Smith_1.jpg"))));
    // Both are switched on first, so that the checks below show the cell turning them off on the
    // item itself.
    item->setShowCropMarks(true);
    item->setApplyTemplate(true);
    cell->setImageItem(item);
    EXPECT_FALSE(item->showCropMarks());
    EXPECT_FALSE(item->applyTemplate());
    // Date and time vary, so only their form is compared: two digits each for month and day, an
    // hour of one or two digits, then AM or PM. The title is the file name without its suffix.
    const QRegularExpression titled(QStringLiteral("^Smith_1 - \\d\\d/\\d\\d/\\d{4} \\d{1,2}:\\d\\d:\\d\\d [AP]M$"));
    EXPECT_TRUE(titled.match(cell->imageLabelField()->text()).hasMatch()) << cell->imageLabelField()->text().toStdString();
    // The label changes at once, without the item being set again, and what remains is the time.
    cell->setShowImageNumberOnly(true);
    const QRegularExpression timeOnly(QStringLiteral("^\\d{1,2}:\\d\\d:\\d\\d [AP]M$"));
    EXPECT_TRUE(timeOnly.match(cell->imageLabelField()->text()).hasMatch()) << cell->imageLabelField()->text().toStdString();
    // A cell without an item shows no text, even with the short label still switched on.
    cell->setImageItem(nullptr);
    EXPECT_TRUE(cell->imageLabelField()->text().isEmpty());
}
