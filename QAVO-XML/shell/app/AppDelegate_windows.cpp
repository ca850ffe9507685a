// Windows, panels and menus of the application delegate: the workflow window with the main menu,
// the simple-start panel that stands in whenever no other window is on screen, the template
// editor, the preferences window (as a window or as a sheet), the Quit command that becomes
// "Return to Main" while windows are open, and the administrator gate before quitting and before
// the preferences.
#include "AppDelegate.h"

#include "AppDelegate_windows_p.h"
#include "CustomNSApplication.h"
#include "ImageBrowserViewController.h"
#include "QAVO.h"
#include "QAVO_EditMenu.h"
#include "QAVO_SimpleStartPanel.h"
#include "QAVO_TemplateEditor.h"
#include "QAVO_WindowFrameAutosave.h"
#include "ViewControllerQV.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_Extras_NSView.h"
#include "MRVKLN_NSProcessInfo.h"

#include "Defaults.h"
#include "DistributedNotificationCenter.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QColorDialog>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// showSimpleStart() puts this setting back to "none" when it brings up the start panel, so a photo
// effect does not carry over from one round of work to the next.
const QString kSelectedPhotoEffectKey = QStringLiteral("prefSelectedPhotoEffect");
const QString kGrabImageNotification = QStringLiteral("QavoNikonAppNotification");
// The maker's support site; the page's path is fixed.
const QString kSupportHost = QStringLiteral("www.vantorel.com");
const QString kSupportPath = QStringLiteral("/support/help-qavo64");

// Menu items are told apart by identifier (object name) and action (data).
const QString kIdentifierCustomer = QStringLiteral("customer");
const QString kIdentifierImages = QStringLiteral("images");
// The text is stored as the Quit item's data and compared in validateMenuItem(). Both sides use
// this constant, so the odd spelling does no harm as long as it stays in one place.
const QString kPsuedoQuitAction = QStringLiteral("psuedoQuit:");

// A static inside a function is built at its first use, so the maker can be set before any
// delegate exists. It belongs to the program, not to one AppDelegate, and stays empty until
// setPreferencesWindowMaker() fills it.
std::function<QWidget*()>& preferencesWindowMaker()
{
    static std::function<QWidget*()> maker;
    return maker;
}

// The window of a content view: a main window's central widget, else the window itself.
QWidget* contentViewOf(QWidget* window)
{
    // For the workflow window this gives the ViewControllerQV itself, which is what lets
    // psuedoQuit() look for a returnToMain() method on a full-screen window's content.
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget())
        return main->centralWidget();
    return window;
}

// The stand-in preferences window: empty, with the tab view the "Close Preferences" button sits under.
QWidget* emptyPreferencesWindow()
{
    // The window has no parent, so the caller takes it over; panelPreferences() keeps it and
    // ~WindowsState() deletes it.
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(QStringLiteral("Preferences"));
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QTabWidget(window));
    window->resize(720, 520);
    return window;
}

// Puts the "Close Preferences" button under the tab view, centred, 10 points below it and 10 above
// the content's bottom edge.
void placeBelow(QPushButton* button, QWidget* content, QTabWidget* tabView)
{
    QLayout* layout = content->layout();
    if (auto* box = qobject_cast<QBoxLayout*>(layout); box && box->direction() == QBoxLayout::TopToBottom) {
        // indexOf() gives -1 when the tab view is not a direct item of this box. The button then
        // goes after the last item, as it does when there is no tab view at all.
        int index = tabView ? box->indexOf(tabView) : -1;
        if (index < 0)
            index = box->count() - 1;
        // The spacing takes index + 1 and pushes the later items down, so the button goes to index
        // + 2.
        box->insertSpacing(index + 1, 10);
        box->insertWidget(index + 2, button, 0, Qt::AlignHCenter);
        // True when the button ended up last. With the tab view alone in the box, index is 0 and
        // the count is now 3, so 3 >= 3 and the bottom margin becomes 10. With one more item below
        // the tab view the count is 4 and the margin is left as it was, since the button does not
        // touch the edge.
        if (index + 3 >= box->count()) {
            QMargins margins = box->contentsMargins();
            margins.setBottom(10);
            box->setContentsMargins(margins);
        }
        return;
    }
    if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
        // rowCount() is one past the last row, so the button gets a new row of its own. It spans
        // all columns to be centred on the whole grid, and a span is at least 1.
        grid->addWidget(button, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()), Qt::AlignHCenter);
        return;
    }
    // Without a layout of a known kind the button is placed once, by hand.
    button->adjustSize();
    // QRect::bottom() is the last row of pixels inside the rectangle, hence the + 1. A tab view at
    // y 0 with height 400 has bottom 399, so the button starts at 410; if it is 24 high, the
    // content must be at least 444 high.
    const int top = tabView ? tabView->geometry().bottom() + 1 + 10 : 10;
    button->move((content->width() - button->width()) / 2, top);
    content->resize(content->width(), std::max(content->height(), top + button->height() + 10));
}

} // namespace

