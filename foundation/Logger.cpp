#include "Logger.h"

#include "MRVKLN_Dispatch.h"
#include "MRVKLN_NSProcessInfo.h"

#include "DispatchQueue.h"
#include "NSLog.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPipeSize = 1024 * 1024;   // room for bursts while the reader writes to disk
constexpr char kSetLogFileRoutine[] = "+[Logger setLogFile:]";

std::atomic<qint64> g_logLevel{0};

// Everything the redirection shares between the caller of setLogFile, the reader thread and flush.
struct Redirection
{
    QMutex mutex;              // guards path
    QString path;
    int readFd = -1;
    int fileFd = -1;           // touched by the reader thread only, once it runs
    int inheritedStderr = -1;  // where the reader reports its own failures, never the pipe
    std::atomic<bool> installed{false};
    std::atomic<bool> readerBusy{false};
    std::atomic<bool> readerEnded{false};
    bool reportedWriteError = false;
};

Redirection& redirection()
{
    static Redirection* state = new Redirection;   // lives to the very end of the process
    return *state;
}

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += written;
        size -= size_t(written);
    }
}

// The reader's own failures go to the standard error the process started with, so that they never
// travel back through the pipe into the file they are about.
void reportToInherited(const QString& text)
{
    const int fd = redirection().inheritedStderr;
    if (fd < 0)
        return;
    const QByteArray line = (Logger::formatLine(text) + QLatin1Char('\n')).toUtf8();
    writeAll(fd, line.constData(), size_t(line.size()));
}

QString posixText(int errorNumber)
{
    return QString::fromLocal8Bit(strerror(errorNumber));
}

int openLogFile(const QString& path, bool truncate)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
    return ::open(QFile::encodeName(path).constData(), flags, 0644);
}

// Moves the full file aside and starts a new one with the banner. Runs on the reader thread, so a
// restart never interleaves with a chunk being written, and happens once per crossing.
void restartLogFile()
{
    Redirection& state = redirection();
    const QString path = Logger::logFile();
    ::close(state.fileFd);
    state.fileFd = -1;
    const QFileInfo info(path);
    const QString rotated = info.dir().filePath(info.completeBaseName() + QStringLiteral(".old.log"));
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(rotated).constData()) != 0) {
        const int failure = errno;
        reportToInherited(QStringLiteral("an io error has occurred: %1")
                              .arg(QStringLiteral("%1 Failed to move file %2 (%3)")
                                       .arg(QLatin1String("restartLogFile"), path, posixText(failure))));
    }
    // Truncating keeps the file bounded even when the move failed.
    state.fileFd = openLogFile(path, true);
    if (state.fileFd < 0) {
        const int failure = errno;
        reportToInherited(QStringLiteral("an io error has occurred: %1")
                              .arg(QStringLiteral("make error (log path) in %1: %2")
                                       .arg(QLatin1String("restartLogFile"), posixText(failure))));
        return;
    }
    const QByteArray banner = MRVKLN_NSProcessInfo::currentSystemInfo().toUtf8();
    writeAll(state.fileFd, banner.constData(), size_t(banner.size()));
}

void writeToLogFile(const char* data, size_t left)
{
    Redirection& state = redirection();
    while (left > 0) {
        const ssize_t written = ::write(state.fileFd, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0) {
            // Reported once: every later chunk would fail the same way.
            if (!state.reportedWriteError) {
                state.reportedWriteError = true;
                const int failure = errno;
                reportToInherited(QStringLiteral("an io error has occurred: %1")
                                      .arg(QStringLiteral("write Error (log) in %1: %2")
                                               .arg(QLatin1String("drainPipe"), posixText(failure))));
            }
            return;
        }
        data += written;
        left -= size_t(written);
    }
}

// Runs on a thread of its own, named like the queue it stands for: a blocking read must not hold a
// worker of the shared pool for the life of the process.
void drainPipe()
{
    pthread_setname_np(pthread_self(), "Logger-Reading");
    Redirection& state = redirection();
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        // Busy is raised while the chunk is still counted as unread in the pipe, so flush() never
        // sees an empty pipe and an idle reader while a chunk is on its way to the file.
        pollfd ready{state.readFd, POLLIN, 0};
        if (::poll(&ready, 1, -1) < 0 && errno == EINTR)
            continue;
        state.readerBusy = true;
        const ssize_t count = ::read(state.readFd, buffer.data(), buffer.size());
        if (count == 0)
            break;
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                state.readerBusy = false;
                continue;
            }
            const int failure = errno;
            reportToInherited(QStringLiteral("Read Error in %1: %2").arg(QLatin1String("drainPipe"), posixText(failure)));
            // Nobody drains the pipe any more: give the process its own standard error back.
            ::dup2(state.inheritedStderr, STDERR_FILENO);
            break;
        }
        // A file that could not be opened again after a restart is tried once more for each chunk;
        // meanwhile the output goes to the inherited standard error.
        if (state.fileFd < 0)
            state.fileFd = openLogFile(Logger::logFile(), false);
        if (state.fileFd < 0)
            writeAll(state.inheritedStderr, buffer.data(), size_t(count));
        if (state.fileFd >= 0) {
            // A chunk that fills the file is cut after its last complete line, so the new file
            // starts with the banner and then whole lines.
            size_t head = size_t(count);
            struct stat info{};
            if (::fstat(state.fileFd, &info) == 0 && info.st_size + count >= Logger::kRestartSize) {
                if (const void* newline = memrchr(buffer.data(), '\n', size_t(count)))
                    head = size_t(static_cast<const char*>(newline) - buffer.data()) + 1;
            }
            writeToLogFile(buffer.data(), head);
            if (::fstat(state.fileFd, &info) == 0 && info.st_size >= Logger::kRestartSize)
                restartLogFile();
            if (head < size_t(count) && state.fileFd >= 0)
                writeToLogFile(buffer.data() + head, size_t(count) - head);
        }
        state.readerBusy = false;
    }
    state.readerBusy = false;
    state.readerEnded = true;
}

