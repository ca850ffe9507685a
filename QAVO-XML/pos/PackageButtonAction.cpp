/*
 * Connects a button to a named action and finds the object that answers it. setTargetAction keeps
 * the action and target as properties of the button and installs a block that calls send on a
 * click. send either uses the given target alone or climbs the sender's ancestors, asking the
 * meta-object of each whether it has a matching invokable.
 */
#include "PackageButtonAction.h"

#include "MRVKLN_ActionBlock.h"
#include "QAVO.h"
#include "ViewControllerQV.h"

#include "Logger.h"

#include <QAbstractButton>
#include <QPointer>

const QByteArray PackageButtonAction::kSendToProcessor = QByteArrayLiteral("sendToProcessor:");
const QByteArray PackageButtonAction::kShowPackagesPopover = QByteArrayLiteral("showPackagesPopover:");

namespace {

constexpr const char* kActionProperty = "action";
constexpr const char* kTargetProperty = "actionTarget";

// "sendToProcessor:" is answered as the invokable sendToProcessor(QObject*).
QByteArray signatureOf(const QByteArray& action)
{
    QByteArray name = action;
    if (name.endsWith(':'))
        name.chop(1);
    // "showPackagesPopover:" becomes "showPackagesPopover(QObject*)". indexOfMethod compares
    // normalised signatures, so this text must have no spaces.
    return name + "(QObject*)";
}

bool answers(const QObject* object, const QByteArray& action)
{
    return object && object->metaObject()->indexOfMethod(signatureOf(action).constData()) >= 0;
}

void invoke(QObject* receiver, QObject* sender, const QByteArray& action)
{
    QByteArray name = action;
    if (name.endsWith(':'))
        name.chop(1);
    // invokeMethod wants the bare method name, without the parameter list. The direct connection
    // runs the method before this call returns.
    QMetaObject::invokeMethod(receiver, name.constData(), Qt::DirectConnection, Q_ARG(QObject*, sender));
}

} // namespace

void PackageButtonAction::setTargetAction(QAbstractButton* button, QObject* target, const QByteArray& action)
{
    if (!button)
        return;
    button->setProperty(kActionProperty, action.isEmpty() ? QVariant() : QVariant(QString::fromLatin1(action)));
    // Held as a QPointer, so target() gives null once the target is destroyed, not a dangling
    // pointer.
    button->setProperty(kTargetProperty, QVariant::fromValue(QPointer<QObject>(target)));
    if (action.isEmpty()) {
        MRVKLN_ActionBlock::setActionBlock(button, {});
        return;
    }
    QPointer<QObject> weakTarget(target);
    // A null weakTarget alone can't tell a destroyed target from one that was never given. The
    // first must end the click, while the second lets send search the ancestors.
    const bool hadTarget = target != nullptr;
    MRVKLN_ActionBlock::setActionBlock(button, [weakTarget, hadTarget, action](QObject* sender) {
        if (hadTarget && !weakTarget)
            return;   // the target went away: the click goes nowhere
        send(sender, weakTarget, action);
    });
}

QByteArray PackageButtonAction::action(const QObject* button)
{
    return button ? button->property(kActionProperty).toString().toLatin1() : QByteArray();
}

QObject* PackageButtonAction::target(const QObject* button)
{
    return button ? button->property(kTargetProperty).value<QPointer<QObject>>().data() : nullptr;
}

void PackageButtonAction::send(QObject* sender, QObject* target, const QByteArray& action)
{
    if (target) {
        // The workflow controller is called directly for this action, without a lookup among its
        // invokables.
        if (auto* workflow = qobject_cast<ViewControllerQV*>(target); workflow && action == kSendToProcessor)
            workflow->sendToProcessor(sender);
        else if (answers(target, action))
            invoke(target, sender, action);
        else
            Logger::debug(QStringLiteral("%1 does not answer %2").arg(QLatin1String(target->metaObject()->className()),
                                                                      QString::fromLatin1(action)));
        // An explicit target is final: if it doesn't answer, the ancestors are not tried.
        return;
    }
    // The search starts at the sender's parent, not the sender itself. The nearest ancestor that
    // answers wins and ends it.
    for (QObject* responder = sender ? sender->parent() : nullptr; responder; responder = responder->parent()) {
        if (auto* workflow = qobject_cast<ViewControllerQV*>(responder); workflow && action == kSendToProcessor) {
            workflow->sendToProcessor(sender);
            return;
        }
        if (answers(responder, action)) {
            invoke(responder, sender, action);
            return;
        }
    }
    // Reached when no ancestor took the action, or when there is no sender. Other actions end here
    // without effect.
    if (action == kSendToProcessor)
        QAVO::sendToProcessor(sender);
}
