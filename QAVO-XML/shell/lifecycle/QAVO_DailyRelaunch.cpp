/*
 * Runs a stored block once at a given time of day, holding it back while a job is in progress.
 * Arming starts a single-shot timer whose timeout either runs the block or registers for the job's
 * filing, after which the same check is made again. Each arming yields at most one run, so a daily
 * repeat needs a new one.
 */
#include "QAVO_DailyRelaunch.h"

#include "Logger.h"
#include "MRVKLN_NSDateAdditions.h"

#include <QPointer>
#include <QTimer>

#include <utility>

QAVO_DailyRelaunch::QAVO_DailyRelaunch(Clock clock, JobActivitySource activity, QObject* parent)
    : QObject(parent), m_clock(std::move(clock)), m_activity(std::move(activity))
{
}

QAVO_DailyRelaunch::~QAVO_DailyRelaunch() = default;

qint64 QAVO_DailyRelaunch::delayUntil(const QDateTime& now, int hour, int minute)
{
    const QDateTime next = MRVKLN_NSDateAdditions::nextDateAtHour(now, hour, minute);
    // A target already past gives 0, so the timer fires at once; one 30 s ahead gives 30000.
    return std::max<qint64>(0, now.msecsTo(next));
}

void QAVO_DailyRelaunch::arm(int hour, int minute, std::function<void()> block)
{
    m_block = std::move(block);
    // Drops the old timer with its connection, so arming again replaces the earlier schedule.
    delete m_timer;
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // A coarse timer may drift by 5 % of a day's delay; the relaunch must come at its minute.
    m_timer->setTimerType(Qt::PreciseTimer);
    connect(m_timer, &QTimer::timeout, this, &QAVO_DailyRelaunch::due);
    const qint64 delay = delayUntil(m_clock ? m_clock() : QDateTime::currentDateTime(), hour, minute);
    m_timer->start(std::chrono::milliseconds(delay));
}

bool QAVO_DailyRelaunch::isArmed() const
{
    return m_timer && m_timer->isActive();
}

void QAVO_DailyRelaunch::due()
{
    m_pending = true;
    const QAVO_JobActivity activity = m_activity ? m_activity() : QAVO_JobActivity{};
    // With either callback empty there is nothing to wait on, and the block runs at once.
    if (activity.isProcessingJob && activity.whenJobFiled && activity.isProcessingJob()) {
        if (m_waitingForJob)
            return;
        m_waitingForJob = true;
        Logger::debug(QStringLiteral("%1 relaunch waits until the job in progress is filed").arg(QLatin1String(Q_FUNC_INFO)));
        activity.whenJobFiled([self = QPointer(this)] {
            // Asked again: another queue may have started a job meanwhile.
            if (!self)
                return;
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (!self)
                        return;
                    // Must be cleared before due(), which would otherwise return early if another
                    // job is running and never register again.
                    self->m_waitingForJob = false;
                    self->due();
                },
                Qt::QueuedConnection);
        });
        return;
    }
    // Emptied before the call, so the block may itself call arm() without losing the new one.
    auto block = std::exchange(m_block, nullptr);
    m_pending = false;
    if (block)
        block();
}
