// The template area's tables: the layers table (top-down, with row drags that reorder the layers),
// and the optional templates and packages tables with their lists and context menus.
#include "EditorTemplateViewController.h"

#include "Logger.h"
#include "MRVKLN_FileEvent.h"
#include "QAVO.h"
#include "QAVO_Package.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorView2.h"
#include "QAVO_TemplateFileCommands.h"
#include "QAVO_TemplateSaveCheck.h"

#include "Defaults.h"
#include "DispatchQueue.h"
#include "Uti.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QTableView>

#include <algorithm>

namespace {

// At most this many files of a templates folder are read, and a row payload holds this much text.
constexpr qsizetype kMaxListedTemplates = 10000;
// Checked before the payload is split, so an oversized drop is refused without being parsed.
constexpr qsizetype kMaxRowPayloadBytes = 64 * 1024;

// Both models take their column count from this list. In the layers table, column 0 ("name") shows
// the layer's type and column 1 ("type") its name, as the headers there say.
const QStringList kColumns{QStringLiteral("name"), QStringLiteral("type")};

// The green status dot of a row ("NSStatusAvailable").
QIcon statusAvailableIcon()
{
    // Drawn on the first call and then shared by the rows of every table. A QPixmap needs the
    // running application object, so this must not become a namespace-level constant.
    static const QIcon icon = [] {
        QPixmap dot(12, 12);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(52, 199, 89));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(1, 1, 10, 10);
        return QIcon(dot);
    }();
    return icon;
}

QCollator& fileNameCollator()
{
    // One collator per thread: the folder watch sorts off the main thread while packages() sorts
    // for the table, and a QCollator must not be shared between threads. Numeric mode puts "Photo
    // 2" before "Photo 10", and the fixed locale keeps the order independent of the system's
    // language.
    static thread_local QCollator collator = [] {
        QCollator made{QLocale(QLocale::English, QLocale::UnitedStates)};
        made.setNumericMode(true);
        made.setCaseSensitivity(Qt::CaseInsensitive);
        return made;
    }();
    return collator;
}

// An object without a local file yields an empty name, so it sorts first and fails any non-empty
// package filter.
QString tableFileNameOf(const QAVO_XML_object& object)
{
    return object.documentURL().isLocalFile() ? object.documentURL().fileName() : QString();
}

} // namespace

// The layers of the current template, last layer first.
class EditorTemplateViewController::LayersModel : public QAbstractTableModel
{
public:
    explicit LayersModel(EditorTemplateViewController* owner) : QAbstractTableModel(owner), m_owner(owner) {}

    // A flat table: a valid parent is a cell, and cells have no children. The count is read live
    // from the template, so a change in its layers must be followed by reload().
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : m_owner->countTemplateLayers(); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(kColumns.size()); }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= kColumns.size())
            return {};
        return section == 0 ? QStringLiteral("Type") : QStringLiteral("Name");
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // Null when no template is shown or the row is out of range; the cell then stays blank.
        const QAVO_TemplatePtr layer = m_owner->templateLayerForRow(index.row());
        if (!layer)
            return {};
        if (kColumns.value(index.column()) == QLatin1String("name")) {
            if (role == Qt::DisplayRole)
                return QAVO_Template::stringForLayerType(layer->layerType());
            if (role == Qt::DecorationRole)
                return statusAvailableIcon();
            return {};
        }
        const QString name = layer->name();
        if (role == Qt::DisplayRole)
            return name.isEmpty() ? QStringLiteral("<missing>") : name;
        if (role == Qt::ForegroundRole)
            return QBrush(name.isEmpty() ? Qt::red : Qt::black);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        // Rows can be dragged but do not take drops themselves. Only the invalid root index does,
        // so a drop lands between rows or below the last one.
        const Qt::ItemFlags base = QAbstractTableModel::flags(index);
        return index.isValid() ? base | Qt::ItemIsDragEnabled : base | Qt::ItemIsDropEnabled;
    }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override { return {EditorTemplateViewController::kLayerIndexType}; }
    QMimeData* mimeData(const QModelIndexList& indexes) const override
    {
        // The view passes one index per selected cell, so a fully selected row arrives twice, once
        // for each column. Each row is kept once, and sorting makes the payload independent of the
        // order of selection.
        QList<int> rows;
        for (const QModelIndex& index : indexes)
            if (!rows.contains(index.row()))
                rows.append(index.row());
        std::sort(rows.begin(), rows.end());
        return m_owner->mimeDataForRows(rows);
    }
    // Dropped on a row: the drop goes above it.
    static int dropRow(int row, const QModelIndex& parent, int count) { return row >= 0 ? row : parent.isValid() ? parent.row() : count; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const override
    {
        // A row of -1 with an invalid parent means the empty area below the rows; it becomes the
        // row count, one past the last row.
        return m_owner->validateDrop(data, dropRow(row, parent, rowCount({})));
    }
    bool dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) override
    {
        // No rows are moved in the model here. The new order is written as z levels by acceptDrop,
        // and its callback then resets the table.
        return m_owner->acceptDrop(data, dropRow(row, parent, rowCount({})));
    }
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    // Not owned; the controller is this model's QObject parent and deletes it.
    EditorTemplateViewController* m_owner;
};

