#pragma once

#include <QList>
#include <QPointer>
#include <QString>

class QAction;
class QMenu;
class QMenuBar;
class QObject;
class QUndoGroup;
class QUndoStack;
class QWidget;

// What a window's controller does with the Edit menu's commands other than Undo and Redo
// ("cut:", "copy:", "paste:", "delete:", "selectAll:"). The menu asks the focused widget and its
// ancestors first, then the window's delegate (setWindowDelegate): the first that responds to the
// action validates and performs it.
class QAVO_EditResponder
{
public:
    virtual ~QAVO_EditResponder();
    virtual bool respondsToEditAction(const QString& action) const = 0;
    // Enables (and may retitle) the item; answers whether it is enabled.
    virtual bool validateEditItem(QAction* item) = 0;
    virtual void performEditAction(const QString& action, QObject* sender) = 0;
};

// The station's Edit menu and the one undo group of the application. Undo and Redo follow the
// active window, whose history is its stacks taken together: the stack its controller names
// (setWindowUndoStack, or the active stack of a group the window keeps, setWindowUndoGroup) and the
// window's own stack (a QUndoStack that is a direct child of the window, as the photo cells, the
// browser, the cart and the chroma-key editor make it). Undo takes back the window's last step done,
// whichever stack holds it, and Redo the last step undone while no step was done after it. The
// group's active stack is the one Undo would act on. The items carry their actions as the other
// menus' items do (QAction::data()), and Undo and Redo carry the action names of their steps. Text
// fields in focus keep their own cut, copy, paste, delete and select-all. Main thread only.
class QAVO_EditMenu
{
public:
    static const QString kIdentifier;   // "edit"
    static const QString kUndoAction, kRedoAction, kCutAction, kCopyAction, kPasteAction, kDeleteAction,
        kSelectAllAction;   // "undo:", "redo:", "cut:", "copy:", "paste:", "delete:", "selectAll:"

    // The group every window's stacks join.
    static QUndoGroup* undoGroup();
    // The stack Undo and Redo use while `window` is active; none: the window's own stack. The stack
    // joins the group; a stack that goes away leaves it.
    static void setWindowUndoStack(QWidget* window, QUndoStack* stack);
    static QUndoStack* windowUndoStack(QWidget* window);
    // A window with its own undo group (and menu): its group's active stack is the one named for it.
    // The group keeps its stacks; none forgets it.
    static void setWindowUndoGroup(QWidget* window, QUndoGroup* group);
    // The window's own stack, made when it has none (and followed at once when the window is active).
    static QUndoStack* ownUndoStack(QWidget* window);
    // The stack of the window's history whose step Undo (Redo) would take back now, active or not;
    // none when there is nothing to undo (redo). Windows with a menu of their own act on these.
    static QUndoStack* undoStackFor(QWidget* window);
    static QUndoStack* redoStackFor(QWidget* window);
    // The responder at the end of the window's chain (its window delegate); none removes it.
    static void setWindowDelegate(QWidget* window, QAVO_EditResponder* responder);
    // Makes `window` the active one for the menu (the application's activation does it too).
    static void windowDidBecomeActive(QWidget* window);

    // Adds the menu to the bar (after the bar's first `position` menus) and answers it.
    static QMenu* addToMenuBar(QMenuBar* bar, int position);
    // The menu's items ("undo:" ... "selectAll:"), for windows that offer them without the bar.
    static QList<QAction*> items(QMenu* menu);
    // Validates every item against the active window, as opening the menu does.
    static void validate(QMenu* menu);
    // The responder for an action in the active window's chain, or none.
    static QAVO_EditResponder* responderFor(const QString& action);
};
