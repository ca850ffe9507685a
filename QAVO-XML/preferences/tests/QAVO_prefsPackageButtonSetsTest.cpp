// The button sets of the packages tab: loading and choosing the current set, the grid area's width,
// adding, duplicating, renaming and deleting sets (undoable in the window's history), storing the
// grid's layout and opening the package button editor. The station's grid lies above this library:
// a stand-in that shows groups the way it does is registered here.
#include "QAVO_prefsPackageButtonSets.h"

#include "FakePackageButtonGrid.h"
#include "PackageButtonsEditor.h"
#include "PrefsTestSupport.h"
#include "QAVO_WorkflowPreferences.h"
#include "Renamer.h"
#include "SpinUntil.h"
#include "VisibleDialogs.h"

#include "Defaults.h"
#include "QAVO_PackageButtonLayout.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QUndoStack>

#include <gtest/gtest.h>

namespace {

using prefstest::FakePackageButtonGrid;
using prefstest::shownPopover;
using Layout = QAVO_PackageButtonLayout;

// Builds a layout from key and text pairs, all values being strings as in the stored form. A key
// given twice keeps its last text.
QVariantMap map(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    QVariantMap result;
    for (const auto& [key, value] : entries)
        result.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return result;
}

// A plain number is a group and holds its title; a key of three numbers is group, row and column
// and holds that cell's text. In kLayoutB, "1" names the group Extras and "1.1.3" is its cell in
// row 1, column 3.
const QVariantMap kLayoutA = map({{"0", "Prints"}, {"0.0.0", "12"}, {"0.0.1", "13"}});
const QVariantMap kLayoutB = map({{"0", "Desk"}, {"0.0.0", "14"}, {"1", "Extras"}, {"1.1.3", "15"}});
const QVariantMap kLayoutC = map({{"0", "Cards"}, {"0.0.0", "16"}});

// Writes the sets in the form the tab reads: a list of maps with one entry each, title to layout,
// which keeps the order of the sets. The current set is stored separately by title and is not
// checked against the list, so tests can store a title that no set has.
void storeSets(const QList<std::pair<QString, QVariantMap>>& sets, const QString& current)
{
    QVariantList array;
    for (const auto& [title, layout] : sets)
        array.append(QVariantMap{{title, layout}});
    Defaults::standard().setObject(Layout::kButtonSetsKey, array);
    Defaults::standard().setString(Layout::kButtonSetsCurrentKey, current);
}

// Titles in stored order, so comparisons also check positions. firstKey needs a map that is not
// empty; an entry without a title would break this helper.
QStringList storedTitles()
{
    QStringList titles;
    for (const QVariant& entry : Defaults::standard().arrayForKey(Layout::kButtonSetsKey))
        titles.append(entry.toMap().firstKey());
    return titles;
}

// Returns the first set with this title, or an empty map if there is none, so a wait on its
// contents simply goes on until the set is stored.
QVariantMap storedLayout(const QString& title)
{
    for (const QVariant& entry : Defaults::standard().arrayForKey(Layout::kButtonSetsKey))
        if (entry.toMap().firstKey() == title)
            return entry.toMap().first().toMap();
    return {};
}

FakePackageButtonGrid* fakeGrid(QAVO_prefsPackageButtonSets* sets)
{
    return static_cast<FakePackageButtonGrid*>(sets->buttonGrid());
}

// Waits for the rename popover.
Renamer* waitForRenamer()
{
    // Stays null if no rename popover appears in time, so callers assert the result before using
    // it.
    Renamer* renamer = nullptr;
    spinUntil([&] { return (renamer = shownPopover<Renamer>()) != nullptr; });
    return renamer;
}

class PackageButtonSetsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before a tab is made, as the tab gets its grid from the maker registered here.
        FakePackageButtonGrid::install();
        Defaults& defaults = Defaults::standard();
        // Clears the sets, the current title and the editor's own layout, since each of them
        // affects what a new tab opens on.
        for (const QString& key : {Layout::kButtonSetsKey, Layout::kButtonSetsCurrentKey, Layout::kButtonsCurrentKey})
            defaults.removeObjectForKey(key);
    }
    void TearDown() override
    {
        // The two popover types are cast to their common base to share one loop, and those not
        // open are null and skipped. They are cancelled rather than committed, so closing them
        // stores nothing.
        for (PopoverHostedViewController* open : {static_cast<PopoverHostedViewController*>(shownPopover<Renamer>()),
                                                  static_cast<PopoverHostedViewController*>(shownPopover<PackageButtonsEditor>())})
            if (open)
                open->cancel();
        // Lets the closing popovers finish before the maker is taken away.
        spinFor(20);
        QAVO_PackageButtonGridView::setMaker({});
    }
};