// The templates or the packages of the area's own lists.
class EditorTemplateViewController::ObjectsModel : public QAbstractTableModel
{
public:
    using Rows = std::function<QList<QAVO_XML_objectPtr>()>;
    // The supplier is called only by reload(), so the table stays empty until the first reload.
    ObjectsModel(EditorTemplateViewController* owner, Rows rows) : QAbstractTableModel(owner), m_rows(std::move(rows)) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(m_shown.size()); }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(kColumns.size()); }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= kColumns.size())
            return {};
        return section == 0 ? QStringLiteral("File") : QStringLiteral("Name");
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        // value() gives null for a row outside the snapshot, which leaves the cell blank.
        const QAVO_XML_objectPtr object = m_shown.value(index.row());
        if (!object)
            return {};
        if (index.column() == 0) {
            // Only the last suffix is cut: "a.b.xml" is shown as "a.b".
            if (role == Qt::DisplayRole)
                return QFileInfo(tableFileNameOf(*object)).completeBaseName();
            if (role == Qt::DecorationRole)
                return statusAvailableIcon();
            return {};
        }
        const QString name = object->name();
        if (role == Qt::DisplayRole)
            return name.isEmpty() ? QStringLiteral("<missing>") : name;
        if (role == Qt::ForegroundRole)
            return QBrush(name.isEmpty() ? Qt::red : Qt::black);
        return {};
    }
    QAVO_XML_objectPtr objectAt(int row) const { return m_shown.value(row); }
    QList<QAVO_XML_objectPtr> shown() const { return m_shown; }
    void reload()
    {
        beginResetModel();
        // The supplier must run between the begin and end calls, since the row count may change
        // with it.
        m_shown = m_rows();
        endResetModel();
    }

private:
    Rows m_rows;
    // The rows as of the last reload. The view's row numbers refer to this list, so the source may
    // change in between without upsetting the view.
    QList<QAVO_XML_objectPtr> m_shown;
};

