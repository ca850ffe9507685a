#pragma once

#include "CKMapObject.h"

#include <QAbstractTableModel>
#include <QList>

#include <functional>

class QMimeData;

// The override areas of the chroma-key editor as its table shows them, the topmost area in row 0.
// Rows move by drag and drop inside the table: the drag carries the row as decimal text under
// "com.vantorel.qavo.tableview.row". Main thread only.
class CKMapObjectsModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { TypeColumn = 0, ShapeColumn = 1, ColumnCount = 2 };

    explicit CKMapObjectsModel(QObject* parent = nullptr);

    const QList<CKMapObject::Ptr>& objects() const { return m_objects; }
    qsizetype indexOf(const CKMapObject::Ptr& object) const { return m_objects.indexOf(object); }
    void insertObject(qsizetype index, const CKMapObject::Ptr& object);
    void removeObjectAt(qsizetype index);
    void removeAll();
    void setObjects(const QList<CKMapObject::Ptr>& objects);
    // Row `from` taken out and put in at `to` (an index of the list without it).
    void moveObject(qsizetype from, qsizetype to);

    // Told after rows moved by a drop.
    void setReordered(std::function<void()> reordered) { m_reordered = std::move(reordered); }

    static QString typeName(const CKMapObject& object);
    static QString shapeName(const CKMapObject& object);

    // The drag payload of a row, and the row it carries (-1 when it carries none).
    static QMimeData* mimeDataForRow(int row);
    static int rowDraggedFrom(const QMimeData* data);
    // Where a drop proposed at `row` goes: the row itself (above it), or -1 when refused.
    int validateDrop(const QMimeData* data, int row) const;
    // Moves the dragged row to the drop row; false when nothing moved.
    bool acceptDrop(const QMimeData* data, int row);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    QList<CKMapObject::Ptr> m_objects;
    std::function<void()> m_reordered;
};
