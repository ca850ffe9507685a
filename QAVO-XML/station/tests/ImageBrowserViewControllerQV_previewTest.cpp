// Preview-images mode: chosen files and folders, extra and whitelisted items, the folder chooser,
// paging, the jump popover and the window's closing.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "ImageBrowserGrid.h"
#include "JumpToImage.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "QAVO_RegisteredDefaults.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "StationPopovers.h"
#include "VisibleDialogs.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace StationTest;
using K = MRVKLN_NSObjectOpenSave;

namespace {

// Settings that live in the shared defaults and so outlast a browser. They are removed both before
// and after each test; a test that touches a further key has to add it here, or its value leaks
// into the next test.
const QStringList kPreviewKeysTouched = {QStringLiteral("prefCustomerOrderMode"), QStringLiteral("prefGoDirectlyToTodaysFolder"),
                                  QStringLiteral("prefSearchForMissingCustomer"), QStringLiteral("prefGroupCodesMode"),
                                  QStringLiteral("QAVO_currentCustomerName"), QStringLiteral("prefSavedFolderMainImages")};

// Sorting makes the comparison independent of the container's own order, so expected lists must be
// written in sorted order too, such as abc_0001.jpg before def_0001.jpg.
QStringList sortedKeys(const ImageBrowserViewControllerQV::ItemsByPath& items)
{
    QStringList keys = items.keys();
    keys.sort();
    return keys;
}

// Fixture with a real, exposed window holding a browser in preview-images mode. The window
// matters: the chooser waits for it to show, is modal to it, and cancelling may close it.
class PreviewImages : public testing::Test
{
protected:
    void SetUp() override
    {
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kPreviewKeysTouched);
        // Has to follow the removal above, which would otherwise wipe this value again.
        Defaults::standard().setBool(QStringLiteral("prefSearchForMissingCustomer"), false);
        window = std::make_unique<QWidget>();
        window->resize(1000, 500);
        browser = new ImageBrowserViewControllerQV(window.get());
        browser->setGeometry(0, 0, 1000, 500);
        window->show();
        // A fatal failure here makes the framework skip the test body, though TearDown still runs
        // and must cope with a half-built fixture.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        browser->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    }

    void TearDown() override
    {
        // The browser was given the window as its parent and is deleted with it, so the raw
        // pointer must not be used after this line.
        window.reset();
        for (QMessageBox* alert : visibleAlerts())
            alert->deleteLater();
        // Choosers can be top-level widgets of their own, so one left open by a failed test would
        // be found by the next test's wait for a file dialog.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* panel = qobject_cast<QFileDialog*>(top))
                panel->deleteLater();
        // deleteLater only posts the deletion; the event loop has to run for the alerts and panels
        // to go.
        spinFor(10);
        // Comes last so that settings written while the window and dialogs were going away are
        // removed as well.
        removeDefaults(kPreviewKeysTouched);
    }

    // The shown folder with photos of customers 101 and 102, listed.
    QString shownFolder()
    {
        // The running test's name is part of the folder name, which keeps tests from sharing a
        // folder.
        const QString folder = freshFolder(QStringLiteral("%1-shown").arg(QString::fromLatin1(
            testing::UnitTest::GetInstance()->current_test_info()->name())));
        makePhoto(folder, QStringLiteral("101_0001.jpg"));
        makePhoto(folder, QStringLiteral("102_0001.jpg"));
        browser->setUrlFolderImages(QUrl::fromLocalFile(folder));
        // The listing arrives through the event loop, so it is waited for. This is an EXPECT
        // because ASSERT macros cannot be used in a function that returns a value; on a timeout
        // the failure is recorded and the folder is still returned.
        EXPECT_TRUE(spinUntil([&] { return browser->imagesAllUnfiltered().size() == 2; }));
        return folder;
    }

    std::unique_ptr<QWidget> window;
    // Not owned here; the window deletes it.
    ImageBrowserViewControllerQV* browser = nullptr;
};

} // namespace

