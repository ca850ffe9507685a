// Files made in folders other users write never follow a link planted at any name, and files read
// there are read only when they are regular files, without waiting on a FIFO.
#include "SharedFolderFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

TEST(SharedFolderFile, ReplacesALinkAtTheNameInsteadOfFollowingIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString target = folder.filePath(QStringLiteral("settings.plist"));
    write(target, "station settings");
    const QString planted = folder.filePath(QStringLiteral("record.plist"));
    ASSERT_TRUE(QFile::link(target, planted));

    Error error;
    ASSERT_TRUE(SharedFolderFile::writeFile(planted, "record", &error)) << error.localizedDescription().toStdString();
    EXPECT_EQ(contents(target), QByteArray("station settings"));
    EXPECT_FALSE(QFileInfo(planted).isSymLink());
    EXPECT_EQ(contents(planted), QByteArray("record"));
    // No temporary file is left behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

TEST(SharedFolderFile, WithoutReplacingKeepsWhatIsThereAndTheFileForAnotherName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString taken = folder.filePath(QStringLiteral("K_0001.jpg"));
    write(taken, "first");
    SharedFolderFile file;
    Error error;
    ASSERT_TRUE(file.create(taken, &error, 0644, QStringLiteral(".qavo-intake.K.jpg."), QStringLiteral(".part")));
    EXPECT_TRUE(QFileInfo(file.temporaryPath()).fileName().startsWith(QLatin1String(".qavo-intake.K.jpg.")));
    EXPECT_TRUE(file.temporaryPath().endsWith(QLatin1String(".part")));
    ASSERT_TRUE(file.write("second", &error));
    EXPECT_FALSE(file.commit(SharedFolderFile::Commit::WithoutReplacing, &error));
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, EEXIST)) << error.toLogString().toStdString();
    EXPECT_EQ(contents(taken), QByteArray("first"));
    // A dangling link counts as a taken name too.
    const QString dangling = folder.filePath(QStringLiteral("K_0002.jpg"));
    ASSERT_TRUE(QFile::link(folder.filePath(QStringLiteral("elsewhere.jpg")), dangling));
    EXPECT_FALSE(file.commitAs(dangling, SharedFolderFile::Commit::WithoutReplacing, &error));
    EXPECT_FALSE(QFileInfo::exists(folder.filePath(QStringLiteral("elsewhere.jpg"))));
    const QString free = folder.filePath(QStringLiteral("K_0003.jpg"));
    ASSERT_TRUE(file.commitAs(free, SharedFolderFile::Commit::WithoutReplacing, &error)) << error.toLogString().toStdString();
    EXPECT_EQ(contents(free), QByteArray("second"));
}

TEST(SharedFolderFile, AFileNeverCommittedIsRemoved)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QString temporary;
    {
        SharedFolderFile file;
        ASSERT_TRUE(file.create(folder.filePath(QStringLiteral("x.claim")), nullptr));
        temporary = file.temporaryPath();
        EXPECT_TRUE(QFileInfo::exists(temporary));
    }
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

TEST(SharedFolderFile, ReadsOnlyRegularFilesAndNeverWaits)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString photo = folder.filePath(QStringLiteral("photo.jpg"));
    write(photo, "0123456789");
    const QString link = folder.filePath(QStringLiteral("link.jpg"));
    ASSERT_TRUE(QFile::link(photo, link));
    const QString fifo = folder.filePath(QStringLiteral("fifo.jpg"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    Error error;
    EXPECT_EQ(SharedFolderFile::readFile(photo, 10, &error), QByteArray("0123456789"));
    struct Refused
    {
        QString path;
        qint64 maxBytes;
    };
    for (const Refused& refused : {Refused{link, 100}, Refused{fifo, 100}, Refused{folder.path(), 100}, Refused{photo, 9},
                                   Refused{folder.filePath(QStringLiteral("missing.jpg")), 100}}) {
        error = Error();
        EXPECT_TRUE(SharedFolderFile::readFile(refused.path, refused.maxBytes, &error).isNull()) << refused.path.toStdString();
        EXPECT_FALSE(error.isNull()) << refused.path.toStdString();
    }
    struct stat info {};
    const int fd = SharedFolderFile::openForReading(photo, nullptr, &info);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(info.st_size, 10);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
}

} // namespace
