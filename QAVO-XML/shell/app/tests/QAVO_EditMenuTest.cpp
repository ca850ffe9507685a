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
