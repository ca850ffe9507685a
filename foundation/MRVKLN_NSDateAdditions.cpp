/*
 * Turns dates and intervals into text and finds the next occurrence of a clock time. The methods
 * that take a date for elapsed or countdown text first reduce it to signed seconds against the
 * current UTC time, then hand those to the matching interval method, so the wording rules live in
 * one place. Localized styles and calendar arithmetic go through ICU, which counts milliseconds
 * since the epoch just as QDateTime does. Failures there come back as a null string or an invalid
 * date.
 */
#include "MRVKLN_NSDateAdditions.h"

#include "Logger.h"
#include "MRVKLN_UnicodeDateFormat_p.h"

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>

#include <cmath>
#include <memory>

namespace {

icu::DateFormat::EStyle icuStyle(MRVKLN_NSDateAdditions::Style style)
{
    switch (style) {
    case MRVKLN_NSDateAdditions::Style::None: return icu::DateFormat::kNone;
    case MRVKLN_NSDateAdditions::Style::Short: return icu::DateFormat::kShort;
    case MRVKLN_NSDateAdditions::Style::Medium: return icu::DateFormat::kMedium;
    case MRVKLN_NSDateAdditions::Style::Long: return icu::DateFormat::kLong;
    case MRVKLN_NSDateAdditions::Style::Full: return icu::DateFormat::kFull;
    }
    return icu::DateFormat::kMedium;
}

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    // Signed: negative when `to` lies before `from`. The clock texts rely on this for their
    // leading "- ".
    return double(from.msecsTo(to)) / 1000.0;
}

} // namespace

QString MRVKLN_NSDateAdditions::stringWithUTSFormat(const QDateTime& date, const QString& pattern)
{
    return MRVKLN_UnicodeDateFormat::format(date, pattern);
}

QString MRVKLN_NSDateAdditions::clockTimeFromTimeInterval(double seconds)
{
    // Converting NaN or infinity to long is undefined, so such a value is shown as ":00".
    if (!std::isfinite(seconds))
        seconds = 0;
    // The parts are cut from the magnitude and the sign is put back at the end. For 3725.9: 1 hour
    // leaves 125.9, 2 minutes leave 5.9, and the text is "1:02:05".
    const double a = std::fabs(seconds);
    const long hours = long(a / 3600.0);
    const double rest = a - double(hours) * 3600.0;
    const long minutes = long(rest / 60.0);
    const long secs = long(rest - double(minutes) * 60.0);
    QString text;
    if (hours > 0)
        text = QString::asprintf("%ld:%02ld:%02ld", hours, minutes, secs);
    else if (minutes > 0)
        text = QString::asprintf("%ld:%02ld", minutes, secs);
    else
        text = QString::asprintf(":%02ld", secs);
    return seconds < 0 ? QStringLiteral("- ") + text : text;
}

QString MRVKLN_NSDateAdditions::elapsedClockTime(const QDateTime& date)
{
    return clockTimeFromTimeInterval(secondsBetween(date, QDateTime::currentDateTimeUtc()));
}

QString MRVKLN_NSDateAdditions::countdownClockTime(const QDateTime& date)
{
    // The arguments are the reverse of the elapsed case, so a date still to come counts as
    // positive and one already past gets the "- ".
    return clockTimeFromTimeInterval(secondsBetween(QDateTime::currentDateTimeUtc(), date));
}

QString MRVKLN_NSDateAdditions::localizedElapsedTime(const QDateTime& date)
{
    return localizedElapsedTimeFromTimeInterval(secondsBetween(date, QDateTime::currentDateTimeUtc()));
}

QString MRVKLN_NSDateAdditions::localizedElapsedTimeFromTimeInterval(double seconds)
{
    if (!std::isfinite(seconds))
        return QStringLiteral("");
    struct Unit { double seconds; const char* name; };
    static constexpr Unit kUnits[] = {{604800, "week"}, {86400, "day"}, {3600, "hour"}, {60, "minute"}};
    double t = seconds;
    QString text;
    const auto append = [&text](long n, const char* name) {
        if (!text.isEmpty())
            text += QStringLiteral(", ");
        text += QString::asprintf("%ld %s%s", n, name, n == 1 ? "" : "s");
    };
    // Largest unit first, each taking its whole count and leaving the rest to the next. 788645
    // gives 1 week, 2 days, 3 hours and 4 minutes; the remaining 5 seconds are dropped because the
    // text is no longer empty.
    for (const Unit& unit : kUnits) {
        const long n = long(t / unit.seconds);
        if (n != 0) {
            append(n, unit.name);
            t -= double(n) * unit.seconds;
        }
    }
    if (text.isEmpty()) {
        const long n = long(t);
        if (n != 0)
            append(n, "second");
    }
    return text;
}

QString MRVKLN_NSDateAdditions::stringLocalizedWithStyle(const QDateTime& date, Style style)
{
    if (!date.isValid())
        return {};
    // The factory hands over ownership of the formatter, so the unique_ptr has to delete it.
    std::unique_ptr<icu::DateFormat> formatter(
        icu::DateFormat::createDateTimeInstance(icuStyle(style), icuStyle(style), icu::Locale::getDefault()));
    if (!formatter)
        return {};
    icu::UnicodeString text;
    formatter->format(UDate(date.toMSecsSinceEpoch()), text);
    // Both sides hold UTF-16, but ICU's buffer need not end in a zero, hence the explicit length.
    // The QString copies the characters and so outlives `text`.
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

QString MRVKLN_NSDateAdditions::localizedStringWithStyleMedium(const QDateTime& date)
{
    return stringLocalizedWithStyle(date, Style::Medium);
}

QDateTime MRVKLN_NSDateAdditions::nextDateAtHour(const QDateTime& date, int hour, int minute, const QString& calendarIdentifier)
{
    if (!date.isValid())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const QByteArray localeName = QByteArray("@calendar=") + calendarIdentifier.toLatin1();
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(icu::Locale(localeName.constData()), status));
    if (U_FAILURE(status) || !calendar) {
        Logger::error(QStringLiteral("MRVKLN_NSDateAdditions no calendar '%1': %2").arg(calendarIdentifier, QLatin1String(u_errorName(status))));
        return {};
    }
    // A clock time skipped by a change to summer time moves on by the gap, keeping its minutes.
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_LAST);
    // Loads every calendar field from the date, so it must come before the set calls, which then
    // replace only the clock time and keep the day.
    calendar->setTime(UDate(date.toMSecsSinceEpoch()), status);
    calendar->set(UCAL_HOUR_OF_DAY, hour);
    calendar->set(UCAL_MINUTE, minute);
    calendar->set(UCAL_SECOND, 0);
    calendar->set(UCAL_MILLISECOND, 0);
    const UDate moment = calendar->getTime(status);
    // ICU calls do nothing once status holds a failure, so this one check covers both setTime and
    // getTime.
    if (U_FAILURE(status))
        return {};
    QDateTime next = QDateTime::fromMSecsSinceEpoch(qint64(moment), Qt::UTC);
    // Strictly later than the date: asked at 09:30:00 or 10:00 for 9:30, the answer is 24 hours
    // after today's 9:30; asked at 08:00, it is today's.
    if (date >= next)
        next = next.addSecs(86400);
    return next;
}

QDateTime MRVKLN_NSDateAdditions::nextDateAtHour(const QDateTime& date, int hour, int minute)
{
    return nextDateAtHour(date, hour, minute, QStringLiteral("gregorian"));
}
