// The station's package buttons: the button sets of the user defaults, the current set, the set
// chooser, column sizing and ordering through the workflow controller; renders of a drawn set go
// to test-artifacts.
#include "PosPackageButtonsViewController.h"

#include "ControlSnapshot.h"
#include "GridView.h"
#include "LabeledGridView.h"
#include "PackageButtonAction.h"
#include "PackageCanvasTabViewController.h"
#include "PackageFiles.h"
#include "QAVOPackageButton.h"
#include "QAVO_PackageButtonLayout.h"
#include "QAVO_Storyboard.h"
#include "ViewControllerQV.h"

#include "Defaults.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

using Layout = QAVO_PackageButtonLayout;

// Builds a layout as the defaults store it. A key of one number holds the title of a group, and a
// key of three holds a package code, with the group as its first number. A repeated key keeps the
// last value.
QVariantMap map(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    QVariantMap result;
    for (const auto& [key, value] : entries)
        result.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return result;
}

// Returns the titles of the groups on screen. Only direct children count, so it shows what was
// drawn and not what is selected, which the tests below keep apart.
QStringList drawnLabels(QWidget* holder)
{
    QStringList labels;
    for (LabeledGridView* view : holder->findChildren<LabeledGridView*>(Qt::FindDirectChildrenOnly))
        labels.append(view->label()->text());
    return labels;
}

// The workflow controller, as far as the package buttons reach it.
class RecordingWorkflow : public ViewControllerQV
{
public:
    // Stops the order here and keeps the sender, so a test can tell which button asked for it.
    void sendToProcessor(QObject* sender) override { senders.append(sender); }
    QList<QObject*> senders;
};

class PosPackageButtonsTest : public testing::Test
{
protected:
    // The packages P1 to P3 are added once for the whole suite. The layouts in SetUp refer to them
    // by these codes.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(postest::addPackage(QStringLiteral("P1"), QStringLiteral("Two Prints")));
        ASSERT_TRUE(postest::addPackage(QStringLiteral("P2"), QStringLiteral("Digital")));
        ASSERT_TRUE(postest::addPackage(QStringLiteral("P3"), QStringLiteral("Magnet")));
    }
    void SetUp() override
    {
        Defaults& defaults = Defaults::standard();
        defaults.setString(Layout::kButtonSetsCurrentKey, QStringLiteral("Evening"));
        // Each set is a map with one entry, from its title to its layout. Evening is the last of
        // the three, so a controller that simply took the first set would be noticed.
        defaults.setObject(Layout::kButtonSetsKey,
                           QVariantList{QVariantMap{{"Main", map({{"0", "Prints"}, {"0.0.0", "P1"}, {"0.0.1", "P2"}})}},
                                        QVariantMap{{"Empty", QVariantMap()}},
                                        QVariantMap{{"Evening", map({{"0", "Evening"}, {"0.0.0", "P3"}, {"1", "More"},
                                                                     {"1.0.0", "P2"}, {"1.1.1", "P1"}})}}});
    }
    void TearDown() override
    {
        // Both keys go, as the sets and the current name would otherwise be found by whatever runs
        // next.
        Defaults::standard().removeObjectForKey(Layout::kButtonSetsKey);
        Defaults::standard().removeObjectForKey(Layout::kButtonSetsCurrentKey);
    }
};

