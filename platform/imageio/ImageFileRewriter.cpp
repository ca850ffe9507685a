#include "ImageFileRewriter.h"

#include "Uti.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QScopeGuard>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcImageFileRewriter, "qavo.platform.imageio.rewrite")

namespace {

// Closes the descriptor (and so releases its lock) when it goes out of scope.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Gives up the descriptor without closing it.
    void release() { m_fd = -1; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

bool failErrno(Error* error, const QString& path)
{
    return fail(error, Error::fromErrno(errno, path));
}

// Opens and locks the file that `path` names now, retrying when a writer that held the lock has
// renamed a new file over the name meanwhile.
bool openLocked(const QByteArray& path, FileDescriptor* fd, struct stat* status, Error* error)
{
    for (;;) {
        // Read-only first, so that watchers see no write when nothing is written; network file
        // systems lock exclusively only for writers and answer EBADF, so then writable.
        int raw = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (raw < 0)
            return failErrno(error, QFile::decodeName(path));
        fd->reset(raw);
        int locked;
        while ((locked = ::flock(raw, LOCK_EX)) != 0 && errno == EINTR) {
        }
        if (locked != 0 && errno == EBADF) {
            raw = ::open(path.constData(), O_RDWR | O_CLOEXEC);
            if (raw < 0)
                return failErrno(error, QFile::decodeName(path));
            fd->reset(raw);
            while ((locked = ::flock(raw, LOCK_EX)) != 0 && errno == EINTR) {
            }
        }
        if (locked != 0)
            return failErrno(error, QFile::decodeName(path));
        struct stat named {};
        if (::fstat(raw, status) != 0)
            return failErrno(error, QFile::decodeName(path));
        if (::stat(path.constData(), &named) != 0) {
            if (errno == ENOENT)
                continue;   // gone since it was opened: the next open tells
            return failErrno(error, QFile::decodeName(path));
        }
        if (named.st_dev == status->st_dev && named.st_ino == status->st_ino)
            return true;
    }
}

bool readAll(int fd, qint64 size, QByteArray* bytes, const QString& path, Error* error)
{
    bytes->resize(qsizetype(size));
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes->data() + done, size_t(size - done), off_t(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failErrno(error, path);
        }
        if (n == 0)
            break;
        done += n;
    }
    bytes->resize(qsizetype(done));
    return true;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += n;
    }
    return true;
}

bool writeAll(int fd, const QByteArrayList& pieces)
{
    for (const QByteArray& bytes : pieces) {
        if (!writeAll(fd, bytes))
            return false;
    }
    return true;
}

// The temporary copies this class makes beside a file: "." + the file's name + "." + six letters
// or digits (mkostemp's).
const QRegularExpression& leftoverPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^\\.(.+)\\.[A-Za-z0-9]{6}$"));
    return pattern;
}

