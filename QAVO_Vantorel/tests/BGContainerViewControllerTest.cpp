// The package button grid for the application's controllers: proxies sharing the model's objects,
// the two callbacks, filling from a layout dictionary, and the edited layout handed back when
// editing ends; a render of the editing grid goes to test-artifacts.
#include "BGContainerViewController.h"

#include "BGButtonCellProxy.h"
#include "BGButtonGroupProxy.h"
#include "ButtonGridContainerView.h"
#include "ControlSnapshot.h"
#include "PackageButtonAction.h"
#include "PackageFiles.h"
#include "PosPackageButtonsViewController.h"
#include "QAVOPackageButton.h"
#include "QAVO_PackageButtonGrid.h"
#include "QAVO_PackageButtonGridView.h"
#include "QAVO_prefsPackageButtonSets.h"
#include "SpinUntil.h"

#include "Defaults.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// Writes layouts as short literals. The result is sorted by key, so the order of the entries does
// not matter, and a repeated key keeps its last value.
QVariantMap map(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    QVariantMap result;
    for (const auto& [key, value] : entries)
        result.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return result;
}

// Gives null for an empty slot and also for a button of another class. The group index must exist,
// as the list is read with at().
QAVOPackageButton* buttonAt(const BGContainerViewController& controller, int group, int row, int column)
{
    const ButtonCellPtr cell = controller.viewModel()->groups().at(group)->cellAt(row, column);
    return cell ? qobject_cast<QAVOPackageButton*>(cell->button()) : nullptr;
}

// Hidden on purpose (a button never shown yet is hidden too, but not by its maker).
bool isHiddenByMaker(const QWidget* widget)
{
    return widget->isHidden() && widget->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

class GridBridgeTest : public testing::Test
{
protected:
    // Runs once for the whole suite, so the tests share packages A and B. The codes "LOST" and
    // "GONE" used below are not added here and stand for unknown packages.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(postest::addPackage(QStringLiteral("A"), QStringLiteral("Prints")));
        ASSERT_TRUE(postest::addPackage(QStringLiteral("B"), QStringLiteral("Digital")));
    }
};

TEST_F(GridBridgeTest, ProxiesShareTheirObjectsWithTheModel)
{
    // An empty label becomes no label at all, and sizes of 0 and -2 are both raised to 1.
    BGButtonGroupProxy unlabelled(QString(), 0, -2);
    EXPECT_EQ(unlabelled.group()->label(), std::nullopt);
    EXPECT_EQ(unlabelled.columns(), 1);
    EXPECT_EQ(unlabelled.rows(), 1);

    BGContainerViewController controller(false);
    // The sizes are columns first, then rows, while setCell takes the row first. This group has 2
    // columns and 1 row, so row 0, column 1 is its last slot.
    BGButtonGroupProxy group(QStringLiteral("Prints"), 2, 1);
    controller.addGroup(group);
    BGButtonCellProxy cell(new QPushButton(QStringLiteral("x")), 1);
    group.setCell(cell, 0, 1);   // after adding: shows in the model at once
    EXPECT_EQ(controller.viewModel()->groups().first()->cellAt(0, 1), cell.cell());
    group.setCell(cell, 4, 4);   // outside: nothing
    // A cell takes a span of 0 as given, unlike a group's sizes, which are raised to 1.
    cell.setColumnSpan(0);
    EXPECT_EQ(cell.cell()->columnSpan(), 0);
    group.clearCell(0, 1);
    EXPECT_EQ(controller.viewModel()->groups().first()->cellAt(0, 1), nullptr);

    controller.addGroup(unlabelled);
    // With two groups the valid indexes are 0 and 1, so -1 and 2 remove nothing.
    controller.removeGroupAtIndex(-1);
    controller.removeGroupAtIndex(2);
    EXPECT_EQ(controller.groupCount(), 2);
    controller.removeGroupAtIndex(0);
    EXPECT_EQ(controller.viewModel()->groups().first(), unlabelled.group());
    // Reloading replaces rather than appends: one group was left and two are given, yet the count
    // is 2 and not 3.
    controller.reloadGroups({group, unlabelled});
    EXPECT_EQ(controller.groupCount(), 2);
    controller.reloadGroups({});
    EXPECT_EQ(controller.groupCount(), 0);
}

