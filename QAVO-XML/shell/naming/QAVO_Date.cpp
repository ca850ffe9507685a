/*
 * Works out when the working day ends and which date counts for work that runs past midnight. A
 * preference supplies the cut-off time of day; recalulateWorkingMidnight() finds its next
 * occurrence, publishes it and sets a timer that recalculates 1.5 s after it passes.
 * currentWorkingDate() compares the present time with that cut-off and reuses its answer for a
 * short while. The values are shared under one mutex, except the freshness flag, which belongs to
 * the token queue.
 */
#include "QAVO_Date.h"

#include "QAVO_Token.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Dispatch.h"
#include "MRVKLN_Timer.h"
#include "MRVKLN_binding.h"

#include "Defaults.h"

#include <QMutex>

#include <atomic>
#include <mutex>

namespace {

constexpr double kAfterWorkingMidnight = 1.5;   // seconds: everything due at the cut-off runs then
constexpr qint64 kDay = 86400;

struct State
{
    QMutex mutex;   // guards everything below but `fresh`
    QAVO_Date::Clock clock;
    QDateTime cutOff;
    // The pending members hold values that are computed but not yet published on the main queue;
    // the getters prefer them while they are valid.
    QDateTime midnightActual, pendingMidnightActual;
    QDateTime dateWorkingMidnight, pendingDateWorkingMidnight;
    QDateTime workingDate;
    quint64 scheduleGeneration = 0;
    bool fresh = false;   // guarded by QAVO_Token::syncQueue()
};

State& dateState()
{
    static State s;
    return s;
}

std::atomic<QAVO_Date*> g_object{nullptr};
std::once_flag g_once;

QDateTime localTime(const QDateTime& date)
{
    return date.toLocalTime();
}

// The latest values always win: a publication overtaken by a newer one leaves it in place.
void publish(const QDateTime& midnight, const QDateTime& workingMidnight)
{
    State& s = dateState();
    {
        QMutexLocker lock(&s.mutex);
        s.pendingMidnightActual = midnight;
        s.pendingDateWorkingMidnight = workingMidnight;
    }
    MRVKLN_Dispatch::performInlineOnMainQueue([midnight, workingMidnight] {
        State& s = dateState();
        bool midnightChanged = false, workingChanged = false;
        {
            QMutexLocker lock(&s.mutex);
            if (s.pendingMidnightActual.isValid() && s.pendingMidnightActual != midnight)
                return;
            midnightChanged = s.midnightActual != midnight;
            workingChanged = s.dateWorkingMidnight != workingMidnight;
            s.midnightActual = midnight;
            s.dateWorkingMidnight = workingMidnight;
            s.pendingMidnightActual = {};
            s.pendingDateWorkingMidnight = {};
        }
        // Emitted after the lock is released, as a directly connected slot that reads
        // midnightActual() takes the same mutex.
        QAVO_Date* object = g_object.load();
        if (midnightChanged && object)
            Q_EMIT object->midnightActualChanged();
        if (workingChanged && object)
            Q_EMIT object->dateWorkingMidnightChanged();
    });
}

} // namespace

QAVO_Date::QAVO_Date() = default;

QAVO_Date* QAVO_Date::classObject()
{
    if (QAVO_Date* object = g_object.load())
        return object;
    std::call_once(g_once, [] {
        MRVKLN_Dispatch::performSyncOnMainQueue([] {
            // Stored before binding: a value arriving through the binding calls classObject()
            // again, which must find the pointer and not re-enter call_once.
            g_object.store(new QAVO_Date);   // lives for the process
            // Registered here only until the application's registration of its defaults names this
            // key: the launch day at 00:00, so that the working day is the calendar day.
            Defaults& defaults = Defaults::standard();
            if (!defaults.volatileRegistrationDomain().contains(kDateWorkingMidnightKey))
                defaults.registerDefaults({{kDateWorkingMidnightKey, midnightPriorToDate(now())}});
            MRVKLN_binding::bind(g_object.load(), "workingMidnightByPref", kDateWorkingMidnightKey);
        });
    });
    return g_object.load();
}

void QAVO_Date::setNowFunction(Clock clock)
{
    QMutexLocker lock(&dateState().mutex);
    dateState().clock = std::move(clock);
}

