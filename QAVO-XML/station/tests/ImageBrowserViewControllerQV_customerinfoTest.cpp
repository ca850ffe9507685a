/*
 * Checks where customer information appears and what it says, in the newer panel beside or above
 * the grid and in the older table that takes over when the panel is off. The fixture waits until
 * the panel's landscape arrangement is in place; a test then changes a property, a mode or the
 * arrangement and reads geometry and texts from the real widgets. Arrangements can settle after
 * the call that asked for them, so grid positions are often awaited with spinUntil or read after a
 * fixed spin. The items set on the browser are the source for both panel and table.
 */
#include "ImageBrowserViewControllerQV.h"

#include "CustomerInfoView.h"
#include "CustomerPanelControls.h"
#include "Defaults.h"
#include "ImageBrowserGridController.h"
#include "ImageBrowserGrid.h"
#include "SessionCountdown.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Dereferences the result of initWithKeyAndValue, so that tests can write lists of plain
// CustomerInfo values.
CustomerInfo customerInfoItem(const QString& key, const QString& value)
{
    return *CustomerInfo::initWithKeyAndValue(key, value);
}

// The header's text serves as the column's identifier. QTableWidget has no header item for a
// column that was inserted without one; such a column is listed as an empty string, so the list
// still has one entry per column.
QStringList columnIdentifiers(const QTableWidget* table)
{
    QStringList identifiers;
    for (int column = 0; column < table->columnCount(); ++column)
        identifiers.append(table->horizontalHeaderItem(column) ? table->horizontalHeaderItem(column)->text() : QString());
    return identifiers;
}

// A browser of 1200 × 800 in a shown window, in previewer mode with a sitting running.
class CustomerInfoBrowser : public testing::Test
{
protected:
    using Placement = ImageBrowserViewControllerQV::CustomerInfoPlacement;

    void SetUp() override
    {
        window.resize(1200, 800);
        browser = new ImageBrowserViewControllerQV(&window);
        browser->setGeometry(0, 0, 1200, 800);
        window.show();
        // Visibility and laid-out geometry count only in a window that is really shown, so the
        // fixture stops here if it is not.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        browser->setQavoPreviewerModeDefault(true);
        // The panel needs the sitting and both switches set below: other tests take away one of
        // them at a time and expect the panel to be hidden.
        browser->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
        browser->setProperty("showCustomerInfo", true);
        browser->setProperty("useNewCustomerInfoLayout", true);
        // The screen's landscape arrangement runs a moment later; the tests arrange after it.
        ASSERT_TRUE(spinUntil([&] { return browser->customerInfoPlacement() == Placement::Landscape; }));
    }
    void TearDown() override { StationTest::removeDefaults({QStringLiteral("prefCustomerInfoBanner")}); }

    // QRect::right() is left + width - 1, so a grid that starts at 0 and is 920 wide ends at 919.
    // The -1 in the expectations comes from this.
    QRect gridFrame() const { return browser->collectionView()->geometry(); }

    QWidget window;
    ImageBrowserViewControllerQV* browser = nullptr;
};

} // namespace

TEST_F(CustomerInfoBrowser, ThePanelIsMadeOnceAndReportsToTheBrowser)
{
    KVZCustomerInfoView* panel = browser->customerInfoViewNew();
    ASSERT_NE(panel, nullptr);
    // In the superview of the older table, beside the grid.
    EXPECT_EQ(panel->parentWidget(), browser->customerInfoTableView()->parentWidget());
    // Installing again must keep the existing panel, since the handlers fetched below belong to
    // it.
    browser->installCustomerInfoViewNewInSuperview(browser);
    EXPECT_EQ(browser->customerInfoViewNew(), panel);

    // The notes editor takes the keyboard from the previewer while it is open.
    ASSERT_TRUE(panel->notesEditingChangedHandler());
    // The handlers are called directly, as the panel would call them, so no editor has to be
    // opened and typed into.
    panel->notesEditingChangedHandler()(true);
    EXPECT_TRUE(browser->suspendFirstResponderLock());
    panel->notesEditingChangedHandler()(false);
    EXPECT_FALSE(browser->suspendFirstResponderLock());
    // Saved notes become the customer's notes item.
    panel->notesEditHandler()(QStringLiteral("Second print free"));
    const QList<CustomerInfo> items = browser->customerInfoItems();
    // Stops the test on an empty list, on which first() may not be called.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().title(), QStringLiteral("NOTES"));
    EXPECT_EQ(items.first().stringValue(), QStringLiteral("Second print free"));
    // ... and reach the panel.
    EXPECT_EQ(panel->field(QStringLiteral("NOTES")), QStringLiteral("Second print free"));
    // The editor opens with the stored notes, never with nothing.
    EXPECT_FALSE(panel->notesValueProvider()().isNull());
}