// Contrasts two choices. A single folder simply becomes the shown folder with no extra items,
// while a folder chosen together with files is read for its images and these are added as extra
// items.
TEST_F(PreviewImages, OneFolderIsShownAndAFolderWithAFileIsReadForItsImages)
{
    const QString folder = shownFolder();
    const QString elsewhere = freshFolder(QStringLiteral("preview-elsewhere"));
    const QString outside = makePhoto(elsewhere, QStringLiteral("201_0001.jpg"));
    makeFile(elsewhere, QStringLiteral("notes.txt"));
    // Hidden files and sub-folders of a folder read for its images are left out.
    makePhoto(elsewhere, QStringLiteral(".201_0002.jpg"));
    QDir(elsewhere).mkdir(QStringLiteral("sub"));
    makePhoto(elsewhere + QStringLiteral("/sub"), QStringLiteral("401_0001.jpg"));

    const QString other = freshFolder(QStringLiteral("preview-other"));
    makePhoto(other, QStringLiteral("301_0001.jpg"));
    browser->previewTheseImages({QUrl::fromLocalFile(other)});
    EXPECT_EQ(browser->urlFolderImages(), QUrl::fromLocalFile(other));
    EXPECT_TRUE(browser->imageItemsExtra().isEmpty());
    browser->setUrlFolderImages(QUrl::fromLocalFile(folder));
    ASSERT_TRUE(spinUntil([&] { return browser->imagesAllUnfiltered().size() == 2; }));

    // The shown folder with a file from elsewhere: its photos are whitelisted, the file is extra,
    // and the folder stays the shown one.
    const QList<QAVO_ImageURL*> listed = browser->imagesAllUnfiltered();
    // One of the two listed photos is blacklisted first, so that the checks below prove something:
    // the preview must empty the blacklist and put this same photo on the whitelist.
    browser->setImagesBlacklist({listed.first()});
    // The outside photo is reached twice, once by itself and once through its folder, yet must
    // appear once because extra items are keyed by path. The text file, the hidden photo and the
    // one in the sub-folder must not appear.
    browser->previewTheseImages({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(outside),
                                 QUrl::fromLocalFile(elsewhere + QStringLiteral("/notes.txt")), QUrl::fromLocalFile(elsewhere)});
    EXPECT_EQ(browser->urlFolderImages(), QUrl::fromLocalFile(folder));
    EXPECT_EQ(sortedKeys(browser->imageItemsExtra()), QStringList({outside}));
    const QSet<const QAVO_ImageURL*> whitelist = browser->itemStore()->imagesWhitelist();
    EXPECT_EQ(whitelist.size(), 2);
    // Compares pointers, not paths: the whitelist has to hold the same item objects that the
    // listing made.
    for (QAVO_ImageURL* item : listed)
        EXPECT_TRUE(whitelist.contains(item)) << item->URL().toLocalFile().toStdString();
    EXPECT_TRUE(browser->itemStore()->imagesBlacklist().isEmpty());
    // The first chosen photo's folder is the provisional one.
    EXPECT_EQ(browser->urlFolderImagesProvisional(), QUrl::fromLocalFile(folder));
}