// Each block makes a new tab after changing the defaults, and the block's end destroys it first,
// so every check sees a fresh load and not an open tab following a change.
TEST_F(PackageButtonSetsTest, OpensOnTheCurrentSetElseTheFirstElseTheEditorsLayout)
{
    storeSets({{"Main", kLayoutA}, {"Counter", kLayoutB}}, QStringLiteral("Counter"));
    {
        prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
        EXPECT_EQ(shown.tab->selectedTitle(), QStringLiteral("Counter"));
        EXPECT_EQ(shown.tab->popupButtonSets()->currentText(), QStringLiteral("Counter"));
        // Turning the grid's groups back into stored form and comparing with kLayoutB shows that
        // loading loses no title or cell.
        EXPECT_EQ(QAVO_prefsPackageButtonSets::layoutFromGroups(fakeGrid(shown.tab)->currentGroups()), kLayoutB);
        EXPECT_EQ(fakeGrid(shown.tab)->lastAction, QByteArray("showPackagesPopover:"));
        // Unchanged sets: nothing to save.
        EXPECT_FALSE(shown.tab->hasUnsavedChanges());
        EXPECT_EQ(shown.tab->editButton()->text(), QStringLiteral("Edit Layout"));
        // The group is given apart from the cell, whose key is row and column only: group 0 with
        // "0.1" is the stored key "0.0.1".
        fakeGrid(shown.tab)->setCell(0, QStringLiteral("0.1"), QStringLiteral("99"));
        shown.tab->revertPackagesButtons();
        EXPECT_TRUE(shown.tab->hasUnsavedChanges());
    }
    // A current title that no stored set has falls back on the first set.
    Defaults::standard().setString(Layout::kButtonSetsCurrentKey, QStringLiteral("Nowhere"));
    {
        prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
        EXPECT_EQ(shown.tab->selectedTitle(), QStringLiteral("Main"));
    }
    // Without sets, the tab shows the editor's own layout. The index is -1 because that layout
    // belongs to no set.
    Defaults::standard().removeObjectForKey(Layout::kButtonSetsKey);
    Defaults::standard().setObject(Layout::kButtonsCurrentKey, kLayoutC);
    {
        prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
        EXPECT_EQ(shown.tab->selectedIndex(), -1);
        EXPECT_EQ(QAVO_prefsPackageButtonSets::layoutFromGroups(fakeGrid(shown.tab)->currentGroups()), kLayoutC);
        EXPECT_FALSE(shown.tab->hasUnsavedChanges());
    }
}

TEST_F(PackageButtonSetsTest, TheGridAreaIsAHundredTenPointsPerColumnCountingGroupKeys)
{
    // The widths fit one rule: take the largest group or column number, add one and multiply by
    // 110. kLayoutB has column 3, so 4 × 110 = 440; group 5 outweighs column 1, so 6 × 110 = 660;
    // "1,1" gives 2 × 110 = 220. No keys still give one column, and a huge column number stops at
    // 100, so a damaged layout cannot ask for an endless width.
    const struct
    {
        const char* what;
        QVariantMap layout;
        int width;
    } cases[] = {
        {"groups 0 and 1, largest column 3", kLayoutB, 440},
        {"six groups of two columns", map({{"0", "a"}, {"0.0.1", "1"}, {"5", "f"}, {"5.0.1", "2"}}), 660},
        {"an empty set's comma keys", map({{"0,0", ""}, {"1,1", ""}}), 220},
        {"no keys", {}, 110},
        {"a hostile column", map({{"0.0.999999999", "1"}}), 100 * 110},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QAVO_prefsPackageButtonSets::widthForLayout(c.layout), c.width) << c.what;

    // The same figure has to reach the tab and the widget that holds the grid, not just the static
    // function.
    storeSets({{"Counter", kLayoutB}}, QStringLiteral("Counter"));
    prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
    EXPECT_EQ(shown.tab->packageButtonsWidth(), 440);
    EXPECT_EQ(shown.tab->gridHolder()->width(), 440);
}

