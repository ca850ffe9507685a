// The real, staged helper on a temporary root: requests over its socket, the credential check and
// the idle exit.
#include "PrivilegedHelper.h"

#include "DistributedNotificationCenter.h"
#include "HostilePlists.h"
#include "Paths.h"
#include "RawSocket.h"
#include "XpcConnection.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Sends one request as another user and prints what came back: "reply" or "closed".
const char* kForeignClient = R"(
import plistlib, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
body = plistlib.dumps({"operation": "makeQAVOFolderWithReply:"}, fmt=plistlib.FMT_BINARY)
try:
    s.sendall(struct.pack(">I", len(body)) + body)
    data = s.recv(4)
except OSError:
    data = b""
print("reply" if data else "closed")
)";

class ServiceDelegateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Other users must reach the socket for the helper itself to judge them.
        ASSERT_TRUE(socketFolder.isValid());
        ::chmod(QFile::encodeName(socketFolder.path()).constData(), 0755);
        const group* users = ::getgrnam("users");
        groupName = users && ::geteuid() == 0 ? QStringLiteral("users")
                                              : QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name);
        groupId = ::getgrnam(groupName.toLocal8Bit().constData())->gr_gid;
        QDir(Paths::applicationSupport() + QStringLiteral("/Vantorel")).removeRecursively();
    }

    void TearDown() override
    {
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(5000);
        }
    }

    // Only the notification test puts its helper on the shared test bus: the others are reached
    // over the socket, and must not answer other test programs' notifications.
    bool start(double idleExit, bool onSessionBus = false)
    {
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!onSessionBus)
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        helper.setProcessEnvironment(environment);
        helper.start(Paths::libexecFolder() + QStringLiteral("/QAVO-Helper"),
                     {QStringLiteral("--socket"), socketPath(), QStringLiteral("--group"), groupName,
                      QStringLiteral("--idle-exit"), QString::number(idleExit)});
        if (!helper.waitForStarted(10000))
            return false;
        // The socket's file appears when it is bound, a moment before it listens: wait until it
        // takes a connection.
        for (int i = 0; i < 200 && !accepts(socketPath()); ++i)
            QThread::msleep(50);
        return accepts(socketPath());
    }

    static bool accepts(const QString& path)
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        if (fd < 0 || size_t(encoded.size()) >= sizeof address.sun_path) {
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return connected;
    }

    QVariantMap call(const QString& operation, Error* error)
    {
        XpcConnection connection(socketPath());
        connection.setTimeout(20.0);
        return connection.sendMessageSync({{PrivilegedHelper::kOperationKey, operation}}, error);
    }

    QString socketPath() const { return socketFolder.path() + QStringLiteral("/helper.sock"); }
    QString root() const { return Paths::applicationSupport() + QStringLiteral("/Vantorel/QAVO"); }

    QTemporaryDir socketFolder{QStringLiteral("/tmp/qavo-helper-test-XXXXXX")};
    QString groupName;
    gid_t groupId = 0;
    QProcess helper;
};

TEST_F(ServiceDelegateTest, MakesTheTreeOnRequestAndExitsWhenIdle)
{
    ASSERT_TRUE(QDir().mkpath(Paths::applicationSupport()));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(Paths::sharedFolder()).path()));
    ASSERT_TRUE(start(1.0));
    Error error;
    const QVariantMap version = call(PrivilegedHelper::kVersionInterfaceOperation, &error);
    EXPECT_DOUBLE_EQ(version.value(PrivilegedHelper::kResultKey).toDouble(), 0.291) << error.toLogString().toStdString();
    EXPECT_EQ(call(PrivilegedHelper::kWhoAmIOperation, &error).value(PrivilegedHelper::kResultKey).toString(),
              QStringLiteral("UID = %1").arg(::getuid()));

    const QVariantMap reply = call(PrivilegedHelper::kMakeQAVOFolderOperation, &error);
    const QVariantMap result = reply.value(PrivilegedHelper::kResultKey).toMap();
    EXPECT_EQ(result.value(PrivilegedHelper::kURLKey).toString(), QUrl::fromLocalFile(root()).toString());
    EXPECT_FALSE(result.contains(PrivilegedHelper::kErrorKey));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(root() + QStringLiteral("/Jobs/Pending")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 02775u);
    EXPECT_EQ(status.st_gid, groupId);
    // The station's data root in the shared folder too.
    ASSERT_EQ(::stat(QFile::encodeName(Paths::sharedFolder() + QStringLiteral("/Vantorel/QAVO")).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 02775u);
    EXPECT_EQ(status.st_gid, groupId);

    // Idle for about a second after the last request: it ends by itself, in order.
    ASSERT_TRUE(helper.waitForFinished(30000));
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0);
}

