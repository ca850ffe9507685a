// Saved folder paths: local folders, the network-mount record, the write probe and the archive.
#include "QAVO_SavedFolderPath.h"

#include "Defaults.h"
#include "KeyedArchiver.h"
#include "Plist.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Runs the event loop until the condition holds or the time is up. processEvents() returns early
// when nothing is pending, so the condition is polled often rather than every 20 ms. The final
// call counts a condition that came true in the last round, and its result tells success from a
// time-out.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// The record a folder on an SMB share gets (as made from /proc/self/mountinfo).
QByteArray shareBookmark(const QString& folder, const QString& mountPoint, const QString& remount)
{
    // Setting this record as the bookmark is what turns a path into a remote volume in the tests
    // below; the URL alone does not.
    return Plist::toData(QVariantMap{{"NSURLPathKey", folder},
                                     {"NSURLVolumeURLKey", QUrl::fromLocalFile(mountPoint).toString()},
                                     {"NSURLVolumeURLForRemountingKey", remount},
                                     {"NSURLIsMountTriggerKey", false},
                                     {"NSURLTypeIdentifierKey", "public.folder"}},
                         Plist::Format::Binary);
}

TEST(SavedFolderPath, LocalFolderIsWriteableEvenWhenMissing)
{
    QTemporaryDir temp;
    // Neither "not" nor "there" exists. A local folder still counts as writeable, so a true answer
    // here does not mean that the folder is present.
    const QUrl missing = QUrl::fromLocalFile(temp.filePath("not/there"));
    const QAVO_SavedFolderPath path(missing);
    EXPECT_TRUE(path.enabled());
    EXPECT_TRUE(path.bookmark().isEmpty());
    EXPECT_FALSE(path.isRemoteVolume());
    EXPECT_TRUE(path.isWriteableDestination());
    EXPECT_EQ(path.URL(), missing);
    EXPECT_TRUE(path.volumeURLForRemounting().isEmpty());
    // A path without a host answers with a placeholder text, so callers cannot test for an empty
    // string.
    EXPECT_EQ(path.remoteHostName(), "<null>");
    // Without a name of its own, the path takes the last component of its folder.
    EXPECT_EQ(path.name(), "there");
    EXPECT_EQ(path.destinationType(), "com.apple.led-cinema-display-27");
}

TEST(SavedFolderPath, ShareRecordNamesHostAndPath)
{
    struct Case { QString folder, mountPoint, remount, display, host; };
    // The display text is the host, the path of the remount URL and whatever the folder adds below
    // the mount point. In the last case "/net/prints" is cut from the folder, "In/Pending" remains
    // and is added to "/export/prints". In the first case the service name is shortened to
    // "server" for display, while the host becomes "server.local".
    const Case cases[] = {
        {"/mnt/Share/Jobs", "/mnt/Share", "smb://server._smb._tcp.local/Share", "server:/Share/Jobs", "server.local"},
        {"/mnt/Share", "/mnt/Share", "smb://server/Share", "server:/Share", "server"},
        {"/net/prints/In/Pending", "/net/prints", "nfs://nas.lan/export/prints", "nas.lan:/export/prints/In/Pending", "nas.lan"},
    };
    for (const Case& c : cases) {
        QAVO_SavedFolderPath path;
        path.setURL(QUrl::fromLocalFile(c.folder));   // not mounted here: no record is made
        EXPECT_FALSE(path.isRemoteVolume());
        path.setBookmark(shareBookmark(c.folder, c.mountPoint, c.remount));
        ASSERT_TRUE(path.isRemoteVolume());
        EXPECT_EQ(path.volumeURLForRemounting(), QUrl(c.remount));
        EXPECT_EQ(path.volumeURLForRemountingHostName(), c.display);
        EXPECT_EQ(path.remoteHostName(), c.host);
    }
}

