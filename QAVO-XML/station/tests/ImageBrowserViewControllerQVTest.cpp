/*
 * Drives the station's image browser as a live widget: stored settings reaching it, the scroll
 * direction of the grid, window titles, the n-up display, keyboard focus and closing. Settings go
 * through the shared Defaults, so the fixture registers the default values and removes the touched
 * keys before and after each test. Title wording is checked on a static function fed with plain
 * inputs, and once more on a real window with a listed folder. What the browser does later, from
 * the event loop, is awaited with spinUntil or given a short fixed time with spinFor.
 */
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "MRVKLN_FileEvent.h"
#include "NSURL_QAVOXMP.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_Storyboard.h"
#include "SpinUntil.h"
#include "StationPhotos.h"
#include "WorkflowViewControllerQV.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace StationTest;

namespace {

// Stored settings outlast a single test. A test that writes another key has to add it here, or the
// value reaches the tests that follow.
const QStringList kBrowserKeysTouched = {
    QStringLiteral("prefHeightOfCollectionView"), QStringLiteral("prefGroupCodeMode"), QStringLiteral("prefBaseNameMode"),
    QStringLiteral("prefQavoPreviewerMode"),      QStringLiteral("prefSortOrderImages"), QStringLiteral("prefDisplayImagesForFixedDuration"),
    QStringLiteral("prefQavoPreviewerModeRowCount"), QStringLiteral("prefQavoPreviewerModeColumnCount"),
};

class BrowserTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Registered values answer for keys that have no stored value, so removing the stored ones
        // next brings the defaults back into force.
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        // Done here as well as in TearDown, so values left by an earlier run that stopped halfway
        // do no harm.
        removeDefaults(kBrowserKeysTouched);
        m_folder = freshFolderForCurrentTest();
    }

    void TearDown() override
    {
        removeDefaults(kBrowserKeysTouched);
    }

    // A photo whose settings record says when it first came in (`minutesAgo` before now).
    QAVO_ImageURLPtr photo(const QString& name, int minutesAgo = 0)
    {
        const QString path = makePhoto(m_folder, name);
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns one. The record is written before the item is made from the path.
        EXPECT_TRUE(NSURL_QAVOXMP::setQavoXMP(
            QUrl::fromLocalFile(path),
            QVariantMap{{QAVO_ImageURL::kDateAddedFirstKey, QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo)}}));
        return itemFor(path);
    }

    QString m_folder;
};

// An unset display and an empty one both give an empty list here, so tests that care about the
// difference ask the optional itself.
QStringList browserTitles(const std::optional<QList<QAVO_ImageURLPtr>>& items)
{
    QStringList names;
    for (const QAVO_ImageURLPtr& item : items.value_or(QList<QAVO_ImageURLPtr>()))
        names.append(item->URL().fileName());
    return names;
}

} // namespace