TEST_F(PackageButtonSetsTest, AddingAndDuplicatingAskForATitleNotTakenYet)
{
    storeSets({{"Main", kLayoutA}}, QStringLiteral("Main"));
    prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;

    // A duplicate is offered the set's title with the first number added. It is stored after the
    // original, with the same layout, and becomes the current set.
    shown.tab->duplicateButtonSet();
    Renamer* renamer = waitForRenamer();
    ASSERT_TRUE(renamer);
    EXPECT_EQ(renamer->title(), QStringLiteral("Duplicate this set"));
    EXPECT_EQ(renamer->name(), QStringLiteral("Main 1"));
    renamer->commitEditing();
    ASSERT_TRUE(spinUntil([] { return storedTitles() == QStringList({"Main", "Main 1"}); }));
    EXPECT_EQ(storedLayout(QStringLiteral("Main 1")), kLayoutA);
    EXPECT_EQ(Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey), QStringLiteral("Main 1"));

    // The current set is now "Main 1", yet the title offered is "Main 2": the number is counted
    // on, not added again as "Main 1 1".
    shown.tab->duplicateButtonSet();
    ASSERT_TRUE(renamer = waitForRenamer());
    EXPECT_EQ(renamer->name(), QStringLiteral("Main 2"));
    // Empty and existing titles are refused, spaces are a title.
    for (const char* refused : {"", "Main", "Main 1"}) {
        // Refusal is checked twice, on the button and on the commit itself, because the commit can
        // be called without the button. A popover that is still there shows that the commit did
        // not go through.
        renamer->nameField()->setText(QString::fromUtf8(refused));
        EXPECT_FALSE(renamer->confirmButton()->isEnabled()) << refused;
        renamer->commitEditing();
        EXPECT_TRUE(renamer->popover()) << refused;
    }
    renamer->nameField()->setText(QStringLiteral("  "));
    EXPECT_TRUE(renamer->confirmButton()->isEnabled());
    renamer->cancel();
    // Gives a wrongly stored set time to appear before the titles are compared.
    spinFor(50);
    EXPECT_EQ(storedTitles(), QStringList({"Main", "Main 1"}));   // cancelled: nothing changes

    shown.tab->addEmptyButtonSet();
    ASSERT_TRUE(renamer = waitForRenamer());
    EXPECT_EQ(renamer->title(), QStringLiteral("Add new button set"));
    EXPECT_TRUE(renamer->name().isEmpty());
    renamer->nameField()->setText(QStringLiteral("Empty"));
    renamer->commitEditing();
    ASSERT_TRUE(spinUntil([] { return storedTitles().size() == 3; }));
    // An empty set is stored with four comma keys and empty texts. They name no group, which is
    // why the grid checked below shows none.
    EXPECT_EQ(storedLayout(QStringLiteral("Empty")), map({{"0,0", ""}, {"0,1", ""}, {"1,0", ""}, {"1,1", ""}}));
    EXPECT_EQ(Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey), QStringLiteral("Empty"));
    EXPECT_TRUE(fakeGrid(shown.tab)->currentGroups().isEmpty());
    EXPECT_EQ(shown.tab->selectedTitle(), QStringLiteral("Empty"));
}

// The set renamed is the current one, so its title is stored in two places, in the list and as the
// current title, and both have to change together.
TEST_F(PackageButtonSetsTest, RenamingRefusesEveryTakenTitleAndKeepsTheSetCurrent)
{
    storeSets({{"Main", kLayoutA}, {"Counter", kLayoutB}}, QStringLiteral("Counter"));
    prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
    shown.tab->renameButtonSet();
    Renamer* renamer = waitForRenamer();
    ASSERT_TRUE(renamer);
    EXPECT_EQ(renamer->name(), QStringLiteral("Counter"));
    EXPECT_FALSE(renamer->confirmButton()->isEnabled());   // its own title is taken too
    renamer->nameField()->setText(QStringLiteral("Front desk"));
    renamer->commitEditing();
    // The order is part of the check: the renamed set keeps its second place and is not removed
    // and added at the end.
    ASSERT_TRUE(spinUntil([] { return storedTitles() == QStringList({"Main", "Front desk"}); }));
    EXPECT_EQ(storedLayout(QStringLiteral("Front desk")), kLayoutB);
    // The renamed set stays the current one, in the tab and for the station.
    EXPECT_EQ(Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey), QStringLiteral("Front desk"));
    // The tab's own selection is waited for separately, as it may follow the stored change a
    // little later.
    ASSERT_TRUE(spinUntil([&] { return shown.tab->selectedTitle() == QStringLiteral("Front desk"); }));
}

