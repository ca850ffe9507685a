/*
 * Finds out whether a file has a writer by asking for a read lease and reading the reason for a
 * refusal.
 */
#include "FileWriters.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace FileWriters {

State openForWriting(const QString& path)
{
    // O_NONBLOCK keeps open() from waiting for a writer when the path is a FIFO.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return State::Unknown;
    State state = State::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        state = State::NotOpenForWriting;
    } else if (errno == EAGAIN || errno == EBUSY) {
        state = State::OpenForWriting;
    }
    ::close(fd);
    return state;
}

} // namespace FileWriters
