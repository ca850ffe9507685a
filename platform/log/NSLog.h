#pragma once

#include <QString>

// The platform's plain log call, for the few messages the system writes outside its Logger: one
// line "yyyy-MM-dd HH:mm:ss.SSS <process>[<pid>:<thread>] <message>" written at once to standard
// error (which the main application sends into its log file).
void NSLog(const QString& message);

// The message as a log line may carry it: every control character but the line feed and the tab
// (C0, DEL, C1) becomes "\xNN", so no escape sequence, whatever a message holds, drives the terminal
// or the viewer that shows the log. Backslashes are left alone: text escaped before is not escaped twice.
QString withoutTerminalControls(const QString& message);
