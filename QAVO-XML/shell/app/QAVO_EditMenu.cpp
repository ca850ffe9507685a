/*
 * Builds an Edit menu and decides which undo stack or responder each command goes to. One shared
 * state holds the windows, the active window, the menus and a time-stamped history of each tracked
 * stack. Signals from the stacks feed the stamps, undoTarget() and redoTarget() compare them, and
 * refreshActiveStack() passes the result to the undo group and the items. The other commands go
 * through responderFor(). undoGroup() has to run before a window or stack is registered, since the
 * group is the receiver of those connections.
 */
#include "QAVO_EditMenu.h"

#include "Logger.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QUndoGroup>
#include <QUndoStack>

#include <algorithm>

const QString QAVO_EditMenu::kIdentifier = QStringLiteral("edit");
const QString QAVO_EditMenu::kUndoAction = QStringLiteral("undo:");
const QString QAVO_EditMenu::kRedoAction = QStringLiteral("redo:");
const QString QAVO_EditMenu::kCutAction = QStringLiteral("cut:");
const QString QAVO_EditMenu::kCopyAction = QStringLiteral("copy:");
const QString QAVO_EditMenu::kPasteAction = QStringLiteral("paste:");
const QString QAVO_EditMenu::kDeleteAction = QStringLiteral("delete:");
const QString QAVO_EditMenu::kSelectAllAction = QStringLiteral("selectAll:");

QAVO_EditResponder::~QAVO_EditResponder() = default;

