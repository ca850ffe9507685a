#pragma once

#include <QtGlobal>

// Conversions of time intervals (seconds as double); the reverse ones truncate toward zero.
double timeIntervalFromMinutes(double minutes);
double timeIntervalFromHours(double hours);
double timeIntervalFromDays(double days);
double timeIntervalFromWeeks(double weeks);
qint64 minutesFromTimeInterval(double interval);
qint64 hoursFromTimeInterval(double interval);
qint64 daysFromTimeInterval(double interval);
qint64 weeksFromTimeInterval(double interval);
