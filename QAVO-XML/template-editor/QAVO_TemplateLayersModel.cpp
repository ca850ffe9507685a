/*
 * Presents the editor's layers as a table of two columns and translates drags and drops into calls
 * on the editor. The model stores no rows: counts and cells are read from the editor on each
 * request, so reload() has to follow a change of the layer list or the views keep showing old
 * rows. A drag leaves as a text of row numbers. A drop is parsed back into rows, checked by
 * validateDrop() and then passed on, either as a move of rows or as content for new layers.
 */
#include "QAVO_TemplateLayersModel.h"

#include "QAVO_DocumentListModel.h"
#include "QAVO_Template.h"
#include "QAVO_TemplateEditorQV.h"
#include "QAVO_TemplatePasteboard.h"

#include "Logger.h"

#include "Uti.h"

#include <QBrush>
#include <QMimeData>
#include <QPalette>

#include <algorithm>

namespace {

// Bounds how many rows are taken from one drag payload.
constexpr int kMaxDraggedRows = 10000;

// Whether the content carries something that can become a layer: a template, a picture (data or
// a local image file) or text.
bool carriesLayerContent(const QMimeData* data)
{
    if (!data)
        return false;
    if (data->hasFormat(QAVO_TemplatePasteboard::kTemplateType) || data->hasImage() || data->hasText() || data->hasHtml())
        return true;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile() && Uti::fileConformsTo(url.toLocalFile(), Uti::kImage))
            return true;
    }
    return false;
}

} // namespace

// The editor is also the QObject parent, so the model is destroyed along with it; m_editor is used
// without a null check.
QAVO_TemplateLayersModel::QAVO_TemplateLayersModel(QAVO_TemplateEditorQV* editor)
    : QAbstractTableModel(editor)
    , m_editor(editor)
{
}

void QAVO_TemplateLayersModel::reload()
{
    // Nothing stands between the two calls because the rows live in the editor and have already
    // changed. The reset makes views ask for everything again, and they lose their selection and
    // current index.
    beginResetModel();
    endResetModel();
}

int QAVO_TemplateLayersModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent has none.
    return parent.isValid() ? 0 : m_editor->countTemplateLayers();
}

int QAVO_TemplateLayersModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant QAVO_TemplateLayersModel::data(const QModelIndex& index, int role) const
{
    // A row for which the editor has no layer gives an empty value instead of a crash.
    const QAVO_TemplatePtr layer = index.isValid() ? m_editor->templateLayerForRow(index.row()) : nullptr;
    if (!layer)
        return {};
    if (index.column() == ColumnName) {
        if (role == Qt::DisplayRole)
            return layer->type();
        return {};
    }
    const QString name = layer->name();
    if (role == Qt::DisplayRole)
        return name.isEmpty() ? QAVO_DocumentListModel::kMissingName : name;
    if (role == Qt::ForegroundRole && name.isEmpty())
        return QBrush(Qt::red);
    return {};
}

QVariant QAVO_TemplateLayersModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The headings follow what the cells show, not the enumerator names: the first column holds
    // the type, the second the name.
    return section == ColumnName ? QStringLiteral("Layer") : QStringLiteral("Name");
}

Qt::ItemFlags QAVO_TemplateLayersModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the table itself. It must accept drops too, or Qt would refuse
    // those between rows and below the last one.
    Qt::ItemFlags flags = QAbstractTableModel::flags(index) | Qt::ItemIsDropEnabled;
    if (index.isValid())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList QAVO_TemplateLayersModel::mimeTypes() const
{
    // Qt's item views compare a drag with this list before they ask canDropMimeData(), so a type
    // left out here is turned away early.
    return {QAVO_TemplateEditorQV::kLayerIndexType, QAVO_TemplatePasteboard::kTemplateType, QStringLiteral("text/uri-list"),
            QStringLiteral("text/plain"), QStringLiteral("text/html"), QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
            QStringLiteral("image/tiff"), QStringLiteral("application/x-qt-image")};
}

QMimeData* QAVO_TemplateLayersModel::mimeData(const QModelIndexList& indexes) const
{
    QList<int> rows;
    for (const QModelIndex& index : indexes) {
        // A selected row supplies one index per column, so repeats are skipped. Selecting rows 4
        // and 1 yields "1" and "4" on two lines after the sort.
        if (index.isValid() && !rows.contains(index.row()))
            rows.append(index.row());
    }
    if (rows.isEmpty())
        return nullptr;
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    for (int row : std::as_const(rows)) {
        Logger::error(QStringLiteral("-[QAVO_TemplateEditor tableView:pasteboardWriterForRow:] %1").arg(row));
        lines.append(QString::number(row));
    }
    auto* data = new QMimeData;
    data->setData(QAVO_TemplateEditorQV::kLayerIndexType, lines.join(u'\n').toUtf8());
    return data;
}

// Keeps the order of the payload and drops lines that are not numbers, are negative or repeat:
// "3", "x", "-1", "3", "5" becomes 3 and 5.
QList<int> QAVO_TemplateLayersModel::rowIndexesDraggedFrom(const QMimeData* data)
{
    QList<int> rows;
    if (!data || !data->hasFormat(QAVO_TemplateEditorQV::kLayerIndexType))
        return rows;
    const QByteArray payload = data->data(QAVO_TemplateEditorQV::kLayerIndexType);
    for (const QByteArray& line : payload.split('\n')) {
        bool ok = false;
        const int row = line.trimmed().toInt(&ok);
        if (ok && row >= 0 && !rows.contains(row))
            rows.append(row);
        if (rows.size() >= kMaxDraggedRows)
            break;
    }
    return rows;
}

bool QAVO_TemplateLayersModel::validateDrop(const QMimeData* data, int row) const
{
    const QList<int> rows = rowIndexesDraggedFrom(data);
    // A payload without a usable row number is judged by its other content.
    if (rows.isEmpty())
        return carriesLayerContent(data);
    // Only the first dragged row is compared. With row 2 dragged, targets 2 and 3 are refused,
    // while 1 and 4 are taken.
    const int first = rows.first();
    const int count = m_editor->countTemplateLayers();
    // Rows land above the target: on themselves or just below themselves nothing would move.
    return !(first > count || first == row || first == row - 1);
}

namespace {

// Qt reports a drop on a row as that row's index in the parent, and one in the empty area as row
// -1 without a parent. With 5 layers, a drop on row 3 gives 3, one between rows 1 and 2 gives 2,
// and one below the last row gives 5.
int targetRow(int row, const QModelIndex& parent, int count)
{
    if (parent.isValid())
        return parent.row();
    return row < 0 ? count : row;
}

} // namespace

bool QAVO_TemplateLayersModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const
{
    return validateDrop(data, targetRow(row, parent, m_editor->countTemplateLayers()));
}

bool QAVO_TemplateLayersModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                            const QModelIndex& parent)
{
    Logger::error(QStringLiteral("-[QAVO_TemplateEditor tableView:acceptDrop:row:dropOperation:]"));
    // Checked again here, so a direct call obeys the same rules as a drag from a view.
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    const QList<int> rows = rowIndexesDraggedFrom(data);
    // Row numbers win over other content in the same drag. The editor does the whole move: this
    // model does not override removeRows(), so Qt's own removal after a move takes nothing away.
    if (!rows.isEmpty())
        return m_editor->moveRows(rows, targetRow(row, parent, m_editor->countTemplateLayers()));
    return m_editor->addLayersFromMimeData(data);
}
