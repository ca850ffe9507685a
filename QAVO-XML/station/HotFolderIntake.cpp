#include "HotFolderIntake.h"

#include "Logger.h"
#include "MRVKLN_Coalesce.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_FileEvent.h"
#include "MRVKLN_Image.h"
#include "NSURL_QAVOXMP.h"
#include "Paths.h"
#include "SharedFolderFile.h"

#include <QCollator>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

const QStringList HotFolderIntake::kZoomShiftKeys{QStringLiteral("filters"), QStringLiteral("crop"),
                                                  QStringLiteral("rotation")};
const QStringList HotFolderIntake::kChromaKeyKeys{QStringLiteral("CKZorvanta"), QStringLiteral("CKSettings")};
const QString HotFolderIntake::kErrorDomain = QStringLiteral("qavoerrordomain");

namespace {

constexpr double kLatency = 0.888;
constexpr int kPollMilliseconds = 50;
constexpr qint64 kClaimMaxBytes = 64 * 1024;   // a claim is a few hundred bytes
// Photos taken in one pass; the rest wait for the next.
constexpr qsizetype kMaxPhotosPerPass = 10000;
const QString kIntakePrefix = QStringLiteral(".qavo-intake.");
const QString kClaimSuffix = QStringLiteral(".claim");
const QString kPartSuffix = QStringLiteral(".part");
// Names of a backup tried before it is given up ("<name>", "<name>-2", ...).
constexpr int kMaxBackupNames = 10000;
// Names of a sitting folder listed to tell taken names apart.
constexpr qsizetype kMaxListedNames = 200000;

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

bool isJpegName(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == u"jpg" || suffix == u"jpeg";
}

// Whether some process holds the file open for writing, as far as a read lease tells: granted means
// no writer has it open; refused with EAGAIN means one has. Any other answer (a file system without
// leases, a file of another user, a network or FUSE folder) tells nothing, and settling rests on the
// quiet time alone. Without an owner set on the descriptor no lease-break signal is ever sent, and
// the lease is dropped at once.
enum class Lease { Granted, Held, Unknown };

Lease leaseOf(const QString& path)
{
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0)
        return Lease::Unknown;
    Lease lease = Lease::Unknown;
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        lease = Lease::Granted;
    } else if (errno == EAGAIN) {
        lease = Lease::Held;
    }
    ::close(fd);
    return lease;
}

qint64 wallClockNs()
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// The first `size` bytes of a file, read in pieces at the offsets asked for: a segment header takes
// one small read, the entropy-coded data is read in large pieces and searched for its markers. A
// photo is never mapped or read whole for the test, so a walk over many segments costs a read each.
class PieceReader
{
public:
    PieceReader(int fd, qint64 size) : m_fd(fd), m_size(size) {}

    qint64 size() const { return m_size; }

    // The byte at `at`, or -1 past `size` or on a read error.
    int byteAt(qint64 at)
    {
        if (at < m_start || at >= m_start + m_filled) {
            if (!load(at, kHeaderPiece))
                return -1;
        }
        return m_buffer[size_t(at - m_start)];
    }

    // The offset of the first FF byte at or after `from`; `size` when there is none (or a read fails).
    qint64 nextMarkerByte(qint64 from)
    {
        for (qint64 at = from; at < m_size;) {
            if (at < m_start || at >= m_start + m_filled) {
                if (!load(at, kDataPiece))
                    return m_size;
            }
            const uchar* begin = m_buffer.data() + (at - m_start);
            const qint64 left = m_start + m_filled - at;
            if (const void* found = std::memchr(begin, 0xFF, size_t(left)))
                return at + (static_cast<const uchar*>(found) - begin);
            at += left;
        }
        return m_size;
    }

private:
    static constexpr qint64 kHeaderPiece = 4096;
    static constexpr qint64 kDataPiece = 256 * 1024;