// The name is the part of the file name before the underscore in capitals, so abc_0001.jpg gives
// ABC. The second photo, def_0001.jpg, becomes an extra item too but has no say in the name.
TEST_F(PreviewImages, TheFirstChosenPhotoNamesTheCustomerInCustomerOrderMode)
{
    browser->setCustomerOrderMode(true);
    const QString elsewhere = freshFolder(QStringLiteral("preview-customer"));
    const QString first = makePhoto(elsewhere, QStringLiteral("abc_0001.jpg"));
    const QString second = makePhoto(elsewhere, QStringLiteral("def_0001.jpg"));
    browser->previewTheseImages({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    EXPECT_EQ(browser->customerName(), QStringLiteral("ABC"));
    EXPECT_EQ(sortedKeys(browser->imageItemsExtra()), QStringList({first, second}));
}

// Removing the extra items moves them to the most-recent copy. A second removal finds nothing to
// move and must not overwrite that copy with an empty one, or there would be nothing left to
// restore.
TEST_F(PreviewImages, ForgettingExtraItemsKeepsThemForRestoring)
{
    const QString elsewhere = freshFolder(QStringLiteral("preview-forget"));
    const QString photo = makePhoto(elsewhere, QStringLiteral("201_0001.jpg"));
    browser->previewTheseImages({QUrl::fromLocalFile(photo)});
    ASSERT_EQ(browser->imageItemsExtra().size(), 1);
    browser->removeAllImageItemsExtra();
    EXPECT_TRUE(browser->imageItemsExtra().isEmpty());
    EXPECT_EQ(sortedKeys(browser->imageItemsExtraMostRecent()), QStringList({photo}));
    // Forgetting nothing keeps the copy as it was.
    browser->removeAllImageItemsExtra();
    EXPECT_EQ(sortedKeys(browser->imageItemsExtraMostRecent()), QStringList({photo}));
}

// The same cancel has three outcomes, depending on which command opened the chooser: the cleared
// state is given back, the state was not touched at all, or the window closes. The three parts run
// in this order because the last one hides the window.
TEST_F(PreviewImages, CancellingTheChooserRestoresOrKeepsOrClosesBySender)
{
    const QString elsewhere = freshFolder(QStringLiteral("preview-cancel"));
    const QString photo = makePhoto(elsewhere, QStringLiteral("201_0001.jpg"));
    // With customer order mode on, previewing 201_0001.jpg could rename the customer after the
    // photo; switched off, 101 stays current.
    browser->setCustomerOrderMode(false);
    browser->beginCustomer(QStringLiteral("101"));
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QLatin1String("101"); }));
    // Together with the name 101 and the extra photo, this makes three separate pieces of state
    // that a cancelled openCustomFolder has to bring back.
    browser->setMultiCodeMembers({QStringLiteral("102")});
    browser->previewTheseImages({QUrl::fromLocalFile(photo)});
    ASSERT_EQ(browser->imageItemsExtra().size(), 1);

    // openCustomFolder: cleared while the chooser shows, given back when it is cancelled.
    browser->openCustomFolder(nullptr);
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    // Checked while the panel is still open, since the restored values after the cancel would look
    // the same as values that were not cleared.
    EXPECT_TRUE(browser->customerName().isEmpty());
    EXPECT_TRUE(browser->imageItemsExtra().isEmpty());
    panel->reject();
    ASSERT_TRUE(spinUntil([&] { return browser->customerName() == QLatin1String("101"); }));
    EXPECT_EQ(browser->multiCodeMembers(), QStringList({"102"}));
    EXPECT_EQ(sortedKeys(browser->imageItemsExtra()), QStringList({photo}));
    EXPECT_TRUE(window->isVisible());

    // addExtraItems: nothing changes.
    browser->addExtraItems(nullptr);
    panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    panel->reject();
    // No change is expected, so there is no condition to wait for. The pause gives a wrong reset
    // or close time to happen before the checks.
    spinFor(50);
    EXPECT_EQ(browser->customerName(), QStringLiteral("101"));
    EXPECT_EQ(sortedKeys(browser->imageItemsExtra()), QStringList({photo}));
    EXPECT_TRUE(window->isVisible());

    // The Open command: cancelling closes the window.
    QAction open(QStringLiteral("Open"));
    // Passing an action as the sender is what sets this call apart from the two above, which pass
    // null.
    browser->openDocument(&open);
    panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    panel->reject();
    // Closing merely hides the window, which the fixture still owns, so it can be asked for its
    // visibility.
    EXPECT_TRUE(spinUntil([&] { return !window->isVisible(); }));
}

TEST_F(PreviewImages, ChoosingInTheChooserShowsTheChosenFiles)
{
    const QString elsewhere = freshFolder(QStringLiteral("preview-choose"));
    const QString photo = makePhoto(elsewhere, QStringLiteral("201_0001.jpg"));
    browser->addExtraItems(nullptr);
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    panel->selectUrl(QUrl::fromLocalFile(photo));
    // QFileDialog declares accept as protected, while QDialog has it public. The call goes through
    // the base class, and virtual dispatch still runs the file dialog's own version.
    static_cast<QDialog*>(panel)->accept();
    EXPECT_TRUE(spinUntil([&] { return browser->imageItemsExtra().contains(photo); }));
}