// Front-to-back order of the top-level windows, as far as showing and activating them tells it.
bool QAVO_WindowOrder::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sits on the application object and so sees the events of all objects, child
    // widgets included; the isWindow() test keeps the children out of the list.
    if (event->type() == QEvent::Show || event->type() == QEvent::WindowActivate) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow()) {
            // The old entry goes before the new one is put in front, so a window stands in the
            // list once at most. Entries of deleted windows are cleared in the same pass.
            m_order.removeIf([widget](const QPointer<QWidget>& known) { return known.isNull() || known == widget; });
            m_order.prepend(widget);
        }
    }
    // False lets the event go on to its receiver; this filter just takes notes.
    return false;
}

// Sorts by place in the noted order. Windows not noted get the rank m_order.size(), behind all
// known ones, and the stable sort keeps them in the order given. With B, A noted, the input A, C,
// B has the ranks 1, 2, 0 and comes out as B, A, C.
QList<QWidget*> QAVO_WindowOrder::sorted(QList<QWidget*> windows) const
{
    auto rank = [this](QWidget* window) {
        for (qsizetype i = 0; i < m_order.size(); ++i)
            if (m_order.at(i) == window)
                return i;
        return qsizetype(m_order.size());
    };
    std::stable_sort(windows.begin(), windows.end(), [&](QWidget* a, QWidget* b) { return rank(a) < rank(b); });
    return windows;
}

// The first call starts the noting, and windows shown before it are unknown to the order. That is
// why the methods that make windows call this first and ignore the result. It needs a live
// QApplication, which owns the object as its parent.
QAVO_WindowOrder& QAVO_WindowOrder::shared()
{
    static QAVO_WindowOrder* order = [] {
        auto* made = new QAVO_WindowOrder(qApp);
        qApp->installEventFilter(made);
        return made;
    }();
    return *order;
}

// Closing the preferences window is the window-will-close moment of its delegate.
bool QAVO_WindowCloseObserver::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the window handles the close event itself, so the delegate still
    // finds the window whole. It returns false below, and the closing goes on.
    if (event->type() == QEvent::Close && m_delegate) {
        if (auto* window = qobject_cast<QWidget*>(watched))
            m_delegate->windowWillClose(window);
    }
    return false;
}

// These two windows can be without a Qt parent, so they are deleted by hand. If the preferences
// went earlier together with the window they hung on, the guarded pointer is null and the delete
// does nothing.
AppDelegate::WindowsState::~WindowsState()
{
    delete panelPreferences.data();
    delete panelSimpleStart.data();
}

// Deleting is done here, where WindowsState is a complete type, so that its destructor runs.
void AppDelegate::WindowsStateDeleter::operator()(WindowsState* state) const
{
    delete state;
}

// Makes the window state at the first need, together with its close observer, so callers may use
// closeObserver without a test. Methods that merely look, such as the const getters, read
// m_windows directly and take null as "nothing made yet".
AppDelegate::WindowsState& AppDelegate::windows()
{
    if (!m_windows) {
        m_windows.reset(new WindowsState);
        m_windows->closeObserver = std::make_unique<QAVO_WindowCloseObserver>(this);
    }
    return *m_windows;
}

void AppDelegate::setPreferencesWindowMaker(std::function<QWidget*()> maker)
{
    preferencesWindowMaker() = std::move(maker);
}

QWidget* AppDelegate::makePreferencesWindow()
{
    if (QWidget* window = preferencesWindowMaker() ? preferencesWindowMaker()() : nullptr)
        return window;
    return emptyPreferencesWindow();
}

// startSitting() calls this function in place of the usual sitting while the image browser is in
// camera card mode.
void AppDelegate::setCameraCardSittingStarter(std::function<void(QObject* sender)> starter)
{
    windows().cameraCardSittingStarter = std::move(starter);
}

// Builds a new workflow window but does not show it; beginWorkflowWithBlock() or
// showWorkflowWindow() does that. An earlier window is destroyed by the assignment, with its
// controller and menu bar, so callers should test windowControllerWorkflow() first if they want to
// keep it.
void AppDelegate::instantiateWorkflowWindowController()
{
    QAVO_WindowOrder::shared();
    m_windowControllerWorkflow = std::make_unique<QMainWindow>();
    QMainWindow* window = m_windowControllerWorkflow.get();
    window->setObjectName(QAVO_WindowFrameAutosave::kWorkflowName);
    window->setWindowTitle(MRVKLN_NSProcessInfo::processName());
    window->resize(1024, 768);
    // The window owns its central widget. vcqv() finds the controller by casting this very widget,
    // so wrapping it in another one would make vcqv() return null.
    window->setCentralWidget(ViewControllerQV::make());
    QAVO_WindowFrameAutosave::setFrameAutosaveName(window, QAVO_WindowFrameAutosave::kWorkflowName);
    window->installEventFilter(windows().closeObserver.get());
    installMainMenu(window);
}

