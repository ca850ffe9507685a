#include "PrivilegedHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString PrivilegedHelper::kOperationKey = QStringLiteral("operation");
const QString PrivilegedHelper::kResultKey = QStringLiteral("result");
const QString PrivilegedHelper::kWhoAmIOperation = QStringLiteral("whoAmI:");
const QString PrivilegedHelper::kVersionInterfaceOperation = QStringLiteral("versionInterface:");
const QString PrivilegedHelper::kMakeQAVOFolderOperation = QStringLiteral("makeQAVOFolderWithReply:");
const QString PrivilegedHelper::kURLKey = QStringLiteral("url");
const QString PrivilegedHelper::kErrorKey = QStringLiteral("error");
const QString PrivilegedHelper::kMakeNotification = QStringLiteral("com.vantorel.QAVO.qavoFolder.make");
const QString PrivilegedHelper::kMadeNotification = QStringLiteral("com.vantorel.QAVO.qavoFolder.made");

namespace {

const QStringList kRoot{QStringLiteral("Vantorel"), QStringLiteral("QAVO")};
// The station's registered main images folder, "/Users/Shared/Vantorel/Main Images".
const QStringList kMainImages{QStringLiteral("Vantorel"), QStringLiteral("Main Images")};
// Intermediate folders get what creation gives, readable by all.
constexpr mode_t kIntermediateMode = 0755;

struct Fd
{
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset(int value)
    {
        if (fd >= 0)
            ::close(fd);
        fd = value;
    }
};

Error notADirectory(const QString& path)
{
    Error error(Error::kPOSIXDomain, ENOTDIR, QStringLiteral("Existing object not a directory"));
    error.setUserInfoValue(Error::kFilePathKey, path);
    return error;
}

Error symlinkRefused(const QString& path)
{
    Error error(Error::kPOSIXDomain, ELOOP, QStringLiteral("Refusing a symbolic link in the QAVO folder tree"));
    error.setUserInfoValue(Error::kFilePathKey, path);
    return error;
}

} // namespace

PrivilegedHelper::PrivilegedHelper(const QString& base, gid_t group, const QString& sharedFolder)
    : m_base(base), m_group(group), m_sharedFolder(sharedFolder)
{
}

QString PrivilegedHelper::whoAmI()
{
    return QStringLiteral("UID = %1").arg(::getuid());
}

QString PrivilegedHelper::rootPath() const
{
    return m_base + QLatin1Char('/') + kRoot.join(QLatin1Char('/'));
}

bool PrivilegedHelper::verifyDirectory(const QStringList& components, Error* error) const
{
    return verifyDirectoryIn(m_base, components, error);
}