    bool load(qint64 at, qint64 piece)
    {
        if (at < 0 || at >= m_size)
            return false;
        const qint64 wanted = std::min(piece, m_size - at);
        if (qint64(m_buffer.size()) < wanted)
            m_buffer.resize(size_t(wanted));
        qint64 filled = 0;
        while (filled < wanted) {
            const ssize_t got = ::pread(m_fd, m_buffer.data() + filled, size_t(wanted - filled), off_t(at + filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += got;
        }
        m_start = at;
        m_filled = filled;
        return filled > 0;
    }

    int m_fd;
    qint64 m_size;
    std::vector<uchar> m_buffer;
    qint64 m_start = 0;
    qint64 m_filled = 0;
};

// Whether the file holds a JPEG's main image to its end: the segments before the scan are skipped by
// their lengths (an EXIF thumbnail, with its own end marker, lies inside one), the entropy-coded data
// is read to the next marker, and so on until the end-of-image marker. Nothing is read past `size`.
bool jpegMainImageEnds(PieceReader& file)
{
    const qint64 size = file.size();
    if (size < 4 || file.byteAt(0) != 0xFF || file.byteAt(1) != 0xD8)
        return false;
    qint64 at = 2;
    for (int segments = 0; segments < 100000; ++segments) {
        // A marker, after any fill bytes.
        if (at >= size || file.byteAt(at) != 0xFF)
            return false;
        while (at < size && file.byteAt(at) == 0xFF)
            ++at;
        if (at >= size)
            return false;
        const int marker = file.byteAt(at++);
        if (marker < 0)
            return false;
        if (marker == 0xD9)
            return true;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (at + 2 > size)
            return false;
        const int high = file.byteAt(at), low = file.byteAt(at + 1);
        if (high < 0 || low < 0)
            return false;
        const qint64 length = (qint64(high) << 8) | low;
        if (length < 2 || at + length > size)
            return false;
        at += length;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data: FF 00 is a data byte, FF D0-D7 a restart; any other FF xx a marker.
        for (;;) {
            at = file.nextMarkerByte(at);
            if (at + 1 >= size)
                return false;
            const int next = file.byteAt(at + 1);
            if (next < 0)
                return false;
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
                continue;
            }
            if (next == 0xFF) {
                ++at;
                continue;
            }
            break;
        }
    }
    return false;
}

bool fsyncPath(const QString& path, bool directory)
{
    const int fd = ::open(native(path).constData(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Copies the photo into a fresh hidden file in `folder` (never a name a link could be planted at),
// named by the claim's prefix so that a restart finds it, and syncs it; the caller gives it its name.
// The source is read only as the regular file it is.
Error copyToFreshFile(const QString& source, const QString& folder, const QString& finalName, const QString& prefix,
                      SharedFolderFile& copy)
{
    Error error;
    const int in = SharedFolderFile::openForReading(source, &error);
    if (in < 0)
        return error;
    if (copy.create(QDir(folder).filePath(finalName), &error, 0644, prefix, kPartSuffix))
        copy.copyFrom(in, source, &error);
    ::close(in);
    if (error)
        copy.discard();
    return error;
}

bool statPath(const QString& path, struct stat* info)
{
    return ::lstat(native(path).constData(), info) == 0;
}

// The same photo: one inode, or (across file systems) the same bytes.
bool sameContents(const QString& a, const QString& b)
{
    struct stat sa {}, sb {};
    if (!statPath(a, &sa) || !statPath(b, &sb) || !S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode))
        return false;
    if (sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino)
        return true;
    if (sa.st_size != sb.st_size)
        return false;
    QFile fa(a), fb(b);
    if (!fa.open(QIODevice::ReadOnly) || !fb.open(QIODevice::ReadOnly))
        return false;
    while (!fa.atEnd()) {
        if (fa.read(1 << 20) != fb.read(1 << 20))
            return false;
    }
    return true;
}

QString fileNameWithoutExtension(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// The photo's place in the sitting folder (canonical path), or nothing when the name is no single path
// component or would lead elsewhere: the name comes from the operator and the camera.
QString destinationIn(const QString& sitting, const QString& name, const QString& extension)
{
    const QString file = extension.isEmpty() ? name : name + u'.' + extension;
    if (sitting.isEmpty() || MRVKLN_Extras_NSURL::checkPathComponent(file))
        return {};
    const QString candidate = QDir(sitting).filePath(file);
    return QFileInfo(candidate).absolutePath() == sitting ? candidate : QString();
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Whether a file the intake found is the station's own: a regular file of this user, not a link.
bool isIntakeOwnRegularFile(const QString& path, struct stat* info = nullptr)
{
    struct stat found {};
    if (!statPath(path, &found) || !S_ISREG(found.st_mode) || found.st_uid != ::geteuid())
        return false;
    if (info)
        *info = found;
    return true;
}

QString intakeHexDigest(const QString& text, qsizetype length)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(length));
}

bool isIntakeToken(const QString& token)
{
    return token.size() == 32 && std::all_of(token.cbegin(), token.cend(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

// An absolute path without "." or ".." steps and without a doubled or trailing slash.
bool isCleanAbsoluteIntakePath(const QString& path)
{
    return path.startsWith(u'/') && QDir::cleanPath(path) == path;
}

// The station's own folders are made 0700; one that someone else owns or may write is not used.
bool makeIntakePrivateFolder(const QString& path, Error* error)
{
    if (!QDir().mkpath(path))
        return fail(error, Error::fromErrno(errno ? errno : EACCES, path));
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return fail(error, Error::fromErrno(errno, path));
    if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0)
        ::chmod(native(path).constData(), 0700);
    if (::lstat(native(path).constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 077) != 0)
        return fail(error, Error(Error::kPOSIXDomain, EACCES,
                                 QStringLiteral("The intake's folder %1 is not the station's own").arg(path)));
    return true;
}

} // namespace

// A claim: a small JSON object in the station's own claim folder (never in the hot folder, where the
// camera side writes), written before a photo leaves the hot folder and before any file is made
// for it. Its token names every temporary file the intake makes for the photo, so a restart after
// a kill at any step finds and removes them.
struct HotFolderIntake::Claim
{
    QString claimPath;
    QString source;        // the photo in the hot folder
    QString destination;   // its place in the sitting folder
    QString token;         // 32 hexadecimal digits, new for every claim
    QString backupFolder;

    bool write(Error* error) const
    {
        const QJsonObject object{{QStringLiteral("source"), source},
                                 {QStringLiteral("destination"), destination},
                                 {QStringLiteral("token"), token},
                                 {QStringLiteral("backupFolder"), backupFolder}};
        const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
        Error failure;
        if (!makeIntakePrivateFolder(QFileInfo(claimPath).path(), &failure)
            || !SharedFolderFile::writeFile(claimPath, bytes, &failure, 0600)) {
            if (error)
                *error = Error(Error::kPOSIXDomain, EIO, QStringLiteral("The intake cannot write %1: %2")
                                                             .arg(claimPath, failure.localizedDescription()));
            return false;
        }
        return true;
    }

    // Reads a claim; one that is not this user's regular file, broken, oversized, of another photo
    // or naming paths the intake never writes gives nothing.
    static std::optional<Claim> read(const QString& claimPath, const QString& hotFolder, QString* why)
    {
        if (!isIntakeOwnRegularFile(claimPath)) {
            *why = QStringLiteral("no regular file of the station's user");
            return std::nullopt;
        }
        const QByteArray bytes = SharedFolderFile::readFile(claimPath, kClaimMaxBytes, nullptr);
        QJsonParseError parseError;
        const QJsonObject object = QJsonDocument::fromJson(bytes, &parseError).object();
        if (bytes.isEmpty() || parseError.error != QJsonParseError::NoError) {
            *why = QStringLiteral("unreadable");
            return std::nullopt;
        }
        Claim claim;
        claim.claimPath = claimPath;
        claim.source = object.value(QStringLiteral("source")).toString();
        claim.destination = object.value(QStringLiteral("destination")).toString();
        claim.token = object.value(QStringLiteral("token")).toString();
        claim.backupFolder = object.value(QStringLiteral("backupFolder")).toString();
        // The photo of this claim's name, in this hot folder; a photo's place beside it elsewhere.
        const QFileInfo source(claim.source);
        const QString destinationFolder = QFileInfo(claim.destination).path();
        if (!isCleanAbsoluteIntakePath(claim.source) || source.path() != QDir::cleanPath(hotFolder)
            || HotFolderIntake::claimPath(hotFolder, source.fileName()) != claimPath) {
            *why = QStringLiteral("of another photo");
            return std::nullopt;
        }
        if (!isCleanAbsoluteIntakePath(claim.destination) || destinationFolder == source.path()
            || MRVKLN_Extras_NSURL::checkPathComponent(QFileInfo(claim.destination).fileName())
            || QFileInfo(claim.destination).fileName().startsWith(u'.') || !isIntakeToken(claim.token)
            || (!claim.backupFolder.isEmpty()
                && (!isCleanAbsoluteIntakePath(claim.backupFolder) || claim.backupFolder == source.path()
                    || claim.backupFolder == destinationFolder))) {
            *why = QStringLiteral("naming places the intake does not write");
            return std::nullopt;
        }
        return claim;
    }

    QString backupPath() const
    {
        return backupFolder.isEmpty() ? QString() : QDir(backupFolder).filePath(QFileInfo(destination).fileName());
    }

    // Every temporary file of this claim (the copy across file systems in the sitting folder, the
    // backup's copy) is named this prefix, a random part and ".part".
    QString temporaryPrefix() const { return kIntakePrefix + token + u'.'; }

    // The temporary files of this claim an ended intake left behind: only this user's regular files
    // of the claim's own token, in the two folders the claim writes.
    void removeTemporaries() const
    {
        for (const QString& folderPath : {QFileInfo(destination).path(), backupFolder}) {
            if (folderPath.isEmpty())
                continue;
            const QDir folder(folderPath);
            const QStringList names = folder.entryList({temporaryPrefix() + u'*' + kPartSuffix}, QDir::Files | QDir::Hidden | QDir::System);
            for (const QString& name : names) {
                if (isIntakeOwnRegularFile(folder.filePath(name)))
                    QFile::remove(folder.filePath(name));
            }
        }
    }
};

HotFolderIntake::HotFolderIntake(DispatchQueue queue, Hooks hooks)
    : m_queue(queue.isNull() ? DispatchQueue::serial("HotFolderIntake") : std::move(queue))
    , m_hooks(std::move(hooks))
    , m_alive(std::make_shared<std::atomic<bool>>(true))
    , m_pending(std::make_shared<std::atomic<bool>>(false))
{
    m_clock.start();
}

HotFolderIntake::~HotFolderIntake()
{
    stop();
    m_alive->store(false);
    // A pass already running finishes its photo before the engine goes.
    m_queue.sync([] {});
}

void HotFolderIntake::setInputs(const Inputs& inputs)
{
    QMutexLocker lock(&m_mutex);
    m_inputs = inputs;
}

HotFolderIntake::Inputs HotFolderIntake::inputs() const
{
    QMutexLocker lock(&m_mutex);
    return m_inputs;
}

QUrl HotFolderIntake::hotFolder() const
{
    QMutexLocker lock(&m_mutex);
    return m_hotFolder;
}

std::shared_ptr<MRVKLN_FileEvent> HotFolderIntake::start(const QUrl& hotFolder)
{
    stop();
    if (!hotFolder.isLocalFile())
        return nullptr;
    {
        QMutexLocker lock(&m_mutex);
        m_hotFolder = hotFolder;
    }
    m_queue.async([this, alive = m_alive] {
        if (!alive->load())
            return;
        m_renameMap.clear();
        m_lastImportMs = 0;
        recoverClaims();
    });
    auto watcher = MRVKLN_FileEvent::initWithObservedPaths({hotFolder.toLocalFile()}, kLatency,
                                                           MRVKLN_FileEvent::kFSEventStreamCreateFlagFileEvents);
    if (!watcher) {
        Logger::error(QStringLiteral("%1 cannot watch the hot folder %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(hotFolder.toLocalFile())));
        requestPass();
        return nullptr;
    }
    // The watchers' own queue only hands the batch on; the pass runs on the intake queue.
    // The intake's own claims and copies change the folder too: those events alone ask for nothing.
    watcher->setEventBlock([this, alive = m_alive](const QStringList& paths, const QList<quint32>&) {
        const bool onlyOwn = !paths.isEmpty() && std::all_of(paths.cbegin(), paths.cend(), [](const QString& path) {
            return QFileInfo(path).fileName().startsWith(kIntakePrefix);
        });
        if (alive->load() && !onlyOwn)
            requestPass();
    });
    watcher->setRun(true);
    return watcher;
}

void HotFolderIntake::stop()
{
    QMutexLocker lock(&m_mutex);
    m_hotFolder.clear();
}

void HotFolderIntake::requestPass(double afterSeconds)
{
    if (!m_hooks.inputs) {
        if (afterSeconds > 0)
            m_queue.after(afterSeconds, [this, alive = m_alive] {
                if (alive->load())
                    scheduleRun();
            });
        else
            scheduleRun();
        return;
    }
    // The inputs live on the main thread: take them there, then run the pass on the intake queue.
    DispatchQueue::main().after(afterSeconds, [this, alive = m_alive] {
        if (!alive->load())
            return;
        setInputs(m_hooks.inputs());
        scheduleRun();
    });
}

void HotFolderIntake::scheduleRun()
{
    // A burst of events needs one pass: the pass lists the whole folder.
    if (m_pending->exchange(true))
        return;
    m_queue.async([this, alive = m_alive, pending = m_pending] {
        pending->store(false);
        if (alive->load())
            runOnce();
    });
}

QString HotFolderIntake::claimFolder(const QString& hotFolder)
{
    // One folder per machine and hot folder: a home shared by several stations keeps each one's claims
    // apart, and a station finishes only its own.
    const QString canonical = QFileInfo(hotFolder).canonicalFilePath();
    const QString key = QSysInfo::machineHostName() + u'\n' + (canonical.isEmpty() ? QDir::cleanPath(hotFolder) : canonical);
    return Paths::userState() + QStringLiteral("/qavo/intake-claims/") + intakeHexDigest(key, 32);
}

QString HotFolderIntake::claimPath(const QString& hotFolder, const QString& photoName)
{
    // A digest of the photo's name: any name of the hot folder gives a claim name of fixed length.
    return claimFolder(hotFolder) + u'/' + intakeHexDigest(photoName, 40) + kClaimSuffix;
}

void HotFolderIntake::resetIndexSets()
{
    QMutexLocker lock(&m_mutex);
    m_indexSets.clear();
}

QString HotFolderIntake::nextLastPathComponentForCustomer(const QString& baseName)
{
    if (baseName.isNull())
        return {};
    QMutexLocker lock(&m_mutex);
    // Counted per name as the browser tells names apart: "IMG" and "img" share their numbers.
    QSet<quint64>& used = m_indexSets[baseName.toCaseFolded()];
    quint64 index = 1;
    for (const quint64 taken : std::as_const(used))
        index = std::max(index, taken + 1);
    used.insert(index);
    const QString number = QStringLiteral("%1").arg(index, int(m_inputs.indexWidth), 10, QLatin1Char('0'));
    return trimmedName(baseName.isEmpty() ? number : baseName + u'_' + number);
}

QString HotFolderIntake::trimmedName(const QString& name)
{
    qsizetype first = 0, last = name.size();
    const auto trimmed = [](QChar c) { return c.isSpace() || c == u'_'; };
    while (first < last && trimmed(name.at(first)))
        ++first;
    while (last > first && trimmed(name.at(last - 1)))
        --last;
    return name.mid(first, last - first);
}

bool HotFolderIntake::isCompleteImage(const QString& path, quint64 size)
{
    if (!isJpegName(path))
        return true;
    if (size <= 1)
        return false;
    // Never waits on a FIFO put under a photo's name.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    struct stat info {};
    bool complete = false;
    if (::fstat(fd, &info) != 0) {
        complete = false;
    } else if (!S_ISREG(info.st_mode)) {
        complete = true;   // no photo to read, as one that cannot be opened; the move refuses it
    } else if (qint64(size) <= qint64(info.st_size)) {
        PieceReader file(fd, qint64(size));
        if (file.byteAt(0) == 0xFF && file.byteAt(1) == 0xD8) {
            complete = jpegMainImageEnds(file);
        } else {
            // Not laid out as a JPEG: the end marker at its end is all there is to look for.
            complete = file.byteAt(qint64(size) - 2) == 0xFF && file.byteAt(qint64(size) - 1) == 0xD9;
        }
    }
    ::close(fd);
    return complete;
}

qint64 HotFolderIntake::quietMilliseconds(double settleSeconds)
{
    if (settleSeconds <= 0)
        settleSeconds = kDefaultSettleSeconds;
    return qint64(std::min(kMaximumQuietSeconds, settleSeconds / 2) * 1000);
}

HotFolderIntake::Look HotFolderIntake::Look::at(const QString& path)
{
    Look look;
    struct stat info {};
    if (::lstat(native(path).constData(), &info) != 0)
        return look;
    look.exists = true;
    look.size = quint64(info.st_size);
    look.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec;
    look.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000LL + info.st_ctim.tv_nsec;
    look.inode = quint64(info.st_ino);
    look.device = quint64(info.st_dev);
    return look;
}

HotFolderIntake::Settle HotFolderIntake::judge(const QString& path, const Look& look, qint64 unchangedMs, double settleSeconds)
{
    if (settleSeconds <= 0)
        settleSeconds = kDefaultSettleSeconds;
    const qint64 quietMs = quietMilliseconds(settleSeconds);
    // Seen unchanged for the quiet time, and not written for that long by the file's own clock: a
    // writer that reopens the file between pieces, or one the looks happen to miss, shows there.
    const qint64 writtenAgoMs = (wallClockNs() - look.modifiedNs) / 1000000;
    if (!look.exists || unchangedMs < quietMs || (writtenAgoMs < quietMs && writtenAgoMs > -quietMs))
        return Settle::StillWriting;
    if (leaseOf(path) == Lease::Held)
        return Settle::StillWriting;
    if (look.size > 0 && isCompleteImage(path, look.size))
        return Settle::Settled;
    // Unchanged for the whole settle time and still no whole photo: it is taken as it is.
    return unchangedMs >= qint64(settleSeconds * 1000) ? Settle::GaveUp : Settle::StillWriting;
}

HotFolderIntake::Settle HotFolderIntake::waitForCompleteFile(const QString& path, double settleSeconds)
{
    if (settleSeconds <= 0)
        settleSeconds = kDefaultSettleSeconds;
    QElapsedTimer clock;
    clock.start();
    const qint64 giveUpMs = qint64(settleSeconds * 1000) + quietMilliseconds(settleSeconds);
    Look last = Look::at(path);
    qint64 since = 0;
    for (;;) {
        QThread::msleep(kPollMilliseconds);
        const Look now = Look::at(path);
        if (!(now == last)) {
            last = now;
            since = clock.elapsed();
        }
        const Settle settle = judge(path, now, clock.elapsed() - since, settleSeconds);
        if (settle == Settle::GaveUp)
            Logger::error(QStringLiteral("%1:gave up waiting for %2 to settle after %3s (size %4) - moving it anyway")
                              .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(QFileInfo(path).fileName()))
                              .arg(settleSeconds, 0, 'f', 1)
                              .arg(now.size));
        if (settle != Settle::StillWriting)
            return settle;
        if (clock.elapsed() >= giveUpMs) {
            Logger::debug(QStringLiteral("%1:%2 is still being written after %3s (size %4) - trying again later")
                              .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(QFileInfo(path).fileName()))
                              .arg(settleSeconds, 0, 'f', 1)
                              .arg(now.size));
            return Settle::StillWriting;
        }
    }
}

void HotFolderIntake::runOnce()
{
    const QUrl folder = hotFolder();
    if (!folder.isLocalFile())
        return;
    QStringList names;
    MRVKLN_Extras_NSURL::enumerateContentItemsOfType(
        folder, QStringLiteral("public.image"),
        MRVKLN_Extras_NSURL::SkipsSubdirectoryDescendants | MRVKLN_Extras_NSURL::SkipsPackageDescendants |
            MRVKLN_Extras_NSURL::SkipsHiddenFiles | MRVKLN_Extras_NSURL::RemovesLeftoverPhotoCopies,
        [&](const QUrl& item) {
            if (names.size() < kMaxPhotosPerPass && QFileInfo(item.toLocalFile()).dir() == QDir(folder.toLocalFile()))
                names.append(item.toLocalFile());
        });
    QCollator collator;
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(names.begin(), names.end(), [&](const QString& a, const QString& b) {
        return collator.compare(QFileInfo(a).fileName(), QFileInfo(b).fileName()) < 0;
    });

    Inputs in = inputs();
    bool resampleNow = in.resample;
    if (resampleNow) {
        const QString size = QStringLiteral("{%1, %2}").arg(in.resampleWidth).arg(in.resampleHeight);
        if (in.resampleWidth < kMinimumResampleSide || in.resampleHeight < kMinimumResampleSide) {
            Logger::debug(QStringLiteral("NOT RESAMPLING incoming images because resampleSize is too small %1").arg(size));
            resampleNow = false;
        } else if (in.resampleWidth > kMaximumResampleSide || in.resampleHeight > kMaximumResampleSide) {
            Logger::debug(QStringLiteral("NOT RESAMPLING incoming images because resampleSize is too large %1").arg(size));
            resampleNow = false;
        }
    }
    // Forget what left the hot folder.
    const QSet<QString> present(names.cbegin(), names.cend());
    for (auto it = m_watched.begin(); it != m_watched.end();)
        it = present.contains(it.key()) ? std::next(it) : m_watched.erase(it);
    for (auto it = m_failures.begin(); it != m_failures.end();)
        it = present.contains(it.key()) ? std::next(it) : m_failures.erase(it);
    forgetTakenNames();

    // Every photo is looked at again until it settles; they settle side by side, and the ready ones
    // are taken in name order. A pass ends when none waits, or after the settle time.
    const double settleSeconds = in.settleSeconds > 0 ? in.settleSeconds : kDefaultSettleSeconds;
    const qint64 quietMs = quietMilliseconds(settleSeconds);
    const qint64 passEndMs = m_clock.elapsed() + qint64(settleSeconds * 1000) + quietMs;
    // When a photo's quiet time ends on the intake's clock, by this look and by the file's own clock.
    const auto quietEndsMs = [&](const Look& look, qint64 sinceMs) {
        qint64 ends = sinceMs + quietMs;
        const qint64 writtenAgoMs = (wallClockNs() - look.modifiedNs) / 1000000;
        if (writtenAgoMs < quietMs && writtenAgoMs > -quietMs)
            ends = std::max(ends, m_clock.elapsed() + quietMs - writtenAgoMs + 1);
        return ends;
    };
    QStringList waiting = names;
    for (;;) {
        QStringList stillWaiting;
        // Looked at again after the poll interval, or as soon as a photo's quiet time ends, so that
        // a photo is taken in when it has settled and not up to an interval later.
        qint64 nextLookMs = m_clock.elapsed() + kPollMilliseconds;
        for (const QString& path : std::as_const(waiting)) {
            if (!m_alive->load() || hotFolder() != folder)
                return;
            const Look look = Look::at(path);
            if (!look.exists)
                continue;
            Watched& watched = m_watched[path];
            if (!(watched.look == look)) {
                // Another file under the name (the last one was taken in) is a new photo.
                if (watched.look.inode != look.inode || watched.look.device != look.device)
                    watched.inputs.reset();
                watched.look = look;
                watched.sinceMs = m_clock.elapsed();
            }
            // The customer and sitting folder of the moment the photo is first seen are its own,
            // also when it settles after the next sitting began.
            if (!watched.inputs) {
                const Inputs now = inputs();
                if (now.sittingFolder.isLocalFile() && !baseNameFor(QFileInfo(path).fileName(), now).isEmpty())
                    watched.inputs = now;
            }
            const QString sitting = (watched.inputs ? *watched.inputs : in).sittingFolder.toLocalFile();
            if (failedBefore(path, sitting) || finishPlacedClaim(path))
                continue;
            const Settle settle = judge(path, look, m_clock.elapsed() - watched.sinceMs, settleSeconds);
            if (settle == Settle::StillWriting) {
                stillWaiting.append(path);
                if (const qint64 ends = quietEndsMs(look, watched.sinceMs); ends > m_clock.elapsed())
                    nextLookMs = std::min(nextLookMs, ends);
                continue;
            }
            if (settle == Settle::GaveUp)
                Logger::error(QStringLiteral("%1:gave up waiting for %2 to settle after %3s (size %4) - moving it anyway")
                                  .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(QFileInfo(path).fileName()))
                                  .arg(settleSeconds, 0, 'f', 1)
                                  .arg(look.size));
            const Inputs photoInputs = watched.inputs ? *watched.inputs : inputs();
            const Outcome outcome = takeIn(path, photoInputs, resampleNow);
            if (outcome == Outcome::StillWriting)
                stillWaiting.append(path);
            // Left for want of a name or a folder: it waits for the customer and folder to come.
            if (outcome == Outcome::Stays)
                m_watched[path].inputs.reset();
            if (outcome == Outcome::Imported)
                m_watched.remove(path);
        }
        waiting = stillWaiting;
        if (waiting.isEmpty() || m_clock.elapsed() >= passEndMs)
            break;
        if (const qint64 sleepMs = nextLookMs - m_clock.elapsed(); sleepMs > 0)
            QThread::msleep(quint64(sleepMs));
    }
    // A photo still being written is looked at again even when its writer stays quiet.
    if (!waiting.isEmpty() || names.size() >= kMaxPhotosPerPass)
        requestPass(double(quietMilliseconds(settleSeconds)) / 1000.0);
    // A failed photo is tried again once it or its folder changed, which no hot-folder event tells.
    else if (!m_failures.isEmpty())
        requestPass(kFailureLookSeconds);
}

bool HotFolderIntake::failedBefore(const QString& path, const QString& sittingFolder)
{
    const auto found = m_failures.constFind(path);
    if (found == m_failures.constEnd())
        return false;
    if (found->photo == Look::at(path) && found->folder == Look::at(sittingFolder))
        return true;
    // The photo or its folder changed: tried again (and alerted again only for a new cause).
    m_failures[path].photo = Look();
    return false;
}

void HotFolderIntake::noteFailure(const QString& path, const QString& sittingFolder, const Error& error)
{
    Failure& failure = m_failures[path];
    const bool newCause = failure.cause != error.localizedDescription();
    failure.photo = Look::at(path);
    failure.folder = Look::at(sittingFolder);
    failure.cause = error.localizedDescription();
    Logger::error(QStringLiteral("%1 cannot take %2 in: %3; it is tried again when it or its sitting folder changes")
                      .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(path), Logger::escaped(failure.cause)));
    if (newCause)
        alertOnce(QStringLiteral("hotFolderIntakeFailed:") + path + u':' + failure.cause, error);
}

bool HotFolderIntake::finishPlacedClaim(const QString& path)
{
    const QString folder = QFileInfo(QDir::cleanPath(path)).path();
    const QString claimPath = HotFolderIntake::claimPath(folder, QFileInfo(path).fileName());
    if (!QFileInfo::exists(claimPath))
        return false;
    QString why;
    const std::optional<Claim> claim = Claim::read(claimPath, folder, &why);
    if (!claim || !QFileInfo::exists(claim->destination) || !sameContents(claim->source, claim->destination))
        return false;
    // Placed before, but it could not leave the hot folder: it is not placed a second time.
    if (finishClaim(*claim)) {
        if (m_hooks.imported)
            m_hooks.imported(QUrl::fromLocalFile(claim->destination));
        return true;
    }
    noteFailure(path, QFileInfo(claim->destination).path(),
                Error(kErrorDomain, kNotRemovedCode,
                      QStringLiteral("The photo %1 was taken in as %2, but it cannot be removed from the hot folder: %3")
                          .arg(QFileInfo(path).fileName(), QFileInfo(claim->destination).fileName(), m_lastRemoveError)));
    return true;
}

bool HotFolderIntake::nameTaken(const QString& folder, const QString& name)
{
    if (folder != m_takenFolder) {
        m_takenFolder = folder;
        m_takenNames.clear();
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (qsizetype count = 0; it.hasNext() && count < kMaxListedNames; ++count)
            m_takenNames.insert(it.nextFileInfo().fileName().toCaseFolded());
    }
    return m_takenNames.contains(name.toCaseFolded());
}

void HotFolderIntake::forgetTakenNames()
{
    m_takenFolder.clear();
    m_takenNames.clear();
}

QString HotFolderIntake::baseNameFor(const QString& fileName, const Inputs& in) const
{
    bool perPhoto = in.regenerateBasenamePerImage;
    QString customer = in.customerName;
    QString rendered;
    if (in.renderBaseName) {
        bool hasFileToken = false;
        rendered = in.renderBaseName(fileName, &customer, &hasFileToken);
        perPhoto = perPhoto || hasFileToken;
    }
    if (in.customerOrderMode) {
        QString tag = in.extraTag;
        tag.remove(u'_').remove(u' ');
        return tag.isEmpty() || customer.isNull() ? customer : customer + u'_' + tag;
    }
    return perPhoto && in.renderBaseName ? rendered : in.currentBaseName;
}

void HotFolderIntake::resample(QString& path, const Inputs& in)
{
    auto image = MRVKLN_Image::imageWithObject(QUrl::fromLocalFile(path));
    const QImage resampled = image ? image->resampleWithSize(QSizeF(in.resampleWidth, in.resampleHeight),
                                                             QStringLiteral("resizeAspectFill"), false)
                                   : QImage();
    if (resampled.isNull()) {
        Logger::debug(QStringLiteral("FAILED to resample image at %1").arg(Logger::escaped(path)));
        return;
    }
    // Written beside the photo under a hidden name and renamed over it: the photo is either the old
    // one or the whole new one, and its record goes with it.
    const std::optional<QVariantMap> record = NSURL_QAVOXMP::qavoXMP(QUrl::fromLocalFile(path));
    const QFileInfo info(path);
    const QString temporary = info.dir().filePath(kIntakePrefix + QStringLiteral("part.") + info.fileName());
    QVariantMap options{{MRVKLN_Image::kUTTypeOption, MRVKLN_Extras_NSURL::UTI(QUrl::fromLocalFile(path))}};
    Error error;
    const QUrl written = MRVKLN_Image::writeImage(resampled, QUrl::fromLocalFile(temporary), options, &error);
    if (written.isEmpty() || error) {
        Logger::debug(QStringLiteral("FAILED to resample image at %1").arg(Logger::escaped(path)));
        QFile::remove(temporary);
        return;
    }
    if (record)
        NSURL_QAVOXMP::setQavoXMP(written, record);
    if (::rename(native(written.toLocalFile()).constData(), native(path).constData()) != 0) {
        Logger::debug(QStringLiteral("FAILED to resample image at %1").arg(Logger::escaped(path)));
        QFile::remove(written.toLocalFile());
    }
}

bool HotFolderIntake::writeRecordKeys(const QString& path, const QString& baseName, const Inputs& in)
{
    const bool groupCode = in.groupCodeMode && !in.groupCodeCurrent.isEmpty();
    if (!groupCode && !in.zoomShiftDefault && !in.chromaKeyDefault)
        return true;
    auto copyKeys = [](QVariantMap& record, const QVariantMap& set, const QStringList& keys) {
        for (const QString& key : keys) {
            if (set.contains(key))
                record.insert(key, set.value(key));
            else
                record.remove(key);
        }
    };
    Error error;
    const bool written = NSURL_QAVOXMP::updateQavoXMP(
        QUrl::fromLocalFile(path),
        [&](QVariantMap& record) {
            if (groupCode) {
                record.insert(kGroupCodeKey, in.groupCodeCurrent);
                record.insert(kCustomerCodeKey, baseName);
                record.insert(kGroupCodeMembersKey, in.groupCodeMembers.isValid() ? in.groupCodeMembers : QVariant(QStringList()));
            }
            if (in.zoomShiftDefault)
                copyKeys(record, *in.zoomShiftDefault, kZoomShiftKeys);
            if (in.chromaKeyDefault)
                copyKeys(record, *in.chromaKeyDefault, kChromaKeyKeys);
        },
        true, &error);
    if (!written)
        Logger::error(QStringLiteral("%1 cannot write the record of %2: %3")
                          .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(path), Logger::escaped(error.localizedDescription())));
    return written;
}

HotFolderIntake::Outcome HotFolderIntake::takeIn(const QString& incoming, const Inputs& given, bool resampleNow)
{
    Inputs in = given;
    QString path = incoming;
    // Only plain files: a link could make the record write or the move reach a file elsewhere.
    struct stat info {};
    if (!statPath(path, &info) || !S_ISREG(info.st_mode)) {
        Logger::debug(QStringLiteral("%1 skips %2: no plain file").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(path)));
        return Outcome::Failed;
    }
    if (resampleNow)
        resample(path, in);

