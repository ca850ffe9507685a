#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

// The launch log "QAVO-dup-icon.log" in the user's Logs folder, kept beside the process log to tell
// a second instance from other causes of a second application icon.

// Logs "[dup-icon] <message>" and appends "<time>  <process>[<pid>]  <message>" to the launch log;
// a launch log that cannot be opened drops the line.
void qavoLaunchLog(const QString& message);
// The launch log's path.
QString qavoLaunchLogPath();
// "BUILD <version> (<build>) githash=<hash> | <translocation note> | running from: <installation>".
QString qavoBuildLine();

// One running instance of this application (the same executable under the same bundle identifier,
// of this user), as the process table shows it.
struct QavoRunningInstance
{
    qint64 processIdentifier = 0;
    bool isSelf = false;
    QDateTime launchDate;   // invalid when unknown
    bool isTerminated = false;
};
QList<QavoRunningInstance> qavoRunningInstances();
// "census: <n> total, <m> OTHER | <bundle id> | <entries>" for the given instances and time.
QString qavoInstanceCensus(const QList<QavoRunningInstance>& instances, const QString& bundleIdentifier, const QDateTime& now);
// The census of the instances running now.
QString qavoInstanceCensus();

// A date as the log lines print it: "2001-01-01 00:00:00 +0000".
QString qavoDateDescription(const QDateTime& date);
