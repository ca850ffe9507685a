#include "Watchdog.h"
#include "Watchdog_p.h"

#include "CustomNSApplication.h"
#include "Paths.h"

#include "Logger.h"

#include "Defaults.h"
#include "DispatchGroup.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

// Crash signals end the process at once with the signal's number as its status. They are handled,
// never ignored: an ignored fault would return to the faulting instruction for ever.
void exitWithSignalNumber(int signalNumber)
{
    ::_exit(signalNumber);
}

// The termination and hang-up signals are carried to the main thread, where they are acted on.
void forwardToMainThread(int signalNumber)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &number, 1);
    errno = saved;
}

void install(int signalNumber, void (*handler)(int), int flags)
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    if (::sigaction(signalNumber, &action, nullptr) != 0)
        Logger::setError(QStringLiteral("tried to catch %1 but got '%2'")
                             .arg(QString::fromLocal8Bit(strsignal(signalNumber)), QString::fromLocal8Bit(strerror(errno))));
}

void handleForwardedSignal(int signalNumber)
{
    const QString name = QString::fromLocal8Bit(strsignal(signalNumber));
    if (signalNumber == SIGHUP) {
        Logger::setError(QStringLiteral("Caught %1 ... ignoring.").arg(name));
        return;
    }
    Logger::setError(QStringLiteral("Caught %1 ... terminating.").arg(name));
    CustomNSApplication::terminate(nullptr);
}

// The running watchdog program. Its end is noticed by a thread of its own that reaps it.
struct WatchdogTask
{
    pid_t pid = -1;
    std::mutex mutex;
    std::condition_variable endedChanged;
    bool ended = false;
};

std::mutex g_taskMutex;
std::shared_ptr<WatchdogTask> g_task;   // guarded by g_taskMutex

// How long an orderly quit waits for the watchdog program to be gone before the process ends.
constexpr auto kStopTimeout = std::chrono::seconds(2);
constexpr double kHeartbeatInterval = 5.0;
// The watchdog program tells on this descriptor that it watches; it takes a few milliseconds.
constexpr int kReadyDescriptor = 3;
constexpr auto kReadyTimeout = std::chrono::seconds(5);

std::atomic<bool> g_suspendEKG{false};
std::atomic<bool> g_inModalWindow{false};
QPointer<QWidget> g_modalWindow;   // main thread only

void reapWhenEnded(std::shared_ptr<WatchdogTask> task)
{
    std::thread([task] {
        int status = 0;
        pid_t result = -1;
        while ((result = ::waitpid(task->pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // As the original task reported it: the exit status, or the number of the ending signal.
        const int code = result < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : status;
        Logger::error(QStringLiteral("%1 has terminated with exit code %2").arg(QStringLiteral("watchdog")).arg(code));
        {
            std::lock_guard lock(task->mutex);
            task->ended = true;
        }
        task->endedChanged.notify_all();
    }).detach();
}

// Starts the program with this process's id as its only argument, in the default signal state,
// reading nothing, and waits until it watches: an application that ends right after this call is
// still relaunched. The program says so on descriptor 3; no other descriptor of this process
// reaches it. Answers the task, or null when it could not start.
std::shared_ptr<WatchdogTask> startWatchdogProgram(const QString& path)
{
    const QByteArray program = path.toLocal8Bit();
    const QByteArray processId = QByteArray::number(qint64(::getpid()));
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(processId.constData()), nullptr};

    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kReadyDescriptor);
    posix_spawn_file_actions_addclosefrom_np(&actions, kReadyDescriptor + 1);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int failure = ::posix_spawn(&pid, program.constData(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    if (failure != 0) {
        ::close(ready[0]);
        return nullptr;   // a start error is not reported
    }
    auto task = std::make_shared<WatchdogTask>();
    task->pid = pid;
    reapWhenEnded(task);

    // One byte once it watches; the end of the pipe without one when it cannot (it logs why).
    pollfd answer{ready[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (::poll(&answer, 1, int(left.count())) < 0 && errno != EINTR) || (answer.revents & (POLLIN | POLLHUP)))
            break;
    }
    char byte = 0;
    if (!(answer.revents & (POLLIN | POLLHUP)) || ::read(ready[0], &byte, 1) != 1)
        Logger::error(QStringLiteral("%1 did not begin to watch this process").arg(QStringLiteral("watchdog")));
    ::close(ready[0]);
    return task;
}

// Follows the application's modal window (application-modal windows only: they are what blocks the
// rest of the application), as the heartbeat needs to know.
class ModalWindowFollower : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide)
            return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window || !window->isWindow() || window->windowModality() != Qt::ApplicationModal)
            return false;
        QWidget* current = event->type() == QEvent::Show ? window : otherModalWindow(window);
        if (current != Watchdog::modalWindow())
            Watchdog::setModalWindow(current);
        return false;
    }