// Builds models, connections and the shared menu for whichever tables exist; a null table is
// skipped. A second call would repeat the connections and build another menu.
void EditorTemplateViewController::setUpTables()
{
    if (m_tableLayers) {
        m_layersModel = new LayersModel(this);
        m_tableLayers->setModel(m_layersModel);
        // Must come after setModel, which gives the view a new selection model; a connection to
        // the earlier one would miss every change.
        connect(m_tableLayers->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            // Set while this class itself resets or selects rows, so that those changes are not
            // taken for a choice by the user.
            if (m_selectingRows)
                return;
            QList<int> rows;
            for (const QModelIndex& index : m_tableLayers->selectionModel()->selectedRows())
                rows.append(index.row());
            // selectedRows() promises no order, so the rows are sorted to pass the layers on from
            // top to bottom.
            std::sort(rows.begin(), rows.end());
            layersSelectionProposed(rows);
        });
        connect(m_tableLayers, &QTableView::customContextMenuRequested, this, [this](const QPoint& position) {
            // For a table view the position is in viewport coordinates, so it is mapped from the
            // viewport and not from the table, whose headers would shift the menu.
            if (m_layersMenu)
                m_layersMenu->popup(m_tableLayers->viewport()->mapToGlobal(position));
        });
    }
    auto tableMenu = [this](QTableView* table) {
        connect(table, &QTableView::customContextMenuRequested, this, [this, table](const QPoint& position) { showTableContextMenu(table, position); });
    };
    if (m_tableTemplates) {
        m_templatesModel = new ObjectsModel(this, [this] {
            QList<QAVO_XML_objectPtr> rows;
            for (const QAVO_TemplatePtr& shown : std::as_const(m_templates))
                rows.append(shown);
            return rows;
        });
        m_tableTemplates->setModel(m_templatesModel);
        connect(m_tableTemplates->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            if (m_selectingRows)
                return;
            QList<int> rows;
            for (const QModelIndex& index : m_tableTemplates->selectionModel()->selectedRows())
                rows.append(index.row());
            templatesSelectionProposed(rows);
        });
        tableMenu(m_tableTemplates);
        // Comes after the model is set. The rows arrive later, when the watch's block has read the
        // folder and posted its list to the main queue.
        changeInputFilePath(QAVO::qavoDirectoryTemplates().toLocalFile());
    }
    if (m_tablePackages) {
        m_packagesModel = new ObjectsModel(this, [this] {
            QList<QAVO_XML_objectPtr> rows;
            for (const QAVO_PackagePtr& package : packages())
                rows.append(package);
            return rows;
        });
        m_tablePackages->setModel(m_packagesModel);
        connect(m_tablePackages->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
            const QModelIndexList rows = m_tablePackages->selectionModel()->selectedRows();
            if (rows.size() == 1)
                selectPackageAtIndex(rows.first().row());
        });
        tableMenu(m_tablePackages);
        // The packages come from the shell's live catalogue, changed on the main thread only.
        connect(QAVO::classObject(), &QAVO::didChangeValueForKey, this, [this](const QString& key) {
            // The signal reports other keys of the shell too; only this one affects the table.
            if (key == QLatin1String("packagesInQavoDirectory"))
                reloadPackagesTable();
        });
        // The signal only tells of later changes, so the first fill is done by hand.
        reloadPackagesTable();
    }
    if (m_tableTemplates || m_tablePackages) {
        // One menu serves both tables; showTableContextMenu retitles it for the clicked rows each
        // time before it opens.
        m_tableMenu = new QMenu(this);
        m_tableMenu->setObjectName(QStringLiteral("menuContextTableViewTemplates"));
        QAction* reveal = m_tableMenu->addAction(QStringLiteral("Reveal in Finder …"));
        reveal->setProperty("action", QAVO_TemplateFileCommands::kRevealAction);
        connect(reveal, &QAction::triggered, this, [this, reveal] { revealInFinder(reveal); });
        QAction* trash = m_tableMenu->addAction(QStringLiteral("Move to the Trash …"));
        trash->setProperty("action", QAVO_TemplateFileCommands::kMoveToTrashAction);
        connect(trash, &QAction::triggered, this, [this, trash] { moveToTrash(trash); });
    }
}

// The model holds no layers of its own, so the reset makes the view ask the controller again. It
// also drops the view's selection, and selectedLayersDidChange() runs only after the guard is
// lifted.
void EditorTemplateViewController::reloadLayersTable()
{
    if (!m_layersModel)
        return;
    m_selectingRows = true;
    m_layersModel->reload();
    m_selectingRows = false;
    selectedLayersDidChange();
}

// Takes a new snapshot of m_templates, which therefore has to be assigned before this call. The
// guard keeps the reset from being read as a selection by the user.
void EditorTemplateViewController::reloadTemplatesTable()
{
    if (!m_templatesModel)
        return;
    m_selectingRows = true;
    m_templatesModel->reload();
    m_selectingRows = false;
}

void EditorTemplateViewController::reloadPackagesTable()
{
    if (m_packagesModel)
        m_packagesModel->reload();
}