TEST_F(PosPackageButtonsTest, FollowsTheSetsAndDrawsTheCurrentOne)
{
    PosPackageButtonsViewController controller;
    ASSERT_EQ(controller.buttonGroups().size(), 3);
    EXPECT_EQ(controller.setChooser()->count(), 3);
    ASSERT_TRUE(controller.selectedButtonGroup());
    EXPECT_EQ(controller.selectedButtonGroup()->title, QStringLiteral("Evening"));
    EXPECT_EQ(controller.setChooser()->currentText(), QStringLiteral("Evening"));
    EXPECT_EQ(drawnLabels(controller.gridHolder()), (QStringList{"Evening", "More"}));
    // The holder has to sit inside a scroll view, which the layout code finds by walking up from
    // it.
    EXPECT_NE(Layout::enclosingScrollView(controller.gridHolder()), nullptr);

    // A set with an empty layout is never drawn and its name not stored.
    controller.setSelectedButtonGroup(controller.buttonGroups().at(1));
    // Selecting a group only marks it. This second call is what stores its name and draws it,
    // unless its layout is empty.
    controller.setButtonGroup();
    EXPECT_EQ(Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey), QStringLiteral("Evening"));
    EXPECT_EQ(drawnLabels(controller.gridHolder()), (QStringList{"Evening", "More"}));
    controller.setSelectedButtonGroup(controller.buttonGroups().at(0));
    controller.setButtonGroup();
    EXPECT_EQ(Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey), QStringLiteral("Main"));
    EXPECT_EQ(drawnLabels(controller.gridHolder()), QStringList{"Prints"});

    // A current name that names no set: the chooser shows the first, the drawing stays.
    Defaults::standard().setString(Layout::kButtonSetsCurrentKey, QStringLiteral("Gone"));
    QVariantList sets = Defaults::standard().arrayForKey(Layout::kButtonSetsKey);
    sets.prepend(QVariantMap{{"Morning", map({{"0", "Morning"}, {"0.0.0", "P1"}})}});
    Defaults::standard().setObject(Layout::kButtonSetsKey, sets);
    // Nothing spins, so the groups have to follow the defaults as soon as they are written.
    ASSERT_EQ(controller.buttonGroups().size(), 4);
    EXPECT_EQ(controller.selectedButtonGroup()->title, QStringLiteral("Morning"));
    // Prints belongs to Main, the last set drawn. Morning is selected but not drawn, so the
    // selection and the drawing differ until a set is chosen.
    EXPECT_EQ(drawnLabels(controller.gridHolder()), QStringList{"Prints"});
}

TEST_F(PosPackageButtonsTest, SetsThatAreNotSetsAreSkipped)
{
    Defaults::standard().setObject(Layout::kButtonSetsKey,
                                   QVariantList{5, QStringLiteral("x"), QVariantMap(), QVariantMap{{"Odd", QStringLiteral("not a layout")}},
                                                QVariantMap{{"Evening", map({{"0", "Evening"}, {"0.0.0", "P3"}})}}});
    PosPackageButtonsViewController controller;
    // Of the five entries, the number, the string and the empty map are dropped. Odd has a title
    // but no usable layout, so it stays as a group with no buttons, and Evening is the second.
    ASSERT_EQ(controller.buttonGroups().size(), 2);
    EXPECT_TRUE(controller.buttonGroups().first().buttonDict.isEmpty());
    EXPECT_EQ(controller.selectedButtonGroup()->title, QStringLiteral("Evening"));
    EXPECT_EQ(drawnLabels(controller.gridHolder()), QStringList{"Evening"});
    // A value that is no list at all leaves no groups and no selection, where a wrong entry inside
    // a list costs only that entry.
    Defaults::standard().setObject(Layout::kButtonSetsKey, QStringLiteral("not a list"));
    EXPECT_TRUE(controller.buttonGroups().isEmpty());
    EXPECT_FALSE(controller.selectedButtonGroup());
}

TEST_F(PosPackageButtonsTest, ButtonsOrderThroughTheWorkflowWhileItCanOutput)
{
    RecordingWorkflow workflow;
    auto* controller = new PosPackageButtonsViewController(&workflow);
    auto* button = controller->gridHolder()->findChild<QAVOPackageButton*>();
    ASSERT_NE(button, nullptr);
    // Buttons start disabled, and a disabled Qt button ignores click(), so nothing can be ordered
    // before output is possible.
    EXPECT_FALSE(button->isEnabled());
    controller->setCanOutputImages(true);
    EXPECT_TRUE(button->isEnabled());
    button->click();
    ASSERT_EQ(workflow.senders.size(), 1);
    // The sender is the button itself and not the controller, so the workflow can read the package
    // from it.
    EXPECT_EQ(workflow.senders.first(), button);

    // The packages list starts with the entry for all packages.
    ASSERT_FALSE(controller->packagesInQavoDirectory().isEmpty());
    // The entry's name has two leading spaces, while the selected value below is the plain text.
    // The two must not be compared directly.
    EXPECT_EQ(controller->packagesInQavoDirectory().first()->name(), QStringLiteral("  All Packages"));
    EXPECT_EQ(controller->selectedExtraPackage().toString(), QStringLiteral("All Packages"));
}