// The main menu. Its layout is ours; the items "customer" and "images" and the Quit command's
// action are what the rest relies on.
void AppDelegate::installMainMenu(QMainWindow* window)
{
    WindowsState& state = windows();
    QMenuBar* bar = window->menuBar();
    // The bar belongs to the workflow window; the state keeps a guarded pointer that turns null
    // when the window is destroyed.
    state.mainMenu = bar;
    // Makes one menu item: the action name goes into its data, where validateMenuItem() and the
    // log read it, and the item itself is handed to the command as the sender. The delegate is the
    // connection's context, so the command is cut off when the delegate goes.
    auto add = [this](QMenu* menu, const QString& title, const QString& action, std::function<void(QObject*)> perform,
                      const QKeySequence& shortcut = {}) {
        QAction* item = menu->addAction(title);
        item->setData(action);
        item->setShortcut(shortcut);
        connect(item, &QAction::triggered, this, [item, perform] { perform(item); });
        return item;
    };

    QMenu* application = bar->addMenu(MRVKLN_NSProcessInfo::processName());
    add(application, QStringLiteral("About %1").arg(MRVKLN_NSProcessInfo::processName()),
        QStringLiteral("orderFrontStandardAboutPanel:"),
        [](QObject*) { CustomNSApplication::orderFrontStandardAboutPanelWithOptions({}); });
    application->addSeparator();
    QAction* preferences = add(application, QStringLiteral("Preferences…"), QStringLiteral("showPreferencesWindow:"),
                               [this](QObject* sender) { showPreferencesWindow(sender); }, QKeySequence(Qt::CTRL | Qt::Key_Comma));
    application->addSeparator();
    // Fixed keys: not every platform theme binds the standard Quit and Preferences keys.
    QAction* quit = add(application, QString(), kPsuedoQuitAction, [this](QObject* sender) { psuedoQuit(sender); },
                        QKeySequence(Qt::CTRL | Qt::Key_Q));
    state.quitItem = quit;
    // The right title depends on which windows are open at that moment, so it is worked out again
    // each time the menu opens.
    connect(application, &QMenu::aboutToShow, this, [this, quit] { validateMenuItem(quit); });

    // Undo and Redo follow the active window's stack (windows with keys of their own keep them).
    QAVO_EditMenu::addToMenuBar(bar, -1);

    QMenu* customer = bar->addMenu(QStringLiteral("Customer"));
    // The identifier goes on the menu's own action because menuNeedsUpdate() walks the bar's
    // actions; hiding that action takes the whole menu off the bar.
    customer->menuAction()->setObjectName(kIdentifierCustomer);
    add(customer, QStringLiteral("Start Sitting"), QStringLiteral("startSitting:"),
        [this](QObject* sender) { startSitting(sender); });
    add(customer, QStringLiteral("Grab Image"), QStringLiteral("sendGrabImage:"),
        [this](QObject* sender) { sendGrabImage(sender); });
    // The image browser's commands: the browser takes them over when it fills the menu. Until one
    // has, an item says so rather than doing nothing.
    const auto browserCommand = [](QObject* sender) {
        // The sender is the menu item that add() passed in, so one shared function can name the
        // command that was chosen.
        const auto* item = qobject_cast<const QAction*>(sender);
        Logger::debug(QStringLiteral("-[AppDelegate %1] nothing took it: no image browser has filled the menu")
                          .arg(Logger::escaped(item ? item->data().toString() : QString())));
    };
    add(customer, QStringLiteral("Begin Customer…"), QStringLiteral("customerStart:"), browserCommand);
    add(customer, QStringLiteral("Next Customer"), QStringLiteral("nextCustomer:"), browserCommand);
    add(customer, QStringLiteral("Previous Customer"), QStringLiteral("previousCustomer:"), browserCommand);
    add(customer, QStringLiteral("Add More Customers…"), QStringLiteral("addMore:"), browserCommand);
    add(customer, QStringLiteral("Show Customer Queue"), QStringLiteral("toggleCustomerQueue:"), browserCommand);
    add(customer, QStringLiteral("Show Customer Information"), QStringLiteral("toggleCustomerInfo:"), browserCommand);
    add(customer, QStringLiteral("Switch Customer Information Layout"), QStringLiteral("toggleCustomerInfoLayout:"), browserCommand);
    customer->addSeparator();

    QMenu* images = bar->addMenu(QStringLiteral("Images"));
    images->menuAction()->setObjectName(kIdentifierImages);
    add(images, QStringLiteral("Preview Images"), QStringLiteral("previewImages:"),
        [this](QObject* sender) { previewImages(sender); });
    add(images, QStringLiteral("Open Images Folder…"), QStringLiteral("openDocument:"), browserCommand);
    add(images, QStringLiteral("Open Custom Images Folder…"), QStringLiteral("openCustomFolder:"), browserCommand);
    images->addSeparator();
    add(images, QStringLiteral("Mark All Images"), QStringLiteral("markAllImages:"), browserCommand);
    add(images, QStringLiteral("Unmark All Images"), QStringLiteral("unmarkAllImages:"), browserCommand);
    add(images, QStringLiteral("Mark Image Range…"), QStringLiteral("markImageRange:"), browserCommand);
    images->addSeparator();
    add(images, QStringLiteral("Remove Marked Images"), QStringLiteral("removeMarkedImages:"), browserCommand);
    add(images, QStringLiteral("Remove Unmarked Images"), QStringLiteral("removeUnmarkedImages:"), browserCommand);
    add(images, QStringLiteral("Move Marked Images to Trash"), QStringLiteral("trashMarkedImages:"), browserCommand);
    add(images, QStringLiteral("Move Unmarked Images to Trash"), QStringLiteral("trashUnmarkedImages:"), browserCommand);
    add(images, QStringLiteral("Rename Marked Images…"), QStringLiteral("renameMarkedImages:"), browserCommand);
    add(images, QStringLiteral("Rename Unmarked Images…"), QStringLiteral("renameUnmarkedImages:"), browserCommand);
    images->addSeparator();
    add(images, QStringLiteral("Apply Current Settings…"), QStringLiteral("applyCurrentSettings:"), browserCommand);
    add(images, QStringLiteral("Apply Default Settings…"), QStringLiteral("applyDefaultSettingsTo:"), browserCommand);
    add(images, QStringLiteral("Remove Image Settings…"), QStringLiteral("removeImageSettings:"), browserCommand);
    images->addSeparator();
    add(images, QStringLiteral("Return to Main"), QStringLiteral("terminate:"), browserCommand);

    QMenu* windowMenu = bar->addMenu(QStringLiteral("Window"));
    add(windowMenu, QStringLiteral("Workflow"), QStringLiteral("showWorkflowWindow:"),
        [this](QObject* sender) { showWorkflowWindow(sender); });
    add(windowMenu, QStringLiteral("Template Editor"), QStringLiteral("editTemplates:"),
        [this](QObject* sender) { editTemplates(sender); });

    QMenu* help = bar->addMenu(QStringLiteral("Help"));
    add(help, QStringLiteral("%1 Help").arg(MRVKLN_NSProcessInfo::processName()), QStringLiteral("openHelpLink:"),
        [this](QObject* sender) { openHelpLink(sender); }, QKeySequence::HelpContents);
    add(help, QStringLiteral("Reveal Log File"), QStringLiteral("revealLogFile:"),
        [this](QObject* sender) { revealLogFile(sender); });

    // The developer-only relaunch test menu, when it is installed.
    if (QMenu* debug = relaunchTestMenu())
        bar->addMenu(debug);

    // Windows without the menu bar answer the application's own commands' keys all the same.
    state.applicationCommands = {preferences, quit};
    // Asking for the start panel makes it if need be, still hidden. The template editor and the
    // preferences are served here only if they exist already; made later, they fetch the commands
    // themselves.
    offerApplicationCommands(panelSimpleStart());
    if (state.templateEditor)
        offerApplicationCommands(state.templateEditor->window());
    if (state.panelPreferences)
        offerApplicationCommands(state.panelPreferences);

    // This method runs again for each new workflow window. Without Qt::UniqueConnection the
    // refresh would be connected once more each time and run several times per change.
    connect(this, &AppDelegate::workflowWindowIsVisibleChanged, this, &AppDelegate::refreshMainMenu, Qt::UniqueConnection);
    refreshMainMenu();
}

