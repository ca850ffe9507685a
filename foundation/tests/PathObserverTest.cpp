/*
 * Runs file watches against real files in temporary directories. Handlers arrive on dispatch queue
 * threads, so each test hands the observer a Recorder, changes the file, and polls the recorder
 * with spinUntil before it judges what came in. Where nothing should arrive, a test waits a fixed
 * time or uses another observer's call as its signal. The count of kernel watches comes from
 * /proc, which shows whether observers share a watch and give it up.
 */
#include "PathObserver.h"

#include "MRVKLN_Extras_NSURL.h"

#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Calls seen by one observer, collected from whatever thread the queue runs them on.
struct Recorder
{
    // Guards calls, which queue threads append to while the test thread reads.
    QMutex mutex;
    QList<quint64> calls;

    PathObserver::Handler handler()
    {
        // The handler holds a bare pointer to the recorder, so the recorder must outlive the
        // observer. The tests declare the recorder first, which makes the observer the first to be
        // destroyed.
        return [this](quint64 bits) {
            QMutexLocker lock(&mutex);
            calls.append(bits);
        };
    }
    QList<quint64> snapshot()
    {
        QMutexLocker lock(&mutex);
        return calls;
    }
    bool sawBit(quint64 bit)
    {
        // Loops over a copy, so a handler is not blocked meanwhile. A bit argument with several
        // flags matches when one of them is set.
        for (quint64 bits : snapshot())
            if (bits & bit)
                return true;
        return false;
    }
};

// The default mode empties an existing file before writing, while Append keeps its content and
// makes it grow. The file closes on return, which flushes the bytes.
bool writeFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

// Kernel watches on the file's inode held by this process, read from the inotify descriptors' fdinfo.
int kernelWatchesOn(const QString& path)
{
    // A failed stat gives -1, which a test can tell from 0, a file without watches.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    // The fdinfo lines give the inode in hexadecimal, followed by a space. Keeping that space in
    // the needle stops prefix matches: inode 4660 gives "ino:1234 ", which does not match
    // "ino:12345 ".
    const QByteArray needle = "ino:" + QByteArray::number(qulonglong(info.st_ino), 16) + ' ';
    int count = 0;
    // System is needed because an inotify descriptor does not lead to a regular file, and Files
    // alone would leave it out.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System)) {
        char target[64] = {};
        // readlink adds no terminator, so the returned length bounds the comparison. A target cut
        // off at 63 bytes is longer than the inotify name and cannot equal it.
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        if (length <= 0 || QByteArray(target, length) != "anon_inode:inotify")
            continue;
        // A descriptor from the listing may be closed by now, such as one used for the listing
        // itself; it is skipped.
        QFile fdinfo(QStringLiteral("/proc/self/fdinfo/") + fd);
        if (!fdinfo.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : fdinfo.readAll().split('\n'))
            if (line.startsWith("inotify") && line.contains(needle))
                ++count;
    }
    return count;
}

// Gives each test its own directory with a file that already holds "first". A failed assertion in
// SetUp keeps the test body from running.
class PathObserverTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("watched.txt"));
        ASSERT_TRUE(writeFile(m_path, "first"));
    }

    QTemporaryDir m_dir;
    QString m_path;
};

} // namespace

TEST_F(PathObserverTest, RefusesWhatCannotBeWatched)
{
    // A URL that is not a local file and a path without a file both yield null instead of an idle
    // observer.
    EXPECT_EQ(PathObserver::initWithURL(QUrl(QStringLiteral("http://example.com/file.txt")), 127, DispatchQueue()), nullptr);
    EXPECT_EQ(PathObserver::initWithURL(QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("missing"))), 127,
                                        DispatchQueue()),
              nullptr);
}

TEST_F(PathObserverTest, WritesReportTheWriteBit)
{
    Recorder recorder;
    // The mask 14 is 2 + 4 + 8. The loop at the end clears these bits from each call and expects
    // 0, so a reported 16 would fail the test.
    auto observer = PathObserver::initWithURL(QUrl::fromLocalFile(m_path), 14, DispatchQueue::global(), recorder.handler());
    ASSERT_NE(observer, nullptr);
    EXPECT_EQ(observer->url(), QUrl::fromLocalFile(m_path));
    ASSERT_TRUE(writeFile(m_path, " and more", QIODevice::Append));
    ASSERT_TRUE(spinUntil([&] { return recorder.sawBit(PathObserver::Write); }));
    // There is no further wait here, so Extend must have arrived by the time Write is seen.
    EXPECT_TRUE(recorder.sawBit(PathObserver::Extend));   // the file grew
    for (quint64 bits : recorder.snapshot())
        EXPECT_EQ(bits & ~quint64(14), 0u) << "only bits of the mask are reported";
}

