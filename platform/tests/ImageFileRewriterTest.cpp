/*
 * Runs ImageFileRewriter on real files in a temporary folder and checks contents, inodes and the
 * full folder listing, hidden names included. A rewrite hands the current bytes to a callback,
 * which returns the new bytes as a list of pieces; writing without replacing asks a callback for
 * another name while the wanted one is taken. The lock tests depend on order: one holder must have
 * its flock before the other side starts, and /proc/locks or a held descriptor makes that certain
 * without guessing at timing.
 */
#include "ImageFileRewriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ino_t inode(const QString& path)
{
    // A failed stat gives 0, so a missing file compares as a different inode and not as an error.
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// True once /proc/locks shows a writer waiting for a flock on the inode.
bool someoneWaitsFor(ino_t node)
{
    // A line of /proc/locks ends in device, inode and range, as in "08:01:5678 0 EOF". The leading
    // colon keeps inode 5678 from matching 15678; the device is not compared.
    const QString suffix = QStringLiteral(":%1 0 EOF").arg(node);
    // 1000 tries 10 ms apart give up after roughly ten seconds, so a writer that does not block
    // fails the test instead of hanging it.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QStringList lines = QString::fromLatin1(readFile(QStringLiteral("/proc/locks"))).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            // The arrow marks a request that is still blocked; the holder's own line has none.
            if (line.contains(QLatin1String("-> FLOCK")) && line.endsWith(suffix))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class ImageFileRewriterTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_path = m_dir.filePath(QStringLiteral("photo.jpg"));
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("original");
        file.close();
        // An explicit chmod does not depend on the umask, and 0640 differs from the usual 0644, so
        // a replacement made with default permissions would be noticed.
        ASSERT_EQ(::chmod(QFile::encodeName(m_path).constData(), 0640), 0);
    }

    QStringList entries() const
    {
        // Copies being written have names starting with a dot, so without QDir::Hidden a forgotten
        // one would go unseen. The tests compare whole lists and rely on QDir's default sorting by
        // name.
        return QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    QTemporaryDir m_dir;
    QString m_path;
};

TEST_F(ImageFileRewriterTest, ReplacesTheFileKeepingItsPermissions)
{
    const ino_t before = inode(m_path);
    Error error;
    ASSERT_TRUE(ImageFileRewriter::rewrite(m_path, {}, false,
        [](const QByteArray& current, QByteArrayList* replacement, Error*) {
            *replacement = {current, QByteArrayLiteral(" and more")};
            return true;
        }, &error));
    EXPECT_EQ(readFile(m_path), QByteArray("original and more"));
    // A new inode shows that another file took over the name; the bytes were not written into the
    // old one.
    EXPECT_NE(inode(m_path), before);
    // This is 0640 in Qt's terms: for a file of the running user, Qt reports the owner's rights a
    // second time as the User flags.
    EXPECT_EQ(QFileInfo(m_path).permissions(),
              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
    EXPECT_EQ(entries(), QStringList{QStringLiteral("photo.jpg")});
}

TEST_F(ImageFileRewriterTest, FailedOrEmptyTransformLeavesTheFile)
{
    const ino_t before = inode(m_path);
    Error error;
    // The callback's own domain and code must reach the caller unchanged, with the file untouched.
    EXPECT_FALSE(ImageFileRewriter::rewrite(m_path, {}, true,
        [](const QByteArray&, QByteArrayList*, Error* e) { return fail(e, QStringLiteral("test"), 7); }, &error));
    EXPECT_TRUE(error.is(QStringLiteral("test"), 7));
    // Returning true with no pieces means there is nothing to change: the call succeeds and even
    // the inode stays, so an empty list does not truncate the file.
    EXPECT_TRUE(ImageFileRewriter::rewrite(m_path, {}, true,
        [](const QByteArray&, QByteArrayList*, Error*) { return true; }));
    EXPECT_EQ(inode(m_path), before);
    EXPECT_EQ(readFile(m_path), QByteArray("original"));
    EXPECT_EQ(entries(), QStringList{QStringLiteral("photo.jpg")});

    // Rewriting needs an existing file; a missing one is reported as ENOENT, not created.
    EXPECT_FALSE(ImageFileRewriter::rewrite(m_dir.filePath(QStringLiteral("missing.jpg")), {}, true,
        [](const QByteArray&, QByteArrayList*, Error*) { return true; }, &error));
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, ENOENT));
}

// A writer that waited for the lock while another replaced the file reads the new file, not the
// inode it first opened.
TEST_F(ImageFileRewriterTest, WaitingWriterReadsWhatTheFirstWrote)
{
    // The two promises fix the order: `inside` tells that the first writer is in its callback and
    // so holds the lock, and `release` keeps it there until the second writer is seen waiting.
    std::promise<void> inside;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread first([&] {
        ImageFileRewriter::rewrite(m_path, {}, false,
            [&](const QByteArray& current, QByteArrayList* replacement, Error*) {
                inside.set_value();
                released.wait();
                *replacement = {current + " first"};
                return true;
            });
    });
    inside.get_future().wait();
    // The inode has to be read while the first writer is held back, because its replacement gives
    // the path a new one and the waiter is queued on the old one.
    const ino_t locked = inode(m_path);
    QByteArray seenBySecond;
    std::thread second([&] {
        ImageFileRewriter::rewrite(m_path, {}, false,
            [&](const QByteArray& current, QByteArrayList* replacement, Error*) {
                seenBySecond = current;
                *replacement = {current + " second"};
                return true;
            });
    });
    // The result is only stored here. A fatal assertion would leave the test with both threads
    // joinable, which ends the process, and with the first one still waiting for `release`.
    const bool waited = someoneWaitsFor(locked);
    release.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(waited);
    // Had the second writer used the file it first opened, it would have seen "original", and the
    // final content would have lost " first".
    EXPECT_EQ(seenBySecond, QByteArray("original first"));
    EXPECT_EQ(readFile(m_path), QByteArray("original first second"));
}