// An action added to a widget answers its shortcut while that window is active. Before the first
// main menu the command list is empty and nothing is added; installMainMenu() makes up for it.
// Actions that went with an earlier menu bar are null and skipped, and adding the same action
// twice leaves one entry.
void AppDelegate::offerApplicationCommands(QWidget* window)
{
    if (!window || !m_windows)
        return;
    for (const QPointer<QAction>& command : std::as_const(m_windows->applicationCommands))
        if (command)
            window->addAction(command);
}

QMenuBar* AppDelegate::mainMenu() const
{
    return m_windows ? m_windows->mainMenu.data() : nullptr;
}

// The panel is made at the first request and kept. Being asked for does not show it;
// showSimpleStart() decides on that.
QWidget* AppDelegate::panelSimpleStart()
{
    WindowsState& state = windows();
    if (!state.panelSimpleStart) {
        QAVO_WindowOrder::shared();
        state.panelSimpleStart = new QAVO_SimpleStartPanel(this);
        state.panelSimpleStart->hide();
    }
    return state.panelSimpleStart;
}

// Lists the visible windows that count as work in progress, front-most first. The preferences
// count while they stand as a plain window, but not as a sheet, because their window type is then
// Qt::Sheet. A minimised window still counts, since Qt goes on calling it visible.
QList<QWidget*> AppDelegate::actualWindows()
{
    // Read from the state rather than through panelSimpleStart(), which would make the panel just
    // to leave it out.
    QWidget* panel = m_windows ? m_windows->panelSimpleStart.data() : nullptr;
    QList<QWidget*> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == panel || !window->isVisible() || !window->isWindow())
            continue;
        // Plain windows count; panels, dialogs, sheets and tool windows do not, unless full screen.
        if (window->windowType() == Qt::Window || window->isFullScreen())
            found.append(window);
    }
    return QAVO_WindowOrder::shared().sorted(found);
}

qint64 AppDelegate::actualWindowCount()
{
    return actualWindows().size();
}

