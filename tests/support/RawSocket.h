#pragma once

// A raw client of our services' sockets, for tests that send what no well-behaved client would.
// Header only.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace QavoTest {

// The 4-byte big-endian length of a message, then the body.
inline QByteArray framed(const QByteArray& body, quint32 length)
{
    QByteArray bytes;
    bytes.append(char(length >> 24)).append(char(length >> 16)).append(char(length >> 8)).append(char(length));
    return bytes + body;
}

inline QByteArray framed(const QByteArray& body)
{
    return framed(body, quint32(body.size()));
}

// Writes the bytes, ends the sending side and reads until the service closes: the service's answer,
// "" when it closed without one, "timed out" after `seconds`, "connect failed" when nobody listens.
inline QByteArray rawExchange(const QString& path, const QByteArray& bytes, int seconds = 10)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(std::min<qsizetype>(encoded.size(), sizeof address.sun_path - 1)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "connect failed";
    }
    timeval limit{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    [[maybe_unused]] ssize_t n = ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    QByteArray answer;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                answer = "timed out";
            break;
        }
        answer.append(buffer, got);
    }
    ::close(fd);
    return answer;
}

} // namespace QavoTest
