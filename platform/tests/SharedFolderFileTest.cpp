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
#include <sys/wait.h>
#include <ctime>
#include <unistd.h>

namespace {

// Yields a marker text when the file can't be opened, so a missing or unreadable file shows up as
// a mismatch in EXPECT_EQ and can't pass for an empty one.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// A failed ASSERT returns only from this helper; the calling test records the failure and carries
// on.
void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The target and the planted link lie in the same folder, so after writeFile both can be checked:
// the target keeps its bytes, and the name becomes a regular file holding the new ones.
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

// Walks one temporary through three commits: a taken name, a dangling link, then a free name. The
// bytes are written once, so a refused commit has to leave the temporary whole and the object
// ready for commitAs.
TEST(SharedFolderFile, WithoutReplacingKeepsWhatIsThereAndTheFileForAnotherName)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString taken = folder.filePath(QStringLiteral("K_0001.jpg"));
    write(taken, "first");
    SharedFolderFile file;
    Error error;
    // The last two arguments replace the usual start and end of the temporary's name; the two
    // checks below look for exactly these.
    ASSERT_TRUE(file.create(taken, &error, 0644, QStringLiteral(".qavo-intake.K.jpg."), QStringLiteral(".part")));
    EXPECT_TRUE(QFileInfo(file.temporaryPath()).fileName().startsWith(QLatin1String(".qavo-intake.K.jpg.")));
    EXPECT_TRUE(file.temporaryPath().endsWith(QLatin1String(".part")));
    ASSERT_TRUE(file.write("second", &error));
    EXPECT_FALSE(file.commit(SharedFolderFile::Commit::WithoutReplacing, &error));
    // Callers can tell a taken name from other failures by this code, and go on to try the next
    // name.
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, EEXIST)) << error.toLogString().toStdString();
    EXPECT_EQ(contents(taken), QByteArray("first"));
    // A dangling link counts as a taken name too.
    const QString dangling = folder.filePath(QStringLiteral("K_0002.jpg"));
    // The link's target is never made, so a plain existence check, which follows links, would call
    // this name free. If the commit had followed the link, elsewhere.jpg would now exist.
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
        // The inner block ends the object's life before the folder is looked at; its destructor is
        // what removes the uncommitted temporary. The path is copied out first because the object
        // is gone by then.
        SharedFolderFile file;
        ASSERT_TRUE(file.create(folder.filePath(QStringLiteral("x.claim")), nullptr));
        temporary = file.temporaryPath();
        EXPECT_TRUE(QFileInfo::exists(temporary));
    }
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

// The FIFO has no writer, so a plain blocking open for reading would hang the test instead of
// failing it.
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
    // The limit is inclusive: ten bytes pass with a limit of 10, and the same file is refused
    // below with a limit of 9.
    EXPECT_EQ(SharedFolderFile::readFile(photo, 10, &error), QByteArray("0123456789"));
    struct Refused
    {
        QString path;
        qint64 maxBytes;
    };
    // Only the photo case is about size. The link points at a good ten-byte photo and has a limit
    // of 100, so it can be refused only for being a link.
    for (const Refused& refused : {Refused{link, 100}, Refused{fifo, 100}, Refused{folder.path(), 100}, Refused{photo, 9},
                                   Refused{folder.filePath(QStringLiteral("missing.jpg")), 100}}) {
        // Cleared for each case, so that an error left by the previous one can't satisfy the check
        // below.
        error = Error();
        EXPECT_TRUE(SharedFolderFile::readFile(refused.path, refused.maxBytes, &error).isNull()) << refused.path.toStdString();
        EXPECT_FALSE(error.isNull()) << refused.path.toStdString();
    }
    struct stat info {};
    const int fd = SharedFolderFile::openForReading(photo, nullptr, &info);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(info.st_size, 10);
    // The descriptor handed back must be in blocking mode, whatever flags were used to open it
    // without waiting on a FIFO.
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ::close(fd);
}

