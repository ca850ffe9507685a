/*
 * Writes files under a temporary name and moves them to their final one when complete, and opens
 * existing files with checks on the descriptor itself. An object goes through create(), then
 * write() or copyFrom() as often as needed, then commit() or commitAs(); the descriptor, the
 * temporary name and the committed flag carry the state between them. discard(), which the
 * destructor and create() call too, ends whatever stage was reached. The static functions need no
 * object of the caller's. removeStaleTemporaries() recognises leftovers by the name that create()
 * gives by default, so the two must change together.
 */
#include "SharedFolderFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

namespace {

// removeStaleTemporaries() has this length written into its pattern as {12}; a change here must be
// made there too.
constexpr int kRandomLength = 12;
constexpr int kCreateAttempts = 16;
constexpr size_t kCopyPiece = 1 << 20;
// Entries of a folder looked at for stale temporaries.
constexpr qsizetype kMaxSweptEntries = 100000;

// The identifier loses its hyphens before the cut and is put in lower case, since the sweep's
// pattern takes only 0-9 and a-f. If it cannot be read, eight zeros keep the tag's shape.
QString writerBootTag()
{
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    QByteArray id;
    if (file.open(QIODevice::ReadOnly))
        id = file.read(64).trimmed();
    id.replace('-', "");
    return id.size() >= 8 ? QString::fromLatin1(id.left(8)).toLower() : QStringLiteral("00000000");
}

// Signal 0 delivers nothing and only tests whether the process exists; EPERM means that it does
// but belongs to someone else. Zero and negative numbers are kept out because kill() takes them
// for process groups.
bool writerProcessRuns(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

QString randomName()
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString name;
    name.reserve(kRandomLength);
    // sizeof counts the closing zero of the alphabet, and bounded() excludes its upper limit, so
    // the index runs from 0 to 61 over the 62 characters.
    for (int i = 0; i < kRandomLength; ++i)
        name.append(QLatin1Char(kAlphabet[QRandomGenerator::system()->bounded(int(sizeof(kAlphabet) - 1))]));
    return name;
}

bool writeAllToSharedFile(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // write() may take only part of the data: of 100 bytes it might take 60, and the next
        // round offers the other 40. On failure errno is left as it is for the caller's error.
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += put;
        size -= size_t(put);
    }
    return true;
}

// A rename is an entry in the folder, so the folder has to be synced as well for the new name to
// outlast a power cut. A failure here is not reported, as the file already has its name.
void syncFolderOf(const QString& path)
{
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

} // namespace

SharedFolderFile::~SharedFolderFile()
{
    discard();
}

bool SharedFolderFile::create(const QString& finalPath, Error* error, mode_t mode, const QString& prefix, const QString& suffix)
{
    // Lets one object serve for several files in turn: an uncommitted file from before is removed
    // first.
    discard();
    const QFileInfo info(finalPath);
    if (finalPath.isEmpty() || info.fileName().isEmpty())
        return fail(error, Error::fromErrno(EINVAL, finalPath));
    // By default "a.jpg" written by process 812 becomes ".a.jpg.<12 random>.<boot>-812.tmp". A
    // caller's own prefix or suffix generally falls outside the sweep's pattern, and such files
    // are then not swept.
    const QString head = prefix.isEmpty() ? QLatin1Char('.') + info.fileName() + QLatin1Char('.') : prefix;
    const QString tail = suffix.isEmpty() ? QLatin1Char('.') + writerTag() + QStringLiteral(".tmp") : suffix;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        // The temporary lies in the folder of the final name because rename() cannot cross file
        // systems.
        const QString candidate = info.absolutePath() + QLatin1Char('/') + head + randomName() + tail;
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = candidate;
            m_final = info.absoluteFilePath();
            m_committed = false;
            return true;
        }
        // A name someone holds already (or planted): another random name.
        if (errno != EEXIST && errno != ELOOP)
            return fail(error, Error::fromErrno(errno, candidate));
    }
    return fail(error, Error::fromErrno(EEXIST, finalPath));
}