namespace {

const char* const kDefaultTitleProperty = "qavoDefaultTitle";

struct WindowEntry
{
    QPointer<QWidget> window;
    QPointer<QUndoStack> stack;
    QPointer<QUndoGroup> keptGroup;   // a window that keeps its own group: its active stack is named
    // Neither owned nor guarded: it must outlive its entry, or be taken out first with
    // setWindowDelegate(window, nullptr).
    QAVO_EditResponder* responder = nullptr;
};

// When each step of a stack was last done and last undone, on one clock for every stack, so that
// the window's stacks answer together as one history; a step is known by its position and address.
struct StackHistory
{
    int index = 0;
    QList<const QUndoCommand*> commands;
    // Parallel to commands, one stamp for each position; 0 means no time is known, as the clock's
    // first stamp is 1.
    QList<quint64> done, undone;
    quint64 lastNew = 0;   // when a new step was last made (not a redo)
};

struct EditState
{
    QUndoGroup* group = nullptr;
    QHash<const QWidget*, WindowEntry> windows;
    QPointer<QWidget> active;
    QList<QPointer<QMenu>> menus;
    QHash<const QUndoStack*, StackHistory> histories;
    quint64 clock = 0;
};

EditState& editMenuState()
{
    static EditState* shared = new EditState;   // lives until the process ends
    return *shared;
}

void refreshActiveStack();

void followActivation()
{
    static bool following = false;
    if (following || !qApp)
        return;
    following = true;
    QObject::connect(qApp, &QApplication::focusChanged, editMenuState().group, [] {
        // When focus leaves the application there is no active window, and the menu keeps
        // following the last one.
        if (QWidget* window = QApplication::activeWindow())
            QAVO_EditMenu::windowDidBecomeActive(window);
    });
}

WindowEntry& entryFor(QWidget* window)
{
    EditState& shared = editMenuState();
    WindowEntry& entry = shared.windows[window];
    if (!entry.window) {
        entry.window = window;
        QObject::connect(window, &QObject::destroyed, shared.group, [window] {
            // The pointer serves only as a key here. Removing it keeps a later window at the same
            // address from inheriting this registration.
            editMenuState().windows.remove(window);
            refreshActiveStack();
        });
    }
    return entry;
}

QUndoStack* ownStackOf(QWidget* window)
{
    return window ? window->findChild<QUndoStack*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void refreshItems();

// Rebuilds the stamps after the index moved from history.index to index. Going up stamps the steps
// passed as done, going down as undone, and an unchanged index counts as a merge into the last
// step. Example: at index 2 an undo reports 1, so position 1 is stamped undone; a push then
// reports 2 with a new address at position 1, so that step is stamped done and lastNew moves too.
void noteIndex(QUndoStack* stack, int index)
{
    EditState& shared = editMenuState();
    StackHistory& history = shared.histories[stack];
    const quint64 now = ++shared.clock;
    const int count = stack->count();
    QList<const QUndoCommand*> commands(count);
    QList<quint64> done(count, 0), undone(count, 0);
    for (int i = 0; i < count; ++i) {
        commands[i] = stack->command(i);
        // A command pushed is made before the one it replaces goes: an address seen at the same
        // position is the same step.
        const bool known = i < history.commands.size() && history.commands.at(i) == commands.at(i);
        if (known) {
            done[i] = history.done.at(i);
            undone[i] = history.undone.at(i);
        }
        const bool nowDone = (i >= history.index && i < index) || (index == history.index && i == index - 1 && index > 0);
        if (nowDone) {
            // A redo passes over a known command, so it is stamped done but leaves lastNew alone,
            // and steps undone in other stacks stay redoable.
            done[i] = now;
            // A step merged into the last one is a new step as well.
            if (!known || index == history.index)
                history.lastNew = now;
        } else if (i >= index && i < history.index) {
            undone[i] = now;
        }
    }
    history.index = index;
    history.commands.swap(commands);
    history.done.swap(done);
    history.undone.swap(undone);
}

// Begins the history of a stack and follows its signals. Null or an already tracked stack is left
// alone, so repeated calls do not double the connections.
void track(QUndoStack* stack)
{
    EditState& shared = editMenuState();
    if (!stack || shared.histories.contains(stack))
        return;
    StackHistory history;
    // Steps already on the stack get stamp 0, older than anything seen later, because their times
    // are not known.
    history.index = stack->index();
    for (int i = 0; i < stack->count(); ++i) {
        history.commands.append(stack->command(i));
        history.done.append(0);
        history.undone.append(0);
    }
    shared.histories.insert(stack, history);
    // The stamps are written first, because refreshActiveStack() picks its target by comparing
    // them.
    QObject::connect(stack, &QUndoStack::indexChanged, shared.group, [stack](int index) {
        noteIndex(stack, index);
        refreshActiveStack();
    });
    for (auto changed : {&QUndoStack::canUndoChanged, &QUndoStack::canRedoChanged})
        QObject::connect(stack, changed, shared.group, [] { refreshItems(); });
    for (auto changed : {&QUndoStack::undoTextChanged, &QUndoStack::redoTextChanged})
        QObject::connect(stack, changed, shared.group, [] { refreshItems(); });
    // Without this, a new stack at the same address would look tracked and get no connections.
    QObject::connect(stack, &QObject::destroyed, shared.group, [stack] { editMenuState().histories.remove(stack); });
}

// The stacks of a window, the one its controller names first: together they are its history.
QList<QUndoStack*> windowStacks(QWidget* window)
{
    QList<QUndoStack*> stacks;
    if (!window)
        return stacks;
    // The named stack goes first because a target is replaced only for a greater stamp: on a tie,
    // such as two stamps of 0, the first listed wins.
    if (QUndoStack* named = QAVO_EditMenu::windowUndoStack(window))
        stacks.append(named);
    if (QUndoStack* own = ownStackOf(window); own && !stacks.contains(own))
        stacks.append(own);
    return stacks;
}

// The stamp of the step at that position, if the history still knows it there.
quint64 stampAt(const QUndoStack* stack, int position, bool done)
{
    // A position out of range, or one now holding another command, gives 0, so a stale stamp is
    // not read for a newer step.
    const auto found = editMenuState().histories.constFind(stack);
    if (found == editMenuState().histories.cend() || position < 0 || position >= found->commands.size()
        || position >= stack->count() || found->commands.at(position) != stack->command(position))
        return 0;
    return done ? found->done.at(position) : found->undone.at(position);
}

quint64 doneAt(const QUndoStack* stack)
{
    // The index is the number of steps done: at index 3 the last step done is at position 2 and
    // the next to redo at position 3. At index 0 the position is -1, which gives 0.
    return stampAt(stack, stack->index() - 1, true);
}

quint64 undoneAt(const QUndoStack* stack)
{
    return stampAt(stack, stack->index(), false);
}

// The stack holding the window's last step done: Undo takes that one back.
QUndoStack* undoTarget(QWidget* window)
{
    QUndoStack* target = nullptr;
    // If stack A's last step was done at 4 and stack B's at 7, B is chosen; once that is undone, B
    // offers its step before, say from 2, and A comes next.
    for (QUndoStack* stack : windowStacks(window))
        if (stack->canUndo() && (!target || doneAt(stack) > doneAt(target)))
            target = stack;
    return target;
}

// The stack holding the window's last step undone, unless a new step was made after it anywhere in
// the window (as one stack would have dropped it).
QUndoStack* redoTarget(QWidget* window)
{
    QUndoStack* target = nullptr;
    quint64 lastNew = 0;
    for (QUndoStack* stack : windowStacks(window)) {
        // Stacks with nothing to redo count as well, because a new step there also ends the redo
        // of the others.
        lastNew = std::max(lastNew, editMenuState().histories.value(stack).lastNew);
        if (stack->canRedo() && (!target || undoneAt(stack) > undoneAt(target)))
            target = stack;
    }
    // Say B was undone at 3 and A then pushes a step at 5: 3 is not above 5, so there is nothing
    // to redo. A stamp of 0 passes, since it gives no time to compare and canRedo() has already
    // agreed.
    return target && (undoneAt(target) > lastNew || undoneAt(target) == 0) ? target : nullptr;
}

// Adding a stack to a group takes it out of the one it was in, so this is asked before a stack
// joins the shared group. The const_cast only suits contains().
bool isKeptElsewhere(const QUndoStack* stack)
{
    for (const WindowEntry& entry : std::as_const(editMenuState().windows))
        if (entry.keptGroup && entry.keptGroup->stacks().contains(const_cast<QUndoStack*>(stack)))
            return true;
    return false;
}

// Brings the group and the items in step with the active window. The choice runs from the undo
// target to the redo target to the first stack listed; with no active window the group's active
// stack becomes null.
void refreshActiveStack()
{
    EditState& shared = editMenuState();
    const QList<QUndoStack*> stacks = windowStacks(shared.active);
    for (QUndoStack* stack : stacks)
        track(stack);
    QUndoStack* stack = undoTarget(editMenuState().active);
    if (!stack)
        stack = redoTarget(editMenuState().active);
    if (!stack && !stacks.isEmpty())
        stack = stacks.first();
    // A stack of a window's own group stays there (a stack is in one group at most).
    if (stack && isKeptElsewhere(stack))
        stack = nullptr;
    if (stack && !shared.group->stacks().contains(stack))
        shared.group->addStack(stack);
    if (shared.group->activeStack() != stack)
        shared.group->setActiveStack(stack);
    refreshItems();
}

// The text widgets keep their own editing commands.
class TextFieldResponder : public QAVO_EditResponder
{
public:
    // Set by responderFor() just before the responder is handed out. Guarded, so if the field is
    // deleted meanwhile, validation fails and the action does nothing.
    QPointer<QWidget> field;

    static bool isTextField(const QWidget* widget)
    {
        return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
               || qobject_cast<const QPlainTextEdit*>(widget);
    }
    bool respondsToEditAction(const QString& action) const override
    {
        return action == QAVO_EditMenu::kCutAction || action == QAVO_EditMenu::kCopyAction || action == QAVO_EditMenu::kPasteAction
               || action == QAVO_EditMenu::kDeleteAction || action == QAVO_EditMenu::kSelectAllAction;
    }
    bool validateEditItem(QAction*) override { return !field.isNull(); }
    void performEditAction(const QString& action, QObject*) override
    {
        if (!field)
            return;
        if (auto* line = qobject_cast<QLineEdit*>(field.data())) {
            if (action == QAVO_EditMenu::kCutAction)
                line->cut();
            else if (action == QAVO_EditMenu::kCopyAction)
                line->copy();
            else if (action == QAVO_EditMenu::kPasteAction)
                line->paste();
            else if (action == QAVO_EditMenu::kDeleteAction)
                line->del();
            else if (action == QAVO_EditMenu::kSelectAllAction)
                line->selectAll();
            return;
        }
        // The two text editors have these slots in common but no shared base that declares them,
        // so they are called by name. Delete goes through the cursor, which removes nothing
        // without a selection, whereas QLineEdit::del() then takes the character to the right.
        const char* method = action == QAVO_EditMenu::kCutAction         ? "cut"
                             : action == QAVO_EditMenu::kCopyAction      ? "copy"
                             : action == QAVO_EditMenu::kPasteAction     ? "paste"
                             : action == QAVO_EditMenu::kSelectAllAction ? "selectAll"
                                                                         : nullptr;
        if (method)
            QMetaObject::invokeMethod(field.data(), method);
        else if (auto* text = qobject_cast<QTextEdit*>(field.data()))
            text->textCursor().removeSelectedText();
        else if (auto* plain = qobject_cast<QPlainTextEdit*>(field.data()))
            plain->textCursor().removeSelectedText();
    }
};

TextFieldResponder& textFieldResponder()
{
    static TextFieldResponder* shared = new TextFieldResponder;
    return *shared;
}

void perform(const QString& action, QAction* item)
{
    QAVO_EditResponder* responder = QAVO_EditMenu::responderFor(action);
    if (!responder) {
        Logger::debug(QStringLiteral("-[QAVO_EditMenu %1] nothing in the active window takes it").arg(action));
        return;
    }
    QAction* validated = item;
    // Items stay enabled while the menu is closed, so this check is what stops a shortcut whose
    // action does not apply now.
    if (validated && !responder->validateEditItem(validated))
        return;
    responder->performEditAction(action, item);
}

// The title is rebuilt from the stored base each time: base "Undo" and a step named "Move" give
// "Undo Move", while an unnamed step gives "Undo", still enabled.
void updateUndoItem(QAction* item, bool undo)
{
    QUndoStack* stack = undo ? undoTarget(editMenuState().active) : redoTarget(editMenuState().active);
    const QString base = item->property(kDefaultTitleProperty).toString();
    const QString name = !stack ? QString() : undo ? stack->undoText() : stack->redoText();
    item->setText(name.isEmpty() ? base : QStringLiteral("%1 %2").arg(base, name));
    item->setEnabled(stack != nullptr);
}

// Keeps only Undo and Redo current while the menu is closed; the other items are validated on
// opening and on performing. Deleted menus remain in the list as null pointers and are skipped.
void refreshItems()
{
    for (const QPointer<QMenu>& menu : std::as_const(editMenuState().menus)) {
        if (!menu)
            continue;
        for (QAction* item : QAVO_EditMenu::items(menu)) {
            const QString action = item->data().toString();
            if (action == QAVO_EditMenu::kUndoAction || action == QAVO_EditMenu::kRedoAction)
                updateUndoItem(item, action == QAVO_EditMenu::kUndoAction);
        }
    }
}

void followActiveWindow()
{
    if (QWidget* window = QApplication::activeWindow())
        QAVO_EditMenu::windowDidBecomeActive(window);
}

} // namespace

QUndoGroup* QAVO_EditMenu::undoGroup()
{
    EditState& shared = editMenuState();
    if (!shared.group) {
        // Stored before followActivation() runs, which uses the group as receiver. The application
        // is its parent and deletes it.
        shared.group = new QUndoGroup(qApp);
        followActivation();
    }
    return shared.group;
}

// Null withdraws the name, so windowUndoStack() falls back to its next choice. A stack named
// earlier stays tracked and in the group.
void QAVO_EditMenu::setWindowUndoStack(QWidget* window, QUndoStack* stack)
{
    if (!window)
        return;
    undoGroup();
    entryFor(window).stack = stack;
    track(stack);
    if (stack && !isKeptElsewhere(stack) && !editMenuState().group->stacks().contains(stack))
        editMenuState().group->addStack(stack);
    if (window == editMenuState().active)
        refreshActiveStack();
}

void QAVO_EditMenu::setWindowUndoGroup(QWidget* window, QUndoGroup* group)
{
    if (!window)
        return;
    undoGroup();
    WindowEntry& entry = entryFor(window);
    // Going on with the same group would connect its signal a second time.
    if (entry.keptGroup == group)
        return;
    if (entry.keptGroup)
        QObject::disconnect(entry.keptGroup, nullptr, editMenuState().group, nullptr);
    entry.keptGroup = group;
    if (group) {
        for (QUndoStack* stack : group->stacks())
            track(stack);
        // A stack may join the group later, so it is tracked when it becomes active.
        QObject::connect(group, &QUndoGroup::activeStackChanged, editMenuState().group, [window](QUndoStack* stack) {
            track(stack);
            if (window == editMenuState().active)
                refreshActiveStack();
        });
    }
    if (window == editMenuState().active)
        refreshActiveStack();
}

// Tries the named stack, then the kept group's active stack, then the window's own. It only looks
// up and creates no entry.
QUndoStack* QAVO_EditMenu::windowUndoStack(QWidget* window)
{
    if (!window)
        return nullptr;
    const auto found = editMenuState().windows.constFind(window);
    if (found != editMenuState().windows.cend()) {
        if (found->stack)
            return found->stack;
        if (found->keptGroup && found->keptGroup->activeStack())
            return found->keptGroup->activeStack();
    }
    return ownStackOf(window);
}

QUndoStack* QAVO_EditMenu::undoStackFor(QWidget* window)
{
    if (!window)
        return nullptr;
    // The window may never have been active, so its stacks are tracked here before their stamps
    // are compared.
    undoGroup();
    for (QUndoStack* stack : windowStacks(window))
        track(stack);
    return undoTarget(window);
}

QUndoStack* QAVO_EditMenu::redoStackFor(QWidget* window)
{
    if (!window)
        return nullptr;
    undoGroup();
    for (QUndoStack* stack : windowStacks(window))
        track(stack);
    return redoTarget(window);
}

QUndoStack* QAVO_EditMenu::ownUndoStack(QWidget* window)
{
    if (!window)
        return nullptr;
    QUndoStack* stack = ownStackOf(window);
    if (stack)
        return stack;
    undoGroup();
    // The window as parent deletes the stack with itself and lets ownStackOf() find it at the next
    // call.
    stack = new QUndoStack(window);
    track(stack);
    // Made after the window became active: Undo follows it at once, not at the next activation.
    if (window == editMenuState().active)
        refreshActiveStack();
    return stack;
}

void QAVO_EditMenu::setWindowDelegate(QWidget* window, QAVO_EditResponder* responder)
{
    if (!window)
        return;
    undoGroup();
    if (!responder && !editMenuState().windows.contains(window))
        return;
    entryFor(window).responder = responder;
}

void QAVO_EditMenu::windowDidBecomeActive(QWidget* window)
{
    undoGroup();
    // A child widget may be passed, but the active window is the top-level one, and entries are
    // looked up by that pointer. Null leaves no active window, which disables Undo and Redo.
    QWidget* top = window ? window->window() : nullptr;
    editMenuState().active = top;
    refreshActiveStack();
}

QAVO_EditResponder* QAVO_EditMenu::responderFor(const QString& action)
{
    EditState& shared = editMenuState();
    QWidget* window = shared.active;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == window) {
        if (TextFieldResponder::isTextField(focus)) {
            textFieldResponder().field = focus;
            return &textFieldResponder();
        }
        // The cast is dynamic because a responder is not a widget by type; it succeeds for a class
        // derived from both. parentWidget() also leads from a dialog to its parent, so the chain
        // can go beyond the active window.
        for (QWidget* widget = focus; widget; widget = widget->parentWidget()) {
            if (auto* responder = dynamic_cast<QAVO_EditResponder*>(widget); responder && responder->respondsToEditAction(action))
                return responder;
        }
    }
    const auto found = shared.windows.constFind(window);
    if (found != shared.windows.cend() && found->responder && found->responder->respondsToEditAction(action))
        return found->responder;
    return nullptr;
}