// Tells whether Quit means "Return to Main". A visible start panel means the user is at the main
// point already, so Quit then ends the application even if, say, the preferences are open beside
// it.
bool AppDelegate::shouldCloseMainWindowRatherThanTerminate()
{
    QWidget* panel = m_windows ? m_windows->panelSimpleStart.data() : nullptr;
    return actualWindowCount() > 0 && !(panel && panel->isVisible());
}

QWidget* AppDelegate::contentViewInFullScreenMode()
{
    for (QWidget* window : actualWindows()) {
        if (window->isFullScreen())
            return contentViewOf(window);
    }
    return nullptr;
}

// Prefers the active window, then the front-most one, and passes over full-screen windows in both
// steps. Null can therefore mean that all open windows are full screen; callers ask
// contentViewInFullScreenMode() for those.
QWidget* AppDelegate::mainWindow()
{
    const QList<QWidget*> candidates = actualWindows();
    QWidget* active = QApplication::activeWindow();
    if (active && candidates.contains(active) && !active->isFullScreen())
        return active;
    for (QWidget* window : candidates) {
        if (!window->isFullScreen())
            return window;
    }
    return nullptr;
}

// Null before the workflow window is made and when its central widget is of another class; callers
// have to test for both.
ViewControllerQV* AppDelegate::vcqv() const
{
    return m_windowControllerWorkflow ? qobject_cast<ViewControllerQV*>(m_windowControllerWorkflow->centralWidget()) : nullptr;
}

// The order matters: a hidden window cannot be activated, so it is shown first. Null is accepted
// and ignored.
void AppDelegate::makeKeyAndOrderFront(QWidget* window)
{
    if (!window)
        return;
    window->show();
    window->raise();
    window->activateWindow();
}

void AppDelegate::orderOutSimpleStart()
{
    if (m_windows && m_windows->panelSimpleStart)
        m_windows->panelSimpleStart->hide();
}

void AppDelegate::showSimpleStart()
{
    // The choice between showing and hiding is put off for 0.03 and made from the windows open
    // then, so it may be asked for while another window is still closing. The guarded pointer
    // covers a delegate that is gone by that time.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("showSimpleStart"), DispatchQueue::main(), 0.03,
                                               [self = QPointer<AppDelegate>(this)] {
        if (!self || QGuiApplication::applicationState() == Qt::ApplicationHidden)
            return;
        // Its buttons start the station's work; the processor has none of it.
        if (QAVO::thisProcessIsQAVOProcessor())
            return;
        QWidget* panel = self->panelSimpleStart();
        if (self->actualWindowCount() > 0) {
            panel->hide();
        } else {
            // Without a saved frame the panel is centred on the part of the screen that is free of
            // bars and docks. The frame's corner is used because move() places the window with its
            // frame: a 400 by 300 frame on a free area of 1440 by 900 lands at 520, 300.
            if (!QAVO_WindowFrameAutosave::hasSavedFrame(QAVO_SimpleStartPanel::kFrameAutosaveName)) {
                if (QScreen* screen = QGuiApplication::primaryScreen()) {
                    QRect frame = panel->frameGeometry();
                    frame.moveCenter(screen->availableGeometry().center());
                    panel->move(frame.topLeft());
                }
            }
            self->makeKeyAndOrderFront(panel);
            Defaults::standard().setString(kSelectedPhotoEffectKey, QStringLiteral("none"));
        }
        // Both branches may change what is on screen, and with it the visible menus and the title
        // of Quit.
        self->refreshMainMenu();
    });
}

// Runs the block on the workflow controller and then brings the window forward, so the operation
// mode is set before the window shows. Without a controller the block is not run and nothing is
// shown; a caller that needs the window must make it first, as applicationOpenURLs() does.
void AppDelegate::beginWorkflowWithBlock(const std::function<void(ViewControllerQV* controller)>& block)
{
    ViewControllerQV* controller = vcqv();
    if (!controller)
        return;
    if (block)
        block(controller);
    // The workflow window comes up before the start panel goes, so there is no moment without a
    // window on screen.
    makeKeyAndOrderFront(m_windowControllerWorkflow.get());
    orderOutSimpleStart();
    refreshMainMenu();
}

void AppDelegate::showWorkflowWindow(QObject*)
{
    if (!m_windowControllerWorkflow)
        return;
    makeKeyAndOrderFront(m_windowControllerWorkflow.get());
    orderOutSimpleStart();
    refreshMainMenu();
}

void AppDelegate::startSitting(QObject* sender)
{
    ViewControllerQV* controller = vcqv();
    ImageBrowserViewController* browser = controller ? controller->imageBrowserViewController() : nullptr;
    // In camera card mode the sitting belongs to the registered starter alone. The method returns
    // here even if none is set, and the workflow window is not brought forward.
    if (browser && browser->isCameraCardMode()) {
        if (m_windows && m_windows->cameraCardSittingStarter)
            m_windows->cameraCardSittingStarter(sender);
        return;
    }
    beginWorkflowWithBlock([](ViewControllerQV* workflow) {
        if (ImageBrowserViewController* images = workflow->imageBrowserViewController()) {
            // The mode is set before the sitting starts, so that startSitting() finds the browser
            // in sitting mode already.
            images->setOperationMode(ImageBrowserViewController::kOperationModeSitting);
            images->startSitting(nullptr);
        }
    });
}

