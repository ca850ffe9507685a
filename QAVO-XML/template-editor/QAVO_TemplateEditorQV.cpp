// The template editor window: its making, its parts, menus and toolbar, and its life. The lists
// are in QAVO_TemplateEditorQV_lists.cpp, the documents in _documents.cpp, the layers in _layers.cpp.
#include "QAVO_TemplateEditorQV.h"

#include "AppDelegate.h"
#include "QAVO_DocumentListModel.h"
#include "QAVO_EditMenu.h"
#include "QAVO_LayerViewController.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateCategories.h"
#include "QAVO_TemplateEditorView.h"
#include "QAVO_TemplateLayersModel.h"
#include "QAVO_TemplateSaveCheck.h"

#include "Logger.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "MRVKLN_Coalesce.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStyle>
#include <QTableView>
#include <QToolBar>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>

// Builds and runs the template editor window: three panes in a main splitter (lists, canvas, layer
// table over inspector), a menu bar and a toolbar, all made once by the constructor through
// buildWindow. Commands go through addCommand into one table by name, and each calls a method of
// this controller. Pane sizes and columns are read back once after building, then written again as
// the user drags. Closing runs from the window's Close event through the save check to
// closeWindow, and the m_closing flag tells the remaining code that the window is on its way out.
const QString QAVO_TemplateEditorQV::kWindowIsVisibleKey = QStringLiteral("qavoWindowIsVisibleEditorTemplate");
const QString QAVO_TemplateEditorQV::kLastLoadedKey = QStringLiteral("com.vantorel.qavo.template.lastLoaded");
const QString QAVO_TemplateEditorQV::kShowLayerOutlinesKey = QStringLiteral("com.vantorel.qavo.template.showLayerOutlines");
const QString QAVO_TemplateEditorQV::kOutputOptionsKey = QStringLiteral("com.vantorel.qavo.template.outputOptions");
const QString QAVO_TemplateEditorQV::kLayerIndexType = QStringLiteral("com.vantorel.qavo.template.layer.index");
const QString QAVO_TemplateEditorQV::kSplitViewMainName = QStringLiteral("com.vantorel.qavo.templateEditor.splitview.main");
const QString QAVO_TemplateEditorQV::kSplitViewLayersName = QStringLiteral("com.vantorel.qavo.templateEditor.splitview.layers");
const QString QAVO_TemplateEditorQV::kTableViewTemplatesName = QStringLiteral("com.vantorel.qavo.templateEditor.tableView.templates");
const QString QAVO_TemplateEditorQV::kTitlePrefix = QStringLiteral("QAVO Template Editor - ");

namespace {

// Limits of the main split view: the lists between 190 and 400 points wide, the first divider
// at least 300 points from the left and the layer side at least 250 points wide.
constexpr int kSidebarMinimumWidth = 190;
constexpr int kSidebarMaximumWidth = 400;
constexpr int kFirstDividerMinimum = 300;
constexpr int kAttributesMinimumWidth = 250;

// The stored key is a fixed prefix plus the autosave name, so changing either one orphans the
// layouts users already have saved.
QString splitViewKey(const QString& name)
{
    return QStringLiteral("NSSplitView Subview Frames ") + name;
}

QString tableColumnsKey(const QString& name)
{
    return QStringLiteral("NSTableView Columns ") + name;
}

// Reads the pane sizes that storeSizes wrote. The result is all or nothing: 260, 720, 300 comes
// back as three sizes, while 260, -5, 300 comes back empty, and restoreAutosavedState then keeps
// the default layout.
QList<int> storedSizes(const QString& name)
{
    QList<int> sizes;
    for (const QVariant& value : Defaults::standard().arrayForKey(splitViewKey(name))) {
        bool ok = false;
        const int size = value.toInt(&ok);
        // Skipping just the bad entry would shift the later sizes onto the wrong panes, so one bad
        // entry drops the whole list.
        if (!ok || size < 0 || size > 100000)
            return {};
        sizes.append(size);
    }
    return sizes;
}

void storeSizes(const QString& name, const QList<int>& sizes)
{
    QVariantList values;
    for (int size : sizes)
        values.append(size);
    Defaults::standard().setObject(splitViewKey(name), values);
}

// Makes the window before the base class is constructed, because the base takes it over in the
// constructor's initializer list.
std::unique_ptr<QWidget> makeMainWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->setObjectName(QStringLiteral("QAVO_TemplateEditor"));
    // The unique_ptr owns the window. With delete-on-close set, Qt would destroy it as well and
    // leave the owner with a dangling pointer.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(1280, 800);
    return window;
}

} // namespace

