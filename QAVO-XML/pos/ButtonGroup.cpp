#include "ButtonGroup.h"

#include <algorithm>

ButtonGroup::ButtonGroup(std::optional<QString> label, int columns, int rows, QList<ButtonCellPtr> cells, QUuid id)
    : m_id(id)
    , m_label(std::move(label))
    , m_grid(GridState::make(rows, columns, std::move(cells)))
{
}

void ButtonGroup::setLabel(std::optional<QString> label)
{
    if (label == m_label)
        return;
    m_label = std::move(label);
    Q_EMIT labelChanged();
}

void ButtonGroup::setGrid(GridState grid)
{
    m_grid = std::move(grid);
    Q_EMIT gridChanged();
}

ButtonCellPtr ButtonGroup::cellAt(int row, int column) const
{
    return m_grid.at(row, column);
}

void ButtonGroup::setCell(ButtonCellPtr cell, int row, int column)
{
    if (row < 0 || column < 0 || row >= m_grid.rows || column >= m_grid.columns)
        return;
    GridState grid = m_grid;
    grid.cells[qsizetype(row) * grid.columns + column] = std::move(cell);
    setGrid(std::move(grid));
}

void ButtonGroup::resize(int rows, int columns, const MakeButton& makeButton)
{
    const int newRows = std::max(rows, 1);
    const int newColumns = std::max(columns, 1);
    QList<ButtonCellPtr> cells;
    cells.reserve(qsizetype(newRows) * newColumns);
    for (int r = 0; r < newRows; ++r) {
        for (int c = 0; c < newColumns; ++c) {
            if (r < m_grid.rows && c < m_grid.columns)
                cells.append(m_grid.at(r, c));
            else if (makeButton)
                cells.append(std::make_shared<ButtonCell>(makeButton()));
            else
                cells.append(nullptr);
        }
    }
    setGrid(GridState::make(newRows, newColumns, std::move(cells)));
}

void ButtonGroup::swapCells(int first, int second)
{
    const qsizetype count = m_grid.cells.size();
    if (first < 0 || second < 0 || first >= count || second >= count)
        return;
    GridState grid = m_grid;
    if (first != second)
        grid.cells.swapItemsAt(first, second);
    setGrid(std::move(grid));
}
