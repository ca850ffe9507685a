// QAVO-Helper, the privileged helper: makes the shared data tree on request from the station's
// programs and exits when idle.
//
//   QAVO-Helper [--socket PATH] [--group NAME] [--idle-exit SECONDS]
//
// The station group is --group, else $QAVO_STATION_GROUP, else "qavo"; the tree lies under the
// application-support folder of $QAVO_SYSTEM_ROOT.
#include "Logger.h"
#include "Paths.h"
#include "ServiceDelegate.h"

#include <QCoreApplication>
#include <QStringList>

#include <grp.h>

namespace {

QString option(const QStringList& arguments, const QString& name)
{
    const qsizetype index = arguments.indexOf(name);
    return index >= 0 && index + 1 < arguments.size() ? arguments.at(index + 1) : QString();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Logger::installQtMessageHandler();
    const QStringList arguments = app.arguments();

    ServiceDelegate::Configuration configuration;
    configuration.base = Paths::applicationSupport();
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
        Logger::setError(QStringLiteral("QAVO-Helper: no station group \"%1\"").arg(groupName));
        Logger::flush();
        return 1;
    }
    configuration.group = entry->gr_gid;

    ServiceDelegate delegate(configuration);
    Error error;
    if (!delegate.resume(&error)) {
        Logger::setError(QStringLiteral("QAVO-Helper: cannot listen: %1").arg(error.toLogString()));
        Logger::flush();
        return 1;
    }
    return app.exec();
}