void AppDelegate::previewImages(QObject*)
{
    beginWorkflowWithBlock([](ViewControllerQV* workflow) {
        if (ImageBrowserViewController* images = workflow->imageBrowserViewController()) {
            images->setOperationMode(ImageBrowserViewController::kOperationModePreviewImages);
            images->previewImages(nullptr);
        }
    });
}

void AppDelegate::editTemplates(QObject*)
{
    windowControllerTemplateEditor()->showWindow(nullptr);
    orderOutSimpleStart();
}

// Made at the first request and made anew after closeTemplateEditor(). Code that must not bring an
// editor into being asks templateEditorIfMade() instead.
QAVO_TemplateEditor* AppDelegate::windowControllerTemplateEditor()
{
    WindowsState& state = windows();
    if (!state.templateEditor) {
        QAVO_WindowOrder::shared();
        state.templateEditor = QAVO_TemplateEditor::make();
        offerApplicationCommands(state.templateEditor->window());
    }
    return state.templateEditor.get();
}

QAVO_TemplateEditor* AppDelegate::templateEditorIfMade() const
{
    return m_windows ? m_windows->templateEditor.get() : nullptr;
}

void AppDelegate::closeTemplateEditor()
{
    if (!m_windows || !m_windows->templateEditor)
        return;
    // The preferences may hang as a sheet on the editor's window, which goes now.
    QWidget* editorWindow = m_windows->templateEditor->window();
    QWidget* preferences = m_windows->panelPreferences;
    // A child window is deleted along with its parent. Taking the preferences off the editor keeps
    // the window and its contents for the next showing; they are hidden first and come back as a
    // plain window without a parent.
    if (editorWindow && preferences && preferences->parentWidget() && preferences->parentWidget()->window() == editorWindow) {
        preferences->hide();
        preferences->setParent(nullptr, Qt::Window);
    }
    // Closing comes before the reset, so the editor goes through its close while it still exists.
    m_windows->templateEditor->close();
    m_windows->templateEditor.reset();
}

void AppDelegate::sendGrabImage(QObject*)
{
    // The session limit can be asked about only when a workflow controller and its browser exist;
    // in the other cases the request is posted directly.
    if (ViewControllerQV* controller = vcqv()) {
        ImageBrowserViewController* browser = controller->imageBrowserViewController();
        if (browser && browser->refusesTakePhotoForSessionLimit())
            return;
    }
    DistributedNotificationCenter::defaultCenter().post(
        kGrabImageNotification, QString(),
        {{QStringLiteral("action"), QStringLiteral("grabimage")}, {QStringLiteral("senderApp"), QStringLiteral("qavovantorel")}});
}