bool SharedFolderFile::write(const QByteArray& bytes, Error* error)
{
    if (m_fd < 0)
        return fail(error, Error::fromErrno(EBADF, m_final));
    if (!writeAllToSharedFile(m_fd, bytes.constData(), size_t(bytes.size())))
        return fail(error, Error::fromErrno(errno, m_final));
    return true;
}

bool SharedFolderFile::copyFrom(int sourceFd, const QString& sourceName, Error* error)
{
    if (m_fd < 0)
        return fail(error, Error::fromErrno(EBADF, m_final));
    // Reading starts at the descriptor's current position and ends at the end of the file; the
    // source is neither rewound nor closed. After an error the part already copied stays in the
    // temporary until discard().
    std::vector<char> buffer(kCopyPiece);
    for (;;) {
        const ssize_t got = ::read(sourceFd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return fail(error, Error::fromErrno(errno, sourceName));
        }
        if (got == 0)
            return true;
        if (!writeAllToSharedFile(m_fd, buffer.data(), size_t(got)))
            return fail(error, Error::fromErrno(errno, m_final));
    }
}

// Until the rename has succeeded, a failure leaves the descriptor open and the temporary in place,
// so the caller can try again under another name. Once it has succeeded, the object accepts no
// further write or commit before the next create().
bool SharedFolderFile::commitAs(const QString& finalPath, Commit how, Error* error)
{
    if (m_fd < 0 || m_committed)
        return fail(error, Error::fromErrno(EBADF, finalPath));
    // On the disk before it takes its name: after a power cut the name leads to the old file or to
    // the whole new one.
    if (::fsync(m_fd) != 0)
        return fail(error, Error::fromErrno(errno, finalPath));
    const QByteArray from = QFile::encodeName(m_temporary);
    const QByteArray to = QFile::encodeName(QFileInfo(finalPath).absoluteFilePath());
    int renamed = 0;
    if (how == Commit::Replacing) {
        renamed = ::rename(from.constData(), to.constData());
    } else {
        // The check for a taken name and the rename are one step in the kernel, so no other
        // program can take the name in between. EEXIST does not lead to the fallback but goes
        // straight to the caller.
        renamed = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the flag: a hard link fails the same way on a taken name.
            renamed = ::link(from.constData(), to.constData());
            if (renamed == 0)
                ::unlink(from.constData());
        }
    }
    if (renamed != 0)
        return fail(error, Error::fromErrno(errno, finalPath));
    // Set before anything else can fail, so that discard() no longer unlinks the temporary name,
    // which is not this object's any more.
    m_committed = true;
    m_final = QFileInfo(finalPath).absoluteFilePath();
    // The descriptor is forgotten whatever close() answers: Linux releases the number even on an
    // error, and a second close could hit a file opened since.
    const int closed = ::close(m_fd);
    m_fd = -1;
    syncFolderOf(m_final);
    // Delayed write errors (a network volume) show at close; the name is already taken then.
    if (closed != 0)
        return fail(error, Error::fromErrno(errno, finalPath));
    return true;
}

void SharedFolderFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    // Only an uncommitted file is unlinked. The fields are then cleared, so a second call, such as
    // the destructor's, does nothing.
    if (!m_committed && !m_temporary.isEmpty())
        ::unlink(QFile::encodeName(m_temporary).constData());
    m_temporary.clear();
    m_committed = false;
}

bool SharedFolderFile::writeFile(const QString& path, const QByteArray& bytes, Error* error, mode_t mode)
{
    // The chain stops at the first step that fails, and the destructor then removes the temporary,
    // leaving the old file at `path` untouched.
    SharedFolderFile file;
    return file.create(path, error, mode) && file.write(bytes, error) && file.commit(Commit::Replacing, error);
}

int SharedFolderFile::openForReading(const QString& path, Error* error, struct stat* info)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fail(error, Error::fromErrno(errno, path));
        return -1;
    }
    // The type is asked of the open descriptor, not of the path, so exchanging the file under that
    // name afterwards changes nothing. `info` is filled only on success, and the caller must close
    // the descriptor returned.
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        fail(error, Error::fromErrno(errno, path));
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        fail(error, Error(Error::kPOSIXDomain, EINVAL, QStringLiteral("%1 is no regular file").arg(path)));
        return -1;
    }
    // Reads of a regular file never block anyway; the flag only kept open() from waiting on a FIFO.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (info)
        *info = status;
    return fd;
}

