/*
 * Shows the template files of a folder with a folder button, search field and context menu, and
 * turns a picked row into the current template. The file list object supplies the rows, selection
 * and folder, and the widgets here view it. A pick waits briefly, is copied, passes the template
 * area's save check if there is an area, then becomes m_template, is announced and is remembered
 * as last used. A generation counter drops picks overtaken by newer ones, and a flag mutes the
 * selection made when a refused pick is rolled back.
 */
#include "EditorTemplateFileObjectController.h"

#include "EditorTemplateViewController.h"
#include "ImageBrowserViewController.h"
#include "Logger.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "QAVO.h"
#include "QAVO_EditMenu.h"
#include "QAVO_Storyboard.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateFileCommands.h"
#include "TemplateLayersViewController.h"
#include "ViewControllerQV.h"
#include "WorkflowViewControllerQV.h"

#include "DispatchQueue.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QIcon>
#include <QPixmap>
#include <QSet>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QUndoStack>
#include <QVBoxLayout>

const QString EditorTemplateFileObjectController::kStoryboardName = QStringLiteral("FileObjectViewController");
const QString EditorTemplateFileObjectController::kKey = QStringLiteral("template");

namespace {

// The class whose name forms the last-used key, whatever this subclass is called.
const QString kLastUsedName = QStringLiteral("TemplateFileObjectController");

// The list keeps its objects as untyped const pointers, so this cast is unchecked: it holds only
// while the object init set in the constructor supplies QAVO_Template objects. A null object, or
// one that holds nothing, gives null, which callers test for.
QAVO_TemplatePtr templateOf(const FileObjectViewController::FileObjectPtr& object)
{
    return object ? std::static_pointer_cast<QAVO_Template>(std::const_pointer_cast<void>(object->object)) : nullptr;
}

} // namespace

void EditorTemplateFileObjectController::install()
{
    // The factory makes the controller without a parent, so whoever asks for it by this name has
    // to take ownership.
    QAVO_Storyboard::registerController(kStoryboardName, [] { return new EditorTemplateFileObjectController; });
}

EditorTemplateFileObjectController::EditorTemplateFileObjectController(QWidget* parent)
    : TemplateFileObjectController(parent)
{
    setObjectName(kStoryboardName);
    // Created before buildInterface(), which hands its model and selection model to the view and
    // connects its signals.
    m_fileObjects = new FileObjectViewController(kKey, kLastUsedName, this);
    m_fileObjects->setDefaultFolder(QAVO::qavoDirectoryTemplatesPreviewTemplates());
    m_fileObjects->setObjectInit([](const QUrl& url) -> QAVO_Catalogue::Object {
        return QAVO_TemplateFileCommands::readTemplate(url);
    });
    // The callbacks below are stored or run later, so they hold a guarded pointer and do nothing
    // once the controller is gone.
    QPointer<EditorTemplateFileObjectController> self(this);
    m_fileObjects->setObjectReload([self](const auto& removed, const auto& added) {
        if (self)
            self->reloaded(removed, added);
    });
    connect(m_fileObjects, &FileObjectViewController::objectChosen, this,
            [this](const FileObjectViewController::FileObjectPtr& object) { objectChosen(object); });

    // Thumbnails are rendered once per object; the row is redrawn when one arrives.
    auto pending = std::make_shared<QSet<const void*>>();
    m_fileObjects->setDecoration([self, pending](const FileObjectViewController::FileObjectPtr& object) -> QVariant {
        const QAVO_TemplatePtr shown = templateOf(object);
        if (!shown || !self)
            return {};
        const QImage thumbnail = shown->cachedThumbnail();
        // An icon, so that the view draws it at its icon size (a pixmap is drawn at its own).
        if (!thumbnail.isNull())
            return QIcon(QPixmap::fromImage(thumbnail));
        // The view asks for the decoration again at each repaint; remembering the template's
        // pointer keeps it to one connection instead of one more per paint.
        if (!pending->contains(shown.get())) {
            pending->insert(shown.get());
            // Held weakly because the handler lives as long as the template's connection: a shared
            // pointer here would let the file object and its template keep each other alive.
            const std::weak_ptr<const FileObjectViewController::FileObject> weak = object;
            connect(shown.get(), &QAVO_XML_object::didChangeValueForKey, self.data(), [self, weak](const QString& key) {
                if (key != QLatin1String("thumbnail") || !self)
                    return;
                if (const auto strong = weak.lock())
                    self->m_fileObjects->decorationChanged(strong);
            });
        }
        // Until a thumbnail exists the row has no icon.
        return {};
    });

    buildInterface();
    m_fileObjects->configureFoldersTemplate(QAVO::qavoDirectoryTemplatesPreviewTemplates());
    // Titles announced before buildInterface() connected the label were missed, so the present one
    // is set by hand; later ones come through titleChanged.
    m_title->setText(m_fileObjects->title2());
    // The list opens its folder at once, shown or not: the window's template comes from it.
    DispatchQueue::main().async([self] {
        if (self)
            self->resetTemplatesList();
    });
}