TEST_F(BrowserTest, FollowsItsSettingsWithTheirDefaults)
{
    // Both values are stored before the browser exists, to see what it makes of them while
    // loading.
    Defaults::standard().setDouble(QStringLiteral("prefHeightOfCollectionView"), 100);
    Defaults::standard().setBool(QStringLiteral("prefGroupCodeMode"), true);
    ImageBrowserViewControllerQV browser;

    // The strip is never lower than 135; group-code mode is off after every load.
    EXPECT_EQ(browser.heightOfCollectionView(), 135);
    // A later change reaches the running browser without a reload; 220 is above the lower limit
    // and is taken as it is.
    Defaults::standard().setDouble(QStringLiteral("prefHeightOfCollectionView"), 220);
    EXPECT_EQ(browser.heightOfCollectionView(), 220);
    // Loading does more than ignore the stored value: it writes false over the true set above.
    EXPECT_FALSE(Defaults::standard().boolForKey(QStringLiteral("prefGroupCodeMode")));
    EXPECT_FALSE(browser.groupCodeMode());

    // Registered defaults reach the store and the colour properties.
    EXPECT_EQ(browser.sortOrderImages(), ImageBrowserItemStore::SortByDateCaptured);
    EXPECT_TRUE(browser.isAscendingSortImages());
    EXPECT_TRUE(browser.customerOrderMode());
    EXPECT_EQ(browser.selectedTagViewableImageType(), 0);
    EXPECT_TRUE(browser.useFirstUnderscoreSorting());
    EXPECT_EQ(browser.property("customerInfoAccentColor").value<QColor>(), QColor(QStringLiteral("#D06158")));
    EXPECT_EQ(browser.qavoPreviewerModeCountRows(), 4u);
    EXPECT_EQ(browser.durationForDisplayForMinDuration(), 60);
    // The setting travels through the browser into its item store, which is where sorting takes
    // place.
    Defaults::standard().setInteger(QStringLiteral("prefSortOrderImages"), 0);
    EXPECT_EQ(browser.itemStore()->sortOrderImages(), ImageBrowserItemStore::SortByName);

    // One way only: setting the property leaves the stored value.
    browser.setProperty("mustSearchForMissingCustomer", false);
    // Settings flow into the property and not back, so the stored value is still the registered
    // true.
    EXPECT_TRUE(Defaults::standard().boolForKey(QStringLiteral("prefSearchForMissingCustomer")));
}

TEST_F(BrowserTest, BaseNameModeThreeListensToTheRegistrationBrowser)
{
    ImageBrowserViewControllerQV browser;
    EXPECT_FALSE(browser.isQavoBrowserListening());
    // The browser follows the setting in both directions while it runs: 3 starts the listening and
    // 2 ends it again.
    Defaults::standard().setInteger(QStringLiteral("prefBaseNameMode"), 3);
    EXPECT_TRUE(browser.isQavoBrowserListening());
    Defaults::standard().setInteger(QStringLiteral("prefBaseNameMode"), 2);
    EXPECT_FALSE(browser.isQavoBrowserListening());
}

// The strip scrolls sideways, and a layout that fills rows scrolls down. Each step changes one
// input, so the order of the calls carries the meaning.
TEST_F(BrowserTest, GridScrollsAlongTheStripUnlessInAGridLayout)
{
    ImageBrowserViewControllerQV browser;
    EXPECT_EQ(browser.gridScrollDirection(), Qt::Horizontal);
    browser.setCustomLayoutMode1(true);
    EXPECT_EQ(browser.gridScrollDirection(), Qt::Vertical);
    browser.setCustomLayoutMode1(false);
    // The previewer fills rows left to right, or columns when not horizontal.
    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    // The stored previewer setting takes effect together with the sitting mode. The layout is
    // horizontal from the start, hence the vertical scrolling.
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    EXPECT_EQ(browser.gridScrollDirection(), Qt::Vertical);
    browser.setQavoPreviewerModeLayoutHorizontal(false);
    EXPECT_EQ(browser.gridScrollDirection(), Qt::Horizontal);
    // The layout goes back to horizontal, which gave vertical scrolling in a sitting. In preview
    // mode the previewer setting no longer counts, so the strip's own direction returns.
    browser.setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
    browser.setQavoPreviewerModeLayoutHorizontal(true);
    EXPECT_EQ(browser.gridScrollDirection(), Qt::Horizontal);
}

TEST_F(BrowserTest, TheWorkflowWindowMakesTheStationsBrowser)
{
    // Has to come before the storyboard is asked for a browser, because it registers the class
    // that is made.
    ImageBrowserViewControllerQV::install();
    // The caller owns the widget made here, so it is held in a unique_ptr.
    std::unique_ptr<QWidget> made(QAVO_Storyboard::instantiateInitialController(WorkflowViewControllerQV::kImageBrowserStoryboard));
    EXPECT_TRUE(qobject_cast<ImageBrowserViewControllerQV*>(made.get()));
    {
        // The workflow window places it and links it back.
        WorkflowViewControllerQV workflow;
        auto* browser = qobject_cast<ImageBrowserViewControllerQV*>(workflow.imageBrowserViewController());
        ASSERT_TRUE(browser);
        EXPECT_EQ(browser->vcQV(), &workflow);
        EXPECT_EQ(browser->workflowController(), &workflow);
    }
    // The registration is shared by the whole process; putting an empty maker in its place keeps
    // it from reaching other tests. The workflow window is already destroyed by then, at the end
    // of the inner block.
    QAVO_Storyboard::registerController(WorkflowViewControllerQV::kImageBrowserStoryboard, {});
}

