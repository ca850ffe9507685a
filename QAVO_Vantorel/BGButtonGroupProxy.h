#pragma once

#include "ButtonGroup.h"

class BGButtonCellProxy;

// A group of the button grid as the application's controllers build it, sharing its group with the
// grid model once added. Main thread only.
class BGButtonGroupProxy
{
public:
    // A group with a new identifier, the label (none for an empty one) and at least one column and
    // one row of empty slots.
    BGButtonGroupProxy(const QString& label, int columns, int rows);

    ButtonGroupPtr group() const { return m_group; }
    // Places the cell; a position outside the grid changes nothing.
    void setCell(const BGButtonCellProxy& cell, int row, int column);
    void clearCell(int row, int column);
    QString label() const { return m_group->label().value_or(QString()); }
    void setLabel(const QString& label);
    int columns() const { return m_group->columns(); }
    int rows() const { return m_group->rows(); }

private:
    ButtonGroupPtr m_group;
};
