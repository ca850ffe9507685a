/*
 * Builds and reads a row-major table of cells; make fixes the entry count that the index
 * arithmetic in at relies on.
 */
#include "GridState.h"

GridState GridState::make(int rows, int columns, QList<ButtonCellPtr> cells)
{
    Q_ASSERT(rows >= 1 && columns >= 1);
    const qsizetype count = qsizetype(rows) * columns;
    cells.resize(count);   // pads with empty slots, or keeps the first ones
    return {rows, columns, std::move(cells)};
}

ButtonCellPtr GridState::at(int row, int column) const
{
    // The column needs its own check: in a 2 x 3 grid, (0, 3) would otherwise give index 3, which
    // is slot (1, 0).
    if (row < 0 || column < 0 || row >= rows || column >= columns)
        return nullptr;
    return cells.value(qsizetype(row) * columns + column);
}