// ---- Titles

struct WindowTitleCase
{
    ImageBrowserViewControllerQV::TitleInputs inputs;
    const char* title;
};

class WindowTitles : public testing::TestWithParam<WindowTitleCase>
{
};

// The title is worked out from its inputs alone, so no widget, folder or setting is needed for
// these rows.
TEST_P(WindowTitles, FollowTheModeNameAndCount)
{
    EXPECT_EQ(ImageBrowserViewControllerQV::titleWindowFor(GetParam().inputs), QString::fromUtf8(GetParam().title));
}

namespace {

// Inputs for a sitting. A base name mode of 1 makes the title speak of a customer, 2 of a custom
// string.
ImageBrowserViewControllerQV::TitleInputs sitting(qint64 count, const QString& name, qint64 baseName = 1)
{
    ImageBrowserViewControllerQV::TitleInputs inputs;
    inputs.operationMode = ImageBrowserViewController::kOperationModeSitting;
    inputs.count = count;
    inputs.customerName = name;
    inputs.modeBaseName = baseName;
    // The two folders have different names, so a title ending in "Sitting 1" shows that the
    // sitting folder was used. The closing slash matters too: QUrl::fileName() gives an empty name
    // for such a path, so the title needs another way to the folder's name.
    inputs.urlSittingFolder = QUrl::fromLocalFile(QStringLiteral("/srv/Shared/Today/Sitting 1/"));
    inputs.urlFolderImages = QUrl::fromLocalFile(QStringLiteral("/srv/Shared/Other"));
    return inputs;
}

// Works on its own copy of the inputs, so calls can be nested in the table. The flag is derived
// from the list to keep the two in agreement.
ImageBrowserViewControllerQV::TitleInputs withCodes(ImageBrowserViewControllerQV::TitleInputs inputs, const QStringList& groups,
                                                    const QStringList& members)
{
    inputs.groupCodesCurrent = groups;
    inputs.hasGroupCodes = !groups.isEmpty();
    inputs.multiCodeMembers = members;
    return inputs;
}

// Inputs for preview mode. With an empty name, `customerOrder` decides between "(no customer
// specified)" and "(all customers)".
ImageBrowserViewControllerQV::TitleInputs previewing(qint64 count, const QString& name, bool customerOrder, const QUrl& folder)
{
    ImageBrowserViewControllerQV::TitleInputs inputs;
    inputs.operationMode = ImageBrowserViewController::kOperationModePreviewImages;
    inputs.count = count;
    inputs.customerName = name;
    inputs.customerOrderMode = customerOrder;
    inputs.urlFolderImages = folder;
    return inputs;
}

const QUrl kToday = QUrl::fromLocalFile(QStringLiteral("/srv/Shared/Today"));

} // namespace

