// The folder watcher against the real kernel: recursive watches, new sub-folders, single files,
// batching per path, start and stop, and a flood past the kernel's event queue.
#include "MRVKLN_FileEvent.h"

#include "QAVO.h"
#include "RunProcess.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QWaitCondition>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

namespace {

using FE = MRVKLN_FileEvent;

// Gathers what a watcher reports; the event block runs on the watchers' queue.
class Reports
{
public:
    FE::EventBlock block()
    {
        return [this](const QStringList& paths, const QList<quint32>& flags) {
            QMutexLocker lock(&m_mutex);
            m_batches.append({paths, flags});
            m_changed.wakeAll();
        };
    }

    struct Batch
    {
        QStringList paths;
        QList<quint32> flags;
    };

    // Waits (generously) until the condition holds over all batches so far.
    bool waitFor(const std::function<bool(const QList<Batch>&)>& condition, int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        QMutexLocker lock(&m_mutex);
        while (!condition(m_batches)) {
            if (!m_changed.wait(&m_mutex, deadline))
                return condition(m_batches);
        }
        return true;
    }

    bool waitForPath(const QString& path, int timeoutMs = 10000)
    {
        return waitFor([&path](const QList<Batch>& batches) {
            for (const Batch& batch : batches)
                if (batch.paths.contains(path))
                    return true;
            return false;
        }, timeoutMs);
    }

    QList<Batch> batches() const
    {
        QMutexLocker lock(&m_mutex);
        return m_batches;
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_batches.clear();
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_changed;
    QList<Batch> m_batches;
};

// Holds the watchers' queue, so the kernel queues events that nobody reads, until released. The
// semaphores are shared with the holding block, which may still be leaving them when this goes.
class QueueHold
{
public:
    QueueHold()
    {
        FE::eventQueue().async([gate = m_gate] {
            gate->held.release();
            gate->release.acquire();
        });
        m_gate->held.acquire();
    }
    ~QueueHold() { release(); }
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_gate->release.release();
        }
    }

private:
    struct Gate
    {
        QSemaphore held;
        QSemaphore release;
    };
    std::shared_ptr<Gate> m_gate = std::make_shared<Gate>();
    bool m_released = false;
};

// Collects what the watcher logs while it lives.
class LogCapture
{
public:
    LogCapture() { s_lines.clear(); m_previous = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    static QStringList lines()
    {
        QMutexLocker lock(&s_mutex);
        return s_lines;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        if (QLatin1String(context.category) != QLatin1String("qavo.shell.fileevent"))
            return;
        QMutexLocker lock(&s_mutex);
        s_lines.append(message);
    }
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Every block queued so far on the watchers' queue has run.
void drainQueue()
{
    FE::eventQueue().sync([] {});
}

bool writeFile(const QString& path, const QByteArray& bytes = "x")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

class FileEventTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    std::shared_ptr<FE> start(const QStringList& paths, quint32 flags = 0, double latency = 0.5)
    {
        auto watcher = FE::initWithObservedPaths(paths, latency, flags);
        EXPECT_TRUE(watcher);
        if (!watcher)
            return nullptr;
        watcher->setEventBlock(m_reports.block());
        watcher->setRun(true);
        // Starting reports the observed paths once, with flags 0.
        EXPECT_TRUE(m_reports.waitFor([](const QList<Reports::Batch>& batches) { return !batches.isEmpty(); }));
        const QList<Reports::Batch> first = m_reports.batches();
        if (!first.isEmpty()) {
            EXPECT_EQ(first.first().paths, paths);
            EXPECT_EQ(first.first().flags, QList<quint32>(paths.size(), 0));
        }
        m_reports.clear();
        return watcher;
    }

    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    QTemporaryDir m_dir;
    Reports m_reports;
};

struct DeepCase
{
    const char* name;
    quint32 flags;
    bool holdQueue;   // everything exists before the new sub-folder's watch can be set
    const char* expected;
};

void PrintTo(const DeepCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileEventDeep : public FileEventTest, public testing::WithParamInterface<DeepCase> {};

TEST_P(FileEventDeep, FileTwoFoldersDeepInANewSubFolderIsReported)
{
    const DeepCase c = GetParam();
    auto watcher = start({m_dir.path()}, c.flags, 0.888);
    ASSERT_TRUE(watcher);
    {
        std::unique_ptr<QueueHold> hold;
        if (c.holdQueue)
            hold = std::make_unique<QueueHold>();
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("new/deeper"))));
        ASSERT_TRUE(writeFile(path(QStringLiteral("new/deeper/photo.jpg"))));
    }
    // The latency plus 0.2 s is the promise; the wait is generous for a loaded machine.
    EXPECT_TRUE(m_reports.waitForPath(path(QLatin1String(c.expected)), 10000));
}

