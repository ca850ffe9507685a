#pragma once

#include <QString>

// The launch log "QAVO-dup-icon.log" in the user's Logs folder, kept beside the process log to tell
// a second instance from other causes of a second application icon.

// Logs "[dup-icon] <message>" and appends "<time>  <process>[<pid>]  <message>" to the launch log;
// a launch log that cannot be opened drops the line.
void qavoLaunchLog(const QString& message);
// "BUILD <version> (<build>) githash=<hash> | <translocation note> | running from: <installation>".
QString qavoBuildLine();
// "census: <n> total, <m> OTHER | <bundle id> | <entries>", filled in with the census of running
// instances.
QString qavoInstanceCensus();