// The third row gives both group codes and a member; the title names the codes A1 and B2 and
// leaves out M. A count of 1 takes the singular and 0 the plural. An empty name puts a remark in
// brackets in place of the name, with no dash before the count, and an empty folder URL is put
// into words as well.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowTitles,
    testing::Values(
        WindowTitleCase{sitting(3, QStringLiteral("K1234")), "Sitting Mode - customer \"K1234\" - 3 Images from Sitting 1"},
        WindowTitleCase{sitting(1, QStringLiteral("K1234")), "Sitting Mode - customer \"K1234\" - 1 Image from Sitting 1"},
        WindowTitleCase{withCodes(sitting(2, QStringLiteral("K1")), {QStringLiteral("A1"), QStringLiteral("B2")}, {QStringLiteral("M")}),
                  "Sitting Mode - customer \"K1 (+ A1,B2)\" - 2 Images from Sitting 1"},
        WindowTitleCase{withCodes(sitting(2, QStringLiteral("K1")), {}, {QStringLiteral("M1"), QStringLiteral("M2")}),
                  "Sitting Mode - customer \"K1 (+ M1,M2)\" - 2 Images from Sitting 1"},
        WindowTitleCase{sitting(4, QStringLiteral("Party"), 2), "Sitting Mode - custom string \"Party\" - 4 Images from Sitting 1"},
        WindowTitleCase{sitting(0, QString()), "Sitting Mode - (no customer specified) 0 Images from Sitting 1"},
        WindowTitleCase{sitting(0, QString(), 2), "Sitting Mode - (no basename specified) 0 Images from Sitting 1"},
        WindowTitleCase{previewing(5, QString(), false, kToday), "Preview Images Mode - (all customers) 5 Images from Today"},
        WindowTitleCase{previewing(5, QString(), true, kToday), "Preview Images Mode - (no customer specified) 5 Images from Today"},
        WindowTitleCase{previewing(1, QStringLiteral("K9"), true, QUrl()), "Preview Images Mode - customer \"K9\" - 1 Image from (No folder selected)"}));

TEST_F(BrowserTest, WindowTitleFollowsTheShownPhotos)
{
    QWidget window;
    // The window is the parent and deletes the browser; it is also the window whose title is
    // checked below.
    auto* browser = new ImageBrowserViewControllerQV(&window);
    // Within this test the spy hides the helper function of the same name.
    QSignalSpy browserTitles(browser, &ImageBrowserViewControllerQV::titleWindowChanged);
    QSignalSpy listed(browser, &ImageBrowserViewControllerQV::todaysFolderListed);
    // The photos are in the folder before the browser is pointed at it, so the listing can find
    // all three.
    for (const QString& name : {QStringLiteral("K1234_0001.jpg"), QStringLiteral("K1234_0002.jpg"), QStringLiteral("K9_0001.jpg")})
        photo(name);
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    // The operator's own folder for the sitting: the browser shows it and lists its photos.
    browser->setUrlSittingFolderOverride(QUrl::fromLocalFile(m_folder));
    browser->setCustomerName(QStringLiteral("K1234"));
    const QString expected = QStringLiteral("Sitting Mode - customer \"K1234\" - 2 Images from %1").arg(QUrl::fromLocalFile(m_folder).fileName());
    // Waits for the listing signal and the title together, since a finished listing does not by
    // itself mean that the title has caught up. The window's present title is printed on failure.
    ASSERT_TRUE(spinUntil([&] { return !listed.isEmpty() && window.windowTitle() == expected; }, 5000))
        << window.windowTitle().toStdString();
    // K9_0001.jpg lies in the same folder but belongs to another customer, so two of the three
    // photos count.
    EXPECT_EQ(browser->countImagesDisplayed(), 2);
    EXPECT_EQ(browserTitles.last().first().toString(), expected);
}

// ---- The n-up display