INSTANTIATE_TEST_SUITE_P(Modes, FileEventDeep, testing::Values(
    DeepCase{"FolderLevel", 0, false, "new/deeper"},
    DeepCase{"FolderLevelAfterTheFact", 0, true, "new/deeper"},
    DeepCase{"FileLevel", FE::kFSEventStreamCreateFlagFileEvents, false, "new/deeper/photo.jpg"},
    DeepCase{"FileLevelAfterTheFact", FE::kFSEventStreamCreateFlagFileEvents, true, "new/deeper/photo.jpg"}),
    [](const testing::TestParamInfo<DeepCase>& info) { return std::string(info.param.name); });

TEST_F(FileEventTest, FolderLevelReportsTheFolderThatChanged)
{
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("sub"))));
    auto watcher = start({m_dir.path()});
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(writeFile(path(QStringLiteral("sub/a.jpg"))));
    ASSERT_TRUE(m_reports.waitForPath(path(QStringLiteral("sub"))));
    for (const Reports::Batch& batch : m_reports.batches()) {
        EXPECT_FALSE(batch.paths.contains(path(QStringLiteral("sub/a.jpg"))));
        EXPECT_EQ(batch.flags, QList<quint32>(batch.paths.size(), 0));
    }
}

TEST_F(FileEventTest, BatchNamesEachPathOnceWithItsFirstFlags)
{
    auto watcher = start({m_dir.path()}, FE::kFSEventStreamCreateFlagFileEvents);
    ASSERT_TRUE(watcher);
    const QString photo = path(QStringLiteral("photo.jpg"));
    {
        QueueHold hold;   // all three changes reach one batch
        ASSERT_TRUE(writeFile(photo, "first"));
        ASSERT_TRUE(writeFile(photo, "second"));
        ASSERT_TRUE(QFile::setPermissions(photo, QFile::ReadOwner | QFile::WriteOwner));
    }
    ASSERT_TRUE(m_reports.waitForPath(photo));
    const Reports::Batch batch = m_reports.batches().first();
    EXPECT_EQ(batch.paths.count(photo), 1);
    const quint32 flags = batch.flags.at(batch.paths.indexOf(photo));
    EXPECT_TRUE(flags & FE::kFSEventStreamEventFlagItemCreated) << flags;
    EXPECT_TRUE(flags & FE::kFSEventStreamEventFlagItemIsFile) << flags;
}

TEST_F(FileEventTest, WatchingAFileReportsTheFileItselfAcrossAReplacement)
{
    const QString file = path(QStringLiteral("settings.plist"));
    ASSERT_TRUE(writeFile(file, "one"));
    ASSERT_TRUE(writeFile(path(QStringLiteral("neighbour.txt")), "one"));
    auto watcher = start({file});   // file-level events come on by themselves
    ASSERT_TRUE(watcher);

    ASSERT_TRUE(writeFile(path(QStringLiteral("neighbour.txt")), "two"));
    ASSERT_TRUE(writeFile(file, "two"));
    ASSERT_TRUE(m_reports.waitForPath(file));

    // Saved the safe way (a new file renamed over the old one): still the same watched path.
    m_reports.clear();
    ASSERT_TRUE(writeFile(path(QStringLiteral("settings.plist.tmp")), "three"));
    ASSERT_EQ(::rename(QFile::encodeName(path(QStringLiteral("settings.plist.tmp"))).constData(),
                       QFile::encodeName(file).constData()), 0);
    ASSERT_TRUE(m_reports.waitForPath(file));
    for (const Reports::Batch& batch : m_reports.batches())
        EXPECT_EQ(batch.paths, QStringList{file});
}

