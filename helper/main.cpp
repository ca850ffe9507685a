// QAVO-Helper, the privileged helper: makes the shared data tree on request from the station's
// programs and exits when idle.
//
//   QAVO-Helper [--socket PATH] [--group NAME] [--idle-exit SECONDS]
//   QAVO-Helper --make-shared-root [--group NAME]
//
// The station group is --group, else $QAVO_STATION_GROUP, else "qavo"; the tree lies under the
// application-support folder of $QAVO_SYSTEM_ROOT, the station's data root in its shared folder.
// Started by systemd for its socket unit (LISTEN_PID is this process, LISTEN_FDS at least 1), it
// serves the socket passed as descriptor 3 and binds none of its own. With --make-shared-root it
// only makes the shared data root and the default main images folder beside it (the installer runs
// it so) and ends: status 0 when the data root is there.
#include "Logger.h"
#include "Paths.h"
#include "ServiceDelegate.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

namespace {

QString option(const QStringList& arguments, const QString& name)
{
    const qsizetype index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : QString();
}

// The first socket passed by systemd's socket activation, or -1 when none was passed to this
// process. The variables are removed so that nothing this process starts takes them as its own.
int handedOverSocket()
{
    constexpr int kFirstPassedFd = 3;
    bool pidOk = false, countOk = false;
    const qint64 pid = qEnvironmentVariable("LISTEN_PID").toLongLong(&pidOk);
    const int count = qEnvironmentVariable("LISTEN_FDS").toInt(&countOk);
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    if (!pidOk || !countOk || pid != qint64(::getpid()) || count < 1)
        return -1;
    if (::fcntl(kFirstPassedFd, F_GETFD) < 0)
        return -1;
    return kFirstPassedFd;
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything can start a thread or a program that would see the descriptor.
    const int listenFd = handedOverSocket();
    QCoreApplication app(argc, argv);
    Logger::installQtMessageHandler();
    const QStringList arguments = app.arguments();

    ServiceDelegate::Configuration configuration;
    configuration.base = Paths::applicationSupport();
    configuration.listenFd = listenFd;
    configuration.socketPath = option(arguments, QStringLiteral("--socket"));
    if (configuration.socketPath.isEmpty())
        configuration.socketPath = ServiceDelegate::defaultSocketPath();
    bool ok = false;
    const double idle = option(arguments, QStringLiteral("--idle-exit")).toDouble(&ok);
    if (ok && idle > 0)
        configuration.idleExit = idle;

    QString groupName = option(arguments, QStringLiteral("--group"));
    if (groupName.isEmpty())
        groupName = qEnvironmentVariable("QAVO_STATION_GROUP", QStringLiteral("qavo"));
    const group* entry = ::getgrnam(groupName.toLocal8Bit().constData());
    if (!entry) {
        // Without its group the helper could only make a tree nobody else may write into.
        Logger::setError(QStringLiteral("QAVO-Helper: no station group \"%1\"").arg(Logger::escaped(groupName)));
        Logger::flush();
        return 1;
    }
    configuration.group = entry->gr_gid;
    configuration.sharedFolder = Paths::sharedFolder();

    if (arguments.contains(QStringLiteral("--make-shared-root"))) {
        Error error;
        const PrivilegedHelper helper(configuration.base, configuration.group, configuration.sharedFolder);
        const QUrl root = helper.makeSharedDataRoot(&error);
        if (root.isEmpty())
            Logger::setError(QStringLiteral("QAVO-Helper: cannot make the shared data root: %1").arg(Logger::escaped(error.toLogString())));
        // The station can be pointed at another main images folder: this one failing fails nothing.
        else if (!helper.makeDefaultMainImagesFolder(&error))
            Logger::setError(QStringLiteral("QAVO-Helper: cannot make the default main images folder: %1").arg(Logger::escaped(error.toLogString())));
        Logger::flush();
        return root.isEmpty() ? 1 : 0;
    }

    ServiceDelegate delegate(configuration);
    Error error;
    if (!delegate.resume(&error)) {
        Logger::setError(QStringLiteral("QAVO-Helper: cannot listen: %1").arg(Logger::escaped(error.toLogString())));
        Logger::flush();
        return 1;
    }
    return app.exec();
}