EditorTemplateFileObjectController::~EditorTemplateFileObjectController() = default;

void EditorTemplateFileObjectController::buildInterface()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    connect(m_fileObjects, &FileObjectViewController::titleChanged, m_title, &QLabel::setText);

    m_pathControl = new QToolButton(this);
    m_pathControl->setObjectName(QStringLiteral("pathControl"));
    m_pathControl->setPopupMode(QToolButton::InstantPopup);
    m_pathControl->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_pathControl->setIcon(style()->standardIcon(QStyle::SP_DirIcon));
    m_pathControl->setToolTip(QStringLiteral("The category shown (Ctrl-click reveals it)"));
    auto* folderMenu = new QMenu(m_pathControl);
    m_pathControl->setMenu(folderMenu);
    // The menu stays empty until it is about to open and is filled anew each time, so it reflects
    // the folders and the current choice of that moment.
    connect(folderMenu, &QMenu::aboutToShow, this, [this, folderMenu] { pathControlWillPopUpMenu(folderMenu); });
    // Routes the button's events through eventFilter(), which picks out the Ctrl-click.
    m_pathControl->installEventFilter(this);
    connect(m_fileObjects, &FileObjectViewController::urlFolderChanged, m_pathControl, [this](const QUrl& folder) {
        m_pathControl->setText(QFileInfo(folder.toLocalFile()).fileName());
        m_pathControl->setToolTip(folder.toLocalFile());
    });

    m_searchField = new QLineEdit(this);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(QStringLiteral("Search"));
    m_searchField->setClearButtonEnabled(true);
    connect(m_searchField, &QLineEdit::textChanged, m_fileObjects, &FileObjectViewController::setFilter);

    m_tableView = new QListView(this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setModel(m_fileObjects->model());
    // Has to follow setModel(), which gives the view a fresh selection model of its own. Sharing
    // the list's one is what makes clicks here and selectArrangedRows() act on the same selection.
    m_tableView->setSelectionModel(m_fileObjects->selectionModel());
    m_tableView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableView->setUniformItemSizes(true);
    m_tableView->setIconSize(QSize(kRowHeight - 8, kRowHeight - 8));
    // No grid size: a grid of 0 x 0 still counts as a grid, and the view then finds no row under
    // a click, so the operator's pick would do nothing.
    m_tableView->setSpacing(2);
    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tableView, &QListView::customContextMenuRequested, this, &EditorTemplateFileObjectController::showContextMenu);
    connect(m_tableView, &QListView::doubleClicked, this, [this] { revertToSavedTemplate(); });

    m_contextMenu = new QMenu(this);
    QAction* reveal = m_contextMenu->addAction(QStringLiteral("Reveal in Finder …"));
    reveal->setProperty("action", QAVO_TemplateFileCommands::kRevealAction);
    connect(reveal, &QAction::triggered, this, [this, reveal] { revealInFinder(reveal); });
    QAction* trash = m_contextMenu->addAction(QStringLiteral("Move to the Trash …"));
    trash->setProperty("action", QAVO_TemplateFileCommands::kMoveToTrashAction);
    connect(trash, &QAction::triggered, this, [this, trash] { moveToTrash(trash); });

    // Below the list, the layers of the template the window shows, with its revert to saved.
    m_layersPanel = new TemplateLayersViewController(this);
    m_layersPanel->setMinimumHeight(kLayersPanelMinimumHeight);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setObjectName(QStringLiteral("splitViewTemplatesAndLayers"));
    split->addWidget(m_tableView);
    split->addWidget(m_layersPanel);
    // Spare height is shared three to one: of 400 extra pixels the list takes about 300 and the
    // layers about 100.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    // Only the list is kept from being dragged shut; the layers panel may still be collapsed.
    split->setCollapsible(0, false);

    layout->addWidget(m_title);
    layout->addWidget(m_pathControl);
    layout->addWidget(m_searchField);
    layout->addWidget(split, 1);
}