// A process killed between the write and the rename leaves its temporary behind. At start what this
// user left is removed once its write is surely over (its process is gone, or it was written on
// another boot or machine and nothing touched it for an hour); live writes, other users' files,
// links and other names stay.
TEST(SharedFolderFile, StaleTemporariesOfThisUserAreRemovedAndNothingElse)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The tag has the form boot-pid; the part before the first dash is joined with other pids
    // below to pose as other writers on this boot.
    const QString boot = SharedFolderFile::writerTag().section(u'-', 0, 0);
    // A pid that surely ran and ended: a child that exited.
    const pid_t child = ::fork();
    // _exit ends the child at once, without running the test program's exit handlers or flushing
    // its copied output buffers a second time.
    if (child == 0)
        ::_exit(0);
    // Waiting reaps the child. Until then its pid would still belong to a zombie and could look
    // like a live process.
    int status = 0;
    ::waitpid(child, &status, 0);
    // Makes a file and sets its access and modification times back by the given seconds. It uses
    // EXPECT because ASSERT needs a function returning void, and this one returns the path.
    const auto make = [&](const QString& name, qint64 ageSeconds) {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("part");
        file.close();
        const struct timespec times[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        return path;
    };
    // Only five seconds old, so it can't go by age: the dead pid on the current boot is what
    // condemns it.
    const QString deadWriter = make(QStringLiteral(".photo.jpg.AbCdEfGhIjKl.%1-%2.tmp").arg(boot).arg(child), 5);
    const QString liveWriter = make(QStringLiteral(".photo.jpg.AbCdEfGhIjKm.%1-%2.tmp").arg(boot).arg(::getpid()), 5);
    // Pid 12 of another boot says nothing about processes here, so age decides: twice the limit is
    // removed, five seconds is kept.
    const QString otherBootOld = make(QStringLiteral(".rec.plist.AbCdEfGhIjKn.0badf00d-12.tmp"), 2 * SharedFolderFile::kStaleTemporarySeconds);
    const QString otherBootFresh = make(QStringLiteral(".rec.plist.AbCdEfGhIjKo.0badf00d-12.tmp"), 5);
    // A name without a writer tag gives no process to ask about, so it too is judged by age.
    const QString legacyOld = make(QStringLiteral(".rec.plist.AbCdEfGhIjKp.tmp"), 2 * SharedFolderFile::kStaleTemporarySeconds);
    // Old enough to go, but without the leading dot and the random part it isn't a temporary's
    // name, so it stays.
    const QString otherName = make(QStringLiteral("photo.jpg.tmp"), 2 * SharedFolderFile::kStaleTemporarySeconds);
    const QString othersFile = make(QStringLiteral(".x.jpg.AbCdEfGhIjKq.%1-%2.tmp").arg(boot).arg(child), 5);
    // Same dead writer as the first file, so the owner is the only thing that spares it. Giving a
    // file away takes privilege, so this test has to run as a user allowed to do that.
    ASSERT_EQ(::chown(QFile::encodeName(othersFile).constData(), 65534, 65534), 0);
    // The name alone would mark it as a dead writer's; it stays because it is a link.
    const QString link = folder.filePath(QStringLiteral(".y.jpg.AbCdEfGhIjKr.%1-%2.tmp").arg(boot).arg(child));
    ASSERT_TRUE(QFile::link(otherName, link));

    // The count covers the dead writer, the old one of another boot and the old untagged one.
    EXPECT_EQ(SharedFolderFile::removeStaleTemporaries(folder.path()), 3);
    for (const QString& gone : {deadWriter, otherBootOld, legacyOld})
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    for (const QString& kept : {liveWriter, otherBootFresh, otherName, othersFile})
        EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    // What the writer makes is named for it.
    SharedFolderFile file;
    ASSERT_TRUE(file.create(folder.filePath(QStringLiteral("final.jpg")), nullptr));
    // Ties the names made up above to the real ones: if the writer's naming changes, this fails
    // and the patterns in this test need the same change.
    EXPECT_TRUE(QFileInfo(file.temporaryPath()).fileName().endsWith(u'.' + SharedFolderFile::writerTag() + QStringLiteral(".tmp")));
}

} // namespace
