/*
 * Shows a template's layers in a two-column table and keeps the table in step with the template.
 * The constructor builds the widgets once; setTemplate swaps the template and its change
 * connection, and both that call and a change of the "layers" key end in reload, which rebuilds
 * the rows from scratch. The revert button takes a separate path: it climbs the parent widgets and
 * hands the request to the outermost workflow controller.
 */
#include "TemplateLayersViewController.h"

#include "QAVO_DocumentListModel.h"
#include "QAVO_Template.h"
#include "TemplateLayersView.h"
#include "WorkflowViewControllerQV.h"

#include "Logger.h"

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TemplateLayersViewController::TemplateLayersViewController(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TemplateLayersViewController"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_view = new TemplateLayersView(this);
    m_view->setCustomVC(this);
    outer->addWidget(m_view);
    // This layout sits on m_view, not on the controller, so the table and button belong to the
    // inner view, which the outer layout stretches over the whole panel.
    auto* layout = new QVBoxLayout(m_view);
    m_tableView = new QTableWidget(0, 2, m_view);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setHorizontalHeaderLabels({QStringLiteral("Layer"), QStringLiteral("Name")});
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->verticalHeader()->hide();
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(m_tableView, 1);
    auto* revert = new QPushButton(QStringLiteral("Revert to Saved"), m_view);
    revert->setObjectName(QStringLiteral("buttonRevertTemplate"));
    connect(revert, &QPushButton::clicked, this, &TemplateLayersViewController::revertTemplate);
    layout->addWidget(revert, 0, Qt::AlignRight);
}

TemplateLayersViewController::~TemplateLayersViewController()
{
    disconnect(m_templateConnection);
}

void TemplateLayersViewController::setTemplate(const QAVO_TemplatePtr& templateObject)
{
    // The old connection goes first; otherwise a template no longer shown would still trigger
    // reload. On the first call the connection is empty and disconnect does nothing.
    disconnect(m_templateConnection);
    m_template = templateObject;
    if (templateObject) {
        m_templateConnection = connect(templateObject.get(), &QAVO_XML_object::didChangeValueForKey, this, [this](const QString& key) {
            if (key == QLatin1String("layers"))
                reload();
        });
    }
    reload();
}

void TemplateLayersViewController::reload()
{
    // No template counts as an empty list, which clears the table.
    const QList<QAVO_TemplatePtr> layers = m_template ? m_template->layers() : QList<QAVO_TemplatePtr>();
    m_tableView->setRowCount(int(layers.size()));
    for (qsizetype row = 0; row < layers.size(); ++row) {
        // Rows run opposite to the list: with three layers, row 0 takes index 2 and row 2 takes
        // index 0.
        const QAVO_TemplatePtr& layer = layers.at(layers.size() - 1 - row);
        m_tableView->setItem(int(row), 0, new QTableWidgetItem(layer->type()));
        const QString name = layer->name();
        auto* item = new QTableWidgetItem(name.isEmpty() ? QAVO_DocumentListModel::kMissingName : name);
        if (name.isEmpty())
            item->setForeground(Qt::red);
        m_tableView->setItem(int(row), 1, item);
    }
}

void TemplateLayersViewController::revertTemplate()
{
    QWidget* child = this;
    WorkflowViewControllerQV* topmost = nullptr;
    // The walk goes on past the first match, so a workflow controller found higher up replaces the
    // one before it.
    for (QWidget* parent = parentWidget(); parent; parent = parent->parentWidget()) {
        Logger::error(QStringLiteral("found parent %1 of %2").arg(parent->metaObject()->className(), child->metaObject()->className()));
        if (auto* workflow = qobject_cast<WorkflowViewControllerQV*>(parent))
            topmost = workflow;
        child = parent;
    }
    if (topmost)
        topmost->revertToSaved();
    else
        revertToSaved();
}

void TemplateLayersViewController::revertToSaved() {}