TEST_F(PosPackageButtonsTest, IsTheRegisteredPaneOfTheWorkflowWindow)
{
    PosPackageButtonsViewController::install();
    // The pane is looked up by scene name, so it depends on install() having registered the class.
    // The caller owns the result.
    std::unique_ptr<QWidget> pane(QAVO_Storyboard::instantiateInitialController(PackageCanvasTabViewController::kPackageButtonsSceneName));
    EXPECT_NE(qobject_cast<PosPackageButtonsViewController*>(pane.get()), nullptr);
}

TEST_F(PosPackageButtonsTest, ColumnsShareTheWidthUnlessButtonsWouldBeTooNarrow)
{
    // Makes one grid per number, with that many columns of 90 each and no spacing, so that only
    // the shared width decides the result.
    auto grids = [](std::initializer_list<int> columns) {
        std::vector<std::unique_ptr<GridView>> made;
        for (int count : columns) {
            made.push_back(std::make_unique<GridView>(count, 1));
            made.back()->setColumnSpacing(0);
            for (int c = 0; c < count; ++c)
                made.back()->setColumnWidth(c, 90);
        }
        return made;
    };
    // Hands out plain pointers, so the vector of grids has to outlive the list.
    auto views = [](const std::vector<std::unique_ptr<GridView>>& made) {
        QList<GridView*> list;
        for (const auto& grid : made)
            list.append(grid.get());
        return list;
    };
    struct Case
    {
        const char* what;
        std::initializer_list<int> columns;
        double width;
        bool horizontal;
        double expected;
    };
    // Grids side by side share the width over all their columns. 900 over 2 + 3 + 1 is 150 at
    // most, and 140 is expected because part of the width is held back. Stacked, 300 over 4 is 75
    // at most, and 73 is expected. 60 over six columns would be 10 each, so the columns end at the
    // 90 they were made with. That 90 is no minimum, as the last case accepts 48.
    const Case cases[] = {
        {"side by side", {2, 3, 1}, 900, true, 140},
        {"side by side, too narrow", {2, 3, 1}, 60, true, 90},
        {"stacked", {4}, 300, false, 73},
        {"stacked, too narrow", {4}, 30, false, 90},
        {"side by side, one grid", {2}, 100, true, 48},
    };
    for (const Case& c : cases) {
        const auto made = grids(c.columns);
        // The 0 stands for no stored width, so the available width counts in full.
        PosPackageButtonsViewController::sizeColumns(views(made), c.width, c.horizontal, 0);
        for (const auto& grid : made)
            EXPECT_EQ(grid->column(0).width, c.expected) << c.what;
    }
    // The stored side-by-side width caps the available one; a grid without columns is left alone.
    const auto capped = grids({2, 3, 1});
    // 2000 over six columns would be about 333 each. Capped at 900, the result is the same 140 as
    // in the first case.
    PosPackageButtonsViewController::sizeColumns(views(capped), 2000, true, 900);
    EXPECT_EQ(capped.front()->column(0).width, 140);
    // With no columns there is nothing to divide the width by.
    GridView none(0, 1);
    PosPackageButtonsViewController::sizeColumns({&none}, 300, false, 0);
    EXPECT_EQ(none.numberOfColumns(), 0);
}

TEST_F(PosPackageButtonsTest, RendersTheStationsSet)
{
    RecordingWorkflow workflow;
    auto* layout = new QVBoxLayout(&workflow);
    auto* controller = new PosPackageButtonsViewController;
    // Adding the controller to the layout makes the workflow its parent, which then deletes it.
    // The workflow is on the stack, so neither needs a delete here.
    layout->addWidget(controller);
    controller->setCanOutputImages(true);
    workflow.resize(260, 360);
    workflow.show();
    controller->setLayoutGroupsHorizontally(false);
    // The columns are sized only once the shown window has its width. Waiting for a change from 90
    // keeps the render from being taken too early.
    ASSERT_TRUE(spinUntil([controller] {
        GridView* grid = controller->gridHolder()->findChild<GridView*>();
        return grid && grid->column(0).width != 90;   // the columns were sized to the width
    }));
    EXPECT_FALSE(saveControlSnapshot(&workflow, QStringLiteral("pos-station-package-buttons")).isEmpty());
}

} // namespace
