// The running application's identity, the daily relaunch and process control.
#include "QAVO.h"

#include "AppDelegate.h"
#include "Logger.h"
#include "MRVKLN_NSBundle.h"
#include "QAVO_DailyRelaunch.h"
#include "ViewControllerQV.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

const QString kProcessorIdentifier = QStringLiteral("com.vantorel.QAVO-Processor64");
const QString kStationIdentifier = QStringLiteral("com.vantorel.QAVO-Vantorel");
const QString kLaunchCtlPath = QStringLiteral("/bin/launchctl");
constexpr int kDailyRelaunchHour = 6;
constexpr int kDailyRelaunchMinute = 26;

// Guards the value in jobActivityStorage(); setJobActivity() and jobActivity() both hold it while
// they touch that value.
QMutex jobActivityMutex;
QAVO_JobActivity& jobActivityStorage()
{
    static QAVO_JobActivity* activity = new QAVO_JobActivity;   // outlives every static user
    return *activity;
}

// Null until performDailyAutoRelaunch() first runs its block on the main thread; afterwards
// classObject() owns it as parent.
QAVO_DailyRelaunch* dailyRelaunch = nullptr;   // main thread only

// The package buttons' target: the running delegate's workflow controller, if any.
ViewControllerQV* workflowController()
{
    // Callers must expect null, since there may be no delegate yet or no controller in it.
    AppDelegate* delegate = AppDelegate::shared();
    return delegate ? delegate->vcqv() : nullptr;
}

} // namespace

QString QAVO::applicationVersion()
{
    // Keeps the text before the first space: "2.4 beta" gives "2.4", and a version without a space
    // comes back whole.
    return MRVKLN_NSBundle::shortVersion().section(QLatin1Char(' '), 0, 0);
}

QString QAVO::applicationBuildNumber()
{
    return MRVKLN_NSBundle::bundleVersion();
}

QString QAVO::bundleIdentifierForQAVOProcessor() { return kProcessorIdentifier; }
QString QAVO::bundleIdentifierForQAVOVantorel() { return kStationIdentifier; }

// An exact comparison: under any other bundle identifier both this and thisProcessIsQAVOVantorel()
// answer false.
bool QAVO::thisProcessIsQAVOProcessor()
{
    return MRVKLN_NSBundle::bundleIdentifier() == kProcessorIdentifier;
}

bool QAVO::thisProcessIsQAVOVantorel()
{
    return MRVKLN_NSBundle::bundleIdentifier() == kStationIdentifier;
}

void QAVO::performAutoRelaunchAtHour(int hour, int minute, std::function<void()> block)
{
    // Each call arms its own timer, owned by the class object on the main thread.
    QMetaObject::invokeMethod(classObject(), [hour, minute, block = std::move(block)]() mutable {
        // No job activity source is given here, unlike in performDailyAutoRelaunch().
        auto* relaunch = new QAVO_DailyRelaunch(nullptr, nullptr, classObject());
        relaunch->arm(hour, minute, [relaunch, block = std::move(block)] {
            // The deletion is deferred because the relaunch object holds this very closure;
            // deleting it here would destroy `block` before it is called.
            relaunch->deleteLater();
            if (block)
                block();
        });
    });
}

void QAVO::performDailyAutoRelaunch(std::function<void()> block)
{
    // From another thread this only queues the work, so the call can return before anything is
    // armed.
    QMetaObject::invokeMethod(classObject(), [block = std::move(block)]() mutable {
        // One object serves every call, so isAutoRelaunchPending() has a single place to ask.
        if (!dailyRelaunch)
            dailyRelaunch = new QAVO_DailyRelaunch(nullptr, &QAVO::jobActivity, classObject());
        // With the constants above, the next 06:26.
        dailyRelaunch->arm(kDailyRelaunchHour, kDailyRelaunchMinute, std::move(block));
    });
}

void QAVO::setJobActivity(QAVO_JobActivity activity)
{
    QMutexLocker lock(&jobActivityMutex);
    jobActivityStorage() = std::move(activity);
}

QAVO_JobActivity QAVO::jobActivity()
{
    // The returned copy is made before the lock is released, so callers never share the stored
    // value.
    QMutexLocker lock(&jobActivityMutex);
    return jobActivityStorage();
}

bool QAVO::isAutoRelaunchPending()
{
    // Covers the daily relaunch only; timers armed through performAutoRelaunchAtHour() are not
    // counted. Call it on the main thread, where the pointer is set.
    return dailyRelaunch && dailyRelaunch->isPending();
}

void QAVO::runLaunchCtlWithArgs(const QStringList& arguments)
{
    const QFileInfo program(kLaunchCtlPath);
    if (!program.isFile() || !program.isExecutable()) {
        Logger::error(QStringLiteral("FAILED to find launchctl at %1").arg(kLaunchCtlPath));
        return;
    }
    // Runs without blocking the caller. The task must outlive this function, so it frees itself in
    // one of the two handlers below.
    auto* task = new QProcess(classObject());
    QObject::connect(task, &QProcess::finished, task, [task](int exitCode, QProcess::ExitStatus) {
        Logger::error(QStringLiteral("launchctl has terminated with exit code %1").arg(exitCode));
        task->deleteLater();
    });
    // A failure to start is not reported, as before; the task object goes with it.
    QObject::connect(task, &QProcess::errorOccurred, task, [task](QProcess::ProcessError error) {
        // Only a failed start is not followed by finished(). After a crash finished() still
        // arrives and disposes of the task there.
        if (error == QProcess::FailedToStart)
            task->deleteLater();
    });
    task->start(kLaunchCtlPath, arguments);
}

void QAVO::sendToProcessor(QObject* sender)
{
    if (ViewControllerQV* workflow = workflowController())
        workflow->sendToProcessor(sender);
}

bool QAVO::canOutputImages()
{
    const ViewControllerQV* workflow = workflowController();
    return workflow && workflow->canOutputImages();
}

// On success this does not return: the new program takes over the same process id, and no
// destructors or quit handlers run. A return to the caller means that nothing was replaced.
void QAVO::replaceWithExecutable(const QString& path)
{
    if (path.isEmpty())
        return;
    QStringList arguments = QCoreApplication::arguments();
    if (arguments.isEmpty()) {
        Logger::error(QStringLiteral("Failed exec to %1 with malloc error").arg(Logger::escaped(path)));
        return;
    }
    // The new program sees its own path as argument zero and inherits the rest: "/a/old --x" with
    // path "/b/new" becomes "/b/new --x".
    arguments[0] = path;
    // The whole UTF-8 text of each argument, whatever its characters.
    std::vector<QByteArray> storage;
    storage.reserve(size_t(arguments.size()));
    for (const QString& argument : std::as_const(arguments))
        storage.push_back(argument.toUtf8());
    // Holds bare pointers into `storage`, which is therefore filled completely first and left
    // unchanged until execv has been called.
    std::vector<char*> vector;
    vector.reserve(storage.size() + 1);
    for (QByteArray& argument : storage)
        vector.push_back(argument.data());
    // execv finds the end of the list by this null pointer, the one extra slot reserved above.
    vector.push_back(nullptr);
    const QByteArray file = path.toUtf8();
    ::execv(file.constData(), vector.data());
    // Reached only when execv failed. The error number is saved first, since building the log
    // message could overwrite it.
    const int failure = errno;
    Logger::error(QStringLiteral("Failed exec to %1 with error %2").arg(Logger::escaped(path), QString::fromLocal8Bit(std::strerror(failure))));
}
