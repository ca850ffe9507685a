// The template area: its scene, the template and its undo stacks, the canvas's members handed on,
// the modes, the preview, and what the canvas asks of the workflow window.
#include "EditorTemplateViewController.h"

#include "DrawingOverlayViewController.h"
#include "EditTextEditorPos.h"
#include "EditorTemplateFileObjectController.h"
#include "EditorZoomShiftPane.h"
#include "ImageBrowserViewController.h"
#include "Logger.h"
#include "QAVO_OpModeValueTransformer.h"
#include "QAVO_Storyboard.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_TemplateFileCommands.h"
#include "QAVO_TemplateSaveCheck.h"
#include "TemplateFileObjectController.h"
#include "WorkflowViewControllerQV.h"

#include "Defaults.h"
#include "DispatchQueue.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QTableView>
#include <QToolButton>
#include <QUndoGroup>
#include <QUndoStack>
#include <QVBoxLayout>

// Hosts the template canvas with its mode bar, optional tables, side panel and menus, and ties all
// of it to the window around it. The canvas holds the current template, and templateObject() reads
// it from there. A new template enters through loadTemplate, which picks its undo stack, hands
// both to the canvas, tells the window and then signals the change. Calls from outside are passed
// down to the canvas, while the canvas's own requests go up to a workflow controller found among
// the parent widgets. install() has to run before the scene can be made by name.
const QString EditorTemplateViewController::kStoryboardName = QStringLiteral("QAVO_TemplateViewController");
const QString EditorTemplateViewController::kLayerIndexType = QStringLiteral("com.vantorel.qavo.template.layer.index");
const QString EditorTemplateViewController::kShowLayerOutlinesKey = QStringLiteral("com.vantorel.qavo.template.showLayerOutlines");
// Written by loadTemplate: holds the file of the current template, and is removed when that
// template is null or has no local file.
const QString EditorTemplateViewController::kLastLoadedKey = QStringLiteral("com.vantorel.qavo.template.lastLoaded");
const QString EditorTemplateViewController::kOutputOptionsKey = QStringLiteral("com.vantorel.qavo.template.outputOptions");
const QString EditorTemplateViewController::kAllowTemplateImageSettingsKey = QStringLiteral("prefAllowTemplateImageSettings");
const QString EditorTemplateViewController::kAlternatePreviewTemplateKey = QStringLiteral("prefURLAlternatePreviewTemplate");
const QString EditorTemplateViewController::kSlideshowTemplateKey = QStringLiteral("prefURLTemplateSlideshow");
const QString EditorTemplateViewController::kWatermarkKey = QStringLiteral("prefURLWatermark");
const QString EditorTemplateViewController::kSelectedPhotoEffectKey = QStringLiteral("prefSelectedPhotoEffect");
const QString EditorTemplateViewController::kSlideshowTransitionDelayKey = QStringLiteral("prefSlideshowTransitionDelay");
const QString EditorTemplateViewController::kPreviewIsDynamicKey = QStringLiteral("prefExternalFullScreenPreviewIsDynamic");
const QString EditorTemplateViewController::kPreviewHidesOnDeactivateKey = QStringLiteral("prefExternalFullScreenPreviewHidesOnDeactivate");

namespace {

struct ModeTitle
{
    int mode;
    const char* title;
};
// The number passes through unchanged: it is the button's id in the group, the value given to the
// name transformer and the mode given to setOperationMode, so a click on "Arrange" calls
// setOperationMode(2). The order here is the order of the buttons in the bar.
constexpr ModeTitle kModeTitles[] = {{1, "Zoom/Shift"}, {2, "Arrange"}, {4, "Edit"}, {8, "Chroma Key"}};
constexpr int kSidePanelWidth = 240;

} // namespace

// Registers what building an area relies on, the mode-name transformer first, because
// buildInterface names the mode buttons through it.
void EditorTemplateViewController::install()
{
    QAVO_OpModeValueTransformer::install();
    QAVO_Storyboard::registerController(kStoryboardName, [] { return new EditorTemplateViewController; });
    EditorTemplateFileObjectController::install();
    EditorZoomShiftPane::install();
    // The sale's editable-text popover renders the template area's preview again before it goes on.
    EditTextEditorPos::setPreviewUpdater([](QAVO_TemplateViewController* controller, std::function<void()> done) {
        // A controller of another class, or none at all, has no preview to wait for here, so its
        // continuation runs at once. For a template area it runs after the delayed rendering.
        if (auto* area = qobject_cast<EditorTemplateViewController*>(controller))
            area->updatePreview(std::move(done));
        else if (done)
            done();
    });
}

