#include "NSLog.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdio>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

QByteArray processName()
{
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? QFileInfo(QString::fromLocal8Bit(path, length)).fileName().toLocal8Bit() : QByteArrayLiteral("?");
}

} // namespace

void NSLog(const QString& message)
{
    static const QByteArray name = processName();
    const QByteArray line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8()
        + ' ' + name + '[' + QByteArray::number(qint64(::getpid())) + ':' + QByteArray::number(qint64(::syscall(SYS_gettid)))
        + "] " + message.toUtf8() + '\n';
    // One write per line, so lines of several threads do not interleave.
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}