bool PrivilegedHelper::verifyDirectoryIn(const QString& base, const QStringList& components, Error* error) const
{
    // The base is a system folder that the helper does not make; it is taken as it is.
    Fd dir(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return fail(error, Error::fromErrno(errno, base));
    QString path = base;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const bool last = i == components.size() - 1;
        const QByteArray name = QFile::encodeName(components.at(i));
        path += QLatin1Char('/') + components.at(i);
        if (::mkdirat(dir.fd, name.constData(), last ? kSharedMode : kIntermediateMode) != 0 && errno != EEXIST)
            return fail(error, Error::fromErrno(errno, path));
        struct stat status {};
        if (::fstatat(dir.fd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(error, Error::fromErrno(errno, path));
        if (S_ISLNK(status.st_mode))
            return fail(error, symlinkRefused(path));
        if (!S_ISDIR(status.st_mode))
            return fail(error, notADirectory(path));
        // Opened without following, so a folder swapped for a link since the look is refused too.
        const int next = ::openat(dir.fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return fail(error, errno == ELOOP ? symlinkRefused(path)
                                              : errno == ENOTDIR ? notADirectory(path) : Error::fromErrno(errno, path));
        dir.reset(next);
    }
    // Owned by root when the helper runs as root; an unprivileged helper keeps its own ownership.
    const uid_t owner = ::geteuid() == 0 ? 0 : uid_t(-1);
    if (::fchown(dir.fd, owner, m_group) != 0 || ::fchmod(dir.fd, kSharedMode) != 0)
        return fail(error, Error::fromErrno(errno, path));
    return true;
}

QUrl PrivilegedHelper::makeQAVOFolder(Error* error) const
{
    const auto under = [](std::initializer_list<QString> names) {
        QStringList components = kRoot;
        for (const QString& name : names)
            components << name;
        return components;
    };
    Error first;
    if (!verifyDirectory(under({QStringLiteral(".Database")}), &first)
        || !verifyDirectory(under({QStringLiteral("Jobs"), QStringLiteral("Completed")}), &first)) {
        if (error)
            *error = first;
        return {};
    }
    // The rest are made whatever fails among them; the last failure is reported.
    Error last;
    const QList<QStringList> others{
        under({QStringLiteral("Jobs"), QStringLiteral("Failed")}),
        under({QStringLiteral("Jobs"), QStringLiteral("Pending")}),
        under({QStringLiteral("Graphics")}),
        under({QStringLiteral("Templates")}),
        under({QStringLiteral("Packages")}),
        under({QStringLiteral("Outputs")}),
        under({QStringLiteral("Nodes")}),
        QStringList{kRoot.first()},
    };
    for (const QStringList& components : others) {
        Error step;
        if (!verifyDirectory(components, &step))
            last = step;
    }
    if (!m_sharedFolder.isEmpty()) {
        Error step;
        if (makeSharedDataRoot(&step).isEmpty() || !makeDefaultMainImagesFolder(&step))
            last = step;
    }
    if (error)
        *error = last;
    return QUrl::fromLocalFile(rootPath());
}

QUrl PrivilegedHelper::makeSharedDataRoot(Error* error) const
{
    if (m_sharedFolder.isEmpty()) {
        fail(error, Error::fromErrno(ENOENT, QStringLiteral("(no shared folder)")));
        return {};
    }
    const QFileInfo shared(QDir::cleanPath(m_sharedFolder));
    // The shared folder's parent (/srv) is a system folder taken as it is; only when a system lacks
    // it is it made, as a plain folder.
    if (!QFileInfo(shared.path()).isDir() && !QDir().mkpath(shared.path())) {
        fail(error, Error::fromErrno(errno, shared.path()));
        return {};
    }
    QStringList components{shared.fileName()};
    if (!verifyDirectoryIn(shared.path(), components, error))
        return {};
    for (const QString& name : kRoot) {
        components << name;
        if (!verifyDirectoryIn(shared.path(), components, error))
            return {};
    }
    return QUrl::fromLocalFile(shared.filePath() + QLatin1Char('/') + kRoot.join(QLatin1Char('/')));
}

bool PrivilegedHelper::makeDefaultMainImagesFolder(Error* error) const
{
    if (m_sharedFolder.isEmpty())
        return fail(error, Error::fromErrno(ENOENT, QStringLiteral("(no shared folder)")));
    const QFileInfo shared(QDir::cleanPath(m_sharedFolder));
    // The shared folder and "Vantorel" are opened to the group on the way, as for the data root.
    QStringList components{shared.fileName()};
    for (const QString& name : kMainImages) {
        components << name;
        if (!verifyDirectoryIn(shared.path(), components, error))
            return false;
    }
    return true;
}

QVariantMap PrivilegedHelper::errorToMap(const Error& error)
{
    return {{QStringLiteral("domain"), error.domain()},
            {QStringLiteral("code"), error.code()},
            {QStringLiteral("description"), error.localizedDescription()}};
}

Error PrivilegedHelper::errorFromMap(const QVariantMap& map)
{
    const QString domain = map.value(QStringLiteral("domain")).toString();
    if (domain.isEmpty())
        return {};
    return Error(domain, map.value(QStringLiteral("code")).toLongLong(),
                 map.value(QStringLiteral("description")).toString());
}
