/*
 * Decides whether an entered code is accepted, counting failures and refusing entries during a
 * lock-out. submit() is the path that changes the count in use: it tests the lock-out, runs the
 * check, updates the count and writes both values out through save(). load() restores them at
 * construction and on reload(). The count and the lock-out end are shared under m_mutex, which is
 * held only for short reads and updates, not during the check or file access.
 */
#include "QAVO_ServiceCodeGate.h"

#include "QAVO_ServiceCode.h"

#include "Logger.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

#include <cmath>

namespace {

// Two short lines; a larger file is not ours.
constexpr qint64 kMaxStateFileBytes = 256;
const QByteArray kFailedAttemptsField = QByteArrayLiteral("failedAttempts=");
const QByteArray kLockedUntilField = QByteArrayLiteral("lockedUntil=");

} // namespace

QAVO_ServiceCodeGate& QAVO_ServiceCodeGate::sharedGate()
{
    // Made once, safely against a first call from two threads, and never destroyed.
    static QAVO_ServiceCodeGate* gate = new QAVO_ServiceCodeGate(defaultStateFile());
    return *gate;
}

QString QAVO_ServiceCodeGate::defaultStateFile()
{
    return Paths::userState() + QStringLiteral("/qavo/service-code-gate");
}

// The clock has to be in place before load(), which calls now() to limit a restored lock-out.
QAVO_ServiceCodeGate::QAVO_ServiceCodeGate(const QString& stateFile, Clock clock, Check check)
    : m_stateFile(stateFile), m_clock(std::move(clock)), m_check(std::move(check))
{
    load();
}

QDateTime QAVO_ServiceCodeGate::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

// The time is taken once, so the lock-out test, the code check and a new lock-out all use the same
// moment.
qint64 QAVO_ServiceCodeGate::submit(const QString& entry)
{
    const QDateTime moment = now();
    {
        // During a lock-out even a correct code is turned away, without being checked or counted.
        QMutexLocker lock(&m_mutex);
        if (m_lockedUntil && *m_lockedUntil > moment)
            return LockedOut;
        if (m_lockedUntil) {
            // A lock-out that has run out starts the count afresh.
            m_lockedUntil.reset();
            m_failedAttempts = 0;
        }
    }
    // The mutex is released here because the check may wait for the keyring; readers on other
    // threads are not held up meanwhile.
    const bool accepted = m_check ? m_check(entry, moment) : QAVO_ServiceCode::matches(entry, moment);
    qint64 outcome = WrongCode;
    {
        QMutexLocker lock(&m_mutex);
        if (accepted) {
            m_failedAttempts = 0;
            outcome = Accepted;
        } else if (++m_failedAttempts >= kMaxAttempts) {
            // The fifth wrong code in a row raises the count from 4 to 5 and gets LockedOut
            // itself, not WrongCode.
            m_lockedUntil = moment.addSecs(kLockoutSeconds);
            outcome = LockedOut;
        }
    }
    // save() locks m_mutex itself and QMutex is not recursive by default, so the block above has
    // to end first.
    save();
    return outcome;
}

qint64 QAVO_ServiceCodeGate::failedAttempts() const
{
    QMutexLocker lock(&m_mutex);
    return m_failedAttempts;
}

std::optional<QDateTime> QAVO_ServiceCodeGate::lockedUntil() const
{
    QMutexLocker lock(&m_mutex);
    return m_lockedUntil;
}

qint64 QAVO_ServiceCodeGate::lockRemainingSeconds() const
{
    const std::optional<QDateTime> until = lockedUntil();
    if (!until)
        return 0;
    const qint64 milliseconds = now().msecsTo(*until);
    // Rounding up keeps isLocked() true to the last millisecond: 1 ms left gives 1, 299001 ms
    // gives 300.
    return milliseconds > 0 ? qint64(std::ceil(double(milliseconds) / 1000.0)) : 0;
}

qint64 QAVO_ServiceCodeGate::attemptsRemaining() const
{
    return std::max<qint64>(0, kMaxAttempts - failedAttempts());
}

void QAVO_ServiceCodeGate::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void QAVO_ServiceCodeGate::setCheck(Check check)
{
    m_check = std::move(check);
}

void QAVO_ServiceCodeGate::reload()
{
    load();
}

void QAVO_ServiceCodeGate::load()
{
    qint64 failed = 0;
    std::optional<QDateTime> until;
    QFile file(m_stateFile);
    if (!m_stateFile.isEmpty() && QFileInfo(m_stateFile).isFile() && file.open(QIODevice::ReadOnly)) {
        // One byte beyond the limit is asked for, so that a full 256-byte file can be told from a
        // larger one.
        const QByteArray bytes = file.read(kMaxStateFileBytes + 1);
        if (bytes.size() > kMaxStateFileBytes) {
            Logger::error(QStringLiteral("Service code: %1 is too large and is ignored").arg(Logger::escaped(m_stateFile)));
        } else {
            for (const QByteArray& line : bytes.split('\n')) {
                bool ok = false;
                if (line.startsWith(kFailedAttemptsField)) {
                    // A number that does not parse leaves the default of 0; one out of range is
                    // clamped, 9 to 5 and -2 to 0.
                    const qint64 value = line.mid(kFailedAttemptsField.size()).toLongLong(&ok);
                    if (ok)
                        failed = std::clamp<qint64>(value, 0, kMaxAttempts);
                } else if (line.startsWith(kLockedUntilField)) {
                    const qint64 value = line.mid(kLockedUntilField.size()).toLongLong(&ok);
                    if (ok)
                        until = QDateTime::fromMSecsSinceEpoch(value);
                }
            }
        }
    }
    // A lock-out never lasts longer than its own length from now, whatever the file or the clock says.
    const QDateTime latest = now().addSecs(kLockoutSeconds);
    // For example, an end stored as 20 minutes ahead is cut to 5 minutes ahead.
    if (until && *until > latest)
        until = latest;
    // Parsing worked on local values, so readers see the old pair or the new one, not a mix.
    QMutexLocker lock(&m_mutex);
    m_failedAttempts = failed;
    m_lockedUntil = until;
}

void QAVO_ServiceCodeGate::save() const
{
    if (m_stateFile.isEmpty())
        return;
    // The text is built from one locked snapshot; the slower disk work follows without the lock.
    QByteArray bytes;
    {
        QMutexLocker lock(&m_mutex);
        bytes = kFailedAttemptsField + QByteArray::number(m_failedAttempts) + '\n';
        if (m_lockedUntil)
            bytes += kLockedUntilField + QByteArray::number(m_lockedUntil->toMSecsSinceEpoch()) + '\n';
    }
    const QString folder = QFileInfo(m_stateFile).absolutePath();
    if (!QDir().mkpath(folder)) {
        Logger::error(QStringLiteral("Service code: the folder %1 cannot be made").arg(Logger::escaped(folder)));
        return;
    }
    QSaveFile file(m_stateFile);
    // The mode is narrowed before any content is written. QSaveFile writes to a temporary file
    // that replaces the state file only at commit(), so a failure at an earlier step leaves the
    // previous state in place.
    if (!file.open(QIODevice::WriteOnly) || ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0
        || file.write(bytes) != bytes.size() || !file.commit()) {
        Logger::error(QStringLiteral("Service code: %1 cannot be written: %2").arg(Logger::escaped(m_stateFile), Logger::escaped(file.errorString())));
    }
}