// Follows one browser through column, band, information off, information on and layout off. The
// steps build on each other, so their order matters.
TEST_F(CustomerInfoBrowser, ThePanelTakesAColumnAtTheRightOrABandAtTheTop)
{
    KVZCustomerInfoView* panel = browser->customerInfoViewNew();
    // The first argument chooses between the band at the top (true) and the column at the right
    // (false).
    browser->arrangeCustomerInfo(false, true);
    // A column 280 wide leaves 1200 - 280 = 920 for the grid, which covers 0 to 919; the panel
    // therefore starts at 920.
    ASSERT_TRUE(spinUntil([&] { return gridFrame().right() == 1200 - 280 - 1; }));
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->orientation(), uint(KVZCustomerInfoView::Landscape));
    EXPECT_EQ(panel->geometry(), QRect(920, 0, 280, 800));
    EXPECT_EQ(gridFrame().top(), 0);
    EXPECT_EQ(browser->customerInfoPlacement(), Placement::Landscape);

    browser->arrangeCustomerInfo(true, true);
    // The band is 120 high over the full width, so the grid moves down by as much and is 1200 wide
    // again.
    ASSERT_TRUE(spinUntil([&] { return gridFrame().top() == 120; }));
    EXPECT_EQ(panel->orientation(), uint(KVZCustomerInfoView::PortraitTop));
    EXPECT_EQ(panel->geometry(), QRect(0, 0, 1200, 120));
    EXPECT_EQ(gridFrame().width(), 1200);
    EXPECT_EQ(browser->collectionViewStoryboardTopPinOffset(), 120.0);

    // Customer information switched off: the panel goes and the grid takes the width (landscape)
    // or the height below the top pin (portrait).
    browser->setProperty("showCustomerInfo", false);
    browser->refreshCustomerInfoViewNewState();
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(browser->constraintCustomerInfoWidthNew(), 0);
    EXPECT_EQ(browser->constraintCustomerInfoLeadingNew(), 0);
    EXPECT_EQ(browser->constraintCustomerInfoHeightNew(), 0);
    // Hiding the panel in portrait does not move the grid up. Its top pin stays at 120 until the
    // landscape arrangement below brings it back to 0.
    EXPECT_EQ(gridFrame().top(), 120);
    browser->arrangeCustomerInfo(false, true);
    ASSERT_TRUE(spinUntil([&] { return gridFrame().width() == 1200 && gridFrame().top() == 0; }));

    // Switched on again, then the panel turned off by the layout switch.
    browser->setProperty("showCustomerInfo", true);
    browser->refreshCustomerInfoViewNewState();
    ASSERT_TRUE(spinUntil([&] { return gridFrame().width() == 920; }));
    // showCustomerInfo is still on here, so the grid's growth from 920 to 1200 comes from this
    // call alone.
    browser->arrangeCustomerInfoNewPanelOff();
    ASSERT_TRUE(spinUntil([&] { return gridFrame().width() == 1200; }));
}

TEST_F(CustomerInfoBrowser, ALayoutAskedForWhileAnotherWaitsStartsFromTheWaitingOne)
{
    // The controller keeps the layout in force apart from the one asked for. A toggle turns round
    // the wanted one at once, so two presses go false, true, false. Starting from the layout in
    // force, both presses would ask for portrait.
    ImageBrowserGridController* grid = browser->gridController();
    EXPECT_FALSE(grid->portraitLayout());
    EXPECT_EQ(gridFrame().width(), 920);

    // Two quick presses of the layout switch end where they began.
    browser->togglePortraitLayout();
    EXPECT_TRUE(grid->wantedPortraitLayout());
    browser->togglePortraitLayout();
    EXPECT_FALSE(grid->wantedPortraitLayout());
    // A fixed spin, because the expected end equals the start: spinUntil would be satisfied at
    // once, before a waiting arrangement had its chance to run.
    spinFor(300);
    EXPECT_EQ(browser->customerInfoPlacement(), Placement::Landscape);
    EXPECT_FALSE(grid->portraitLayout());
    EXPECT_EQ(gridFrame().top(), 0);

    // The panel switched off while a band across the top waits: the band does not come back.
    browser->togglePortraitLayout();
    browser->setProperty("useNewCustomerInfoLayout", false);
    spinFor(300);
    EXPECT_FALSE(grid->portraitLayout());
    EXPECT_NE(browser->customerInfoPlacement(), Placement::PortraitTop);
    // No gap of 120 may be left above the grid for a band that is not shown.
    EXPECT_EQ(browser->collectionViewStoryboardTopPinOffset(), 0.0);
    EXPECT_FALSE(browser->customerInfoViewNew()->isVisible());
}