// Removes one leftover copy unless a writer holds it: every writer keeps its copy locked from the
// moment it makes it until it has renamed it over the file.
bool removeUnheldCopy(const QByteArray& path)
{
    FileDescriptor fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0)
        return false;
    int locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    if (locked != 0 && errno == EBADF) {   // network file systems lock exclusively only for writers
        fd.reset(::open(path.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        locked = fd.get() < 0 ? -1 : ::flock(fd.get(), LOCK_EX | LOCK_NB);
    }
    struct stat held {};
    struct stat named {};
    if (locked != 0 || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode))
        return false;
    // The name must still be that copy's: a writer that finished meanwhile renamed it away.
    if (::lstat(path.constData(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return false;
    if (::unlink(path.constData()) != 0)
        return false;
    qCWarning(lcImageFileRewriter, "removed the copy %s that an interrupted write left behind", path.constData());
    return true;
}

// Makes the temporary copy beside `path` and locks it. A copy that a clean-up removed between its
// making and its locking is made again.
int makeLockedCopy(const QString& path, QByteArray* temporary, Error* error)
{
    const QFileInfo info(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        *temporary = QFile::encodeName(info.absolutePath() + QLatin1String("/.") + info.fileName() + QLatin1String(".XXXXXX"));
        const int fd = ::mkostemp(temporary->data(), O_CLOEXEC);
        if (fd < 0) {
            failErrno(error, path);
            return -1;
        }
        struct stat held {};
        struct stat named {};
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(temporary->constData(), &named) == 0
            && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return fd;
        ::close(fd);
    }
    fail(error, Error::fromErrno(EAGAIN, path));
    return -1;
}

} // namespace

int ImageFileRewriter::removeLeftoverCopies(const QString& path)
{
    const QFileInfo info(path);
    const QDir folder = info.absoluteDir();
    int removed = 0;
    const QStringList names = folder.entryList({QLatin1Char('.') + info.fileName() + QLatin1String(".??????")},
                                               QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = leftoverPattern().match(name);
        if (match.hasMatch() && match.captured(1) == info.fileName()
            && removeUnheldCopy(QFile::encodeName(folder.filePath(name))))
            ++removed;
    }
    return removed;
}

int ImageFileRewriter::removeLeftoverCopiesInFolder(const QString& folderPath)
{
    const QDir folder(folderPath);
    int removed = 0;
    const QStringList names = folder.entryList({QStringLiteral(".*.??????")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        const QRegularExpressionMatch match = leftoverPattern().match(name);
        // Only copies of the photos beside them: other hidden files are not ours.
        if (!match.hasMatch() || !Uti::fileConformsTo(folder.filePath(match.captured(1)), Uti::kImage))
            continue;
        if (removeUnheldCopy(QFile::encodeName(folder.filePath(name))))
            ++removed;
    }
    return removed;
}

bool ImageFileRewriter::writeAtomically(const QString& path, const QByteArrayList& pieces, int mode, Error* error)
{
    const QFileInfo info(path);
    if (mode < 0) {
        struct stat old {};
        mode = ::stat(QFile::encodeName(path).constData(), &old) == 0 ? int(old.st_mode & 07777) : 0644;
    }
    // Copies of earlier writes that were killed before their rename hold up to a photo's size each.
    removeLeftoverCopies(info.absoluteFilePath());
    QByteArray temporary;
    FileDescriptor fd(makeLockedCopy(info.absoluteFilePath(), &temporary, error));
    if (fd.get() < 0)
        return false;
    int failure = 0;
    // On the disk before it takes the photo's name: after a power cut the name leads to the old
    // photo or to the whole new one, never to an empty file.
    if (::fchmod(fd.get(), mode_t(mode)) != 0 || !writeAll(fd.get(), pieces) || ::fsync(fd.get()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporary.constData());
        return fail(error, Error::fromErrno(failure, path));
    }
    // The copy stays locked until it has the photo's name, so no clean-up takes it meanwhile.
    if (::rename(temporary.constData(), QFile::encodeName(info.absoluteFilePath()).constData()) != 0) {
        failErrno(error, path);
        ::unlink(temporary.constData());
        return false;
    }
    // Delayed write errors (a network volume) show at close.
    const int closed = ::close(fd.get());
    fd.release();
    if (closed != 0)
        return failErrno(error, path);
    return true;
}

bool ImageFileRewriter::rewrite(const QString& path, const QString& destination, bool preservingModificationDate,
                                const Transform& transform, Error* error)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    if (target.isEmpty())
        return fail(error, Error::fromErrno(ENOENT, path));
    const QByteArray encoded = QFile::encodeName(target);

    FileDescriptor fd;
    struct stat status {};
    if (!openLocked(encoded, &fd, &status, error))
        return false;

    QByteArray current;
    if (!readAll(fd.get(), status.st_size, &current, target, error))
        return false;
    QByteArrayList replacement;
    if (!transform(current, &replacement, error))
        return false;
    if (replacement.isEmpty())
        return true;

    const QString written = destination.isEmpty() ? target : destination;
    if (!writeAtomically(written, replacement, int(status.st_mode & 07777), error))
        return false;
    if (preservingModificationDate) {
        const struct timespec times[2] = {status.st_atim, status.st_mtim};
        if (::utimensat(AT_FDCWD, QFile::encodeName(written).constData(), times, 0) != 0)
            qCWarning(lcImageFileRewriter, "cannot set the modification date back: %s", strerror(errno));
    }
    return true;   // the lock goes with the descriptor
}

QString ImageFileRewriter::writeWithoutReplacing(const QString& path, const QByteArrayList& pieces,
                                                 const std::function<QString(const QString&)>& nextPath, int mode,
                                                 Error* error)
{
    const QFileInfo info(path);
    // The copy stays locked until it has its name, so that a clean-up of leftover copies leaves it.
    QByteArray temporary;
    const int fd = makeLockedCopy(path, &temporary, error);
    if (fd < 0)
        return {};
    const auto closeCopy = qScopeGuard([fd] { ::close(fd); });
    if (::fchmod(fd, mode_t(mode)) != 0 || !writeAll(fd, pieces) || ::fsync(fd) != 0) {
        const int failure = errno;
        ::unlink(temporary.constData());
        fail(error, Error::fromErrno(failure, path));
        return {};
    }
    // A taken name moves on to the next; the bound only stops a name giver that never ends.
    QString candidate = info.absoluteFilePath();
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const QByteArray target = QFile::encodeName(candidate);
        int taken = ::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE);
        if (taken != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a hard link fails the same way on a
            // taken name.
            taken = ::link(temporary.constData(), target.constData());
            if (taken == 0)
                ::unlink(temporary.constData());
        }
        if (taken == 0)
            return candidate;
        if (errno != EEXIST)
            break;
        const QString next = nextPath ? nextPath(candidate) : QString();
        if (next.isEmpty() || next == candidate) {
            errno = EEXIST;
            break;
        }
        candidate = next;
    }
    const int saved = errno;
    ::unlink(temporary.constData());
    fail(error, Error::fromErrno(saved, candidate));
    return {};
}
