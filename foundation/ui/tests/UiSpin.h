#pragma once

#include "SpinUntil.h"

#include <QApplication>
#include <QMessageBox>

// Message boxes on screen now, in any window.
inline QList<QMessageBox*> visibleAlerts()
{
    QList<QMessageBox*> alerts;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible())
            alerts.append(alert);
    return alerts;
}
