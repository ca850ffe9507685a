/*
 * Turns one row of a grid snapshot into a line of equally wide cell views. The static
 * columnEntries walks the row and decides which slots get a view; setState matches those entries
 * against the views it already holds, keyed by flat index, and then refills the layout. Views
 * whose slot is no longer an entry are deleted on the way.
 */
#include "RowCellsView.h"

#include "ButtonGridCellView.h"
#include "ButtonGridViewModel.h"

#include <QHBoxLayout>

#include <algorithm>

RowCellsView::RowCellsView(const ButtonGroupPtr& group, int row, ButtonGridViewModel* model, QWidget* parent)
    : QWidget(parent)
    , m_group(group)
    , m_row(row)
    , m_model(model)
    , m_layout(new QHBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(kSpacing);
}

QList<ColumnEntry> RowCellsView::columnEntries(const GridState& snapshot, int row)
{
    QList<ColumnEntry> entries;
    const int columns = snapshot.columns;
    if (columns <= 0)
        return entries;
    for (int column = 0; column < columns;) {
        // Slots are numbered row by row: with 3 columns, row 1 and column 2 give 1 * 3 + 2 = 5.
        const qsizetype index = qsizetype(row) * columns + column;
        ColumnEntry entry{int(index), 1, nullptr};
        if (index < snapshot.cells.size()) {
            entry.cell = snapshot.cells.at(index);
            // A span below 1 takes its own slot only.
            if (entry.cell)
                entry.span = std::clamp(entry.cell->columnSpan(), 1, columns - column);
        }
        entries.append(entry);
        column += entry.span;
    }
    return entries;
}

void RowCellsView::setState(const GridState& snapshot, bool isEditing)
{
    const QList<ColumnEntry> entries = columnEntries(snapshot, m_row);
    QMap<int, ButtonGridCellView*> kept;
    for (const ColumnEntry& entry : entries) {
        ButtonGridCellView* view = m_cellViews.take(entry.flatIndex);
        if (!view)
            view = new ButtonGridCellView(m_group, entry.flatIndex, m_model, this);
        view->setState(entry.cell, isEditing);
        kept.insert(entry.flatIndex, view);
    }
    // take() has removed the reused views, so those left here have no entry any more, such as a
    // slot now covered by a wider span.
    qDeleteAll(m_cellViews);
    m_cellViews = kept;
    // Deleting a layout item leaves its widget alive, so the kept views can be added again in key
    // order, left to right.
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    // Each entry takes an even share of the row, whatever its span.
    for (ButtonGridCellView* view : std::as_const(m_cellViews))
        m_layout->addWidget(view, 1, Qt::AlignVCenter);
}

QList<ButtonGridCellView*> RowCellsView::cellViews() const
{
    return m_cellViews.values();
}
