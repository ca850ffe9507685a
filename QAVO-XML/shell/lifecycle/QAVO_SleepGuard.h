#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Holds the system's idle sleep off while the program has work that a sleeping machine would stop
// (a job being processed, an open sitting): MRVKLN_SystemSleep asks it whether the system may sleep
// when the session goes idle, and it answers no while `reason` names one. Registered for as long
// as it lives. An explicit suspend is not refused; the sleep's delay lock lets logging finish.
class QAVO_SleepGuard : public QObject
{
    Q_OBJECT
public:
    // Why the system must stay awake now; empty when it may sleep. Called on the main thread.
    using Reason = std::function<QString()>;

    explicit QAVO_SleepGuard(Reason reason, QObject* parent = nullptr);
    ~QAVO_SleepGuard() override;

    // Whether the system may sleep now, from any thread (the reason is taken on the main queue).
    // A refusal is logged with its reason.
    bool canSleep() const;

private:
    Reason m_reason;
};
