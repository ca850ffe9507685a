// The Edit menu: Undo and Redo follow the active window's stack and name its steps; the other
// commands go to the focused text field, else to the first responder up the focus chain, else to
// the window's delegate.
#include "QAVO_EditMenu.h"

#include "SpinUntil.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class Step : public QUndoCommand
{
public:
    Step(const QString& name, int* value) : QUndoCommand(name), m_value(value) {}
    void redo() override { ++*m_value; }
    void undo() override { --*m_value; }

private:
    int* m_value;
};

struct Responder : QWidget, QAVO_EditResponder
{
    QStringList performed;
    bool enabled = true;
    bool respondsToEditAction(const QString& action) const override { return action != QAVO_EditMenu::kCutAction; }
    bool validateEditItem(QAction* item) override
    {
        item->setText(QStringLiteral("Delete Layers"));
        return enabled;
    }
    void performEditAction(const QString& action, QObject*) override { performed.append(action); }
};

QAction* item(QMenu* menu, const QString& action)
{
    for (QAction* entry : QAVO_EditMenu::items(menu))
        if (entry->data().toString() == action)
            return entry;
    return nullptr;
}

} // namespace

TEST(QAVO_EditMenu, UndoAndRedoFollowTheActiveWindowAndNameItsSteps)
{
    QMenuBar bar;
    QMenu* menu = QAVO_EditMenu::addToMenuBar(&bar, -1);
    ASSERT_EQ(menu->menuAction()->objectName(), QAVO_EditMenu::kIdentifier);
    QStringList actions;
    for (QAction* entry : QAVO_EditMenu::items(menu))
        actions.append(entry->data().toString());
    EXPECT_EQ(actions, (QStringList{QStringLiteral("undo:"), QStringLiteral("redo:"), QStringLiteral("cut:"), QStringLiteral("copy:"),
                                    QStringLiteral("paste:"), QStringLiteral("delete:"), QStringLiteral("selectAll:")}));

    // One window with a stack of its own (a direct child), another whose controller names one.
    QWidget first;
    auto* ownStack = new QUndoStack(&first);
    QWidget second;
    QUndoStack named;
    QAVO_EditMenu::setWindowUndoStack(&second, &named);
    int a = 0, b = 0;
    ownStack->push(new Step(QStringLiteral("Move Files to Trash"), &a));
    named.push(new Step(QStringLiteral("Change Font Size"), &b));

    QAction* undo = item(menu, QAVO_EditMenu::kUndoAction);
    QAction* redo = item(menu, QAVO_EditMenu::kRedoAction);
    QAVO_EditMenu::windowDidBecomeActive(&first);
    QAVO_EditMenu::validate(menu);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Move Files to Trash"));
    EXPECT_FALSE(redo->isEnabled());
    QAVO_EditMenu::windowDidBecomeActive(&second);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Change Font Size"));
    undo->trigger();
    EXPECT_EQ(b, 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Change Font Size"));
    EXPECT_FALSE(undo->isEnabled());

    // The controller names no stack any more: the window's own (none here) is followed.
    QAVO_EditMenu::setWindowUndoStack(&second, nullptr);
    EXPECT_EQ(QAVO_EditMenu::undoGroup()->activeStack(), nullptr);
    EXPECT_EQ(undo->text(), QStringLiteral("Undo"));
}

// A window whose controller names a stack and whose parts file on the window's own stack: Undo and
// Redo walk the window's steps in the order they were made, whichever stack holds them.
TEST(QAVO_EditMenu, TheStacksOfAWindowAnswerAsOneHistory)
{
    QMenuBar bar;
    QMenu* menu = QAVO_EditMenu::addToMenuBar(&bar, -1);
    QAction* undo = item(menu, QAVO_EditMenu::kUndoAction);
    QAction* redo = item(menu, QAVO_EditMenu::kRedoAction);
    QWidget window;
    QUndoStack* own = QAVO_EditMenu::ownUndoStack(&window);
    QUndoStack named;
    QAVO_EditMenu::setWindowUndoStack(&window, &named);
    QAVO_EditMenu::windowDidBecomeActive(&window);
    int photo = 0, layer = 0;
    own->push(new Step(QStringLiteral("Remove All Custom Settings"), &photo));
    named.push(new Step(QStringLiteral("Add Layer"), &layer));
    own->push(new Step(QStringLiteral("Move to Trash"), &photo));

    QStringList undone;
    while (undo->isEnabled()) {
        undone.append(undo->text());
        undo->trigger();
    }
    EXPECT_EQ(undone, (QStringList{QStringLiteral("Undo Move to Trash"), QStringLiteral("Undo Add Layer"),
                                   QStringLiteral("Undo Remove All Custom Settings")}));
    EXPECT_EQ(photo + layer, 0);
    QStringList redone;
    while (redo->isEnabled()) {
        redone.append(redo->text());
        redo->trigger();
    }
    EXPECT_EQ(redone, (QStringList{QStringLiteral("Redo Remove All Custom Settings"), QStringLiteral("Redo Add Layer"),
                                   QStringLiteral("Redo Move to Trash")}));
    EXPECT_EQ(photo, 2);
    EXPECT_EQ(layer, 1);

    // Two steps back, then a new one on the other stack: nothing is left to redo, as on one stack.
    undo->trigger();
    undo->trigger();
    EXPECT_EQ(redo->text(), QStringLiteral("Redo Add Layer"));
    own->push(new Step(QStringLiteral("Rotate"), &photo));
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_EQ(redo->text(), QStringLiteral("Redo"));
    EXPECT_EQ(undo->text(), QStringLiteral("Undo Rotate"));
    EXPECT_EQ(QAVO_EditMenu::undoGroup()->activeStack(), own);
    QAVO_EditMenu::setWindowUndoStack(&window, nullptr);
}

// A window that keeps its own group: the menu follows that group's active stack, which stays there.
TEST(QAVO_EditMenu, AWindowsOwnGroupKeepsItsStacks)
{
    QMenuBar bar;
    QMenu* menu = QAVO_EditMenu::addToMenuBar(&bar, -1);
    QWidget window;
    QUndoGroup group;
    QUndoStack first, second;
    group.addStack(&first);
    group.addStack(&second);
    group.setActiveStack(&first);
    QAVO_EditMenu::setWindowUndoGroup(&window, &group);
    QAVO_EditMenu::windowDidBecomeActive(&window);
    int value = 0;
    second.push(new Step(QStringLiteral("Cut"), &value));
    first.push(new Step(QStringLiteral("Change Font"), &value));
    EXPECT_EQ(item(menu, QAVO_EditMenu::kUndoAction)->text(), QStringLiteral("Undo Change Font"));
    group.setActiveStack(&second);
    EXPECT_EQ(item(menu, QAVO_EditMenu::kUndoAction)->text(), QStringLiteral("Undo Cut"));
    item(menu, QAVO_EditMenu::kUndoAction)->trigger();
    EXPECT_EQ(second.index(), 0);
    EXPECT_EQ(first.index(), 1);
    EXPECT_EQ(group.stacks(), (QList<QUndoStack*>{&first, &second}));
    EXPECT_EQ(group.activeStack(), &second);
    QAVO_EditMenu::setWindowUndoGroup(&window, nullptr);
    EXPECT_EQ(item(menu, QAVO_EditMenu::kUndoAction)->text(), QStringLiteral("Undo"));
}

TEST(QAVO_EditMenu, CommandsGoToTheFocusedFieldElseUpTheChainElseToTheDelegate)
{
    QMenuBar bar;
    QMenu* menu = QAVO_EditMenu::addToMenuBar(&bar, -1);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(QStringLiteral("hello"), &window);
    auto* panel = new Responder;
    auto* inner = new QWidget(panel);
    layout->addWidget(field);
    layout->addWidget(panel);
    Responder delegate;
    QAVO_EditMenu::setWindowDelegate(&window, &delegate);
    window.show();
    window.activateWindow();
    QAVO_EditMenu::windowDidBecomeActive(&window);

    // A text field keeps select all for itself.
    field->setFocus();
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == field; }));
    item(menu, QAVO_EditMenu::kSelectAllAction)->trigger();
    EXPECT_EQ(field->selectedText(), QStringLiteral("hello"));
    EXPECT_TRUE(panel->performed.isEmpty() && delegate.performed.isEmpty());

    // Focus inside a responder: it validates (and titles) and performs.
    inner->setFocusPolicy(Qt::StrongFocus);
    inner->setFocus();
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == inner; }));
    QAVO_EditMenu::validate(menu);
    EXPECT_EQ(item(menu, QAVO_EditMenu::kDeleteAction)->text(), QStringLiteral("Delete Layers"));
    item(menu, QAVO_EditMenu::kDeleteAction)->trigger();
    EXPECT_EQ(panel->performed, QStringList{QAVO_EditMenu::kDeleteAction});
    panel->enabled = false;
    item(menu, QAVO_EditMenu::kCopyAction)->trigger();
    EXPECT_EQ(panel->performed.size(), 1);

    // What nobody in the chain answers goes to the delegate; what the delegate refuses, nowhere.
    EXPECT_EQ(QAVO_EditMenu::responderFor(QAVO_EditMenu::kCutAction), nullptr);
    field->hide();
    panel->hide();
    window.setFocus();
    QAVO_EditMenu::validate(menu);
    EXPECT_TRUE(item(menu, QAVO_EditMenu::kPasteAction)->isEnabled());
    item(menu, QAVO_EditMenu::kPasteAction)->trigger();
    EXPECT_EQ(delegate.performed, QStringList{QAVO_EditMenu::kPasteAction});
    QAVO_EditMenu::setWindowDelegate(&window, nullptr);
}
