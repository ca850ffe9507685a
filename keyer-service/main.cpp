// Spindrel, the keying service: started on demand by the main application, it listens on the
// user's private socket and ends when idle.
#include "Logger.h"
#include "ServiceDelegate.h"

#include "ZorvThread.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

#include <algorithm>

#include <unistd.h>

int main(int argc, char** argv)
{
    // Detached from the starter's session, so that the starter's terminal or process group going
    // away does not take the service with it.
    ::setsid();
    QCoreApplication app(argc, argv);
    Logger::installQtMessageHandler();

    double idleExit = ServiceDelegate::kDefaultIdleExit;
    const QStringList arguments = app.arguments();
    const qsizetype option = arguments.indexOf(QStringLiteral("--idle-exit"));
    if (option >= 0 && option + 1 < arguments.size()) {
        bool ok = false;
        const double seconds = arguments.at(option + 1).toDouble(&ok);
        if (ok && seconds > 0)
            idleExit = seconds;
    }

    // The keyer's stages split each photo over one worker per core: the service keys one photo at a
    // time (its keyer lock), and the station waits for it.
    setZorvantaRenderThreads(std::max(1, QThread::idealThreadCount()));

    ServiceDelegate delegate;
    Error error;
    if (!delegate.resume(idleExit, [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); },
                         &error)) {
        if (error)
            Logger::setError(QStringLiteral("Spindrel: cannot listen: %1").arg(Logger::escaped(error.localizedDescription())));
        Logger::flush();
        return error ? 1 : 0;
    }
    const int status = app.exec();
    Logger::flush();
    return status;
}
