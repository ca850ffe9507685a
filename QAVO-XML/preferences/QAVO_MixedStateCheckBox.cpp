/*
 * Sets the shown state from code and replaces Qt's three-state click cycle, which would let clicks
 * reach mixed.
 */
#include "QAVO_MixedStateCheckBox.h"

void QAVO_MixedStateCheckBox::setMixedState(bool allowsMixed, Qt::CheckState state)
{
    setTristate(allowsMixed);
    // Passing PartiallyChecked would make Qt switch tristate back on, hence the change to Checked.
    setCheckState(!allowsMixed && state == Qt::PartiallyChecked ? Qt::Checked : state);
}

void QAVO_MixedStateCheckBox::nextCheckState()
{
    setCheckState(checkState() == Qt::Unchecked ? Qt::Checked : Qt::Unchecked);
}
