// The package button editor: its per-group form of a layout, reverting and padding, adding and
// deleting groups and rows through their buttons, title edits, picking a package and saving.
#include "PackageButtonsEditor.h"

#include "ControlSnapshot.h"
#include "FakePackageButtonGrid.h"
#include "PackageFiles.h"
#include "PackagesPicker.h"
#include "SpinUntil.h"

#include "Defaults.h"
#include "GridView.h"
#include "LabeledGridView.h"
#include "QAVOPackageButton.h"
#include "QAVO_PackageButtonLayout.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using prefstest::shownPopover;
using EditorLayout = QAVO_PackageButtonLayout;

// A literal "" becomes a present but empty string, so a map can hold a button without a package. A
// key given twice keeps its last value.
QVariantMap editorMap(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    QVariantMap result;
    for (const auto& [key, value] : entries)
        result.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return result;
}

// Keys are "group" for a title and "group.row.column" for a button, whose value is a package code.
// Group 0 has two rows of two with the last button, "0.1.1", empty; group 1 has one row with a
// single package.
const QVariantMap kTwoGroups = editorMap({{"0", "Prints"}, {"0.0.0", "12"}, {"0.0.1", "13"}, {"0.1.0", "14"}, {"0.1.1", ""},
                                    {"1", "Cards"}, {"1.0.0", "15"}});

class PackageButtonsEditorTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The codes used in kTwoGroups must exist as packages before an editor shows them. They
        // are added once for the suite, and the first failure ends the loop.
        for (const char* plu : {"12", "13", "14", "15"})
            ASSERT_TRUE(postest::addPackage(QLatin1String(plu), QStringLiteral("Package %1").arg(QLatin1String(plu))));
    }
    void SetUp() override
    {
        window.resize(300, 100);
        auto* layout = new QVBoxLayout(&window);
        host = new QPushButton(QStringLiteral("Edit"), &window);
        layout->addWidget(host);
        window.show();
        // A fatal failure here skips the test body but not TearDown, which therefore has to cope
        // with an editor that was never opened.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override
    {
        if (editor && editor->popover())
            editor->cancel();
        // The QPointer turns null when the editor is destroyed. Waiting for that keeps the editor
        // from outliving the window and the host button, which go with the fixture right after.
        spinUntil([&] { return editor.isNull(); });
    }

    // Stores the layout, opens the editor on the host button and waits for it, then reverts so
    // that the stored groups are laid out again with countGroups known. Returns null if no editor
    // came up, so callers assert on the result.
    PackageButtonsEditor* open(const QVariantMap& stored, qulonglong countGroups = 0)
    {
        // The defaults are shared between tests, so an empty layout has to remove the key;
        // otherwise the layout of an earlier test would be read.
        if (stored.isEmpty())
            Defaults::standard().removeObjectForKey(EditorLayout::kButtonsCurrentKey);
        else
            Defaults::standard().setObject(EditorLayout::kButtonsCurrentKey, stored);
        PopoverHostedViewController::showPopoverForHostingView<PackageButtonsEditor>(
            host, [countGroups](PackageButtonsEditor* made) { made->setCountGroups(countGroups); }, {});
        spinUntil([&] { return (editor = shownPopover<PackageButtonsEditor>()) != nullptr; });
        if (editor)
            editor->revertPackagesButtons();   // after the scene set countGroups
        return editor;
    }
    // Looked up afresh on each call, so that groups added or removed since show up. The index in
    // the list serves as the group number.
    QList<LabeledGridView*> groups() const { return editor->gridHolder()->findChildren<LabeledGridView*>(); }
    // The control of group k with that title.
    QPushButton* control(int k, const QString& title) const
    {
        // A button without a "tag" property reads as tag 0, so for group 0 the title is what tells
        // the controls apart.
        for (QPushButton* button : editor->gridHolder()->findChildren<QPushButton*>())
            if (button->text() == title && button->property("tag").toInt() == k)
                return button;
        return nullptr;
    }

    QWidget window;
    QPushButton* host = nullptr;
    QPointer<PackageButtonsEditor> editor;
};

