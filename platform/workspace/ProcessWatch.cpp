/*
 * Turns the end of a process into one signal. The constructor settles on a state: an invalid id, a
 * pidfd with its notifier, a process already gone, or a polling timer. Both live paths end in
 * markTerminated(), and the m_terminated flag it sets also makes sendSignal() refuse.
 */
#include "ProcessWatch.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

int openPidfd(qint64 pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool sendThroughPidfd(int pidfd, int signal)
{
#ifdef SYS_pidfd_send_signal
    return ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
#else
    Q_UNUSED(pidfd)
    Q_UNUSED(signal)
    errno = ENOSYS;
    return false;
#endif
}

constexpr int kPollIntervalMs = 500;

} // namespace

ProcessWatch::ProcessWatch(qint64 processIdentifier, QObject* parent)
    : QObject(parent)
    , m_pid(processIdentifier)
{
    if (m_pid <= 0) {
        // An invalid id counts as ended at once, without a terminated() signal.
        m_terminated = true;
        return;
    }
    m_pidfd = openPidfd(m_pid);
    if (m_pidfd >= 0) {
        // The pidfd becomes readable when the process ends.
        m_notifier = new QSocketNotifier(m_pidfd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { markTerminated(); });
        return;
    }
    // errno still comes from openPidfd(); other failures, such as ENOSYS, fall through to polling.
    if (errno == ESRCH) {
        // Already gone: report it once the caller has had the chance to connect.
        m_terminated = true;
        QMetaObject::invokeMethod(this, [this] { Q_EMIT terminated(); }, Qt::QueuedConnection);
        return;
    }
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, [this] { pollProcess(); });
    m_poll->start(kPollIntervalMs);
}

ProcessWatch::~ProcessWatch()
{
    // The notifier must go before the descriptor it watches is closed.
    delete m_notifier;
    if (m_pidfd >= 0)
        ::close(m_pidfd);
}

bool ProcessWatch::sendSignal(int signal)
{
    if (m_terminated)
        return false;
    if (m_pidfd >= 0)
        return sendThroughPidfd(m_pidfd, signal);
    return ::kill(pid_t(m_pid), signal) == 0;
}

void ProcessWatch::markTerminated()
{
    if (m_terminated)
        return;
    // Set before the signal, so slots already see isTerminated() as true.
    m_terminated = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (m_poll)
        m_poll->stop();
    Q_EMIT terminated();
}

void ProcessWatch::pollProcess()
{
    // Signal 0 only tests for existence; EPERM means the process still lives.
    if (::kill(pid_t(m_pid), 0) != 0 && errno == ESRCH)
        markTerminated();
}