TEST_F(PreviewImages, GoingDirectlyToTodaysFolderAsksNothing)
{
    // Points the main images folder at a fresh test folder, so that today's folder is not looked
    // for in a location left from real use.
    Defaults::standard().setString(QStringLiteral("prefSavedFolderMainImages"), freshFolder(QStringLiteral("preview-main-images")));
    Defaults::standard().setBool(ImageBrowserViewControllerQV::kGoDirectlyToTodaysFolderKey, true);
    browser->previewImages(nullptr);
    // Absence of a chooser can't be waited for, so the test allows 300 ms in which one could
    // appear.
    spinFor(300);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog*>(top) && top->isVisible());
    const QUrl today = browser->urlTodaysFolder();
    // Without this check an empty URL for today would equal an empty shown folder, and the
    // comparison below would pass with nothing opened.
    EXPECT_FALSE(today.isEmpty());
    EXPECT_TRUE(spinUntil([&] { return browser->urlFolderImages() == today; })) << browser->urlFolderImages().toString().toStdString();
}

// previewImages is called on a hidden window. No panel may appear until the window is shown, and
// then it must come without a second call.
TEST_F(PreviewImages, TheChooserWaitsForTheWindowToShow)
{
    window->hide();
    browser->previewImages(nullptr);
    spinFor(300);
    for (QWidget* top : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QFileDialog*>(top) && top->isVisible());
    window->show();
    QFileDialog* panel = QavoTest::waitForFileDialog();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    // Cancelled, the mode's window closes.
    panel->reject();
    EXPECT_TRUE(spinUntil([&] { return !window->isVisible(); }));
}

TEST_F(PreviewImages, TheChooserOptionsFollowTheSenderAndGroupCodesMode)
{
    const QUrl main = QUrl::fromLocalFile(freshFolder(QStringLiteral("preview-main")));
    const QUrl shown = QUrl::fromLocalFile(freshFolder(QStringLiteral("preview-shown")));
    // The first two fields are the inputs, the rest the expected options. In the third case main
    // is passed in but shown is expected, because group codes mode with a shown folder overrides
    // the caller's directory.
    struct Case { bool groupCodes; bool shownSet; bool files; bool folders; bool multiple; QUrl directory; };
    const Case cases[] = {
        {false, false, true, true, true, main},
        {false, true, true, true, true, main},
        {true, true, true, false, true, shown},    // photos of the shown folder only
        {true, false, false, true, false, main},   // a single folder
    };
    for (const Case& c : cases) {
        // The property is set by name, so a misspelt name would still compile and merely add a
        // dynamic property that the browser does not read.
        browser->setProperty("groupCodesMode", c.groupCodes);
        // An empty URL stands for no shown folder and also clears the one left by the previous
        // case.
        browser->setUrlFolderImages(c.shownSet ? shown : QUrl());
        const QVariantMap options = browser->chooseFolderOptions(QVariant(main), QStringLiteral("Pick"), browser->window());
        EXPECT_EQ(options.value(K::kCanChooseFilesKey).toBool(), c.files) << c.groupCodes << c.shownSet;
        EXPECT_EQ(options.value(K::kCanChooseDirectoriesKey).toBool(), c.folders) << c.groupCodes << c.shownSet;
        EXPECT_EQ(options.value(K::kAllowsMultipleSelectionKey).toBool(), c.multiple) << c.groupCodes << c.shownSet;
        EXPECT_EQ(options.value(K::kDirectoryURLKey).toUrl(), c.directory) << c.groupCodes << c.shownSet;
        EXPECT_FALSE(options.value(K::kCanCreateDirectoriesKey).toBool());
        EXPECT_EQ(options.value(K::kWindowKey).value<QWidget*>(), window.get());
    }
    // Back to the ordinary mode, so that the directory expected below is the one passed in.
    browser->setProperty("groupCodesMode", false);
    // A path string is a folder too; no sender and no message: no window, the default message.
    const QVariantMap bare = browser->chooseFolderOptions(QVariant(main.toLocalFile()), QString(), nullptr);
    EXPECT_EQ(bare.value(K::kDirectoryURLKey).toUrl(), main);
    EXPECT_FALSE(bare.contains(K::kWindowKey));
    EXPECT_EQ(bare.value(K::kMessageKey).toString(), QStringLiteral("Please choose a folder"));
}