TEST(PackageButtonsEditorForm, ConvertsBetweenTheLayoutAndItsPerGroupForm)
{
    const QVariantMap layout = editorMap({{"0", "Prints"}, {"0.0.1", "12"}, {"1.1", "13"}, {"2", "Cards"}, {"2.01.0", "14"},
                                    {"x.1.1", "15"}, {"0.0.0.0", "16"}, {"500.0.0", "17"}});
    const QList<QVariantMap> perGroup = PackageButtonsEditor::arrayOfDictsFromDict(layout);
    ASSERT_EQ(perGroup.size(), 3);   // up to group 2; foreign keys and group 500 are not read
    EXPECT_EQ(perGroup[0], editorMap({{"0", "Prints"}, {"0.1", "12"}, {"1.1", "13"}}));
    // A group without keys still takes its place, so that group 2 stays at index 2.
    EXPECT_TRUE(perGroup[1].isEmpty());
    EXPECT_EQ(perGroup[2], editorMap({{"2", "Cards"}, {"1.0", "14"}}));
    // Groups are numbered by their place in the list, not by the numbers in their keys: the map of
    // group 2 comes first and becomes group 0, while "7" and "9.0.1" in the second map both become
    // group 1. So a group can be moved or inserted without renumbering its keys first.
    EXPECT_EQ(PackageButtonsEditor::dictFromArrayOfDicts({perGroup[2], editorMap({{"7", "Moved"}, {"9.0.1", "12"}, {"a.b", "x"}})}),
              editorMap({{"0", "Cards"}, {"0.1.0", "14"}, {"1", "Moved"}, {"1.0.1", "12"}}));

    const struct
    {
        QVariantMap layout;
        int count;
    } counts[] = {{{}, 1}, {editorMap({{"0.1", "12"}}), 1}, {editorMap({{"3.0.0", ""}}), 4}, {editorMap({{"1.0.0", ""}, {"9999.0.0", ""}}), 2}};
    for (const auto& c : counts)
        EXPECT_EQ(PackageButtonsEditor::groupCountFromDict(c.layout), c.count) << c.layout.keys().join(',').toStdString();
}

TEST_F(PackageButtonsEditorTest, AnEmptyStoredLayoutShowsTheSampleAsAnUnsavedChange)
{
    ASSERT_TRUE(open({}));
    ASSERT_EQ(groups().size(), 1);
    EXPECT_EQ(groups()[0]->gridView()->numberOfRows(), 5);
    EXPECT_TRUE(editor->hasUnsavedChanges());
    // A single group: it cannot be deleted.
    ASSERT_TRUE(control(0, QStringLiteral("\u2212")));
    // The title is the minus sign U+2212, not the hyphen used in "- Row". The button exists but is
    // hidden, so the lookup must succeed first.
    EXPECT_TRUE(control(0, QStringLiteral("\u2212"))->isHidden());
}

TEST_F(PackageButtonsEditorTest, AddingAGroupAfterTheFirstPutsGroupTwoSecondWithTwoEmptyButtons)
{
    ASSERT_TRUE(open(kTwoGroups));
    EXPECT_FALSE(editor->hasUnsavedChanges());
    ASSERT_FALSE(control(0, QStringLiteral("\u2212"))->isHidden());
    control(0, QStringLiteral("+"))->click();
    ASSERT_TRUE(spinUntil([&] { return groups().size() == 3; }));
    // The default title counts from one, so the group at index 1 is "Group 2".
    EXPECT_EQ(groups()[1]->label()->text(), QStringLiteral("Group 2"));
    GridView* added = groups()[1]->gridView();
    ASSERT_EQ(added->numberOfRows(), 1);
    ASSERT_EQ(added->numberOfColumns(), 2);
    for (int column : {0, 1}) {
        // contentView takes the column first and then the row, the reverse of the order in the
        // layout keys.
        auto* button = qobject_cast<QAVOPackageButton*>(added->contentView(column, 0));
        ASSERT_TRUE(button);
        EXPECT_FALSE(button->package());
        EXPECT_TRUE(button->isVisible());
    }
    EXPECT_EQ(groups()[2]->label()->text(), QStringLiteral("Cards"));
    EXPECT_TRUE(editor->hasUnsavedChanges());

    // Tag 1 is now the added group, since Cards has moved on to 2. Deleting it must bring the keys
    // of Cards back to "1" and "1.0.0" for the layout to equal kTwoGroups again.
    control(1, QStringLiteral("\u2212"))->click();
    ASSERT_TRUE(spinUntil([&] { return groups().size() == 2; }));
    EXPECT_EQ(editor->currentLayout(), kTwoGroups);
    // Undoing a change by hand clears the unsaved state, so it follows the layout's content and
    // not the mere fact of an edit.
    EXPECT_FALSE(editor->hasUnsavedChanges());
    EXPECT_FALSE(saveControlSnapshot(editor, QStringLiteral("PackageButtonsEditor")).isEmpty());
}

