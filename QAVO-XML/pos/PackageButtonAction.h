#pragma once

#include <QByteArray>
#include <QObject>

class QAbstractButton;

// Target and action of the package buttons: a click sends the action (a selector name such as
// "sendToProcessor:") with the button as sender to the target or, without one, to the first of the
// button's ancestors that answers it. "sendToProcessor:" that no ancestor answers goes to the
// running workflow controller. The action is kept as the button's property "action". Main thread only.
class PackageButtonAction
{
public:
    static const QByteArray kSendToProcessor;      // "sendToProcessor:"
    static const QByteArray kShowPackagesPopover;  // "showPackagesPopover:"

    // An empty action removes the button's action.
    static void setTargetAction(QAbstractButton* button, QObject* target, const QByteArray& action);
    static QByteArray action(const QObject* button);
    static QObject* target(const QObject* button);
    // Sends the action as a click of the button would.
    static void send(QObject* sender, QObject* target, const QByteArray& action);
};