QDateTime QAVO_Date::now()
{
    Clock clock;
    {
        // Copied under the lock and called outside it, so that the mutex is free while the
        // supplied function runs.
        QMutexLocker lock(&dateState().mutex);
        clock = dateState().clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

QDateTime QAVO_Date::workingMidnightByPref()
{
    classObject();
    QMutexLocker lock(&dateState().mutex);
    return dateState().cutOff;
}

void QAVO_Date::setWorkingMidnightByPref(const QVariant& cutOff)
{
    classObject();
    // A wrong type or an invalid date leaves the earlier cut-off in force.
    if (cutOff.typeId() != QMetaType::QDateTime || !cutOff.toDateTime().isValid())
        return;
    {
        QMutexLocker lock(&dateState().mutex);
        dateState().cutOff = cutOff.toDateTime();
    }
    recalulateWorkingMidnight();
}

QDateTime QAVO_Date::midnightPriorToDate(const QDateTime& date)
{
    return QDateTime(localTime(date).date(), QTime(0, 0));
}

QDateTime QAVO_Date::midnightPrior()
{
    return midnightPriorToDate(now());
}

// Keeps the local hour and minute and drops the cut-off's date and seconds: 04:30:45 gives 04:30,
// whatever the day. Until a cut-off arrives, 03:00 applies.
QTime QAVO_Date::componentsWorkingMidnight()
{
    const QDateTime cutOff = workingMidnightByPref();
    if (!cutOff.isValid())
        return QTime(3, 0);
    const QTime time = localTime(cutOff).time();
    return QTime(time.hour(), time.minute());
}

QDateTime QAVO_Date::recalulateWorkingMidnight()
{
    classObject();
    const QDateTime current = localTime(now());
    const QTime cutOff = componentsWorkingMidnight();
    const int h = cutOff.hour(), m = cutOff.minute();
    QDateTime midnight = midnightPriorToDate(current);
    // Picks the day on which the next cut-off falls. With 03:00, a call at 01:20 keeps today's
    // midnight and one at 14:00 moves to tomorrow's. At exactly 03:00 the cut-off counts as
    // passed, so the next one is a day away.
    if (h < current.time().hour() || (h == current.time().hour() && m <= current.time().minute()))
        midnight = midnight.addSecs(kDay);
    // Plain seconds: on a day the clocks change, the cut-off moves with the change.
    const QDateTime workingMidnight = midnight.addSecs(qint64(h) * 3600 + qint64(m) * 60);
    publish(midnight, workingMidnight);

    // One schedule stands at a time: a recalculation replaces the one an earlier one made.
    quint64 generation = 0;
    {
        QMutexLocker lock(&dateState().mutex);
        generation = ++dateState().scheduleGeneration;
    }
    // At 02:59:00 with a 03:00 cut-off this is 60 + 1.5 = 61.5 s. The extra time puts the callback
    // past the cut-off, so the comparison above then selects the following day.
    const double wait = double(current.msecsTo(workingMidnight)) / 1000.0 + kAfterWorkingMidnight;
    if (wait > 0) {
        MRVKLN_Dispatch::performInlineOnMainQueue([generation, wait] {
            MRVKLN_Timer::performAtIntervalOnMainQueue(g_object.load(), [generation](QObject*) {
                bool current = false;
                {
                    QMutexLocker lock(&dateState().mutex);
                    current = generation == dateState().scheduleGeneration;
                }
                // A timer from an earlier schedule does nothing here. The current one
                // recalculates, and that call sets the next timer, which keeps the chain going.
                if (current)
                    recalulateWorkingMidnight();
                return -1.0;
            }, wait);
        });
    }
    return workingMidnight;
}

QDateTime QAVO_Date::midnightActual()
{
    classObject();
    QMutexLocker lock(&dateState().mutex);
    // A caller that has just changed the cut-off gets the new value even before the main queue has
    // published it.
    return dateState().pendingMidnightActual.isValid() ? dateState().pendingMidnightActual : dateState().midnightActual;
}

QDateTime QAVO_Date::dateWorkingMidnight()
{
    classObject();
    QMutexLocker lock(&dateState().mutex);
    return dateState().pendingDateWorkingMidnight.isValid() ? dateState().pendingDateWorkingMidnight : dateState().dateWorkingMidnight;
}

double QAVO_Date::timeIntervalUntilWorkingMidnight()
{
    QDateTime workingMidnight = dateWorkingMidnight();
    if (!workingMidnight.isValid())
        return kAfterWorkingMidnight;
    const QDateTime current = now();
    // Asked right after a working midnight (by whatever runs there), count towards the next one.
    if (current >= workingMidnight)
        workingMidnight = recalulateWorkingMidnight();
    return double(current.msecsTo(workingMidnight)) / 1000.0 + kAfterWorkingMidnight;
}

void QAVO_Date::resetCurrentWorkingDate()
{
    const QDateTime current = localTime(now());
    const QDateTime today = midnightPriorToDate(current);
    QDateTime reference = dateWorkingMidnight();
    if (!reference.isValid())
        reference = today.addSecs(kDay);
    const QTime referenceTime = localTime(reference).time();
    const QTime time = current.time();
    // Before the cut-off, work still belongs to yesterday, so the date becomes the last second of
    // that day. With 03:00, 01:20 on the 15th gives 23:59:59 on the 14th, while 14:00 stands as it
    // is.
    const bool beforeCutOff = time.hour() < referenceTime.hour()
        || (time.hour() == referenceTime.hour() && time.minute() < referenceTime.minute());
    const QDateTime workingDate = beforeCutOff ? today.addSecs(-1) : current;
    {
        QMutexLocker lock(&dateState().mutex);
        dateState().workingDate = workingDate;
    }
    // The flag is raised after the date is stored, so a thread that sees it set finds a date to
    // read.
    QAVO_Token::syncQueue().syncBarrier([] { dateState().fresh = true; });
}

bool QAVO_Date::workingDateIsStale()
{
    bool fresh = false;
    QAVO_Token::syncQueue().sync([&] { fresh = dateState().fresh; });
    return !fresh;
}

QDateTime QAVO_Date::currentWorkingDate()
{
    classObject();
    if (workingDateIsStale())
        resetCurrentWorkingDate();
    // Schedules the flag's reset under one coalescing key with a wait of 1.0 s. Until the reset
    // runs, calls return the stored moment, so names rendered close together carry the same time.
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("currentWorkingDate"), DispatchQueue::main(), 1.0, [] {
        QAVO_Token::syncQueue().asyncBarrier([] { dateState().fresh = false; });
    });
    QMutexLocker lock(&dateState().mutex);
    return dateState().workingDate;
}