TEST_F(PackageButtonSetsTest, DeletingAsksAndUndoPutsTheSetBackSelectedAndRedoAsksAgain)
{
    storeSets({{"A", kLayoutA}, {"B", kLayoutB}, {"C", kLayoutC}}, QStringLiteral("A"));
    // The tab is opened inside the preferences window here because that window has the undo
    // history; the delete and its undo go through its stack.
    QAVO_WorkflowPreferences window({{QStringLiteral("Packages"), QStringLiteral("Packages"),
                                      [](QWidget* parent) -> QWidget* { return new QAVO_prefsPackageButtonSets(parent); }}});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* sets = static_cast<QAVO_prefsPackageButtonSets*>(window.tabContent(QStringLiteral("Packages")));
    ASSERT_EQ(sets->selectedTitle(), QStringLiteral("A"));

    // The question also serves to find the alert, so its text must match exactly, title included.
    const QString question = QStringLiteral("Are you sure you want to delete the 'A' button set?");
    sets->deleteButtonSet();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (alert = QavoTest::visibleAlert(question)) != nullptr; }));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("you can undo this action"));
    ASSERT_TRUE(QavoTest::answerAlert(question, QStringLiteral("Delete")));
    ASSERT_TRUE(spinUntil([] { return storedTitles() == QStringList({"B", "C"}); }));
    // With A gone, B and C are left at 0 and 1, and the selection goes to 1, not to the place A
    // had.
    EXPECT_EQ(sets->selectedTitle(), QStringLiteral("C"));   // the former third
    EXPECT_EQ(Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey), QStringLiteral("C"));
    EXPECT_EQ(window.undoStack()->undoText(), QStringLiteral("Delete Button Set"));

    // Sent as a key press to the window, so the shortcut is covered along with the undo itself. A
    // must return to its old first place, with its layout, and be selected again.
    QTest::keyClick(&window, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_TRUE(spinUntil([] { return storedTitles() == QStringList({"A", "B", "C"}); }));
    EXPECT_EQ(sets->selectedTitle(), QStringLiteral("A"));
    EXPECT_EQ(storedLayout(QStringLiteral("A")), kLayoutA);
    EXPECT_EQ(QAVO_prefsPackageButtonSets::layoutFromGroups(fakeGrid(sets)->currentGroups()), kLayoutA);

    // Redo asks again: "Cancel" keeps the set, a later undo does not double it.
    window.undoStack()->redo();
    // The answer is Cancel, yet the history has moved on to "done". The undo below therefore runs
    // with A still in the list and must not insert a second one, which would make four titles.
    ASSERT_TRUE(QavoTest::answerAlert(question, QStringLiteral("Cancel")));
    spinFor(50);
    EXPECT_EQ(storedTitles(), QStringList({"A", "B", "C"}));
    window.undoStack()->undo();
    EXPECT_EQ(storedTitles(), QStringList({"A", "B", "C"}));
    // After that undo, the redo has to ask once more, and this time Delete really removes the set.
    window.undoStack()->redo();
    ASSERT_TRUE(QavoTest::answerAlert(question, QStringLiteral("Delete")));
    ASSERT_TRUE(spinUntil([] { return storedTitles() == QStringList({"B", "C"}); }));
}

// A tab shown on its own, outside the preferences window, has no undo history, so the alert must
// leave out the line saying that the action can be undone.
TEST_F(PackageButtonSetsTest, DeletingTheOnlySetEmptiesTheGridAndPromisesNoUndoWithoutAHistory)
{
    storeSets({{"Main", kLayoutA}}, QStringLiteral("Main"));
    prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
    const QString question = QStringLiteral("Are you sure you want to delete the 'Main' button set?");
    shown.tab->deleteButtonSet();
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (alert = QavoTest::visibleAlert(question)) != nullptr; }));
    EXPECT_TRUE(alert->informativeText().isEmpty());
    ASSERT_TRUE(QavoTest::answerAlert(question, QStringLiteral("Delete")));
    ASSERT_TRUE(spinUntil([] { return storedTitles().isEmpty(); }));
    // With no set left, nothing is selected and the grid is emptied; it does not keep showing the
    // deleted layout.
    EXPECT_EQ(shown.tab->selectedIndex(), -1);
    EXPECT_TRUE(fakeGrid(shown.tab)->currentGroups().isEmpty());
    // Removed: only a registered default may answer now.
    EXPECT_EQ(Defaults::standard().objectForKey(Layout::kButtonSetsCurrentKey),
              Defaults::standard().volatileRegistrationDomain().value(Layout::kButtonSetsCurrentKey));
}