// The order matters: buildInterface creates the canvas, the overlay and the buttons which the rest
// of the constructor wires up, and the first mode is set last because that call touches all of
// them.
EditorTemplateViewController::EditorTemplateViewController(QWidget* parent, Tables tables)
    : QAVO_TemplateViewController(parent)
{
    setObjectName(kStoryboardName);
    m_saveCheck = new QAVO_TemplateSaveCheck(this);
    // Single shot with a restart on each request, so a burst of requests leads to one rendering
    // after the last of them.
    m_previewTimer.setSingleShot(true);
    m_previewTimer.setInterval(kPreviewWaitMilliseconds);
    connect(&m_previewTimer, &QTimer::timeout, this, [this] {
        // Only the last request's reply runs; the earlier ones were dropped with their requests.
        std::function<void()> reply = std::exchange(m_previewReply, {});
        // The reply was moved out of the member before this point, so a request made while the
        // canvas renders stores its own reply without being overwritten or run twice.
        if (!m_canvas)
            return;
        QPointer<EditorTemplateViewController> self(this);
        m_canvas->updatePreview([self, reply] {
            // The reply is queued on the main queue instead of being called from inside the
            // canvas's completion, so it runs after the canvas has returned.
            if (reply)
                DispatchQueue::main().async(reply);
        });
    });

    buildInterface(tables);

    Defaults& defaults = Defaults::standard();
    m_allowTemplateImageSettings = defaults.boolForKey(kAllowTemplateImageSettingsKey);
    // This setting is followed while the area lives. The layer outlines setting below is read once
    // here, and later changes come through setShowsLayerFrames.
    defaults.observe(kAllowTemplateImageSettingsKey, this,
                     [this](const QVariant&) { m_allowTemplateImageSettings = Defaults::standard().boolForKey(kAllowTemplateImageSettingsKey); });
    m_showsLayerFrames = defaults.boolForKey(kShowLayerOutlinesKey);

    m_canvas->setWorkflowOwner(this);
    m_canvas->kvoCustomTemplateSelection(true);
    // Signal to signal: the canvas's notifications are sent on as the area's own, so listeners can
    // connect to the area without knowing the canvas.
    connect(m_canvas, &QAVO_TemplateEditorView2::urlImageChanged, this, &QAVO_TemplateViewController::urlImageChanged);
    connect(m_canvas, &QAVO_TemplateEditorView2::templateWithEditFocusChanged, this, &QAVO_TemplateViewController::templateWithEditFocusChanged);
    connect(m_canvas, &QAVO_TemplateEditorView2::focussedSublayerChanged, this, &QAVO_TemplateViewController::focussedSublayerChanged);
    connect(m_canvas, &QAVO_TemplateEditorView2::focussedPlacementChanged, this, &QAVO_TemplateViewController::focussedPlacementChanged);
    connect(m_canvas, &QAVO_TemplateEditorView2::thumbnailZoomShiftChanged, this, &QAVO_TemplateViewController::thumbnailZoomShiftChanged);
    connect(m_canvas, &QAVO_TemplateEditorView2::inputImageChanged, this, &QAVO_TemplateViewController::inputImageChanged);
    connect(m_canvas, &QAVO_TemplateEditorView2::photoEffectChanged, this, &QAVO_TemplateViewController::photoEffectChanged);
    connect(m_canvas, &QAVO_TemplateEditorView2::ckAreaFinished, this, &QAVO_TemplateViewController::ckAreaFinished);
    connect(m_canvas, &QAVO_TemplateCanvas::templateChanged, this, [this] { reloadLayersTable(); });

    m_overlay->setVcTemplate(this);
    // The canvas, the mode buttons and the side panel get their first state here. setOperationMode
    // applies the mode to them even when the stored number is already the same.
    setOperationMode(QAVO_WorkflowCanvasOwner::kModeZoomShift);
}

// Detaches from everything that outlives this body. The window keeps existing, and the canvas is a
// descendant widget which Qt deletes later, in the QWidget destructor, when this class's members
// are already gone.
EditorTemplateViewController::~EditorTemplateViewController()
{
    closeFullScreenPreview();
    if (m_attachedWindow) {
        QAVO_EditMenu::setWindowDelegate(m_attachedWindow, nullptr);
        // The window's stack is cleared only while it is still this area's. If someone else has
        // set a stack on the window since, that one stays.
        if (QAVO_EditMenu::windowUndoStack(m_attachedWindow) == m_undo)
            QAVO_EditMenu::setWindowUndoStack(m_attachedWindow, nullptr);
    }
    if (m_canvas) {
        // Without this the canvas would still hold a pointer to a half-destroyed owner during its
        // own destruction. The undo stacks are children of the area too, so the canvas lets go of
        // its stack as well.
        m_canvas->setWorkflowOwner(nullptr);
        m_canvas->setUndoStack(nullptr);
    }
}

// ---- The scene

