#include "QAVO_JobClaims.h"

#include "Defaults.h"
#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "QAVO.h"
#include "SharedFolderFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <filesystem>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString QAVO_JobClaims::kClaimsFolderName = QStringLiteral(".qavo-claims");
const QString QAVO_JobClaims::kClaimTimeoutKey = QStringLiteral("prefProcessorClaimTimeout");

namespace {

const QString kInstallationIdentifierFile = QStringLiteral("installation-identifier");
const QChar kClaimantSeparator = u'_';
// Items looked at in one claim folder; a processor holds one job and a few unfiled ones.
constexpr qsizetype kMaxClaimEntries = 10000;
// Numbered names tried when a returned item's name is taken in the pending folder.
constexpr int kMaxReturnNames = 100;

struct ClaimsState
{
    QMutex mutex;
    QString run = QString::number(QRandomGenerator::system()->generate(), 36);
    QSet<QString> held;
    // Claims whose rename runs now (several threads may race for one item): not yet held, but not
    // to be sent back by this process's own upkeep either.
    QHash<QString, int> inFlight;
    // Other claimants' heartbeats as last seen: the modification time and since when it stood.
    struct Heartbeat
    {
        qint64 modified = 0;
        QElapsedTimer standing;
    };
    QHash<QString, Heartbeat> heartbeats;
};

ClaimsState& claimsState()
{
    static ClaimsState* state = new ClaimsState;   // reached from processing threads until the end
    return *state;
}

QByteArray claimsNativePath(const QString& path)
{
    return QFile::encodeName(path);
}

bool claimsLstat(const QString& path, struct stat* info)
{
    return ::lstat(claimsNativePath(path).constData(), info) == 0;
}

qint64 heartbeatNanoseconds(const struct stat& info)
{
    return qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// The start time of a process in clock ticks since boot (field 22 of its stat line); 0 when gone.
qint64 claimantStartTime(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.read(4096);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return 0;
    // Fields after the command: state is field 3, the start time field 22. A process that ended
    // but was not yet reaped (a zombie) is gone.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    if (fields.size() <= 19 || fields.at(0) == "Z" || fields.at(0) == "X" || fields.at(0) == "x")
        return 0;
    return fields.at(19).toLongLong();
}

struct Claimant
{
    QString installation;
    qint64 pid = 0;
    qint64 started = 0;
    QString run;
    bool valid = false;
};

Claimant parseClaimant(const QString& name)
{
    const QStringList parts = name.split(kClaimantSeparator);
    Claimant claimant;
    if (parts.size() != 4)
        return claimant;
    bool pidOk = false, startOk = false;
    claimant.installation = parts.at(0);
    claimant.pid = parts.at(1).toLongLong(&pidOk);
    claimant.started = parts.at(2).toLongLong(&startOk);
    claimant.run = parts.at(3);
    claimant.valid = pidOk && startOk && !claimant.installation.isEmpty() && !claimant.run.isEmpty();
    return claimant;
}

// Whether a claimant of this installation still runs.
bool isLiveHere(const Claimant& claimant)
{
    if (claimant.pid == QCoreApplication::applicationPid()) {
        QMutexLocker lock(&claimsState().mutex);
        return claimant.run == claimsState().run;
    }
    const qint64 started = claimantStartTime(claimant.pid);
    return started != 0 && started == claimant.started;
}

// A name in the pending folder for an item that goes back: its own, or numbered when taken.
Error moveClaimBack(const QString& item, const QString& pendingFolder, QString* landed)
{
    const QFileInfo info(item);
    const QString name = info.fileName();
    Error moved;
    for (int number = 1; number <= kMaxReturnNames; ++number) {
        QString candidate = name;
        if (number > 1) {
            const QString suffix = info.suffix();
            const QString base = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
            candidate = suffix.isEmpty() ? QStringLiteral("%1_%2").arg(base).arg(number)
                                         : QStringLiteral("%1_%2.%3").arg(base).arg(number).arg(suffix);
        }
        const QString target = QDir(pendingFolder).filePath(candidate);
        moved = MRVKLN_Extras_NSURL::moveItemWithoutReplacing(QUrl::fromLocalFile(item), QUrl::fromLocalFile(target));
        if (moved.is(Error::kPOSIXDomain, EEXIST))
            continue;
        if (moved.isNull() && landed)
            *landed = target;
        return moved;
    }
    return moved;
}

bool isFiledMarkerName(const QString& name)
{
    return name.startsWith(u'.') && name.endsWith(QStringLiteral(".qavofiled"));
}

// Returns what a claim folder holds to the pending folder: jobs, with the markers beside them; what
// a gone claimant was writing goes. `returnAll` is false for this process's own folder, where only
// what it does not hold goes back and nothing else is touched.
QStringList emptyClaimFolder(const QString& folder, const QString& pendingFolder, bool returnAll, const QString& why)
{
    QStringList returned;
    QDir dir(folder);
    QStringList names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    if (names.size() > kMaxClaimEntries)
        names = names.mid(0, kMaxClaimEntries);
    const QSet<QString> held = QAVO_JobClaims::held();
    for (const QString& name : std::as_const(names)) {
        const QString item = dir.filePath(name);
        if (!returnAll && held.contains(item))
            continue;
        if (name.startsWith(u'.')) {
            if (!returnAll) {
                // A marker of a held job stays with it; one of a job gone back goes with it.
                const QString marked = name.mid(1).chopped(QStringLiteral(".qavofiled").size());
                if (!isFiledMarkerName(name) || held.contains(dir.filePath(marked)) || !QFileInfo::exists(dir.filePath(marked)))
                    continue;
            }
            if (isFiledMarkerName(name)) {
                QString landed;
                const Error moved = moveClaimBack(item, pendingFolder, &landed);
                if (moved && !moved.is(Error::kPOSIXDomain, ENOENT))
                    Logger::error(QStringLiteral("The marker %1 could not go back to %2: %3")
                                      .arg(Logger::escaped(item), Logger::escaped(pendingFolder), Logger::escaped(moved.localizedDescription())));
                continue;
            }
            // What the gone claimant was writing when it ended (a temporary file).
            std::error_code code;
            std::filesystem::remove_all(std::filesystem::path(claimsNativePath(item).toStdString()), code);
            if (code)
                Logger::error(QStringLiteral("The leftover %1 of a gone processor could not be removed: %2")
                                  .arg(Logger::escaped(item), QString::fromStdString(code.message())));
            continue;
        }
        QString landed;
        const Error moved = moveClaimBack(item, pendingFolder, &landed);
        if (moved.isNull()) {
            Logger::error(QStringLiteral("The job %1 goes back to %2: %3").arg(Logger::escaped(name), Logger::escaped(pendingFolder), why));
            returned.append(landed);
        } else if (!moved.is(Error::kPOSIXDomain, ENOENT)) {   // gone: another processor returned it first
            Logger::error(QStringLiteral("The job %1 could not go back to %2: %3")
                              .arg(Logger::escaped(item), Logger::escaped(pendingFolder), Logger::escaped(moved.localizedDescription())));
        }
    }
    if (returnAll)
        ::rmdir(claimsNativePath(folder).constData());   // fails harmlessly while anything is left
    return returned;
}

} // namespace

QString QAVO_JobClaims::installationIdentifier()
{
    static QMutex mutex;
    static QString identifier;
    QMutexLocker lock(&mutex);
    if (!identifier.isEmpty())
        return identifier;
    const QString path = QDir(QAVO::qavoDirectoryDatabase().toLocalFile()).filePath(kInstallationIdentifierFile);
    const auto readBack = [&path] {
        const QString text = QString::fromLatin1(SharedFolderFile::readFile(path, 256, nullptr)).trimmed();
        static const QRegularExpression plain(QStringLiteral("^[0-9A-Za-z]{8,64}$"));
        return plain.match(text).hasMatch() ? text : QString();
    };
    identifier = readBack();
    if (!identifier.isEmpty())
        return identifier;
    // The first of the station and the processor to get here makes it; the other reads it.
    const QString made = QUuid::createUuid().toString(QUuid::Id128).left(20).toUpper();
    SharedFolderFile file;
    Error error;
    if (file.create(path, &error, 0644) && file.write(made.toLatin1() + '\n', &error)
        && !file.commit(SharedFolderFile::Commit::WithoutReplacing, &error) && !error.is(Error::kPOSIXDomain, EEXIST))
        Logger::error(QStringLiteral("The installation's identifier could not be kept in %1: %2").arg(Logger::escaped(path), Logger::escaped(error.localizedDescription())));
    identifier = readBack();
    if (identifier.isEmpty())
        identifier = made;   // kept for this run at least
    return identifier;
}

QString QAVO_JobClaims::claimantName()
{
    const qint64 pid = QCoreApplication::applicationPid();
    QString run;
    {
        QMutexLocker lock(&claimsState().mutex);
        run = claimsState().run;
    }
    return QStringList{installationIdentifier(), QString::number(pid), QString::number(claimantStartTime(pid)), run}.join(kClaimantSeparator);
}

QString QAVO_JobClaims::claimsFolder(const QString& pendingFolder)
{
    return QDir(QDir::cleanPath(pendingFolder)).filePath(kClaimsFolderName);
}

QString QAVO_JobClaims::ownClaimFolder(const QString& pendingFolder)
{
    return QDir(claimsFolder(pendingFolder)).filePath(claimantName());
}

QString QAVO_JobClaims::pendingFolderOf(const QString& claimedItem)
{
    const QFileInfo claimant(QFileInfo(QDir::cleanPath(claimedItem)).path());
    const QFileInfo claims(claimant.path());
    if (claims.fileName() != kClaimsFolderName)
        return {};
    return claims.path();
}

bool QAVO_JobClaims::isClaimed(const QString& item)
{
    return !pendingFolderOf(item).isEmpty();
}

QString QAVO_JobClaims::claim(const QString& item, Error* error)
{
    const QString source = QDir::cleanPath(item);
    const QString pending = QFileInfo(source).path();
    const QString folder = ownClaimFolder(pending);
    struct stat info {};
    if (!claimsLstat(folder, &info)) {
        // Made below an existing pending folder only: a share that is gone is not made here.
        if (!QFileInfo(pending).isDir())
            return fail(error, Error::fromErrno(ENOENT, pending)), QString();
        ::mkdir(claimsNativePath(claimsFolder(pending)).constData(), 0777);
        if (::mkdir(claimsNativePath(folder).constData(), 0777) != 0 && errno != EEXIST)
            return fail(error, Error::fromErrno(errno, folder)), QString();
    } else if (!S_ISDIR(info.st_mode)) {
        return fail(error, Error::fromErrno(ENOTDIR, folder)), QString();
    }
    const QString target = QDir(folder).filePath(QFileInfo(source).fileName());
    // In flight before the rename, so that this process's own upkeep never sends it back meanwhile.
    {
        QMutexLocker lock(&claimsState().mutex);
        ++claimsState().inFlight[target];
    }
    const Error moved = MRVKLN_Extras_NSURL::moveItemWithoutReplacing(QUrl::fromLocalFile(source), QUrl::fromLocalFile(target));
    {
        QMutexLocker lock(&claimsState().mutex);
        if (--claimsState().inFlight[target] <= 0)
            claimsState().inFlight.remove(target);
        if (moved.isNull())
            claimsState().held.insert(target);
    }
    if (moved)
        return fail(error, moved), QString();
    return target;
}

QString QAVO_JobClaims::release(const QString& claimedItem, Error* error)
{
    const QString pending = pendingFolderOf(claimedItem);
    if (pending.isEmpty())
        return fail(error, Error::fromErrno(EINVAL, claimedItem)), QString();
    QString landed;
    const Error moved = moveClaimBack(claimedItem, pending, &landed);
    if (moved)
        return fail(error, moved), QString();
    forget(claimedItem);
    return landed;
}

void QAVO_JobClaims::forget(const QString& claimedItem)
{
    QMutexLocker lock(&claimsState().mutex);
    claimsState().held.remove(QDir::cleanPath(claimedItem));
}

QSet<QString> QAVO_JobClaims::held()
{
    QMutexLocker lock(&claimsState().mutex);
    QSet<QString> items = claimsState().held;
    for (auto it = claimsState().inFlight.cbegin(); it != claimsState().inFlight.cend(); ++it)
        items.insert(it.key());
    return items;
}

double QAVO_JobClaims::claimTimeoutSeconds()
{
    const QVariant setting = Defaults::standard().objectForKey(kClaimTimeoutKey);
    const double seconds = setting.isValid() ? setting.toDouble() : kDefaultClaimTimeoutSeconds;
    if (!(seconds == seconds) || seconds <= 0)   // not a number, or nothing useful
        return kDefaultClaimTimeoutSeconds;
    return std::max(seconds, kMinimumClaimTimeoutSeconds);
}

QStringList QAVO_JobClaims::maintain(const QString& pendingFolder)
{
    const QString claims = claimsFolder(pendingFolder);
    struct stat info {};
    if (!QFileInfo(pendingFolder).isDir() || !claimsLstat(claims, &info) || !S_ISDIR(info.st_mode))
        return {};
    const QString own = claimantName();
    const QString installation = installationIdentifier();
    const double timeout = claimTimeoutSeconds();
    QStringList returned;
    QStringList names = QDir(claims).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    if (names.size() > kMaxClaimEntries)
        names = names.mid(0, kMaxClaimEntries);
    for (const QString& name : std::as_const(names)) {
        const QString folder = QDir(claims).filePath(name);
        if (name == own) {
            // The heartbeat; and what this process holds no more goes back.
            ::utimensat(AT_FDCWD, claimsNativePath(folder).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
            returned += emptyClaimFolder(folder, pendingFolder, false, QStringLiteral("this processor does not hold it"));
            continue;
        }
        struct stat folderInfo {};
        if (!claimsLstat(folder, &folderInfo) || !S_ISDIR(folderInfo.st_mode))
            continue;
        const Claimant claimant = parseClaimant(name);
        if (claimant.valid && claimant.installation == installation) {
            if (!isLiveHere(claimant))
                returned += emptyClaimFolder(folder, pendingFolder, true, QStringLiteral("its processor on this machine is gone"));
            continue;
        }
        // Another installation: its heartbeat is watched with this machine's own clock.
        bool stale = false;
        {
            QMutexLocker lock(&claimsState().mutex);
            ClaimsState::Heartbeat& beat = claimsState().heartbeats[folder];
            const qint64 modified = heartbeatNanoseconds(folderInfo);
            if (!beat.standing.isValid() || beat.modified != modified) {
                beat.modified = modified;
                beat.standing.start();
            } else if (beat.standing.elapsed() >= qint64(timeout * 1000)) {
                stale = true;
                claimsState().heartbeats.remove(folder);
            }
        }
        if (stale)
            returned += emptyClaimFolder(folder, pendingFolder, true,
                                         QStringLiteral("its processor %1 has not been heard of for %2 s").arg(Logger::escaped(name)).arg(timeout));
    }
    return returned;
}

void QAVO_JobClaims::resetForTesting()
{
    QMutexLocker lock(&claimsState().mutex);
    claimsState().run = QString::number(QRandomGenerator::system()->generate(), 36);
    claimsState().held.clear();
    claimsState().inFlight.clear();
    claimsState().heartbeats.clear();
}
