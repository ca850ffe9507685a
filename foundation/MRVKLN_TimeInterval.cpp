/*
 * Converts between seconds and longer units with fixed factors, so a day is 86400 seconds whatever
 * the calendar says; dropping the fraction turns 119 seconds into 1 minute and -90 into -1.
 */
#include "MRVKLN_TimeInterval.h"

double timeIntervalFromMinutes(double minutes) { return minutes * 60; }
double timeIntervalFromHours(double hours) { return hours * 3600; }
double timeIntervalFromDays(double days) { return days * 86400; }
double timeIntervalFromWeeks(double weeks) { return weeks * 86400 * 7; }
qint64 minutesFromTimeInterval(double interval) { return qint64(interval / 60); }
qint64 hoursFromTimeInterval(double interval) { return qint64(interval / 3600); }
qint64 daysFromTimeInterval(double interval) { return qint64(interval / 86400); }
qint64 weeksFromTimeInterval(double interval) { return qint64(interval / 604800); }
