// Writes log lines through a log file, for the logger's tests: the redirection of standard error is
// made once per process, so each case runs in a process of its own.
//   qavo_logger_writer eleven <path>   11 MiB and more from four queues, C output before and after
//   qavo_logger_writer twice <path>    enough for two restarts, in two rounds
//   qavo_logger_writer default         the default log file; exits 1 unless the line arrived there
//   qavo_logger_writer unopenable <path>  a file that cannot be made; lines stay on standard error
#include "Logger.h"
#include "MRVKLN_Dispatch.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

namespace {

int writeEleven(const QString& path)
{
    Logger::setLogFile(path);
    std::fprintf(stderr, "plain C output %d\n", 42);
    std::fflush(stderr);
    const QString filler(100, QLatin1Char('x'));
    const DispatchQueue writers = MRVKLN_Dispatch::dispatchQueueConcurrentWithDebugLabel(QStringLiteral("writers"));
    for (int i = 0; i < 4; ++i) {
        writers.async([i, filler] {
            for (int n = 0; n < 25000; ++n)
                Logger::setError(QStringLiteral("writer %1 line %2 %3").arg(i).arg(n).arg(filler));
        });
    }
    writers.syncBarrier([] {});
    std::fprintf(stderr, "C output after the restart\n");
    std::fflush(stderr);
    Logger::flush(60000);
    return 0;
}

int writeTwice(const QString& path)
{
    Logger::setLogFile(path);
    const QString filler(1000, QLatin1Char('y'));
    for (const char* round : {"first", "second"}) {
        for (int n = 0; n < 10300; ++n)
            Logger::setError(QStringLiteral("%1 %2 %3").arg(QLatin1String(round)).arg(n).arg(filler));
        Logger::flush(60000);
    }
    return 0;
}

int writeDefault()
{
    Logger::setLogFile(QString());
    if (Logger::logFile() != Logger::defaultLogFile())
        return 1;
    Logger::setError(QStringLiteral("into the default file"));
    Logger::flush();
    QFile file(Logger::defaultLogFile());
    return file.open(QIODevice::ReadOnly) && file.readAll().contains("] into the default file\n") ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("eleven"))
        return writeEleven(arguments.value(2));
    if (mode == QLatin1String("twice"))
        return writeTwice(arguments.value(2));
    if (mode == QLatin1String("default"))
        return writeDefault();
    if (mode == QLatin1String("unopenable")) {
        Logger::setLogFile(arguments.value(2));
        Logger::setError(QStringLiteral("still on standard error"));
        Logger::flush();
        return 0;
    }
    return 2;
}
