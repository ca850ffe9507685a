#pragma once

#include "ButtonCell.h"

class QAbstractButton;

// A cell of the button grid as the application's controllers hand it in: the proxy shares its cell
// with the grid model, so a change through the proxy shows at once. Main thread only.
class BGButtonCellProxy
{
public:
    // A cell with a new identifier, the button, the column span as given (no lower limit) and
    // row span 1.
    BGButtonCellProxy(QAbstractButton* button, int columnSpan);

    ButtonCellPtr cell() const { return m_cell; }
    int columnSpan() const { return m_cell->columnSpan(); }
    void setColumnSpan(int span) { m_cell->setColumnSpan(span); }

private:
    ButtonCellPtr m_cell;
};