void flushAtExit()
{
    Logger::flush();
}

QString processName()
{
    return MRVKLN_NSProcessInfo::processName();
}

void handleQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    const char* category = context.category;
    const QString message = (category && qstrcmp(category, "default") != 0)
                                ? QString::fromLatin1(category) + QStringLiteral(": ") + text
                                : text;
    switch (type) {
    case QtFatalMsg: {
        // Qt aborts as soon as this returns: write at once, not on the queue.
        const QByteArray line = (Logger::formatLine(message) + QLatin1Char('\n')).toUtf8();
        writeAll(STDERR_FILENO, line.constData(), size_t(line.size()));
        Logger::flush(500);
        break;
    }
    case QtCriticalMsg:
    case QtWarningMsg:
        Logger::setError(message);
        break;
    case QtInfoMsg:
        Logger::setDebug(message);
        break;
    case QtDebugMsg:
        Logger::setVerbose(message);
        break;
    }
}

void writeLine(const QString& message)
{
    QByteArray line = Logger::formatLine(message).toUtf8();
    line.append('\n');
    Logger::queueForWriting().async([line] { writeAll(STDERR_FILENO, line.constData(), size_t(line.size())); });
}

} // namespace

namespace {

// One character of outside text as the log shows it.
void appendEscapedLogCharacter(QString& out, char32_t c)
{
    if (c == U'\\') {
        out += QStringLiteral("\\\\");
    } else if (c == U'\n') {
        out += QStringLiteral("\\n");
    } else if (c == U'\r') {
        out += QStringLiteral("\\r");
    } else if (c == U'\t') {
        out += QStringLiteral("\\t");
    } else if (c >= 0xD800 && c <= 0xDFFF) {
        out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));   // a lone surrogate
    } else {
        const QChar::Category category = QChar::category(c);
        if (c < 0x100 && category == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Separator_Line
                 || category == QChar::Separator_Paragraph)
            out += c > 0xFFFF ? QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'))
                              : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
}

void appendLogCut(QString& out, qsizetype leftOut, const char* unit)
{
    if (leftOut > 0)
        out += QStringLiteral("...(%1 more %2)").arg(leftOut).arg(QLatin1String(unit));
}

// The length of a valid UTF-8 sequence at `at` with its code point, or 0 when the byte there starts
// none (a stray continuation byte, an overlong form, a surrogate, a code point beyond U+10FFFF, a cut
// sequence).
int utf8SequenceForLog(const QByteArray& bytes, qsizetype at, char32_t* code)
{
    const auto byte = [&](qsizetype i) { return uchar(bytes.at(i)); };
    const uchar lead = byte(at);
    int length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    if (at + length > bytes.size())
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        value = (value << 6) | (byte(at + i) & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

} // namespace

QString Logger::escaped(const QString& text, qsizetype maximumLength)
{
    const qsizetype keep = std::max<qsizetype>(0, maximumLength);
    QString out;
    out.reserve(std::min(text.size(), keep) + 16);
    qsizetype at = 0;
    qsizetype kept = 0;
    for (; at < text.size() && kept < keep; ++kept) {
        char32_t c = text.at(at).unicode();
        if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(at), text.at(at + 1));
            ++at;
        }
        ++at;
        appendEscapedLogCharacter(out, c);
    }
    appendLogCut(out, text.size() - at, "characters");
    return out;
}

QString Logger::escaped(const QByteArray& bytes, qsizetype maximumLength)
{
    const qsizetype keep = std::max<qsizetype>(0, maximumLength);
    QString out;
    out.reserve(std::min(bytes.size(), keep) + 16);
    qsizetype at = 0;
    for (qsizetype kept = 0; at < bytes.size() && kept < keep; ++kept) {
        char32_t c = 0;
        if (const int length = utf8SequenceForLog(bytes, at, &c)) {
            appendEscapedLogCharacter(out, c);
            at += length;
        } else {
            out += QStringLiteral("\\x%1").arg(uint(uchar(bytes.at(at))), 2, 16, QLatin1Char('0'));
            ++at;
        }
    }
    appendLogCut(out, bytes.size() - at, "bytes");
    return out;
}

