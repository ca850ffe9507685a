/*
 * Lets menu items reveal files in their folders or move them to the trash, with undo, and reads
 * templates from disk. A menu is first titled and given its files as item data; when an item is
 * triggered, that data is checked and turned back into a list of URLs. Trashing then runs through
 * a confirmation, the move itself, a report of failures and an undo step holding pairs of former
 * and trashed URLs. The step is pushed only after files have moved, so its first redo must do
 * nothing.
 */
#include "QAVO_TemplateFileCommands.h"

#include "Logger.h"
#include "MRVKLN_AlertNotification.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "QAVO_Template.h"

#include "DispatchQueue.h"
#include "Error.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QStyle>
#include <QUndoStack>

// These two strings are compared with the "action" property of menu items, so whoever builds the
// menu must set exactly the same text.
const QString QAVO_TemplateFileCommands::kRevealAction = QStringLiteral("revealInFinder:");
const QString QAVO_TemplateFileCommands::kMoveToTrashAction = QStringLiteral("moveToTrash:");
const QString QAVO_TemplateFileCommands::kMoveFilesToTrashActionName = QStringLiteral("Move Files to Trash");
const QString QAVO_TemplateFileCommands::kConfirmMessage = QStringLiteral("Really Move Selected Files to the Trash?");
const QString QAVO_TemplateFileCommands::kConfirmButton = QStringLiteral("Move to Trash");

namespace {

// A menu can hold no more files than a table selects; the reveal shows at most this many windows.
constexpr qsizetype kMaxRevealedFolders = 8;

// The trashing already happened when the step is filed; undo moves back what moved, redo trashes
// those files again (after asking, when the step was filed so).
class MoveFilesToTrashCommand : public QUndoCommand
{
public:
    // Whether redo asks is fixed here and kept apart from the widget pointer, which turns null
    // when the widget is destroyed: a step filed to ask still asks afterwards, just without a
    // host. A null askOn files a step whose redo trashes at once.
    MoveFilesToTrashCommand(QList<QPair<QUrl, QUrl>> moved, QWidget* askOn)
        : QUndoCommand(QAVO_TemplateFileCommands::kMoveFilesToTrashActionName)
        , m_moved(std::make_shared<QList<QPair<QUrl, QUrl>>>(std::move(moved)))
        , m_askOn(askOn)
        , m_asks(askOn != nullptr)
    {
    }
    void undo() override
    {
        // Rebuilt from the successes alone: of three trashed files with one that fails to return,
        // two pairs stay for redo.
        QList<QPair<QUrl, QUrl>> back;
        for (const auto& [former, trashed] : std::as_const(*m_moved)) {
            Error error;
            if (MRVKLN_Extras_NSURL::moveBack(trashed, former, &error))
                back.append({former, trashed});
            else
                Logger::error(QStringLiteral("-[QAVO_TemplateFileCommands undo] %1: %2").arg(Logger::escaped(former.toLocalFile()), Logger::escaped(error.localizedDescription())));
        }
        *m_moved = back;   // a file that could not come back is not trashed again by redo
    }
    void redo() override
    {
        // QUndoStack::push calls redo at once, when the files are already in the trash; without
        // this flag they would be trashed a second time.
        if (m_first) {
            m_first = false;
            return;
        }
        // Copied out before the shared list is replaced or cleared below.
        QList<QUrl> formers;
        for (const auto& entry : std::as_const(*m_moved))
            formers.append(entry.first);
        // The pairs are replaced, not kept, because undo needs the trash URLs of this latest move.
        if (!m_asks) {
            *m_moved = QAVO_TemplateFileCommands::moveToTrashNow(formers).moved;
            return;
        }
        // Until the operator answers, and after a cancel, there is nothing to put back.
        m_moved->clear();
        // The callback holds the shared list and not this command, so an answer that comes after
        // the stack has deleted the command still writes to live memory.
        QAVO_TemplateFileCommands::confirmMoveToTrash(m_askOn, formers, [moved = m_moved, formers] {
            *moved = QAVO_TemplateFileCommands::moveToTrashReporting(formers).moved;
        });
    }

private:
    std::shared_ptr<QList<QPair<QUrl, QUrl>>> m_moved;   // shared with a pending confirmation
    QPointer<QWidget> m_askOn;
    bool m_asks = false;
    bool m_first = true;
};

} // namespace

