// Claims on the jobs of a shared pending folder: one winner per job, and claims that nobody holds
// any more going back to the pending folder (at once for a gone run of this installation, after the
// timeout for another installation whose heartbeat stands still).
#include "QAVO_JobClaims.h"

#include "Defaults.h"
#include "QAVO.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

class JobClaimsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        QAVO_JobClaims::resetForTesting();
        QDir().mkpath(pending());
        QDir().mkpath(QAVO::qavoDirectoryDatabase().toLocalFile());
    }
    void TearDown() override
    {
        Defaults::standard().removeObjectForKey(QAVO_JobClaims::kClaimTimeoutKey);
        QAVO_JobClaims::resetForTesting();
    }
    QString pending() const { return temp.filePath("Pending"); }
    QString bundle(const QString& name) const
    {
        const QString path = QDir(pending()).filePath(name);
        QDir().mkpath(path);
        QFile xml(QDir(path).filePath("job.xml"));
        xml.open(QIODevice::WriteOnly);
        return path;
    }
    QStringList inPending() const { return QDir(pending()).entryList({"*.qavojob"}, QDir::Dirs, QDir::Name); }
    QTemporaryDir temp;
};

} // namespace

TEST_F(JobClaimsTest, EachJobHasOneWinnerAmongRacingClaimants)
{
    QStringList items;
    for (int i = 0; i < 200; ++i)
        items << bundle(QStringLiteral("Order%1.qavojob").arg(i));
    std::atomic<int> won{0}, lost{0};
    std::atomic<bool> otherError{false};
    auto race = [&] {
        for (const QString& item : std::as_const(items)) {
            Error error;
            if (!QAVO_JobClaims::claim(item, &error).isEmpty())
                ++won;
            else if (error.is(Error::kPOSIXDomain, ENOENT))
                ++lost;
            else
                otherError = true;
        }
    };
    std::thread a(race), b(race), c(race);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(won.load(), 200);
    EXPECT_EQ(lost.load(), 400);
    EXPECT_FALSE(otherError.load());
    EXPECT_TRUE(inPending().isEmpty());
    EXPECT_EQ(QDir(QAVO_JobClaims::ownClaimFolder(pending())).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 200);
    EXPECT_EQ(QAVO_JobClaims::held().size(), 200);
    EXPECT_EQ(QAVO_JobClaims::pendingFolderOf(QDir(QAVO_JobClaims::ownClaimFolder(pending())).filePath("Order7.qavojob")),
              QDir::cleanPath(pending()));
}

TEST_F(JobClaimsTest, AClaimIsReleasedBackUnderItsNameOrANumberedOne)
{
    const QString claimed = QAVO_JobClaims::claim(bundle("Back.qavojob"), nullptr);
    ASSERT_FALSE(claimed.isEmpty());
    bundle("Back.qavojob");   // a new order under the same name meanwhile
    Error error;
    const QString released = QAVO_JobClaims::release(claimed, &error);
    EXPECT_EQ(QFileInfo(released).fileName(), "Back_2.qavojob") << error.localizedDescription().toStdString();
    EXPECT_EQ(inPending(), QStringList({"Back.qavojob", "Back_2.qavojob"}));
    EXPECT_TRUE(QAVO_JobClaims::held().isEmpty());
}

// A run of this installation that is gone (here: an earlier run of this process) leaves claims that
// go back at once, with their markers; what it was writing goes.
TEST_F(JobClaimsTest, ClaimsOfAGoneRunOfThisInstallationGoBackAtOnce)
{
    const QString claimed = QAVO_JobClaims::claim(bundle("Orphan.qavojob"), nullptr);
    ASSERT_FALSE(claimed.isEmpty());
    const QString folder = QFileInfo(claimed).path();
    QFile marker(QDir(folder).filePath(".Orphan.qavojob.qavofiled"));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    QFile temporary(QDir(folder).filePath(".x.qavofiled.ABCDEFGHIJKL.tmp"));
    ASSERT_TRUE(temporary.open(QIODevice::WriteOnly));
    temporary.close();

    QAVO_JobClaims::resetForTesting();   // a new run
    const QStringList returned = QAVO_JobClaims::maintain(pending());
    EXPECT_EQ(returned.size(), 1);
    EXPECT_EQ(inPending(), QStringList({"Orphan.qavojob"}));
    EXPECT_TRUE(QFile::exists(QDir(pending()).filePath(".Orphan.qavojob.qavofiled")));
    EXPECT_FALSE(QFileInfo::exists(folder));
}

