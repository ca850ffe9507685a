/*
 * Lists the job folder sets in a table and ties two pop-ups to the start-up and login options. The
 * sets come from QAVO_JobFolders, and the tab keeps the list it last read, so a click in a folder
 * cell can be traced to its row. A change to the whole list rebuilds the table, while a change
 * within one set updates only that set's path control. Each folder cell carries its set, which is
 * how the click handlers get from the sender to the data.
 */
#include "QAVO_prefsGeneral.h"

#include "PopUpButtonItem.h"
#include "QAVO_prefs_p.h"

#include "PartialPathControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QShowEvent>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

const QString QAVO_prefsGeneral::kStartupOptionKey = QStringLiteral("prefQavoStartupOption");
const QString QAVO_prefsGeneral::kLaunchOptionKey = QStringLiteral("prefQavoLaunchOption");

namespace {

const QString kFolderSetsKey = QStringLiteral("folderSets");

// The description is the visible text and the title is kept as item data. The stored setting is
// the item's index, so the order of the items is part of its meaning.
void fill(QComboBox* popup, const QList<PopUpButtonItem>& items)
{
    for (const PopUpButtonItem& item : items)
        popup->addItem(item.description(), item.title());
}

} // namespace

QList<PopUpButtonItem> QAVO_prefsGeneral::startupOptions()
{
    // Position is what gets saved: 0 is normal, 1 starts a sitting, 2 previews images. Reordering
    // would give settings already stored another meaning, so new options belong at the end.
    return {PopUpButtonItem::itemWithString(QStringLiteral("startupNormal")),
            PopUpButtonItem::itemWithString(QStringLiteral("startupStartSitting")),
            PopUpButtonItem::itemWithString(QStringLiteral("startupPreviewImages"))};
}

QList<PopUpButtonItem> QAVO_prefsGeneral::launchOptions()
{
    // Saved by position as well: 0 for manual, 1 for at login.
    return {PopUpButtonItem::itemWithString(QStringLiteral("launchManually")),
            PopUpButtonItem::itemWithString(QStringLiteral("launchAtLogin"))};
}

QAVO_prefsGeneral::QAVO_prefsGeneral(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Job folders (double-click a folder to change it):"), this));
    m_tableViewJobFolders = new QTableWidget(0, 3, this);
    m_tableViewJobFolders->setObjectName(QStringLiteral("tableViewJobFolders"));
    m_tableViewJobFolders->setHorizontalHeaderLabels({QStringLiteral("Name"), QStringLiteral("Folder"), QStringLiteral("Enabled")});
    m_tableViewJobFolders->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableViewJobFolders->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableViewJobFolders->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableViewJobFolders->verticalHeader()->hide();
    m_tableViewJobFolders->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_tableViewJobFolders->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tableViewJobFolders->horizontalHeader()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    layout->addWidget(m_tableViewJobFolders, 1);

    auto* form = new QFormLayout;
    m_popupStartup = new QComboBox(this);
    m_popupStartup->setObjectName(QStringLiteral("popupStartupOption"));
    fill(m_popupStartup, startupOptions());
    // Bound only after filling, because an index is checked against the item count and an empty
    // pop-up would show no selection for any stored value.
    QAVO_prefs::bindSelectedIndex(m_popupStartup, kStartupOptionKey);
    form->addRow(QStringLiteral("At start-up:"), m_popupStartup);
    m_popupLaunch = new QComboBox(this);
    m_popupLaunch->setObjectName(QStringLiteral("popupLaunchOption"));
    fill(m_popupLaunch, launchOptions());
    QAVO_prefs::bindSelectedIndex(m_popupLaunch, kLaunchOptionKey);
    form->addRow(QStringLiteral("At login:"), m_popupLaunch);
    layout->addLayout(form);

    // The class-level list of job folder sets, followed for as long as the tab lives.
    connect(QAVO_JobFolders::classObject(), &QAVO_FolderSetNotifier::didChangeValueForKey, this, [this](const QString& key) {
        // Other keys of the notifier do not concern the list and cause no rebuild.
        if (key == kFolderSetsKey)
            reloadJobFolders();
    });
    reloadJobFolders();
}

