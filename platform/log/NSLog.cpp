/*
 * Writes a message to standard error as a line with time, process and thread, after replacing
 * control characters that could steer a terminal.
 */
#include "NSLog.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray processName()
{
    char path[4096];
    // readlink adds no terminating zero, so the length is passed on; a failure (-1) ends as "?".
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? QFileInfo(QString::fromLocal8Bit(path, length)).fileName().toLocal8Bit() : QByteArrayLiteral("?");
}

} // namespace

QString withoutTerminalControls(const QString& message)
{
    const auto isTerminalControl = [](QChar c) {
        const char16_t u = c.unicode();
        return (u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F);
    };
    // The common message without such characters is returned as it is, without building a new
    // string.
    if (std::none_of(message.cbegin(), message.cend(), isTerminalControl))
        return message;
    QString out;
    out.reserve(message.size() + 16);
    for (const QChar c : message) {
        if (isTerminalControl(c))
            out += QStringLiteral("\\x%1").arg(uint(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void NSLog(const QString& message)
{
    // Looked up on the first call only; the process and thread numbers are read anew for each
    // line.
    static const QByteArray name = processName();
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8()
        + ' ' + name + '[' + QByteArray::number(qint64(::getpid())) + ':' + QByteArray::number(qint64(::syscall(SYS_gettid)))
        + "] " + withoutTerminalControls(message).toUtf8() + '\n';
    // One write per line, so lines of several threads do not interleave.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