// Ties the layers panel to the window's template area. It may be called repeatedly: an unchanged
// area returns at once, and a new one drops the old connection before making its own, so the panel
// never listens to two areas. The panel is also filled directly at the end, since the signal
// reports only later changes. Without an area it shows m_template.
void EditorTemplateFileObjectController::followShownTemplate()
{
    EditorTemplateViewController* area = templateArea();
    if (area == m_followedArea)
        return;
    disconnect(m_followedAreaConnection);
    m_followedArea = area;
    if (area)
        m_followedAreaConnection = connect(area, &QAVO_TemplateViewController::templateObjectChanged, this,
                                           [this] { m_layersPanel->setTemplate(m_followedArea ? m_followedArea->templateObject() : m_template); });
    m_layersPanel->setTemplate(area ? area->templateObject() : m_template);
}

void EditorTemplateFileObjectController::showEvent(QShowEvent* event)
{
    TemplateFileObjectController::showEvent(event);
    // The window has wired its panes by the time they show.
    followShownTemplate();
    // The area is looked up at each show, but the list is reset only at the first, so showing the
    // pane again does not disturb the operator's selection.
    if (m_appeared)
        return;
    m_appeared = true;
    resetTemplatesList();
}

bool EditorTemplateFileObjectController::eventFilter(QObject* watched, QEvent* event)
{
    // A Ctrl-click on the folder button reveals the folder instead of opening the menu.
    if (watched == m_pathControl && event->type() == QEvent::MouseButtonPress
        && (QApplication::keyboardModifiers() & Qt::ControlModifier)) {
        m_fileObjects->revealFolder(m_fileObjects->urlFolder());
        // Consuming the press keeps the button from seeing it, and with InstantPopup the press is
        // what opens the menu.
        return true;
    }
    return TemplateFileObjectController::eventFilter(watched, event);
}

// ---- The list's template

void EditorTemplateFileObjectController::resetTemplatesList()
{
    m_fileObjects->resetTemplatesList();
}

// Takes a pick in stages: wait, copy, ask, set. Quick moves through the list cost one load,
// because each pick raises the generation and an older timer finds a different number: with picks
// 1 and 2 inside the wait, the timer of pick 1 sees 2 and stops. A null object also raises it, so
// it cancels a waiting pick, then logs an error and leaves the template as it is.
void EditorTemplateFileObjectController::objectChosen(const FileObjectViewController::FileObjectPtr& object)
{
    // The row of the template kept after a refused pick is selected again: nothing is chosen.
    if (m_restoringRow)
        return;
    Logger::debug(QStringLiteral("-[TemplateFileObjectController setObject:]"));
    const quint64 generation = ++m_setObjectGeneration;
    QPointer<EditorTemplateFileObjectController> self(this);
    DispatchQueue::main().after(kSetObjectWait, [self, generation, object] {
        if (!self || self->m_setObjectGeneration != generation)
            return;
        const QAVO_TemplatePtr listed = templateOf(object);
        if (!listed) {
            Logger::error(QStringLiteral("-[TemplateFileObjectController setObject:] found object not"));
            return;
        }
        // The window gets a copy, so the list's object stays as it was read and can be picked
        // again to go back to it.
        const QAVO_TemplatePtr copy = listed->copy();
        const auto proceed = [self, generation, object, copy](bool mayReplace) {
            // Checked a second time because the save check may answer after another pick was made;
            // that answer then belongs to an outdated choice.
            if (!self || self->m_setObjectGeneration != generation)
                return;
            if (!mayReplace) {
                // The selection has already moved to the refused row, so it is put back to the
                // template still shown.
                self->selectShownTemplateRow();
                return;
            }
            self->setTemplate(copy);
            // Recorded only after the template was accepted, so a refused pick does not become the
            // last used one.
            self->m_fileObjects->setLastUsedObject(object->url.toLocalFile(), self->m_fileObjects->urlFolder());
        };
        // The template area may hold edits of the template it shows: its save check comes first.
        if (EditorTemplateViewController* area = self->templateArea())
            area->verifyShouldReplaceTemplate(copy, proceed);
        else
            proceed(true);
    });
}

