#pragma once

#include "SpinUntil.h"
#include "VisibleAlerts.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointingDevice>
#include <QTest>

// The program's one simulated touch screen: made on first use and kept, as Qt expects of a test
// device, so a test that touches never leaves a device of its own behind.
inline QPointingDevice* touchScreen()
{
    static QPointingDevice* const device = QTest::createTouchDevice();
    return device;
}
