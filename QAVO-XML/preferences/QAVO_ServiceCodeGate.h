#pragma once

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <functional>
#include <optional>

// Counts wrong service codes and locks the panel for five minutes after the fifth. One gate serves
// the process; its count and the end of a lock-out are kept in a private file under
// $XDG_STATE_HOME, so that a relaunch (the watchdog restarts a station that ends) neither forgets a
// lock-out nor gives fresh attempts. The clock and the code check can be replaced (tests). Main
// thread, apart from the reads, which any thread may make.
class QAVO_ServiceCodeGate
{
public:
    enum Outcome : qint64 { Accepted = 0, WrongCode = 1, LockedOut = 2 };
    static constexpr qint64 kMaxAttempts = 5;
    static constexpr qint64 kLockoutSeconds = 300;

    using Clock = std::function<QDateTime()>;
    using Check = std::function<bool(const QString& entry, const QDateTime& now)>;

    // The process's gate, reading its state file on first use.
    static QAVO_ServiceCodeGate& sharedGate();
    // $XDG_STATE_HOME/qavo/service-code-gate
    static QString defaultStateFile();

    // A gate over the state file (none: in memory only), with the system clock and the service code.
    explicit QAVO_ServiceCodeGate(const QString& stateFile = QString(), Clock clock = {}, Check check = {});

    qint64 submit(const QString& entry);

    qint64 failedAttempts() const;
    std::optional<QDateTime> lockedUntil() const;
    // Whole seconds left, rounded up; 0 when not locked.
    qint64 lockRemainingSeconds() const;
    bool isLocked() const { return lockRemainingSeconds() > 0; }
    qint64 attemptsRemaining() const;

    // Tests: another clock or check, and the state read again from the file.
    void setClock(Clock clock);
    void setCheck(Check check);
    void reload();

private:
    QDateTime now() const;
    void load();
    void save() const;

    QString m_stateFile;
    Clock m_clock;
    Check m_check;
    mutable QMutex m_mutex;   // guards the two fields below
    qint64 m_failedAttempts = 0;
    std::optional<QDateTime> m_lockedUntil;
};
