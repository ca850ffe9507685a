#include "QAVO.h"

#include <QtGlobal>

// Filled with the daily relaunch.
void QAVO::performDailyAutoRelaunch(std::function<void()> block)
{
    Q_UNUSED(block);
}