// The order matters here. The controllers and the layers model must exist before buildWindow,
// which hands them to the tables, and so must both undo objects, whose signals buildMenus
// connects. The save check takes the finished canvas, and the saved layout needs the finished
// splitters. validateMenuItems comes last, when the commands are there to be updated.
QAVO_TemplateEditorQV::QAVO_TemplateEditorQV()
    : QObject(nullptr)
    , QAVO_TemplateEditor(makeMainWindow())
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor init]"));
    m_undoGroup = new QUndoGroup(this);
    m_categories = new QAVO_TemplateCategories(true, this);
    m_modelTemplates = new QAVO_DocumentListModel(this);
    m_modelPackages = new QAVO_DocumentListModel(this);
    m_controllerTemplates = new QAVO_DocumentArrayController(this);
    m_controllerTemplates->setContent(m_modelTemplates);
    m_controllerPackages = new QAVO_DocumentArrayController(this);
    m_controllerPackages->setContent(m_modelPackages);
    m_controllerPackages->setOrder(&QAVO_TemplateEditorQV::packageLessThan);
    m_modelLayers = new QAVO_TemplateLayersModel(this);
    // The window's own history (the lists' Trash), beside the templates' stacks.
    m_windowUndo = QAVO_EditMenu::ownUndoStack(mainWindow());
    m_windowUndo->setObjectName(QStringLiteral("windowUndo"));
    buildWindow();
    // The station's Edit menu names and undoes this window's steps too, from the window's own group.
    QAVO_EditMenu::setWindowUndoGroup(mainWindow(), m_undoGroup);
    m_saveCheck = new QAVO_TemplateSaveCheck(m_canvas);
    connectLists();
    restoreAutosavedState();
    setShowsLayerFrames(Defaults::standard().boolForKey(kShowLayerOutlinesKey));
    refreshTitle();
    validateMenuItems();
}

// Takes the window apart by hand while the members are still alive. Left to the base class, the
// widgets would be destroyed after this class's members and could call back into an object that is
// already half gone.
QAVO_TemplateEditorQV::~QAVO_TemplateEditorQV()
{
    // Set first, so that a splitter or header signal during the teardown cannot make
    // saveAutosavedState store the sizes of a window being dismantled.
    m_closing = true;
    QMainWindow* window = mainWindow();
    window->removeEventFilter(this);
    for (const QMetaObject::Connection& connection : std::as_const(m_templateConnections))
        disconnect(connection);
    if (m_inspector)
        m_inspector->removeAsObserverOf(this);
    // The canvas holds plain links to this controller and to an undo stack. Both are cut before
    // the canvas is deleted below.
    if (m_canvas) {
        m_canvas->setCanvasOwner(nullptr);
        m_canvas->setUndoStack(nullptr);
    }
    // The window's parts go while this controller is whole: they call back as they go.
    const QList<QWidget*> parts = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* part : parts)
        disconnect(part, nullptr, this, nullptr);
    // takeCentralWidget hands ownership to the caller, so the splitter must be deleted here. The
    // lists, the canvas, the layer table and the inspector go with it as its children.
    delete window->takeCentralWidget();
    // The children are looked up again instead of reusing the parts list, which still holds the
    // central widget that was just deleted.
    qDeleteAll(window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    // The QPointer has turned null if the panel was among the children just deleted, so it is not
    // deleted twice.
    if (m_panelNewCategory)
        delete m_panelNewCategory;
}

// The cast holds because the constructor gives the base class a QMainWindow made by
// makeMainWindow.
QMainWindow* QAVO_TemplateEditorQV::mainWindow() const
{
    return static_cast<QMainWindow*>(window());
}

// ---- Building the window

