#pragma once

#include <QDateTime>
#include <QString>

// Date texts for logs, file names, countdowns and messages, and the next occurrence of a clock time.
// Patterns are Unicode date-format patterns ("yyyy-MM-dd HH:mm:ss.SSS"), in the process's locale
// and time zone.
class MRVKLN_NSDateAdditions
{
public:
    enum class Style { None, Short, Medium, Long, Full };

    static QString stringWithUTSFormat(const QDateTime& date, const QString& pattern);

    // Whole hours, minutes and seconds, never rounded: "1:02:05", "2:05", ":07"; "- " in front of a
    // negative interval.
    static QString clockTimeFromTimeInterval(double seconds);
    static QString elapsedClockTime(const QDateTime& date);     // since the date
    static QString countdownClockTime(const QDateTime& date);   // until the date

    // The time since the date in English words: "1 day, 1 hour, 1 minute", "45 seconds"; seconds
    // only when no larger unit applies; "" for less than a second.
    static QString localizedElapsedTime(const QDateTime& date);
    static QString localizedElapsedTimeFromTimeInterval(double seconds);

    // Date and time in the user's locale, both in the given style.
    static QString stringLocalizedWithStyle(const QDateTime& date, Style style);
    static QString localizedStringWithStyleMedium(const QDateTime& date);

    // The next moment after `date` at hour:minute:00 in a calendar of the identifier ("gregorian",
    // "buddhist", ... as ICU names them): that clock time of the date's own day, plus 86,400 seconds
    // when the date is not earlier. A clock time that the day skips moves on by the skipped hour.
    static QDateTime nextDateAtHour(const QDateTime& date, int hour, int minute, const QString& calendarIdentifier);
    static QDateTime nextDateAtHour(const QDateTime& date, int hour, int minute);
};