TEST_F(ImageFileRewriterTest, WritingWithoutReplacingTakesTheNextFreeName)
{
    // "photo.jpg" is there, and so is the first name the giver offers after it: neither is touched.
    const QString taken = m_dir.filePath(QStringLiteral("photo-a.jpg"));
    QFile other(taken);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("other");
    other.close();
    QStringList offered;
    // The giver receives the path found taken and returns the next to try: photo.jpg leads to
    // photo-a.jpg, and that one, also taken, to photo-b.jpg.
    const auto next = [&](const QString& path) {
        offered.append(QFileInfo(path).fileName());
        return m_dir.filePath(offered.size() == 1 ? QStringLiteral("photo-a.jpg") : QStringLiteral("photo-b.jpg"));
    };
    Error error;
    const QString written = ImageFileRewriter::writeWithoutReplacing(m_path, {"new ", "bytes"}, next, 0644, &error);
    EXPECT_EQ(QFileInfo(written).fileName(), QStringLiteral("photo-b.jpg")) << error.toLogString().toStdString();
    EXPECT_EQ(offered, QStringList({QStringLiteral("photo.jpg"), QStringLiteral("photo-a.jpg")}));
    EXPECT_EQ(readFile(m_path), QByteArray("original"));
    EXPECT_EQ(readFile(taken), QByteArray("other"));
    EXPECT_EQ(readFile(written), QByteArray("new bytes"));
    EXPECT_EQ(entries().size(), 3);   // no temporary copy left behind

    // A free name is taken as it is; a giver that runs out leaves nothing behind.
    const QString fresh = m_dir.filePath(QStringLiteral("fresh.jpg"));
    EXPECT_EQ(ImageFileRewriter::writeWithoutReplacing(fresh, {"x"}, next), fresh);
    // An empty name ends the search, and the error is the EEXIST of the name that was taken.
    EXPECT_TRUE(ImageFileRewriter::writeWithoutReplacing(m_path, {"y"}, [](const QString&) { return QString(); }, 0644, &error).isEmpty());
    EXPECT_EQ(error.code(), EEXIST);
    // The photo, photo-a, photo-b and fresh: the attempt that ran out of names added nothing.
    EXPECT_EQ(entries().size(), 4);

    // A clean-up of leftover copies while the name is being found leaves the copy being written.
    const auto cleaningNext = [&](const QString&) {
        // A count of 0 shows that the copy in progress was passed over; had it been removed, there
        // would be nothing left to put under photo-c.jpg.
        EXPECT_EQ(ImageFileRewriter::removeLeftoverCopiesInFolder(m_dir.path()), 0);
        return m_dir.filePath(QStringLiteral("photo-c.jpg"));
    };
    const QString cleaned = ImageFileRewriter::writeWithoutReplacing(m_path, {"z"}, cleaningNext, 0644, &error);
    EXPECT_EQ(QFileInfo(cleaned).fileName(), QStringLiteral("photo-c.jpg")) << error.toLogString().toStdString();
    EXPECT_EQ(readFile(cleaned), QByteArray("z"));
    EXPECT_EQ(entries().size(), 5);
}

// What killed writes leave behind goes, unless a writer is still at work on it.
TEST_F(ImageFileRewriterTest, LeftoverCopiesGoWhenTheFileIsWrittenOrItsFolderListed)
{
    const auto make = [this](const QString& name) {
        QFile file(m_dir.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    };
    // The names vary one condition at a time: a copy is a dot, the file's name, a dot and six
    // characters. "long777" has seven, notes.txt is not a picture, and gone.jpg does not exist.
    for (const char* name : {".photo.jpg.AbC123", ".photo.jpg.Held99", ".photo.jpg.long777", ".notes.txt.aaaaaa",
                             ".gone.jpg.Zz9Zz9", "notes.txt", "second.png", ".second.png.q1W2e3"})
        make(QString::fromLatin1(name));
    // A writer at work holds its copy locked.
    const int held = ::open(QFile::encodeName(m_dir.filePath(QStringLiteral(".photo.jpg.Held99"))).constData(), O_RDONLY);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, so this one also blocks a separate open of the
    // same file within this process.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(ImageFileRewriter::rewrite(m_path, {}, false,
        [](const QByteArray& current, QByteArrayList* replacement, Error*) {
            *replacement = {current + " again"};
            return true;
        }));
    EXPECT_EQ(readFile(m_path), QByteArray("original again"));
    // Only .photo.jpg.AbC123 is gone. The rewrite clears copies of the file it writes, so the one
    // of second.png stays until the folder is cleaned.
    EXPECT_EQ(entries(), QStringList({".gone.jpg.Zz9Zz9", ".notes.txt.aaaaaa", ".photo.jpg.Held99", ".photo.jpg.long777",
                                      ".second.png.q1W2e3", "notes.txt", "photo.jpg", "second.png"}));

    // Listed while still held: only the other photo's copy goes.
    EXPECT_EQ(ImageFileRewriter::removeLeftoverCopiesInFolder(m_dir.path()), 1);
    ::close(held);
    // Once nobody holds it, the photo's copy goes too; copies of no photo are not ours.
    EXPECT_EQ(ImageFileRewriter::removeLeftoverCopiesInFolder(m_dir.path()), 1);
    EXPECT_EQ(entries(), QStringList({".gone.jpg.Zz9Zz9", ".notes.txt.aaaaaa", ".photo.jpg.long777", "notes.txt",
                                      "photo.jpg", "second.png"}));
}

} // namespace