TEST_F(PackageButtonsEditorTest, RowButtonsAddAVisibleRowAndDeleteTheLastOne)
{
    ASSERT_TRUE(open(kTwoGroups));
    control(0, QStringLiteral("+ Row"))->click();
    ASSERT_TRUE(spinUntil([&] { return groups()[0]->gridView()->numberOfRows() == 3; }));
    GridView* grid = groups()[0]->gridView();
    EXPECT_FALSE(grid->row(2).hidden);
    auto* added = qobject_cast<QAVOPackageButton*>(grid->contentView(1, 2));
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->isVisible());
    // A missing key would give an invalid variant, which does not equal an empty string, so this
    // also shows that the new empty button has an entry.
    EXPECT_EQ(editor->currentLayout().value(QStringLiteral("0.2.1")), QString(QLatin1String("")));

    control(0, QStringLiteral("- Row"))->click();
    ASSERT_TRUE(spinUntil([&] { return groups()[0]->gridView()->numberOfRows() == 2; }));
    EXPECT_EQ(editor->currentLayout(), kTwoGroups);

    // Deleting the only row of a group leaves its title; a row comes back as row 0.
    editor->deleteRowForGroup(1);
    EXPECT_EQ(groups()[1]->gridView()->numberOfRows(), 0);
    EXPECT_EQ(groups()[1]->label()->text(), QStringLiteral("Cards"));
    editor->addRowForGroup(1);
    EXPECT_EQ(groups()[1]->gridView()->numberOfRows(), 1);
    editor->addRowForGroup(7);   // no such group: nothing
    editor->addGroup(nullptr);   // no tag: nothing
    EXPECT_EQ(groups().size(), 2);
}

TEST_F(PackageButtonsEditorTest, ATitleEditCountsOnceTypingPauses)
{
    ASSERT_TRUE(open(kTwoGroups));
    QLineEdit* title = groups()[1]->label();
    EXPECT_FALSE(title->isReadOnly());
    const qulonglong before = editor->countTextChange();
    QTest::keyClicks(title, QStringLiteral("!"));
    // The unsaved state is read only after the counter has moved, because the edit counts with a
    // delay. One typed character must raise it by exactly one.
    ASSERT_TRUE(spinUntil([&] { return editor->countTextChange() == before + 1; }));
    EXPECT_TRUE(editor->hasUnsavedChanges());
    QTest::keyClick(title, Qt::Key_Backspace);
    ASSERT_TRUE(spinUntil([&] { return editor->countTextChange() == before + 2; }));
    EXPECT_FALSE(editor->hasUnsavedChanges());
}

TEST_F(PackageButtonsEditorTest, APickedPackageIsSavedUnderItsButtonsKeyAndReadBack)
{
    ASSERT_TRUE(open(kTwoGroups));
    auto* empty = qobject_cast<QAVOPackageButton*>(groups()[0]->gridView()->contentView(1, 1));
    ASSERT_TRUE(empty);
    empty->click();
    PackagesPicker* picker = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (picker = shownPopover<PackagesPicker>()) != nullptr; }));
    ASSERT_TRUE(spinUntil([&] { return picker->button() == empty; }));   // hung on the clicked button
    // Makes the choice directly instead of through the picker's list. Package 15 is already in
    // Cards, and the same package may stand on a second button.
    picker->changeButtonPackage(QAVO::packageForPLU(QStringLiteral("15")));
    ASSERT_TRUE(spinUntil([] { return shownPopover<PackagesPicker>() == nullptr; }));
    EXPECT_TRUE(editor->hasUnsavedChanges());
    editor->savePackagesButtons();

    const QVariantMap saved = Defaults::standard().dictionaryForKey(EditorLayout::kButtonsCurrentKey);
    EXPECT_EQ(saved.value(QStringLiteral("0.1.1")), QStringLiteral("15"));
    // The closed editor may be gone or may still exist without a popover; null is tested first, so
    // a destroyed editor is not touched.
    EXPECT_TRUE(spinUntil([&] { return editor.isNull() || !editor->popover(); }));
    QWidget holder;
    // Builds the saved layout in a plain widget and reads it back from the buttons there, which
    // checks the round trip apart from the editor.
    EditorLayout::configureGridViewHolder(&holder, nullptr, saved);
    EXPECT_EQ(EditorLayout::dictionaryForGridHolder(&holder).value(QStringLiteral("0.1.1")), QStringLiteral("15"));
}

TEST_F(PackageButtonsEditorTest, RevertingPadsTheStoredGroupsUpToTheWantedCount)
{
    ASSERT_TRUE(open(kTwoGroups, 4));
    // Two stored groups and a wanted count of 4 give two padded ones at indexes 2 and 3, titled
    // "Group 3" and "Group 4", each one row of two buttons.
    ASSERT_EQ(groups().size(), 4);
    for (int k : {2, 3}) {
        EXPECT_EQ(groups()[k]->label()->text(), QStringLiteral("Group %1").arg(k + 1));
        EXPECT_EQ(groups()[k]->gridView()->numberOfRows(), 1);
        EXPECT_EQ(groups()[k]->gridView()->numberOfColumns(), 2);
    }
    // Nothing is stored but by Save.
    editor->cancel();
    EXPECT_EQ(Defaults::standard().dictionaryForKey(EditorLayout::kButtonsCurrentKey), kTwoGroups);
}

} // namespace
