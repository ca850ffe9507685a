// qavo-watchdog <pid>: supervises the application whose process id it is given. When that process
// ends while this program runs, the application is started again from the same executable with the
// same arguments and "--autorelaunched"; the termination signal ends this program without that.
#include "Logger.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

const std::string kAutorelaunched = "--autorelaunched";
const std::string kRelaunchedByWatchdog = "--relaunchedByWatchdog";
// Gives the ended process time to let go of its bus name, lock files and sockets.
constexpr int kRelaunchDelayMs = 1000;
// How often the process is looked at when the kernel cannot tell us about its end.
constexpr int kPollIntervalMs = 250;
const std::string kDeletedSuffix = " (deleted)";

void log(const QString& message)
{
    Logger::error(QStringLiteral("qavo-watchdog: %1").arg(Logger::escaped(message)));
}

void sleepMs(int milliseconds)
{
    timespec delay{milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    while (::nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
}

bool parseProcessId(const char* text, pid_t* pid)
{
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 1 || value != long(pid_t(value)))
        return false;
    *pid = pid_t(value);
    return true;
}

bool readFile(const std::string& path, std::string* contents)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    contents->clear();
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) != 0) {
        if (count < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        contents->append(buffer, size_t(count));
    }
    ::close(fd);
    return true;
}

// The executable of the process; an executable replaced on disk since it started (an update) is
// started from its path again.
std::string executableOf(pid_t pid)
{
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer.data(), buffer.size());
        if (length < 0)
            return {};
        if (size_t(length) < buffer.size()) {
            std::string path(buffer.data(), size_t(length));
            if (path.size() > kDeletedSuffix.size() && path.compare(path.size() - kDeletedSuffix.size(), kDeletedSuffix.size(), kDeletedSuffix) == 0
                && ::access(path.c_str(), X_OK) != 0)
                path.resize(path.size() - kDeletedSuffix.size());
            return path;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The arguments the process was started with, without the marks of earlier relaunches.
bool argumentsOf(pid_t pid, std::vector<std::string>* arguments)
{
    std::string text;
    if (!readFile("/proc/" + std::to_string(pid) + "/cmdline", &text) || text.empty())
        return false;
    arguments->clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\0', start);
        if (end == std::string::npos)
            end = text.size();
        std::string argument = text.substr(start, end - start);
        if (arguments->empty() || (argument != kAutorelaunched && argument != kRelaunchedByWatchdog))
            arguments->push_back(std::move(argument));
        start = end + 1;
    }
    return true;
}

char processState(pid_t pid)
{
    std::string stat;
    if (!readFile("/proc/" + std::to_string(pid) + "/stat", &stat))
        return 0;
    // The name in parentheses may hold blanks and parentheses: the state follows the last ')'.
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : 0;
}

// Returns when the process has ended. `pidfd` is the process's descriptor, or -1 where the kernel
// has none (before 5.3).
void waitForEnd(pid_t pid, int pidfd)
{
    if (pidfd >= 0) {
        pollfd ended{pidfd, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&ended, 1, -1);
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR) {
                log(QStringLiteral("poll failed (%1); looking at the process instead").arg(QString::fromLocal8Bit(strerror(errno))));
                break;
            }
        }
        ::close(pidfd);
        if (ended.revents & POLLIN)
            return;
    }
    // Kernels before 5.3: look every so often. A process that is our parent has ended once this
    // program is handed to another parent; an ended process that nobody reaped yet is a zombie.
    const bool isParent = ::getppid() == pid;
    for (;;) {
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return;
        if (isParent && ::getppid() != pid)
            return;
        if (processState(pid) == 'Z')
            return;
        sleepMs(kPollIntervalMs);
    }
}

