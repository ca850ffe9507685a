#pragma once

#include <QString>
#include <QStringList>

// The one way the system runs other programs and collects their standard output (UTF-8 text).
// Both block the calling thread until the program has ended.
//
// A shell sees only fixed command lines of the system itself; anything that comes from outside
// (paths, queue names, disk names, typed text) goes as a separate argument to
// outputWhenRunWithArguments, which starts the program directly, without a shell.
class MRVKLN_shell
{
public:
    // "/bin/bash" "-c" <commandLine>. Null for an empty command line or when bash cannot be started.
    static QString outputWhenRunAsShellCommand(const QString& commandLine);
    // The program at `program` with `arguments`, each handed over unchanged as one argument. Null
    // when it cannot be started.
    static QString outputWhenRunWithArguments(const QString& program, const QStringList& arguments);

    // Shared by both and by the main application's "/bin/sh" form: runs, logs a failed launch
    // (naming the program and `commandText`) or a non-zero exit (naming `taskText`), and answers
    // the output.
    static QString runAndCollectOutput(const QString& program, const QStringList& arguments,
                                       const QString& commandText, const QString& taskText);
};