void EditorTemplateViewController::buildInterface(Tables tables)
{
    // Builds the scene from top to bottom: the mode bar, then a splitter with the optional lists,
    // the canvas and the side panel. A table that is not asked for in the flags leaves its member
    // null, and the code that uses these members tests for that.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);

    // The mode bar: the modes by their transformer names, and the template's commands.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("modeBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 0);
    barLayout->setSpacing(2);
    m_modeButtons = new QButtonGroup(this);
    // Checking one button unchecks the others, which is why updateModeControls only has to check
    // the button of the current mode.
    m_modeButtons->setExclusive(true);
    const auto transformer = MRVKLN_ValueTransformer::valueTransformerForName(QAVO_OpModeValueTransformer::kName);
    for (const ModeTitle& entry : kModeTitles) {
        auto* button = new QToolButton(bar);
        button->setCheckable(true);
        button->setAutoRaise(true);
        button->setText(QLatin1String(entry.title));
        // The object name comes from the transformer. If it is not registered, the plain number is
        // used, for example "4" for Edit.
        button->setObjectName(transformer ? transformer->transformedValue(entry.mode).toString() : QString::number(entry.mode));
        m_modeButtons->addButton(button, entry.mode);
        barLayout->addWidget(button);
    }
    // idClicked comes from a click and not from setChecked, so updateModeControls can check a
    // button without calling back into setOperationMode.
    connect(m_modeButtons, &QButtonGroup::idClicked, this, [this](int mode) { setOperationMode(mode); });
    barLayout->addStretch(1);
    m_templateMenuButton = new QToolButton(bar);
    m_templateMenuButton->setObjectName(QStringLiteral("templateMenuButton"));
    m_templateMenuButton->setText(QStringLiteral("Template"));
    m_templateMenuButton->setPopupMode(QToolButton::InstantPopup);
    m_templateMenuButton->setAutoRaise(true);
    barLayout->addWidget(m_templateMenuButton);
    layout->addWidget(bar);

    m_splitMain = new QSplitter(Qt::Horizontal, this);
    m_splitMain->setObjectName(QStringLiteral("splitViewMain"));
    m_splitMain->setChildrenCollapsible(false);

    auto makeTable = [](QWidget* parent, const QString& name) {
        auto* table = new QTableView(parent);
        table->setObjectName(name);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        table->setSelectionBehavior(QAbstractItemView::SelectRows);
        table->setContextMenuPolicy(Qt::CustomContextMenu);
        return table;
    };
    // The lists are made before the canvas because the splitter places its children in the order
    // they are added: lists, canvas, side panel.
    if (tables & (TemplatesTable | PackagesTable)) {
        auto* lists = new QSplitter(Qt::Vertical, m_splitMain);
        lists->setObjectName(QStringLiteral("listsPanel"));
        if (tables & TemplatesTable) {
            m_tableTemplates = makeTable(lists, QStringLiteral("tableViewTemplates"));
            m_tableTemplates->setSelectionMode(QAbstractItemView::SingleSelection);
        }
        if (tables & PackagesTable) {
            auto* packages = new QWidget(lists);
            auto* packagesLayout = new QVBoxLayout(packages);
            packagesLayout->setContentsMargins(0, 0, 0, 0);
            m_searchPackages = new QLineEdit(packages);
            m_searchPackages->setObjectName(QStringLiteral("searchFieldPackages"));
            m_searchPackages->setPlaceholderText(QStringLiteral("Filter Packages"));
            connect(m_searchPackages, &QLineEdit::textChanged, this, &EditorTemplateViewController::setFilterPackages);
            m_tablePackages = makeTable(packages, QStringLiteral("tableViewPackages"));
            packagesLayout->addWidget(m_searchPackages);
            packagesLayout->addWidget(m_tablePackages, 1);
        }
        lists->setMinimumWidth(100);
        // Only the lists' side may be collapsed.
        m_splitMain->setChildrenCollapsible(true);
    }

    m_canvas = new QAVO_TemplateEditorView2(m_splitMain);
    m_canvas->setObjectName(QStringLiteral("viewTemplateEditor"));
    m_canvas->setMinimumWidth(200);
    m_splitMain->addWidget(m_canvas);

    // Created with the splitter as its parent, which is enough for QSplitter to take it in as the
    // last pane.
    m_sidePanel = new QWidget(m_splitMain);
    m_sidePanel->setObjectName(QStringLiteral("viewAttributesPane"));
    m_sidePanel->setMaximumWidth(400);
    m_sidePanel->setMinimumWidth(100);
    auto* sideLayout = new QVBoxLayout(m_sidePanel);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    m_splitAttributes = new QSplitter(Qt::Vertical, m_sidePanel);
    m_splitAttributes->setObjectName(QStringLiteral("splitViewAttributes"));
    sideLayout->addWidget(m_splitAttributes);
    // The layers table allows several rows to be selected and moves rows by drag and drop, unlike
    // the templates table, which selects one row and has no dragging set up.
    if (tables & LayersTable) {
        m_tableLayers = makeTable(m_splitAttributes, QStringLiteral("tableViewTemplateLayers"));
        m_tableLayers->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_tableLayers->setDragEnabled(true);
        m_tableLayers->setAcceptDrops(true);
        m_tableLayers->setDropIndicatorShown(true);
        m_tableLayers->setDragDropMode(QAbstractItemView::DragDrop);
        m_tableLayers->setDefaultDropAction(Qt::MoveAction);
    }
    m_overlay = new DrawingOverlayViewController(m_splitAttributes);
    m_overlay->setObjectName(QStringLiteral("drawingOverlay"));
    // The canvas alone has a stretch factor, so width gained by the window goes to it and the side
    // columns keep theirs.
    m_splitMain->setStretchFactor(m_splitMain->indexOf(m_canvas), 1);
    // The canvas and the side panel are excluded one by one, because childrenCollapsible may have
    // been turned on above for the sake of the lists.
    m_splitMain->setCollapsible(m_splitMain->indexOf(m_canvas), false);
    m_splitMain->setCollapsible(m_splitMain->indexOf(m_sidePanel), false);
    m_splitMain->setSizes({tables & (TemplatesTable | PackagesTable) ? 200 : 0, 600, kSidePanelWidth});
    connect(m_splitMain, &QSplitter::splitterMoved, this, [this] {
        // The canvas refits once the divider rests.
        QPointer<EditorTemplateViewController> self(this);
        // Each move queues a call of its own and none is cancelled, so the last refit comes 0.05 s
        // after the divider's last move. The guarded pointer covers an area deleted in the
        // meantime.
        DispatchQueue::main().after(0.05, [self] {
            if (self && self->m_canvas)
                self->m_canvas->boundsDidChange();
        });
    });
    layout->addWidget(m_splitMain, 1);

    // These come last because they need widgets made above: the template menu hangs on the bar's
    // button, and the layers menu is built only if the layers table exists.
    buildTemplateMenu();
    buildStepActions();
    setUpTables();
}

