#pragma once

#include "CountableArrayController.h"
#include "QAVO_XML_object.h"

#include <QAbstractTableModel>
#include <QList>

#include <functional>

// The documents of a list of the template editor (templates or packages) as a table of two
// columns: "name", the file name without its extension, and "type", the document's own name (red
// "<missing>" without one). Template rows drag out as the template itself. Main thread only.
class QAVO_DocumentListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { ColumnName = 0, ColumnType = 1 };
    static constexpr int kObjectRole = Qt::UserRole + 1;
    static const QString kMissingName;   // "<missing>"

    explicit QAVO_DocumentListModel(QObject* parent = nullptr);

    QList<QAVO_XML_objectPtr> objects() const { return m_objects; }
    void setObjects(const QList<QAVO_XML_objectPtr>& objects);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    QList<QAVO_XML_objectPtr> m_objects;
};

// The arranged documents of a list: those the predicate passes, in the order given (the source's
// order without one), publishing their count.
class QAVO_DocumentArrayController : public CountableArrayController
{
    Q_OBJECT

public:
    using Predicate = std::function<bool(const QAVO_XML_objectPtr& object)>;
    using Order = std::function<bool(const QAVO_XML_objectPtr& left, const QAVO_XML_objectPtr& right)>;

    explicit QAVO_DocumentArrayController(QObject* parent = nullptr);

    // A new filter; the list is arranged again at once.
    void setPredicate(Predicate predicate);
    void setOrder(Order order);
    // The arranged object at a row; none out of range.
    QAVO_XML_objectPtr arrangedObject(qsizetype row) const;
    QList<QAVO_XML_objectPtr> arrangedObjects() const;
    // The row of an object among the arranged ones, or -1.
    qsizetype rowOfObject(const QAVO_XML_objectPtr& object) const;

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    Predicate m_predicate;
    Order m_order;
};
