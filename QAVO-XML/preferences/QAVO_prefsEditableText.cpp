/*
 * Shows the shared list of editable texts as a two-column table and turns edits and button presses
 * into calls on QAVO_EditableText. The table is only a view: adding and removing change a fetched
 * list and hand it back whole, and the rows are refilled when the list's change notification
 * arrives. An edited text goes straight to the store under the key in its row. Saving and loading
 * first ask for a file, then do the work after a short delay on the main queue.
 */
#include "QAVO_prefsEditableText.h"

#include "QAVO.h"
#include "QAVO_EditableText.h"

#include "Logger.h"
#include "MRVKLN_NSDateAdditions.h"
#include "MRVKLN_NSObjectOpenSave.h"
#include "MRVKLN_Timer.h"

#include "Uti.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QUrl savedEditableTextFolder()
{
    const QUrl folder = QAVO::qavoDirectorySavedEditableText();
    // An empty URL stands for a folder that does not exist; both file dialogs then leave out the
    // starting directory.
    return QFileInfo(folder.toLocalFile()).isDir() ? folder : QUrl();
}

} // namespace

QAVO_prefsEditableText::QAVO_prefsEditableText(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    m_tableView = new QTableWidget(0, 2, this);
    m_tableView->setObjectName(QStringLiteral("tableView"));
    m_tableView->setHorizontalHeaderLabels({QStringLiteral("Key"), QStringLiteral("Text")});
    m_tableView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
    m_tableView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    m_tableView->verticalHeader()->hide();
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(m_tableView, 1);
    connect(m_tableView, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // Filling the table emits itemChanged too, so without the flag each refill would write
        // every text back to the store. Column 0 holds the key, which is no text to store.
        if (m_reloading || item->column() != 1)
            return;
        const QString key = m_tableView->item(item->row(), 0)->text();
        QAVO_EditableText::setEditableText(item->text(), key);
    });

    auto* buttons = new QHBoxLayout;
    const auto addButton = [&](const QString& title, const QString& name, void (QAVO_prefsEditableText::*action)()) {
        auto* button = new QPushButton(title, this);
        button->setObjectName(name);
        connect(button, &QPushButton::clicked, this, action);
        buttons->addWidget(button);
    };
    addButton(QStringLiteral("+"), QStringLiteral("buttonAdd"), &QAVO_prefsEditableText::addEditableText);
    addButton(QStringLiteral("−"), QStringLiteral("buttonRemove"), &QAVO_prefsEditableText::removeEditableText);
    buttons->addStretch();
    addButton(QStringLiteral("Load…"), QStringLiteral("buttonLoad"), &QAVO_prefsEditableText::loadEditableText);
    addButton(QStringLiteral("Save…"), QStringLiteral("buttonSave"), &QAVO_prefsEditableText::saveEditableText);
    layout->addLayout(buttons);

    // Only a change of the whole list rebuilds the rows; a notification for another key leaves the
    // table as it is.
    connect(QAVO_EditableText::classObject(), &QAVO_EditableText::didChangeValueForKey, this, [this](const QString& key) {
        if (key == QAVO_EditableText::kObjectsKey)
            reload();
    });
    reload();
}

QAVO_prefsEditableText::~QAVO_prefsEditableText() = default;

void QAVO_prefsEditableText::reload()
{
    // Raised before the first setItem and lowered after the last, so the itemChanged handler can
    // tell a refill from typing.
    m_reloading = true;
    const QList<QAVO_EditableTextPtr> objects = QAVO_EditableText::editableTextObjects();
    m_tableView->setRowCount(int(objects.size()));
    for (int row = 0; row < objects.size(); ++row) {
        auto* key = new QTableWidgetItem(objects.at(row)->key());
        // The key must stay read-only, because the edit handler uses it to tell which text to
        // store.
        key->setFlags(key->flags() & ~Qt::ItemIsEditable);
        m_tableView->setItem(row, 0, key);
        // The table owns its items and deletes the one that setItem replaces, so repeated refills
        // do not pile up.
        m_tableView->setItem(row, 1, new QTableWidgetItem(objects.at(row)->value()));
    }
    m_reloading = false;
}

QString QAVO_prefsEditableText::proposedFileName(const QDateTime& now)
{
    return QStringLiteral("QAVO_EditText_") + MRVKLN_NSDateAdditions::stringWithUTSFormat(now, QStringLiteral("y-MM-dd_HHmmss"));
}