TEST_F(PackageButtonSetsTest, SavingStoresTheGridRenumberedFromGroupZero)
{
    // Group numbers with gaps, so that renumbering is visible: 3 becomes 0 and 7 becomes 1, while
    // row and column numbers stay as they are.
    const QVariantMap sparse = map({{"3", "Prints"}, {"3.0.0", "12"}, {"7", "Cards"}, {"7.0.1", "16"}});
    storeSets({{"Main", sparse}}, QStringLiteral("Main"));
    prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
    FakePackageButtonGrid* grid = fakeGrid(shown.tab);
    grid->setIsEditing(true);
    EXPECT_EQ(shown.tab->editButton()->text(), QStringLiteral("Done"));
    // The 1 is the position among the groups shown, not the stored number: it means Cards, stored
    // as 7. The new cell is therefore saved as "1.0.0", next to the old "7.0.1", now "1.0.1".
    grid->setCell(1, QStringLiteral("0.0"), QStringLiteral("17"));
    shown.tab->savePackagesButtons();
    // "1.0.0" cannot occur in the layout stored at the start, so finding it proves that the save
    // has arrived.
    ASSERT_TRUE(spinUntil([] { return storedLayout(QStringLiteral("Main")).contains(QStringLiteral("1.0.0")); }));
    EXPECT_EQ(storedLayout(QStringLiteral("Main")),
              map({{"0", "Prints"}, {"0.0.0", "12"}, {"1", "Cards"}, {"1.0.0", "17"}, {"1.0.1", "16"}}));
    // Saving also ends editing and makes the stored layout the new state to compare with, so
    // nothing counts as unsaved.
    EXPECT_FALSE(grid->isEditing());
    EXPECT_FALSE(shown.tab->hasUnsavedChanges());
    EXPECT_TRUE(Defaults::standard().dictionaryForKey(Layout::kButtonsCurrentKey).isEmpty());   // not written
}

TEST_F(PackageButtonSetsTest, TheGroupEditorOpensOnTheSelectedSetAndItsSaveBecomesTheSets)
{
    storeSets({{"Main", kLayoutA}, {"Empty", map({{"0,0", ""}, {"1,1", ""}})}}, QStringLiteral("Main"));
    prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
    shown.tab->showPackageButtonsEditor();
    PackageButtonsEditor* editor = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (editor = shownPopover<PackageButtonsEditor>()) != nullptr; }));
    EXPECT_EQ(editor->currentLayout(), kLayoutA);
    // The new row gets as many cells as the group has columns, here two, and they are saved with
    // empty texts: "0.1.0" and "0.1.1".
    editor->addRowForGroup(0);
    editor->savePackagesButtons();
    const QVariantMap saved = map({{"0", "Prints"}, {"0.0.0", "12"}, {"0.0.1", "13"}, {"0.1.0", ""}, {"0.1.1", ""}});
    ASSERT_TRUE(spinUntil([&] { return storedLayout(QStringLiteral("Main")) == saved; }));

    // An empty set opens as one empty group rather than as the built-in sample.
    shown.tab->selectButtonGroup(1);
    shown.tab->showPackageButtonsEditor();
    ASSERT_TRUE(spinUntil([&] { return (editor = shownPopover<PackageButtonsEditor>()) != nullptr; }));
    EXPECT_EQ(editor->currentLayout(), map({{"0", "Group 1"}, {"0.0.0", ""}, {"0.0.1", ""}}));
    editor->cancel();
    spinFor(50);
    EXPECT_EQ(storedLayout(QStringLiteral("Empty")), map({{"0,0", ""}, {"1,1", ""}}));   // cancelled: kept
}

