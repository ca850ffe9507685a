/*
 * Lets callers work a two-knob numeric slider in dates by turning each date into seconds from a
 * fixed UTC reference and back. No date is stored here: setters hand the number to the base
 * slider, and getters rebuild the date from it. Since the base limits the knob values to its
 * range, the range has to be set before the dates.
 */
#include "MRVKLN_DateSlider.h"

#include "Logger.h"

#include <cmath>

namespace {

// The way dates print in these log lines: "2001-01-01 00:00:00 +0000".
QString describeDateSlider(const QDateTime& date)
{
    return date.isValid() ? date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss '+0000'")) : QStringLiteral("(null)");
}

void logSet(const char* routine, const QDateTime& date, double value)
{
    Logger::error(QStringLiteral("%1 is %2 to slider value %3")
                      .arg(QLatin1String(routine), describeDateSlider(date), QString::number(value, 'f', 2)));
}

} // namespace

MRVKLN_DateSlider::MRVKLN_DateSlider(QWidget* parent)
    : MRVKLN_MultiSlider(parent)
{
    // The base also emits these two signals when its minimum or maximum changes, so the date
    // signals fire then too.
    connect(this, &MRVKLN_MultiSlider::value0Changed, this, &MRVKLN_DateSlider::dateBeginChanged);
    connect(this, &MRVKLN_MultiSlider::value1Changed, this, &MRVKLN_DateSlider::dateEndChanged);
}

QDateTime MRVKLN_DateSlider::referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
}

double MRVKLN_DateSlider::secondsSinceReferenceDate(const QDateTime& date)
{
    // Midnight UTC on 2 January 2001 is 86400000 ms away and gives 86400.0; an invalid date gives
    // 0, because msecsTo returns 0 for it.
    return double(referenceDate().msecsTo(date)) / 1000.0;
}

QDateTime MRVKLN_DateSlider::dateWithSecondsSinceReferenceDate(double seconds)
{
    // Rounding to the nearest millisecond absorbs the small error a value picks up when it is
    // stored as a fraction of the slot.
    return referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0)));
}

QDateTime MRVKLN_DateSlider::dateBegin()
{
    return dateWithSecondsSinceReferenceDate(value0());
}

void MRVKLN_DateSlider::setDateBegin(const QDateTime& date)
{
    setValue0(secondsSinceReferenceDate(date));
    // The value is read back, so the log shows it after limiting and, with onlyIntegers, after
    // snapping.
    logSet("-[MRVKLN_DateSlider setDateBegin:]", date, value0());
}

QDateTime MRVKLN_DateSlider::dateEnd()
{
    return dateWithSecondsSinceReferenceDate(value1());
}

void MRVKLN_DateSlider::setDateEnd(const QDateTime& date)
{
    setValue1(secondsSinceReferenceDate(date));
    logSet("-[MRVKLN_DateSlider setDateEnd:]", date, value1());
}

QDateTime MRVKLN_DateSlider::dateMin() const
{
    const QDateTime date = dateWithSecondsSinceReferenceDate(minValue());
    Logger::error(QStringLiteral("-[MRVKLN_DateSlider dateMin] is %1").arg(describeDateSlider(date)));
    return date;
}

void MRVKLN_DateSlider::setDateMin(const QDateTime& date)
{
    setMinValue(secondsSinceReferenceDate(date));
    logSet("-[MRVKLN_DateSlider setDateMin:]", date, minValue());
}

QDateTime MRVKLN_DateSlider::dateMax() const
{
    const QDateTime date = dateWithSecondsSinceReferenceDate(maxValue());
    Logger::error(QStringLiteral("-[MRVKLN_DateSlider dateMax] is %1").arg(describeDateSlider(date)));
    return date;
}

void MRVKLN_DateSlider::setDateMax(const QDateTime& date)
{
    setMaxValue(secondsSinceReferenceDate(date));
    logSet("-[MRVKLN_DateSlider setDateMax:]", date, maxValue());
}

void MRVKLN_DateSlider::reset()
{
    setDateBegin(dateMin());
    setDateEnd(dateMax());
}