TEST_F(BrowserTest, NUpShowsTheOldestFirstAndAdmitsOneForEachLongShownPhoto)
{
    ImageBrowserViewControllerQV browser;
    // Two rows of two columns give four places.
    browser.setQavoPreviewerModeCountRows(2);
    browser.setQavoPreviewerModeCountColumns(2);
    browser.setDurationForDisplayForMinDuration(60);
    // Until the first update there is no list at all, which is not the same as an empty one.
    EXPECT_FALSE(browser.arrangedNUpImages());
    // Ten new photos, photo_1 the oldest.
    QList<QAVO_ImageURLPtr> photos;
    // photo_1 came in 19 minutes ago and photo_10 ten minutes ago, so the numbers run from the
    // oldest to the newest.
    for (int i = 1; i <= 10; ++i)
        photos.append(photo(QStringLiteral("photo_%1.jpg").arg(i), 20 - i));
    browser.itemStore()->insertItems(photos);

    EXPECT_TRUE(browser.updateNUpImagesNow());
    EXPECT_EQ(browserTitles(browser.arrangedNUpImages()), QStringList({"photo_4.jpg", "photo_3.jpg", "photo_2.jpg", "photo_1.jpg"}));
    // Nothing has changed since the last call, so the update reports false and callers need not
    // redraw.
    EXPECT_FALSE(browser.updateNUpImagesNow());

    // One of them shown longer than the duration lets the fifth in.
    photos[1]->setDisplayedTime(61);
    EXPECT_TRUE(browser.updateNUpImagesNow());
    EXPECT_EQ(browserTitles(browser.arrangedNUpImages()).first(), QStringLiteral("photo_5.jpg"));
    EXPECT_EQ(browser.arrangedNUpImages()->size(), 5);

    // A photo whose file left the browser leaves the display as well, and its place goes to the
    // next photo in line.
    ASSERT_TRUE(browser.itemStore()->removeItemForPath(photos[2]->URL().toLocalFile()));
    EXPECT_TRUE(browser.updateNUpImagesNow());
    EXPECT_EQ(browserTitles(browser.arrangedNUpImages()),
              QStringList({"photo_6.jpg", "photo_5.jpg", "photo_4.jpg", "photo_2.jpg", "photo_1.jpg"}));
}

TEST_F(BrowserTest, NUpUpdatesAreCoalescedAndOnlyWhenTheDisplayIsOn)
{
    ImageBrowserViewControllerQV browser;
    browser.itemStore()->insertItem(photo(QStringLiteral("photo_1.jpg")));
    QSignalSpy reloads(&browser, &ImageBrowserViewControllerQV::reloadRequested);
    browser.updateNUpImages();
    // That something does not happen can only be checked by giving it time; the display is off, so
    // no list may appear.
    spinFor(300);
    EXPECT_FALSE(browser.arrangedNUpImages());

    // The same request that had no effect above now leads to a list, since the stored setting
    // reaches the running browser.
    Defaults::standard().setBool(QStringLiteral("prefDisplayImagesForFixedDuration"), true);
    ASSERT_TRUE(browser.displayForMinDuration());
    for (int i = 0; i < 5; ++i)
        browser.updateNUpImages();
    // The update comes later from the event loop and not within the calls, so its result has to be
    // awaited.
    ASSERT_TRUE(spinUntil([&] { return browser.arrangedNUpImages().has_value(); }, 5000));
    EXPECT_EQ(browserTitles(browser.arrangedNUpImages()), QStringList({"photo_1.jpg"}));
}

// ---- Focus

TEST_F(BrowserTest, PreviewerKeepsTheKeyboardUnlessTheLockIsSuspended)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* browser = new ImageBrowserViewControllerQV(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(browser);
    layout->addWidget(field);
    window.show();
    // A widget has keyboard focus only in the active window, so every hasFocus check below depends
    // on this step and on the wait after it.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(spinUntil([&] { return QApplication::activeWindow() == &window; }, 5000));

    // Outside previewer mode the focus moves freely.
    EXPECT_TRUE(browser->resignFirstResponder());
    field->setFocus();
    spinFor(50);
    EXPECT_TRUE(field->hasFocus());

    Defaults::standard().setBool(QStringLiteral("prefQavoPreviewerMode"), true);
    // Previewer mode needs both the stored setting and a sitting; the assertion makes sure that
    // the lock is really on before focus is tried.
    browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    ASSERT_TRUE(browser->qavoPreviewerMode());
    EXPECT_FALSE(browser->resignFirstResponder());
    browser->setFocus();
    // The field asks for focus while the lock holds. Events are then processed, and the browser
    // must be the one that has it.
    field->setFocus();
    spinFor(50);
    EXPECT_TRUE(browser->hasFocus());
    EXPECT_FALSE(field->hasFocus());
    // The browser's own views may take the keyboard.
    auto* inner = new QLineEdit(browser);
    // A child added to a window already on screen stays hidden until it is shown, and a hidden
    // widget cannot take the focus.
    inner->show();
    inner->setFocus();
    spinFor(50);
    EXPECT_TRUE(inner->hasFocus());

    // Previewer mode is still on here, so it is this switch alone that lets the field have the
    // keyboard.
    browser->setSuspendFirstResponderLock(true);
    EXPECT_TRUE(browser->resignFirstResponder());
    field->setFocus();
    spinFor(50);
    EXPECT_TRUE(field->hasFocus());
}

