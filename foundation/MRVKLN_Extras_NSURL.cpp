/*
 * Does the file work behind file URLs: type questions, moving, copying, trashing, walking folders,
 * dates, volumes and handing items to desktop programs. Functions that touch the disk take the
 * URL's local path first, and an empty path stands for an address that is not a local file. Moves
 * and copies end in renameNoReplace or in copyItem, which keep an item already there unless
 * replacing was asked for. Volume questions combine the file system's number with the mount table.
 * The process shares two things: the error presenter, kept under a mutex, and an atomic switch
 * that turns off the no-replace rename.
 */
#include "MRVKLN_Extras_NSURL.h"

#include "ImageFileRewriter.h"
#include "Logger.h"
#include "MRVKLN_NSString.h"
#include "PathObserver.h"
#include "SharedFolderFile.h"
#include "Paths.h"
#include "Uti.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QUrlQuery>

#include <fcntl.h>
#include <gio/gio.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Gives an empty string for a URL that is not a local file, which callers test as the sign of an
// unusable address.
QString localPath(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

// Uses the same byte form of a name as the system calls elsewhere here, so std::filesystem and
// lstat or rename mean the same file.
fs::path fsPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// The codes that std::filesystem reports on Linux, and those made from std::errc, carry errno
// values, so the number is passed on as it is.
Error errorFrom(const std::error_code& code, const QString& path)
{
    return Error::fromErrno(code.value(), path);
}

QMutex& presenterMutex()
{
    static auto* mutex = new QMutex;   // never destroyed, like the presenter it guards
    return *mutex;
}

MRVKLN_Extras_NSURL::ErrorPresenter& presenter()
{
    static auto* value = new MRVKLN_Extras_NSURL::ErrorPresenter;   // never destroyed: errors on workers may come during exit()
    return *value;
}

// Copies the presenter under the lock and calls it after the lock is released, so a presenter may
// itself set another one or raise an error without waiting on this mutex. With none set, nothing
// is shown.
void presentError(const Error& error)
{
    MRVKLN_Extras_NSURL::ErrorPresenter show;
    {
        QMutexLocker lock(&presenterMutex());
        show = presenter();
    }
    if (show)
        show(error);
}

// Looks at the name itself and not at what a link points to, so a dangling link counts as there.
// Any lstat failure, a refused permission included, reads as not there.
bool existsNoFollow(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Sends renameNoReplace straight to its second way when set. A refusal met while running is not
// remembered here; the next call tries the flag again.
std::atomic<bool> g_noReplaceFlagRefused{false};

// Renames without ever replacing what is at `to`: 0, or the errno (EEXIST for a taken name). File
// systems without the no-replace flag (NFS and others answer EINVAL) get the same promise another
// way: a hard link fails on a taken name; a folder is renamed over an empty folder made for it, and
// making that folder fails on a taken name.
int renameNoReplace(const QString& from, const QString& to)
{
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    if (!g_noReplaceFlagRefused.load()) {
        if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        // These three answers mean that the flag is not supported. Any other errno, such as EEXIST
        // or EXDEV, is a real result and goes back to the caller.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return errno;
    }
    struct stat info {};
    if (::lstat(source.constData(), &info) != 0)
        return errno;
    // Links come this way too, since lstat describes the link itself. Between link and unlink the
    // item has both names. If the old one cannot be removed, the new one is taken away again, and
    // errno is saved first because that cleanup may change it.
    if (!S_ISDIR(info.st_mode)) {
        if (::link(source.constData(), target.constData()) != 0)
            return errno;
        if (::unlink(source.constData()) != 0) {
            const int saved = errno;
            ::unlink(target.constData());
            return saved;
        }
        return 0;
    }
    if (::mkdir(target.constData(), 0700) != 0)
        return errno;
    // A folder can be renamed over another only while that one is empty, so if something is put
    // into it after mkdir, the rename fails and nothing is lost. The rmdir after a failure
    // likewise removes an empty folder only.
    if (::rename(source.constData(), target.constData()) != 0) {
        const int saved = errno;
        ::rmdir(target.constData());
        return saved;
    }
    return 0;
}

// Copies `source` (file or folder tree) to `target`: the copy is made under a hidden temporary name
// beside the target and then renamed into place, so a failed copy never leaves a half-written file
// under the target's name, and a file being replaced stays whole until the new one is complete.
// Without `replace` nothing that is there is replaced.
bool copyItem(const QString& source, const QString& target, Error* error, bool replace = false)
{
    std::error_code code;
    // Describes a link itself, so a dangling link can be copied too, as a link.
    const fs::file_status status = fs::symlink_status(fsPath(source), code);
    if (code || !fs::exists(status))
        return fail(error, Error::fromErrno(code ? code.value() : ENOENT, source));
    // Saves the work of a copy that cannot succeed. The promise itself is kept by the last step,
    // the commit or rename, which also refuses a name taken in the meantime.
    if (!replace && existsNoFollow(target))
        return fail(error, Error::fromErrno(EEXIST, target));

    // A file goes through a fresh file under a random name (never a name someone could have
    // planted a link at), renamed into place.
    if (fs::is_regular_file(status)) {
        struct stat info {};
        const int in = SharedFolderFile::openForReading(source, error, &info);
        if (in < 0)
            return false;
        SharedFolderFile copy;
        // The mask keeps the permission, set-id and sticky bits and drops the file type: mode
        // 0100644 becomes 0644.
        bool copied = copy.create(target, error, info.st_mode & 07777) && copy.copyFrom(in, source, error);
        if (copied) {
            // Keep the content date, as copies on the original platform do.
            const struct timespec times[2] = {info.st_atim, info.st_mtim};
            ::futimens(copy.fd(), times);
            // The dates are set before this step, so the file appears under its name with the
            // right ones already on it.
            copied = copy.commit(replace ? SharedFolderFile::Commit::Replacing : SharedFolderFile::Commit::WithoutReplacing, error);
        }
        ::close(in);
        return copied;
    }
    // Folders and links are copied into a fresh folder of this process's own (mkdtemp), so no
    // name on the way was chosen by anyone else, and moved into place from there.
    const QFileInfo targetInfo(target);
    // The staging folder lies beside the target so that the last step is a rename within one file
    // system. For a target /out/set the template is /out/.set.XXXXXX; mkdtemp writes the real name
    // into this same buffer, and the copy is then made inside it under the name set.
    QByteArray staging = QFile::encodeName(targetInfo.dir().filePath(QStringLiteral(".%1.XXXXXX").arg(targetInfo.fileName())));
    if (!::mkdtemp(staging.data()))
        return fail(error, Error::fromErrno(errno, target));
    const QString stagingPath = QFile::decodeName(staging);
    const QString temporary = stagingPath + QLatin1Char('/') + targetInfo.fileName();
    // Links are made again as links; following them could pull in content from outside the tree.
    fs::copy(fsPath(source), fsPath(temporary), fs::copy_options::recursive | fs::copy_options::copy_symlinks, code);
    if (code) {
        // Taken before the cleanup, which writes its own result into the same variable.
        const Error copyError = errorFrom(code, source);
        fs::remove_all(fsPath(stagingPath), code);
        return fail(error, copyError);
    }
    // A plain rename swaps a file or link in one step, but it fails on a folder that is not empty,
    // so even with replace a filled folder is kept.
    const int renamed = replace ? (::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) == 0 ? 0 : errno)
                                : renameNoReplace(temporary, target);
    if (renamed != 0) {
        const int saved = renamed;
        fs::remove_all(fsPath(stagingPath), code);
        return fail(error, Error::fromErrno(saved, target));
    }
    ::rmdir(staging.constData());
    return true;
}

// Removes a file or a whole tree; a link is removed itself, not what it points to. A path that is
// not there counts as removed, since remove_all reports no error for it.
bool removeItem(const QString& path, Error* error)
{
    std::error_code code;
    fs::remove_all(fsPath(path), code);
    if (code)
        return fail(error, errorFrom(code, path));
    return true;
}

// What the mount table says about one volume. The fields are empty when no mount was found, and
// callers test mountPoint or source for that.
struct MountEntry
{
    QString mountPoint;
    QString type;
    QString source;
};

QString unescapeMountField(const QByteArray& field)
{
    // Blanks, tabs, line breaks and backslashes are written as octal escapes.
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape is a backslash with three octal digits: \040 is 32, a blank. A backslash with
        // fewer than three characters after it, or with something else than octal digits, is kept
        // as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return QFile::decodeName(out);
}

// The mount that holds `path` (the longest mount point that is a prefix of its real path; for
// equal points the later, upper one).
MountEntry mountFor(const QString& path)
{
    // The table holds real paths, so links are resolved first. A path that does not exist has no
    // canonical form and gives an empty entry; isOnNetworkVolume therefore looks for an existing
    // folder before it asks.
    QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty())
        return {};
    QFile mountInfo(QStringLiteral("/proc/self/mountinfo"));
    if (!mountInfo.open(QIODevice::ReadOnly))
        return {};
    MountEntry best;
    for (const QByteArray& line : mountInfo.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // The number of optional fields before the lone dash varies, so type and source are
        // counted from the dash, while the mount point is always the fifth field. In "36 35 0:41 /
        // /mnt/photos rw shared:1 - cifs //nas/photos rw" the dash has index 7, the type index 8
        // and the source index 9.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 5 || dash < 0 || dash + 2 >= fields.size())
            continue;
        const QString point = unescapeMountField(fields.at(4));
        // The added slash keeps a mount at /mnt/photo from claiming /mnt/photos/a.jpg. The root
        // has its own test because with a slash added it would match no path.
        const bool contains = point == QLatin1String("/") || real == point || real.startsWith(point + u'/');
        if (contains && point.size() >= best.mountPoint.size())
            best = {point, QString::fromLatin1(fields.at(dash + 1)), unescapeMountField(fields.at(dash + 2))};
    }
    return best;
}