// The point of sale shows button sets only: a layout saved in the group editor or the grid while
// there is no set becomes the first set, current; a cancelled editor changes nothing at all.
TEST_F(PackageButtonSetsTest, WhatTheEditorSavesReachesTheSetsAndCancelStoresNothing)
{
    // A set selected: the editor opens on it, and Cancel leaves the editor's own key as it was.
    storeSets({{"Main", kLayoutA}}, QStringLiteral("Main"));
    // Deliberately different from the set's layout, so it shows which of the two the editor opens
    // on and whether Cancel writes over this key.
    Defaults::standard().setObject(Layout::kButtonsCurrentKey, kLayoutC);
    {
        prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
        shown.tab->showPackageButtonsEditor();
        PackageButtonsEditor* editor = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (editor = shownPopover<PackageButtonsEditor>()) != nullptr; }));
        EXPECT_EQ(editor->currentLayout(), kLayoutA);
        // A change made before cancelling, so that there is something to throw away.
        editor->addRowForGroup(0);
        editor->cancel();
        spinFor(50);
        EXPECT_EQ(Defaults::standard().dictionaryForKey(Layout::kButtonsCurrentKey), kLayoutC);
        EXPECT_EQ(storedLayout(QStringLiteral("Main")), kLayoutA);
    }

    // No set at all (the last one deleted): the tab shows the editor's layout; Cancel stores nothing,
    // Save makes it the first set, current.
    Defaults::standard().setObject(Layout::kButtonSetsKey, QVariantList());
    // With no current title stored either, the first set saved below gets the title "Main".
    Defaults::standard().removeObjectForKey(Layout::kButtonSetsCurrentKey);
    {
        prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
        ASSERT_EQ(shown.tab->selectedIndex(), -1);
        shown.tab->showPackageButtonsEditor();
        PackageButtonsEditor* editor = nullptr;
        ASSERT_TRUE(spinUntil([&] { return (editor = shownPopover<PackageButtonsEditor>()) != nullptr; }));
        // This is the layout stored under the editor's own key at the start of the test; nothing
        // since then may have changed it.
        EXPECT_EQ(editor->currentLayout(), kLayoutC);
        editor->cancel();
        // Also lets the cancelled editor go away, so that the next search for a shown editor finds
        // the new one.
        spinFor(50);
        EXPECT_TRUE(storedTitles().isEmpty());

        shown.tab->showPackageButtonsEditor();
        ASSERT_TRUE(spinUntil([&] { return (editor = shownPopover<PackageButtonsEditor>()) != nullptr; }));
        editor->addRowForGroup(0);
        // Taken before saving, so the comparison does not need the editor once the save has
        // finished with it.
        const QVariantMap saved = editor->currentLayout();
        editor->savePackagesButtons();
        ASSERT_TRUE(spinUntil([] { return storedTitles() == QStringList{QStringLiteral("Main")}; }));
        EXPECT_EQ(storedLayout(QStringLiteral("Main")), saved);
        EXPECT_EQ(Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey), QStringLiteral("Main"));
        EXPECT_EQ(shown.tab->selectedTitle(), QStringLiteral("Main"));
    }

    // The same from the grid itself.
    Defaults::standard().setObject(Layout::kButtonSetsKey, QVariantList());
    // Here a current title is left although no set exists, and the first set saved takes that
    // title, "Counter", instead of "Main".
    Defaults::standard().setString(Layout::kButtonSetsCurrentKey, QStringLiteral("Counter"));
    {
        prefstest::ShownTab<QAVO_prefsPackageButtonSets> shown;
        FakePackageButtonGrid* grid = fakeGrid(shown.tab);
        grid->setIsEditing(true);
        // Adds a second cell to the only group of kLayoutC, which is then stored in the new set as
        // "0.0.1".
        grid->setCell(0, QStringLiteral("0.1"), QStringLiteral("17"));
        shown.tab->savePackagesButtons();
        ASSERT_TRUE(spinUntil([] { return storedTitles() == QStringList{QStringLiteral("Counter")}; }));
        EXPECT_EQ(storedLayout(QStringLiteral("Counter")).value(QStringLiteral("0.0.1")), QStringLiteral("17"));
        EXPECT_EQ(Defaults::standard().stringForKey(Layout::kButtonSetsCurrentKey), QStringLiteral("Counter"));
    }
}

} // namespace
