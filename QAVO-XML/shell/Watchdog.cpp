#include "Watchdog.h"

#include "CustomNSApplication.h"

#include "Logger.h"

#include "Defaults.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <sys/socket.h>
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

} // namespace

void Watchdog::autoRelaunchUnless(unsigned count, double seconds, std::function<bool(unsigned, double)> escape)
{
    Q_UNUSED(count);
    Q_UNUSED(seconds);
    Q_UNUSED(escape);
    // The throttle and the watchdog program come with the watchdog program; its signal handlers are
    // installed already, so that a crash or a termination request ends the station properly.
    keepUsRunning();
}

void Watchdog::terminateAfterMainQueueFlatLinedFor(double seconds)
{
    Q_UNUSED(seconds);
}

void Watchdog::keepUsRunning()
{
    catchCrashSignals();
}

void Watchdog::stopKeepingUsRunning()
{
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
    Defaults::standard().synchronize();
    Logger::flush();
    std::_Exit(0);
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