    const QString fileName = QFileInfo(path).fileName();
    const QString extension = extensionOf(fileName);
    // The day is decided here, before the move: a photo taken just after the working midnight goes
    // into the new day's folder, not into the one of the inputs taken before it.
    if (in.sittingFolderOfWorkingDay) {
        if (const QUrl today = in.sittingFolderOfWorkingDay(); !today.isEmpty())
            in.sittingFolder = today;
    }
    if (m_hooks.resetWorkingDate)
        m_hooks.resetWorkingDate();
    const QString baseName = baseNameFor(fileName, in);

    if (m_lastImportMs && nowMs() - m_lastImportMs > qint64(kRenameMapSeconds * 1000))
        m_renameMap.clear();
    const QString stem = fileNameWithoutExtension(fileName);
    const QString sitting = in.sittingFolder.toLocalFile();
    const QString mapKey = stem.isEmpty() ? QString() : QDir(sitting).filePath(stem);

    if (!m_renameMap.contains(mapKey) && m_hooks.sessionIsFull && m_hooks.sessionIsFull(baseName)) {
        if (m_hooks.discardOverLimitPhoto)
            m_hooks.discardOverLimitPhoto(QUrl::fromLocalFile(path));
        return Outcome::Failed;
    }

    QString newName = m_renameMap.value(mapKey);
    const bool nameIsBase = !in.customerOrderMode && in.regenerateBasenamePerImage;
    if (newName.isEmpty())
        newName = nameIsBase ? baseName : nextLastPathComponentForCustomer(baseName);
    if (newName.isEmpty())
        return Outcome::Stays;   // no base name yet: reconsidered at the next event

