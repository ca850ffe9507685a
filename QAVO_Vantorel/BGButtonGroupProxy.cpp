/*
 * Builds a shared button group and forwards cell and label changes to it, clearing a slot by
 * storing a null cell there.
 */
#include "BGButtonGroupProxy.h"

#include "BGButtonCellProxy.h"

#include <algorithm>

namespace {

std::optional<QString> labelOrNone(const QString& label)
{
    return label.isEmpty() ? std::nullopt : std::optional(label);
}

} // namespace

BGButtonGroupProxy::BGButtonGroupProxy(const QString& label, int columns, int rows)
    : m_group(std::make_shared<ButtonGroup>(labelOrNone(label), std::max(columns, 1), std::max(rows, 1)))
{
}

void BGButtonGroupProxy::setCell(const BGButtonCellProxy& cell, int row, int column)
{
    m_group->setCell(cell.cell(), row, column);
}

void BGButtonGroupProxy::clearCell(int row, int column)
{
    m_group->setCell(nullptr, row, column);
}

void BGButtonGroupProxy::setLabel(const QString& label)
{
    // Only a null string removes the label here; an empty but non-null one is passed on as a
    // label.
    m_group->setLabel(label.isNull() ? std::nullopt : std::optional(label));
}
