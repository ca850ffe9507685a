/*
 * Shows document objects as a two-column table and arranges them through a proxy. The model holds
 * the objects and hands out each row's object under kObjectRole; the controller reads that role to
 * filter with its predicate, to sort with its order function and to return arranged objects. Rows
 * of templates can be dragged, with their data written by QAVO_TemplatePasteboard.
 */
#include "QAVO_DocumentListModel.h"

#include "QAVO_Template.h"
#include "QAVO_TemplatePasteboard.h"

#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>

const QString QAVO_DocumentListModel::kMissingName = QStringLiteral("<missing>");

namespace {

// The green status dot that marks an available document.
QIcon documentStatusAvailableIcon()
{
    // Drawn on the first call and shared afterwards. A QPixmap needs the running GUI application,
    // so this must not be called during static initialisation.
    static const QIcon icon = [] {
        QPixmap dot(12, 12);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(0x2f, 0x8f, 0x2f));
        painter.setBrush(QColor(0x3c, 0xc8, 0x3c));
        // The circle is 9 wide with 1.5 free on either side of the 12 pixels, which leaves room
        // for the outline.
        painter.drawEllipse(QRectF(1.5, 1.5, 9, 9));
        // Painting has to end before the pixmap is copied into the icon.
        painter.end();
        return QIcon(dot);
    }();
    return icon;
}

} // namespace

QAVO_DocumentListModel::QAVO_DocumentListModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void QAVO_DocumentListModel::setObjects(const QList<QAVO_XML_objectPtr>& objects)
{
    // The reset makes views drop their selection, so a caller that wants to keep it must restore
    // it afterwards.
    beginResetModel();
    m_objects = objects;
    endResetModel();
}

int QAVO_DocumentListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_objects.size());
}

int QAVO_DocumentListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant QAVO_DocumentListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_objects.size())
        return {};
    const QAVO_XML_objectPtr& object = m_objects.at(index.row());
    // Answered before the null check and for both columns, so the controller can ask any cell and
    // also learns of null entries.
    if (role == kObjectRole)
        return QVariant::fromValue(object);
    if (!object)
        return {};
    if (index.column() == ColumnName) {
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
            return role == Qt::DisplayRole ? QFileInfo(object->documentURL().path()).completeBaseName() : object->documentURL().toLocalFile();
        if (role == Qt::DecorationRole)
            return documentStatusAvailableIcon();
        return {};
    }
    // The second column. An object without a name shows kMissingName in red, so the text and the
    // colour depend on the same test.
    const QString name = object->name();
    if (role == Qt::DisplayRole)
        return name.isEmpty() ? kMissingName : name;
    if (role == Qt::ForegroundRole && name.isEmpty())
        return QBrush(Qt::red);
    return {};
}

QVariant QAVO_DocumentListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == ColumnName ? QStringLiteral("File") : QStringLiteral("Name");
}

Qt::ItemFlags QAVO_DocumentListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    // Only objects that fromObject recognises as templates can be dragged, the same test that
    // mimeData uses to pick one.
    if (index.isValid() && index.row() < m_objects.size() && QAVO_Template::fromObject(m_objects.at(index.row())))
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList QAVO_DocumentListModel::mimeTypes() const
{
    return QAVO_TemplatePasteboard::writableTypes();
}

QMimeData* QAVO_DocumentListModel::mimeData(const QModelIndexList& indexes) const
{
    // A selected row may arrive as one index per column, and several rows may be selected; only
    // the first template found is written. The caller owns the returned data, and a null result
    // means there is nothing to drag.
    for (const QModelIndex& index : indexes) {
        if (index.isValid() && index.row() < m_objects.size()) {
            if (const QAVO_TemplatePtr object = QAVO_Template::fromObject(m_objects.at(index.row()))) {
                auto* data = new QMimeData;
                QAVO_TemplatePasteboard::writeObject(*object, data);
                return data;
            }
        }
    }
    return nullptr;
}

QAVO_DocumentArrayController::QAVO_DocumentArrayController(QObject* parent)
    : CountableArrayController(parent)
{
    // Rows are filtered and sorted again when the source model changes.
    setDynamicSortFilter(true);
}

void QAVO_DocumentArrayController::setPredicate(Predicate predicate)
{
    m_predicate = std::move(predicate);
    // The proxy cannot see into the predicate, so it must be told that the rows need testing
    // again.
    invalidateRowsFilter();
}

void QAVO_DocumentArrayController::setOrder(Order order)
{
    // lessThan compares whole objects, so column 0 merely turns sorting on; -1 returns to the
    // order of the source model.
    m_order = std::move(order);
    if (m_order)
        sort(0);
    else
        sort(-1);
}

QAVO_XML_objectPtr QAVO_DocumentArrayController::arrangedObject(qsizetype row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    // Goes through the proxy's own index, so `row` counts the filtered and sorted rows, not those
    // of the source model.
    return index(int(row), 0).data(QAVO_DocumentListModel::kObjectRole).value<QAVO_XML_objectPtr>();
}

QList<QAVO_XML_objectPtr> QAVO_DocumentArrayController::arrangedObjects() const
{
    QList<QAVO_XML_objectPtr> objects;
    for (int row = 0; row < rowCount(); ++row)
        objects.append(arrangedObject(row));
    return objects;
}

qsizetype QAVO_DocumentArrayController::rowOfObject(const QAVO_XML_objectPtr& object) const
{
    if (!object)
        return -1;
    // Compares pointers, so an equal document loaded as another object is not found. An object
    // hidden by the filter gives -1 as well.
    for (int row = 0; row < rowCount(); ++row) {
        if (arrangedObject(row) == object)
            return row;
    }
    return -1;
}

bool QAVO_DocumentArrayController::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!m_predicate)
        return true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    // The predicate may receive a null object if the list holds one.
    return m_predicate(index.data(QAVO_DocumentListModel::kObjectRole).value<QAVO_XML_objectPtr>());
}

bool QAVO_DocumentArrayController::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Both indexes belong to the source model, so without an order function the rows keep their
    // order there. An order function must return false for equal objects, as sorting requires.
    if (!m_order)
        return left.row() < right.row();
    return m_order(left.data(QAVO_DocumentListModel::kObjectRole).value<QAVO_XML_objectPtr>(),
                   right.data(QAVO_DocumentListModel::kObjectRole).value<QAVO_XML_objectPtr>());
}