QAbstractButton* EditorTemplateViewController::modeButton(int mode) const
{
    return m_modeButtons ? m_modeButtons->button(mode) : nullptr;
}

// Fills the bar's template menu and, with a layers table, that table's context menu. Each item
// carries its action name in the "action" property, which actionItem searches for and the
// aboutToShow handler compares. Both menus are validated again each time they open, so the items'
// state need not be kept up to date in between.
void EditorTemplateViewController::buildTemplateMenu()
{
    m_templateMenu = new QMenu(m_templateMenuButton);
    m_templateMenu->setObjectName(QStringLiteral("templateMenu"));
    m_templateMenuButton->setMenu(m_templateMenu);
    auto add = [this](QMenu* menu, const QString& title, const QString& action, std::function<void(QObject*)> perform) {
        QAction* item = menu->addAction(title);
        item->setProperty("action", action);
        // The item passes itself as the sender, so a handler can read what the item carries, such
        // as its check mark or the files in its data.
        connect(item, &QAction::triggered, this, [item, perform = std::move(perform)] { perform(item); });
        return item;
    };
    QMenu* menu = m_templateMenu;
    add(menu, QStringLiteral("Add Text Layer"), QStringLiteral("addTextLayer:"), [this](QObject* s) { addTextLayer(s); });
    add(menu, QStringLiteral("Add Stamp Layer"), QStringLiteral("addStampLayer:"), [this](QObject* s) { addStampLayer(s); });
    add(menu, QStringLiteral("Add Graphic Layer"), QStringLiteral("addGraphicLayer:"), [this](QObject* s) { addGraphicLayer(s); });
    add(menu, QStringLiteral("Add Image Layer"), QStringLiteral("addImageLayer:"), [this](QObject* s) { addImageLayer(s); });
    menu->addSeparator();
    // Qt flips a checkable item before it emits triggered, so isChecked() is already the new state
    // the operator asked for.
    QAction* outlines = add(menu, QStringLiteral("Show Layer Outlines"), QStringLiteral("showLayerOutines:"),
                            [this](QObject* s) { setShowsLayerFrames(qobject_cast<QAction*>(s)->isChecked()); });
    outlines->setCheckable(true);
    menu->addSeparator();
    add(menu, QStringLiteral("Save"), QStringLiteral("saveDocument:"), [this](QObject* s) { saveDocument(s); });
    add(menu, QStringLiteral("Save As…"), QStringLiteral("saveDocumentAs:"), [this](QObject* s) { saveDocumentAs(s); });
    add(menu, QStringLiteral("Save as PNG…"), QStringLiteral("savePNG:"), [this](QObject* s) { savePNG(s); });
    menu->addSeparator();
    QAction* reveal = add(menu, QStringLiteral("Reveal in Finder"), QAVO_TemplateFileCommands::kRevealAction, [this](QObject* s) { revealInFinder(s); });
    reveal->setToolTip(QStringLiteral("Reveal this template in the Finder"));
    add(menu, QStringLiteral("Move to the Trash…"), QAVO_TemplateFileCommands::kMoveToTrashAction, [this](QObject* s) { moveToTrash(s); });
    menu->addSeparator();
    add(menu, QStringLiteral("Fullscreen Preview"), QStringLiteral("showFullscreenPreview:"), [this](QObject* s) { showFullscreenPreview(s); });
    add(menu, QStringLiteral("Slide Show"), QStringLiteral("beginSlideShow:"), [this](QObject* s) { beginSlideShow(s); });
    connect(menu, &QMenu::aboutToShow, this, [this, outlines] {
        // setChecked emits toggled but not triggered, so bringing the mark in line with the member
        // does not run the item's handler.
        outlines->setChecked(m_showsLayerFrames);
        const QAVO_TemplatePtr shown = templateObject();
        const QUrl file = shown ? shown->documentURL() : QUrl();
        for (QAction* item : m_templateMenu->actions()) {
            if (item->isSeparator())
                continue;
            const QString action = item->property("action").toString();
            // The two file commands get the current template's file as a one-element list, or an
            // invalid value if there is no template or no local file. This is done before
            // validateMenuItem, so that validation finds the data of the template now shown.
            if (action == QAVO_TemplateFileCommands::kRevealAction || action == QAVO_TemplateFileCommands::kMoveToTrashAction)
                item->setData(file.isLocalFile() ? QVariant(QVariantList{file}) : QVariant());
            validateMenuItem(item);
        }
    });

    // The layers table's menu: the geometry of the clicked layer, and the clipboard.
    if (!m_tableLayers)
        return;
    // Reached only with a layers table. Without one m_layersMenu stays null, and actionItem skips
    // it.
    m_layersMenu = new QMenu(this);
    m_layersMenu->setObjectName(QStringLiteral("menuContextTableViewTemplateLayers"));
    // The geometry items read m_selectedLayer when they are triggered, not when the menu is built,
    // so they act on the layer selected at that moment.
    add(m_layersMenu, QStringLiteral("Center Horizontally"), QStringLiteral("centerHorizontally:"),
        [this](QObject*) { centerTemplateLayer(m_selectedLayer, 1); });
    add(m_layersMenu, QStringLiteral("Center Vertically"), QStringLiteral("centerVertically:"),
        [this](QObject*) { centerTemplateLayer(m_selectedLayer, 2); });
    add(m_layersMenu, QStringLiteral("Fit to Content"), QStringLiteral("resizeLayerToFitContent:"),
        [this](QObject*) { resizeLayerToFitContent(m_selectedLayer); });
    add(m_layersMenu, QStringLiteral("Fill Template"), QStringLiteral("fillTemplateWithLayer:"),
        [this](QObject*) { fillTemplateWithLayer(m_selectedLayer); });
    m_layersMenu->addSeparator();
    add(m_layersMenu, QStringLiteral("Copy"), QAVO_EditMenu::kCopyAction, [this](QObject* s) { copy(s); });
    add(m_layersMenu, QStringLiteral("Paste"), QAVO_EditMenu::kPasteAction, [this](QObject* s) { paste(s); });
    add(m_layersMenu, QStringLiteral("Delete"), QAVO_EditMenu::kDeleteAction, [this](QObject*) { deleteSelectedLayers(); });
    connect(m_layersMenu, &QMenu::aboutToShow, this, [this] {
        for (QAction* item : m_layersMenu->actions())
            if (!item->isSeparator())
                validateMenuItem(item);
    });
}

