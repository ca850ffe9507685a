#include "XpcMessage.h"

#include "Plist.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcXpcMessage, "qavo.platform.xpc")

namespace Xpc {

namespace {

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 60 * 60 * 1000));
}

bool timedOut(Error* error)
{
    return fail(error, Error::kPOSIXDomain, ETIMEDOUT, QStringLiteral("The connection timed out."));
}

// Waits until the socket can be read or written; false at the deadline or on a poll error.
bool waitFor(int fd, short events, Clock::time_point deadline, Error* error)
{
    for (;;) {
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, millisecondsUntil(deadline));
        if (n > 0)
            return true;
        if (n == 0)
            return timedOut(error);
        if (errno != EINTR)
            return fail(error, Error::fromErrno(errno));
    }
}

bool writeAll(int fd, const char* bytes, size_t length, Clock::time_point deadline, Error* error)
{
    while (length > 0) {
        if (!waitFor(fd, POLLOUT, deadline, error))
            return false;
        const ssize_t n = ::send(fd, bytes, length, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            if (errno == EPIPE || errno == ECONNRESET)
                return fail(error, Error::kCocoaDomain, kConnectionInterrupted,
                            QStringLiteral("The connection was interrupted."));
            return fail(error, Error::fromErrno(errno));
        }
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

// Reads exactly `length` bytes; *gotNone tells an end before the first byte from a torn message.
bool readAll(int fd, char* bytes, size_t length, Clock::time_point deadline, Error* error)
{
    while (length > 0) {
        if (!waitFor(fd, POLLIN, deadline, error))
            return false;
        const ssize_t n = ::recv(fd, bytes, length, MSG_DONTWAIT);
        if (n == 0)
            return fail(error, Error::kCocoaDomain, kConnectionInterrupted,
                        QStringLiteral("The connection was interrupted."));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            if (errno == ECONNRESET)
                return fail(error, Error::kCocoaDomain, kConnectionInterrupted,
                            QStringLiteral("The connection was interrupted."));
            return fail(error, Error::fromErrno(errno));
        }
        bytes += n;
        length -= size_t(n);
    }
    return true;
}

bool replyInvalid(Error* error, const QString& reason)
{
    qCWarning(lcXpcMessage) << "Xpc::readMessage: refused message:" << reason;
    return fail(error, Error::kCocoaDomain, kReplyInvalid,
                QStringLiteral("The message is not valid: %1.").arg(reason));
}

} // namespace

bool writeMessage(int fd, const QVariantMap& message, Clock::time_point deadline, Error* error)
{
    Error plistError;
    const QByteArray body = Plist::toData(message, Plist::Format::Binary, &plistError);
    if (body.isEmpty())
        return fail(error, plistError);
    if (quint64(body.size()) > 0xFFFFFFFFull)
        return fail(error, Error::kCocoaDomain, kReplyInvalid, QStringLiteral("The message is too long."));
    const quint32 length = quint32(body.size());
    const unsigned char header[4] = {static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                                     static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)};
    return writeAll(fd, reinterpret_cast<const char*>(header), sizeof header, deadline, error)
        && writeAll(fd, body.constData(), size_t(body.size()), deadline, error);
}

QVariantMap readMessage(int fd, quint32 maxLength, Clock::time_point deadline, Error* error)
{
    unsigned char header[4];
    if (!readAll(fd, reinterpret_cast<char*>(header), sizeof header, deadline, error))
        return {};
    const quint32 length = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) | (quint32(header[2]) << 8)
        | quint32(header[3]);
    if (length == 0 || length > maxLength) {
        replyInvalid(error, QStringLiteral("length %1 outside 1..%2").arg(length).arg(maxLength));
        return {};
    }
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    if (!readAll(fd, body.data(), length, deadline, error))
        return {};
    Error plistError;
    const QVariant value = Plist::fromData(body, &plistError);
    if (value.typeId() != QMetaType::QVariantMap) {
        replyInvalid(error, plistError ? plistError.localizedDescription() : QStringLiteral("not a dictionary"));
        return {};
    }
    QVariantMap message = value.toMap();
    if (message.isEmpty())
        replyInvalid(error, QStringLiteral("an empty dictionary"));
    return message;
}

bool peerCredentials(int fd, PeerCredentials* peer, Error* error)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return fail(error, Error::fromErrno(errno));
    peer->pid = credentials.pid;
    peer->uid = credentials.uid;
    peer->gid = credentials.gid;
    return true;
}

bool isPeerAccepted(const PeerCredentials& peer, uid_t expectedUid)
{
    return peer.uid == expectedUid && peer.uid != uid_t(-1);
}

QString runtimeFolder(const QString& name, Error* error)
{
    const uid_t uid = ::getuid();
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder;
    if (!base.isEmpty() && QDir::isAbsolutePath(base))
        folder = QDir(base).filePath(name);
    else
        folder = QStringLiteral("/tmp/%1-%2").arg(name).arg(uid);
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        fail(error, Error::fromErrno(errno, folder));
        return {};
    }
    struct stat info{};
    if (::lstat(path.constData(), &info) != 0) {
        fail(error, Error::fromErrno(errno, folder));
        return {};
    }
    // Another user could have made the folder first in a shared /tmp: then it is not ours to use.
    if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 0077) != 0) {
        qCWarning(lcXpcMessage) << "Xpc::runtimeFolder: refusing" << folder
                                << "(not a private folder of this user)";
        fail(error, Error::kPOSIXDomain, EACCES,
             QStringLiteral("The folder “%1” is not a private folder of this user.").arg(folder));
        return {};
    }
    return folder;
}

} // namespace Xpc