// Accepts one local URL or a QVariantList of them. A single element of another type, or a URL that
// is not local, rejects the whole list, so a command never acts on part of a selection. An empty
// list is valid and comes back empty, which differs from nullopt.
std::optional<QList<QUrl>> QAVO_TemplateFileCommands::urlsForRepresentedObject(const QVariant& object)
{
    if (object.typeId() == QMetaType::QUrl) {
        const QUrl url = object.toUrl();
        if (url.isLocalFile())
            return QList<QUrl>{url};
        return std::nullopt;
    }
    if (object.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QList<QUrl> urls;
    for (const QVariant& element : object.toList()) {
        if (element.typeId() != QMetaType::QUrl || !element.toUrl().isLocalFile())
            return std::nullopt;
        urls.append(element.toUrl());
    }
    return urls;
}

QString QAVO_TemplateFileCommands::labelForURLs(const QList<QUrl>& urls, bool several)
{
    // Wins over the list, whatever it holds. Otherwise the first file names the label without its
    // last suffix: "job.v2.xml" gives "job.v2".
    if (several)
        return QStringLiteral("selected items");
    if (urls.isEmpty())
        return QStringLiteral("selected item");
    return QFileInfo(urls.first().toLocalFile()).completeBaseName();
}

void QAVO_TemplateFileCommands::titleContextMenu(QMenu* menu, const QList<QUrl>& urls, const QString& label, const QSize& iconSize)
{
    if (!menu)
        return;
    // Each URL is wrapped singly because urlsForRepresentedObject accepts a QVariantList; a
    // QList<QUrl> stored directly has another type id and would be refused.
    QVariantList represented;
    for (const QUrl& url : urls)
        represented.append(url);
    for (QAction* item : menu->actions()) {
        if (item->isSeparator())
            continue;
        const QString action = item->property("action").toString();
        // Set on items of other actions too, which keep their text.
        item->setData(represented);
        if (action == kRevealAction) {
            item->setText(QStringLiteral("Reveal \"%1\" in Finder \u2026").arg(label));
        } else if (action == kMoveToTrashAction) {
            item->setText(QStringLiteral("Move \"%1\" to the Trash \u2026").arg(label));
            QIcon trash = QIcon::fromTheme(QStringLiteral("user-trash"), QApplication::style()->standardIcon(QStyle::SP_TrashIcon));
            item->setIcon(trash);
            // A default-constructed QSize is invalid and leaves the property untouched.
            if (iconSize.isValid())
                item->setProperty("iconSize", iconSize);
        }
    }
}

void QAVO_TemplateFileCommands::reveal(const QList<QUrl>& urls)
{
    // One file stands for its folder, the first met in the list: nine files spread over two
    // folders give two reveals, and files from ten folders stop at eight.
    QList<QUrl> shown;
    QStringList folders;
    for (const QUrl& url : urls) {
        const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
        if (folders.contains(folder))
            continue;
        folders.append(folder);
        shown.append(url);
        if (shown.size() >= kMaxRevealedFolders)
            break;
    }
    DispatchQueue::global().async([shown] {
        for (const QUrl& url : shown)
            MRVKLN_Extras_NSURL::revealInFinder(url);
    });
}

// The method name and line number serve the log only. A null item is treated like bad data, with a
// beep and false; true means the list was accepted, not that the reveal succeeded.
bool QAVO_TemplateFileCommands::revealItem(const QAction* item, const char* method, int line)
{
    const std::optional<QList<QUrl>> urls = item ? urlsForRepresentedObject(item->data()) : std::nullopt;
    Logger::error(QStringLiteral("%1 %2").arg(QLatin1String(method), Logger::escaped(item ? item->text() : QStringLiteral("(null)"))));
    if (!urls) {
        QApplication::beep();
        Logger::error(QStringLiteral("%1 bad array at line %2 ").arg(QLatin1String(method)).arg(line));
        return false;
    }
    reveal(*urls);
    return true;
}

bool QAVO_TemplateFileCommands::moveItemToTrash(const QAction* item, QWidget* host, QUndoStack* stack, const char* method, int line)
{
    const std::optional<QList<QUrl>> urls = item ? urlsForRepresentedObject(item->data()) : std::nullopt;
    Logger::error(QStringLiteral("%1 %2").arg(QLatin1String(method), Logger::escaped(item ? item->text() : QStringLiteral("(null)"))));
    if (!urls) {
        QApplication::beep();
        Logger::error(QStringLiteral("%1 bad array at line %2 ").arg(QLatin1String(method)).arg(line));
        return false;
    }
    // Returns true whatever the operator answers, since the outcome of the confirmation is not
    // passed back.
    moveToTrash(host, stack, *urls);
    return true;
}

// Neither asks nor reports. A failure does not stop the loop, so each URL ends up in exactly one
// of the two lists: three files with one failure give two pairs and one message.
QAVO_TemplateFileCommands::Moved QAVO_TemplateFileCommands::moveToTrashNow(const QList<QUrl>& urls)
{
    Moved result;
    for (const QUrl& url : urls) {
        Error error;
        const QUrl trashed = MRVKLN_Extras_NSURL::moveItemToTrash(url, &error);
        if (trashed.isEmpty())
            result.failures.append(QStringLiteral("%1: %2").arg(url.fileName(), error.localizedDescription()));
        else
            result.moved.append({url, trashed});
    }
    return result;
}

void QAVO_TemplateFileCommands::confirmMoveToTrash(QWidget* host, const QList<QUrl>& urls, const std::function<void()>& confirmed)
{
    using K = MRVKLN_NSObjectOpenSave;
    QVariantMap options{
        {K::kMessageTextKey, kConfirmMessage},
        {K::kInformativeTextKey, QString()},
        {K::kButtonsKey, QVariantMap{{QStringLiteral("Cancel"), 0}, {kConfirmButton, 1}}},
    };
    // Without a host the window option is left out altogether.
    if (host && host->window())
        options.insert(K::kWindowKey, QVariant::fromValue<QWidget*>(host->window()));
    K::alertPanelWithOptions(host, options, [urls, confirmed](QMessageBox*, qint64 response) {
        Logger::error(QStringLiteral("%1:alert %2 returned %3")
                          .arg(QStringLiteral("-[QAVO_TemplateFileCommands moveToTrash]"), kConfirmMessage)
                          .arg(response));
        // Only the confirm button carries 1; Cancel is 0, and any other response also leaves the
        // files alone.
        if (response != 1)
            return;
        QStringList names;
        for (const QUrl& url : urls)
            names.append(url.fileName());
        Logger::error(QStringLiteral("Moving job files to the trash: %1").arg(Logger::escaped(names.join(QStringLiteral(", ")))));
        confirmed();
    });
}

// Failures go escaped onto one log line, and one per line into a single alert. The result still
// carries the files that did move, so the caller can make them undoable.
QAVO_TemplateFileCommands::Moved QAVO_TemplateFileCommands::moveToTrashReporting(const QList<QUrl>& urls)
{
    const Moved result = moveToTrashNow(urls);
    if (!result.failures.isEmpty()) {
        Logger::error(QStringLiteral("-[QAVO_TemplateFileCommands moveToTrash] %1").arg(Logger::escaped(result.failures.join(QStringLiteral("; ")))));
        MRVKLN_AlertNotification::displayErrorAlert(
            Error(QStringLiteral("QAVO_errors"), 0,
                  QStringLiteral("Could not move to the Trash: %1").arg(result.failures.join(QStringLiteral("\n")))));
    }
    return result;
}

void QAVO_TemplateFileCommands::moveToTrash(QWidget* host, QUndoStack* stack, const QList<QUrl>& urls, Done done, Redo redo)
{
    if (urls.isEmpty()) {
        QApplication::beep();
        return;
    }
    // The answer may come after the window or its stack is gone, so both are held by guarded
    // pointers.
    QPointer<QUndoStack> guardedStack(stack);
    QPointer<QWidget> guardedHost(host);
    confirmMoveToTrash(host, urls, [urls, guardedStack, guardedHost, done, redo] {
        const Moved result = moveToTrashReporting(urls);
        QList<QUrl> moved;
        for (const auto& entry : result.moved)
            moved.append(entry.first);
        // With the stack gone the files stay in the trash but no undo step is filed; a step is
        // filed for a partial success, covering only the moved files.
        if (!result.moved.isEmpty() && guardedStack)
            guardedStack->push(new MoveFilesToTrashCommand(result.moved, redo == Redo::AsksAgain ? guardedHost.data() : nullptr));
        // Runs after a confirmed move even when every file failed, then with an empty list; a
        // cancel or an empty selection never reaches it.
        if (done)
            done(moved);
    });
}

QAVO_TemplatePtr QAVO_TemplateFileCommands::readTemplate(const QUrl& url)
{
    QAVO_TemplatePtr read = QAVO_Template::instanceWithXMLObject(url);
    // A template whose frame has no width or no height is refused like an unreadable one, so
    // callers must expect null.
    if (read && !read->frame().isEmpty())
        return read;
    Logger::error(QStringLiteral("%1 is no template: left out").arg(Logger::escaped(url.toString(QUrl::PreferLocalFile))));
    return nullptr;
}