    if (in.sittingFolder.isEmpty() || !in.sittingFolder.isLocalFile()) {
        alertOnce(QStringLiteral("unsetURLImages"),
                  Error(kErrorDomain, kNoSittingFolderCode,
                        QStringLiteral("The Main Images Folder is not set! Images cannot be moved from the Sitting Folder!")));
        return Outcome::Stays;
    }

    Error folderError;
    if (!MRVKLN_Extras_NSURL::makeAsFolder(in.sittingFolder, &folderError)) {
        alertOnce(QStringLiteral("hotFolderIntakeFailed"), folderError);
        return Outcome::Stays;
    }
    // Checked before anything is written into the photo.
    if (destinationIn(QFileInfo(sitting).canonicalFilePath(), newName, extension).isEmpty()) {
        unsafeName(path, newName);
        return Outcome::Stays;
    }

    // Judged again after the wait, on the descriptor itself, right before the photo is written: a
    // link or a FIFO put in its place meanwhile is neither written to nor taken in.
    Error openError;
    struct stat checked {};
    const int descriptor = SharedFolderFile::openForReading(path, &openError, &checked);
    if (descriptor < 0) {
        Logger::error(QStringLiteral("%1 skips %2: %3").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(path), Logger::escaped(openError.localizedDescription())));
        return Outcome::Failed;
    }
    ::close(descriptor);
    // A record that cannot be written (a damaged file) is logged; the photo itself is still taken in.
    writeRecordKeys(path, baseName, in);
    if (in.groupCodeMode && !in.groupCodeCurrent.isEmpty() && m_hooks.resetGroupCode)
        MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("resetGroupCode"), DispatchQueue::main(),
                                                   in.groupCodeResetSeconds, m_hooks.resetGroupCode);
    if (in.customerQueueMode) {
        if (m_hooks.queueCountdown)
            m_hooks.queueCountdown(in.dequeueSeconds);
        if (m_hooks.dequeueNextCustomer)
            MRVKLN_Coalesce::runOnceForKeyAfterWaiting(QStringLiteral("dequeueNextCustomer"), DispatchQueue::main(),
                                                       in.dequeueSeconds, m_hooks.dequeueNextCustomer);
    }

    QString placed;
    // The record went into the photo that was checked, not into a file a link leads to.
    struct stat now {};
    if (!statPath(path, &now) || now.st_dev != checked.st_dev || !S_ISREG(now.st_mode)) {
        Logger::error(QStringLiteral("%1 skips %2: it was replaced while it was taken in").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(path)));
        return Outcome::Failed;
    }
    checked.st_ino = now.st_ino;   // the record's rewrite gave the photo a new inode
    const Outcome outcome = place(path, checked, baseName, newName, extension, in, &placed);
    if (outcome != Outcome::Imported)
        return outcome;

    m_renameMap.insert(mapKey, fileNameWithoutExtension(QFileInfo(placed).fileName()));
    m_lastImportMs = nowMs();
    if (m_hooks.imported)
        m_hooks.imported(QUrl::fromLocalFile(placed));
    return Outcome::Imported;
}

