#pragma once

#include "QAVO_JobActivity.h"

#include <QDateTime>
#include <QObject>

#include <functional>

class QTimer;

// One relaunch at a clock time: armed once, it runs its block on the main queue at the next such
// time; the relaunched process arms its own. When a job is being processed then, the block waits
// until the job is filed. The clock is injectable for tests; the delay itself runs on the monotonic
// clock, which stands still while the machine sleeps, and is not compared with the wall clock again.
class QAVO_DailyRelaunch : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    using JobActivitySource = std::function<QAVO_JobActivity()>;

    // Lives on the main thread. `activity` is asked each time the block is due.
    QAVO_DailyRelaunch(Clock clock, JobActivitySource activity, QObject* parent = nullptr);
    ~QAVO_DailyRelaunch() override;

    // Milliseconds from `now` to the next hour:minute:00 (Gregorian calendar).
    static qint64 delayUntil(const QDateTime& now, int hour, int minute);

    void arm(int hour, int minute, std::function<void()> block);
    bool isArmed() const;
    // True from the moment the relaunch is due until its block has run.
    bool isPending() const { return m_pending; }

private:
    void due();

    Clock m_clock;
    JobActivitySource m_activity;
    std::function<void()> m_block;
    QTimer* m_timer = nullptr;
    bool m_pending = false;
    bool m_waitingForJob = false;
};
