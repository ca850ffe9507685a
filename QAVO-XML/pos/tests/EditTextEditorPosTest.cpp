/*
 * Drives the popover that edits the values of keyed texts, with real key and mouse events against
 * a host window. The fixture fills the shared text storage, and show() opens the editor through
 * its public entry point and hands back the registered subclass. The tests then follow a typed
 * value from its field into the storage, and on through the preview hook until the focus returns.
 * Texts, filter default and preview hook all outlive a test, so SetUp and TearDown reset them.
 */
#include "EditTextEditorPos.h"

#include "ControlSnapshot.h"
#include "Defaults.h"
#include "QAVO_EditableText.h"
#include "QAVO_TemplateViewController.h"
#include "SalePromptHost.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

class EditTextEditorPosTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EditTextEditorPos::install();
        Defaults::standard().removeObjectForKey(EditTextEditorPos::kHideInactiveDefaultsKey);
        QAVO_EditableText::discardStorage();
        QList<QAVO_EditableTextPtr> texts;
        // Keys 2 and 10 get no value below. 10 stands after 3 here, while a plain string sort
        // would put it right after 1.
        for (const char* key : {"1", "2", "3", "10"})
            texts.append(std::make_shared<QAVO_EditableText>(QString::fromLatin1(key)));
        QAVO_EditableText::setEditableTextObjects(texts);
        QAVO_EditableText::setEditableText(QStringLiteral("Ann"), QStringLiteral("1"));
        QAVO_EditableText::setEditableText(QStringLiteral("Bob"), QStringLiteral("3"));
    }
    void TearDown() override
    {
        // Null if the test made no editor or it has been deleted since. One that is still open
        // could go on calling back into this fixture.
        if (editor)
            editor->closePopover();
        // A hook set in a test refers to that test's local lists, so it must not reach the next
        // test.
        EditTextEditorPos::setPreviewUpdater({});
        // The filter lives in the user defaults and not in the editor, so it would outlast the
        // test.
        Defaults::standard().removeObjectForKey(EditTextEditorPos::kHideInactiveDefaultsKey);
    }

    // Shows the editor as the order submission does.
    EditTextEditorPos* show(const QSet<QString>& active, bool hide = true)
    {
        // The first callback captures show()'s arguments by reference and sets the pointer that
        // the return line reads, so it has to run before this call returns. The closing callback
        // runs later, when those arguments are gone, and therefore captures just the fixture.
        EditTextEditor::showPopoverForHostingView(
            host.button,
            [&](EditTextEditor* made) {
                editor = made;
                made->setBehavior(PopoverHostedViewController::Behavior::ApplicationDefined);
                made->setTemplateViewController(&templateArea);
                made->setActiveItems(active);
                made->setHideInactiveItems(hide);
                made->setPreferredEdge(0);
            },
            [this](EditTextEditor* closing) {
                ++closed.count;
                closed.didCancel = closing->didCancel();
            });
        // The cast gives null when a class other than the registered one was made, hence the
        // ASSERT_NE after each call.
        return qobject_cast<EditTextEditorPos*>(editor.data());
    }

    posprompt::HostWindow host;
    QAVO_TemplateViewController templateArea;
    QPointer<EditTextEditor> editor;
    posprompt::Closed closed;
};

TEST_F(EditTextEditorPosTest, ListsActiveTextsOrAllOfThem)
{
    // The set has no order and one key without a text. The rows still come out as 1, 3, in the
    // order of the stored texts, and the unknown key gets no row.
    EditTextEditorPos* shown = show({QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("missing")});
    ASSERT_NE(shown, nullptr) << "the registered editor is made";
    EXPECT_EQ(shown->arrangedKeys(), (QStringList{QStringLiteral("1"), QStringLiteral("3")}));
    EXPECT_EQ(shown->valueField(0)->text(), QStringLiteral("Ann"));
    EXPECT_EQ(shown->valueField(1)->text(), QStringLiteral("Bob"));
    EXPECT_FALSE(saveControlSnapshot(shown->popover(), QStringLiteral("EditTextEditor")).isEmpty());

    // The filter is the user default's, both ways.
    shown->setHideInactiveItems(false);
    EXPECT_EQ(shown->arrangedKeys(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("10")}));
    EXPECT_FALSE(Defaults::standard().boolForKey(EditTextEditorPos::kHideInactiveDefaultsKey));
    Defaults::standard().setBool(EditTextEditorPos::kHideInactiveDefaultsKey, true);
    // Back to the two active texts, 1 and 3. The change is made behind the editor's back, so the
    // test lets events run until the list has followed.
    ASSERT_TRUE(spinUntil([&] { return shown->arrangedKeys().size() == 2; }));

    // A text added elsewhere shows up while the editor is open.
    shown->setHideInactiveItems(false);
    QList<QAVO_EditableTextPtr> texts = QAVO_EditableText::editableTextObjects();
    texts.append(std::make_shared<QAVO_EditableText>(QStringLiteral("4")));
    QAVO_EditableText::setEditableTextObjects(texts);
    // The four texts of SetUp plus the new one. Nothing spins here, so the list has to be rebuilt
    // before setEditableTextObjects returns.
    EXPECT_EQ(shown->arrangedKeys().size(), 5);
}