int SharedFolderFile::openForAppending(const QString& path, mode_t mode, Error* error)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
    if (fd < 0) {
        fail(error, Error::fromErrno(errno, path));
        return -1;
    }
    struct stat status {};
    // A link count of 2 or more means that the file has another name elsewhere, and 0 that it was
    // deleted after the opening; both are refused. O_APPEND puts each write at the current end,
    // even when several processes write.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        ::close(fd);
        fail(error, Error(Error::kPOSIXDomain, EINVAL, QStringLiteral("%1 is no plain file of its own").arg(path)));
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// An empty file and a failure both give empty bytes, so the error is what tells them apart.
QByteArray SharedFolderFile::readFile(const QString& path, qint64 maxBytes, Error* error)
{
    struct stat status {};
    const int fd = openForReading(path, error, &status);
    if (fd < 0)
        return {};
    if (status.st_size > maxBytes) {
        ::close(fd);
        fail(error, Error(Error::kPOSIXDomain, EFBIG, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes)));
        return {};
    }
    QByteArray bytes;
    bytes.resize(qsizetype(status.st_size));
    qint64 done = 0;
    // The file may grow meanwhile: never beyond the bound.
    while (done <= maxBytes) {
        // One byte beyond the bound is allowed for, to notice growth. With maxBytes 10 and a file
        // of 10 bytes, the full buffer grows to min(11, 4096) = 11; a read of 0 then ends the loop
        // with 10 bytes, while one more byte makes `done` 11 and gives EFBIG.
        if (done == bytes.size())
            bytes.resize(qsizetype(std::min<qint64>(maxBytes + 1, std::max<qint64>(bytes.size() * 2, 4096))));
        const ssize_t got = ::read(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fail(error, Error::fromErrno(errno, path));
            ::close(fd);
            return {};
        }
        if (got == 0)
            break;
        done += got;
    }
    ::close(fd);
    if (done > maxBytes) {
        fail(error, Error(Error::kPOSIXDomain, EFBIG, QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes)));
        return {};
    }
    bytes.resize(qsizetype(done));
    return bytes;
}

QString SharedFolderFile::writerTag()
{
    // The boot part is kept for the whole run, but the process id is asked each time, so a forked
    // child gets a tag of its own.
    static const QString boot = writerBootTag();
    return boot + u'-' + QString::number(::getpid());
}

int SharedFolderFile::removeStaleTemporaries(const QString& folder)
{
    // ".<final name>.<12 random>.<boot>-<pid>.tmp", and the older ".<final name>.<12 random>.tmp".
    static const QRegularExpression kTemporaryName(QStringLiteral("^\\..+\\.[A-Za-z0-9]{12}(?:\\.([0-9a-f]{8})-([0-9]+))?\\.tmp$"));
    static const QString ownBoot = writerBootTag();
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists())
        return 0;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    int removed = 0;
    qsizetype seen = 0;
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted)) {
        if (++seen > kMaxSweptEntries)
            break;
        const QRegularExpressionMatch match = kTemporaryName.match(name);
        if (!match.hasMatch())
            continue;
        const QString path = dir.filePath(name);
        struct stat info {};
        // lstat() does not follow a link, so a link is judged as itself and skipped, as are files
        // of other users.
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid())
            continue;
        // The older names have no tag: both captures are empty, `thisBoot` is false, and only the
        // age decides.
        const bool thisBoot = match.captured(1) == ownBoot;
        const qint64 pid = match.captured(2).toLongLong();
        // A process id means something only on the boot that gave it. This process's own files
        // count as in use, and they go only by age.
        const bool writerGone = thisBoot && pid != ::getpid() && !writerProcessRuns(pid);
        // Age alone is enough: with now = 10000, a file last written at 6400 is exactly 3600
        // seconds old and goes, even if a process with its number is running, since numbers are
        // used again.
        const bool untouched = now - qint64(info.st_mtim.tv_sec) >= kStaleTemporarySeconds;
        if (!writerGone && !untouched)
            continue;
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            ++removed;
    }
    return removed;
}