// ---- The layers table

int EditorTemplateViewController::countTemplateLayers() const
{
    const QAVO_TemplatePtr shown = templateObject();
    return shown ? int(shown->layers().size()) : 0;
}

// Layers are stored bottom first and shown top first, so the row counts from the end of the list:
// with 5 layers, row 0 is index 4 and row 4 is index 0. Rows outside the list give null, which
// acceptDrop relies on for a drop below the last row.
QAVO_TemplatePtr EditorTemplateViewController::templateLayerForRow(int row) const
{
    const QAVO_TemplatePtr shown = templateObject();
    if (!shown || row < 0)
        return nullptr;
    const QList<QAVO_TemplatePtr> layers = shown->layers();
    return row < layers.size() ? layers.at(layers.size() - 1 - row) : nullptr;
}

// The inverse of templateLayerForRow: with 5 layers, index 4 is row 0. Returns -1 when there is no
// template, the layer is null or it does not belong to the shown template.
int EditorTemplateViewController::rowIndexForTemplateLayer(const QAVO_TemplatePtr& layer) const
{
    const QAVO_TemplatePtr shown = templateObject();
    if (!shown || !layer)
        return -1;
    const QList<QAVO_TemplatePtr> layers = shown->layers();
    const qsizetype index = layers.indexOf(layer);
    return index < 0 ? -1 : int(layers.size() - 1 - index);
}

void EditorTemplateViewController::layersSelectionProposed(const QList<int>& rows)
{
    QList<QAVO_TemplatePtr> layers;
    for (int row : rows)
        if (const QAVO_TemplatePtr layer = templateLayerForRow(row))
            layers.append(layer);
    // An empty selection is not passed on, so clearing the rows leaves the canvas as it is.
    if (!layers.isEmpty() && m_canvas)
        m_canvas->registerUndoSelectLayers(layers, false);
}

// Writes one decimal row number per line, so rows 1 and 3 become "1\n3". rowIndexesDragged reads
// the same form back, and the two must change together. The returned object has no parent; the
// caller takes it over.
QMimeData* EditorTemplateViewController::mimeDataForRows(const QList<int>& rows) const
{
    QStringList lines;
    for (int row : rows) {
        Logger::verbose(QStringLiteral("-[QAVO_TemplateViewController tableView:pasteboardWriterForRow:] %1").arg(row));
        lines.append(QString::number(row));
    }
    auto* data = new QMimeData;
    data->setData(kLayerIndexType, lines.join(u'\n').toLatin1());
    return data;
}