// Climbs the parent widgets to the nearest workflow controller and takes its template controller.
// Null when this pane sits outside such a window or the controller there is of another class, so
// callers need a path without an area. It is looked up at each call because the pane can be given
// a new parent.
EditorTemplateViewController* EditorTemplateFileObjectController::templateArea() const
{
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* workflow = qobject_cast<WorkflowViewControllerQV*>(ancestor))
            return qobject_cast<EditorTemplateViewController*>(workflow->templateViewController());
    return nullptr;
}

// Selects the row of the template on show, preferring the area's over m_template, since the two
// can differ. If that file is not in the list, nothing stays selected. The flag is up only during
// the selection call, so it mutes objectChosen() for signals sent within that call; without it,
// restoring the row would start a new pick and another save check.
void EditorTemplateFileObjectController::selectShownTemplateRow()
{
    const EditorTemplateViewController* area = templateArea();
    const QAVO_TemplatePtr shown = area ? area->templateObject() : m_template;
    const int row = shown ? m_fileObjects->rowOfURL(shown->documentURL()) : -1;
    m_restoringRow = true;
    if (row >= 0)
        m_fileObjects->selectArrangedRows({row});
    else
        m_fileObjects->selectionModel()->clearSelection();
    m_restoringRow = false;
}

void EditorTemplateFileObjectController::setTemplate(const QAVO_TemplatePtr& templateObject)
{
    m_template = templateObject;
    // Emitted after m_template is stored, so listeners that read it back get the new template.
    Q_EMIT templateObjectChanged();
    // Without a template area the panel shows the list's own template.
    if (!m_followedArea)
        m_layersPanel->setTemplate(m_template);
}

// Keeps the selection in step when the files on disk change. Templates are compared by document
// URL, because m_template is a copy and never the same pointer as the listed object. For a file in
// both lists, the selection is cleared first and the new row selected afterwards, so the pick
// counts as a change. A file that was only removed loses its selection, while m_template stays.
void EditorTemplateFileObjectController::reloaded(const QList<FileObjectViewController::FileObjectPtr>& removed,
                                                  const QList<FileObjectViewController::FileObjectPtr>& added)
{
    const QUrl shown = m_template ? m_template->documentURL() : QUrl();
    // With no template, or one without a file, the empty URL must not match listed templates that
    // have none either.
    if (shown.isEmpty())
        return;
    for (const auto& object : removed) {
        if (const QAVO_TemplatePtr listed = templateOf(object); listed && listed->documentURL() == shown) {
            m_fileObjects->selectionModel()->clearSelection();
            break;
        }
    }
    // A template file rewritten on disk: its fresh object is picked again.
    for (const auto& object : added) {
        if (const QAVO_TemplatePtr listed = templateOf(object); listed && listed->documentURL() == shown) {
            const int row = m_fileObjects->arrangedObjects().indexOf(object);
            // The index is -1 when the search filter hides the new object; then nothing is picked.
            if (row >= 0)
                m_fileObjects->selectArrangedRows({row});
            break;
        }
    }
}

// Runs on a double-click. The row is already selected, so the selection does not change and the
// object has to be chosen explicitly. It does so only if the first selected object is also the
// list's current one; otherwise the double-click does nothing.
void EditorTemplateFileObjectController::revertToSavedTemplate()
{
    const QList<FileObjectViewController::FileObjectPtr> selected = m_fileObjects->selectedObjects();
    if (!selected.isEmpty() && selected.first() == m_fileObjects->object())
        m_fileObjects->chooseObject(selected.first());
}

// Selects the row of the given file, ignoring upper and lower case in its URL. A file outside the
// list leaves the selection alone.
void EditorTemplateFileObjectController::setMatchingURL(const QUrl& templateFile)
{
    const int row = m_fileObjects->rowOfURL(templateFile, Qt::CaseInsensitive);
    if (row >= 0)
        m_fileObjects->selectArrangedRows({row});
}

// ---- Folders

