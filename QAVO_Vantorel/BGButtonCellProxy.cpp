/*
 * Creates the shared button cell that a group proxy later places.
 */
#include "BGButtonCellProxy.h"

BGButtonCellProxy::BGButtonCellProxy(QAbstractButton* button, int columnSpan)
    : m_cell(std::make_shared<ButtonCell>(button, columnSpan, 1))
{
}