private:
    static QWidget* otherModalWindow(const QWidget* leaving)
    {
        QWidget* active = QApplication::activeModalWidget();
        if (active && active != leaving)
            return active;
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window != leaving && window->isVisible() && window->windowModality() == Qt::ApplicationModal)
                return window;
        }
        return nullptr;
    }
};

struct Heartbeat
{
    DispatchQueue watched;
    bool watchedIsMain = false;
    double deadAfter = 0;
    std::function<void()> flatLined;
    DispatchGroup group;
};

void beat(const std::shared_ptr<Heartbeat>& heartbeat)
{
    const DispatchGroup group = heartbeat->group;
    group.enter();
    // A leave that comes after the group was emptied (a forgiven, late answer) is dropped.
    const auto leave = [group] {
        if (!group.wait(0))
            group.leave();
    };
    bool sentAsynchronously = false;
    if (heartbeat->watchedIsMain && g_inModalWindow) {
        // Straight into the main thread's event loop, which a modal window's loop runs too.
        QMetaObject::invokeMethod(QCoreApplication::instance(), leave, Qt::QueuedConnection);
    } else {
        heartbeat->watched.async(leave);
        sentAsynchronously = true;
    }
    if (heartbeat->flatLined && !group.wait(heartbeat->deadAfter)) {
        if (g_suspendEKG)
            leave();
        else if (sentAsynchronously && heartbeat->watchedIsMain && g_inModalWindow)
            leave();   // a modal session began meanwhile
        else
            heartbeat->flatLined();
    }
    Watchdog::heartbeatQueue().after(kHeartbeatInterval, [heartbeat] { beat(heartbeat); });
}

} // namespace

const QString Watchdog::kRecentLaunchDatesKey = QStringLiteral("recentLaunchDates");
const QString Watchdog::kAutorelaunchedArgument = QStringLiteral("--autorelaunched");
const QString Watchdog::kWatchdogProgramName = QStringLiteral("qavo-watchdog");
const QString Watchdog::kOrderlyRelaunchKey = QStringLiteral("qavoOrderlyRelaunch");

namespace {

// -1: from the arguments; 0 or 1: as a test set it.
std::atomic<int> g_relaunchedForTesting{-1};
std::atomic<bool> g_resumeTaken{false};

} // namespace

bool Watchdog::wasRelaunchedAutomatically()
{
    if (const int forced = g_relaunchedForTesting.load(); forced >= 0)
        return forced == 1;
    const QStringList arguments = QCoreApplication::arguments();
    return arguments.contains(kAutorelaunchedArgument) || arguments.contains(QStringLiteral("--relaunchedByWatchdog"));
}

bool Watchdog::takeResumeAfterRelaunch()
{
    if (g_resumeTaken.exchange(true))
        return false;
    // An orderly relaunch (the daily one) interrupted nothing: what is in the hot folder then is
    // the operator's to decide about.
    Defaults& defaults = Defaults::standard();
    const bool orderly = defaults.boolForKey(kOrderlyRelaunchKey);
    if (orderly)
        defaults.removeObjectForKey(kOrderlyRelaunchKey);
    return wasRelaunchedAutomatically() && !orderly;
}