bool isSMB(const MountEntry& mount)
{
    const QString type = mount.type.toLower();
    return type == QLatin1String("smbfs") || type == QLatin1String("cifs") || type == QLatin1String("smb3");
}

// File-system magic numbers (statfs f_type) of volumes that other machines change too.
constexpr unsigned long kNfsMagic = 0x6969;
constexpr unsigned long kSmbMagic = 0x517B;
constexpr unsigned long kCifsMagic = 0xFF534D42;
constexpr unsigned long kSmb2Magic = 0xFE534D42;
constexpr unsigned long kFuseMagic = 0x65735546;
constexpr unsigned long kNetworkMagics[] = {kNfsMagic, kSmbMagic, kCifsMagic, kSmb2Magic,
                                            0x73757245 /* coda */, 0x5346414F /* afs */, 0x6B414653 /* kafs */,
                                            0x01021997 /* 9p */, 0x00C36400 /* ceph */, 0x564C /* ncp */,
                                            0x0BD00BD0 /* lustre */, 0x01161970 /* gfs2 */, 0x47504653 /* gpfs */};
// FUSE file systems that keep their data on this machine; every other FUSE volume (sshfs,
// smbnetfs, gvfs, rclone, s3fs, ...) reaches another machine.
const char* const kLocalFuseTypes[] = {"fuseblk", "ntfs", "ntfs-3g", "exfat", "bindfs", "encfs", "gocryptfs", "portal",
                                       "lxcfs", "squashfuse", "fuse-overlayfs", "appimage", "archivemount", "fuse-zip",
                                       "cryfs", "securefs", "mergerfs", "unionfs", "overlay"};

// The FUSE sub-type of a mount ("sshfs" of "fuse.sshfs"), empty for other types.
QString fuseSubtype(const MountEntry& mount)
{
    const QString type = mount.type.toLower();
    if (type == QLatin1String("fuseblk"))
        return type;
    if (type.startsWith(QLatin1String("fuse.")))
        return type.mid(5);
    // A bare "fuse" type names no program, so the mount's source is taken in its place.
    return type == QLatin1String("fuse") ? mount.source.toLower() : QString();
}

bool isNetworkFuse(const MountEntry& mount)
{
    // The sub-type has to equal an entry of the list in full: fuse.mergerfs gives mergerfs and
    // false, fuse.sshfs gives sshfs and true. A type missing from the list counts as network, so a
    // further local file system must be added there, in lower case.
    const QString subtype = fuseSubtype(mount);
    if (subtype.isEmpty())
        return false;
    for (const char* local : kLocalFuseTypes)
        if (subtype == QLatin1String(local))
            return false;
    return true;
}

// The remount address of a FUSE share: sshfs "user@host:/path", smbnetfs's tree of hosts and
// shares below its mount point, gvfs's "smb-share:server=host,share=name" folders; any other
// network FUSE volume is named by its sub-type and source.
QUrl fuseRemountURL(const MountEntry& mount, const QString& path)
{
    const QString subtype = fuseSubtype(mount);
    QUrl remote;
    // What remains below the mount point, without its leading slash: /net/nas/photos/a.jpg on a
    // mount at /net gives nas/photos/a.jpg. The path must be the real one, because it is cut by
    // the mount point's length.
    const QString below = QDir::cleanPath(path).mid(mount.mountPoint.size()).section(u'/', 1);
    if (subtype == QLatin1String("sshfs")) {
        // A source user@nas:/photos gives the user, the host nas and the path /photos. Without a
        // colon the whole source is the host and the path is the root.
        const qsizetype colon = mount.source.indexOf(u':');
        QString host = colon < 0 ? mount.source : mount.source.left(colon);
        remote.setScheme(QStringLiteral("sftp"));
        if (host.contains(u'@')) {
            remote.setUserName(host.section(u'@', 0, 0));
            host = host.section(u'@', 1);
        }
        remote.setHost(host);
        remote.setPath(colon < 0 ? QStringLiteral("/") : mount.source.mid(colon + 1));
        return remote;
    }
    if (subtype == QLatin1String("smbnetfs")) {
        remote.setScheme(QStringLiteral("smb"));
        // The first folder below the mount is the host and the second the share, so
        // nas/photos/2020 gives host nas and path /photos. At the mount point itself there is no
        // host, and a fixed address for the whole tree is returned.
        remote.setHost(below.section(u'/', 0, 0));
        remote.setPath(u'/' + below.section(u'/', 1, 1));
        return remote.host().isEmpty() ? QUrl(QStringLiteral("smb://smbnetfs/")) : remote;
    }
    if (subtype.startsWith(QLatin1String("gvfs"))) {
        // "<scheme>-share:server=...,share=..." or "<scheme>:host=...,user=..."
        const QString entry = below.section(u'/', 0, 0);
        const qsizetype colon = entry.indexOf(u':');
        // The entry smb-share:server=nas,share=photos loses its "-share" and gives scheme smb,
        // host nas and path /photos. Keys not listed here are passed over. An entry that yields no
        // host falls through to the general form below, which sets scheme, host and path anew.
        if (colon > 0) {
            QString scheme = entry.left(colon);
            if (scheme.endsWith(QLatin1String("-share")))
                scheme.chop(6);
            remote.setScheme(scheme);
            for (const QString& pair : entry.mid(colon + 1).split(u',')) {
                const QString key = pair.section(u'=', 0, 0), value = pair.section(u'=', 1);
                if (key == QLatin1String("server") || key == QLatin1String("host"))
                    remote.setHost(value);
                else if (key == QLatin1String("share"))
                    remote.setPath(u'/' + value);
                else if (key == QLatin1String("user"))
                    remote.setUserName(value);
            }
            if (!remote.host().isEmpty())
                return remote;
        }
    }
    remote.setScheme(subtype);
    // The host is what follows the last @ before the colon: me@box:/data gives box and /data. A
    // source without a colon, or with one at its very start, gives localhost and the root.
    const qsizetype colon = mount.source.indexOf(u':');
    remote.setHost(colon > 0 ? mount.source.left(colon).section(u'@', -1) : QStringLiteral("localhost"));
    remote.setPath(colon > 0 ? mount.source.mid(colon + 1) : QStringLiteral("/"));
    return remote;
}