TEST_F(PreviewImages, TheWindowStaysOpenWhileTheRecorderRecords)
{
    // Sitting mode is chosen so that the return to the main screen at the end is a visible change
    // of mode.
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    browser->setQavoVideoIsRecording(true);
    // The close event has to be refused while recording. The same call further down succeeds once
    // the recording flag is cleared, which shows that the flag alone made the difference.
    window->close();
    spinFor(20);
    EXPECT_TRUE(window->isVisible());
    // Clears whatever alert the refused close brought up, so that it can't get in the way of the
    // second close.
    for (QMessageBox* alert : visibleAlerts())
        alert->deleteLater();
    browser->setQavoVideoIsRecording(false);
    window->close();
    EXPECT_FALSE(window->isVisible());
    // The closing window prepared the browser: back to the main screen.
    EXPECT_TRUE(spinUntil([&] { return browser->operationMode() == ImageBrowserViewController::kOperationModeMainScreen; }));
}

// ---- Navigation --------------------------------------------------------------------------------

namespace {

// Photos fill the strip column by column, three to a column: items 0 to 2 form the first column, 3
// to 5 the second, and the 90 photos make 30 columns. The item numbers in the tests below rest on
// this.
class GridNavigation : public PreviewImages
{
protected:
    // Several screenfuls of a strip three photos high.
    static constexpr int kCount = 90;

    void SetUp() override
    {
        PreviewImages::SetUp();
        const QString folder = freshFolderForCurrentTest();
        QList<QAVO_ImageURLPtr> items;
        // Numbers are padded to three digits, IMG_000 to IMG_089, so that order by name and order
        // by number agree.
        for (int i = 0; i < kCount; ++i)
            items.append(itemFor(makePhoto(folder, QStringLiteral("IMG_%1.jpg").arg(i, 3, 10, QLatin1Char('0')))));
        browser->setCustomerOrderMode(false);
        browser->setSelectedTagViewableImageType(0);
        browser->itemStore()->insertItems(items);
        ASSERT_TRUE(spinUntil([&] { return grid()->numberOfItemsInSection(0) == kCount; }));
        spinFor(50);
    }

    ImageBrowserGrid* grid() const { return browser->collectionView(); }
    // Waits up to three seconds for the scroll animation to end and then reads the offset. Some
    // callers ignore the result and use it just for the wait; reading positions without it would
    // catch the strip in mid-scroll.
    int settledOffset() const
    {
        spinUntil([&] { return !browser->isScrollAnimating(); }, 3000);
        return grid()->horizontalScrollBar()->value();
    }
    int maximum() const { return grid()->horizontalScrollBar()->maximum(); }
    // Rounded to whole points because scroll bar values are integers. The item must exist, here 0
    // to 89. Items of one column share the same left edge, so 10 gives the same value as 9.
    int leftOf(int item) const { return qRound(grid()->frameForItem({0, item})->left()); }
};

} // namespace

// The page length is taken from the grid, not fixed. If the first page showed items 0 to 11, the
// second would have to start at 12, and paging back from it would have to end at 11.
TEST_F(GridNavigation, PagingShowsTheNextAndPreviousScreenful)
{
    const QList<int> firstPage = browser->actuallyVisibleItemsInSection(0);
    ASSERT_FALSE(firstPage.isEmpty());
    EXPECT_EQ(firstPage.first(), 0);
    browser->pageForwards(nullptr);
    settledOffset();
    // The item after the page is the first one shown.
    const QList<int> secondPage = browser->actuallyVisibleItemsInSection(0);
    ASSERT_FALSE(secondPage.isEmpty());
    EXPECT_EQ(secondPage.first(), firstPage.last() + 1);

    // Back from there: the item before the page becomes the last one shown.
    browser->pageBackwards(nullptr);
    settledOffset();
    EXPECT_EQ(browser->actuallyVisibleItemsInSection(0).last(), secondPage.first() - 1);

    // From the second column, back ends at the very beginning.
    browser->jumpToItemAtIndex(3, 0, ImageBrowserViewControllerQV::kScrollPositionLeft);
    ASSERT_EQ(settledOffset(), leftOf(3));
    ASSERT_EQ(browser->actuallyVisibleItemsInSection(0).first(), 3);
    browser->pageBackwards(nullptr);
    // A full page back from the second column would lie before the start, so the offset is held at
    // 0.
    EXPECT_EQ(settledOffset(), 0);

    // Forward from the last page stays at the end.
    browser->jumpToEnd(nullptr);
    EXPECT_EQ(settledOffset(), maximum());
    browser->pageForwards(nullptr);
    EXPECT_EQ(settledOffset(), maximum());
    browser->jumpToBeginning(nullptr);
    EXPECT_EQ(settledOffset(), 0);
}

