#pragma once

#include "ButtonGroup.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

class ButtonGridCellView;
class ButtonGridViewModel;
class QHBoxLayout;

// One laid-out place of a row: the slot it starts at, the columns it takes and its cell (none for an
// empty slot).
struct ColumnEntry
{
    int flatIndex = 0;
    int span = 1;
    ButtonCellPtr cell;
};

// One row of a group: a cell view per entry, sharing the row's width evenly. A cell spanning
// columns covers the slots after it, cut at the row's end. Cell views are kept by their slot, so a
// button that stays is not put in again.
class RowCellsView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSpacing = 4;

    RowCellsView(const ButtonGroupPtr& group, int row, ButtonGridViewModel* model, QWidget* parent = nullptr);

    static QList<ColumnEntry> columnEntries(const GridState& snapshot, int row);
    void setState(const GridState& snapshot, bool isEditing);
    QList<ButtonGridCellView*> cellViews() const;

private:
    ButtonGroupPtr m_group;
    int m_row;
    QPointer<ButtonGridViewModel> m_model;
    QHBoxLayout* m_layout;
    QMap<int, ButtonGridCellView*> m_cellViews;
};
