/*
 * Hosts the package buttons and the print canvas as tabs made by QAVO_Storyboard and tells them
 * apart by an identifier stored as a property on each page, so lookups still work when tabs come,
 * go or change index. The constructor builds the tabs, then follows the user default that hides
 * the canvas tab. Showing the pane restores the selected tab from the user defaults, and hiding it
 * saves the tab.
 */
#include "PackageCanvasTabViewController.h"

#include "QAVO_Storyboard.h"

#include "Defaults.h"

#include <QHideEvent>
#include <QLayout>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

const QString PackageCanvasTabViewController::kStoryboardName = QStringLiteral("PackageButtons");
const QString PackageCanvasTabViewController::kPackageButtonsSceneName = QStringLiteral("PackageButtonsViewController");
const QString PackageCanvasTabViewController::kPrintCanvasSceneName = QStringLiteral("PrintCanvasViewController");
const QString PackageCanvasTabViewController::kPackagesIdentifier = QStringLiteral("packages");
const QString PackageCanvasTabViewController::kCanvasIdentifier = QStringLiteral("canvas");
const QString PackageCanvasTabViewController::kHideCanvasTabKey = QStringLiteral("prefOperationsWindowHideCanvasTab");
const QString PackageCanvasTabViewController::kSelectedPaneKey = QStringLiteral("workflowPkgCanvasPaneSelectedID");

namespace {

// The tab's identifier travels with its page.
const char* const kIdentifierProperty = "tabViewItemIdentifier";

} // namespace

PackageCanvasTabViewController::PackageCanvasTabViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PackageCanvasTabViewController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    layout->addWidget(m_tabs);
    const struct
    {
        QString scene, title, identifier;
    } scenes[] = {{kPackageButtonsSceneName, QStringLiteral("Packages"), kPackagesIdentifier},
                  {kPrintCanvasSceneName, QStringLiteral("Print"), kCanvasIdentifier}};
    // A scene that yields no child is skipped, so an index alone does not tell which tab is which.
    for (const auto& scene : scenes) {
        if (QWidget* child = QAVO_Storyboard::instantiateInitialController(scene.scene)) {
            child->setProperty(kIdentifierProperty, scene.identifier);
            m_tabs->addTab(child, scene.title);
        }
    }
    // Showing the canvas lays the column out again at once.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // With no tab left the index is -1, whose identifier is null, so this returns as well.
        if (tabViewItemIdentifier(index) != kCanvasIdentifier)
            return;
        if (QWidget* column = parentWidget(); column && column->layout())
            column->layout()->activate();
    });
    const auto followHide = [this] { setHideCanvasTab(Defaults::standard().boolForKey(kHideCanvasTabKey)); };
    Defaults::standard().observe(kHideCanvasTabKey, this, [followHide](const QVariant&) { followHide(); });
    // The observer covers later changes; this call applies the value already stored, once the tabs
    // exist to be removed.
    followHide();
}

PackageCanvasTabViewController::~PackageCanvasTabViewController() = default;

QList<QWidget*> PackageCanvasTabViewController::childViewControllers() const
{
    QList<QWidget*> children;
    for (int i = 0; i < m_tabs->count(); ++i)
        children.append(m_tabs->widget(i));
    return children;
}

int PackageCanvasTabViewController::tabViewItemCount() const
{
    return m_tabs->count();
}

int PackageCanvasTabViewController::selectedTabViewItemIndex() const
{
    return m_tabs->currentIndex();
}

void PackageCanvasTabViewController::setSelectedTabViewItemIndex(int index)
{
    if (index >= 0 && index < m_tabs->count())
        m_tabs->setCurrentIndex(index);
}

QString PackageCanvasTabViewController::tabViewItemIdentifier(int index) const
{
    QWidget* page = index >= 0 && index < m_tabs->count() ? m_tabs->widget(index) : nullptr;
    return page ? page->property(kIdentifierProperty).toString() : QString();
}

QStringList PackageCanvasTabViewController::tabViewItemIdentifiers() const
{
    QStringList identifiers;
    for (int i = 0; i < m_tabs->count(); ++i)
        identifiers.append(tabViewItemIdentifier(i));
    return identifiers;
}

// Repeated calls with the same value leave the tabs alone: a second hide finds no canvas tab, and
// a second show finds the page already in place.
void PackageCanvasTabViewController::setHideCanvasTab(bool hide)
{
    m_hideCanvasTab = hide;
    if (hide) {
        for (int i = 0; i < m_tabs->count(); ++i) {
            if (tabViewItemIdentifier(i) == kCanvasIdentifier) {
                // Page and title are saved before removeTab(), which takes the page out without
                // deleting it; the title goes with the tab.
                m_canvasTabViewItem = m_tabs->widget(i);
                m_canvasTabTitle = m_tabs->tabText(i);
                m_tabs->removeTab(i);
                break;
            }
        }
        return;
    }
    // The pointer is null if the canvas was never removed or its page has been destroyed since.
    if (m_canvasTabViewItem && m_tabs->indexOf(m_canvasTabViewItem) < 0)
        m_tabs->addTab(m_canvasTabViewItem, m_canvasTabTitle);
}

void PackageCanvasTabViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, such as restoring a minimised window, and
    // must not undo the tab the user has selected.
    if (event->spontaneous())
        return;
    // A remembered tab that is absent, such as a hidden canvas, leaves the current selection
    // alone.
    const QString remembered = Defaults::standard().stringForKey(kSelectedPaneKey);
    for (int i = 0; i < m_tabs->count(); ++i) {
        if (!remembered.isEmpty() && tabViewItemIdentifier(i) == remembered) {
            m_tabs->setCurrentIndex(i);
            return;
        }
    }
}

void PackageCanvasTabViewController::hideEvent(QHideEvent* event)
{
    // Saved as an identifier, not an index, because tabs can be missing or change place; without
    // tabs the last saved choice stays.
    if (!event->spontaneous() && m_tabs->currentIndex() >= 0)
        Defaults::standard().setString(kSelectedPaneKey, tabViewItemIdentifier(m_tabs->currentIndex()));
    QWidget::hideEvent(event);
}
