// A small application supervised by the real watchdog program, for the watchdog's tests:
//   qavo_watchdog_subject <record file> <mode> [<flat-line seconds>]
// Every launch appends one line to the record file:
//   "<pid> <autorelaunched: yes|no> <watchdog program's pid, or 0> <tag> | <arguments>"
// and a relaunched subject (one started with "--autorelaunched") then quits without a relaunch,
// except in the mode "crash", which keeps crashing for as long as it is supervised.
#include "CustomNSApplication.h"
#include "LaunchLog.h"
#include "Watchdog.h"

#include "MRVKLN_NSObjectOpenSave.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The watchdog program started for this process, found in the process table.
qint64 watchdogProgramOfThisProcess()
{
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (close > 0 && fields.size() > 2 && fields.at(1) == self && fields.at(0) != "Z"
            && text.mid(text.indexOf('(') + 1, close - text.indexOf('(') - 1) == "qavo-watchdog")
            return entry.toLongLong();
    }
    return 0;
}

void record(const QString& path, const QString& tag)
{
    const QStringList arguments = QCoreApplication::arguments();
    const QByteArray line = QStringLiteral("%1 %2 %3 %4 | %5\n")
                                .arg(::getpid())
                                .arg(arguments.contains(Watchdog::kAutorelaunchedArgument) ? QStringLiteral("yes") : QStringLiteral("no"))
                                .arg(watchdogProgramOfThisProcess())
                                .arg(tag, arguments.mid(1).join(QLatin1Char(' ')))
                                .toUtf8();
    // One write in append mode: lines of successive launches never mix.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
        ::close(fd);
    }
}

void blockMainThread(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    CustomNSApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3)
        return 2;
    const QString recordPath = arguments.at(1);
    const QString mode = arguments.at(2);
    const double flatLine = arguments.size() > 3 ? arguments.at(3).toDouble() : 30.0;
    const bool relaunched = arguments.contains(Watchdog::kAutorelaunchedArgument);

    if (mode == QLatin1String("census")) {
        record(recordPath, qavoInstanceCensus());
        return 0;
    }
    if (mode == QLatin1String("wait")) {
        record(recordPath, QStringLiteral("waiting"));
        return application.exec();
    }

    Watchdog::autoRelaunchUnless(4, 30.0, [](unsigned, double) { return false; });
    if (mode == QLatin1String("crash")) {
        const bool supervised = watchdogProgramOfThisProcess() != 0;
        record(recordPath, QStringLiteral("crash"));
        if (supervised)
            ::kill(::getpid(), SIGKILL);
        Watchdog::quitThisAppWithoutRelaunch();
    }
    if (relaunched) {
        record(recordPath, QStringLiteral("relaunched"));
        Watchdog::quitThisAppWithoutRelaunch();
    }

    if (mode == QLatin1String("hang")) {
        Watchdog::terminateAfterMainQueueFlatLinedFor(flatLine);
        record(recordPath, QStringLiteral("hanging"));
        blockMainThread(60);
        return 3;
    }
    if (mode == QLatin1String("suspended")) {
        Watchdog::setSuspendEKG(true);
        Watchdog::terminateAfterMainQueueFlatLinedFor(flatLine);
        blockMainThread(flatLine * 3);
        record(recordPath, QStringLiteral("survived"));
        Watchdog::quitThisAppWithoutRelaunch();
    }
    if (mode == QLatin1String("modal")) {
        Watchdog::terminateAfterMainQueueFlatLinedFor(flatLine);
        QMessageBox alert(QMessageBox::Critical, QStringLiteral("Modal"), QStringLiteral("Held open"));
        alert.setWindowModality(Qt::ApplicationModal);
        QTimer::singleShot(int(flatLine * 3000), &alert, [&alert] { alert.done(0); });
        alert.exec();
        record(recordPath, Watchdog::modalWindow() ? QStringLiteral("still-modal") : QStringLiteral("survived"));
        Watchdog::quitThisAppWithoutRelaunch();
    }

    if (mode == QLatin1String("alert")) {
        // An alert of two buttons, neither a cancel button: it refuses to close.
        using K = MRVKLN_NSObjectOpenSave;
        K::alertPanelWithOptions(nullptr, {{K::kMessageTextKey, QStringLiteral("Held open")},
                                           {K::kButtonsKey, QVariantMap{{QStringLiteral("Go on"), 1}, {QStringLiteral("Quit"), 0}}}},
                                 {});
    }
    record(recordPath, QStringLiteral("started"));
    if (mode == QLatin1String("quit"))
        QTimer::singleShot(0, &application, [] { CustomNSApplication::terminate(nullptr); });
    else if (mode == QLatin1String("quitEvent"))
        QTimer::singleShot(0, &application, [] { Watchdog::quitThisAppWithoutRelaunch(); });
    else if (mode == QLatin1String("relaunch"))
        QTimer::singleShot(0, &application, [] { Watchdog::quitAndRelaunch(); });
    // Otherwise ("signal", "alert") the test ends it with a signal.
    return application.run();
}
