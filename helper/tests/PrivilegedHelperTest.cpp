// The tree as the helper makes it, on a temporary base: group, modes, and what it refuses.
#include "PrivilegedHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A group the tests may give folders: "users" when this process can chown to it, else its own.
gid_t testGroup()
{
    const group* users = ::getgrnam("users");
    return users && ::geteuid() == 0 ? users->gr_gid : ::getegid();
}

struct stat statOf(const QString& path)
{
    struct stat status {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status;
}

class PrivilegedHelperTest : public ::testing::Test
{
protected:
    QTemporaryDir base;
    QString root() const { return base.path() + QStringLiteral("/Vantorel/QAVO"); }
};

TEST_F(PrivilegedHelperTest, MakesTheTreeWithTheStationGroupAndSharedMode)
{
    const gid_t group = testGroup();
    PrivilegedHelper helper(base.path(), group);
    Error error;
    const QUrl url = helper.makeQAVOFolder(&error);
    EXPECT_FALSE(error) << error.toLogString().toStdString();
    EXPECT_EQ(url, QUrl::fromLocalFile(root()));

    const QStringList shared{QStringLiteral("/.."), QStringLiteral("/.Database"), QStringLiteral("/Jobs/Completed"),
                             QStringLiteral("/Jobs/Failed"), QStringLiteral("/Jobs/Pending"), QStringLiteral("/Graphics"),
                             QStringLiteral("/Templates"), QStringLiteral("/Packages"), QStringLiteral("/Outputs"),
                             QStringLiteral("/Nodes")};
    for (const QString& name : shared) {
        const struct stat status = statOf(QDir::cleanPath(root() + name));
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << name.toStdString();
        EXPECT_EQ(status.st_mode & 07777, 02775u) << name.toStdString();
        EXPECT_EQ(status.st_gid, group) << name.toStdString();
        if (::geteuid() == 0) {
            EXPECT_EQ(status.st_uid, 0u) << name.toStdString();
        }
    }
    // Intermediate folders are readable by all but not opened to the group.
    for (const QString& name : {QString(), QStringLiteral("/Jobs")})
        EXPECT_EQ(statOf(root() + name).st_mode & 07777, 0755u) << name.toStdString();
    // A second make finds everything in place.
    EXPECT_EQ(helper.makeQAVOFolder(&error), url);
    EXPECT_FALSE(error);
}

TEST_F(PrivilegedHelperTest, RefusesASymlinkAndLeavesItsTargetUntouched)
{
    QTemporaryDir target;
    ::chmod(QFile::encodeName(target.path()).constData(), 0700);
    const struct stat before = statOf(target.path());
    // The link at each depth of the tree: the maker's folder, the root, a first folder, a later one.
    for (const QString& linked : {QStringLiteral("Vantorel"), QStringLiteral("Vantorel/QAVO"),
                                  QStringLiteral("Vantorel/QAVO/.Database"), QStringLiteral("Vantorel/QAVO/Graphics")}) {
        QTemporaryDir fresh;
        const QString link = fresh.path() + QLatin1Char('/') + linked;
        QDir().mkpath(QFileInfo(link).absolutePath());
        ASSERT_TRUE(QFile::link(target.path(), link));
        PrivilegedHelper helper(fresh.path(), testGroup());
        Error error;
        const QUrl url = helper.makeQAVOFolder(&error);
        EXPECT_TRUE(error.is(Error::kPOSIXDomain, ELOOP)) << linked.toStdString() << error.toLogString().toStdString();
        // A failure among the later folders still answers the root; the first ones answer none.
        EXPECT_EQ(url.isEmpty(), !linked.endsWith(QStringLiteral("Graphics"))) << linked.toStdString();
        const struct stat after = statOf(target.path());
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_TRUE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
}

TEST_F(PrivilegedHelperTest, AnItemThatIsNotAFolderIsAnError)
{
    struct Case
    {
        QString file;
        bool answersRoot;
    };
    for (const Case& c : {Case{QStringLiteral(".Database"), false}, Case{QStringLiteral("Jobs"), false},
                          Case{QStringLiteral("Nodes"), true}}) {
        QTemporaryDir fresh;
        const QString path = fresh.path() + QStringLiteral("/Vantorel/QAVO/") + c.file;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        PrivilegedHelper helper(fresh.path(), testGroup());
        Error error;
        const QUrl url = helper.makeQAVOFolder(&error);
        EXPECT_TRUE(error.is(Error::kPOSIXDomain, ENOTDIR)) << c.file.toStdString();
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("Existing object not a directory"));
        EXPECT_EQ(!url.isEmpty(), c.answersRoot) << c.file.toStdString();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "keep");
    }
}