TEST_F(GridNavigation, PartlyShownItemsDoNotCountAsVisible)
{
    // Half a column scrolled off at the left: it is not wholly inside the rectangle grown by 20.
    grid()->horizontalScrollBar()->setValue(leftOf(3) / 2);
    spinFor(20);
    // Items 0 to 2 are cut in half, so the first one counted is 3, at the top of the second
    // column.
    EXPECT_EQ(browser->actuallyVisibleItemsInSection(0).first(), 3);
    // 20 points off still counts, 21 do not.
    grid()->horizontalScrollBar()->setValue(leftOf(3) + 20);
    spinFor(20);
    EXPECT_EQ(browser->actuallyVisibleItemsInSection(0).first(), 3);
    // One point beyond the tolerance the whole second column drops out, and the count starts at
    // item 6, the top of the third.
    grid()->horizontalScrollBar()->setValue(leftOf(3) + 21);
    spinFor(20);
    EXPECT_EQ(browser->actuallyVisibleItemsInSection(0).first(), 6);
    // A section without photos gives an empty list.
    EXPECT_TRUE(browser->actuallyVisibleItemsInSection(1).isEmpty());
}

TEST_F(GridNavigation, JumpingToATypedNumberClampsToThePhotos)
{
    struct Case { const char* typed; int item; };
    // Typed numbers start at one and items at zero, so 5 means item 4. Zero and an empty field go
    // to the first photo; 91 and 999999999 exceed the 90 photos and go to the last, item 89.
    const Case cases[] = {{"0", 0}, {"1", 0}, {"", 0}, {"5", 4}, {"91", 89}, {"999999999", 89}};
    for (const Case& c : cases) {
        // Each case starts from item 10, away from both ends, so that a jump that did not happen
        // cannot pass for a clamped one.
        browser->jumpToItemAtIndex(10, 0, ImageBrowserViewControllerQV::kScrollPositionLeft);
        ASSERT_EQ(settledOffset(), leftOf(10));
        browser->jumpToImage(nullptr);
        JumpToImage* popover = openEditor<JumpToImage>();
        ASSERT_TRUE(popover) << c.typed;
        QTest::keyClicks(popover->indexField(), QString::fromLatin1(c.typed));
        taggedButton(popover, 1)->click();
        spinFor(20);
        // The last columns cannot reach the left edge because the strip ends first. For item 89
        // the scroll stops at the maximum, hence the smaller of the two values.
        EXPECT_EQ(settledOffset(), std::min(leftOf(c.item), maximum())) << c.typed;
        EXPECT_TRUE(browser->actuallyVisibleItemsInSection(0).contains(c.item)) << c.typed;
    }

    // Cancelled: no jump.
    browser->jumpToItemAtIndex(10, 0, ImageBrowserViewControllerQV::kScrollPositionLeft);
    ASSERT_EQ(settledOffset(), leftOf(10));
    browser->jumpToImage(nullptr);
    JumpToImage* popover = openEditor<JumpToImage>();
    ASSERT_TRUE(popover);
    QTest::keyClicks(popover->indexField(), QStringLiteral("1"));
    taggedButton(popover, 0)->click();
    // settledOffset returns at once when no animation is running, so a late, unwanted jump would
    // be missed without this longer pause.
    spinFor(700);
    EXPECT_EQ(settledOffset(), leftOf(10));
}