QString Logger::formatLine(const QString& message)
{
    // The time is formatted by the C library: lines are still logged while the process exits,
    // when Qt's own time-zone data may already be gone.
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local {};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03ld", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, long(now.tv_nsec / 1000000));
    return QString::fromLatin1(stamp) + QStringLiteral("[Q ") + QString::fromUtf8(DispatchQueue::currentLabel())
           + QStringLiteral("] ") + withoutTerminalControls(message);
}

void Logger::setError(const QString& message)
{
    writeLine(message);
}

void Logger::setDebug(const QString& message)
{
    if (logLevel() > 0)
        writeLine(message);
}

void Logger::setVerbose(const QString& message)
{
    if (logLevel() > 1)
        writeLine(message);
}

qint64 Logger::logLevel()
{
    return g_logLevel.load();
}

void Logger::setLogLevel(qint64 level)
{
    g_logLevel = level;
}

DispatchQueue Logger::queueForWriting()
{
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("Logger-Writing")));
    return queue;
}

DispatchQueue Logger::queueForReading()
{
    static const DispatchQueue& queue = *new DispatchQueue(MRVKLN_Dispatch::dispatchQueueSerialWithDebugLabel(QStringLiteral("Logger-Reading")));
    return queue;
}

QString Logger::defaultLogFileWithinSubdirectory(const QString& subdirectory)
{
    const QString logs = Paths::userLogs();
    if (logs.isEmpty())
        return {};
    QDir folder(logs);
    if (!subdirectory.isEmpty())
        folder.setPath(folder.filePath(subdirectory));
    return folder.filePath(processName() + QStringLiteral(".log"));
}

QString Logger::defaultLogFile()
{
    return defaultLogFileWithinSubdirectory(QString());
}

QString Logger::defaultLogFileQAVO()
{
    return defaultLogFileWithinSubdirectory(QStringLiteral("Qavo"));
}

QString Logger::logFile()
{
    Redirection& state = redirection();
    QMutexLocker lock(&state.mutex);
    return state.path;
}

void Logger::setLogFile(const QString& requested)
{
    Redirection& state = redirection();
    setError(QStringLiteral("%1 %2").arg(QLatin1String(kSetLogFileRoutine), requested));
    if (state.installed.exchange(true)) {
        setError(QStringLiteral("%1 standard error already goes into %2").arg(QLatin1String(kSetLogFileRoutine), logFile()));
        return;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        setError(QStringLiteral("Error making pipes"));
        state.installed = false;
        return;
    }
    QString path = requested;
    if (path.isEmpty()) {
        path = defaultLogFile();
        setError(QStringLiteral("%1 %2").arg(QLatin1String(kSetLogFileRoutine), path));
    }
    if (path.isEmpty()) {
        setError(QStringLiteral("Failed to pass (or make) a URL %1: (%2)").arg(QLatin1String(kSetLogFileRoutine), QStringLiteral("(null)")));
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        state.installed = false;
        return;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        setError(QStringLiteral("%1 could not create the folder %2").arg(QLatin1String(kSetLogFileRoutine), folder));

    // A bigger pipe lets writers run ahead of the disk for longer; the kernel may grant less.
    for (int size = kPipeSize; size >= 64 * 1024; size /= 2) {
        if (::fcntl(pipeFds[1], F_SETPIPE_SZ, size) >= 0)
            break;
    }
    const int fileFd = openLogFile(path, false);
    if (fileFd < 0) {
        // Without a file, standard error stays where it was rather than going nowhere.
        const int failure = errno;
        setError(QStringLiteral("an io error has occurred: %1")
                     .arg(QStringLiteral("make error (log path) in %1: %2").arg(QLatin1String(kSetLogFileRoutine), posixText(failure))));
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        state.installed = false;
        return;
    }

    // Lines already queued belong to the inherited standard error.
    flush();
    state.inheritedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    {
        QMutexLocker lock(&state.mutex);
        state.path = path;
    }
    state.readFd = pipeFds[0];
    state.fileFd = fileFd;
    std::fflush(stderr);
    ::dup2(pipeFds[1], STDERR_FILENO);
    ::close(pipeFds[1]);
    std::thread(drainPipe).detach();
    std::atexit(flushAtExit);
}

void Logger::flush(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Everything queued before this point has been written once an empty block has run.
    auto written = std::make_shared<std::atomic<bool>>(false);
    queueForWriting().async([written] { *written = true; });
    while (!*written) {
        if (std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Redirection& state = redirection();
    if (!state.installed || state.readFd < 0)
        return;
    for (;;) {
        int pending = 0;
        if (state.readerEnded || ::ioctl(state.readFd, FIONREAD, &pending) != 0)
            return;
        if (pending == 0 && !state.readerBusy)
            return;
        if (std::chrono::steady_clock::now() > deadline)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Logger::installQtMessageHandler()
{
    qInstallMessageHandler(handleQtMessage);
}