void QAVO_TemplateEditorQV::buildWindow()
{
    QMainWindow* window = mainWindow();
    // This is how the window's Close event reaches eventFilter, and so how the save check gets its
    // say before closing.
    window->installEventFilter(this);

    m_canvas = new QAVO_TemplateEditorView;
    m_canvas->setObjectName(QStringLiteral("viewTemplateEditor"));
    m_canvas->setCanvasOwner(this);
    m_canvas->setInsetTemplate(20.0);
    m_canvas->kvoCustomTemplateSelection(true);
    m_canvas->setFocusPolicy(Qt::StrongFocus);
    m_canvas->setContextMenuPolicy(Qt::CustomContextMenu);
    // 300 − 190 = 110 points. With the sidebar shown at its narrowest, the canvas still ends at
    // least 300 points from the left edge.
    m_canvas->setMinimumWidth(kFirstDividerMinimum - kSidebarMinimumWidth);
    connect(m_canvas, &QWidget::customContextMenuRequested, this, &QAVO_TemplateEditorQV::showCanvasContextMenu);

    m_splitMain = new QSplitter(Qt::Horizontal);
    m_splitMain->setObjectName(QStringLiteral("splitViewMain"));
    m_splitMain->setHandleWidth(1);   // the thin divider style
    // Without this a divider dragged far enough would fold a pane away completely, in spite of its
    // minimum width.
    m_splitMain->setChildrenCollapsible(false);
    m_sidebar = buildSidebar();
    m_splitMain->addWidget(m_sidebar);
    m_splitMain->addWidget(m_canvas);
    m_splitMain->addWidget(buildAttributesPane());
    // Only the canvas has a stretch factor, so it takes up the change when the window is resized
    // and the side panes keep their width.
    m_splitMain->setStretchFactor(0, 0);
    m_splitMain->setStretchFactor(1, 1);
    m_splitMain->setStretchFactor(2, 0);
    // The starting widths add up to the window's initial 1280 points. restoreAutosavedState
    // replaces them when a usable saved layout exists.
    m_splitMain->setSizes({260, 720, 300});
    connect(m_splitMain, &QSplitter::splitterMoved, this, [this] {
        // The layout is saved on every move, whereas the costlier canvas refit below waits 0.05
        // seconds and is shared by the burst.
        saveAutosavedState();
        // The canvas refits once per burst of moves.
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("splitViewDidResizeSubviews:"), DispatchQueue::main(), 0.05,
                                                    [self = QPointer<QAVO_TemplateEditorQV>(this)] {
                                                        // The delayed call can outlive the controller, so it
                                                        // holds a QPointer and checks it before touching the
                                                        // canvas.
                                                        if (self && self->m_canvas)
                                                            self->m_canvas->boundsDidChange();
                                                    });
    });
    window->setCentralWidget(m_splitMain);

    buildMenus();
    buildToolbar();
}