// A processor of this installation that was killed and not yet reaped (a zombie) is gone too: its
// claims go back, not wait for a parent that may never reap it.
TEST_F(JobClaimsTest, ClaimsOfAKilledButUnreapedProcessorGoBack)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
    ASSERT_TRUE(stat.open(QIODevice::ReadOnly));
    const QByteArray line = stat.readAll();
    const QByteArray started = line.mid(line.lastIndexOf(')') + 2).split(' ').value(19);
    const QString name = QStringLiteral("%1_%2_%3_run").arg(QAVO_JobClaims::installationIdentifier()).arg(child).arg(QString::fromLatin1(started));
    const QString folder = QDir(QAVO_JobClaims::claimsFolder(pending())).filePath(name);
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QDir().rename(bundle("Killed.qavojob"), QDir(folder).filePath("Killed.qavojob")));
    EXPECT_TRUE(QAVO_JobClaims::maintain(pending()).isEmpty()) << "it still runs";
    ::kill(child, SIGKILL);
    ASSERT_TRUE(spinUntil([&] {
        QFile again(QStringLiteral("/proc/%1/stat").arg(child));
        return again.open(QIODevice::ReadOnly) && again.readAll().contains(") Z ");
    }, 5000));
    EXPECT_EQ(QAVO_JobClaims::maintain(pending()).size(), 1);
    EXPECT_EQ(inPending(), QStringList({"Killed.qavojob"}));
    int status = 0;
    ::waitpid(child, &status, 0);
}

// Another installation's claims are left alone while its heartbeat moves, and go back once it has
// stood still for the timeout the operator set.
TEST_F(JobClaimsTest, ClaimsOfAnotherMachineGoBackOnlyAfterItsHeartbeatStoodStillForTheTimeout)
{
    Defaults::standard().setDouble(QAVO_JobClaims::kClaimTimeoutKey, QAVO_JobClaims::kMinimumClaimTimeoutSeconds);
    const QString other = QDir(QAVO_JobClaims::claimsFolder(pending())).filePath("ANOTHERMACHINE000000_4242_99_run");
    ASSERT_TRUE(QDir().mkpath(other));
    ASSERT_TRUE(QDir().rename(bundle("Theirs.qavojob"), QDir(other).filePath("Theirs.qavojob")));

    // Its heartbeat moves: nothing goes back however long it runs.
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 6000) {
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(other).constData(), nullptr, 0), 0);
        EXPECT_TRUE(QAVO_JobClaims::maintain(pending()).isEmpty());
        QThread::msleep(300);
    }
    EXPECT_TRUE(inPending().isEmpty());
    // It stops: back after the timeout, not before.
    QElapsedTimer stood;
    stood.start();
    QStringList returned;
    while (returned.isEmpty() && stood.elapsed() < 20000) {
        returned = QAVO_JobClaims::maintain(pending());
        if (returned.isEmpty())
            QThread::msleep(200);
    }
    EXPECT_GE(stood.elapsed(), qint64(QAVO_JobClaims::kMinimumClaimTimeoutSeconds * 1000) - 300);
    EXPECT_EQ(inPending(), QStringList({"Theirs.qavojob"}));
}

// What this process's own folder holds but it does not hold (its job failed while the share was
// away, and the share came back) goes back; what it holds stays.
TEST_F(JobClaimsTest, WhatTheOwnFolderHoldsUnheldGoesBack)
{
    const QString kept = QAVO_JobClaims::claim(bundle("Kept.qavojob"), nullptr);
    const QString lost = QAVO_JobClaims::claim(bundle("Lost.qavojob"), nullptr);
    ASSERT_FALSE(kept.isEmpty());
    ASSERT_FALSE(lost.isEmpty());
    QAVO_JobClaims::forget(lost);
    EXPECT_EQ(QAVO_JobClaims::maintain(pending()).size(), 1);
    EXPECT_EQ(inPending(), QStringList({"Lost.qavojob"}));
    EXPECT_TRUE(QFileInfo(kept).isDir());
}

TEST_F(JobClaimsTest, TheTimeoutSettingIsHeldToItsBounds)
{
    struct Case { QVariant setting; double seconds; };
    for (const Case& c : {Case{QVariant(), QAVO_JobClaims::kDefaultClaimTimeoutSeconds}, Case{30.0, 30.0},
                          Case{0.5, QAVO_JobClaims::kMinimumClaimTimeoutSeconds}, Case{-3.0, QAVO_JobClaims::kDefaultClaimTimeoutSeconds},
                          Case{QStringLiteral("nonsense"), QAVO_JobClaims::kDefaultClaimTimeoutSeconds}}) {
        if (c.setting.isValid())
            Defaults::standard().setObject(QAVO_JobClaims::kClaimTimeoutKey, c.setting);
        else
            Defaults::standard().removeObjectForKey(QAVO_JobClaims::kClaimTimeoutKey);
        EXPECT_EQ(QAVO_JobClaims::claimTimeoutSeconds(), c.seconds) << c.setting.toString().toStdString();
    }
}
