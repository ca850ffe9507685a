#pragma once

#include <QObject>

class QSocketNotifier;
class QTimer;

// Watches one process of this machine (not necessarily a child) until it ends, through a pidfd:
// terminated() is emitted once, on the watch's thread, when the process has ended. The pidfd also
// makes sendSignal() safe against a reused process id. Where the kernel has no pidfd the process
// id is polled twice a second instead. Lives on a thread with an event loop (the main thread).
class ProcessWatch : public QObject
{
    Q_OBJECT
public:
    explicit ProcessWatch(qint64 processIdentifier, QObject* parent = nullptr);
    ~ProcessWatch() override;

    qint64 processIdentifier() const { return m_pid; }
    // True once the process has ended (also when it had ended before the watch began).
    bool isTerminated() const { return m_terminated; }
    // Sends the signal to the watched process; false when it has ended or may not be signalled.
    bool sendSignal(int signal);

Q_SIGNALS:
    void terminated();

private:
    void markTerminated();
    void pollProcess();

    qint64 m_pid = 0;
    int m_pidfd = -1;
    bool m_terminated = false;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_poll = nullptr;
};