TEST_F(EditTextEditorPosTest, NoActiveTextShrinksToHeaderAndSpacing)
{
    EditTextEditorPos* shown = show({});
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->tableView()->rowCount(), 0);
    const int header = shown->tableView()->horizontalHeader()->sizeHint().height();
    // With no rows the spacing is still counted once. It is also counted once for the four rows
    // below, so it does not grow with the row count.
    EXPECT_EQ(shown->layoutConstraintHeight(), header + EditTextEditorPos::kVerticalIntercellSpacing);
    // The wanted height is known at once, but the table only takes it on when the layout has run.
    ASSERT_TRUE(spinUntil([&] { return shown->tableView()->height() == shown->layoutConstraintHeight(); }));

    shown->setHideInactiveItems(false);
    const int rowHeight = shown->tableView()->rowHeight(0);
    EXPECT_EQ(shown->layoutConstraintHeight(), header + 4 * rowHeight + EditTextEditorPos::kVerticalIntercellSpacing);
    ASSERT_TRUE(spinUntil([&] { return shown->tableView()->height() == shown->layoutConstraintHeight(); }));
}

TEST_F(EditTextEditorPosTest, TabWrapsThroughTheValueFields)
{
    EditTextEditorPos* shown = show({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")});
    ASSERT_NE(shown, nullptr);
    // A widget has focus only in an active window, so without this the hasFocus checks would fail
    // whatever Tab does.
    ASSERT_TRUE(posprompt::activatePopover(shown));
    QLineEdit* first = shown->valueField(0);
    QLineEdit* second = shown->valueField(1);
    QLineEdit* last = shown->valueField(2);

    shown->activateRow(2);
    ASSERT_TRUE(last->hasFocus());
    QTest::keyClick(last, Qt::Key_Tab);
    EXPECT_TRUE(first->hasFocus()) << "Tab in the last field goes to the first";
    // Qt delivers Shift-Tab as the key Backtab with the Shift modifier, not as Tab.
    QTest::keyClick(first, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(last->hasFocus()) << "Shift-Tab in the first field goes to the last";
    QTest::keyClick(last, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(second->hasFocus());

    // Tab from the table itself starts at the first field.
    shown->tableView()->setFocus();
    QTest::keyClick(shown->tableView(), Qt::Key_Tab);
    EXPECT_TRUE(first->hasFocus());
}

TEST_F(EditTextEditorPosTest, AnEndedEditIsStoredAndTheFocusComesBackAfterThePreview)
{
    // The preview refresh finishes later and takes the focus meanwhile, as a re-render may.
    std::vector<std::function<void()>> pendingRefreshes;
    QList<QAVO_TemplateViewController*> refreshed;
    EditTextEditorPos::setPreviewUpdater([&](QAVO_TemplateViewController* controller, std::function<void()> done) {
        refreshed.append(controller);
        // Keeps the completion block instead of calling it, so the test decides when the refresh
        // ends.
        pendingRefreshes.push_back(std::move(done));
    });
    EditTextEditorPos* shown = show({QStringLiteral("1"), QStringLiteral("3")});
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(posprompt::activatePopover(shown));
    QLineEdit* first = shown->valueField(0);
    QLineEdit* second = shown->valueField(1);

    shown->activateRow(0);
    first->selectAll();
    QTest::keyClicks(first, QStringLiteral("Carla"));
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_EQ(QAVO_EditableText::editableTextForKey(QStringLiteral("1")), QStringLiteral("Carla"));
    ASSERT_EQ(pendingRefreshes.size(), 1u);
    EXPECT_EQ(refreshed.value(0), &templateArea);
    EXPECT_TRUE(second->hasFocus());
    EXPECT_EQ(second->text(), QStringLiteral("Bob")) << "the field moved to is not reset";

    shown->tableView()->setFocus();
    // The list is emptied before the block runs, so a refresh requested from inside the block
    // cannot move the function being called.
    std::exchange(pendingRefreshes, {}).front()();
    EXPECT_TRUE(second->hasFocus()) << "the focus returns to the field Tab chose";
}

TEST_F(EditTextEditorPosTest, PreviewHookCallsItsBlockAtOnceUntilSet)
{
    bool done = false;
    // The flag is checked without spinning, so the block has to run inside this call.
    EditTextEditorPos::updatePreview(&templateArea, [&] { done = true; });
    EXPECT_TRUE(done);
}

TEST_F(EditTextEditorPosTest, ClickingARowFocusesItsFieldWithoutSelectingIt)
{
    EditTextEditorPos* shown = show({QStringLiteral("1"), QStringLiteral("3")});
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(posprompt::activatePopover(shown));
    QTableWidget* table = shown->tableView();
    // Row 1 in the key column, away from the value field, so the focus can only come from the
    // table's handling of the click. Item views take their mouse events on the viewport.
    const QRect keyCell = table->visualRect(table->model()->index(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, keyCell.center());
    EXPECT_TRUE(shown->valueField(1)->hasFocus());
    EXPECT_TRUE(table->selectionModel()->selectedIndexes().isEmpty());
}

TEST_F(EditTextEditorPosTest, ContinueKeepsWhatWasTypedAndCancelCancels)
{
    EditTextEditorPos* shown = show({QStringLiteral("1")});
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(posprompt::activatePopover(shown));
    shown->activateRow(0);
    // Nothing is selected here by the test. That Dee is stored, and not a mix with Ann, depends on
    // activateRow selecting the old text.
    QTest::keyClicks(shown->valueField(0), QStringLiteral("Dee"));
    // No Tab has ended the edit, so sendJob itself has to store the text before closing.
    shown->sendJob();
    ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
    EXPECT_FALSE(closed.didCancel);
    EXPECT_EQ(QAVO_EditableText::editableTextForKey(QStringLiteral("1")), QStringLiteral("Dee"));

    // Both rounds wait for a count of 1, so the first close must not be counted again.
    closed = {};
    shown = show({QStringLiteral("1")});
    ASSERT_NE(shown, nullptr);
    shown->cancel();
    ASSERT_TRUE(spinUntil([&] { return closed.count == 1; }));
    EXPECT_TRUE(closed.didCancel);
}

} // namespace