// What the installer runs once: the shared data root alone, or an error status.
TEST_F(ServiceDelegateTest, MakesTheSharedDataRootWhenAskedOnItsCommandLine)
{
    const QString shared = Paths::sharedFolder();
    QDir(shared).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(shared).path()));
    const QString program = Paths::libexecFolder() + QStringLiteral("/QAVO-Helper");
    QProcess maker;
    maker.start(program, {QStringLiteral("--make-shared-root"), QStringLiteral("--group"), groupName});
    ASSERT_TRUE(maker.waitForFinished(30000));
    EXPECT_EQ(maker.exitCode(), 0) << maker.readAllStandardError().toStdString();
    struct stat status {};
    for (const QString& name : {QString(), QStringLiteral("/Vantorel"), QStringLiteral("/Vantorel/QAVO"),
                                QStringLiteral("/Vantorel/Main Images")}) {
        ASSERT_EQ(::lstat(QFile::encodeName(shared + name).constData(), &status), 0) << name.toStdString();
        EXPECT_EQ(status.st_mode & 07777, 02775u) << name.toStdString();
        EXPECT_EQ(status.st_gid, groupId) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(root())) << "only the shared data root";

    // A planted link is not followed: the run fails and the link's target keeps its mode.
    QDir(shared).removeRecursively();
    QTemporaryDir target;
    ::chmod(QFile::encodeName(target.path()).constData(), 0700);
    ASSERT_TRUE(QFile::link(target.path(), shared));
    QProcess refused;
    refused.start(program, {QStringLiteral("--make-shared-root"), QStringLiteral("--group"), groupName});
    ASSERT_TRUE(refused.waitForFinished(30000));
    EXPECT_EQ(refused.exitCode(), 1);
    ASSERT_EQ(::stat(QFile::encodeName(target.path()).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    QFile::remove(shared);
}

TEST_F(ServiceDelegateTest, RefusesAClientOutsideTheStationGroup)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a client as another user";
    ASSERT_TRUE(QDir().mkpath(Paths::applicationSupport()));
    ASSERT_TRUE(start(30.0));
    QProcess client;
    const QString python = QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3") : QStringLiteral("python3");
    client.start(QStringLiteral("setpriv"), {QStringLiteral("--reuid"), QStringLiteral("65534"), QStringLiteral("--regid"),
                                            QStringLiteral("65534"), QStringLiteral("--clear-groups"),
                                            python, QStringLiteral("-c"),
                                            QString::fromLatin1(kForeignClient), socketPath()});
    ASSERT_TRUE(client.waitForFinished(30000));
    EXPECT_EQ(client.readAllStandardOutput().trimmed(), "closed") << client.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(root()));
}

