#pragma once

#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QAVO_Template;
class QAction;
class QMenu;
class QUndoStack;
class QWidget;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// The file commands of the template lists (the workflow window's templates list and template area,
// and the template editor window): revealing files in the file manager and moving them to the Trash
// from a context menu whose items carry the files as their represented object (QAction::data()).
// Moving to the Trash asks first, tells the operator which files could not be moved, and files one
// undo step that moves back only the files that went, never over a file that took their name.
// Main thread only.
class QAVO_TemplateFileCommands
{
public:
    static const QString kRevealAction;                 // "revealInFinder:"
    static const QString kMoveToTrashAction;            // "moveToTrash:"
    static const QString kMoveFilesToTrashActionName;   // "Move Files to Trash"
    static const QString kConfirmMessage;               // "Really Move Selected Files to the Trash?"
    static const QString kConfirmButton;                // "Move to Trash"

    // A represented object as files: a list whose every element is a file URL (an empty list too),
    // or one file URL; none for anything else.
    static std::optional<QList<QUrl>> urlsForRepresentedObject(const QVariant& object);
    // "selected items" for several rows, else the first file's name without its extension, or
    // "selected item" without a file.
    static QString labelForURLs(const QList<QUrl>& urls, bool several);
    // Every item of the menu gets the files as its represented object; the reveal item is titled
    // "Reveal "<label>" in Finder …", the trash item "Move "<label>" to the Trash …" with the
    // trash icon at the size given.
    static void titleContextMenu(QMenu* menu, const QList<QUrl>& urls, const QString& label, const QSize& iconSize = {});

    // Shows the files in the file manager, off the main thread.
    static void reveal(const QList<QUrl>& urls);
    // The reveal and trash actions of a menu item: files in its represented object, else a beep and
    // the log line "<method> bad array at line <line> ".
    static bool revealItem(const QAction* item, const char* method, int line);
    static bool moveItemToTrash(const QAction* item, QWidget* host, QUndoStack* stack, const char* method, int line);

    // Asks on the host's window; when confirmed moves the files, reports those that failed in one
    // alert, and files the undo step on the stack (none: nothing to undo). `done` hears the files
    // that moved (not called when the operator cancels). Redo trashes the moved files again, or,
    // with AsksAgain, asks first on the host's window (cancelled: nothing moves, nothing to undo).
    using Done = std::function<void(const QList<QUrl>& moved)>;
    enum class Redo { MovesAgain, AsksAgain };
    static void moveToTrash(QWidget* host, QUndoStack* stack, const QList<QUrl>& urls, Done done = {},
                            Redo redo = Redo::MovesAgain);
    // Moves the files without asking: the former and the trashed URL of each one that moved, and
    // the failures' reasons.
    struct Moved
    {
        QList<QPair<QUrl, QUrl>> moved;
        QStringList failures;
    };
    static Moved moveToTrashNow(const QList<QUrl>& urls);
    // The confirmation alert; `confirmed` runs only when the operator chose "Move to Trash".
    static void confirmMoveToTrash(QWidget* host, const QList<QUrl>& urls, const std::function<void()>& confirmed);
    // Moves the files now, naming in one alert those that could not move.
    static Moved moveToTrashReporting(const QList<QUrl>& urls);

    // The template of a file, or none, with a warning naming the file, for one that does not read or
    // holds no layout of a size (a broken or foreign XML file reads as an empty document).
    static QAVO_TemplatePtr readTemplate(const QUrl& url);
};