// ---- Closing

TEST_F(BrowserTest, PrepareForCloseLeavesNoSessionItemsOrWatchers)
{
    ImageBrowserViewControllerQV browser;
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    browser.setCustomerName(QStringLiteral("K1"));
    // The test keeps its own pointer, so the item outlives the store's entry and its flag can
    // still be read after closing.
    const QAVO_ImageURLPtr shown = photo(QStringLiteral("K1_0001.jpg"));
    browser.itemStore()->insertItems({shown, photo(QStringLiteral("K1_0002.jpg"))});
    browser.itemStore()->insertExtraItem(photo(QStringLiteral("X_0001.jpg")));
    // The compare state lives in two places, the flag on the item and the browser's list, and
    // closing has to clear both.
    shown->setIsCompareItem(true);
    browser.setImageItemsForCompare({shown});
    browser.setCustomerNameQueue({QStringLiteral("K2"), QStringLiteral("K3")});
    browser.setUrlImage(shown->URL());
    browser.setUrlFolderImages(QUrl::fromLocalFile(m_folder));
    browser.setDateRange(QDateTime::currentDateTimeUtc().addDays(-1), QDateTime::currentDateTimeUtc());
    browser.fileEvents().insert(ImageBrowserViewControllerQV::kFileEventsImagesKey, MRVKLN_FileEvent::initWithObservedPath(m_folder));
    browser.fileEvents().insert(QStringLiteral("hotFolder"), MRVKLN_FileEvent::initWithObservedPath(m_folder));
    // A weak pointer does not keep the watcher alive. It expires only when the last owner lets go,
    // so it shows that the watcher is destroyed and not merely taken out of the map.
    std::weak_ptr<MRVKLN_FileEvent> watcher = browser.fileEvents().value(ImageBrowserViewControllerQV::kFileEventsImagesKey);
    ASSERT_FALSE(watcher.expired());
    // Run directly and not through the queue, so that there is a display for closing to take away.
    browser.updateNUpImagesNow();
    ASSERT_TRUE(browser.arrangedNUpImages());

    browser.prepareForClose();
    // The watchers go at once; the rest follows on the main queue.
    EXPECT_EQ(browser.countOfFileEvents(), 0);
    EXPECT_TRUE(watcher.expired());
    // The return to the main screen is taken as the sign that the queued part has run; the checks
    // below would come too early without this wait.
    ASSERT_TRUE(spinUntil([&] { return browser.operationMode() == ImageBrowserViewController::kOperationModeMainScreen; }, 5000));
    EXPECT_EQ(browser.itemStore()->countOfItems(), 0);
    EXPECT_EQ(browser.itemStore()->countOfExtraItems(), 0);
    EXPECT_TRUE(browser.imagesAll().isEmpty());
    EXPECT_TRUE(browser.customerNameQueue().isEmpty());
    EXPECT_TRUE(browser.imageItemsForCompare().isEmpty());
    // Clearing the list alone would leave the item marked for comparison wherever else it is still
    // held.
    EXPECT_FALSE(shown->isCompareItem());
    EXPECT_TRUE(browser.customerName().isEmpty());
    EXPECT_TRUE(browser.urlImage().isEmpty());
    EXPECT_TRUE(browser.urlFolderImages().isEmpty());
    EXPECT_FALSE(browser.itemStore()->dateRangeStart().isValid());
    EXPECT_FALSE(browser.arrangedNUpImages());
}