// Whether the grid is editing and whether it may be edited are separate: the first comes from the
// constructor, the second follows the didEndEditing callback.
TEST_F(GridBridgeTest, EditingIsAllowedExactlyWhileAReceiverIsSet)
{
    BGContainerViewController controller(true);
    EXPECT_TRUE(controller.isEditing());
    EXPECT_FALSE(controller.viewModel()->canEdit());
    EXPECT_FALSE(controller.didEndEditing());
    QVariantList received;
    controller.setDidEndEditing([&received](const QVariantList& layout) { received = layout; });
    EXPECT_TRUE(controller.viewModel()->canEdit());
    ASSERT_TRUE(controller.didEndEditing());
    // Calls the stored callback directly, which shows that the getter returns the receiver that
    // was set.
    controller.didEndEditing()(QVariantList{QVariantMap{{"L", map({{"0.0", "A"}})}}});
    EXPECT_EQ(received, (QVariantList{QVariantMap{{"L", map({{"0.0", "A"}})}}}));
    // An empty function takes the receiver away, in the model as well as in the controller.
    controller.setDidEndEditing({});
    EXPECT_FALSE(controller.viewModel()->canEdit());
    EXPECT_FALSE(controller.viewModel()->didEndEditing());

    int made = 0;
    controller.setMakeButton([&made] { ++made; return new QPushButton; });
    // A new group of 2 by 2 asks the maker for 4 buttons. Having a maker does not make the grid
    // editable, as the last check shows.
    controller.viewModel()->createGroup(QStringLiteral("New Group"), 2, 2);
    EXPECT_EQ(made, 4);
    EXPECT_FALSE(controller.viewModel()->canEdit());
}

// One controller is filled several times over, so each step also relies on the earlier groups
// being replaced.
TEST_F(GridBridgeTest, LayoutsFillTheGridWithPackageButtons)
{
    BGContainerViewController controller(false);
    QAVO_PackageButtonGrid::configurePackageButtonVC(&controller, nullptr, PackageButtonAction::kSendToProcessor, {});
    EXPECT_EQ(controller.groupCount(), 0);
    QAVO_PackageButtonGrid::configurePackageButtonVC(&controller, nullptr, PackageButtonAction::kSendToProcessor,
                                                     map({{"0.0", "A"}, {"1.1", "B"}}));
    EXPECT_EQ(controller.groupCount(), 0);   // the older form has no labels: no group

    // "0" holds the label of group 0 and "0.3.2" is its row 3, column 2, hence 4 rows and 3
    // columns.
    QAVO_PackageButtonGrid::configurePackageButtonVC(&controller, nullptr, PackageButtonAction::kSendToProcessor,
                                                     map({{"0", "Prints"}, {"0.3.2", "A"}, {"0.0.0", ""}, {"0.1.1", "LOST"}}));
    ASSERT_EQ(controller.groupCount(), 1);
    const ButtonGroupPtr group = controller.viewModel()->groups().first();
    EXPECT_EQ(group->rows(), 4);
    EXPECT_EQ(group->columns(), 3);
    EXPECT_EQ(buttonAt(controller, 0, 3, 2)->text(), QStringLiteral("Prints"));
    EXPECT_TRUE(isHiddenByMaker(buttonAt(controller, 0, 0, 0)));      // empty, no target: hidden
    QAVOPackageButton* lost = buttonAt(controller, 0, 1, 1);
    EXPECT_FALSE(isHiddenByMaker(lost));                               // unknown code: the unset look
    EXPECT_EQ(lost->package(), nullptr);
    // The unknown code survives the round trip, so saving a layout does not drop slots whose
    // package is absent.
    EXPECT_EQ(controller.viewModel()->exportLayout().first().second.value(QStringLiteral("1.1")), QStringLiteral("LOST"));

    // Here a target is given, so the empty slot "0.0.0" stays visible. The filled slot "0.0.1" is
    // needed too, as a group without a filled cell is skipped.
    QObject editor;
    QAVO_PackageButtonGrid::configurePackageButtonVC(&controller, &editor, PackageButtonAction::kShowPackagesPopover,
                                                     map({{"0", ""}, {"0.0.0", ""}, {"0.0.1", "A"}}));
    EXPECT_FALSE(isHiddenByMaker(buttonAt(controller, 0, 0, 0)));      // the editor shows empty slots
    EXPECT_EQ(PackageButtonAction::target(buttonAt(controller, 0, 0, 0)), &editor);
}

TEST_F(GridBridgeTest, TurningEditingOffHandsTheEditedLayoutOverOnce)
{
    BGContainerViewController controller(true);
    int handedOver = 0;
    QVariantList received;
    controller.setDidEndEditing([&](const QVariantList& layout) {
        ++handedOver;
        received = layout;
    });
    // The controller serves as target only because some object is needed to keep empty slots
    // shown. The furthest cell, "0.1.2", gives 2 rows and 3 columns.
    QAVO_PackageButtonGrid::configurePackageButtonVC(&controller, &controller, PackageButtonAction::kShowPackagesPopover,
                                                     map({{"0", "Prints"}, {"0.0.0", "A"}, {"0.1.2", "B"}, {"0.1.0", "GONE"}}));
    controller.resize(420, 360);
    controller.show();
    // Lets pending layout and paint work run before the picture is taken.
    QCoreApplication::processEvents();
    EXPECT_FALSE(saveControlSnapshot(&controller, QStringLiteral("pos-button-grid-editing")).isEmpty());

    // The receiver is called within this call, so the count can be checked without waiting.
    controller.setIsEditing(false);
    EXPECT_EQ(handedOver, 1);
    ASSERT_EQ(received.size(), 1);
    const QVariantMap entry = received.first().toMap();
    ASSERT_EQ(entry.firstKey(), QStringLiteral("Prints"));
    const QVariantMap slots = entry.first().toMap();
    // The whole 2 by 3 grid comes back, six slots, including the three the layout never named. The
    // group number is gone from the keys: "0.1.2" returns as "1.2".
    EXPECT_EQ(slots.keys(), (QStringList{"0.0", "0.1", "0.2", "1.0", "1.1", "1.2"}));
    EXPECT_EQ(slots.value(QStringLiteral("0.0")).toString(), QStringLiteral("A"));
    EXPECT_EQ(slots.value(QStringLiteral("1.0")).toString(), QStringLiteral("GONE"));
    EXPECT_EQ(slots.value(QStringLiteral("1.2")).toString(), QStringLiteral("B"));
    EXPECT_EQ(slots.value(QStringLiteral("0.1")).toString(), QString());
    QCoreApplication::processEvents();
    EXPECT_FALSE(saveControlSnapshot(&controller, QStringLiteral("pos-button-grid-selling")).isEmpty());
    // Editing is already off, so there is no change and no second handover.
    controller.setIsEditing(false);
    EXPECT_EQ(handedOver, 1);
}