TEST(SavedFolderPath, ProbeOfUnreachableShareKeepsFirstDate)
{
    QTemporaryDir temp;
    QAVO_SavedFolderPath path;
    // A stored record of a share whose mount is gone: the folder does not exist.
    path.setURL(QUrl::fromLocalFile(temp.filePath("gone")));
    // The mount point exists but the folder does not, so the probe fails quickly instead of
    // hanging.
    path.setBookmark(shareBookmark(temp.filePath("gone"), temp.path(), "smb://server/Share"));
    // Until a first probe has reported, the status is neither reachable nor unreachable.
    EXPECT_EQ(path.reachableStatus(), "checking now...");
    EXPECT_FALSE(path.isWriteableDestination());
    // The outcome of a probe may be recorded only once the event loop has run, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return path.dateSinceUnreachable().isValid(); }));
    const QDateTime first = path.dateSinceUnreachable();
    EXPECT_FALSE(path.isCurrentlyReachable());
    EXPECT_TRUE(path.reachableStatus().startsWith("Unreachable for "));
    // This is a second failed probe. It must not move the date, or the time shown after
    // "Unreachable for" would start again with each attempt.
    EXPECT_FALSE(path.isWriteableDestinationWithoutResolving());
    waitUntil([] { return false; }, 200);   // let the second report arrive
    EXPECT_EQ(path.dateSinceUnreachable(), first);

    // The share comes back: reachable from now on.
    ASSERT_TRUE(QDir().mkpath(temp.filePath("gone")));
    // The answer comes from a new probe and is true at once, while the recorded state follows
    // later through the event loop.
    EXPECT_TRUE(path.isWriteableDestinationWithoutResolving());
    ASSERT_TRUE(waitUntil([&] { return path.isCurrentlyReachable(); }));
    EXPECT_FALSE(path.dateSinceUnreachable().isValid());
    EXPECT_TRUE(path.reachableStatus().startsWith("Reachable for "));
    // The probe writes a file to test the folder and has to remove it again; hidden entries are
    // listed so that a dot file would show up too.
    EXPECT_EQ(QDir(temp.filePath("gone")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 0);
}

// A network mount that hangs: the write never returns until the share comes back.
TEST(SavedFolderPath, HungShareAnswersUnreachableByTheDeadlineAndIsProbedOnce)
{
    QTemporaryDir temp;
    QAVO_SavedFolderPath path;
    path.setURL(QUrl::fromLocalFile(temp.path()));
    path.setBookmark(shareBookmark(temp.path(), temp.path(), "smb://server/Share"));
    // The probe refers to these locals from another thread, so the stuck write has to be released
    // before the test ends.
    std::mutex mutex;
    std::condition_variable released;
    bool hung = true;
    std::atomic<int> writes{0};
    std::atomic<bool> onCallersThread{false};
    const std::thread::id caller = std::this_thread::get_id();
    const QString folder = temp.path();
    // The probe is set for the whole class, not for this path. Other folders therefore get an
    // immediate yes, and the real probe is put back further down.
    QAVO_SavedFolderPath::setWriteProbe([&, folder](const QString& probed) {
        if (probed != folder)
            return true;
        ++writes;
        onCallersThread = std::this_thread::get_id() == caller;
        std::unique_lock<std::mutex> lock(mutex);
        // Waiting gives up the mutex, which lets the test change the flag. The condition is
        // checked again after each wake-up, so a spurious one does not end the write.
        released.wait(lock, [&] { return !hung; });
        return true;
    });

    // The first round starts the write and the second finds it still stuck. Both have to wait out
    // the deadline and answer no.
    for (int i = 0; i < 2; ++i) {
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(path.isWriteableDestination());
        // The deadline is in seconds and the clock in milliseconds. The 50 ms allow for a timer
        // that fires slightly early.
        EXPECT_GE(clock.elapsed(), qint64(QAVO_SavedFolderPath::kWriteProbeDeadline * 1000) - 50);
        // The stuck write would hold the caller for good; any bound well past the deadline shows it does not.
        EXPECT_LT(clock.elapsed(), qint64(QAVO_SavedFolderPath::kWriteProbeDeadline * 1000) + 8000);
    }
    // The stuck write is waited for again, not started again.
    EXPECT_EQ(writes.load(), 1);
    // The write has to run on another thread, because a caller stuck inside it could not return at
    // the deadline.
    EXPECT_FALSE(onCallersThread.load());
    ASSERT_TRUE(waitUntil([&] { return path.dateSinceUnreachable().isValid(); }));
    EXPECT_TRUE(path.reachableStatus().startsWith("Unreachable for "));

    // The share answers again.
    {
        // Changing the flag under the mutex ensures that the waiting thread cannot miss the
        // wake-up between checking the flag and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        hung = false;
    }
    released.notify_all();
    ASSERT_TRUE(waitUntil([&] { return path.isWriteableDestination(); }));
    // An empty function brings back the real write. It also detaches the stub, which refers to
    // locals of this test.
    QAVO_SavedFolderPath::setWriteProbe({});
    // A real write now; a disk busy with other work may take longer than the deadline once.
    EXPECT_TRUE(waitUntil([&] { return path.isWriteableDestination(); }));
    // Each probe takes its file away again (the background one of URL() too, a moment later).
    EXPECT_TRUE(waitUntil([&] { return QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(); }));
}

TEST(SavedFolderPath, ArchiveRoundTripThroughDefaults)
{
    QTemporaryDir temp;
    QAVO_SavedFolderPath path(QUrl::fromLocalFile(temp.path()));
    path.setPropertyValue("destinationType", "public.folder");
    path.setPropertyValue("count", 3);
    // A new path is enabled, so only a stored false shows that the flag went through the archive.
    path.setEnabled(false);
    ASSERT_TRUE(path.saveToUserDefaultsWithKey("prefSavedFolderMainImages"));

    const QAVO_SavedFolderPath restored = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey("prefSavedFolderMainImages");
    ASSERT_FALSE(restored.isNull());
    EXPECT_FALSE(restored.isSameObject(path));
    // The comparison uses the stored address, since URL() would also start a probe in the
    // background.
    EXPECT_EQ(restored.URLWithoutResolving(), path.URLWithoutResolving());
    EXPECT_EQ(restored.properties(), path.properties());
    EXPECT_FALSE(restored.enabled());
    EXPECT_TRUE(restored.bookmark().isEmpty());
}

TEST(SavedFolderPath, RestoreRefusesWhatTheTableDoesNotAllow)
{
    struct Case { const char* what; QByteArray data; };
    // The four inputs fail at different points: no data, data that is no archive, a valid archive
    // holding another type, and an archive cut off after 40 bytes. Each has to give a null path
    // rather than a half-filled one.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"garbage", QByteArray("not an archive")},
        {"a dictionary instead", KeyedArchiver::archivedData(QVariantMap{{"self.URL", "file:///tmp"}})},
        {"truncated", KeyedArchiver::archivedData(QVariant::fromValue(QAVO_SavedFolderPath(QUrl::fromLocalFile("/tmp")))).left(40)},
    };
    for (const Case& c : cases) {
        Error error;
        EXPECT_TRUE(QAVO_SavedFolderPath::restoreFromData(c.data, &error).isNull()) << c.what;
    }
}

TEST(SavedFolderPath, CopyKeepsStoredValuesOnly)
{
    QAVO_SavedFolderPath path(QUrl::fromLocalFile("/tmp/x"));
    path.setPropertyValue("a", "b");
    // Reachability describes the moment and is not a stored value, so the copy starts without it.
    path.setIsCurrentlyReachable(true);
    const QAVO_SavedFolderPath copy = path.copy();
    EXPECT_FALSE(copy.isSameObject(path));
    EXPECT_EQ(copy.URLWithoutResolving(), path.URLWithoutResolving());
    EXPECT_EQ(copy.properties(), path.properties());
    EXPECT_TRUE(copy.enabled());
    EXPECT_FALSE(copy.isCurrentlyReachable());
    // Options keep strings and numbers only.
    path.setProperties({{"s", "t"}, {"list", QVariantList{1}}});
    // setProperties() replaces the whole map, so "a" is gone too. The list is dropped without
    // affecting the valid entry beside it.
    EXPECT_EQ(path.properties(), (QVariantMap{{"s", "t"}}));
}

} // namespace