HotFolderIntake::Outcome HotFolderIntake::place(const QString& source, const struct stat& checked, const QString& baseName,
                                               QString newName, const QString& extension, const Inputs& in, QString* placedPath)
{
    const QString sitting = QFileInfo(in.sittingFolder.toLocalFile()).canonicalFilePath();

    Claim claim;
    claim.source = QDir::cleanPath(source);
    claim.claimPath = claimPath(QFileInfo(claim.source).path(), QFileInfo(claim.source).fileName());
    claim.token = QString::fromLatin1(QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0')
                                      + QByteArray::number(QRandomGenerator::system()->generate64(), 16).rightJustified(16, '0'));
    claim.backupFolder = in.backupFolder.isLocalFile() ? QDir::cleanPath(in.backupFolder.toLocalFile()) : QString();

    // Another file system is known from the folder's device: the copy is made at once, no link tried.
    struct stat folderInfo {};
    bool acrossFileSystems = statPath(sitting, &folderInfo) && folderInfo.st_dev != checked.st_dev;
    SharedFolderFile copy;   // the hidden copy in the sitting folder, across file systems
    for (int attempt = 0;; ++attempt) {
        claim.destination = destinationIn(sitting, newName, extension);
        if (claim.destination.isEmpty()) {
            unsafeName(source, newName);
            return Outcome::Stays;
        }
        // A name the browser cannot tell from one that is there ("IMG.JPG" beside "IMG.jpg") is taken.
        if (nameTaken(sitting, QFileInfo(claim.destination).fileName()) && attempt < 100000) {
            newName = nextLastPathComponentForCustomer(baseName);
            continue;
        }
        // The claim comes first: it names the copy (by its token) before the copy exists.
        Error error;
        if (!claim.write(&error)) {
            noteFailure(source, sitting, error);
            return Outcome::Failed;
        }
        reached("claimed");
        if (acrossFileSystems && copy.fd() < 0) {
            // Copied once, under a fresh name of the claim's token.
            error = copyToFreshFile(source, sitting, QFileInfo(source).fileName(), claim.temporaryPrefix(), copy);
            if (error) {
                QFile::remove(claim.claimPath);
                noteFailure(source, sitting, error);
                return Outcome::Failed;
            }
            reached("copied");
        }
        int failure = 0;
        if (!acrossFileSystems) {
            if (::link(native(source).constData(), native(claim.destination).constData()) != 0)
                failure = errno;
            if (failure == EXDEV || failure == EPERM || failure == EOPNOTSUPP) {
                // No hard links here (another file system, or one without links): copy instead.
                acrossFileSystems = true;
                --attempt;
                continue;
            }
            // The name that was linked must still be the photo that was checked: a link or
            // another file swapped in meanwhile is not taken.
            struct stat placed {};
            if (failure == 0 && (!statPath(claim.destination, &placed) || placed.st_dev != checked.st_dev
                                 || placed.st_ino != checked.st_ino)) {
                ::unlink(native(claim.destination).constData());
                QFile::remove(claim.claimPath);
                Logger::error(QStringLiteral("%1 skips %2: it was replaced while it was taken in").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(source)));
                return Outcome::Failed;
            }
        } else {
            Error moved;
            if (!copy.commitAs(claim.destination, SharedFolderFile::Commit::WithoutReplacing, &moved))
                failure = moved.is(Error::kPOSIXDomain, EEXIST) ? EEXIST : int(moved.code() ? moved.code() : EIO);
        }
        if (failure == 0)
            break;
        if (failure == EEXIST && attempt < 100000) {
            // The name is taken: the next index, as often as needed.
            newName = nextLastPathComponentForCustomer(baseName);
            continue;
        }
        copy.discard();
        QFile::remove(claim.claimPath);
        noteFailure(source, sitting, Error::fromErrno(failure, claim.destination));
        return Outcome::Failed;
    }
    // The link's new name on the disk before the hot folder's goes (a committed copy synced its folder).
    if (!acrossFileSystems)
        fsyncPath(sitting, true);
    reached("placed");
    if (sitting == m_takenFolder)
        m_takenNames.insert(QFileInfo(claim.destination).fileName().toCaseFolded());
    *placedPath = claim.destination;
    if (!finishClaim(claim)) {
        // Placed, but it cannot leave the hot folder: its claim stays, so it is never placed again.
        noteFailure(source, sitting,
                    Error(kErrorDomain, kNotRemovedCode,
                          QStringLiteral("The photo %1 was taken in as %2, but it cannot be removed from the hot folder: %3")
                              .arg(QFileInfo(source).fileName(), QFileInfo(claim.destination).fileName(), m_lastRemoveError)));
    }
    return Outcome::Imported;
}

