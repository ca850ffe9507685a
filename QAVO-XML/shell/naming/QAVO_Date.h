#pragma once

#include <QDateTime>
#include <QObject>
#include <QTime>
#include <QVariant>

#include <functional>

inline constexpr QLatin1String kDateWorkingMidnightKey{"prefDateWorkingMidnight"};

// The working day: it ends at the operator's cut-off time of day (the user default
// "prefDateWorkingMidnight", only its hour and minute count) rather than at calendar midnight, so
// that an evening event running past midnight stays on its day.
//
// The state is class-level. classObject() is the one object that carries it: made on first use of
// any operation, it follows the user default and emits midnightActualChanged() and
// dateWorkingMidnightChanged() on the main thread whenever the published values change.
class QAVO_Date : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant workingMidnightByPref READ workingMidnightByPrefValue WRITE setWorkingMidnightByPref)
    Q_PROPERTY(QDateTime midnightActual READ midnightActual NOTIFY midnightActualChanged)
    Q_PROPERTY(QDateTime dateWorkingMidnight READ dateWorkingMidnight NOTIFY dateWorkingMidnightChanged)

public:
    using Clock = std::function<QDateTime()>;

    static QAVO_Date* classObject();

    // The clock every naming decision reads; an empty function restores the system clock.
    static void setNowFunction(Clock clock);
    static QDateTime now();

    static QDateTime workingMidnightByPref();
    // A date is taken and the working midnight recalculated; anything else is ignored.
    static void setWorkingMidnightByPref(const QVariant& cutOff);

    static QDateTime midnightPriorToDate(const QDateTime& date);   // 00:00 of the date's local day
    static QDateTime midnightPrior();
    // Computes and publishes the next working midnight, schedules the next recalculation 1.5 s
    // after it and answers it.
    static QDateTime recalulateWorkingMidnight();
    // 00:00 of the day on which the next working midnight falls, and that working midnight.
    static QDateTime midnightActual();
    static QDateTime dateWorkingMidnight();
    // The cut-off's hour and minute; 03:00 when no cut-off is known.
    static QTime componentsWorkingMidnight();
    // Seconds until 1.5 s after the next working midnight; 1.5 when none is known. Once a working
    // midnight has passed it is recalculated first, so the answer always counts towards the next one.
    static double timeIntervalUntilWorkingMidnight();
    // The current moment, or 23:59:59 of the previous day before the cut-off; held for a second
    // after the last request, so that names made together share one moment.
    static QDateTime currentWorkingDate();
    static bool workingDateIsStale();
    static void resetCurrentWorkingDate();

Q_SIGNALS:
    void midnightActualChanged();
    void dateWorkingMidnightChanged();

private:
    QAVO_Date();
    static QVariant workingMidnightByPrefValue() { return workingMidnightByPref(); }
};
