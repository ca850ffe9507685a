#pragma once

#include <QString>
#include <QUrl>

class MRVKLN_SystemInfo;

// Process-information additions: the system-information banner that opens every log, and the
// running executable's path.
class MRVKLN_NSProcessInfo
{
public:
    static MRVKLN_SystemInfo systemInfo();
    static QString currentSystemInfo();
    static void logCurrentSystemInfo();
    // The name the process goes by: the application's name when it set one, else the executable's.
    static QString processName();
    static QString pathExecutable();   // null when it cannot be read
    static QUrl urlExecutable();
    static QString machineHardwareName();
};
