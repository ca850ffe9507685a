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
    QAVO_EditResponder* responder = nullptr;
};

struct EditState
{
    QUndoGroup* group = nullptr;
    QHash<const QWidget*, WindowEntry> windows;
    QPointer<QWidget> active;
    QList<QPointer<QMenu>> menus;
};

EditState& state()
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
    QObject::connect(qApp, &QApplication::focusChanged, state().group, [] {
        if (QWidget* window = QApplication::activeWindow())
            QAVO_EditMenu::windowDidBecomeActive(window);
    });
}

WindowEntry& entryFor(QWidget* window)
{
    EditState& shared = state();
    WindowEntry& entry = shared.windows[window];
    if (!entry.window) {
        entry.window = window;
        QObject::connect(window, &QObject::destroyed, shared.group, [window] {
            state().windows.remove(window);
            refreshActiveStack();
        });
    }
    return entry;
}

QUndoStack* ownStackOf(QWidget* window)
{
    return window ? window->findChild<QUndoStack*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

void refreshActiveStack()
{
    EditState& shared = state();
    QUndoStack* stack = QAVO_EditMenu::windowUndoStack(shared.active);
    if (stack && !shared.group->stacks().contains(stack))
        shared.group->addStack(stack);
    if (shared.group->activeStack() != stack)
        shared.group->setActiveStack(stack);
}

// The text widgets keep their own editing commands.
class TextFieldResponder : public QAVO_EditResponder
{
public:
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
    if (validated && !responder->validateEditItem(validated))
        return;
    responder->performEditAction(action, item);
}

void updateUndoItem(QAction* item, bool undo)
{
    QUndoGroup* group = state().group;
    const QString base = item->property(kDefaultTitleProperty).toString();
    const QString name = undo ? group->undoText() : group->redoText();
    item->setText(name.isEmpty() ? base : QStringLiteral("%1 %2").arg(base, name));
    item->setEnabled(undo ? group->canUndo() : group->canRedo());
}

} // namespace

QUndoGroup* QAVO_EditMenu::undoGroup()
{
    EditState& shared = state();
    if (!shared.group) {
        shared.group = new QUndoGroup(qApp);
        followActivation();
    }
    return shared.group;
}

void QAVO_EditMenu::setWindowUndoStack(QWidget* window, QUndoStack* stack)
{
    if (!window)
        return;
    undoGroup();
    entryFor(window).stack = stack;
    if (stack && !state().group->stacks().contains(stack))
        state().group->addStack(stack);
    if (window == state().active)
        refreshActiveStack();
}

QUndoStack* QAVO_EditMenu::windowUndoStack(QWidget* window)
{
    if (!window)
        return nullptr;
    const auto found = state().windows.constFind(window);
    if (found != state().windows.cend() && found->stack)
        return found->stack;
    return ownStackOf(window);
}

QUndoStack* QAVO_EditMenu::ownUndoStack(QWidget* window)
{
    if (!window)
        return nullptr;
    QUndoStack* stack = ownStackOf(window);
    if (stack)
        return stack;
    stack = new QUndoStack(window);
    // Made after the window became active: Undo follows it at once, not at the next activation.
    if (window == state().active)
        refreshActiveStack();
    return stack;
}

void QAVO_EditMenu::setWindowDelegate(QWidget* window, QAVO_EditResponder* responder)
{
    if (!window)
        return;
    undoGroup();
    if (!responder && !state().windows.contains(window))
        return;
    entryFor(window).responder = responder;
}

void QAVO_EditMenu::windowDidBecomeActive(QWidget* window)
{
    undoGroup();
    QWidget* top = window ? window->window() : nullptr;
    state().active = top;
    refreshActiveStack();
}

QAVO_EditResponder* QAVO_EditMenu::responderFor(const QString& action)
{
    EditState& shared = state();
    QWidget* window = shared.active;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == window) {
        if (TextFieldResponder::isTextField(focus)) {
            textFieldResponder().field = focus;
            return &textFieldResponder();
        }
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
    QObject::connect(undo, &QAction::triggered, group, [group] { group->undo(); });
    QObject::connect(redo, &QAction::triggered, group, [group] { group->redo(); });
    const auto followGroup = [undo, redo] {
        updateUndoItem(undo, true);
        updateUndoItem(redo, false);
    };
    QObject::connect(group, &QUndoGroup::undoTextChanged, undo, followGroup);
    QObject::connect(group, &QUndoGroup::redoTextChanged, undo, followGroup);
    QObject::connect(group, &QUndoGroup::canUndoChanged, undo, followGroup);
    QObject::connect(group, &QUndoGroup::canRedoChanged, undo, followGroup);
    QObject::connect(group, &QUndoGroup::activeStackChanged, undo, followGroup);
    followGroup();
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
        for (QAction* item : items(menu)) {
            const QString action = item->data().toString();
            if (action != kUndoAction && action != kRedoAction)
                item->setEnabled(true);
        }
    });
    state().menus.append(menu);
    return menu;
}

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
    if (QWidget* window = QApplication::activeWindow())
        windowDidBecomeActive(window);
    else
        refreshActiveStack();
    for (QAction* item : items(menu)) {
        const QString action = item->data().toString();
        if (action == kUndoAction || action == kRedoAction) {
            updateUndoItem(item, action == kUndoAction);
            continue;
        }
        item->setText(item->property(kDefaultTitleProperty).toString());
        QAVO_EditResponder* responder = responderFor(action);
        item->setEnabled(responder && responder->validateEditItem(item));
    }
}