TEST_F(FileEventTest, PathThatAppearsLaterIsWatchedFromThen)
{
    const QString hot = path(QStringLiteral("later/hot"));
    auto watcher = start({hot});
    ASSERT_TRUE(watcher);

    ASSERT_TRUE(QDir().mkpath(hot));
    ASSERT_TRUE(m_reports.waitForPath(hot));
    m_reports.clear();
    ASSERT_TRUE(writeFile(hot + QStringLiteral("/photo.jpg")));
    ASSERT_TRUE(m_reports.waitForPath(hot));

    // Removed and made again: still the same watched path.
    ASSERT_TRUE(QDir(hot).removeRecursively());
    drainQueue();
    m_reports.clear();
    ASSERT_TRUE(QDir().mkpath(hot + QStringLiteral("/sub")));
    ASSERT_TRUE(writeFile(hot + QStringLiteral("/sub/photo.jpg")));
    EXPECT_TRUE(m_reports.waitForPath(hot + QStringLiteral("/sub")));
}

TEST_F(FileEventTest, StartingTwiceKeepsOneStreamAndRestartingRescans)
{
    auto watcher = start({m_dir.path()});
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(watcher->isRunning());

    {
        LogCapture log;
        watcher->setRun(true);   // logged as a failed start; nothing else changes
        drainQueue();
        drainQueue();
        EXPECT_EQ(log.lines(), QStringList{QStringLiteral("FAILED to start monitoring (%1)").arg(m_dir.path())});
    }
    EXPECT_TRUE(watcher->isRunning());
    EXPECT_TRUE(m_reports.batches().isEmpty());

    watcher->setRun(false);
    drainQueue();
    EXPECT_FALSE(watcher->isRunning());
    ASSERT_TRUE(writeFile(path(QStringLiteral("while-stopped.jpg"))));
    drainQueue();
    drainQueue();

    watcher->setRun(true);
    ASSERT_TRUE(m_reports.waitFor([](const QList<Reports::Batch>& batches) { return !batches.isEmpty(); }));
    EXPECT_EQ(m_reports.batches().first().paths, QStringList{m_dir.path()});
    EXPECT_EQ(m_reports.batches().first().flags, QList<quint32>{0});

    m_reports.clear();
    watcher->forceRescan();
    ASSERT_TRUE(m_reports.waitFor([](const QList<Reports::Batch>& batches) { return !batches.isEmpty(); }));
    EXPECT_EQ(m_reports.batches().first().paths, QStringList{m_dir.path()});
}

TEST_F(FileEventTest, EmptyingTheRegistryStopsItsWatchers)
{
    auto watcher = start({m_dir.path()});
    ASSERT_TRUE(watcher);
    std::weak_ptr<FE> weak = watcher;
    QAVO::fileEvents().setObject(std::move(watcher), m_dir.path());
    EXPECT_FALSE(weak.expired());

    QAVO::prepareForTermination();
    EXPECT_EQ(QAVO::fileEvents().count(), 0);
    EXPECT_TRUE(weak.expired());
    ASSERT_TRUE(writeFile(path(QStringLiteral("after.jpg"))));
    // A watcher that was still running would report within its latency.
    EXPECT_FALSE(m_reports.waitFor([](const QList<Reports::Batch>& batches) { return !batches.isEmpty(); }, 1500));
}

