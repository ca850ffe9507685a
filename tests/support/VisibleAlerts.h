#pragma once

// Message boxes on screen now, in any window. Needs QtWidgets.
#include <QApplication>
#include <QList>
#include <QMessageBox>

inline QList<QMessageBox*> visibleAlerts()
{
    QList<QMessageBox*> alerts;
    for (QWidget* widget : QApplication::allWidgets())
        if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible())
            alerts.append(alert);
    return alerts;
}