QString desktopOpener(QStringList* leadingArguments)
{
    // gio needs the word "open" before the document while xdg-open takes the document alone, hence
    // the argument list handed back with the program. With neither installed the result is empty,
    // which startDetached turns into a logged failure.
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (!gio.isEmpty()) {
        *leadingArguments = {QStringLiteral("open")};
        return gio;
    }
    leadingArguments->clear();
    return QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
}

// A document as the desktop's programs take it: a file's absolute path, else the URL's text.
QString documentArgument(const QUrl& url)
{
    return url.isLocalFile() ? QFileInfo(url.toLocalFile()).absoluteFilePath() : url.toString(QUrl::FullyEncoded);
}

bool startDetached(const QString& program, const QStringList& arguments, const QUrl& subject)
{
    // True means only that the process was started; what it does afterwards is not seen here. An
    // empty program name, as findExecutable gives for a missing tool, is logged like a failed
    // start.
    if (!program.isEmpty() && QProcess::startDetached(program, arguments))
        return true;
    Logger::error(QStringLiteral("Failed to launch file (Mac error %1) at %2").arg(-1).arg(Logger::escaped(subject.toString(QUrl::PreferLocalFile))));
    return false;
}

bool sameDevice(const QString& a, const QString& b)
{
    struct stat infoA, infoB;
    // The first path is looked at as itself, so a link counts for the volume it lies on; the
    // second is followed to the folder it leads to. If either cannot be read, the answer is no.
    return ::lstat(QFile::encodeName(a).constData(), &infoA) == 0 && ::stat(QFile::encodeName(b).constData(), &infoB) == 0
           && infoA.st_dev == infoB.st_dev;
}

bool makePrivateFolders(const QString& trash)
{
    // Making the subfolders also makes the trash folder and its parents, and folders already there
    // are no error. The mode 0700 is then set on the trash folder itself at each call.
    for (const QString& sub : {QStringLiteral("files"), QStringLiteral("info")}) {
        std::error_code code;
        fs::create_directories(fsPath(trash + u'/' + sub), code);
        if (code)
            return false;
    }
    ::chmod(QFile::encodeName(trash).constData(), 0700);
    return true;
}

} // namespace

// An address that is not a local file conforms to no type.
bool MRVKLN_Extras_NSURL::conformsToUTType(const QUrl& url, const QString& type)
{
    const QString path = localPath(url);
    return !path.isEmpty() && Uti::fileConformsTo(path, type);
}

QString MRVKLN_Extras_NSURL::UTI(const QUrl& url)
{
    const QString path = localPath(url);
    const QString type = path.isEmpty() ? QString() : Uti::typeOfFile(path);
    return type.isEmpty() ? QString() : type;
}

QString MRVKLN_Extras_NSURL::UTTypeForPathExtension(const QString& extension)
{
    return Uti::typeForExtension(extension);
}

QString MRVKLN_Extras_NSURL::pathExtensionForUTType(const QString& type)
{
    return Uti::preferredExtension(type);
}

// Appends and does not replace: /a/b.tif with the extension jpg becomes /a/b.tif.jpg. Slashes at
// the end are cut first so that the extension lands on the name, and a type without an extension
// leaves the URL as it was.
QUrl MRVKLN_Extras_NSURL::URLByAppendingPathExtensionForUTType(const QUrl& url, const QString& type)
{
    const QString extension = pathExtensionForUTType(type);
    if (extension.isEmpty())
        return url;
    QUrl result = url;
    QString path = url.path();
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    result.setPath(path + u'.' + extension);
    return result;
}

bool MRVKLN_Extras_NSURL::hasParentDirectory(const QUrl& url, const QUrl& folder, QString* relativePath)
{
    QString prefix = folder.path();
    if (prefix.isEmpty())
        return false;
    // The closing slash makes this a comparison of whole folder names: /a/b holds /a/b/c, but
    // neither /a/bc nor /a/b itself. Only the text of the paths counts; links and ".." are not
    // resolved, and scheme and host are not compared.
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    const QString path = url.path();
    if (!path.startsWith(prefix))
        return false;
    if (relativePath)
        *relativePath = path.mid(prefix.size());
    return true;
}

QString MRVKLN_Extras_NSURL::relativePathFromBase(const QUrl& url, const QUrl& base)
{
    QString rest;
    // A URL outside the base gives its whole path, not an empty string.
    return hasParentDirectory(url, base, &rest) ? rest : url.path();
}

bool MRVKLN_Extras_NSURL::makeAsFolder(const QUrl& url)
{
    return makeAsFolder(url, nullptr);
}

bool MRVKLN_Extras_NSURL::makeAsFolder(const QUrl& url, Error* made)
{
    // A folder that is already there ends the call here, without a log line or a message to the
    // operator.
    if (conformsToUTType(url, Uti::kDirectory))
        return true;
    const QString path = localPath(url);
    std::error_code code;
    if (!path.isEmpty()) {
        // Makes missing parents too. The type is asked again afterwards, and a call that reports
        // no error but leaves no folder is turned into "not a directory", so that the message
        // below has a reason to give.
        fs::create_directories(fsPath(path), code);
        if (!code && conformsToUTType(url, Uti::kDirectory))
            return true;
        if (!code)
            code = std::make_error_code(std::errc::not_a_directory);
    } else {
        code = std::make_error_code(std::errc::invalid_argument);
    }
    const Error reason = errorFrom(code, path);
    // The operator sees this one: it names the folder, not only the system's reason.
    Error error(reason.domain(), reason.code(),
                QStringLiteral("The folder \"%1\" could not be made (%2).").arg(path, reason.localizedDescription()));
    error.setUserInfoValue(Error::kFilePathKey, path);
    Logger::error(QStringLiteral("%1 %2 (%3)").arg(QLatin1String("-[NSURL(MRVKLN_Extras_NSURL) makeAsFolderUsingFileManager:]"),
                                                   Logger::escaped(url.toString()), Logger::escaped(reason.toLogString())));
    // Shown even when the caller passes no place for the error, so the one-argument form still
    // tells the operator.
    presentError(error);
    return fail(made, error);
}

Error MRVKLN_Extras_NSURL::moveItemToDirectory(const QUrl& url, const QUrl& folder)
{
    const QString source = localPath(url);
    if (source.isEmpty() || localPath(folder).isEmpty())
        return Error::fromErrno(EINVAL, url.toString());
    // The result is not looked at: makeAsFolder reports its own failure, and without the folder
    // the move then returns an error of its own.
    makeAsFolder(folder);
    return moveItem(url, QUrl::fromLocalFile(QDir(localPath(folder)).filePath(QFileInfo(source).fileName())));
}