TEST_F(ServiceDelegateTest, MakesTheTreeOnTheMakeNotification)
{
    DistributedNotificationCenter& center = DistributedNotificationCenter::defaultCenter();
    if (!center.isActive())
        GTEST_SKIP() << "needs a session bus";
    ASSERT_TRUE(QDir().mkpath(Paths::applicationSupport()));
    ASSERT_TRUE(start(30.0, true));
    QVariantMap made;
    // Helpers of other test programs on the same bus may answer too: take only ours.
    const QString ourRoot = root();
    const auto token = center.addObserver(PrivilegedHelper::kMadeNotification, {}, {},
                                          [&made, ourRoot](const Notification& notification) {
                                              if (notification.userInfo.value(QStringLiteral("filepath")).toString() == ourRoot)
                                                  made = notification.userInfo;
                                          });
    // The helper observes the bus once it listens; post until it answers.
    QDeadlineTimer deadline(30000);
    QDeadlineTimer nextPost(0);
    while (made.isEmpty() && !deadline.hasExpired()) {
        if (nextPost.hasExpired()) {
            center.post(PrivilegedHelper::kMakeNotification);
            nextPost.setRemainingTime(1000);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    center.removeObserver(token);
    EXPECT_EQ(made.value(QStringLiteral("filepath")).toString(), root());
    EXPECT_EQ(made.value(QStringLiteral("url")).toString(), QUrl::fromLocalFile(root()).toString());
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/Jobs/Failed")).isDir());
}

} // namespace

namespace {

// Starts the staged helper the way systemd starts a socket-activated service: the listening socket
// as descriptor 3, LISTEN_FDS=1 and LISTEN_PID naming the helper's own process (or, when
// `pidIsHelpers` is false, another one, which the helper must not take as its own).
pid_t startActivated(int listenFd, bool pidIsHelpers, const QStringList& arguments)
{
    std::vector<QByteArray> storage{QFile::encodeName(Paths::libexecFolder() + QStringLiteral("/QAVO-Helper"))};
    for (const QString& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<QByteArray> environment;
    for (char** entry = environ; *entry; ++entry) {
        const QByteArray variable(*entry);
        if (!variable.startsWith("LISTEN_") && !variable.startsWith("DBUS_SESSION_BUS_ADDRESS="))
            environment.push_back(variable);
    }
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
    environment.push_back("LISTEN_FDS=1");
    std::vector<char*> argv, envp;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (QByteArray& variable : environment)
        envp.push_back(variable.data());
    char pidVariable[64] = "LISTEN_PID=1";
    envp.push_back(pidVariable);
    envp.push_back(nullptr);

    const pid_t child = ::fork();
    if (child != 0)
        return child;
    // The child: only async-signal-safe calls from here on.
    if (listenFd == 3)
        ::fcntl(3, F_SETFD, 0);
    else
        ::dup2(listenFd, 3);
    if (pidIsHelpers) {
        char digits[24];
        int count = 0;
        for (pid_t pid = ::getpid(); pid > 0; pid /= 10)
            digits[count++] = char('0' + pid % 10);
        char* out = pidVariable + 11;
        while (count > 0)
            *out++ = digits[--count];
        *out = '\0';
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// The exit status, or -1 when the process is still running after the time-out.
int waitForExit(pid_t pid, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired())
            return -1;
        QThread::msleep(20);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

TEST_F(ServiceDelegateTest, ServesTheSocketHandedOverBySystemd)
{
    ASSERT_TRUE(QDir().mkpath(Paths::applicationSupport()));
    const QString handedOver = socketFolder.path() + QStringLiteral("/activated.sock");
    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(handedOver);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listenFd, 16), 0);

    // Variables meant for another process: the helper binds its own socket, as asked.
    const pid_t other = startActivated(listenFd, false, {QStringLiteral("--socket"), socketPath(), QStringLiteral("--group"),
                                                         groupName, QStringLiteral("--idle-exit"), QStringLiteral("30")});
    ASSERT_GT(other, 0);
    for (int i = 0; i < 200 && !QFile::exists(socketPath()); ++i)
        QThread::msleep(50);
    Error error;
    EXPECT_DOUBLE_EQ(call(PrivilegedHelper::kVersionInterfaceOperation, &error).value(PrivilegedHelper::kResultKey).toDouble(), 0.291)
        << error.toLogString().toStdString();
    ::kill(other, SIGTERM);
    waitForExit(other, 10000);

    // Its own: the helper serves descriptor 3 and binds nothing, not even its default socket.
    const QString defaultSocket = Paths::systemRoot() + QStringLiteral("/run/com.vantorel.QAVO-Helper.sock");
    QFile::remove(defaultSocket);
    const pid_t helper = startActivated(listenFd, true, {QStringLiteral("--group"), groupName, QStringLiteral("--idle-exit"),
                                                         QStringLiteral("1")});
    ASSERT_GT(helper, 0);
    XpcConnection connection(handedOver);
    connection.setTimeout(20.0);
    const QVariantMap reply = connection.sendMessageSync({{PrivilegedHelper::kOperationKey, PrivilegedHelper::kMakeQAVOFolderOperation}}, &error);
    const QVariantMap result = reply.value(PrivilegedHelper::kResultKey).toMap();
    EXPECT_EQ(result.value(PrivilegedHelper::kURLKey).toString(), QUrl::fromLocalFile(root()).toString()) << error.toLogString().toStdString();
    EXPECT_TRUE(QFileInfo(root() + QStringLiteral("/Jobs/Pending")).isDir());
    EXPECT_FALSE(QFileInfo::exists(defaultSocket));

    // Idle: it ends in order, and the socket stays with systemd, which starts it again on the next call.
    EXPECT_EQ(waitForExit(helper, 30000), 0);
    EXPECT_TRUE(QFileInfo::exists(handedOver));
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(probe);
    ::close(listenFd);
}

TEST_F(ServiceDelegateTest, HostileMessagesAreRefusedAndTheHelperGoesOn)
{
    ASSERT_TRUE(start(60.0));
    for (const QavoTest::HostilePlist& c : QavoTest::hostilePlists()) {
        // A list that would expand beyond the property-list layer's limits closes the connection;
        // one it can read is a request the helper knows no operation of, and is answered as such.
        const QByteArray body = QavoTest::hostilePlist(c.shape, c.size, "arguments", {{"operation", "whoAmI:"}});
        const QByteArray answer = QavoTest::rawExchange(socketPath(), QavoTest::framed(body));
        EXPECT_EQ(answer.isEmpty(), !c.convertible) << c.name.toStdString();
        EXPECT_EQ(helper.state(), QProcess::Running) << c.name.toStdString();
    }
    Error error;
    EXPECT_EQ(call(PrivilegedHelper::kWhoAmIOperation, &error).value(PrivilegedHelper::kResultKey).toString(),
              QStringLiteral("UID = %1").arg(::getuid()))
        << error.toLogString().toStdString();
}