TEST_F(PathObserverTest, DeletionIsReportedOnceAndEndsTheWatch)
{
    Recorder recorder;
    auto observer = PathObserver::initWithURL(QUrl::fromLocalFile(m_path), 127, DispatchQueue::global(), recorder.handler());
    ASSERT_NE(observer, nullptr);
    ASSERT_TRUE(QFile::remove(m_path));
    ASSERT_TRUE(spinUntil([&] { return recorder.sawBit(PathObserver::Delete); }));
    // Read as soon as the Delete call is recorded, so the watch must have ended by then.
    EXPECT_FALSE(observer->isWatching());

    // A new file under the same name is another file: nothing more arrives.
    ASSERT_TRUE(writeFile(m_path, "second"));
    // A watch tied to the name instead of the file would report this append.
    ASSERT_TRUE(writeFile(m_path, "third", QIODevice::Append));
    // Absence cannot be polled for, so a fixed wait gives a late call time to show up.
    spinFor(300);
    const QList<quint64> calls = recorder.snapshot();
    // last() needs a non-empty list. Other events may come before the deletion, but the last call
    // must carry Delete and no other call may.
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_TRUE(calls.last() & PathObserver::Delete) << "no event after the deletion";
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](quint64 bits) { return bits & PathObserver::Delete; }), 1);
}

TEST_F(PathObserverTest, FollowsTheFileThroughARename)
{
    Recorder recorder;
    auto observer = PathObserver::initWithURL(QUrl::fromLocalFile(m_path), 127, DispatchQueue::global(), recorder.handler());
    ASSERT_NE(observer, nullptr);
    const QString moved = m_dir.filePath(QStringLiteral("moved.txt"));
    ASSERT_TRUE(QFile::rename(m_path, moved));
    ASSERT_TRUE(spinUntil([&] { return recorder.sawBit(PathObserver::Rename); }));
    // Opening for writing empties the same inode instead of making a new file, so a Write bit here
    // shows that the watch follows the file and not its old name.
    ASSERT_TRUE(writeFile(moved, "changed"));
    ASSERT_TRUE(spinUntil([&] { return recorder.sawBit(PathObserver::Write); }));
    EXPECT_TRUE(observer->isWatching());
}

TEST_F(PathObserverTest, ReleaseEndsTheWatchButLeavesOtherObserversOfTheFile)
{
    Recorder first, second;
    auto one = PathObserver::initWithURL(QUrl::fromLocalFile(m_path), 14, DispatchQueue::global(), first.handler());
    auto two = PathObserver::initWithURL(QUrl::fromLocalFile(m_path), 14, DispatchQueue::global(), second.handler());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(kernelWatchesOn(m_path), 1);   // the kernel keeps one watch per file

    one.reset();
    // The second observer still needs the shared kernel watch, so releasing the first must not
    // remove it.
    EXPECT_EQ(kernelWatchesOn(m_path), 1);
    ASSERT_TRUE(writeFile(m_path, "second"));
    // The second observer's call shows that the write was delivered, which gives the empty list of
    // the first its meaning.
    ASSERT_TRUE(spinUntil([&] { return second.sawBit(PathObserver::Write); }));
    EXPECT_TRUE(first.snapshot().isEmpty()) << "a released observer gets nothing";

    two.reset();
    // Checked without polling: releasing the last observer must remove the kernel watch before
    // reset returns.
    EXPECT_EQ(kernelWatchesOn(m_path), 0);
}

TEST_F(PathObserverTest, HandlerCanBeSetLater)
{
    Recorder recorder;
    // Created without a handler; the test sets one before it changes the file.
    auto observer = PathObserver::initWithURL(QUrl::fromLocalFile(m_path), 14, DispatchQueue::serial("test.observer"));
    ASSERT_NE(observer, nullptr);
    observer->setHandler(recorder.handler());
    ASSERT_TRUE(writeFile(m_path, "new"));
    ASSERT_TRUE(spinUntil([&] { return recorder.sawBit(PathObserver::Write); }));
}

TEST(PathObserverURLOperations, ContentsModifiedReportsWritesAndWaitForMoveTimesOutOnce)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    ASSERT_TRUE(writeFile(path, "a"));
    const QUrl url = QUrl::fromLocalFile(path);

    Recorder modified;
    auto contents = MRVKLN_Extras_NSURL::afterContentsModified(url, modified.handler());
    ASSERT_TRUE(contents);
    ASSERT_TRUE(writeFile(path, "bc", QIODevice::Append));
    // Either bit is enough here, because sawBit tests the combined flags for overlap.
    EXPECT_TRUE(spinUntil([&] { return modified.sawBit(PathObserver::Write | PathObserver::Extend); }, 5000));

    Recorder waited;
    auto move = MRVKLN_Extras_NSURL::waitForMove(url, 0.2);
    ASSERT_TRUE(move);
    // The handler is set after the wait has begun, so this must happen before the time-out of 0.2
    // runs out.
    move->setHandler(waited.handler());
    ASSERT_TRUE(spinUntil([&] { return !waited.snapshot().isEmpty(); }, 5000));
    QThread::msleep(400);   // the time-out call comes once, not again
    // The file never moves, so the one call carries no event bits: a single 0 stands for the
    // time-out.
    EXPECT_EQ(waited.snapshot(), QList<quint64>{0});

    // An observer released before its time-out never calls back.
    Recorder released;
    auto gone = MRVKLN_Extras_NSURL::waitForMove(url, 0.2);
    ASSERT_TRUE(gone);
    gone->setHandler(released.handler());
    // Released before the time-out is due; the sleep then runs past it to catch a stray call.
    gone.reset();
    QThread::msleep(400);
    EXPECT_TRUE(released.snapshot().isEmpty());
}