Error MRVKLN_Extras_NSURL::moveItem(const QUrl& url, const QUrl& destination)
{
    const QString source = localPath(url);
    const QString target = localPath(destination);
    if (source.isEmpty() || target.isEmpty())
        return Error::fromErrno(EINVAL, url.toString());
    const QFileInfo sourceInfo(source);
    // Within one file system this rename is the whole move, and it refuses a taken target name.
    const int renamed = renameNoReplace(source, target);
    if (renamed == 0)
        return {};
    // Only EXDEV, source and target on two file systems, leads on to copying. For a taken name the
    // error names the target, otherwise the source.
    if (renamed != EXDEV)
        return Error::fromErrno(renamed, renamed == EEXIST ? target : source);
    // Across file systems the item first leaves its folder under a hidden name, so that it is never
    // in both folders at once: copied whole into the other folder, then removed; a failed copy puts
    // it back under its name.
    const QString hidden = sourceInfo.dir().filePath(QStringLiteral(".%1.%2.moving").arg(sourceInfo.fileName()).arg(::getpid()));
    // In process 42 the file a.jpg becomes .a.jpg.42.moving in its own folder. A taken name is
    // refused here too, so something left under that name stops the move and is not overwritten.
    const int hiddenRenamed = renameNoReplace(source, hidden);
    if (hiddenRenamed != 0)
        return Error::fromErrno(hiddenRenamed, source);
    Error error;
    // Copies without replacing, so a target name taken since the first try ends in EEXIST and the
    // item goes back to its old name.
    if (!copyItem(hidden, target, &error)) {
        if (renameNoReplace(hidden, source) != 0)
            Logger::error(QStringLiteral("%1 could not be put back from %2 after a failed move").arg(Logger::escaped(source), Logger::escaped(hidden)));
        return error;
    }
    // The item is already complete at its new place, so an old copy that cannot be removed is only
    // logged and the move still counts as done.
    if (!removeItem(hidden, &error))
        Logger::error(QStringLiteral("The moved item's old copy %1 could not be removed: %2").arg(Logger::escaped(hidden), Logger::escaped(error.localizedDescription())));
    return {};
}

Error MRVKLN_Extras_NSURL::copyItemToFolder(const QUrl& url, const QUrl& folder)
{
    // Nothing is copied into a folder that is not there: the caller must not take that as done.
    Error folderError;
    if (!makeAsFolder(folder, &folderError))
        return folderError;
    const QString source = localPath(url);
    const QString target = QDir(localPath(folder)).filePath(QFileInfo(source).fileName());
    Error error;
    // A file of that name in the folder is replaced. If a folder holds the name, the flag is false
    // and the copy ends with EEXIST.
    copyItem(source, target, &error, conformsToUTType(QUrl::fromLocalFile(target), Uti::kData));
    return error;
}

QUrl MRVKLN_Extras_NSURL::nextFreeNumberedURL(const QUrl& target)
{
    const QFileInfo info(localPath(target));
    const QString extension = info.suffix();
    QString stem = info.completeBaseName();
    // Only the last extension is split off: set.tar.gz gives the stem set.tar and the extension
    // gz. A name ending in a dot has an empty extension and a base without the dot, so the whole
    // file name is taken to keep it.
    if (extension.isEmpty())
        stem = info.fileName();
    QString candidate;
    // Counts up before the first test, so the target's own name is not tried even when it is free.
    // The answer holds only for the moment: copyTo still copies without replacing, and
    // moveItemToTrash reserves the name with its record.
    do {
        stem = MRVKLN_NSString::withNumericIncrement(stem);
        candidate = info.dir().filePath(extension.isEmpty() ? stem : stem + u'.' + extension);
        // A dangling link has no type but still holds the name.
    } while (MRVKLN_Extras_NSURL::conformsToUTType(QUrl::fromLocalFile(candidate), Uti::kItem) || existsNoFollow(candidate));
    return QUrl::fromLocalFile(candidate);
}

QUrl MRVKLN_Extras_NSURL::copyTo(const QUrl& url, const QUrl& destination, bool overwriting, bool incrementing, Error* error)
{
    const QString source = localPath(url);
    QString target = localPath(destination);
    if (source.isEmpty() || target.isEmpty()) {
        fail(error, Error::fromErrno(EINVAL, url.toString()));
        return {};
    }
    // A file aimed at an existing folder goes into it: a.jpg with the destination /out is written
    // to /out/a.jpg. A folder is not put inside another one this way; it meets the taken name as
    // an error.
    if (conformsToUTType(url, Uti::kData) && conformsToUTType(destination, Uti::kFolder))
        target = QDir(target).filePath(QFileInfo(source).fileName());
    makeAsFolder(QUrl::fromLocalFile(QFileInfo(target).absolutePath()));

    Error copyError;
    // The plain copy comes first and refuses a taken name, so both flags matter only after it has
    // failed.
    if (copyItem(source, target, &copyError))
        return QUrl::fromLocalFile(target);
    // Without a file at the target the copy failed for another reason, or a folder holds the name.
    // Neither flag is meant for that, so the first error is returned.
    if (!conformsToUTType(QUrl::fromLocalFile(target), Uti::kData)) {
        fail(error, copyError);
        return {};
    }
    // The file there is replaced only once the new copy is complete, so a failed copy keeps it.
    if (overwriting && copyItem(source, target, &copyError, true))
        return QUrl::fromLocalFile(target);
    // Also reached when both flags are set and the overwriting failed. A single numbered name is
    // tried, and the returned URL tells the caller which one was used.
    if (incrementing) {
        const QUrl next = nextFreeNumberedURL(QUrl::fromLocalFile(target));
        if (copyItem(source, next.toLocalFile(), &copyError))
            return next;
    }
    fail(error, copyError);
    return {};
}

void MRVKLN_Extras_NSURL::enumerateContentItemsOfType(const QUrl& folder, const QString& type, quint32 options,
                                                      const std::function<void(const QUrl& item)>& block)
{
    if (!block || !conformsToUTType(folder, Uti::kDirectory))
        return;
    // Goes depth first: an item is passed to the block before the contents of its folder are read.
    const std::function<void(const QString&)> walk = [&](const QString& directory) {
        // Runs before the folder is listed, so the listing already shows its effect.
        if (options & RemovesLeftoverPhotoCopies)
            ImageFileRewriter::removeLeftoverCopiesInFolder(directory);
        std::error_code code;
        fs::directory_iterator it(fsPath(directory), code);
        if (code) {
            Logger::error(QStringLiteral("%1:%2").arg(Logger::escaped(QUrl::fromLocalFile(directory).toString()), Logger::escaped(errorFrom(code, directory).toLogString())));
            return;
        }
        QStringList names;
        for (; it != fs::directory_iterator(); it.increment(code)) {
            if (code) {
                Logger::error(QStringLiteral("%1:%2").arg(Logger::escaped(QUrl::fromLocalFile(directory).toString()), Logger::escaped(errorFrom(code, directory).toLogString())));
                break;
            }
            names.append(QFile::decodeName(it->path().filename().c_str()));
        }
        // The names are collected before the first call of the block, so the block may rename or
        // remove items without upsetting a directory read in progress. The order is by character
        // code, not by number: 10.jpg comes before 2.jpg.
        std::sort(names.begin(), names.end());
        for (const QString& name : names) {
            if ((options & SkipsHiddenFiles) && name.startsWith(u'.'))
                continue;
            const QString path = QDir(directory).filePath(name);
            const QUrl item = QUrl::fromLocalFile(path);
            // An empty type asks for every item.
            if (type.isEmpty() || conformsToUTType(item, type))
                block(item);
            struct stat info;
            // Looked up after the block has run, so a folder that the block removed is not
            // entered. lstat shows a linked folder as a link: it is reported but not followed,
            // which keeps a link to a parent folder from causing an endless walk.
            const bool isRealFolder = ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
            if (!isRealFolder || (options & SkipsSubdirectoryDescendants))
                continue;
            // The package itself has already been passed to the block if its type fits; only its
            // inside is left out.
            if ((options & SkipsPackageDescendants) && conformsToUTType(item, Uti::kPackage))
                continue;
            walk(path);
        }
    };
    walk(localPath(folder));
}