// Builds the templates list above the packages list. Apart from the context menus nothing is
// connected here; connectLists runs after the whole window is built.
QWidget* QAVO_TemplateEditorQV::buildSidebar()
{
    auto* sidebar = new QSplitter(Qt::Vertical);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setChildrenCollapsible(false);
    sidebar->setMinimumWidth(kSidebarMinimumWidth);
    sidebar->setMaximumWidth(kSidebarMaximumWidth);

    auto* templates = new QWidget(sidebar);
    auto* templatesLayout = new QVBoxLayout(templates);
    templatesLayout->setContentsMargins(6, 6, 6, 6);
    templatesLayout->setSpacing(4);
    templatesLayout->addWidget(new QLabel(QStringLiteral("Templates"), templates));
    m_popupCategory = new QComboBox(templates);
    m_popupCategory->setObjectName(QStringLiteral("popupTemplateCategory"));
    // Each entry carries its category value as item data, so code can read the choice without
    // relying on the title or the position.
    m_popupCategory->addItem(QStringLiteral("Preview Templates"), quint64(QAVO_TemplateCategories::CategoryPreview));
    m_popupCategory->addItem(QStringLiteral("Print Templates"), quint64(QAVO_TemplateCategories::CategoryPrint));
    m_popupCategory->addItem(QStringLiteral("Nodes"), quint64(QAVO_TemplateCategories::CategoryNodes));
    templatesLayout->addWidget(m_popupCategory);
    m_popupSubfolder = new QComboBox(templates);
    m_popupSubfolder->setObjectName(QStringLiteral("templatesCategory"));
    templatesLayout->addWidget(m_popupSubfolder);
    m_searchTemplates = new QLineEdit(templates);
    m_searchTemplates->setObjectName(QStringLiteral("searchFieldTemplates"));
    m_searchTemplates->setPlaceholderText(QStringLiteral("Search"));
    m_searchTemplates->setClearButtonEnabled(true);
    templatesLayout->addWidget(m_searchTemplates);
    m_tableTemplates = new QTableView(templates);
    m_tableTemplates->setObjectName(QStringLiteral("tableViewTemplates"));
    m_tableTemplates->setModel(m_controllerTemplates);
    templatesLayout->addWidget(m_tableTemplates, 1);

    auto* packages = new QWidget(sidebar);
    auto* packagesLayout = new QVBoxLayout(packages);
    packagesLayout->setContentsMargins(6, 6, 6, 6);
    packagesLayout->setSpacing(4);
    packagesLayout->addWidget(new QLabel(QStringLiteral("Packages"), packages));
    m_searchPackages = new QLineEdit(packages);
    m_searchPackages->setObjectName(QStringLiteral("searchFieldPackages"));
    m_searchPackages->setPlaceholderText(QStringLiteral("Search"));
    m_searchPackages->setClearButtonEnabled(true);
    packagesLayout->addWidget(m_searchPackages);
    m_tablePackages = new QTableView(packages);
    m_tablePackages->setObjectName(QStringLiteral("tableViewPackages"));
    m_tablePackages->setModel(m_controllerPackages);
    packagesLayout->addWidget(m_tablePackages, 1);

    for (QTableView* table : {m_tableTemplates, m_tablePackages}) {
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setSelectionMode(QAbstractItemView::SingleSelection);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->verticalHeader()->hide();
        table->verticalHeader()->setDefaultSectionSize(22);
        table->horizontalHeader()->setStretchLastSection(true);
        table->setShowGrid(false);
        table->setContextMenuPolicy(Qt::CustomContextMenu);
        // The table is captured so that one handler can serve both lists. For item views Qt gives
        // the point in viewport coordinates, which matters when mapping it to a row or to the
        // screen.
        connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& point) { showListContextMenu(table, point); });
    }
    m_tableTemplates->setDragEnabled(true);
    // Templates can be dragged out of the list, but the list takes no drops, so dragging cannot
    // reorder it.
    m_tableTemplates->setDragDropMode(QAbstractItemView::DragOnly);
    sidebar->addWidget(templates);
    sidebar->addWidget(packages);
    sidebar->setStretchFactor(0, 3);
    sidebar->setStretchFactor(1, 1);
    return sidebar;
}

// Builds the right pane and returns the splitter itself, which is also kept in m_splitAttributes
// for saving and restoring its sizes.
QWidget* QAVO_TemplateEditorQV::buildAttributesPane()
{
    m_splitAttributes = new QSplitter(Qt::Vertical);
    m_splitAttributes->setObjectName(QStringLiteral("splitViewAttributes"));
    m_splitAttributes->setMinimumWidth(kAttributesMinimumWidth);
    m_splitAttributes->setChildrenCollapsible(false);

    m_tableLayers = new QTableView;
    m_tableLayers->setObjectName(QStringLiteral("tableViewTemplateLayers"));
    m_tableLayers->setModel(m_modelLayers);
    m_tableLayers->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several layers can be selected at once, unlike in the two lists, since copy, delete and row
    // moves work on a set of layers.
    m_tableLayers->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tableLayers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableLayers->verticalHeader()->hide();
    m_tableLayers->verticalHeader()->setDefaultSectionSize(22);
    m_tableLayers->horizontalHeader()->setStretchLastSection(true);
    m_tableLayers->setShowGrid(false);
    m_tableLayers->setDragEnabled(true);
    m_tableLayers->setAcceptDrops(true);
    m_tableLayers->setDropIndicatorShown(true);
    // Drops land between rows instead of on top of one, so a dragged layer is moved and does not
    // replace another.
    m_tableLayers->setDragDropOverwriteMode(false);
    m_tableLayers->setDragDropMode(QAbstractItemView::DragDrop);
    m_tableLayers->setDefaultDropAction(Qt::MoveAction);
    m_tableLayers->setMinimumHeight(120);
    // The selection model comes into being with setModel above, and setting another model would
    // replace it. This connection must therefore follow setModel and be made again if the model
    // ever changes.
    connect(m_tableLayers->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QAVO_TemplateEditorQV::layerTableSelectionChanged);
    m_splitAttributes->addWidget(m_tableLayers);

    // The inspector takes the place of the attributes area.
    m_inspector = new QAVO_LayerViewController;
    // The destructor undoes this link with removeAsObserverOf before the inspector is deleted.
    m_inspector->setTemplateEditor(this);
    m_splitAttributes->addWidget(m_inspector);
    m_splitAttributes->setStretchFactor(0, 1);
    m_splitAttributes->setStretchFactor(1, 3);
    m_splitAttributes->setSizes({200, 600});
    connect(m_splitAttributes, &QSplitter::splitterMoved, this, [this] { saveAutosavedState(); });
    return m_splitAttributes;
}