void EditorTemplateViewController::buildStepActions()
{
    // The photo steps: keys of the area, each with its Ctrl form for ten steps at once.
    const struct
    {
        const char* name;
        QKeySequence key;
        void (EditorTemplateViewController::*step)(QObject*);
    } steps[] = {
        {"rotatePositive:", QKeySequence(Qt::Key_BracketRight), &EditorTemplateViewController::rotatePositive},
        {"rotateNegative:", QKeySequence(Qt::Key_BracketLeft), &EditorTemplateViewController::rotateNegative},
        {"zoomIn:", QKeySequence(Qt::Key_Equal), &EditorTemplateViewController::zoomIn},
        {"zoomOut:", QKeySequence(Qt::Key_Minus), &EditorTemplateViewController::zoomOut},
        {"shiftLeft:", QKeySequence(Qt::ALT | Qt::Key_Left), &EditorTemplateViewController::shiftLeft},
        {"shiftRight:", QKeySequence(Qt::ALT | Qt::Key_Right), &EditorTemplateViewController::shiftRight},
        {"shiftUp:", QKeySequence(Qt::ALT | Qt::Key_Up), &EditorTemplateViewController::shiftUp},
        {"shiftDown:", QKeySequence(Qt::ALT | Qt::Key_Down), &EditorTemplateViewController::shiftDown},
    };
    for (const auto& entry : steps) {
        auto* action = new QAction(this);
        action->setObjectName(QLatin1String(entry.name));
        action->setProperty("action", QLatin1String(entry.name));
        // The Ctrl form is derived from the plain key: "]" also gets Ctrl+], and Alt+Left also
        // gets Ctrl+Alt+Left. Both belong to one action, so the slot is called the same way for
        // either and is not told which was pressed.
        const QKeyCombination combination = entry.key[0];
        action->setShortcuts({entry.key, QKeySequence(combination.keyboardModifiers() | Qt::CTRL | combination.key())});
        // The keys work while the focus is in the area or one of its children, so a plain "=" or
        // "-" typed elsewhere in the window is not taken. This needs the addAction below, which
        // ties the action to the area.
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // Copied out of the table, since the table is a local array and is gone by the time the
        // action fires.
        const auto step = entry.step;
        connect(action, &QAction::triggered, this, [this, step, action] { (this->*step)(action); });
        addAction(action);
    }
}

// Looks up an item by its action name in the template menu, the layers menu and then the area's
// own step actions. The first match wins, and an unknown name gives null.
QAction* EditorTemplateViewController::actionItem(const QString& action) const
{
    for (const QMenu* menu : {m_templateMenu, m_layersMenu}) {
        if (!menu)
            continue;
        for (QAction* item : menu->actions())
            if (item->property("action").toString() == action)
                return item;
    }
    for (QAction* item : actions())
        if (item->property("action").toString() == action)
            return item;
    return nullptr;
}

// Showing also checks the window: Qt sends ParentChange only to the widget whose own parent
// changes, so a move of an ancestor into another window is noticed here.
void EditorTemplateViewController::showEvent(QShowEvent* event)
{
    QAVO_TemplateViewController::showEvent(event);
    attachToWindow();
}