QAVO_prefsGeneral::~QAVO_prefsGeneral() = default;

void QAVO_prefsGeneral::reloadJobFolders()
{
    // Kept as a member so that performClick searches the same list, in the same order, as the rows
    // on screen.
    m_arrangedObjects = QAVO_JobFolders::folderSets();
    QTableWidget* table = m_tableViewJobFolders;
    table->clearContents();
    table->setRowCount(int(m_arrangedObjects.size()));
    for (int row = 0; row < m_arrangedObjects.size(); ++row) {
        QAVO_JobFolders set = m_arrangedObjects.at(row);
        auto* name = new QTableWidgetItem(set.name());
        table->setItem(row, 0, name);

        auto* cell = new QAVO_TableCellView;
        cell->setObjectValue(set);
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(2, 0, 2, 0);
        // The path control must stay a direct child of the cell: both click handlers find the set
        // through its parentWidget.
        auto* path = new PartialPathControl(cell);
        path->setObjectName(QStringLiteral("pathControl"));
        path->setMaxComponentCount(4);
        path->setObjectValue(set.URL());
        cellLayout->addWidget(path);
        connect(path, &PartialPathControl::clicked, this, [this, path] { performClick(path); });
        connect(path, &PartialPathControl::doubleClicked, this, [this, path] { performDoubleClick(path); });
        // The folder chosen for the set shows at once.
        connect(set.notifier(), &QAVO_FolderSetNotifier::didChangeValueForKey, path, [path, set] { path->setObjectValue(set.URL()); });
        // A folder on a network share tells whether its host answers.
        if (set.isRemoteVolume()) {
            auto* status = new QToolButton(cell);
            status->setObjectName(QStringLiteral("buttonNetworkStatus"));
            status->setIcon(QIcon::fromTheme(QStringLiteral("network-server")));
            status->setToolTip(QStringLiteral("Network Status"));
            cellLayout->addWidget(status);
            // The button is a child of the cell, so the captured pointer is valid whenever the
            // button can be clicked.
            connect(status, &QToolButton::clicked, this, [set, cell]() mutable { set.showNetworkStatus(cell); });
        }
        table->setCellWidget(row, 1, cell);

        auto* enabled = new QCheckBox(table);
        // Set before the connection is made, so that filling the table does not call setEnabled.
        enabled->setChecked(set.enabled());
        connect(enabled, &QCheckBox::toggled, this, [set](bool on) mutable { set.setEnabled(on); });
        table->setCellWidget(row, 2, enabled);
    }
}

void QAVO_prefsGeneral::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each showing starts with no row selected, whatever was selected when the tab was hidden.
    m_tableViewJobFolders->clearSelection();
}

void QAVO_prefsGeneral::performClick(QObject* sender)
{
    auto* path = qobject_cast<PartialPathControl*>(sender);
    // A sender that is no path control, or one outside a folder cell, gives null here and the
    // click does nothing.
    auto* cell = path ? qobject_cast<QAVO_TableCellView*>(path->parentWidget()) : nullptr;
    if (!cell || !cell->objectValue())
        return;
    for (int row = 0; row < m_arrangedObjects.size(); ++row) {
        // A click on the cell's own widget does not select the row by itself, so the row is found
        // by the identity of the set. If the set is no longer in the list, the selection stays.
        if (m_arrangedObjects.at(row).isSameObject(*cell->objectValue())) {
            m_tableViewJobFolders->selectRow(row);
            return;
        }
    }
}

void QAVO_prefsGeneral::performDoubleClick(QObject* sender)
{
    auto* path = qobject_cast<PartialPathControl*>(sender);
    auto* cell = path ? qobject_cast<QAVO_TableCellView*>(path->parentWidget()) : nullptr;
    if (!cell || !cell->objectValue())
        return;
    // Nothing is refreshed here: the new folder reaches the path control through the set's
    // notifier, connected in reloadJobFolders.
    cell->objectValue()->choose(path);
}
