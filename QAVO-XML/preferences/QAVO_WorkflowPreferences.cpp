/*
 * Builds the preferences window from a list of tab descriptions and removes tabs whose identifier
 * is not allowed. A page's object name is its identifier throughout: for pruning, for lookup and
 * for the selection saved in the defaults when the window hides and restored when it shows. The
 * window owns one undo stack, which a view inside it finds through undoStackFor().
 */
#include "QAVO_WorkflowPreferences.h"

#include "AppDelegate.h"
#include "QAVO_LocalizableStrings.h"
#include "QAVO_ServiceCodeLockPanel.h"
#include "QAVO_prefsEditableText.h"
#include "QAVO_prefsEffects.h"
#include "QAVO_prefsGeneral.h"
#include "QAVO_prefsHotFolder.h"
#include "QAVO_prefsOperationsWindow.h"
#include "QAVO_prefsPackages.h"
#include "QAVO_prefsServer.h"

#include "Defaults.h"

#include <QAction>
#include <QHideEvent>
#include <QMenu>
#include <QMenuBar>
#include <QShowEvent>
#include <QTabWidget>
#include <QUndoStack>
#include <QVBoxLayout>

const QString QAVO_WorkflowPreferences::kSelectedPaneKey = QStringLiteral("workflowPrefsPaneSelectedID");

namespace {

// Captures nothing but the page type: the page is created only when the window calls the maker,
// with the tab widget as parent.
template <class Tab>
QAVO_WorkflowPreferences::TabItem tab(const char* identifier, const char* label)
{
    return {QLatin1String(identifier), QLatin1String(label), [](QWidget* parent) -> QWidget* { return new Tab(parent); }};
}

} // namespace

// A new tab needs an entry both here and in defaultScene(); a page missing from this list is
// deleted again by pruneTabItems().
const QStringList& QAVO_WorkflowPreferences::allowedIdentifiers()
{
    static const QStringList identifiers = {QStringLiteral("General"),  QStringLiteral("Sitting"), QStringLiteral("Operations"),
                                            QStringLiteral("Packages"), QStringLiteral("EditText"), QStringLiteral("Effects"),
                                            QStringLiteral("Server")};
    return identifiers;
}

// The first string is the identifier, which is also saved as the selected tab, and the second is
// the label shown. They may differ, as with "EditText" and "Editable Text", so a label can change
// without losing the saved selection.
QList<QAVO_WorkflowPreferences::TabItem> QAVO_WorkflowPreferences::defaultScene()
{
    return {tab<QAVO_prefsGeneral>("General", "General"),
            tab<QAVO_prefsHotFolder>("Sitting", "Sitting"),
            tab<QAVO_prefsOperationsWindow>("Operations", "Operations"),
            tab<QAVO_prefsPackages>("Packages", "Packages"),
            tab<QAVO_prefsEditableText>("EditText", "Editable Text"),
            tab<QAVO_prefsEffects>("Effects", "Effects"),
            tab<QAVO_prefsServer>("Server", "Server")};
}

// Only registers makers and installs the strings; no window is created until the application asks
// for one.
void QAVO_WorkflowPreferences::install()
{
    AppDelegate::setPreferencesWindowMaker([]() -> QWidget* { return new QAVO_WorkflowPreferences; });
    QAVO_ServiceCodeLockPanel::install();
    QAVO_LocalizableStrings::install();
}

