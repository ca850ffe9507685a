#pragma once

#include "ButtonCell.h"

#include <QList>

// The slots of a group in row-major order: slot (r, c) is cells[r * columns + c]; always exactly
// rows x columns entries, null for an empty slot.
struct GridState
{
    int rows = 1;
    int columns = 1;
    QList<ButtonCellPtr> cells;

    // Pads with empty slots or cuts to rows x columns; both sizes must be at least 1.
    static GridState make(int rows, int columns, QList<ButtonCellPtr> cells = {});
    ButtonCellPtr at(int row, int column) const;
};