// install() has to come first, because the station obtains its grid from the maker registered
// there.
TEST_F(GridBridgeTest, TheStationCanHostTheGrid)
{
    QAVO_PackageButtonGrid::install();
    PosPackageButtonsViewController station;
    station.setupButtonsViewForDict(map({{"0", "Prints"}, {"0.0.0", "A"}}));
    auto* grid = qobject_cast<BGContainerViewController*>(station.buttonGridVC());
    ASSERT_NE(grid, nullptr);
    EXPECT_FALSE(grid->isEditing());
    EXPECT_EQ(grid->groupCount(), 1);
    EXPECT_EQ(PackageButtonAction::action(buttonAt(*grid, 0, 0, 0)), PackageButtonAction::kSendToProcessor);
    station.setupButtonsViewForDict(map({{"0", "Digital"}, {"0.0.0", "B"}}));   // replaces the earlier grid
    // No events run between the two calls, so the earlier grid must have left the holder by the
    // time the second one returns.
    EXPECT_EQ(station.gridHolder()->findChildren<BGContainerViewController*>().size(), 1);
}

TEST_F(GridBridgeTest, ThePackagesTabsButtonSetsEmbedTheStationsGrid)
{
    QAVO_PackageButtonGrid::install();
    Defaults& defaults = Defaults::standard();
    // The group numbers 4 and 9 are chosen with gaps so that renumbering on saving becomes
    // visible.
    const QVariantMap stored = map({{"4", "Prints"}, {"4.0.0", "A"}, {"4.0.1", ""}, {"9", "Digital"}, {"9.0.0", "B"}});
    // Stored before the widget is made, so that it finds the set "Main" when it starts.
    defaults.setObject(QStringLiteral("packagesButtonSets"), QVariantList{QVariantMap{{QStringLiteral("Main"), stored}}});
    defaults.setString(QStringLiteral("packagesButtonSetsCurrent"), QStringLiteral("Main"));

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* sets = new QAVO_prefsPackageButtonSets(&window);
    layout->addWidget(sets);
    window.resize(760, 420);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The controller sits inside the embedded view, so it is searched for among the view's
    // children.
    auto* grid = sets->buttonGrid() ? sets->buttonGrid()->findChild<BGContainerViewController*>() : nullptr;
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->groupCount(), 2);
    // In the preferences a button opens the package choice, whereas the station's buttons send to
    // the processor.
    EXPECT_EQ(PackageButtonAction::action(buttonAt(*grid, 0, 0, 0)), PackageButtonAction::kShowPackagesPopover);
    EXPECT_FALSE(sets->hasUnsavedChanges());   // the grid shows the stored set as it is
    EXPECT_FALSE(saveControlSnapshot(&window, QStringLiteral("prefs-package-button-sets")).isEmpty());

    sets->savePackagesButtons();   // editing on, and off one turn later: the grid hands its groups back
    // Waits for the key "0", which the stored set lacks, so the old data cannot end the wait
    // early.
    ASSERT_TRUE(spinUntil([&] {
        const QVariantList array = defaults.arrayForKey(QStringLiteral("packagesButtonSets"));
        return !array.isEmpty() && array.first().toMap().value(QStringLiteral("Main")).toMap().contains(QStringLiteral("0"));
    }));
    const QVariantMap saved = defaults.arrayForKey(QStringLiteral("packagesButtonSets")).first().toMap().first().toMap();
    EXPECT_EQ(saved.value(QStringLiteral("0")), QStringLiteral("Prints"));
    EXPECT_EQ(saved.value(QStringLiteral("0.0.0")), QStringLiteral("A"));
    // The second group was stored as 9 and comes back as 1: groups are numbered by their place in
    // the grid.
    EXPECT_EQ(saved.value(QStringLiteral("1.0.0")), QStringLiteral("B"));
    EXPECT_FALSE(sets->hasUnsavedChanges());
}

} // namespace