bool EditorTemplateViewController::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        attachToWindow();
    return QAVO_TemplateViewController::event(event);
}

// Moves the delegate role and the undo stack from the former window to the current one. It can be
// called at any time, since an unchanged window returns early.
void EditorTemplateViewController::attachToWindow()
{
    QWidget* host = window();
    if (host == m_attachedWindow)
        return;
    if (m_attachedWindow) {
        QAVO_EditMenu::setWindowDelegate(m_attachedWindow, nullptr);
        QAVO_EditMenu::setWindowUndoStack(m_attachedWindow, nullptr);
    }
    // Stored even when the area is its own top-level widget, so the next call compares against it.
    // In that case nothing is attached, because there is no surrounding window to serve.
    m_attachedWindow = host;
    if (host == this)
        return;
    // The controller is its window's delegate: the end of its Edit commands and its undo stack.
    QAVO_EditMenu::setWindowDelegate(host, this);
    // m_undo may still be null here if no template was loaded yet. loadTemplate sets the window's
    // stack again once there is one.
    QAVO_EditMenu::setWindowUndoStack(host, m_undo);
}

// Walks up the parents on every call and keeps no pointer, so the result follows reparenting. It
// is null while the area lies outside a workflow window, and callers have to test for that.
WorkflowViewControllerQV* EditorTemplateViewController::workflow() const
{
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* found = qobject_cast<WorkflowViewControllerQV*>(ancestor))
            return found;
    return nullptr;
}

// Stops at the nearest ancestor that is a ViewControllerQV and returns its browser, whatever that
// is, without looking further up.
ImageBrowserViewController* EditorTemplateViewController::imageBrowserViewController() const
{
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget())
        if (auto* found = qobject_cast<ViewControllerQV*>(ancestor))
            return found->imageBrowserViewController();
    return nullptr;
}

Qt::KeyboardModifiers EditorTemplateViewController::modifiers() const
{
    // A value set in m_testModifiers takes the place of the real keyboard state.
    return m_testModifiers ? *m_testModifiers : QGuiApplication::keyboardModifiers();
}

// ---- The template and its undo stacks

QAVO_TemplatePtr EditorTemplateViewController::templateObject() const
{
    return m_canvas ? m_canvas->templateObject() : nullptr;
}

// Returns the undo history belonging to a template, making one if needed. With a file, the path is
// the key and the object must match too: loading the same object again gives its old stack back,
// while a freshly read object of the same path gets an empty one, since the old steps refer to the
// former object. A null template has no stack.
QUndoStack* EditorTemplateViewController::stackForTemplate(const QAVO_TemplatePtr& templateObject)
{
    if (!templateObject)
        return nullptr;
    const QUrl file = templateObject->documentURL();
    const QString path = file.isLocalFile() ? file.toLocalFile() : QString();
    if (!path.isEmpty()) {
        // Has to be read before the insert below, which replaces it with the new object. The
        // reference is weak, so an object already freed gives null here and counts as a different
        // one.
        const QAVO_TemplatePtr previous = m_addresses.value(path).lock();
        m_addresses.insert(path, templateObject);
        QPointer<QUndoStack> stack = m_undoManagers.value(path);
        if (previous == templateObject && stack)
            return stack;
        // Another object of that file: its history starts afresh.
        if (stack)
            stack->deleteLater();
        // The old stack is deleted later and not at once, because the canvas, the window and
        // m_undo can still point to it until loadTemplate hands out the new one.
        auto* made = new QUndoStack(this);
        m_undoManagers.insert(path, made);
        QAVO_EditMenu::undoGroup()->addStack(made);
        return made;
    }
    // A template without a file keeps one history per object, for as long as the object lives.
    for (auto it = m_pathlessStacks.begin(); it != m_pathlessStacks.end();) {
        // Entries whose template is gone, or whose stack was deleted, are cleared away during the
        // same pass that searches for a match. erase returns the next entry, so the iterator
        // advances only for those kept.
        if (it->object.expired() || !it->stack) {
            if (it->stack)
                it->stack->deleteLater();
            it = m_pathlessStacks.erase(it);
            continue;
        }
        if (it->object.lock() == templateObject)
            return it->stack;
        ++it;
    }
    auto* made = new QUndoStack(this);
    QAVO_EditMenu::undoGroup()->addStack(made);
    m_pathlessStacks.push_back({templateObject, made});
    return made;
}

// Makes a template the current one, or clears the area when given null. The object already shown
// is ignored, so its history, preview and settings stay untouched and no signal goes out.
void EditorTemplateViewController::loadTemplate(const QAVO_TemplatePtr& templateObject)
{
    if (!m_canvas || templateObject == m_canvas->templateObject())
        return;
    // The stack is chosen and given to the canvas before the template, so the canvas never holds
    // the new template together with the former one's history.
    m_undo = stackForTemplate(templateObject);
    m_canvas->setUndoStack(m_undo);
    m_canvas->setTemplate(templateObject);
    if (templateObject && templateObject->documentURL().isLocalFile())
        Defaults::standard().setURL(kLastLoadedKey, templateObject->documentURL());
    else
        Defaults::standard().removeObjectForKey(kLastLoadedKey);
    // An area not yet in a window, or being a window itself, skips this. attachToWindow passes
    // m_undo on when a window appears.
    if (m_attachedWindow && m_attachedWindow != this)
        QAVO_EditMenu::setWindowUndoStack(m_attachedWindow, m_undo);
    reloadLayersTable();
    if (!templateObject)
        m_canvas->setImagePreview(QImage());
    followUnsavedChanges(templateObject);
    // Sent last, when the template, its undo stack, the layers table and the unsaved mark all
    // belong to the new template, so a listener that reads them back gets matching values.
    Q_EMIT templateObjectChanged();
}