TEST_F(CustomerInfoBrowser, LeavingThePreviewerHidesThePanelAndShowsTheOlderTable)
{
    // The browser's own older table, beside its grid.
    QTableWidget* table = browser->customerInfoTableView();
    ASSERT_NE(table, nullptr);
    // A widget without an effect is drawn opaque, so that counts as 1.0. The effect is looked up
    // on each call because setting a new one deletes the old, and a kept pointer would dangle.
    const auto tableOpacity = [table] {
        const auto* effect = qobject_cast<QGraphicsOpacityEffect*>(table->graphicsEffect());
        return effect ? effect->opacity() : 1.0;
    };
    KVZCustomerInfoView* panel = browser->customerInfoViewNew();
    EXPECT_EQ(browser->scrollViewCustomerInfo(), table);

    // With the panel in use the older table is clear and shrunk to nothing.
    browser->arrangeCustomerInfo(false, true);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(tableOpacity(), 0.0);
    EXPECT_TRUE(browser->legacyCustomerInfoZeroSize());
    EXPECT_EQ(table->size(), QSize(0, 0));

    // Changing the mode has to be enough: both switches are still on and no new arrangement is
    // asked for.
    browser->setOperationMode(ImageBrowserViewController::kOperationModeMainScreen);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(browser->constraintCustomerInfoWidthNew(), 0);
    EXPECT_EQ(tableOpacity(), 1.0);
}

TEST_F(CustomerInfoBrowser, FieldsComeFromTheRegistrationItems)
{
    // The field's name is what follows the QAVO-REG- prefix, in capitals, and the key's own case
    // does not matter: qavo-reg-eMail fills EMAIL.
    browser->setCustomerInfoItems({customerInfoItem(QStringLiteral("QAVO-REG-CUSTOMERNAME"), QStringLiteral("Maria Lopez")),
                                   customerInfoItem(QStringLiteral("qavo-reg-eMail"), QStringLiteral("maria@example.com")),
                                   customerInfoItem(QStringLiteral("QAVO-REG-PACKAGES"),
                                        QStringLiteral(" Gold Package, 29.99, G1 ;  ; Keychain,5.00,K7 \n")),
                                   customerInfoItem(QStringLiteral("QAVO-REG-TOTAL"), QStringLiteral("34.99")),
                                   customerInfoItem(QStringLiteral("QAVO-REG-CHILDNAME"), QStringLiteral("Tomas")),
                                   customerInfoItem(QStringLiteral("QAVO-REG-CHILDNAME"), QStringLiteral("Ana"))});
    browser->pushCustomerInfoItemsToNewView();
    const QHash<QString, QString> fields = browser->customerInfoViewNew()->fields();
    EXPECT_EQ(fields.value(QStringLiteral("CUSTOMERNAME")), QStringLiteral("Maria Lopez"));
    EXPECT_EQ(fields.value(QStringLiteral("EMAIL")), QStringLiteral("maria@example.com"));
    // Packages are split at semicolons, empty ones are dropped, and of each only the trimmed text
    // before the first comma is kept. " Gold Package, 29.99, G1 " becomes Gold Package; price and
    // code are left out.
    EXPECT_EQ(fields.value(QStringLiteral("PACKAGES")), QStringLiteral("Gold Package\nKeychain"));
    // A later item of the same title wins; titles the panel does not show are left out.
    EXPECT_EQ(fields.value(QStringLiteral("CHILDNAME")), QStringLiteral("Ana"));
    EXPECT_FALSE(fields.contains(QStringLiteral("TOTAL")));
    // Six items give four fields: the two child names share one, and the total is not taken.
    EXPECT_EQ(fields.size(), 4);
}