void MRVKLN_Extras_NSURL::enumerateContentImageItems(const QUrl& folder, const std::function<void(const QUrl& item)>& block)
{
    enumerateContentItemsOfType(folder, Uti::kImage, SkipsHiddenFiles | SkipsPackageDescendants | RemovesLeftoverPhotoCopies,
                                block);
}

QByteArray MRVKLN_Extras_NSURL::contentsAsData(const QUrl& url)
{
    QFile file(localPath(url));
    if (localPath(url).isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray bytes = file.readAll();
    // A read that breaks off gives a null array, not the part read so far.
    if (file.error() != QFileDevice::NoError)
        return {};
    // Null means failure and an empty, non-null array means an empty file, so a null result of a
    // read without error is turned into the second.
    return bytes.isNull() ? QByteArray("") : bytes;
}

QUrl MRVKLN_Extras_NSURL::currentWorkingDirectory()
{
    std::error_code code;
    const fs::path current = fs::current_path(code);
    // The closing slash marks a folder, so relative names resolve inside it: the name c gives
    // /a/b/c against /a/b/ but /a/c against /a/b. If the folder cannot be found out, the result is
    // the relative "./".
    const QString path = code ? QStringLiteral(".") : QFile::decodeName(current.c_str());
    return QUrl::fromLocalFile(path.endsWith(u'/') ? path : path + u'/');
}

QVariantMap MRVKLN_Extras_NSURL::queryItemsAsDictionary(const QUrl& url)
{
    QVariantMap items;
    if (!url.hasQuery())
        return items;
    // The query is split while still encoded, so an encoded & or = inside a value does not divide
    // it: a=1%262 gives 1&2 for a. The parts are taken in order: a later value replaces an earlier
    // one, and a bare key takes the key out again, so a=1&a leaves nothing.
    for (const QString& part : url.query(QUrl::FullyEncoded).split(u'&')) {
        if (part.isEmpty())
            continue;
        const qsizetype equals = part.indexOf(u'=');
        const auto decode = [](const QString& text) { return QUrl::fromPercentEncoding(text.toUtf8()); };
        if (equals < 0)
            items.remove(decode(part));
        else
            items.insert(decode(part.left(equals)), decode(part.mid(equals + 1)));
    }
    return items;
}

void MRVKLN_Extras_NSURL::setQueryItemsFromDictionary(QUrl& url, const QVariantMap& items)
{
    QUrlQuery query;
    // Keys and values are encoded before they are added, so an & or = inside them is not read as a
    // separator. The map is sorted, so the items come out in key order. A value without a text
    // form becomes empty.
    for (auto it = items.cbegin(); it != items.cend(); ++it)
        query.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(it.key())),
                           QString::fromLatin1(QUrl::toPercentEncoding(it.value().toString())));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
}

QUrl MRVKLN_Extras_NSURL::percentEscapedURL(const QUrl& url)
{
    QUrl escaped;
    // Each part is read decoded and set in decoded mode, which lets QUrl encode what needs it and
    // avoids encoding a percent sign twice. Query and fragment are set only where the old URL has
    // them, so that no bare "?" or "#" is added.
    escaped.setScheme(url.scheme());
    escaped.setUserName(url.userName(QUrl::FullyDecoded), QUrl::DecodedMode);
    escaped.setPassword(url.password(QUrl::FullyDecoded), QUrl::DecodedMode);
    escaped.setHost(url.host(QUrl::FullyDecoded), QUrl::DecodedMode);
    escaped.setPort(url.port());
    escaped.setPath(url.path(QUrl::FullyDecoded), QUrl::DecodedMode);
    if (url.hasQuery())
        escaped.setQuery(url.query(QUrl::FullyDecoded), QUrl::DecodedMode);
    if (url.hasFragment())
        escaped.setFragment(url.fragment(QUrl::FullyDecoded), QUrl::DecodedMode);
    return escaped;
}

QUrl MRVKLN_Extras_NSURL::mountInfoSMB(const QUrl& url)
{
    const QString path = localPath(url);
    if (path.isEmpty())
        return {};
    const MountEntry mount = mountFor(path);
    if (!isSMB(mount) || mount.source.isEmpty())
        return {};
    // The mount's source already starts with two slashes, as in //nas/photos, so only the scheme
    // is put in front. The tolerant mode accepts blanks in a share name, which are then encoded.
    return percentEscapedURL(QUrl(QStringLiteral("smb:") + mount.source, QUrl::TolerantMode));
}

QDateTime MRVKLN_Extras_NSURL::dateCreated(const QUrl& url)
{
    struct statx info;
    const QString path = localPath(url);
    // The mask tells which fields were really filled in. Where the file system gives no birth time
    // the date is null, not a guess from other dates.
    if (path.isEmpty() || ::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BTIME | STATX_MTIME, &info) != 0
        || !(info.stx_mask & STATX_BTIME))
        return {};
    const auto msecs = [](const statx_timestamp& time) { return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000; };
    qint64 created = msecs(info.stx_btime);
    // A copy that keeps its content date is born later than its content, so the earlier of the two
    // is given: born at 12:00 with content of 09:00 gives 09:00.
    if (info.stx_mask & STATX_MTIME)
        created = std::min(created, msecs(info.stx_mtime));
    return QDateTime::fromMSecsSinceEpoch(created, Qt::UTC);
}

bool MRVKLN_Extras_NSURL::setDateCreated(const QUrl& url, const QDateTime& date)
{
    // Linux file systems keep the birth time to themselves.
    Logger::error(QStringLiteral("Failed %1 with error :%2")
                      .arg(QLatin1String("-[NSURL(MRVKLN_Extras_NSURL) setDateCreated:]"),
                           Logger::escaped(Error::fromErrno(ENOTSUP, localPath(url)).toLogString())));
    return false;
}