// The preferences window is made once and then reused, hidden between showings. While it hangs on
// a host as a sheet the host owns it; if the host is destroyed, the guarded pointer turns null and
// the next call makes a new window.
QWidget* AppDelegate::panelPreferences()
{
    WindowsState& state = windows();
    if (!state.panelPreferences) {
        QAVO_WindowOrder::shared();
        QWidget* window = makePreferencesWindow();
        // The scene's minimise and zoom settings are turned round, as the window was designed.
        window->setWindowFlags(window->windowFlags() ^ (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        // Through this filter a close by the window's own frame reaches windowWillClose() and the
        // tidying of the colour panels.
        window->installEventFilter(state.closeObserver.get());
        state.panelPreferences = window;
        offerApplicationCommands(window);
    }
    return state.panelPreferences;
}

QPushButton* AppDelegate::buttonClosePreferences() const
{
    return m_windows ? m_windows->buttonClosePreferences.data() : nullptr;
}

void AppDelegate::showPreferencesWindow(QObject* sender)
{
    // With the administrator gate closed, nothing is shown yet. After authorization the whole
    // method runs again and asks the gate and the windows afresh. Delegate and sender are held by
    // guarded pointers because either may be gone by then.
    if (ViewControllerQV* gate = ondrivuGateController()) {
        gate->requestOndrivuAuthorizationThen([self = QPointer<AppDelegate>(this), caller = QPointer<QObject>(sender)] {
            if (self)
                self->showPreferencesWindow(caller);
        });
        return;
    }
    QWidget* host = mainWindow();
    if (!host) {
        if (QWidget* fullScreen = contentViewInFullScreenMode())
            host = fullScreen->window();
    }
    // With a single screen the front-most window is the host, full screen or not, so that the
    // sheet is not hidden behind it. Take a full-screen window in front of the workflow window:
    // with two screens the host is the workflow window, with one screen the full-screen one.
    if (QGuiApplication::screens().size() < 2) {
        const QList<QWidget*> windowsOnScreen = actualWindows();
        host = windowsOnScreen.isEmpty() ? nullptr : windowsOnScreen.first();
    }

    QWidget* preferences = panelPreferences();
    WindowsState& state = windows();
    // This test must come before the reparenting below. Visible as a plain window, the preferences
    // count among the actual windows and may themselves have been picked as host.
    if (preferences->isVisible()) {
        makeKeyAndOrderFront(preferences);
        return;
    }
    // Beside the start panel the preferences are a window of their own, closed by their frame, so
    // the extra button is hidden. Parent and modality may be left over from an earlier showing as
    // a sheet and are undone.
    if (state.panelSimpleStart && state.panelSimpleStart->isVisible()) {
        if (state.buttonClosePreferences)
            state.buttonClosePreferences->hide();
        if (preferences->parentWidget())
            preferences->setParent(nullptr, Qt::Window);
        preferences->setWindowModality(Qt::NonModal);
        makeKeyAndOrderFront(preferences);
        return;
    }

    // The button is made at the first showing as a sheet, which has no close box to rely on, and
    // shown again on later ones.
    if (state.buttonClosePreferences) {
        state.buttonClosePreferences->show();
    } else {
        auto* button = new QPushButton(QStringLiteral("Close Preferences"), preferences);
        button->setObjectName(QStringLiteral("buttonClosePreferences"));
        button->setShortcut(QKeySequence(Qt::Key_Escape));
        button->setAttribute(Qt::WA_MacSmallSize);
        QFont small = button->font();
        small.setPointSizeF(small.pointSizeF() * 0.85);
        button->setFont(small);
        connect(button, &QPushButton::clicked, this, [this, button] { closePreferencesWindow(button); });
        QTabWidget* tabView = nullptr;
        // The search stops at the first tab view found. If there is none, tabView stays null and
        // placeBelow() falls back to the end of the layout or the top of the content.
        MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QTabWidget>(contentViewOf(preferences), [&tabView](QTabWidget* found, bool* stop) {
            tabView = found;
            *stop = true;
        });
        Logger::debug(QStringLiteral("(centerX = superview.centerX, top = %1.bottom + 10, bottom = superview.bottom - 10)")
                          .arg(tabView ? QStringLiteral("tabView") : QStringLiteral("superview.top")));
        placeBelow(button, contentViewOf(preferences), tabView);
        state.buttonClosePreferences = button;
    }
    // Without a host nothing is shown.
    if (!host)
        return;
    // Reparenting hides the window, so it has to be shown again afterwards. The modality is set
    // while it is hidden, because Qt applies a change at the next showing; Qt::WindowModal blocks
    // the host and its parents, not the other windows.
    preferences->setParent(host, Qt::Sheet);
    preferences->setWindowModality(Qt::WindowModal);
    makeKeyAndOrderFront(preferences);
}

// A sheet is just hidden, which sends no close event, so the tidying is called here directly.
// Preferences without a parent are not hidden by this method; psuedoQuit() closes those with
// close().
void AppDelegate::closePreferencesWindow(QObject*)
{
    if (m_windows && m_windows->panelPreferences && m_windows->panelPreferences->parentWidget())
        m_windows->panelPreferences->hide();
    cleanUpAfterPreferences();
}

// Switches off the colour wells of the preferences, then hides the open colour dialogs. The wells
// go first, so that none is still active for a panel that has gone.
void AppDelegate::cleanUpAfterPreferences()
{
    QList<QColorDialog*> colourPanels;
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<QColorDialog*>(window))
            colourPanels.append(panel);
    if (colourPanels.isEmpty() || !m_windows || !m_windows->panelPreferences)
        return;
    // Colour wells say that they are active through the property "active" and answer deactivate().
    MRVKLN_Extras_NSView::enumerateSubviewsOfKind<QWidget>(contentViewOf(m_windows->panelPreferences), [](QWidget* view, bool*) {
        // A widget without such a property gives an invalid value, which reads as false, so
        // ordinary views are passed over.
        if (view->property("active").toBool())
            QMetaObject::invokeMethod(view, "deactivate");
    });
    for (QColorDialog* panel : colourPanels)
        panel->hide();
}

// The observer also watches the workflow window, so the closing window has to be compared before
// the preferences are tidied up.
void AppDelegate::windowWillClose(QWidget* window)
{
    if (m_windows && window && window == m_windows->panelPreferences)
        cleanUpAfterPreferences();
}

// Asked by psuedoQuit() and by validateMenuItem(), so what Quit does and what its title says
// follow the same test.
bool AppDelegate::preferencesWindowIsActive() const
{
    QWidget* preferences = m_windows ? m_windows->panelPreferences.data() : nullptr;
    if (!preferences || !preferences->isVisible())
        return false;
    // The active window is the preferences, or a dialog or sheet of theirs.
    for (QWidget* window = QApplication::activeWindow(); window; window = window->parentWidget())
        if (window == preferences)
            return true;
    return false;
}

// Returns the controller to ask for authorization, or null when there is nothing to ask: the gate
// is off, the user is authorized already, or there is no workflow controller.
ViewControllerQV* AppDelegate::ondrivuGateController() const
{
    ViewControllerQV* controller = vcqv();
    if (controller && controller->ondrivuAdminGateActive() && !controller->isAuthorizedUserOndrivu())
        return controller;
    return nullptr;
}

void AppDelegate::psuedoQuit(QObject* sender)
{
    // The preferences take Quit for themselves: only they close, whatever lies behind them.
    if (preferencesWindowIsActive()) {
        // As a sheet the preferences are hidden by closePreferencesWindow(); as a plain window
        // they are closed, and the tidying comes through the close observer.
        QWidget* preferences = m_windows->panelPreferences;
        if (preferences->parentWidget())
            closePreferencesWindow(sender);
        else
            preferences->close();
        return;
    }
    // The gate comes after the preferences, so closing those needs no authorization. Once it is
    // given, the method starts over, since other windows may be open by then.
    if (ViewControllerQV* gate = ondrivuGateController()) {
        gate->requestOndrivuAuthorizationThen([self = QPointer<AppDelegate>(this), caller = QPointer<QObject>(sender)] {
            if (self)
                self->psuedoQuit(caller);
        });
        return;
    }
    if (!shouldCloseMainWindowRatherThanTerminate()) {
        CustomNSApplication::terminate(sender);
        return;
    }
    if (QWidget* main = mainWindow()) {
        // Window-modal dialogs on the main window are rejected first, so that their owners receive
        // a cancel. The search goes through all levels of children, hence the tests for a visible
        // window of its own.
        for (QDialog* sheet : main->findChildren<QDialog*>()) {
            if (sheet->isVisible() && sheet->isWindow() && sheet->windowModality() == Qt::WindowModal)
                sheet->reject();
        }
        // The preferences window need not be a QDialog, in which case the loop above misses it, so
        // a sheet hanging on this window is closed separately.
        if (m_windows && m_windows->panelPreferences && m_windows->panelPreferences->parentWidget()
            && m_windows->panelPreferences->parentWidget()->window() == main)
            closePreferencesWindow(sender);
        main->close();
        return;
    }
    // Reached when the open windows are all full screen. Content with an invokable returnToMain()
    // leaves in its own way; it is looked up by name, so no particular class is required.
    QWidget* content = contentViewInFullScreenMode();
    if (content && content->metaObject()->indexOfMethod("returnToMain()") >= 0) {
        QMetaObject::invokeMethod(content, "returnToMain");
        return;
    }
    if (content)
        content->window()->showNormal();
    // This is a request, not a command: if the window just taken out of full screen still counts
    // as open, the start panel stays hidden.
    showSimpleStart();
}

void AppDelegate::refreshMainMenu()
{
    if (QMenuBar* menu = mainMenu())
        menuNeedsUpdate(menu);
}

// The customer and image menus are of use while the workflow window or a full-screen window is up;
// otherwise they leave the bar. The title of Quit hangs on the same changes and is brought up to
// date here too.
void AppDelegate::menuNeedsUpdate(QMenuBar* menu)
{
    if (!menu)
        return;
    const bool shown = workflowWindowIsVisible() || contentViewInFullScreenMode() != nullptr;
    for (QAction* item : menu->actions()) {
        if (item->objectName() == kIdentifierCustomer || item->objectName() == kIdentifierImages)
            item->setVisible(shown);
    }
    if (m_windows && m_windows->quitItem)
        validateMenuItem(m_windows->quitItem);
}

// Items other than Quit are left as they are, and the result is true for all of them. The title
// uses the tests psuedoQuit() acts on: with just the start panel open it reads "Quit …", with a
// workflow window open and no panel "Return to Main".
bool AppDelegate::validateMenuItem(QAction* item)
{
    if (item && item->data().toString() == kPsuedoQuitAction) {
        item->setText(preferencesWindowIsActive() || shouldCloseMainWindowRatherThanTerminate()
                          ? QStringLiteral("Return to Main")
                          : QStringLiteral("Quit %1").arg(MRVKLN_NSProcessInfo::processName()));
    }
    return true;
}

void AppDelegate::openHelpLink(QObject*)
{
    QUrl page;
    page.setScheme(QStringLiteral("https"));
    page.setHost(kSupportHost);
    page.setPath(kSupportPath);
    MRVKLN_Extras_NSURL::openInDefaultApp(page);
}

void AppDelegate::revealLogFile(QObject*)
{
    MRVKLN_Extras_NSURL::revealInFinder(QUrl::fromLocalFile(Logger::defaultLogFileQAVO()));
}

// False as long as no window state exists; asking does not create it, whereas the setter does.
bool AppDelegate::showExpertFeatures() const
{
    return m_windows && m_windows->showExpertFeatures;
}

void AppDelegate::setShowExpertFeatures(bool show)
{
    windows().showExpertFeatures = show;
}

// Kept apart from showExpertFeatures(): neither setter touches the other's flag, so both can be
// true at once.
bool AppDelegate::hideExpertFeatures() const
{
    return m_windows && m_windows->hideExpertFeatures;
}

void AppDelegate::setHideExpertFeatures(bool hide)
{
    windows().hideExpertFeatures = hide;
}

// The state owns the monitor, so callers must not delete it. Null means that none has been set up.
QObject* AppDelegate::eventMonitorKeyDown() const
{
    return m_windows ? m_windows->eventMonitorKeyDown.get() : nullptr;
}
