#pragma once

#include <QString>

// The platform's plain log call, for the few messages the system writes outside its Logger: one
// line "yyyy-MM-dd HH:mm:ss.SSS <process>[<pid>:<thread>] <message>" written at once to standard
// error (which the main application sends into its log file).
void NSLog(const QString& message);