// A standard descriptor whose reader went away with the application (the pipe into its log) would
// fail every write of the new process: it gets /dev/null instead. Runs in the child after fork, so
// only calls that are safe there.
void replaceBrokenDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        pollfd check{fd, POLLOUT, 0};
        const bool broken = ::fcntl(fd, F_GETFD) < 0 || (fd > 0 && ::poll(&check, 1, 0) > 0 && (check.revents & (POLLERR | POLLNVAL)));
        if (!broken)
            continue;
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

// Starts the application in a session of its own, so that it neither ends with this program nor
// shares its terminal's signals. Answers the new process id, or -1 after logging why.
pid_t relaunch(const std::string& executable, const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it empty.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        log(QStringLiteral("no pipe to start %1: %2").arg(QString::fromStdString(executable), QString::fromLocal8Bit(strerror(errno))));
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        log(QStringLiteral("cannot start %1: %2").arg(QString::fromStdString(executable), QString::fromLocal8Bit(strerror(errno))));
        ::close(report[0]);
        ::close(report[1]);
        return -1;
    }
    if (child == 0) {
        ::setsid();
        replaceBrokenDescriptors();
        struct sigaction standard{};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
            ::sigaction(signalNumber, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(executable.c_str(), argv.data());
        const int failure = errno;
        [[maybe_unused]] const ssize_t written = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    ::close(report[1]);
    int failure = 0;
    ssize_t count = 0;
    while ((count = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (count > 0) {
        log(QStringLiteral("cannot start %1: %2").arg(QString::fromStdString(executable), QString::fromLocal8Bit(strerror(failure))));
        return -1;
    }
    return child;
}

// The application waits on this descriptor (a pipe) until the watch begins.
constexpr int kReadyDescriptor = 3;

// Descriptors the application left open (lock files, sockets) must not be held on by this program,
// nor passed on to the relaunched application.
void closeInheritedDescriptors(int from)
{
    if (::syscall(SYS_close_range, unsigned(from), ~0U, 0U) == 0)
        return;
    const long limit = ::sysconf(_SC_OPEN_MAX);
    for (int fd = from; fd < (limit > 0 && limit < 65536 ? int(limit) : 65536); ++fd)
        ::close(fd);
}

// Tells the application that it is watched now: one byte on the ready pipe, when there is one.
void announceReady(bool watching)
{
    struct stat ready{};
    if (::fstat(kReadyDescriptor, &ready) == 0 && S_ISFIFO(ready.st_mode) && watching) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(kReadyDescriptor, &byte, 1);
    }
    ::close(kReadyDescriptor);
}

} // namespace

int main(int argc, char** argv)
{
    closeInheritedDescriptors(kReadyDescriptor + 1);
    pid_t pid = 0;
    if (argc != 2 || !parseProcessId(argv[1], &pid)) {
        announceReady(false);
        log(QStringLiteral("usage: qavo-watchdog <process id>"));
        Logger::flush();
        return 2;
    }
    // The termination signal ends this program as it is (default action); a closed log pipe, a
    // closed terminal or the terminal's interrupt do not: they are the application's business.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &termination, nullptr);
    ::setsid();

    // The descriptor first: what is read next then surely belongs to the process it watches.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    const int pidfdError = errno;
    const std::string executable = executableOf(pid);
    std::vector<std::string> arguments;
    if ((pidfd < 0 && pidfdError == ESRCH) || executable.empty() || !argumentsOf(pid, &arguments)) {
        announceReady(false);
        log(QStringLiteral("process %1 cannot be watched: %2").arg(pid).arg(QString::fromLocal8Bit(strerror(pidfd < 0 ? pidfdError : errno))));
        Logger::flush();
        return 1;
    }
    arguments.push_back(kAutorelaunched);
    announceReady(true);

    waitForEnd(pid, pidfd);
    sleepMs(kRelaunchDelayMs);
    const pid_t relaunched = relaunch(executable, arguments);
    if (relaunched > 0)
        log(QStringLiteral("process %1 ended; relaunched %2 as process %3").arg(pid).arg(QString::fromStdString(executable)).arg(relaunched));
    Logger::flush();
    return relaunched > 0 ? 0 : 1;
}
