#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace QavoTest {

struct ProcessResult
{
    bool started = false;
    bool timedOut = false;   // killed after the time-out
    bool crashed = false;    // ended by a signal
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return started && !timedOut && !crashed && exitCode == 0; }
};

// Runs a program with an argument vector (no shell) in the current environment and waits for it.
ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs = 30000);

} // namespace QavoTest
