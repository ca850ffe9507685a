/*
 * Keeps one sleep observer registered for the guard's lifetime, keyed by its address. A sleep
 * query moves to the main queue, runs canSleep() there and carries the answer back to the asking
 * thread.
 */
#include "QAVO_SleepGuard.h"

#include "Logger.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_SystemSleep.h"

#include <QPointer>

QAVO_SleepGuard::QAVO_SleepGuard(Reason reason, QObject* parent)
    : QObject(parent), m_reason(std::move(reason))
{
    // The guard is held weakly by the table and checked on the main thread, where it goes.
    MRVKLN_SystemSleep::addObserver(this, [guard = QPointer<const QAVO_SleepGuard>(this)] {
        bool may = true;
        // A guard already destroyed leaves the answer at true.
        MRVKLN_Dispatch::performSyncOnMainQueue([&] { may = !guard || guard->canSleep(); });
        return may;
    }, nullptr, nullptr, nullptr);
}

QAVO_SleepGuard::~QAVO_SleepGuard()
{
    MRVKLN_SystemSleep::removeObserver(this);
}

bool QAVO_SleepGuard::canSleep() const
{
    QString reason;
    // Without a reason function the text stays empty, which permits sleep.
    MRVKLN_Dispatch::performSyncOnMainQueue([&] { reason = m_reason ? m_reason() : QString(); });
    if (reason.isEmpty())
        return true;
    Logger::debug(QStringLiteral("-[QAVO_SleepGuard canSleep] the system stays awake: %1").arg(reason));
    return false;
}