QDateTime MRVKLN_Extras_NSURL::dateModified(const QUrl& url)
{
    struct stat info;
    const QString path = localPath(url);
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // Nanoseconds are cut, not rounded, to milliseconds: 1999999 ns count as 1 ms. For a link this
    // is the date of the file it points to.
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

bool MRVKLN_Extras_NSURL::setDateModified(const QUrl& url, const QDateTime& date)
{
    const QString path = localPath(url);
    int result = -1;
    // Stands for an unusable path or date, where no system call runs that would set errno.
    int errorNumber = EINVAL;
    if (!path.isEmpty() && date.isValid()) {
        const qint64 msecs = date.toMSecsSinceEpoch();
        // The first entry leaves the access time alone. The second splits the milliseconds: 1500
        // becomes 1 s and 500000000 ns.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(msecs / 1000), long((msecs % 1000) * 1000000)}};
        result = ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
        errorNumber = errno;
    }
    if (result != 0) {
        Logger::error(QStringLiteral("Failed %1 with error :%2")
                          .arg(QLatin1String("-[NSURL(MRVKLN_Extras_NSURL) setDateModified:]"),
                               Logger::escaped(Error::fromErrno(errorNumber, path).toLogString())));
        return false;
    }
    return true;
}

bool MRVKLN_Extras_NSURL::touch(const QUrl& url)
{
    return setDateModified(url, QDateTime::currentDateTimeUtc());
}

qint64 MRVKLN_Extras_NSURL::fileSize(const QUrl& url)
{
    struct stat info;
    const QString path = localPath(url);
    // Failure gives -1, because 0 is the size of an empty file.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return qint64(info.st_size);
}

QByteArray MRVKLN_Extras_NSURL::generationID(const QUrl& url)
{
    struct stat info;
    const QString path = localPath(url);
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The inode differs when another file has been renamed into place, and the change time moves
    // when the content or attributes of the same file change. Inode 12 changed at 5 s and 7 ns
    // gives 12:5.7. The text is for comparing as equal or not, not for sorting.
    return QByteArray::number(qulonglong(info.st_ino)) + ':' + QByteArray::number(qlonglong(info.st_ctim.tv_sec)) + '.'
           + QByteArray::number(qlonglong(info.st_ctim.tv_nsec));
}

QByteArray MRVKLN_Extras_NSURL::volumeIdentifier(const QUrl& url)
{
    struct stat info;
    const QString path = localPath(url);
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    // The number tells mounted volumes apart; the kernel may give the same volume another one at
    // its next mount, so it is no lasting name.
    return QByteArray::number(qulonglong(info.st_dev));
}

QUrl MRVKLN_Extras_NSURL::volumeURL(const QUrl& url)
{
    const QString path = localPath(url);
    // A path that does not exist gives no volume, since mountFor needs its real path.
    const MountEntry mount = path.isEmpty() ? MountEntry{} : mountFor(path);
    if (mount.mountPoint.isEmpty())
        return {};
    return QUrl::fromLocalFile(mount.mountPoint.endsWith(u'/') ? mount.mountPoint : mount.mountPoint + u'/');
}

QUrl MRVKLN_Extras_NSURL::volumeURLForRemounting(const QUrl& url)
{
    const QString path = localPath(url);
    // A local volume needs no remounting and gives an empty URL.
    if (path.isEmpty() || !isOnNetworkVolume(url))
        return {};
    const MountEntry mount = mountFor(path);
    if (mount.mountPoint.isEmpty())
        return {};
    if (isSMB(mount))
        return mountInfoSMB(url);
    // Hands over the resolved path, because fuseRemountURL cuts the mount point off by its length
    // and a path through a link would be cut in the wrong place.
    return remountURLForMount(mount.type, mount.source, mount.mountPoint, QFileInfo(path).canonicalFilePath());
}

QUrl MRVKLN_Extras_NSURL::remountURLForMount(const QString& type, const QString& source, const QString& mountPoint, const QString& path)
{
    // Works from the given texts alone and reads nothing from the disk, so the mount does not have
    // to exist.
    const MountEntry mount{mountPoint, type, source};
    if (isSMB(mount))
        return percentEscapedURL(QUrl(QStringLiteral("smb:") + source, QUrl::TolerantMode));
    if (isNetworkFuse(mount))
        return fuseRemountURL(mount, path);
    const qsizetype colon = source.indexOf(u':');
    QUrl remote;
    // NFS ("host:/export"), and any other network file system by its type and source.
    remote.setScheme(type.startsWith(QLatin1String("nfs")) ? QStringLiteral("nfs") : type.toLower());
    // The source nas:/export gives host nas and path /export. Types such as nfs and nfs4 share the
    // scheme nfs.
    remote.setHost(colon > 0 ? source.left(colon).section(u'@', -1) : QStringLiteral("localhost"));
    remote.setPath(colon > 0 ? source.mid(colon + 1) : QStringLiteral("/"));
    return remote;
}

bool MRVKLN_Extras_NSURL::isNetworkFileSystem(unsigned long magic, const QString& mountType, const QString& source)
{
    for (const unsigned long network : kNetworkMagics)
        if (magic == network)
            return true;
    // FUSE has one number for all its file systems, so only the type and source from the mount
    // table can tell sshfs from a local one. For the other numbers both texts are ignored.
    return magic == kFuseMagic && isNetworkFuse(MountEntry{QString(), mountType, source});
}

bool MRVKLN_Extras_NSURL::isOnNetworkVolume(const QUrl& url)
{
    const QString path = localPath(url);
    if (path.isEmpty())
        return false;
    // The nearest existing folder tells the volume of a path not made yet.
    QString existing = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct statfs info {};
    // Walks up until something exists: for /mnt/nas/new/a.jpg without the folder new, the first
    // two tries fail and /mnt/nas answers. Any failure other than a missing part, such as a
    // refused permission, ends as not on a network volume.
    while (::statfs(QFile::encodeName(existing).constData(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return false;
        const QString parent = QFileInfo(existing).path();
        // The root is its own parent, so the walk has to stop here.
        if (parent == existing)
            return false;
        existing = parent;
    }
    // Cut to 32 bits because f_type can be a signed type: a number with its top bit set, like
    // kCifsMagic, could arrive sign-extended and would then match no entry.
    const unsigned long magic = static_cast<unsigned long>(info.f_type) & 0xFFFFFFFFUL;
    // A FUSE volume says what it is only in the mount table.
    const MountEntry mount = magic == kFuseMagic ? mountFor(existing) : MountEntry{};
    return isNetworkFileSystem(magic, mount.type, mount.source);
}

QUrl MRVKLN_Extras_NSURL::localVolumeURL()
{
    return QUrl::fromLocalFile(QStringLiteral("/"));
}

qint64 MRVKLN_Extras_NSURL::getFileDescriptorTableSize()
{
    // Asking for the size also changes it: the soft limit of the process is raised towards the
    // hard limit before the answer is given.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    const rlim_t before = limit.rlim_cur;
    rlim_t ceiling = limit.rlim_max;
    // Without a hard limit the kernel's own ceiling per process is read. If that fails, ten times
    // the present soft limit is tried, 10240 for 1024.
    if (ceiling == RLIM_INFINITY) {
        QFile nrOpen(QStringLiteral("/proc/sys/fs/nr_open"));
        bool ok = false;
        if (nrOpen.open(QIODevice::ReadOnly))
            ceiling = rlim_t(nrOpen.readAll().trimmed().toULongLong(&ok));
        if (!ok)
            ceiling = std::max<rlim_t>(before, before * 10);
    }
    if (ceiling > limit.rlim_cur) {
        limit.rlim_cur = ceiling;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Read back because setrlimit may have been refused; the result is the limit in force, not the
    // one asked for.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return qint64(before);
    return qint64(limit.rlim_cur);
}

QList<QUrl> MRVKLN_Extras_NSURL::allURLsForBundleIdentifier(const QString& bundleIdentifier)
{
    QList<QUrl> urls;
    // The identifier becomes part of a file name, and a slash in it could lead the lookup out of
    // the applications folders.
    if (bundleIdentifier.isEmpty() || bundleIdentifier.contains(u'/'))
        return urls;
    // The user's own folder stands first, so its entry wins where openInAppWithBundleIdentifier
    // takes the first result.
    QStringList folders{Paths::userApplicationSupport()};
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    folders += dataDirs.split(u':', Qt::SkipEmptyParts);
    for (const QString& folder : std::as_const(folders)) {
        // A relative entry would depend on the working directory, so it is passed over.
        if (!QDir::isAbsolutePath(folder))
            continue;
        const QString entry = QDir(folder).filePath(QStringLiteral("applications/") + bundleIdentifier + QStringLiteral(".desktop"));
        if (QFileInfo(entry).isFile())
            urls.append(QUrl::fromLocalFile(entry));
    }
    return urls;
}

void MRVKLN_Extras_NSURL::revealInFinder(const QUrl& url)
{
    if (!url.isLocalFile())
        return;
    // A folder is opened itself, not shown selected in its parent.
    if (conformsToUTType(url, Uti::kDirectory)) {
        openInDefaultApp(url);
        return;
    }
    // The file manager shows the item selected; without one its folder is opened.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{url.toString(QUrl::FullyEncoded)} << QString();
    // The calling thread may wait here for up to 5000 ms. A missing service, an error and a
    // timeout all come back as something other than a reply, and the folder is opened then.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        openInDefaultApp(QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absolutePath()));
}

bool MRVKLN_Extras_NSURL::openInAppAtURL(const QUrl& url, const QUrl& application, quint32 launchFlags)
{
    // Without an application the desktop's opener chooses one. A .desktop entry is a description
    // and not a program, so gio starts it, and any other path is run directly with the document as
    // its one argument. An application that is not a local file gives an empty program and a
    // logged failure.
    if (application.isEmpty()) {
        QStringList arguments;
        const QString opener = desktopOpener(&arguments);
        return startDetached(opener, arguments << documentArgument(url), url);
    }
    const QString app = localPath(application);
    if (app.endsWith(QLatin1String(".desktop"))) {
        const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
        return startDetached(gio, {QStringLiteral("launch"), app, documentArgument(url)}, url);
    }
    return startDetached(app, {documentArgument(url)}, url);
}

bool MRVKLN_Extras_NSURL::openInAppWithBundleIdentifier(const QUrl& url, const QString& bundleIdentifier)
{
    const QList<QUrl> applications = allURLsForBundleIdentifier(bundleIdentifier);
    // An identifier without an entry gives an empty application, so the item opens in the default
    // program and the call does not fail for that.
    return openInAppAtURL(url, applications.isEmpty() ? QUrl() : applications.first());
}

bool MRVKLN_Extras_NSURL::openInDefaultApp(const QUrl& url)
{
    return openInAppAtURL(url, {}, kLaunchDefaultFlags);
}

bool MRVKLN_Extras_NSURL::openInDefaultAppWithoutActivating(const QUrl& url)
{
    return openInAppAtURL(url, {}, kLaunchWithoutActivating);
}

bool MRVKLN_Extras_NSURL::openAddressInDefaultApp(const QString& address)
{
    QStringList arguments;
    const QString opener = desktopOpener(&arguments);
    // The address reaches the opener just as it was written; the QUrl made from it serves only the
    // log line of a failed start.
    return startDetached(opener, arguments << address, QUrl(address));
}

bool MRVKLN_Extras_NSURL::openPrivateAddressInDefaultApp(const QString& address, Error* error)
{
    // startDetached logs the whole address when a start fails. Here GIO does the launch, and the
    // returned errors are built from the scheme and the program's ID.
    const QByteArray uri = address.toUtf8();
    // A text without a scheme gives null; the lookup is then skipped and the error below names an
    // empty scheme. The string belongs to this function and is freed once it has been copied and
    // looked up.
    gchar* scheme = g_uri_parse_scheme(uri.constData());
    const QString schemeName = scheme ? QString::fromUtf8(scheme) : QString();
    GAppInfo* application = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
    g_free(scheme);
    if (!application) {
        Logger::error(QStringLiteral("Failed to launch file (no program opens \"%1\" addresses)").arg(Logger::escaped(schemeName)));
        return fail(error, Error::kPOSIXDomain, ENOENT, QStringLiteral("No program opens \"%1\" addresses").arg(schemeName));
    }
    // A list of one element on the stack that borrows the bytes of uri. There is nothing to free,
    // and uri has to outlive the launch call.
    GList uris{const_cast<char*>(uri.constData()), nullptr, nullptr};
    GError* launchError = nullptr;
    const bool launched = g_app_info_launch_uris(application, &uris, nullptr, &launchError);
    // Copied before the unref, because the ID's text belongs to the application object. An
    // application without an ID gives an empty text.
    const QString program = QString::fromUtf8(g_app_info_get_id(application) ? g_app_info_get_id(application) : "");
    g_object_unref(application);
    if (launched)
        return true;
    const QString reason = launchError ? QString::fromUtf8(launchError->message) : QString();
    g_clear_error(&launchError);
    // The reason names the program, never the address.
    Logger::error(QStringLiteral("Failed to launch %1 for a \"%2\" address: %3").arg(Logger::escaped(program), Logger::escaped(schemeName), Logger::escaped(reason)));
    return fail(error, Error::kPOSIXDomain, EIO, QStringLiteral("%1 could not be started for a \"%2\" address").arg(program, schemeName));
}

QString MRVKLN_Extras_NSURL::loggableAddress(const QUrl& url)
{
    if (!url.hasQuery())
        return url.toString(QUrl::FullyEncoded);
    QUrlQuery query(url);
    bool changed = false;
    QList<QPair<QString, QString>> items = query.queryItems(QUrl::PrettyDecoded);
    for (auto& [key, value] : items) {
        if (key.compare(QLatin1String("nonce"), Qt::CaseInsensitive) != 0)
            continue;
        // The first 12 hex digits of the hash take the place of the value. The same nonce always
        // gives the same text, so log lines can still be matched with each other.
        const QByteArray digest = QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
        value = QStringLiteral("sha256:") + QString::fromLatin1(digest);
        changed = true;
    }
    // A query without a nonce is returned in its own form; passing it through QUrlQuery could
    // change how it is encoded.
    if (!changed)
        return url.toString(QUrl::FullyEncoded);
    QUrl shown = url;
    query.setQueryItems(items);
    shown.setQuery(query);
    return shown.toString(QUrl::FullyEncoded);
}

bool MRVKLN_Extras_NSURL::openInDefaultAppWithLaunchFlags(const QUrl& url, quint32 launchFlags)
{
    return openInAppAtURL(url, {}, launchFlags);
}

bool MRVKLN_Extras_NSURL::launchAppWithLaunchFlags(const QUrl& url, quint32 launchFlags)
{
    // As in openInAppAtURL, a .desktop entry is started through gio and anything else is run as a
    // program, here without arguments.
    const QString app = localPath(url);
    if (app.endsWith(QLatin1String(".desktop")))
        return startDetached(QStandardPaths::findExecutable(QStringLiteral("gio")), {QStringLiteral("launch"), app}, url);
    return startDetached(app, {}, url);
}

bool MRVKLN_Extras_NSURL::restoreItemFromTrash(const QUrl& trashed, const QUrl& former, Error* error)
{
    const QString from = localPath(trashed);
    const QString to = localPath(former);
    if (from.isEmpty() || to.isEmpty())
        return fail(error, Error::fromErrno(EINVAL, from.isEmpty() ? trashed.toString() : former.toString()));
    // Never over an item that took the name meanwhile, also where the file system refuses the
    // no-replace rename.
    if (const Error moved = moveItemWithoutReplacing(trashed, former); !moved.isNull())
        return fail(error, moved);
    // The trash's record of the item goes with it ("<trash>/info/<name>.trashinfo").
    const QFileInfo info(from);
    QDir trash = info.dir();
    // Applies only to a trash laid out in files and info: /t/files/a.jpg takes
    // /t/info/a.jpg.trashinfo with it. The cdUp in the test also moves the folder to /t, which the
    // next line needs. From a folder of another name the item comes back and no record is looked
    // for.
    if (trash.dirName() == QLatin1String("files") && trash.cdUp())
        QFile::remove(trash.filePath(QStringLiteral("info/%1.trashinfo").arg(info.fileName())));
    return true;
}

bool MRVKLN_Extras_NSURL::moveBack(const QUrl& trashed, const QUrl& former, Error* error)
{
    // Written before the restoring is tried, so the line says nothing about the outcome.
    Logger::error(QStringLiteral("Restoring %1 from the trash").arg(Logger::escaped(trashed.fileName())));
    return restoreItemFromTrash(trashed, former, error);
}

QUrl MRVKLN_Extras_NSURL::moveItemToTrash(const QUrl& url, Error* error)
{
    const QString source = localPath(url);
    // Asks for the name itself, so a dangling link can go to the trash too.
    if (source.isEmpty() || !existsNoFollow(source)) {
        fail(error, Error::fromErrno(ENOENT, source));
        return {};
    }
    const QString absolute = QFileInfo(source).absoluteFilePath();

    // The home trash when the item lies on its volume, else the trash at the top of the item's volume.
    QString trash = Paths::trash();
    QString recordedPath = absolute;
    // The folder that holds the trash has to exist for the comparison below, which would otherwise
    // take a failed lookup for another volume.
    QDir().mkpath(QFileInfo(trash).absolutePath());
    if (!sameDevice(absolute, QFileInfo(trash).absolutePath())) {
        // Asks for the folder and not the item: a link would be resolved to the volume it points
        // to, and a dangling one to none.
        const MountEntry mount = mountFor(QFileInfo(absolute).absolutePath());
        if (mount.mountPoint.isEmpty()) {
            fail(error, Error::fromErrno(EXDEV, absolute));
            return {};
        }
        trash = QDir(mount.mountPoint).filePath(QStringLiteral(".Trash-%1").arg(::getuid()));
        // A volume's own trash records the path from the top of that volume, so it still holds
        // when the volume is mounted elsewhere: /mnt/usb/pics/a.jpg is recorded as pics/a.jpg. The
        // home trash records the absolute path.
        recordedPath = QDir(mount.mountPoint).relativeFilePath(absolute);
    }
    if (!makePrivateFolders(trash)) {
        fail(error, Error::fromErrno(EACCES, trash));
        return {};
    }

    // The path is percent-encoded except for its slashes, so a line break in a name cannot start a
    // new line in the record.
    const QString info = QStringLiteral("[Trash Info]\nPath=%1\nDeletionDate=%2\n")
                             .arg(QString::fromLatin1(QUrl::toPercentEncoding(recordedPath, "/")),
                                  QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    QString name = QFileInfo(absolute).fileName();
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // The search goes on from the last name tried and not from the first, so a round moves on
        // even where only a record in info held the name.
        if (attempt > 0)
            name = nextFreeNumberedURL(QUrl::fromLocalFile(trash + QStringLiteral("/files/") + name)).fileName();
        // The record is made first and exclusively: it reserves the name.
        const QByteArray infoPath = QFile::encodeName(trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo"));
        const int fd = ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            fail(error, Error::fromErrno(errno, QFile::decodeName(infoPath)));
            return {};
        }
        const QByteArray bytes = info.toUtf8();
        // A short write counts as failed, and the item is then not moved.
        const bool written = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
        ::close(fd);
        const QString target = trash + QStringLiteral("/files/") + name;
        if (written && ::renameat2(AT_FDCWD, QFile::encodeName(absolute).constData(), AT_FDCWD,
                                   QFile::encodeName(target).constData(), RENAME_NOREPLACE) == 0)
            return QUrl::fromLocalFile(target);
        // Taken before unlink can change errno; a failed write gets EIO. The record is removed in
        // either case, so none is left behind without its item. If the name in files was taken,
        // the next round tries another.
        const int saved = written ? errno : EIO;
        ::unlink(infoPath.constData());
        if (saved == EEXIST)
            continue;
        fail(error, Error::fromErrno(saved, absolute));
        return {};
    }
    // Reached only when the names of all 10000 rounds were taken.
    fail(error, Error::fromErrno(EEXIST, absolute));
    return {};
}

void MRVKLN_Extras_NSURL::setErrorPresenter(ErrorPresenter show)
{
    // An empty function turns the showing off. Because presentError calls a copy outside the lock,
    // the former presenter may still be running on another thread when this returns.
    QMutexLocker lock(&presenterMutex());
    presenter() = std::move(show);
}

std::unique_ptr<PathObserver> MRVKLN_Extras_NSURL::afterContentsModified(const QUrl& url,
                                                                        const std::function<void(quint64 events)>& block)
{
    // The block is given a global queue, so it must guard whatever it shares with the caller's
    // thread. The observer belongs to the caller.
    return PathObserver::initWithURL(url, PathObserver::Write | PathObserver::Extend | PathObserver::Attrib,
                                     DispatchQueue::global(), block);
}

std::unique_ptr<PathObserver> MRVKLN_Extras_NSURL::waitForMove(const QUrl& url, double seconds)
{
    auto observer = PathObserver::initWithURL(url, PathObserver::AllEvents, DispatchQueue::global(),
                                              [](quint64) {});
    // The handler does nothing, so the caller has to work with the observer itself. A null
    // observer is passed on, and callers have to expect it.
    if (observer)
        observer->callHandlerAfter(seconds);
    return observer;
}

Error MRVKLN_Extras_NSURL::checkPathComponent(const QString& name)
{
    QString reason;
    // The first rule broken gives the reason, so "." and ".." are tested before the leading dot,
    // whose message would not fit them. The length is counted in UTF-8 bytes and not in
    // characters: 128 letters of two bytes each make 256 and are refused.
    if (name.isEmpty())
        reason = QStringLiteral("a name cannot be empty");
    else if (name.toUtf8().size() > 255)
        reason = QStringLiteral("a name can be at most 255 bytes long");
    else if (name == QLatin1String(".") || name == QLatin1String(".."))
        reason = QStringLiteral("\".\" and \"..\" name folders");
    else if (name.startsWith(u'.'))
        reason = QStringLiteral("a name starting with \".\" would hide the file");
    else if (name.contains(u'/'))
        reason = QStringLiteral("a name cannot hold \"/\"");
    else if (std::any_of(name.cbegin(), name.cend(), [](QChar c) { return c.category() == QChar::Other_Control; }))
        reason = QStringLiteral("a name cannot hold control characters");
    else if (std::any_of(name.cbegin(), name.cend(), [](QChar c) {
                 return c.category() == QChar::Other_Format || c.category() == QChar::Separator_Line
                        || c.category() == QChar::Separator_Paragraph;
             }))
        reason = QStringLiteral("a name cannot hold invisible format characters (such as direction marks)");
    if (reason.isEmpty())
        return {};
    // Quotes at most 64 characters of the name and makes the reason a sentence: "a name cannot be
    // empty" becomes "A name cannot be empty."
    return Error(QStringLiteral("User Error"), 2, QStringLiteral("The name \"%1\" cannot be used.").arg(name.left(64)),
                 reason.at(0).toUpper() + reason.mid(1) + u'.');
}

Error MRVKLN_Extras_NSURL::moveItemWithoutReplacing(const QUrl& url, const QUrl& target)
{
    const QString source = localPath(url);
    const QString destination = localPath(target);
    if (source.isEmpty() || destination.isEmpty())
        return Error::fromErrno(EINVAL, url.toString());
    // Unlike moveItem this does not go on to copy: between two file systems it returns EXDEV and
    // the item stays where it was.
    if (const int failure = renameNoReplace(source, destination))
        return Error::fromErrno(failure, failure == EEXIST ? destination : source);
    return {};
}

void MRVKLN_Extras_NSURL::setNoReplaceRenameRefusedForTesting(bool refused)
{
    // Holds for the whole process until it is set back. It acts on renameNoReplace;
    // moveItemToTrash makes its rename call directly and does not look at it.
    g_noReplaceFlagRefused = refused;
}