// A backup never replaces another: the name taken by another photo (another day's numbering, a
// customer code used again) gives the next free name, "<name>-2.<extension>" and on; a backup of
// this very photo (an intake finished again after a crash) counts as made.
bool HotFolderIntake::backUp(const Claim& claim, Error* error)
{
    if (!MRVKLN_Extras_NSURL::makeAsFolder(QUrl::fromLocalFile(claim.backupFolder), error))
        return false;
    const QString name = QFileInfo(claim.destination).fileName();
    const QString stem = fileNameWithoutExtension(name);
    const QString extension = extensionOf(name);
    SharedFolderFile copy;   // removed unless it got a name
    for (int number = 1; number <= kMaxBackupNames; ++number) {
        const QString candidate = QDir(claim.backupFolder)
                                      .filePath(number == 1 ? name
                                                            : QStringLiteral("%1-%2%3").arg(stem).arg(number)
                                                                  .arg(extension.isEmpty() ? QString() : u'.' + extension));
        struct stat there {};
        if (statPath(candidate, &there)) {
            if (sameContents(claim.destination, candidate))
                return true;
            continue;
        }
        // Copied once into a fresh file (never through a link planted at a name), then given the
        // first free name without replacing.
        if (copy.fd() < 0) {
            if (const Error failed = copyToFreshFile(claim.destination, claim.backupFolder, name, claim.temporaryPrefix(), copy))
                return fail(error, failed);
            reached("backupCopied");
        }
        Error moved;
        if (!copy.commitAs(candidate, SharedFolderFile::Commit::WithoutReplacing, &moved)) {
            if (moved.is(Error::kPOSIXDomain, EEXIST))
                continue;
            return fail(error, moved ? moved : Error::fromErrno(EIO, candidate));
        }
        fsyncPath(claim.backupFolder, true);
        return true;
    }
    return fail(error, Error::fromErrno(EEXIST, QDir(claim.backupFolder).filePath(name)));
}