void EditorTemplateFileObjectController::pathControlWillPopUpMenu(QMenu* menu)
{
    // Also deletes the actions of the last opening, which the menu owns, along with their
    // connections.
    menu->clear();
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    const QUrl current = m_fileObjects->urlFolder();
    // The icon and current folder are captured by reference, which is fine because add() is used
    // only within this call; the triggered handler outlives it and so captures the item by value.
    auto add = [this, menu, &folderIcon, &current](const QUrl& folder) {
        // cleanPath() drops a trailing slash, without which fileName() would be empty:
        // "/a/Templates/" gives "Templates". The check mark below compares cleaned paths for the
        // same reason.
        QAction* item = menu->addAction(folderIcon, QFileInfo(QDir::cleanPath(folder.toLocalFile())).fileName());
        item->setData(folder);
        item->setCheckable(true);
        item->setChecked(QDir::cleanPath(folder.toLocalFile()) == QDir::cleanPath(current.toLocalFile()));
        connect(item, &QAction::triggered, this, [this, item] { changeTemplateFolder(item); });
    };
    add(QAVO::qavoDirectoryTemplatesPreviewTemplates());
    menu->addSeparator();
    for (const QUrl& folder : m_fileObjects->foldersTemplate())
        add(folder);
    menu->addSeparator();
    QAction* choose = menu->addAction(QStringLiteral("Choose Folder…"));
    connect(choose, &QAction::triggered, this, [this, choose] { chooseFolder(choose); });
}

// The folder travels as the data of the menu item. A sender that is no action, or an action
// without a URL, ends in the error branch and the folder stays.
void EditorTemplateFileObjectController::changeTemplateFolder(QObject* sender)
{
    const auto* item = qobject_cast<QAction*>(sender);
    const QVariant represented = item ? item->data() : QVariant();
    Logger::debug(QStringLiteral("-[TemplateFileObjectController changeTemplateFolder:] from %1").arg(Logger::escaped(represented.toString())));
    if (represented.typeId() != QMetaType::QUrl) {
        Logger::error(QStringLiteral("ERROR: not a url: %1").arg(Logger::escaped(represented.toString())));
        return;
    }
    m_fileObjects->setUrlFolder(represented.toUrl());
}

void EditorTemplateFileObjectController::chooseFolder(QObject*)
{
    using K = MRVKLN_NSObjectOpenSave;
    // Capitalises the key for the message: "template" becomes "Template".
    const QString key = kKey.left(1).toUpper() + kKey.mid(1);
    const QVariantMap options{
        {K::kWindowKey, QVariant::fromValue<QWidget*>(window())},
        {K::kMessageKey, QStringLiteral("Please choose the %1 folder").arg(key)},
        {K::kAllowsMultipleSelectionKey, false},
        {K::kCanChooseFilesKey, false},
        {K::kCanChooseDirectoriesKey, true},
        {K::kDirectoryURLKey, m_fileObjects->urlFolder()},
    };
    QPointer<EditorTemplateFileObjectController> self(this);
    K::openPanelWithOptions(this, options, [self](QFileDialog* panel, qint64 response) {
        // A cancelled panel or an empty choice keeps the current folder, and the guard covers a
        // controller deleted while the panel was open.
        if (!self || response != K::kModalResponseOK || !panel || panel->selectedFiles().isEmpty())
            return;
        self->m_fileObjects->setUrlFolder(QUrl::fromLocalFile(panel->selectedFiles().first()));
    });
}

// ---- Context menu

void EditorTemplateFileObjectController::showContextMenu(const QPoint& position)
{
    const QModelIndex index = m_tableView->indexAt(position);
    // Row -1 stands for a click on empty space, so the menu is updated before it opens either way.
    m_fileObjects->updateContextMenu(m_contextMenu, index.isValid() ? index.row() : -1);
    // The position arrives in the viewport's coordinates, not the view's, so the viewport has to
    // map it.
    m_contextMenu->popup(m_tableView->viewport()->mapToGlobal(position));
}

QUndoStack* EditorTemplateFileObjectController::undoStack() const
{
    // The window's own history, which Edit > Undo takes together with the template's: a Trash step
    // is no template edit and must outlive the template's stack (a template read anew starts one).
    return QAVO_EditMenu::ownUndoStack(window());
}

void EditorTemplateFileObjectController::revealInFinder(QObject* sender)
{
    QAVO_TemplateFileCommands::revealItem(qobject_cast<QAction*>(sender), "-[FileObjectViewController revealInFinder:]", __LINE__);
}

void EditorTemplateFileObjectController::moveToTrash(QObject* sender)
{
    // Passes the window's own stack, so the Trash step is recorded there and not in the template's
    // history.
    QAVO_TemplateFileCommands::moveItemToTrash(qobject_cast<QAction*>(sender), this, undoStack(),
                                               "-[FileObjectViewController moveToTrash:]", __LINE__);
}