// Makes one command, adds it to the menu and files it in m_actions under its name, where action()
// finds it. Names must be unique across all menus, because a second command with the same name
// would take the first one's place in the table.
QAction* QAVO_TemplateEditorQV::addCommand(QMenu* menu, const QString& name, const QString& title,
                                          const std::function<void()>& run, const QKeySequence& shortcut)
{
    auto* action = new QAction(title, menu);
    action->setObjectName(name);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    // The wrapper drops the checked flag that triggered passes along, so commands can be plain
    // functions without arguments.
    connect(action, &QAction::triggered, this, [run] { run(); });
    menu->addAction(action);
    m_actions.insert(name, action);
    return action;
}

void QAVO_TemplateEditorQV::buildMenus()
{
    QMenuBar* bar = mainWindow()->menuBar();
    // Keeps the menu bar inside this window. On macOS Qt would otherwise move it to the bar at the
    // top of the screen.
    bar->setNativeMenuBar(false);

    QMenu* file = bar->addMenu(QStringLiteral("File"));
    file->setObjectName(QStringLiteral("menuFile"));
    addCommand(file, QStringLiteral("newDocument:"), QStringLiteral("New Template…"), [this] { newDocument(); }, QKeySequence::New);
    addCommand(file, QStringLiteral("saveDocument:"), QStringLiteral("Save"), [this] { saveDocument(); }, QKeySequence::Save);
    addCommand(file, QStringLiteral("saveDocumentAs:"), QStringLiteral("Save As…"), [this] { saveDocumentAs(); },
               QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
    addCommand(file, QStringLiteral("savePNG:"), QStringLiteral("Save as PNG…"), [this] { savePNG(); });
    file->addSeparator();
    addCommand(file, QStringLiteral("revealInFinder:"), QStringLiteral("Reveal in Finder"), [this] {
        // With no template loaded an invalid QVariant is passed. It holds no file URL, so
        // revealInFinder is left to answer that case.
        revealInFinder(m_template ? QVariant(m_template->documentURL()) : QVariant());
    });
    addCommand(file, QStringLiteral("moveToTrash:"), QStringLiteral("Move to Trash…"), [this] {
        moveToTrash(m_template ? QVariant(m_template->documentURL()) : QVariant());
    });
    file->addSeparator();
    // Closes the widget instead of calling closeWindow, so that the Close event passes through
    // eventFilter and unsaved changes are asked about first.
    addCommand(file, QStringLiteral("performClose:"), QStringLiteral("Close Window"), [this] { mainWindow()->close(); },
               QKeySequence::Close);

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    edit->setObjectName(QStringLiteral("menuEdit"));
    // Undo and Redo take the window's last step, whether the template's stack or the window's own
    // (the Trash of the lists) holds it, and carry its name.
    addCommand(edit, QStringLiteral("undo:"), QStringLiteral("Undo"), [this] {
        // The stack is looked up at each use, because the latest step may be a template edit one
        // time and a move to the Trash the next. Null means there is nothing to undo.
        if (QUndoStack* stack = QAVO_EditMenu::undoStackFor(mainWindow()))
            stack->undo();
    }, QKeySequence::Undo);
    addCommand(edit, QStringLiteral("redo:"), QStringLiteral("Redo"), [this] {
        if (QUndoStack* stack = QAVO_EditMenu::redoStackFor(mainWindow()))
            stack->redo();
    }, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit->addSeparator();
    addCommand(edit, QStringLiteral("cut:"), QStringLiteral("Cut"), [this] { cut(); }, QKeySequence::Cut);
    addCommand(edit, QStringLiteral("copy:"), QStringLiteral("Copy"), [this] { copy(); }, QKeySequence::Copy);
    addCommand(edit, QStringLiteral("paste:"), QStringLiteral("Paste"), [this] { paste(); }, QKeySequence::Paste);
    QAction* remove = addCommand(edit, QStringLiteral("delete:"), QStringLiteral("Delete Layer"), [this] { deleteSelectedLayers(); });
    // addCommand takes a single shortcut, so both deleting keys are set here together.
    remove->setShortcuts({QKeySequence(Qt::Key_Backspace), QKeySequence(Qt::Key_Delete)});
    addCommand(edit, QStringLiteral("selectAll:"), QStringLiteral("Select All"), [this] { selectAll(); }, QKeySequence::SelectAll);

    QMenu* layer = bar->addMenu(QStringLiteral("Layer"));
    layer->setObjectName(QStringLiteral("menuLayer"));
    addCommand(layer, QStringLiteral("addTextLayer:"), QStringLiteral("Add Text Layer"), [this] { addLayerOfType(QAVO_Template::LayerTypeTextbox); });
    addCommand(layer, QStringLiteral("addStampLayer:"), QStringLiteral("Add Stamp Layer"), [this] { addLayerOfType(QAVO_Template::LayerTypeStamp); });
    addCommand(layer, QStringLiteral("addGraphicLayer:"), QStringLiteral("Add Graphic Layer…"),
               [this] { addLayerOfType(QAVO_Template::LayerTypeGraphic); });
    addCommand(layer, QStringLiteral("addImageLayer:"), QStringLiteral("Add Image Layer"), [this] { addLayerOfType(QAVO_Template::LayerTypeImage); });
    addCommand(layer, QStringLiteral("addNodeLayer:"), QStringLiteral("Add Node Layer…"), [this] { addNodeLayer(); });
    layer->addSeparator();
    // The command itself does nothing; the work hangs on toggled below. Unlike triggered, toggled
    // also fires when code changes the check mark, so the canvas follows either way.
    QAction* outlines = addCommand(layer, QStringLiteral("showLayerOutines:"), QStringLiteral("Show Layer Outlines"), [] {});
    outlines->setCheckable(true);
    connect(outlines, &QAction::toggled, this, [this](bool checked) { setShowsLayerFrames(checked); });

    m_menus = {file, edit, layer};
    // Brings states and titles up to date just before a menu shows. The connections below do the
    // same with the menus closed, since a disabled action's shortcut does not fire either.
    for (QMenu* menu : std::as_const(m_menus))
        connect(menu, &QMenu::aboutToShow, this, &QAVO_TemplateEditorQV::validateMenuItems);
    connect(QApplication::clipboard(), &QClipboard::dataChanged, this, &QAVO_TemplateEditorQV::validateMenuItems);
    // The group reports index changes of its active stack. Each edit, undo or redo there can
    // change whether the template differs from its file, so the edited mark is refreshed before
    // the menus.
    connect(m_undoGroup, &QUndoGroup::indexChanged, this, [this] {
        refreshUnsavedChanges();
        validateMenuItems();
    });
    // Steps on this stack move files and do not edit the template, so only the menus need
    // refreshing.
    connect(m_windowUndo, &QUndoStack::indexChanged, this, &QAVO_TemplateEditorQV::validateMenuItems);
}

void QAVO_TemplateEditorQV::buildToolbar()
{
    m_toolbar = mainWindow()->addToolBar(QStringLiteral("Toolbar"));
    m_toolbar->setObjectName(QStringLiteral("toolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    QStyle* style = mainWindow()->style();
    QAction* sidebar = m_toolbar->addAction(style->standardIcon(QStyle::SP_FileDialogListView), QStringLiteral("Sidebar"));
    sidebar->setObjectName(QStringLiteral("toggleSidebar"));
    sidebar->setToolTip(QStringLiteral("Toggle the sidebar"));
    connect(sidebar, &QAction::triggered, this, [this] {
        Logger::error(QStringLiteral("-[QAVO_TemplateEditor toggleSidebar:]"));
        m_sidebar->setVisible(!m_sidebar->isVisible());
    });
    QAction* reveal = m_toolbar->addAction(style->standardIcon(QStyle::SP_DirOpenIcon), QStringLiteral("Reveal"));
    reveal->setObjectName(QStringLiteral("reveal"));
    reveal->setToolTip(QStringLiteral("Reveal this template in the Finder"));
    connect(reveal, &QAction::triggered, this, [this] { revealInFinder(m_template ? QVariant(m_template->documentURL()) : QVariant()); });
    // Filed by hand because toolbar buttons bypass addCommand. The sidebar button is left out, so
    // action() does not find it.
    m_actions.insert(QStringLiteral("reveal"), reveal);
}

// Applies a saved size list only when it has one entry per pane: three for the main splitter, two
// for the attributes. A list of any other length, the empty one included, leaves the sizes set
// while building.
void QAVO_TemplateEditorQV::restoreAutosavedState()
{
    const QList<int> main = storedSizes(kSplitViewMainName);
    if (main.size() == m_splitMain->count())
        m_splitMain->setSizes(main);
    const QList<int> layers = storedSizes(kSplitViewLayersName);
    if (layers.size() == m_splitAttributes->count())
        m_splitAttributes->setSizes(layers);
    const QByteArray columns = Defaults::standard().dataForKey(tableColumnsKey(kTableViewTemplatesName));
    // Header state of 4096 bytes or more is ignored, and so is an empty one; the columns then stay
    // as they are.
    if (!columns.isEmpty() && columns.size() < 4096)
        m_tableTemplates->horizontalHeader()->restoreState(columns);
    // Connected only after the restore, so that restoring the columns does not itself trigger a
    // save.
    connect(m_tableTemplates->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { saveAutosavedState(); });
    connect(m_tableTemplates->horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { saveAutosavedState(); });
}

// Writes both splitters and the column state every time, whichever of them changed, so the stored
// layout always describes one moment.
void QAVO_TemplateEditorQV::saveAutosavedState() const
{
    if (m_closing)
        return;
    storeSizes(kSplitViewMainName, m_splitMain->sizes());
    storeSizes(kSplitViewLayersName, m_splitAttributes->sizes());
    Defaults::standard().setObject(tableColumnsKey(kTableViewTemplatesName), m_tableTemplates->horizontalHeader()->saveState());
}

// ---- Life of the window

void QAVO_TemplateEditorQV::showWindow(QObject* sender)
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor showWindow:]"));
    QAVO_TemplateEditor::showWindow(sender);
    Defaults::standard().setBool(kWindowIsVisibleKey, true);
}

// Hides the window without asking about unsaved changes; that question belongs to eventFilter.
// Setting m_closing first stops further layout saves and lets a later Close event through unasked.
void QAVO_TemplateEditorQV::close()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor close]"));
    m_closing = true;
    mainWindow()->hide();
    Defaults::standard().setBool(kWindowIsVisibleKey, false);
}

