/*
 * Runs a child process to its end and records how it ended in one ProcessResult, whose defaults
 * mostly remain when the start fails.
 */
#include "RunProcess.h"

#include <QProcess>

namespace QavoTest {

ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs)
{
    ProcessResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        result.standardError = process.errorString().toUtf8();
        return result;
    }
    result.started = true;
    if (!process.waitForFinished(timeoutMs)) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(5000);
    }
    // kill() also ends the process by a signal, so a time-out is excluded here to keep the two
    // outcomes apart.
    result.crashed = !result.timedOut && process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    return result;
}

} // namespace QavoTest