void Watchdog::setRelaunchedAutomaticallyForTesting(bool relaunched)
{
    g_relaunchedForTesting = relaunched ? 1 : 0;
    g_resumeTaken = false;
}

bool WatchdogPrivate::relaunchThrottle(const QStringList& arguments, const QDateTime& now, unsigned count, double seconds,
                                       const std::function<bool(unsigned, double)>& escape, Defaults& defaults)
{
    const bool relaunched = arguments.contains(Watchdog::kAutorelaunchedArgument);
    if (count != 0 && !relaunched) {
        defaults.removeObjectForKey(Watchdog::kRecentLaunchDatesKey);
        // Stored at once: a process that crashes right after start never saves on its own.
        defaults.synchronize();
        return true;
    }
    const QVariantList dates = defaults.arrayForKey(Watchdog::kRecentLaunchDatesKey);
    double interval = seconds;
    if (count != 0 && qsizetype(count) <= dates.size()) {
        const QVariant entry = dates.at(dates.size() - qsizetype(count));
        if (entry.typeId() == QMetaType::QDateTime)
            interval = double(entry.toDateTime().msecsTo(now)) / 1000.0;
    }
    Logger::error(QStringLiteral("automatically relaunched due to unexpected termination"));
    bool stop = false;
    if (count == 0 || seconds > interval) {
        stop = !escape || !escape(count, interval);
        Logger::error(QString::asprintf("%ssetting auto-relaunch because interval since %lu previous launches is less than %.1f sec (%.f)",
                                        stop ? "NOT " : "", static_cast<unsigned long>(count), seconds, interval));
    }
    QVariantList recorded = dates;
    recorded.append(now);
    defaults.setObject(Watchdog::kRecentLaunchDatesKey, recorded);
    defaults.synchronize();
    return !stop;
}

void Watchdog::autoRelaunchUnless(unsigned count, double seconds, std::function<bool(unsigned, double)> escape)
{
    if (WatchdogPrivate::relaunchThrottle(QCoreApplication::arguments(), QDateTime::currentDateTimeUtc(), count, seconds, escape,
                                          Defaults::standard()))
        keepUsRunning();
}

void Watchdog::keepUsRunning()
{
    {
        std::lock_guard lock(g_taskMutex);
        bool running = false;
        if (g_task) {
            std::lock_guard taskLock(g_task->mutex);
            running = !g_task->ended;
        }
        if (!running) {
            const QString path = QDir(Paths::libexecFolder()).filePath(kWatchdogProgramName);
            const QFileInfo program(path);
            if (program.isFile() && program.isExecutable()) {
                // The handlers first: a crash while the program starts up ends the process properly.
                catchCrashSignals();
                g_task = startWatchdogProgram(path);
            } else {
                Logger::error(QStringLiteral("missing %1! Unexpected termination will not be monitored.").arg(kWatchdogProgramName));
            }
        }
    }
    // Every orderly quit stops the watchdog program before the process ends.
    static std::once_flag observing;
    std::call_once(observing, [] {
        if (QCoreApplication* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit, application, [] { stopKeepingUsRunning(); },
                             Qt::DirectConnection);
    });
}

void Watchdog::stopKeepingUsRunning()
{
    std::shared_ptr<WatchdogTask> task;
    {
        std::lock_guard lock(g_taskMutex);
        task = std::move(g_task);
    }
    if (!task)
        return;
    std::unique_lock taskLock(task->mutex);
    if (task->ended)
        return;
    ::kill(task->pid, SIGTERM);
    // The program must be gone before this process ends, or it would answer the end with a relaunch.
    task->endedChanged.wait_for(taskLock, kStopTimeout, [&] { return task->ended; });
}