// When the application delegate holds this controller, the delegate does the closing and lets the
// object go, so nothing of it may be touched after that call. An editor made outside the delegate
// is only hidden.
void QAVO_TemplateEditorQV::closeWindow()
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor closeWindow]"));
    if (AppDelegate* delegate = AppDelegate::shared(); delegate && delegate->templateEditorIfMade() == this) {
        delegate->closeTemplateEditor();
        return;
    }
    close();
}

// Turns the first Close event into a question. The event is refused, the save check runs, and only
// a reply with proceed set leads on to closeWindow. On any other reply the window stays open as it
// was. Once m_closing is set, the event takes its normal course.
bool QAVO_TemplateEditorQV::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == mainWindow() && event->type() == QEvent::Close && !m_closing) {
        // Returning true only stops further handling. The event must also be ignored, or Qt would
        // take the close as accepted and hide the window while the question is still open.
        event->ignore();
        // The reply may come long after this event, once the user has answered a panel, hence the
        // QPointer in place of a plain this.
        verifyShouldCloseCurrentTemplate([self = QPointer<QAVO_TemplateEditorQV>(this)](bool proceed, const QUrl&) {
            if (!self || !proceed)
                return;
            Defaults::standard().setBool(kWindowIsVisibleKey, false);
            // The controller goes with its window, after the event that closes it.
            DispatchQueue::main().async([self] {
                // Checked again, because the controller may have gone between queueing this call
                // and running it.
                if (self)
                    self->closeWindow();
            });
        });
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// Null when no panel has been made or the last one has been destroyed, since the member is a
// QPointer.
QDialog* QAVO_TemplateEditorQV::panelNewCategory() const
{
    return m_panelNewCategory;
}

// Null until a template's stack has been set, and again if that stack is destroyed, so callers
// must check it.
QUndoStack* QAVO_TemplateEditorQV::undo() const
{
    return m_undo;
}