// Answers with the current template's stack, else with one owned by the window itself. A stack
// made here becomes a child of the window, so the next call finds it again and does not add
// another.
QUndoStack* EditorTemplateViewController::windowWillReturnUndoManager() const
{
    if (m_undo)
        return m_undo;
    QWidget* host = window();
    // Direct children only: the per-template stacks are children of the area, and a search through
    // a surrounding window's whole tree could return one of those.
    auto* stack = host->findChild<QUndoStack*>(QString(), Qt::FindDirectChildrenOnly);
    if (!stack)
        Logger::debug(QStringLiteral("-[QAVO_TemplateViewController windowWillReturnUndoManager:] the window's own stack"));
    return stack ? stack : new QUndoStack(host);
}

// Ties the unsaved mark to one template at a time. The former connection is cut first, so later
// changes in a template no longer shown do not reach the mark.
void EditorTemplateViewController::followUnsavedChanges(const QAVO_TemplatePtr& followed)
{
    QObject::disconnect(m_unsavedConnection);
    if (!followed) {
        setTemplateUnsavedChanges(false);
        return;
    }
    // A weak reference, because the connection belongs to the template itself: a shared pointer
    // held in the lambda would keep the template alive for as long as the connection exists.
    const std::weak_ptr<QAVO_Template> weak = followed;
    m_unsavedConnection = connect(followed.get(), &QAVO_XML_object::didChangeValueForKey, this, [this, weak](const QString& key) {
        if (key != QLatin1String("hasUnsavedChanges"))
            return;
        // The template must still exist and still be the one on the canvas, otherwise the change
        // is ignored.
        if (const QAVO_TemplatePtr shown = weak.lock(); shown && shown == templateObject())
            setTemplateUnsavedChanges(shown->hasUnsavedChanges());
    });
    // The signal reports changes only, so the state the template already has is taken over once
    // here.
    setTemplateUnsavedChanges(followed->hasUnsavedChanges());
}

void EditorTemplateViewController::setTemplateUnsavedChanges(bool unsaved)
{
    if (unsaved == m_templateUnsavedChanges)
        return;
    m_templateUnsavedChanges = unsaved;
    QPointer<EditorTemplateViewController> self(this);
    // The title mark is set in a later pass of the main queue, while the signal below goes out at
    // once. Two quick changes are queued in order, so the mark ends with the last value.
    DispatchQueue::main().async([self, unsaved] {
        // Only a window whose title shows the mark ("[*]") has one; the station's window has none.
        if (self && self->window() != self && self->window()->windowTitle().contains(QLatin1String("[*]")))
            self->window()->setWindowModified(unsaved);
    });
    Q_EMIT templateUnsavedChangesChanged(unsaved);
}

// ---- The preview

void EditorTemplateViewController::updatePreview(std::function<void()> reply)
{
    m_previewReply = std::move(reply);
    m_previewTimer.start();
}

// ---- The canvas's members, handed on

QUrl EditorTemplateViewController::urlImage() const { return m_canvas ? m_canvas->urlImage() : QUrl(); }

void EditorTemplateViewController::setUrlImage(const QUrl& url)
{
    if (m_canvas)
        m_canvas->setUrlImage(url);
}

void EditorTemplateViewController::setRematchOrientationOnNextTemplate(bool rematch)
{
    if (m_canvas)
        m_canvas->setRematchOrientationOnNextTemplate(rematch);
}

void EditorTemplateViewController::setPlaceholderImageLayerURL(const QUrl& url)
{
    if (m_canvas)
        m_canvas->setPlaceholderImageLayerURL(url);
}

void EditorTemplateViewController::clearTemplateEditFocus()
{
    if (m_canvas)
        m_canvas->clearTemplateEditFocus();
}

void EditorTemplateViewController::applyCanvasBorderWithRadius(double radius, double width, const QColor& color)
{
    if (m_canvas)
        m_canvas->applyCanvasBorder(radius, width, color);
}

void EditorTemplateViewController::removeCanvasBorder()
{
    if (m_canvas)
        m_canvas->removeCanvasBorder();
}

// Without a canvas the getters answer with an empty value and the setters do nothing, so callers
// need no check of their own.
QImage EditorTemplateViewController::thumbnailZoomShift() const { return m_canvas ? m_canvas->thumbnailZoomShift() : QImage(); }
QAVO_TemplatePtr EditorTemplateViewController::templateWithEditFocus() const { return m_canvas ? m_canvas->templateWithEditFocus() : nullptr; }
QImage EditorTemplateViewController::inputImage() const { return m_canvas ? m_canvas->inputImage() : QImage(); }
QAVO_PhotoPlacement EditorTemplateViewController::focussedPlacement() const { return m_canvas ? m_canvas->focussedPlacement() : QAVO_PhotoPlacement(); }

