#include "PackageCanvasTabViewController.h"

#include "QAVO_Storyboard.h"

#include <QTabWidget>
#include <QVBoxLayout>

const QString PackageCanvasTabViewController::kStoryboardName = QStringLiteral("PackageButtons");
const QString PackageCanvasTabViewController::kPackageButtonsSceneName = QStringLiteral("PackageButtonsViewController");
const QString PackageCanvasTabViewController::kPrintCanvasSceneName = QStringLiteral("PrintCanvasViewController");

PackageCanvasTabViewController::PackageCanvasTabViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("PackageCanvasTabViewController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(true);
    layout->addWidget(m_tabs);
    const QList<std::pair<QString, QString>> scenes = {{kPackageButtonsSceneName, QStringLiteral("Packages")},
                                                       {kPrintCanvasSceneName, QStringLiteral("Print")}};
    for (const auto& [scene, title] : scenes) {
        if (QWidget* child = QAVO_Storyboard::instantiateInitialController(scene))
            m_tabs->addTab(child, title);
    }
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
