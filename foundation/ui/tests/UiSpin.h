#pragma once

#include "SpinUntil.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointingDevice>
#include <QTest>

// Message boxes on screen now, in any window.
inline QList<QMessageBox*> visibleAlerts()
{
    QList<QMessageBox*> alerts;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible())
            alerts.append(alert);
    return alerts;
}

// The program's one simulated touch screen: made on first use and kept, as Qt expects of a test
// device, so a test that touches never leaves a device of its own behind.
inline QPointingDevice* touchScreen()
{
    static QPointingDevice* const device = QTest::createTouchDevice();
    return device;
}
