#pragma once

#include <QAbstractTableModel>

#include <memory>

class QAVO_Template;
class QAVO_TemplateEditorQV;
using QAVO_TemplatePtr = std::shared_ptr<QAVO_Template>;

// The layer table of the template editor window: one row per layer of the loaded template, the
// last layer of the list in row 0. Column "name" shows the layer's type, column "type" its name
// (red "<missing>" without one). Rows drag out as their row numbers; dropped rows move above the
// row they are dropped on, dropped templates, texts and pictures become layers. Main thread only.
class QAVO_TemplateLayersModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { ColumnName = 0, ColumnType = 1 };

    explicit QAVO_TemplateLayersModel(QAVO_TemplateEditorQV* editor);

    // The table follows the template again (after any change of its layer list).
    void reload();

    // The rows a drag carries (its row-index lines), none when it carries none.
    static QList<int> rowIndexesDraggedFrom(const QMimeData* data);
    // Whether a drop of that content above `row` would be taken: pictures are copied in, rows move
    // unless they would land where they are.
    bool validateDrop(const QMimeData* data, int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;

private:
    QAVO_TemplateEditorQV* m_editor;
};
