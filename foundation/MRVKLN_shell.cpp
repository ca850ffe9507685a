/*
 * Runs one external program to its end and hands back what it wrote to standard output. The two
 * outputWhenRun functions turn away unusable input and shape the texts for the log, then both go
 * through runAndCollectOutput, which starts, waits, reads and logs. A failing exit is logged but
 * does not withhold the output, so a caller can tell a failed launch (null) from a run, but not a
 * good run from a bad one.
 */
#include "MRVKLN_shell.h"

#include "Logger.h"
#include "Uti.h"

#include <QProcess>

namespace {
const QString kBash = QStringLiteral("/bin/bash");
}

QString MRVKLN_shell::runAndCollectOutput(const QString& program, const QStringList& arguments,
                                          const QString& commandText, const QString& taskText)
{
    QProcess task;
    task.setProgram(program);
    task.setArguments(arguments);
    // The wait below has no time limit, so a program that reads its input must meet end of file at
    // once.
    task.setStandardInputFile(QProcess::nullDevice());
    // What the program reports goes where ours goes: the log.
    task.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    task.start();
    if (!task.waitForStarted(-1)) {
        Logger::error(QStringLiteral("%1 command '%2' failed to launch with error %3 ")
                          .arg(program, Logger::escaped(commandText), Logger::escaped(task.errorString())));
        return {};
    }
    task.waitForFinished(-1);
    const QByteArray output = task.readAllStandardOutput();
    if (task.exitStatus() != QProcess::NormalExit || task.exitCode() != 0) {
        // A crashed program has no exit code of its own and is logged as -1; one that exits with 2
        // is logged as 2.
        const int code = task.exitStatus() == QProcess::NormalExit ? task.exitCode() : -1;
        Logger::error(QStringLiteral("task %1 has terminated with exit code %2").arg(Logger::escaped(taskText)).arg(code));
    }
    // Empty output is still an answer; null means the program did not run.
    return output.isEmpty() ? QStringLiteral("") : QString::fromUtf8(output);
}

QString MRVKLN_shell::outputWhenRunAsShellCommand(const QString& commandLine)
{
    if (commandLine.isEmpty() || !Uti::fileConformsTo(kBash, Uti::kExecutable))
        return {};
    return runAndCollectOutput(kBash, {QStringLiteral("-c"), commandLine}, commandLine, commandLine);
}

QString MRVKLN_shell::outputWhenRunWithArguments(const QString& program, const QStringList& arguments)
{
    if (program.isEmpty())
        return {};
    const QString joined = arguments.join(u' ');
    return runAndCollectOutput(program, arguments, joined,
                               arguments.isEmpty() ? program : program + u' ' + joined);
}
