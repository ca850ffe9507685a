/*
 * Holds the ordered list of map objects for a two-column table and turns drags into moves within
 * it. A drag carries its row number as text; the view's drop is turned into an insertion row,
 * tested by validateDrop and carried out by acceptDrop through moveObject. Each change of the list
 * is bracketed by the begin and end calls of QAbstractItemModel, so that attached views stay in
 * step. The reorder callback runs after a drop, not after a direct call of moveObject.
 */
#include "CKMapObjectsModel.h"

#include "ChromaKeyEditor.h"

#include <QMimeData>

namespace {

// A drag payload is a row number: anything longer is no row.
constexpr qsizetype kMaxRowText = 12;

} // namespace

CKMapObjectsModel::CKMapObjectsModel(QObject* parent) : QAbstractTableModel(parent)
{
}

void CKMapObjectsModel::insertObject(qsizetype index, const CKMapObject::Ptr& object)
{
    // Clamped, not refused: in a list of 3, index -1 goes to row 0 and 9 to row 3, the end.
    index = std::clamp<qsizetype>(index, 0, m_objects.size());
    beginInsertRows({}, int(index), int(index));
    m_objects.insert(index, object);
    endInsertRows();
}

void CKMapObjectsModel::removeObjectAt(qsizetype index)
{
    if (index < 0 || index >= m_objects.size())
        return;
    beginRemoveRows({}, int(index), int(index));
    m_objects.removeAt(index);
    endRemoveRows();
}

void CKMapObjectsModel::removeAll()
{
    // An empty list would announce rows 0 to -1, which beginRemoveRows does not accept.
    if (m_objects.isEmpty())
        return;
    beginRemoveRows({}, 0, int(m_objects.size() - 1));
    m_objects.clear();
    endRemoveRows();
}

void CKMapObjectsModel::setObjects(const QList<CKMapObject::Ptr>& objects)
{
    beginResetModel();
    m_objects = objects;
    endResetModel();
}

// Announced as a removal and an insertion, so a view's selection of the row does not follow it.
// The index `to` is clamped by insertObject.
void CKMapObjectsModel::moveObject(qsizetype from, qsizetype to)
{
    if (from < 0 || from >= m_objects.size())
        return;
    const CKMapObject::Ptr object = m_objects.at(from);
    removeObjectAt(from);
    insertObject(to, object);
}

QString CKMapObjectsModel::typeName(const CKMapObject& object)
{
    if (!object.isEditable())
        return tr("Kept as read");
    switch (object.type()) {
    case CKMapObject::Exclude: return tr("Exclude");
    case CKMapObject::Include: return tr("Include");
    case CKMapObject::Custom: return tr("Custom");
    default: return tr("Clear");
    }
}

QString CKMapObjectsModel::shapeName(const CKMapObject& object)
{
    switch (object.shape()) {
    case CKMapObject::Ellipse: return tr("Ellipse");
    case CKMapObject::Path: return tr("Free Form");
    default: return tr("Rectangle");
    }
}

QMimeData* CKMapObjectsModel::mimeDataForRow(int row)
{
    auto* data = new QMimeData;
    data->setData(ChromaKeyEditor::kTableRowType, QByteArray::number(row));
    return data;
}

int CKMapObjectsModel::rowDraggedFrom(const QMimeData* data)
{
    if (!data || !data->hasFormat(ChromaKeyEditor::kTableRowType))
        return -1;
    const QByteArray text = data->data(ChromaKeyEditor::kTableRowType).trimmed();
    if (text.isEmpty() || text.size() > kMaxRowText)
        return -1;
    bool ok = false;
    // Text such as 999999999999 passes the length test but overflows int, which leaves ok false.
    // The upper bound is left to the callers, since this static method knows no list.
    const int row = text.toInt(&ok);
    return ok && row >= 0 ? row : -1;
}

int CKMapObjectsModel::validateDrop(const QMimeData* data, int row) const
{
    const int dragged = rowDraggedFrom(data);
    const int n = int(m_objects.size());
    // Dropping row 2 at 2 or at 3 would leave it where it is, so both are refused; row == n is the
    // place below the last row.
    if (dragged < 0 || dragged >= n || row < 0 || row > n || row == dragged || row == dragged + 1)
        return -1;
    return row;
}

bool CKMapObjectsModel::acceptDrop(const QMimeData* data, int row)
{
    const int dragged = rowDraggedFrom(data);
    if (dragged < 0 || dragged >= m_objects.size() || row < 0 || row > m_objects.size())
        return false;
    // Taking out a row above the target shifts the target up by one: in A B C D, row 1 dropped at
    // 4 goes to index 3, giving A C D B, while row 3 dropped at 0 needs no shift.
    moveObject(dragged, dragged < row ? row - 1 : row);
    if (m_reordered)
        m_reordered();
    return true;
}

int CKMapObjectsModel::rowCount(const QModelIndex& parent) const
{
    // Cells have no children, so a valid parent must give 0.
    return parent.isValid() ? 0 : int(m_objects.size());
}

int CKMapObjectsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant CKMapObjectsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_objects.size())
        return {};
    const CKMapObject& object = *m_objects.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return index.column() == TypeColumn ? typeName(object) : shapeName(object);
    case Qt::DecorationRole:
        if (index.column() == TypeColumn) {
            QColor colour = CKMapObject::colorForType(object.type());
            // Full opacity, whatever alpha the type's colour has.
            colour.setAlpha(255);
            return colour;
        }
        return {};
    case Qt::ToolTipRole:
        return object.mapcode().left(200);
    default:
        return {};
    }
}

QVariant CKMapObjectsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    return section == TypeColumn ? tr("Area") : tr("Shape");
}

Qt::ItemFlags CKMapObjectsModel::flags(const QModelIndex& index) const
{
    const Qt::ItemFlags base = QAbstractTableModel::flags(index);
    // Drops are enabled on the root alone, so the view offers places between rows rather than on a
    // cell.
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base | Qt::ItemIsDropEnabled;
}

QStringList CKMapObjectsModel::mimeTypes() const
{
    return {ChromaKeyEditor::kTableRowType};
}

QMimeData* CKMapObjectsModel::mimeData(const QModelIndexList& indexes) const
{
    // The first valid index decides, so a drag carries one row even when several are selected;
    // given nullptr, the view starts no drag.
    for (const QModelIndex& index : indexes)
        if (index.isValid())
            return mimeDataForRow(index.row());
    return nullptr;
}

// A drop on a row goes above it; a drop below the last row goes to the end.
static int dropRow(int row, const QModelIndex& parent, int count)
{
    if (row >= 0)
        return row;
    return parent.isValid() ? parent.row() : count;
}

bool CKMapObjectsModel::canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                        const QModelIndex& parent) const
{
    return action == Qt::MoveAction && validateDrop(data, dropRow(row, parent, int(m_objects.size()))) >= 0;
}

bool CKMapObjectsModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                                     const QModelIndex& parent)
{
    if (!canDropMimeData(data, action, row, column, parent))
        return false;
    acceptDrop(data, dropRow(row, parent, int(m_objects.size())));
    // The table must not remove the dragged row itself: the move has been made here.
    return false;
}
