// The application's link to the real, staged helper on the test's temporary root.
#include "PrivilegedHelperProtocol.h"

#include "Error.h"
#include "Paths.h"
#include "TimeScale.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs a helper process per test that needs one and drives it through the same static calls the
// application uses. A test prepares the folder tree first, then calls start(), then makes its
// requests.
class PrivilegedHelperProtocolTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The helper goes first, so that it can't recreate anything while the socket and tree are
        // removed.
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished(scaledTimeoutMs(5000));
        }
        // A killed process gets no chance to remove its socket file. Left behind, it would make
        // the next start() believe that its helper is already listening.
        QFile::remove(PrivilegedHelperProtocol::socketPath());
        // The program's other tests share the system root: leave no tree and no planted link.
        QDir(Paths::applicationSupport() + QStringLiteral("/Vantorel")).removeRecursively();
    }

    // Returns true once the socket file exists, which stands for readiness. It polls up to 200
    // times at 50 ms, about 10 seconds, after the process itself has started.
    bool start(const QString& group)
    {
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Requests come over the socket here; off the shared test bus, no other test's
        // notifications reach this helper.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        helper.setProcessEnvironment(environment);
        helper.start(Paths::libexecFolder() + QStringLiteral("/QAVO-Helper"),
                     {QStringLiteral("--group"), group, QStringLiteral("--idle-exit"), QStringLiteral("30")});
        if (!helper.waitForStarted(scaledTimeoutMs(10000)))
            return false;
        for (int i = 0; i < 200 && !QFile::exists(PrivilegedHelperProtocol::socketPath()); ++i)
            QThread::msleep(50);
        return QFile::exists(PrivilegedHelperProtocol::socketPath());
    }

    // Turns the asynchronous call into a blocking one. The reply runs on another thread, on the
    // default global queue, and the promise keeps its value even if it arrives before get_future()
    // is called.
    std::pair<QUrl, Error> makeTree()
    {
        std::promise<std::pair<QUrl, Error>> done;
        PrivilegedHelperProtocol::makeQAVOFolderWithReply(
            [&done](const QUrl& url, const Error& error) { done.set_value({url, error}); });
        auto future = done.get_future();
        // The 60 seconds lie well above the 20 of kReplyTimeout, so a silent helper shows up as an
        // error in the reply and not as a failed wait.
        EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        return future.get();
    }

    QProcess helper;
};

TEST_F(PrivilegedHelperProtocolTest, TheHelperMakesTheTreeForTheStationGroup)
{
    const group* users = ::getgrnam("users");
    // Only root may give files to a group it doesn't belong to. As root the test can therefore use
    // a group other than its own; an ordinary user has to take its own effective group.
    const QString groupName = users && ::geteuid() == 0 ? QStringLiteral("users")
                                                        : QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name);
    const gid_t groupId = ::getgrnam(groupName.toLocal8Bit().constData())->gr_gid;
    ASSERT_TRUE(QDir().mkpath(Paths::applicationSupport()));
    // Starts without a tree, so the folders checked below must be the helper's work.
    QDir(Paths::applicationSupport() + QStringLiteral("/Vantorel")).removeRecursively();
    ASSERT_TRUE(start(groupName));

    std::promise<std::pair<double, Error>> version;
    PrivilegedHelperProtocol::versionInterface([&version](double value, const Error& error) { version.set_value({value, error}); });
    const auto [number, versionError] = version.get_future().get();
    EXPECT_FALSE(versionError) << versionError.toLogString().toStdString();
    EXPECT_GE(number, PrivilegedHelperProtocol::kRequiredVersion);

    const QString root = Paths::applicationSupport() + QStringLiteral("/Vantorel/QAVO");
    const auto [url, error] = makeTree();
    EXPECT_FALSE(error) << error.toLogString().toStdString();
    EXPECT_EQ(url, QUrl::fromLocalFile(root));
    for (const QString& name : {QStringLiteral("/.Database"), QStringLiteral("/Jobs/Completed"), QStringLiteral("/Nodes")}) {
        struct stat status {};
        // lstat() doesn't follow links, so a symbolic link in place of a folder would show its own
        // mode and fail the check.
        ASSERT_EQ(::lstat(QFile::encodeName(root + name).constData(), &status), 0) << name.toStdString();
        // The mask drops the file type and keeps the permission bits. 02775 is full access for
        // owner and group, read and search for others, plus the set-group-ID bit, by which new
        // entries inherit the folder's group.
        EXPECT_EQ(status.st_mode & 07777, 02775u) << name.toStdString();
        EXPECT_EQ(status.st_gid, groupId) << name.toStdString();
    }
}

TEST_F(PrivilegedHelperProtocolTest, ASymlinkedFolderIsRefusedAndItsTargetUntouched)
{
    const QString group = QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name);
    const QString maker = Paths::applicationSupport() + QStringLiteral("/Vantorel");
    QDir(maker).removeRecursively();
    // The parents are real folders, so the link planted below is the only irregular thing the
    // helper meets.
    ASSERT_TRUE(QDir().mkpath(maker + QStringLiteral("/QAVO")));
    QTemporaryDir target;
    ::chmod(QFile::encodeName(target.path()).constData(), 0700);
    ASSERT_TRUE(QFile::link(target.path(), maker + QStringLiteral("/QAVO/.Database")));
    ASSERT_TRUE(start(group));

    const auto [url, error] = makeTree();
    EXPECT_TRUE(url.isEmpty());
    // The helper's error crosses the socket as domain, code and description, and
    // folderFromResult() rebuilds it; domain and code must survive that trip for this to match.
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, ELOOP)) << error.toLogString().toStdString();
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(target.path()).constData(), &status), 0);
    // Mode 0700 was set before the helper ran; 02775 here would mean that it had followed the
    // link.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // Hidden entries are listed too, because a folder made through the link could have a name with
    // a leading dot, as .Database has.
    EXPECT_TRUE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

TEST_F(PrivilegedHelperProtocolTest, NoHelperGivesAnError)
{
    // With no socket file the connection can't be made, and the reply must still arrive, carrying
    // the error.
    QFile::remove(PrivilegedHelperProtocol::socketPath());
    const auto [url, error] = makeTree();
    EXPECT_TRUE(url.isEmpty());
    EXPECT_TRUE(error);
}

} // namespace