// Reads the payload back as row numbers, all or nothing: one bad line refuses the whole drop, so a
// damaged payload never moves just some of the layers.
std::optional<QList<int>> EditorTemplateViewController::rowIndexesDragged(const QMimeData* data) const
{
    if (!data || !data->hasFormat(kLayerIndexType))
        return std::nullopt;
    const QByteArray payload = data->data(kLayerIndexType);
    if (payload.isEmpty() || payload.size() > kMaxRowPayloadBytes)
        return std::nullopt;
    // Checked against the layers shown now, not those at the start of the drag, so a row that has
    // since gone is refused.
    const int count = countTemplateLayers();
    QList<int> rows;
    for (const QByteArray& line : payload.split('\n')) {
        // Only plain decimal digits: no sign, no blanks, no other base.
        if (line.isEmpty() || line.size() > 9 || !std::all_of(line.cbegin(), line.cend(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        // At most nine digits get here, and 999999999 fits an int, so the conversion cannot
        // overflow.
        const int row = line.toInt();
        if (row >= count || rows.size() >= kMaxDraggedRows)
            return std::nullopt;
        // A repeated row counts once: "2\n2" gives just row 2.
        if (!rows.contains(row))
            rows.append(row);
    }
    return rows;
}

// Asked repeatedly while the drag hovers, so it changes nothing. With row 2 dragged, a drop at 2
// or 3 is refused and one at 4 is accepted.
bool EditorTemplateViewController::validateDrop(const QMimeData* data, int row) const
{
    const std::optional<QList<int>> rows = rowIndexesDragged(data);
    if (!rows || rows->isEmpty())
        return false;
    const int first = *std::min_element(rows->cbegin(), rows->cend());
    // Dropped where the first dragged row is, or just below it: nothing moves.
    return row != first && row != first + 1;
}

// Turns a drop into new z levels instead of moving list entries. If the target has level 5 and
// rows 2 and 3 of four layers are dragged, row 3 (index 0) gets 6 and row 2 (index 1) gets 7, so
// the dragged layers keep their order among themselves.
bool EditorTemplateViewController::acceptDrop(const QMimeData* data, int row)
{
    const QAVO_TemplatePtr shown = templateObject();
    const std::optional<QList<int>> rows = rowIndexesDragged(data);
    if (!shown || !m_canvas || !rows || rows->isEmpty())
        return false;
    const QList<QAVO_TemplatePtr> layers = shown->layers();
    QStringList levels = shown->zLevelStrings();
    const QAVO_TemplatePtr target = templateLayerForRow(row);
    // Below the last row there is no target; counting starts at 0 and the first dragged layer gets
    // level 1.
    int next = target ? target->zLevelString().toInt() : 0;
    // By ascending layer index, each dragged layer takes the next level above the target's.
    for (qsizetype index = 0; index < layers.size() && index < levels.size(); ++index) {
        // The payload holds rows and the loop runs over layer indexes, so the index is reversed as
        // in rowIndexForTemplateLayer. Levels of layers that are not dragged stay as they were.
        if (rows->contains(int(layers.size() - 1 - index)))
            levels[index] = QString::number(++next);
    }
    // The callback may outlive this controller, so it holds a guarded pointer instead of this.
    QPointer<EditorTemplateViewController> self(this);
    m_canvas->registerUndoLayersSetZLevels(layers, levels, [self] {
        if (self)
            self->reloadLayersTable();
    });
    return true;
}

// ---- The area's own templates and packages

void EditorTemplateViewController::changeInputFilePath(const QString& folderPath)
{
    const QString folder = QDir::cleanPath(folderPath);
    // Once a watch is in place, further calls do nothing, even with another folder.
    if (folder.isEmpty() || m_templatesWatch)
        return;
    m_templates.clear();
    // On failure m_templatesWatch stays unset, so a later call can try again.
    std::shared_ptr<MRVKLN_FileEvent> watcher = MRVKLN_FileEvent::initWithObservedPath(folder);
    if (!watcher)
        return;
    QPointer<EditorTemplateViewController> self(this);
    watcher->setEventBlock([self, folder](const QStringList&, const QList<quint32>&) {
        // Built off the main thread into a list of its own, then published in one swap.
        QList<QAVO_TemplatePtr> read;
        // Each event reads the whole folder again and ignores the reported paths, so the list
        // never has to be patched. Subfolders are skipped without being searched or logged.
        // Sorting by name settles which files are kept if the limit is reached.
        const QFileInfoList items = QDir(folder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& item : items) {
            if (read.size() >= kMaxListedTemplates)
                break;
            if (item.isDir())
                continue;
            const QString type = Uti::typeOfFile(item.filePath());
            if (item.isFile() && type.compare(Uti::kXML, Qt::CaseInsensitive) == 0) {
                // A file that cannot be read as a template gives null and is left out, so the list
                // holds no null entries.
                if (QAVO_TemplatePtr made = QAVO_TemplateFileCommands::readTemplate(QUrl::fromLocalFile(item.filePath())))
                    read.append(made);
                continue;
            }
            Logger::error(QStringLiteral("file that is not an xml type: %1").arg(Logger::escaped(QUrl::fromLocalFile(item.filePath()).toString())));
        }
        std::sort(read.begin(), read.end(), [](const QAVO_TemplatePtr& a, const QAVO_TemplatePtr& b) {
            return fileNameCollator().compare(tableFileNameOf(*a), tableFileNameOf(*b)) < 0;
        });
        // The block runs off the main thread, so the member list, the table and the signal are
        // touched only after this hop. The guarded pointer is likewise tested there, as the
        // controller may be gone by then.
        DispatchQueue::main().async([self, read] {
            if (!self)
                return;
            // The order matters: the table's supplier reads m_templates, and the selection below
            // needs the rows to exist.
            self->m_templates = read;
            self->reloadTemplatesTable();
            Q_EMIT self->templatesChanged();
            // The reset dropped the selection, so the template loaded last is chosen again by its
            // file address. With no stored address, or no match, nothing is selected.
            const QUrl last = Defaults::standard().urlForKey(kLastLoadedKey);
            for (qsizetype index = 0; index < read.size(); ++index) {
                if (!last.isEmpty() && read.at(index)->documentURL() == last) {
                    self->selectTemplateAtIndex(int(index));
                    break;
                }
            }
        });
    });
    // Started only after the block is set, so no event can find the watch without one.
    watcher->setRun(true);
    // Holding the watcher keeps the watch alive, and a non-null value marks the folder as already
    // set.
    m_templatesWatch = watcher;
}

// Several selected rows load nothing; such a selection serves the context menu.
void EditorTemplateViewController::templatesSelectionProposed(const QList<int>& rows)
{
    if (rows.size() == 1)
        selectTemplateAtIndex(rows.first());
}

// Loads a template only if the save check lets the current one close. The reply comes through a
// callback, so the work after the check belongs inside it and not after the call.
void EditorTemplateViewController::selectTemplateAtIndex(int index)
{
    QPointer<EditorTemplateViewController> self(this);
    m_saveCheck->verifyShouldCloseCurrentTemplate(templateObject(), [self, index](bool mayClose, const QUrl&) {
        if (!self)
            return;
        if (mayClose) {
            // An index outside the list passes null to loadTemplate, and the row selection below
            // is then skipped.
            self->loadTemplate(self->m_templates.value(index));
            if (self->m_tableTemplates && index >= 0 && index < self->m_templates.size()) {
                // Without the guard, selectRow would come back through templatesSelectionProposed
                // and start another save check.
                self->m_selectingRows = true;
                self->m_tableTemplates->selectRow(index);
                self->m_tableTemplates->scrollTo(self->m_templatesModel->index(index, 0));
                self->m_selectingRows = false;
            }
            return;
        }
        // Refused: the current template's row stays selected.
        const qsizetype current = self->m_templates.indexOf(self->templateObject());
        if (self->m_tableTemplates) {
            self->m_selectingRows = true;
            // The current template need not be in the list; indexOf then gives -1 and no row is
            // selected.
            if (current >= 0)
                self->m_tableTemplates->selectRow(int(current));
            else
                self->m_tableTemplates->clearSelection();
            self->m_selectingRows = false;
        }
    });
}

// Answers true at once if nothing is shown, the same object comes in, or both come from the same
// file; otherwise the save check decides. An empty reply function makes the call do nothing.
void EditorTemplateViewController::verifyShouldReplaceTemplate(const QAVO_TemplatePtr& incoming, std::function<void(bool mayReplace)> reply)
{
    if (!reply)
        return;
    const QAVO_TemplatePtr current = templateObject();
    const auto fileOf = [](const QAVO_TemplatePtr& object) {
        const QUrl url = object ? object->documentURL() : QUrl();
        return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
    };
    // Paths are compared cleaned, so "/a/b/../t.xml" equals "/a/t.xml". The test for an empty path
    // is needed because two templates without a local file would otherwise count as the same file
    // and skip the save check.
    if (!current || current == incoming || (!fileOf(current).isEmpty() && fileOf(current) == fileOf(incoming))) {
        reply(true);
        return;
    }
    m_saveCheck->verifyShouldCloseCurrentTemplate(current, [reply](bool mayClose, const QUrl&) { reply(mayClose); });
}

void EditorTemplateViewController::selectPackageAtIndex(int index)
{
    const QAVO_XML_objectPtr package = m_packagesModel ? m_packagesModel->objectAt(index) : nullptr;
    Logger::error(QStringLiteral("-[QAVO_TemplateViewController loadPackage:] -- UNIMPLEMENTED! %1").arg(Logger::escaped(package ? package->name() : QString())));
}

// Builds a filtered, sorted copy on each call and leaves the shell's list untouched. Null entries
// are dropped first, because the filter and the comparison dereference them.
QList<std::shared_ptr<QAVO_Package>> EditorTemplateViewController::packages() const
{
    QList<QAVO_PackagePtr> listed;
    for (const QAVO_PackagePtr& package : QAVO::packagesInQavoDirectory())
        if (package && packagePassesFilter(*package))
            listed.append(package);
    std::sort(listed.begin(), listed.end(), [](const QAVO_PackagePtr& a, const QAVO_PackagePtr& b) {
        return fileNameCollator().compare(tableFileNameOf(*a), tableFileNameOf(*b)) < 0;
    });
    return listed;
}

void EditorTemplateViewController::setFilterPackages(const QString& filter)
{
    // An unchanged filter returns early, since a reload would reset the table and lose its
    // selection.
    if (filter == m_filterPackages)
        return;
    m_filterPackages = filter;
    reloadPackagesTable();
}

bool EditorTemplateViewController::packagePassesFilter(const QAVO_Package& package) const
{
    // An empty filter lets every package pass. Otherwise the file name with its suffix is
    // searched, not the package's own name: "por" finds "Portrait.xml".
    return m_filterPackages.isEmpty() || tableFileNameOf(package).contains(m_filterPackages, Qt::CaseInsensitive);
}

// ---- Context menus

void EditorTemplateViewController::showTableContextMenu(QTableView* table, const QPoint& position)
{
    if (!m_tableMenu)
        return;
    ObjectsModel* model = table == m_tableTemplates ? m_templatesModel : table == m_tablePackages ? m_packagesModel : nullptr;
    // A click below the last row gives an invalid index, and no menu opens.
    const QModelIndex index = table->indexAt(position);
    if (!model || !index.isValid() || index.row() >= model->rowCount({}))
        return;
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    // A click inside a selection of several rows acts on all of them, a click elsewhere only on
    // the clicked row. With rows 1 to 3 selected, row 2 collects three files and row 5 just its
    // own.
    const bool several = table->selectionModel()->isRowSelected(index.row(), {}) && selected.size() > 1;
    QList<QUrl> urls;
    auto collect = [&urls, model](int row) {
        // Rows without a local file are left out, so the list may be shorter than the selection,
        // or empty.
        if (const QAVO_XML_objectPtr object = model->objectAt(row); object && object->documentURL().isLocalFile())
            urls.append(object->documentURL());
    };
    if (several) {
        for (const QModelIndex& row : selected)
            collect(row.row());
    } else {
        collect(index.row());
    }
    QAVO_TemplateFileCommands::titleContextMenu(m_tableMenu, urls, QAVO_TemplateFileCommands::labelForURLs(urls, several));
    m_tableMenu->popup(table->viewport()->mapToGlobal(position));
}

// Can run again on the same menu: the item is recognised by its "action" property and then
// retitled, shown or hidden, so it is not added twice.
void EditorTemplateViewController::canvasMenuNeedsUpdate(QMenu* menu)
{
    if (!menu)
        return;
    // The PNG export is offered when the output options ask for it; the title spells the type
    // out of the action's own name.
    const bool offered = Defaults::standard().integerForKey(kOutputOptionsKey) & kOutputOptionPNG;
    const QString action = QStringLiteral("savePNG:");
    // Three characters from position 4 of "savePNG:" give "PNG", hence "Save as PNG…". Renaming
    // the action would change this title.
    const QString title = QStringLiteral("Save as %1\u2026").arg(action.mid(4, 3));
    QAction* existing = nullptr;
    for (QAction* item : menu->actions())
        if (item->property("action").toString() == action) {
            existing = item;
            break;
        }
    if (existing) {
        existing->setText(title);
        existing->setVisible(offered);
        return;
    }
    // The separator and the item are first added when the export is offered.
    if (!offered)
        return;
    menu->addSeparator();
    QAction* item = menu->addAction(title);
    item->setProperty("action", action);
    connect(item, &QAction::triggered, this, [this, item] { savePNG(item); });
}