// Ending at once skips the application's own clean-up: what the settings and the log still hold
// is written first.
void Watchdog::quitThisAppWithoutRelaunch()
{
    stopKeepingUsRunning();
    Defaults::standard().synchronize();
    Logger::flush();
    std::_Exit(0);
}

void Watchdog::quitAndRelaunch()
{
    keepUsRunning();
    Defaults::standard().setBool(kOrderlyRelaunchKey, true);
    Defaults::standard().synchronize();
    Logger::flush();
    std::_Exit(0);
}

DispatchQueue Watchdog::heartbeatQueue()
{
    static const DispatchQueue& queue = *new DispatchQueue(DispatchQueue::serial("com.vantorel.EKG"));
    return queue;
}

void Watchdog::heartbeatQueue(const DispatchQueue& queue, double deadAfter, std::function<void()> flatLined)
{
    static std::once_flag once;
    std::call_once(once, [&] {
        auto heartbeat = std::make_shared<Heartbeat>();
        heartbeat->watched = queue;
        heartbeat->watchedIsMain = queue.isMain();
        heartbeat->deadAfter = deadAfter;
        heartbeat->flatLined = std::move(flatLined);
        if (QCoreApplication* application = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(application, [application] {
                application->installEventFilter(new ModalWindowFollower(application));
                if (qobject_cast<QApplication*>(application) && QApplication::activeModalWidget())
                    setModalWindow(QApplication::activeModalWidget());
            });
        }
        heartbeatQueue().async([heartbeat] { beat(heartbeat); });
    });
}

void Watchdog::terminateAfterMainQueueFlatLinedFor(double seconds)
{
    heartbeatQueue(DispatchQueue::main(), seconds, [seconds] {
        Logger::error(QString::asprintf("!-!-!-!-!- Application Terminating -!-!-!-!-! (main queue unresponsive for %.2f seconds)", seconds));
        // The main thread is stuck, perhaps holding locks: only the log is waited for, briefly.
        Logger::flush(1000);
        ::_exit(-44);
    });
}

bool Watchdog::suspendEKG()
{
    return g_suspendEKG;
}

void Watchdog::setSuspendEKG(bool suspend)
{
    g_suspendEKG = suspend;
}

bool Watchdog::inModalWindow()
{
    return g_inModalWindow;
}

void Watchdog::setInModalWindow(bool inModal)
{
    g_inModalWindow = inModal;
}

QWidget* Watchdog::modalWindow()
{
    return g_modalWindow;
}

void Watchdog::setModalWindow(QWidget* window)
{
    QString description = QStringLiteral("(null)");
    if (window)
        description = QStringLiteral("<%1: %2>").arg(QLatin1String(window->metaObject()->className()), window->windowTitle());
    Logger::error(QStringLiteral("%1:%2").arg(QLatin1String("+[Watchdog setModalWindow:]"), Logger::escaped(description)));
    g_modalWindow = window;
    setInModalWindow(window != nullptr);
}


void Watchdog::catchCrashSignals()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // A stack of its own lets the handler run even when the fault was a stack overflow.
        static char alternateStack[64 * 1024];
        stack_t stack{};
        stack.ss_sp = alternateStack;
        stack.ss_size = sizeof(alternateStack);
        ::sigaltstack(&stack, nullptr);
        for (int signalNumber : {SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV, SIGSYS, SIGALRM})
            install(signalNumber, &exitWithSignalNumber, SA_ONSTACK);

        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0) {
            Logger::setError(QStringLiteral("+[Watchdog catchCrashSignals] no signal pipe: %1").arg(QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        auto* notifier = new QSocketNotifier(qintptr(g_signalPipe[0]), QSocketNotifier::Read, QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            unsigned char number = 0;
            while (::read(g_signalPipe[0], &number, 1) == 1)
                handleForwardedSignal(number);
        });
        install(SIGHUP, &forwardToMainThread, SA_RESTART);
        install(SIGTERM, &forwardToMainThread, SA_RESTART);
    });
}