void EditorTemplateViewController::setFocussedPlacement(const QAVO_PhotoPlacement& placement)
{
    if (m_canvas)
        m_canvas->setFocussedPlacement(placement);
}

void EditorTemplateViewController::setFocussedContents(const QImage& picture)
{
    if (m_canvas)
        m_canvas->setFocussedContents(picture);
}

void EditorTemplateViewController::setFocussedHidden(bool hidden)
{
    if (m_canvas)
        m_canvas->setFocussedHidden(hidden);
}

QString EditorTemplateViewController::photoEffect() const { return m_canvas ? m_canvas->photoEffect() : QString(); }

void EditorTemplateViewController::shiftReset(QObject*)
{
    if (m_canvas)
        m_canvas->resetShift();
}

void EditorTemplateViewController::zoomReset(QObject*)
{
    if (m_canvas)
        m_canvas->resetZoom();
}

void EditorTemplateViewController::rotationReset(QObject*)
{
    if (m_canvas)
        m_canvas->resetRotation();
}

int EditorTemplateViewController::ckObjectType() const { return m_canvas ? m_canvas->ckObjectType() : 0; }
int EditorTemplateViewController::ckObjectShape() const { return m_canvas ? m_canvas->ckObjectShape() : 0; }

void EditorTemplateViewController::setCkObjectType(int type)
{
    if (m_canvas)
        m_canvas->setCkObjectType(type);
}

void EditorTemplateViewController::setCkObjectShape(int shape)
{
    if (m_canvas)
        m_canvas->setCkObjectShape(shape);
}

void EditorTemplateViewController::setFocussedMap(const QImage& picture)
{
    if (m_canvas)
        m_canvas->setFocussedMap(picture);
}

void EditorTemplateViewController::setFocussedMapHidden(bool hidden)
{
    if (m_canvas)
        m_canvas->setFocussedMapHidden(hidden);
}

void EditorTemplateViewController::viewDidDisappear()
{
    closeFullScreenPreview();
}

// ---- Modes

void EditorTemplateViewController::setOperationMode(int mode)
{
    const bool changed = mode != m_operationMode;
    m_operationMode = mode;
    if (m_canvas)
        m_canvas->setOperationMode(mode);
    updateModeControls();
    if (changed)
        Q_EMIT operationModeChanged(mode);
}

// Shows the parts of the side panel that suit the mode: the layers table for arranging and
// editing, the drawing overlay for keying.
void EditorTemplateViewController::updateModeControls()
{
    if (QAbstractButton* button = modeButton(m_operationMode))
        button->setChecked(true);
    const bool arranging = m_operationMode == kModeArrange || m_operationMode == kModeEdit;
    const bool keying = m_operationMode == kModeCK;
    if (m_tableLayers)
        m_tableLayers->setVisible(arranging);
    if (m_overlay)
        m_overlay->setVisible(keying);
    // The panel itself is hidden when it would be empty. In the arrange mode it shows up only if
    // the area was built with a layers table, whereas the keying mode always has the overlay to
    // show.
    if (m_sidePanel)
        m_sidePanel->setVisible((arranging && m_tableLayers) || keying);
}

// ---- What the canvas asks of the workflow window

void EditorTemplateViewController::setUrlImageForPartialPath(const QUrl& url)
{
    // An equal URL is dropped, so listeners hear of real changes only. The new value is stored
    // before the signal, which lets a listener read it back.
    if (url == m_urlImageForPartialPath)
        return;
    m_urlImageForPartialPath = url;
    Q_EMIT urlImageForPartialPathChanged(url);
}

// Example: with the canvas at (206, 30) in the area, a rectangle at (10, 10) on the canvas is
// passed on at (216, 40), its size unchanged. Outside a workflow window nothing is shown.
void EditorTemplateViewController::showPopoverZSRForRect(const QRectF& rect)
{
    WorkflowViewControllerQV* controller = workflow();
    if (!controller || !m_canvas)
        return;
    // The canvas's rectangle in this view's coordinates.
    controller->showPopoverZSRForRect(rect.translated(m_canvas->mapTo(this, QPoint(0, 0))));
}

void EditorTemplateViewController::hidePopoverZSR()
{
    if (WorkflowViewControllerQV* controller = workflow())
        controller->hidePopoverZSR();
}

void EditorTemplateViewController::deselectAllPhotos()
{
    if (WorkflowViewControllerQV* controller = workflow())
        controller->deselectAll(this);
}

void EditorTemplateViewController::sendPackageOnAddNewImage(const QUrl& photo)
{
    if (WorkflowViewControllerQV* controller = workflow())
        controller->sendPackageOnAddNewImage(photo);
}

// Asks the window's templates list to pick the row of this file. Nothing happens without a
// workflow window or while that window has no list.
void EditorTemplateViewController::setTemplatesListMatchingURL(const QUrl& templateFile)
{
    if (WorkflowViewControllerQV* controller = workflow())
        if (TemplateFileObjectController* list = controller->templatesListViewController())
            list->setMatchingURL(templateFile);
}
