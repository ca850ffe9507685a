/*
 * Runs a private smbd and one smbnetfs FUSE client per mount as child processes, so that a test
 * can work on a real SMB share and also take it away. start() picks a loopback port, writes
 * smb.conf and waits until the port accepts connections; mount() builds its share path from that
 * port, so it needs a started server. The two share the folder, the port, the child processes and
 * the last failure text through Private. A restart keeps the port, so paths handed out earlier
 * still name the share.
 */
#include "SambaShare.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace QavoTest {

namespace {

QString sambaProgram(const QString& name)
{
    // With an explicit list findExecutable searches only those folders, so PATH needs the second
    // lookup. The sbin folders are often not on a user's PATH. Empty when neither has the program.
    const QString found = QStandardPaths::findExecutable(name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return found.isEmpty() ? QStandardPaths::findExecutable(name) : found;
}

// A port nobody listens on right now; the server may still lose it to a racing program, and the
// start tries another then.
quint16 sambaFreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    // The zeroed address asks for port 0, for which the kernel picks a free port; getsockname
    // tells which. If either call fails, port stays 0, which startServer takes as "none".
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Tests for a listener by a real connect that is closed at once, so the server sees a short, empty
// connection on each successful poll.
bool sambaAccepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Default permissions mean "leave what the umask gave". Others are set once the content is written
// and the file closed.
bool sambaWrite(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

bool isSambaFolder(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The programs of the share run in process groups of their own, so that each is ended whole (the
// server forks a process per client, smbnetfs one per connection), and end with the test.
void startSambaGroup(QProcess& process)
{
    // The modifier runs in the child between fork and exec, where only async-signal-safe calls
    // belong. setpgid(0, 0) makes the group's id equal the child's pid, which endSambaGroup relies
    // on. The death signal reaches this direct child alone, as processes it forks do not inherit
    // the setting.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
}

// Ends a process group: a signal to all of it, then every member this process adopted is reaped
// (the test is its children's subreaper) until none is left.
void endSambaGroup(QProcess& process, int signal)
{
    // processId() is 0 for a process that never started or that QProcess has already seen finish.
    // The guard matters: kill(-0, signal) would signal the test's own process group.
    const pid_t group = pid_t(process.processId());
    if (group <= 0)
        return;
    ::kill(-group, signal);
    // QProcess has to collect the leader itself, before the waitpid below could take its exit
    // status away. With the loop's own deadline a call can block for about 20 s.
    process.waitForFinished(10000);
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        while (::waitpid(-group, nullptr, WNOHANG) > 0) {
        }
        // Zombies still count as group members, so ESRCH comes only after the last one is reaped.
        if (::kill(-group, 0) != 0 && errno == ESRCH)
            return;
        QThread::msleep(20);
    }
}

QString sambaUserName()
{
    // getpwuid returns a static buffer that a later call may overwrite, so the name is copied into
    // a QString at once.
    const passwd* user = ::getpwuid(::getuid());
    return user && user->pw_name ? QString::fromLocal8Bit(user->pw_name) : QStringLiteral("root");
}

} // namespace

struct SambaShare::Private
{
    QString folder;
    // Set by fail() and not cleared by a later success, so it means something only right after a
    // call that failed.
    QString failure;
    bool refused = false;
    // 0 until the first startServer(); afterwards it is part of the mounts' share paths.
    quint16 port = 0;
    std::unique_ptr<QProcess> server;
    // A mount that came up: where it is attached and the smbnetfs serving it. The pointer is
    // needed because QProcess can be neither copied nor moved, while the vector moves its
    // elements.
    struct Mount
    {
        QString point;
        std::unique_ptr<QProcess> client;
    };
    std::vector<Mount> mounts;

    bool fail(const QString& why)
    {
        failure = why;
        return false;
    }
    QString path(const QString& relative) const { return QDir(folder).filePath(relative); }
    bool writeConfiguration();
    bool startServer(bool samePort);
};

// Called for each start attempt, since the port is written into the file. Folders that exist
// already are left alone, so a restart finds the server's earlier state and the share's files.
bool SambaShare::Private::writeConfiguration()
{
    for (const char* sub : {"share", "etc", "private", "lock", "state", "cache", "pid", "ncalrpc", "binddns", "log", "clients"})
        QDir().mkpath(path(QString::fromLatin1(sub)));
    // Unknown users are mapped to the guest account, which is the test's own user. Together with
    // "guest ok" and "force user" below, clients need no Samba account and files on the share
    // belong to that user.
    QByteArray conf = "[global]\n"
                      "  workgroup = QAVOTEST\n"
                      "  server role = standalone server\n"
                      "  server min protocol = SMB2\n"
                      "  smb ports = " + QByteArray::number(port) + "\n"
                      "  interfaces = 127.0.0.1\n"
                      "  bind interfaces only = yes\n"
                      "  disable netbios = yes\n"
                      "  load printers = no\n"
                      "  printing = bsd\n"
                      "  printcap name = /dev/null\n"
                      "  disable spoolss = yes\n"
                      "  map to guest = Bad User\n"
                      "  guest account = " + sambaUserName().toUtf8() + "\n"
                      "  log level = 1\n"
                      "  max log size = 10000\n";
    // These settings move smbd's databases, locks and sockets from the system-wide folders into
    // the test's folder, so a Samba installed on the machine is not touched.
    for (const auto& [key, sub] : {std::pair{"private dir", "private"}, {"lock directory", "lock"}, {"state directory", "state"},
                                   {"cache directory", "cache"}, {"pid directory", "pid"}, {"ncalrpc dir", "ncalrpc"},
                                   {"binddns dir", "binddns"}})
        conf += QByteArray("  ") + key + " = " + QFile::encodeName(path(QString::fromLatin1(sub))) + '\n';
    // The log file is the last global setting: what follows "[qavo]" belongs to the share.
    conf += "  log file = " + QFile::encodeName(path(QStringLiteral("log/smbd.log"))) + "\n"
            "[qavo]\n"
            "  path = " + QFile::encodeName(path(QStringLiteral("share"))) + "\n"
            "  read only = no\n"
            "  guest ok = yes\n"
            "  force user = " + sambaUserName().toUtf8() + "\n";
    return sambaWrite(path(QStringLiteral("etc/smb.conf")), conf);
}

// Starts smbd and blocks until its port accepts connections, trying again while the deadline
// lasts. A first start takes a new port for each attempt; a restart (samePort) insists on the old
// one, since existing mounts have it in their paths.
bool SambaShare::Private::startServer(bool samePort)
{
    const QString smbd = sambaProgram(QStringLiteral("smbd"));
    const QDeadlineTimer deadline(60000);
    // The deadline is looked at only between attempts: one begun at 59 s may still use its full 30
    // s of listening time.
    for (int attempt = 0; !deadline.hasExpired(); ++attempt) {
        if (!samePort || port == 0)
            port = sambaFreePort();
        if (port == 0)
            return fail(QStringLiteral("no free port for the Samba server"));
        if (!writeConfiguration())
            return fail(QStringLiteral("the Samba server's configuration cannot be written in %1").arg(folder));
        server = std::make_unique<QProcess>();
        startSambaGroup(*server);
        server->setStandardOutputFile(path(QStringLiteral("log/smbd.out")), QIODevice::Append);
        server->setStandardErrorFile(path(QStringLiteral("log/smbd.out")), QIODevice::Append);
        // In the foreground smbd stays the direct child, and without a process group of its own it
        // stays in the one made by startSambaGroup. Otherwise processId() would not name the group
        // to signal.
        server->start(smbd, {QStringLiteral("--foreground"), QStringLiteral("--no-process-group"),
                             QStringLiteral("--configfile=") + path(QStringLiteral("etc/smb.conf"))});
        if (!server->waitForStarted(10000))
            return fail(QStringLiteral("smbd does not start: %1").arg(server->errorString()));
        const QDeadlineTimer listening(30000);
        while (server->state() == QProcess::Running && !sambaAccepts(port) && !listening.hasExpired())
            QThread::msleep(50);
        if (server->state() == QProcess::Running && sambaAccepts(port))
            return true;
        // The whole group must be gone before the next attempt, or a leftover process could still
        // hold the port or the lock files.
        endSambaGroup(*server, SIGKILL);
        // The port was taken meanwhile (or, restarting, is not free yet): try again.
        QThread::msleep(samePort ? 500 : 50);
    }
    QFile log(path(QStringLiteral("log/smbd.out")));
    log.open(QIODevice::ReadOnly);
    // Output is appended across attempts, so its last 2000 bytes are the most recent. The log text
    // is filled in last, so that a "%1" inside it is not taken for a placeholder.
    return fail(QStringLiteral("the Samba server does not listen on 127.0.0.1:%1: %2").arg(port).arg(QString::fromLocal8Bit(log.readAll().right(2000))));
}

SambaShare::SambaShare(const QString& folder) : d(std::make_unique<Private>())
{
    d->folder = folder;
}

SambaShare::~SambaShare()
{
    // Mounts go before the server, so that clients are not left calling a server that is gone.
    // MNT_DETACH takes a mount out of the tree even while files on it are open.
    for (auto& mount : d->mounts) {
        ::umount2(QFile::encodeName(mount.point).constData(), MNT_DETACH);
        endSambaGroup(*mount.client, SIGTERM);
        // Meant for a client that outlived the wait after SIGTERM; if QProcess has seen it finish,
        // processId() is 0 and this returns at once.
        endSambaGroup(*mount.client, SIGKILL);
    }
    // Null when the server was never started or stopServer() was the last call on it.
    if (d->server) {
        endSambaGroup(*d->server, SIGTERM);
        endSambaGroup(*d->server, SIGKILL);
    }
}

QString SambaShare::unavailable()
{
    if (sambaProgram(QStringLiteral("smbd")).isEmpty())
        return QStringLiteral("smbd is not installed (Debian's samba)");
    if (sambaProgram(QStringLiteral("smbnetfs")).isEmpty())
        return QStringLiteral("smbnetfs is not installed (Debian's smbnetfs)");
    // The server serves the share as the user it forces, and the mounts are made without the
    // set-user-id fusermount: both need root.
    if (::geteuid() != 0)
        return QStringLiteral("the private Samba server and its FUSE mounts need root");
    // Opening the device shows that FUSE is present, not that mounting is allowed; a refusal shows
    // only in mount(), through mountRefused().
    const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return QStringLiteral("/dev/fuse cannot be opened: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
    ::close(fuse);
    return {};
}

bool SambaShare::start()
{
    if (!QDir().mkpath(d->folder))
        return d->fail(QStringLiteral("no folder for the Samba server at %1").arg(d->folder));
    return d->startServer(false);
}

QString SambaShare::failure() const
{
    return d->failure;
}

bool SambaShare::mountRefused() const
{
    return d->refused;
}

QString SambaShare::shareFolder() const
{
    return d->path(QStringLiteral("share"));
}

// Gives the machine its own home, configuration and smbnetfs process, then blocks until the share
// shows as a folder. The name becomes a folder under "clients", so machines mounted at the same
// time need different names.
QString SambaShare::mount(const QString& machine)
{
    d->refused = false;
    const QString client = d->path(QStringLiteral("clients/") + machine);
    const QString home = QDir(client).filePath(QStringLiteral("home"));
    const QString point = QDir(client).filePath(QStringLiteral("mnt"));
    QDir().mkpath(QDir(home).filePath(QStringLiteral(".smb")));
    QDir().mkpath(point);
    // libsmbclient reads the client's settings from the home's .smb folder; smbnetfs wants its own
    // configuration readable by its user alone.
    const QString configuration = QDir(home).filePath(QStringLiteral(".smb/smbnetfs.conf"));
    if (!sambaWrite(QDir(home).filePath(QStringLiteral(".smb/smb.conf")),
                    "[global]\n  workgroup = QAVOTEST\n  client min protocol = SMB2\n  disable netbios = yes\n")
        || !sambaWrite(configuration, "smb_query_browsers false\nshow_hidden_hosts true\nauth \"guest\" \"\"\n",
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        d->fail(QStringLiteral("the configuration of %1's Samba client cannot be written").arg(machine));
        return {};
    }
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME leads the client to the .smb folder written above instead of the one of the user
    // running the test.
    environment.insert(QStringLiteral("HOME"), home);
    process->setProcessEnvironment(environment);
    startSambaGroup(*process);
    // In the foreground, so that it stays the test's child; a negative cache of a tenth of a second,
    // so that a folder another machine just made is seen at once (turning the cache off makes this
    // smbnetfs give up the mount without a word); a short reply timeout, so that a server that went
    // away fails calls in seconds.
    process->start(sambaProgram(QStringLiteral("smbnetfs")),
                   {point, QStringLiteral("-f"), QStringLiteral("-o"),
                    QStringLiteral("config=%1,log_file=%2,smb_timeout=5000,neg_cache_timeout=100,smb_query_browsers=false")
                        .arg(configuration, QDir(client).filePath(QStringLiteral("smbnetfs.log")))});
    if (!process->waitForStarted(10000)) {
        d->fail(QStringLiteral("smbnetfs does not start: %1").arg(process->errorString()));
        return {};
    }
    const QString share = point + QStringLiteral("/127.0.0.1:%1/qavo").arg(d->port);
    const QDeadlineTimer deadline(30000);
    // The process being up does not mean the share can be reached, so the folder itself is polled.
    while (process->state() == QProcess::Running && !isSambaFolder(share) && !deadline.hasExpired())
        QThread::msleep(50);
    if (process->state() != QProcess::Running || !isSambaFolder(share)) {
        const QString said = QString::fromLocal8Bit(process->readAllStandardError() + process->readAllStandardOutput()).trimmed();
        // Told apart by the usual texts of EPERM and EACCES in the client's output, which lets a
        // caller skip instead of fail.
        d->refused = said.contains(QLatin1String("Operation not permitted")) || said.contains(QLatin1String("Permission denied"));
        d->fail(QStringLiteral("smbnetfs does not mount the share for %1: %2").arg(machine, said.isEmpty() ? QStringLiteral("the share does not show") : said));
        ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        endSambaGroup(*process, SIGKILL);
        return {};
    }
    // Only a working mount is recorded; from here the destructor unmounts it and ends its client.
    d->mounts.push_back({point, std::move(process)});
    return share;
}

// Tries the operations on a probe file instead of judging by the file system's type. Each one that
// fails adds its reason, so an empty result means both work.
QString SambaShare::missingFileSemantics(const QString& share)
{
    const QByteArray open = QFile::encodeName(QDir(share).filePath(QStringLiteral(".qavo-probe-open")));
    const QByteArray renamed = QFile::encodeName(QDir(share).filePath(QStringLiteral(".qavo-probe-renamed")));
    const QByteArray linked = QFile::encodeName(QDir(share).filePath(QStringLiteral(".qavo-probe-linked")));
    QStringList missing;
    // The descriptor stays open across the rename, which is the very case being tested. O_EXCL
    // makes a probe file left behind count as a failure.
    const int fd = ::open(open.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return QStringLiteral("no file can be made on the mounted share: %1").arg(QString::fromLocal8Bit(::strerror(errno)));
    if (::rename(open.constData(), renamed.constData()) != 0)
        missing.append(QStringLiteral("a file open for writing cannot be renamed (%1)").arg(QString::fromLocal8Bit(::strerror(errno))));
    ::close(fd);
    // If the rename failed, the file still has its first name; the second test and the clean-up go
    // on with whichever name exists.
    const QByteArray& present = QFileInfo::exists(QFile::decodeName(renamed)) ? renamed : open;
    if (::renameat2(AT_FDCWD, present.constData(), AT_FDCWD, linked.constData(), RENAME_NOREPLACE) == 0) {
        ::unlink(linked.constData());
    } else {
        // Saved before link() can overwrite errno. Not every file system supports the no-replace
        // flag, so a hard link, which also fails on an existing name, counts as an equal.
        const QString noFlag = QString::fromLocal8Bit(::strerror(errno));
        if (::link(present.constData(), linked.constData()) == 0)
            ::unlink(linked.constData());
        else
            missing.append(QStringLiteral("a name cannot be taken without replacing (no-replace rename: %1; hard link: %2)")
                               .arg(noFlag, QString::fromLocal8Bit(::strerror(errno))));
    }
    ::unlink(present.constData());
    return missing.join(QStringLiteral("; "));
}

// SIGKILL gives smbd no chance to close its connections in order. The port, the state folders and
// the mounts are kept for restartServer().
void SambaShare::stopServer()
{
    if (d->server)
        endSambaGroup(*d->server, SIGKILL);
    d->server.reset();
}

bool SambaShare::restartServer()
{
    // Passing true keeps the port; while it is not free yet, startServer tries again every half
    // second or so.
    return d->startServer(true);
}

} // namespace QavoTest