QMenu* QAVO_EditMenu::addToMenuBar(QMenuBar* bar, int position)
{
    QUndoGroup* group = undoGroup();
    auto* menu = new QMenu(QStringLiteral("Edit"), bar);
    menu->menuAction()->setObjectName(kIdentifier);
    const QList<QAction*> existing = bar->actions();
    // The menu goes before the action at that index: in a bar of three, position 1 makes it the
    // second, while 3 or a negative value puts it last.
    if (position >= 0 && position < existing.size())
        bar->insertMenu(existing.at(position), menu);
    else
        bar->addMenu(menu);

    auto add = [menu](const QString& title, const QString& action, const QKeySequence& shortcut) {
        QAction* item = menu->addAction(title);
        item->setData(action);
        item->setProperty(kDefaultTitleProperty, title);
        item->setShortcut(shortcut);
        return item;
    };
    QAction* undo = add(QStringLiteral("Undo"), kUndoAction, QKeySequence::Undo);
    QAction* redo = add(QStringLiteral("Redo"), kRedoAction, QKeySequence::Redo);
    // The window's last step, whichever of its stacks holds it.
    QObject::connect(undo, &QAction::triggered, group, [] {
        followActiveWindow();
        // Asks undoTarget() and not the group, whose active stack is null when the step lies in a
        // stack of a window's own group.
        if (QUndoStack* stack = undoTarget(editMenuState().active))
            stack->undo();
    });
    QObject::connect(redo, &QAction::triggered, group, [] {
        followActiveWindow();
        if (QUndoStack* stack = redoTarget(editMenuState().active))
            stack->redo();
    });
    menu->addSeparator();
    // Delete has no key of its own: the canvases, the browser and the fields take the delete keys.
    const struct
    {
        const char* title;
        const QString& action;
        QKeySequence shortcut;
    } commands[] = {
        {"Cut", kCutAction, QKeySequence::Cut},
        {"Copy", kCopyAction, QKeySequence::Copy},
        {"Paste", kPasteAction, QKeySequence::Paste},
        {"Delete", kDeleteAction, QKeySequence()},
        {"Select All", kSelectAllAction, QKeySequence::SelectAll},
    };
    for (const auto& command : commands) {
        QAction* item = add(QLatin1String(command.title), command.action, command.shortcut);
        const QString action = command.action;
        QObject::connect(item, &QAction::triggered, menu, [action, item] { perform(action, item); });
    }
    QObject::connect(menu, &QMenu::aboutToShow, menu, [menu] { validate(menu); });
    // Closed, the commands stay available to their keys: each is validated again when performed.
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] {
        // A disabled action would ignore its shortcut. Undo and Redo are left out because
        // refreshItems() keeps their state current.
        for (QAction* item : items(menu)) {
            const QString action = item->data().toString();
            if (action != kUndoAction && action != kRedoAction)
                item->setEnabled(true);
        }
    });
    editMenuState().menus.append(menu);
    refreshItems();
    return menu;
}

// An item counts when its data names an action, so separators and entries without one are left
// out; a null menu gives an empty list.
QList<QAction*> QAVO_EditMenu::items(QMenu* menu)
{
    QList<QAction*> found;
    if (!menu)
        return found;
    for (QAction* item : menu->actions())
        if (!item->isSeparator() && !item->data().toString().isEmpty())
            found.append(item);
    return found;
}

void QAVO_EditMenu::validate(QMenu* menu)
{
    if (!menu)
        return;
    if (QApplication::activeWindow())
        followActiveWindow();
    else
        refreshActiveStack();
    for (QAction* item : items(menu)) {
        const QString action = item->data().toString();
        if (action == kUndoAction || action == kRedoAction) {
            updateUndoItem(item, action == kUndoAction);
            continue;
        }
        // The plain title comes back first, because a responder may have changed it and the next
        // one may leave it alone.
        item->setText(item->property(kDefaultTitleProperty).toString());
        QAVO_EditResponder* responder = responderFor(action);
        item->setEnabled(responder && responder->validateEditItem(item));
    }
}