TEST_F(CustomerInfoBrowser, TheOlderTableSwitchesBetweenOneAndTwoColumns)
{
    QTableWidget* table = browser->customerInfoTableView();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(columnIdentifiers(table), QStringList({"0col"}));
    browser->setCustomerInfoItems({item(QStringLiteral("QAVO-REG-NAME"), QStringLiteral("Maria")),
                                   item(QStringLiteral("QAVO-REG-EMAIL"), QStringLiteral("maria@example.com")),
                                   item(QStringLiteral("QAVO-REG-NOTES"), QStringLiteral("Outdoor backdrop"))});

    browser->configureCustomerInfoTableView(true);
    EXPECT_EQ(columnIdentifiers(table), QStringList({"0col", "1col"}));
    EXPECT_EQ(browser->countCustomerInfoColumns(), 2);
    // Half of the browser's 1200 less 20, so 580 for each column.
    EXPECT_EQ(table->columnWidth(0), 1200 / 2 - 20);
    EXPECT_EQ(table->columnWidth(1), 1200 / 2 - 20);
    // The rows' height mode goes with the columns: fixed with two, fitted to the content with one.
    EXPECT_EQ(table->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);

    browser->configureCustomerInfoTableView(false);
    // The wanted count drops to 1 at once, while the second column is only hidden for now and
    // removed later. Code that needs the current layout must therefore not rely on columnCount().
    EXPECT_EQ(browser->countCustomerInfoColumns(), 1);
    EXPECT_TRUE(table->isColumnHidden(1));
    EXPECT_EQ(table->columnWidth(0), 220);
    EXPECT_EQ(table->verticalHeader()->sectionResizeMode(0), QHeaderView::ResizeToContents);
    ASSERT_TRUE(spinUntil([&] { return table->columnCount() == 1; }));
    EXPECT_EQ(columnIdentifiers(table), QStringList({"0col"}));

    browser->configureCustomerInfoTableView(true);
    EXPECT_EQ(columnIdentifiers(table), QStringList({"0col", "1col"}));

    // Two columns wanted again before the hidden ones are removed: they stay.
    browser->configureCustomerInfoTableView(false);
    browser->configureCustomerInfoTableView(true);
    // The columns are already right at this point, so the test waits to give a removal left over
    // from the earlier call time to strike.
    QTest::qWait(250);
    EXPECT_EQ(table->columnCount(), 2);
    EXPECT_FALSE(table->isColumnHidden(1));
    EXPECT_EQ(browser->countCustomerInfoColumns(), 2);
}

// Height is the number of rows times 22.5, with a part-filled row counted as a whole one.
TEST_F(CustomerInfoBrowser, TheOlderTableIsAsHighAsItsRowsRoundedUp)
{
    QTableWidget* table = browser->customerInfoTableView();
    ASSERT_NE(table, nullptr);
    struct Case
    {
        int items;
        bool twoColumns;
        double height;
    };
    // With three columns (a table that had three already), five items fill two rows, not three.
    const QList<Case> cases = {{0, true, 0}, {1, true, 22.5}, {3, true, 22.5}, {4, true, 45}, {5, true, 45},
                               {6, true, 45}, {7, true, 67.5}, {5, false, 112.5}, {0, false, 0}};
    // With three columns, four items need two rows and 45, and seven need three rows and 67.5.
    // With one column each item has its own row: 5 × 22.5 = 112.5.
    for (const Case& c : cases) {
        QList<CustomerInfo> items;
        for (int i = 0; i < c.items; ++i)
            items.append(customerInfoItem(QStringLiteral("QAVO-REG-FIELD%1").arg(i), QStringLiteral("value")));
        browser->setCustomerInfoItems(items);
        // Brings the table back to three columns before each case, since an earlier round may have
        // removed some. This has to come before the configure call, so that it finds all three.
        if (table->columnCount() < 3)
            for (int column = table->columnCount(); column < 3; ++column)
                table->insertColumn(column);
        browser->configureCustomerInfoTableView(c.twoColumns);
        browser->updateTableViewHeight();
        // Multiples of 22.5 are exact in a double, so plain equality is enough.
        EXPECT_EQ(browser->customerInfoTableHeight(), c.height) << c.items << " items, two columns " << c.twoColumns;
        EXPECT_EQ(browser->constraintCustomerInfoHeight(), c.height);
    }
}