QAVO_WorkflowPreferences::QAVO_WorkflowPreferences(const QList<TabItem>& scene, QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("QAVO_WorkflowPreferences"));
    setWindowTitle(QStringLiteral("Preferences"));
    auto* layout = new QVBoxLayout(this);
    m_tabView = new QTabWidget(this);
    m_tabView->setObjectName(QStringLiteral("tabView"));
    layout->addWidget(m_tabView);
    for (const TabItem& item : scene) {
        // A description without a maker still gets an empty page, so the tab exists.
        QWidget* content = item.make ? item.make(m_tabView) : new QWidget(m_tabView);
        // Replaces any object name the page gave itself in its constructor, and must come before
        // pruneTabItems(), which compares these names.
        content->setObjectName(item.identifier);
        m_tabView->addTab(content, item.label);
    }
    pruneTabItems();

    m_undoStack = new QUndoStack(this);
    m_undoAction = m_undoStack->createUndoAction(this, QStringLiteral("Undo"));
    m_undoAction->setObjectName(QStringLiteral("undo:"));
    m_undoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redoAction = m_undoStack->createRedoAction(this, QStringLiteral("Redo"));
    m_redoAction->setObjectName(QStringLiteral("redo:"));
    m_redoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    for (QAction* action : {m_undoAction, m_redoAction}) {
        action->setShortcutContext(Qt::WindowShortcut);
        // Added to the window itself, so the shortcuts belong to it and not only to the menu.
        addAction(action);
    }
    // An Edit menu of the window's own: shown as a sheet the window blocks the station's menus, and
    // the station's Edit menu follows the window in front of it, not these steps.
    m_menuBar = new QMenuBar(this);
    m_menuBar->setObjectName(QStringLiteral("menuBarPreferences"));
    // Keeps the menu inside the window on platforms such as macOS, where it would otherwise move
    // to the system's menu bar.
    m_menuBar->setNativeMenuBar(false);
    QMenu* edit = m_menuBar->addMenu(QStringLiteral("Edit"));
    edit->setObjectName(QStringLiteral("menuEdit"));
    edit->addAction(m_undoAction);
    edit->addAction(m_redoAction);
    // The layout places the menu bar above its contents, outside the normal flow of widgets.
    layout->setMenuBar(m_menuBar);
    resize(920, 720);
}

QAVO_WorkflowPreferences::~QAVO_WorkflowPreferences() = default;

void QAVO_WorkflowPreferences::pruneTabItems()
{
    const QStringList& allowed = allowedIdentifiers();
    // Walk a copy: items go while walking.
    QList<QWidget*> pages;
    for (int i = 0; i < m_tabView->count(); ++i)
        pages.append(m_tabView->widget(i));
    for (QWidget* page : pages) {
        if (allowed.contains(page->objectName(), Qt::CaseSensitive))
            continue;
        m_tabView->removeTab(m_tabView->indexOf(page));
        // removeTab() only takes the page out of the tab widget and does not delete it.
        delete page;
    }
}

QStringList QAVO_WorkflowPreferences::tabIdentifiers() const
{
    QStringList identifiers;
    for (int i = 0; i < m_tabView->count(); ++i)
        identifiers.append(m_tabView->widget(i)->objectName());
    return identifiers;
}

QString QAVO_WorkflowPreferences::selectedIdentifier() const
{
    QWidget* page = m_tabView->currentWidget();
    // The null string means that there is no tab at all; rememberSelectedTab() tests for exactly
    // that.
    return page ? page->objectName() : QString();
}

QWidget* QAVO_WorkflowPreferences::tabContent(const QString& identifier) const
{
    for (int i = 0; i < m_tabView->count(); ++i)
        if (m_tabView->widget(i)->objectName() == identifier)
            return m_tabView->widget(i);
    return nullptr;
}

// Climbs from the view through its parents to the first preferences window, so a page needs no
// pointer to its window. The result is null for a null view or one outside such a window, and
// callers must expect that.
QUndoStack* QAVO_WorkflowPreferences::undoStackFor(const QWidget* view)
{
    for (const QWidget* widget = view; widget; widget = widget->parentWidget())
        if (auto* window = qobject_cast<const QAVO_WorkflowPreferences*>(widget))
            return window->undoStack();
    return nullptr;
}

// When nothing is saved, or the saved tab no longer exists, no entry matches and the current tab
// stays.
void QAVO_WorkflowPreferences::selectRememberedTab()
{
    const QString remembered = Defaults::standard().stringForKey(kSelectedPaneKey);
    for (int i = 0; i < m_tabView->count(); ++i) {
        if (m_tabView->widget(i)->objectName() == remembered) {
            m_tabView->setCurrentIndex(i);
            return;
        }
    }
}

void QAVO_WorkflowPreferences::rememberSelectedTab()
{
    const QString selected = selectedIdentifier();
    // With no tab selected the earlier saved value is kept and not overwritten.
    if (!selected.isNull())
        Defaults::standard().setString(kSelectedPaneKey, selected);
}

void QAVO_WorkflowPreferences::showEvent(QShowEvent* event)
{
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Going back to the saved tab then would undo a choice made since the window was
    // opened.
    if (!event->spontaneous())
        selectRememberedTab();
    QWidget::showEvent(event);
}

void QAVO_WorkflowPreferences::hideEvent(QHideEvent* event)
{
    // The selection is saved when the program hides or closes the window, not at each tab change.
    if (!event->spontaneous())
        rememberSelectedTab();
    QWidget::hideEvent(event);
}