void QAVO_prefsEditableText::saveEditableText()
{
    QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kMessageKey, QStringLiteral("Choose a location to save")},
        {MRVKLN_NSObjectOpenSave::kNameFieldStringValueKey, proposedFileName(QDateTime::currentDateTime())},
        {MRVKLN_NSObjectOpenSave::kCanSelectHiddenExtensionKey, true},
        {MRVKLN_NSObjectOpenSave::kCanCreateDirectoriesKey, true},
        {MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey, QStringList{Uti::kPropertyList}},
    };
    if (const QUrl folder = savedEditableTextFolder(); !folder.isEmpty())
        options.insert(MRVKLN_NSObjectOpenSave::kDirectoryURLKey, folder);
    // Not attached to a window: the receiver is no widget.
    MRVKLN_NSObjectOpenSave::savePanelWithOptions(nullptr, options, [](QFileDialog* panel, qint64 response) {
        // A cancelled dialog, a missing panel or an empty selection ends here with nothing
        // written.
        if (response != MRVKLN_NSObjectOpenSave::kModalResponseOK || !panel || panel->selectedUrls().isEmpty())
            return;
        const QUrl url = panel->selectedUrls().first();
        Logger::error(QStringLiteral("got a YES! to save at %1").arg(Logger::escaped(url.toString())));
        // The block runs 0.25 s later and holds its own copy of the URL, so it needs neither the
        // panel nor this tab by then.
        MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(kFileOperationDelay, [url] { QAVO_EditableText::saveToURL(url); });
    });
}

void QAVO_prefsEditableText::loadEditableText()
{
    QVariantMap options{
        {MRVKLN_NSObjectOpenSave::kMessageKey, QStringLiteral("Choose a 'Saved EditableText' file to load")},
        {MRVKLN_NSObjectOpenSave::kAllowedFileTypesKey, QStringList{Uti::kPropertyList}},
    };
    if (const QUrl folder = savedEditableTextFolder(); !folder.isEmpty())
        options.insert(MRVKLN_NSObjectOpenSave::kDirectoryURLKey, folder);
    MRVKLN_NSObjectOpenSave::openPanelWithOptions(this, options, [](QFileDialog* panel, qint64 response) {
        // Only a confirmed choice goes on to load; otherwise the present set stays.
        if (response != MRVKLN_NSObjectOpenSave::kModalResponseOK || !panel || panel->selectedUrls().isEmpty())
            return;
        const QUrl url = panel->selectedUrls().first();
        Logger::error(QStringLiteral("got a YES! to load from %1").arg(Logger::escaped(url.toString())));
        MRVKLN_Timer::afterDelayOnMainQueuePerformBlock(kFileOperationDelay, [url] { QAVO_EditableText::loadFromURL(url); });
    });
}

void QAVO_prefsEditableText::addEditableText()
{
    QList<QAVO_EditableTextPtr> objects = QAVO_EditableText::editableTextObjects();
    // The new key is one above the highest numeric key: "1", "2", "7" and "abc" give "8", leaving
    // the gap at 3 unfilled. With no numeric key, or only negative ones, the start value 0 gives
    // "1".
    qint64 highest = 0;
    for (const QAVO_EditableTextPtr& object : std::as_const(objects)) {
        bool numeric = false;
        const qint64 number = object->key().toLongLong(&numeric);
        if (numeric)
            highest = std::max(highest, number);
    }
    objects.append(std::make_shared<QAVO_EditableText>(QString::number(highest + 1)));
    // The table is not touched here; the new row appears through the notification that calls
    // reload.
    QAVO_EditableText::setEditableTextObjects(objects);
}

void QAVO_prefsEditableText::removeEditableText()
{
    // Keys are gathered before the list changes, since a refill would give the selected row
    // numbers other contents.
    QSet<QString> removed;
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows())
        removed.insert(m_tableView->item(index.row(), 0)->text());
    // With no row selected the list is not set again.
    if (removed.isEmpty())
        return;
    QList<QAVO_EditableTextPtr> objects = QAVO_EditableText::editableTextObjects();
    // Matching goes by key and not by row, so objects sharing a selected key are all removed.
    objects.removeIf([&removed](const QAVO_EditableTextPtr& object) { return removed.contains(object->key()); });
    QAVO_EditableText::setEditableTextObjects(objects);
}