// The photo is in its place: keep the backup, then let go of the hot folder's copy and the claim.
bool HotFolderIntake::finishClaim(const Claim& claim)
{
    if (!claim.backupPath().isEmpty()) {
        Error error;
        if (!backUp(claim, &error)) {
            Logger::error(QStringLiteral("%1 cannot back up %2: %3")
                              .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(claim.destination), Logger::escaped(error.localizedDescription())));
            if (m_hooks.displayError)
                m_hooks.displayError(error);
        }
    }
    reached("backedUp");
    if (::unlink(native(claim.source).constData()) != 0 && errno != ENOENT) {
        m_lastRemoveError = QString::fromLocal8Bit(std::strerror(errno));
        Logger::error(QStringLiteral("%1 cannot remove %2 from the hot folder: %3")
                          .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(claim.source), m_lastRemoveError));
        return false;
    }
    reached("released");
    QFile::remove(claim.claimPath);
    return true;
}

void HotFolderIntake::reached(const char* step)
{
    if (m_hooks.reachedStep)
        m_hooks.reachedStep(step);
}

void HotFolderIntake::recoverClaims()
{
    const QString folder = QDir::cleanPath(hotFolder().toLocalFile());
    if (hotFolder().toLocalFile().isEmpty())
        return;
    // Claims are never taken from the hot folder, where the camera side writes: one found there
    // (forged, or left by an older station) names nothing the intake trusts, and it is left alone.
    for (const QString& name : QDir(folder).entryList({kIntakePrefix + u'*' + kClaimSuffix}, QDir::Files | QDir::Hidden | QDir::System))
        Logger::error(QStringLiteral("%1 ignores %2 in the hot folder %3: the intake's claims are kept in the station's own folder")
                          .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(name), Logger::escaped(folder)));

    const QDir claims(claimFolder(folder));
    QStringList names;
    if (claims.exists()) {
        Error privateError;
        if (!makeIntakePrivateFolder(claims.path(), &privateError)) {
            Logger::error(QStringLiteral("%1 leaves the claims alone: %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(privateError.localizedDescription())));
        } else {
            // Claims still being written when the station ended (a fresh file beside the claim's name).
            for (const QString& name : claims.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
                if (!name.endsWith(kClaimSuffix) || name.startsWith(u'.'))
                    QFile::remove(claims.filePath(name));
                else if (names.size() < kMaxPhotosPerPass)
                    names.append(name);
            }
        }
    }
    for (const QString& name : std::as_const(names)) {
        const QString claimPath = claims.filePath(name);
        QString why;
        const std::optional<Claim> claim = Claim::read(claimPath, folder, &why);
        if (!claim) {
            // The photo, if any, is still at its name and is simply taken in again.
            Logger::error(QStringLiteral("%1 drops the claim %2: %3").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(claimPath), why));
            QFile::remove(claimPath);
            continue;
        }
        // Whatever the claim's intake had made and not yet named goes first; a placed photo's
        // backup is made again from the photo in its place.
        claim->removeTemporaries();
        const bool sourceThere = QFileInfo::exists(claim->source);
        const bool placed = QFileInfo::exists(claim->destination)
                            && (!sourceThere || sameContents(claim->source, claim->destination));
        if (placed) {
            Logger::debug(QStringLiteral("%1 finishes the intake of %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(claim->destination)));
            // Placed: the browser hears of it, also when the photo cannot leave the hot folder yet
            // (a later pass tries that again, and never places it a second time).
            finishClaim(*claim);
            if (m_hooks.imported)
                m_hooks.imported(QUrl::fromLocalFile(claim->destination));
            continue;
        }
        // Not placed: the photo stays in the hot folder and is taken in again.
        QFile::remove(claimPath);
        if (!sourceThere)
            Logger::error(QStringLiteral("%1 found neither %2 nor %3")
                              .arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(claim->source), Logger::escaped(claim->destination)));
    }

    const Inputs in = inputs();
    removeStaleTemporaries({folder, in.sittingFolder.isLocalFile() ? in.sittingFolder.toLocalFile() : QString(),
                            in.backupFolder.isLocalFile() ? in.backupFolder.toLocalFile() : QString()});
}

// Temporaries no claim names any more (an older station's, or one whose claim was lost): the
// station's own files of the intake's names, untouched for longer than any write in progress takes,
// so another station writing into a shared folder keeps its own.
void HotFolderIntake::removeStaleTemporaries(const QStringList& folders)
{
    const qint64 nowSeconds = QDateTime::currentSecsSinceEpoch();
    const QStringList patterns{kIntakePrefix + u'*' + kPartSuffix,                 // copies across file systems, backup copies
                               kIntakePrefix + QStringLiteral("part.*"),           // resampled pictures never renamed into place
                               u'.' + kIntakePrefix + u'*' + kClaimSuffix + QStringLiteral(".*.tmp")};   // an older station's claims
    for (const QString& path : folders) {
        if (path.isEmpty())
            continue;
        const QDir folder(path);
        const QStringList names = folder.entryList(patterns, QDir::Files | QDir::Hidden | QDir::System);
        for (qsizetype i = 0; i < names.size() && i < kMaxPhotosPerPass; ++i) {
            const QString file = folder.filePath(names.at(i));
            struct stat info {};
            if (!isIntakeOwnRegularFile(file, &info) || nowSeconds - qint64(info.st_mtim.tv_sec) < kStaleTemporarySeconds)
                continue;
            Logger::error(QStringLiteral("%1 removes the leftover %2").arg(QLatin1String(Q_FUNC_INFO), Logger::escaped(file)));
            QFile::remove(file);
        }
    }
}

void HotFolderIntake::unsafeName(const QString& photo, const QString& name)
{
    const Error error(kErrorDomain, kUnsafeNameCode,
                      QStringLiteral("The photo %1 cannot be named \"%2\" in the sitting folder; it stays in the hot folder.")
                          .arg(QFileInfo(photo).fileName(), name));
    Logger::error(QStringLiteral("The photo %1 cannot be named \"%2\" in the sitting folder; it stays in the hot folder.")
                      .arg(Logger::escaped(QFileInfo(photo).fileName()), Logger::escaped(name)));
    alertOnce(QStringLiteral("hotFolderIntakeUnsafeName"), error);
}

void HotFolderIntake::alertOnce(const QString& key, const Error& error)
{
    if (!m_hooks.alert)
        return;
    auto alert = m_hooks.alert;
    MRVKLN_Coalesce::runOnceForKeyAfterWaiting(key, DispatchQueue::main(), 1.0, [alert, error] { alert(error); });
}