// The station's data root in the shared folder: nothing else makes it on a real system.
TEST_F(PrivilegedHelperTest, MakesTheSharedDataRootWithTheStationGroup)
{
    const gid_t group = testGroup();
    QTemporaryDir system;
    const QString shared = system.path() + QStringLiteral("/Shared");
    PrivilegedHelper helper(base.path(), group, shared);
    Error error;
    EXPECT_EQ(helper.makeQAVOFolder(&error), QUrl::fromLocalFile(root()));
    EXPECT_FALSE(error) << error.toLogString().toStdString();
    // The station's default main images folder lies beside the data root, shared the same way.
    for (const QString& name : {QString(), QStringLiteral("/Vantorel"), QStringLiteral("/Vantorel/QAVO"),
                                QStringLiteral("/Vantorel/Main Images")}) {
        const struct stat status = statOf(shared + name);
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << name.toStdString();
        EXPECT_EQ(status.st_mode & 07777, 02775u) << name.toStdString();
        EXPECT_EQ(status.st_gid, group) << name.toStdString();
    }
    EXPECT_EQ(helper.makeSharedDataRoot(&error), QUrl::fromLocalFile(shared + QStringLiteral("/Vantorel/QAVO")));

    // Something else in its place is reported, and the data root still stands.
    QTemporaryDir blocked;
    const QString blockedShared = blocked.path() + QStringLiteral("/Shared");
    QDir().mkpath(blockedShared + QStringLiteral("/Vantorel"));
    QFile file(blockedShared + QStringLiteral("/Vantorel/Main Images"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    PrivilegedHelper blockedHelper(base.path(), group, blockedShared);
    EXPECT_EQ(blockedHelper.makeQAVOFolder(&error), QUrl::fromLocalFile(root()));
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, ENOTDIR)) << error.toLogString().toStdString();
    EXPECT_TRUE(QFileInfo(blockedShared + QStringLiteral("/Vantorel/QAVO")).isDir());
    EXPECT_TRUE(QFileInfo(file.fileName()).isFile());

    // A link anywhere on the way is refused and its target left as it was; the tree under the
    // application-support folder is made all the same.
    QTemporaryDir target;
    ::chmod(QFile::encodeName(target.path()).constData(), 0700);
    const struct stat before = statOf(target.path());
    for (const QString& linked : {QStringLiteral("Shared"), QStringLiteral("Shared/Vantorel"), QStringLiteral("Shared/Vantorel/QAVO")}) {
        QTemporaryDir fresh;
        QTemporaryDir freshBase;
        const QString link = fresh.path() + QLatin1Char('/') + linked;
        QDir().mkpath(QFileInfo(link).absolutePath());
        ASSERT_TRUE(QFile::link(target.path(), link));
        PrivilegedHelper linkedHelper(freshBase.path(), group, fresh.path() + QStringLiteral("/Shared"));
        EXPECT_TRUE(linkedHelper.makeSharedDataRoot(&error).isEmpty());
        EXPECT_TRUE(error.is(Error::kPOSIXDomain, ELOOP)) << linked.toStdString() << error.toLogString().toStdString();
        EXPECT_FALSE(linkedHelper.makeQAVOFolder(&error).isEmpty());
        EXPECT_TRUE(error.is(Error::kPOSIXDomain, ELOOP)) << linked.toStdString();
        EXPECT_TRUE(QFileInfo(freshBase.path() + QStringLiteral("/Vantorel/QAVO/Nodes")).isDir());
        const struct stat after = statOf(target.path());
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_TRUE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
}

TEST(PrivilegedHelperErrors, TravelAsMaps)
{
    const Error error(Error::kPOSIXDomain, ENOTDIR, QStringLiteral("Existing object not a directory"));
    const Error back = PrivilegedHelper::errorFromMap(PrivilegedHelper::errorToMap(error));
    EXPECT_TRUE(back.is(Error::kPOSIXDomain, ENOTDIR));
    EXPECT_EQ(back.localizedDescription(), error.localizedDescription());
    EXPECT_FALSE(PrivilegedHelper::errorFromMap({}));
    EXPECT_EQ(PrivilegedHelper::whoAmI(), QStringLiteral("UID = %1").arg(::getuid()));
}

} // namespace