TEST_F(CustomerInfoBrowser, WithoutATopPinTheOffsetChangesNothing)
{
    ImageBrowserGrid* grid = browser->collectionView();
    // Out of its parent's layout the grid has no top pin any more, although it stays a child of
    // the same widget.
    grid->parentWidget()->layout()->removeWidget(grid);
    grid->setGeometry(0, 10, 500, 300);
    browser->setCollectionViewStoryboardTopPinOffset(120);
    // Without a pin the offset has no value, which is different from a pin at 0.
    EXPECT_FALSE(browser->collectionViewStoryboardTopPinOffset().has_value());
    EXPECT_EQ(grid->geometry(), QRect(0, 10, 500, 300));
}

// In the previewer with the new layout, the sitting's countdown runs in the panel's countdown box,
// and the previewer's colours reach the panel.
TEST_F(CustomerInfoBrowser, TheSittingCountdownAndThePreviewerColoursReachThePanel)
{
    KVZCustomerInfoView* panel = browser->customerInfoViewNew();
    ASSERT_NE(panel, nullptr);
    KVZCountdownController* countdown = browser->customerInfoCountdownController();
    ASSERT_NE(countdown, nullptr);
    // The panel shows the controller's own view, so what the controller does is seen in the panel
    // directly.
    EXPECT_EQ(panel->countdownView(), countdown->view());

    // The duration has to be stored before the countdown starts. It is removed again straight
    // after, and the checks below expect the countdown to be running all the same.
    Defaults::standard().setDouble(ImageBrowserViewControllerQV::kPrefSittingCountdownTimerDurationKey, 30);
    browser->startSittingCountdown();
    StationTest::removeDefaults({ImageBrowserViewControllerQV::kPrefSittingCountdownTimerDurationKey});
    EXPECT_TRUE(panel->timerActive());
    EXPECT_TRUE(countdown->isRunning());
    browser->hideSessionTimerForCustomerDialog();
    EXPECT_FALSE(panel->timerActive());

    browser->setQavoPreviewerModeBackgroundColor(QColor(0x47, 0x6C, 0x5B));
    browser->setQavoPreviewerModeTextColor(QColor(Qt::yellow));
    EXPECT_EQ(panel->backgroundColor(), QColor(0x47, 0x6C, 0x5B));
    EXPECT_EQ(panel->textColor(), QColor(Qt::yellow));
}

TEST_F(CustomerInfoBrowser, ThePanelsLayoutSwitchedOffGivesTheInformationToTheOlderTable)
{
    QTableWidget* table = browser->customerInfoTableView();
    ASSERT_NE(table, nullptr);
    // Set while the panel is in use and the table hidden; the table must still have both rows when
    // it takes over.
    browser->setCustomerInfoItems({item(QStringLiteral("QAVO-REG-CUSTOMERNAME"), QStringLiteral("Maria Lopez")),
                                   item(QStringLiteral("QAVO-REG-EMAIL"), QStringLiteral("maria@example.com"))});
    EXPECT_TRUE(browser->customerInfoViewNew()->isVisible());
    EXPECT_FALSE(table->isVisible());

    // The panel's places give way: the older table slides in at the grid's trailing edge.
    browser->setProperty("useNewCustomerInfoLayout", false);
    ASSERT_TRUE(spinUntil([&] { return browser->customerInfoPlacement() == Placement::None; }));
    EXPECT_FALSE(browser->legacyCustomerInfoZeroSize());
    EXPECT_FALSE(browser->customerInfoViewNew()->isVisible());
    // Visibility and width are awaited together, because the table reaches its 250 only at the end
    // of its slide. A failure prints the width it got to.
    ASSERT_TRUE(spinUntil([&] { return table->isVisible() && table->width() == 250; }, 2000)) << table->width();
    EXPECT_EQ(table->geometry().right(), 1200 - 1);
    // Table and grid meet without a gap: the table covers 950 to 1199, so the grid ends at 949.
    EXPECT_EQ(gridFrame().right(), table->geometry().left() - 1);
    // Stops the test if there is no second row, because the next check dereferences that row's
    // cell widget.
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->cellWidget(1, 0)->findChild<QLabel*>(QStringLiteral("stringValue"))->text(), QStringLiteral("maria@example.com"));

    // On again: the panel takes its column back and the table shrinks to nothing.
    browser->setProperty("useNewCustomerInfoLayout", true);
    ASSERT_TRUE(spinUntil([&] { return browser->customerInfoPlacement() == Placement::Landscape; }));
    EXPECT_TRUE(browser->customerInfoViewNew()->isVisible());
    EXPECT_FALSE(table->isVisible());
    EXPECT_EQ(gridFrame().right(), 1200 - 280 - 1);
}