int kernelQueueLimit()
{
    QFile limit(QStringLiteral("/proc/sys/fs/inotify/max_queued_events"));
    if (!limit.open(QIODevice::ReadOnly))
        return 16384;
    return limit.readAll().trimmed().toInt();
}

TEST_F(FileEventTest, FloodPastTheKernelQueueStillReportsEveryFile)
{
    const int limit = kernelQueueLimit();
    ASSERT_GT(limit, 0);
    ASSERT_LE(limit, 1 << 20) << "the kernel's queue is too long to flood here";
    const int count = limit + 1000;   // each file is two events (created, closed after writing)

    auto watcher = start({m_dir.path()}, FE::kFSEventStreamCreateFlagFileEvents);
    ASSERT_TRUE(watcher);
    QSet<QString> expected;
    {
        QueueHold hold;   // nobody reads: the kernel's queue overflows
        for (int i = 0; i < count; ++i) {
            // Straight into the watched folder: a new sub-folder would be scanned whole anyway.
            const QString file = path(QStringLiteral("img%1.jpg").arg(i, 6, 10, QLatin1Char('0')));
            const int fd = ::open(QFile::encodeName(file).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
            expected.insert(file);
        }
    }

    bool sawOverflow = false;
    const bool all = m_reports.waitFor([&](const QList<Reports::Batch>& batches) {
        QSet<QString> missing = expected;
        for (const Reports::Batch& batch : batches) {
            for (qsizetype i = 0; i < batch.paths.size(); ++i) {
                missing.remove(batch.paths[i]);
                if (batch.flags[i] & FE::kFSEventStreamEventFlagKernelDropped)
                    sawOverflow = true;
            }
        }
        return missing.isEmpty();
    }, 60000);
    EXPECT_TRUE(all);
    EXPECT_TRUE(sawOverflow) << "the kernel's queue never overflowed; the rescan went untested";
}

// On a network volume inotify hears only what this machine changes: another machine's new job comes
// to a processor only through polling. Here inotify is left out for the folder, as there.
TEST_F(FileEventTest, AFolderOnANetworkVolumeIsPolledForWhatOtherMachinesChange)
{
    const QString folder = QDir::cleanPath(m_dir.path());
    FE::setPollOnlyFoldersForTesting([folder](const QString& candidate) { return QDir::cleanPath(candidate) == folder; });
    auto watcher = start({folder});
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(writeFile(path(QStringLiteral("from-another-machine.qavojob"))));
    EXPECT_TRUE(m_reports.waitForPath(folder, 5000));
    m_reports.clear();
    // A change of an entry (its size), and a removal, are seen too.
    ASSERT_TRUE(writeFile(path(QStringLiteral("from-another-machine.qavojob")), "longer now"));
    EXPECT_TRUE(m_reports.waitForPath(folder, 5000));
    m_reports.clear();
    ASSERT_TRUE(QFile::remove(path(QStringLiteral("from-another-machine.qavojob"))));
    EXPECT_TRUE(m_reports.waitForPath(folder, 5000));
    watcher->setRun(false);
    FE::setPollOnlyFoldersForTesting(nullptr);
}

} // namespace

// A process's watchers outlive its application object; what changes after it went (a test program's
// temporary tree removed at exit) reaches no block, which would run into objects already gone.
TEST(FileEventAtExit, NothingIsDeliveredOnceTheApplicationObjectIsGone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("photo.jpg"));
    QFile made(file);
    ASSERT_TRUE(made.open(QIODevice::WriteOnly));
    made.close();

    const QavoTest::ProcessResult result = QavoTest::runProcess(QStringLiteral(QAVO_FILEEVENT_AT_EXIT), {dir.path(), file});
    ASSERT_TRUE(result.succeeded()) << result.exitCode << result.standardError.toStdString();
    const QList<QByteArray> lines = result.standardOutput.trimmed().split('\n');
    ASSERT_FALSE(QFile::exists(file)) << "the file was removed after the application object went";
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first(), "delivered");
    EXPECT_EQ(lines.last(), "gone") << result.standardOutput.toStdString();
}
