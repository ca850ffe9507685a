// Old-image clean-up on a real folder tree with set modification times.
#include "QAVO_OldImageCleanUp.h"

#include "Defaults.h"
#include "QAVO_SavedFolderPath.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Ages are in seconds, the unit that cleanUp and addSecs work with.
constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 86400;

// Makes deleting the file fail (or lets it succeed again): a read-only folder for ordinary users, the
// immutable flag for root. False when neither can be set here.
bool setUndeletable(const QString& file, bool on)
{
    // On Unix, deleting a file needs write permission on its folder, not on the file. Ordinary
    // users therefore lock everything in that folder, while root, who is not bound by permissions,
    // needs the flag on the one file.
    if (::geteuid() != 0) {
        const QFileDevice::Permissions owner = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
        return QFile::setPermissions(QFileInfo(file).path(), on ? owner : owner | QFileDevice::WriteOwner);
    }
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    // The present flags are read first so that just the immutable bit changes.
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // Skipped when reading failed, so made-up flags are never written. A file system without such
    // flags ends up with false.
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// A temporary folder and a fixed "now" of noon UTC on 20 May 2024 give each test its own tree,
// with ages that do not depend on the clock.
class OldImageCleanUp : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_now = QDateTime(QDate(2024, 5, 20), QTime(12, 0), Qt::UTC);
    }
    void TearDown() override
    {
        // The settings outlive a test, so a leftover switch or folder path could start a clean-up
        // in a later one.
        for (const QString& key : {QAVO_OldImageCleanUp::kDeleteImagesCompletedKey, QAVO_OldImageCleanUp::kDeleteImagesCompletedAfterValueKey,
                                   QAVO_OldImageCleanUp::kDeleteImagesCompletedAfterUnitKey, QAVO_OldImageCleanUp::kSavedFolderMainImagesKey,
                                   QAVO_OldImageCleanUp::kCurrentSittingFolderKey})
            Defaults::standard().removeObjectForKey(key);
    }

    QString path(const QString& relative) const { return QDir(m_dir.path()).filePath(relative); }
    QUrl root() const { return QUrl::fromLocalFile(m_dir.path() + u'/'); }
    // A file of the given age (seconds before m_now), with its folders.
    void make(const QString& relative, qint64 age, const QDateTime& now = {})
    {
        const QString file = path(relative);
        // A failed ASSERT in this helper ends the helper and not the test that called it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
        out.close();
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));   // set the time once the contents are written
        // With the fixed time, an age of 20 days gives 30 April 2024, 12:00 UTC. Tests that run on
        // the real clock pass their own "now".
        ASSERT_TRUE(out.setFileTime((now.isValid() ? now : m_now).addSecs(-age), QFileDevice::FileModificationTime));
    }
    void makeFolder(const QString& relative) { ASSERT_TRUE(QDir().mkpath(path(relative))); }
    bool exists(const QString& relative) const { return QFileInfo::exists(path(relative)); }

    QTemporaryDir m_dir;
    QDateTime m_now;
};

} // namespace

TEST_F(OldImageCleanUp, AgeIsDaysOrWeeksWithAOneDayFloor)
{
    struct Case { qint64 value, unit; double seconds; };
    // Two weeks are 14 days, or 1209600 seconds. Zero and negative values are raised to one day,
    // even when the unit is weeks. The unknown unit 7 gives three days whatever the value, so 9
    // has no effect.
    const Case cases[] = {
        {3, QAVO_OldImageCleanUp::kUnitDays, 3 * kDay},   {2, QAVO_OldImageCleanUp::kUnitWeeks, 14 * kDay},
        {0, QAVO_OldImageCleanUp::kUnitDays, kDay},       {0, QAVO_OldImageCleanUp::kUnitWeeks, kDay},
        {-4, QAVO_OldImageCleanUp::kUnitDays, kDay},      {9, 7, 3 * kDay},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QAVO_OldImageCleanUp::ageInSeconds(c.value, c.unit), c.seconds) << c.value << " unit " << c.unit;
}

TEST_F(OldImageCleanUp, DeletesOldImagesPropertyListsAndMoviesOnly)
{
    // The files differ in one respect at a time: age, depth, type, being hidden, or lying in a
    // package. Those meant to survive for a reason other than age are 200 days old, so age cannot
    // be what spares them.
    make("2024-05-01/old.jpg", 20 * kDay);
    make("2024-05-01/recent.jpg", kHour);
    make("2024-05-01/nested/old.png", 20 * kDay);
    make("2024-05-02/old.plist", 20 * kDay);
    make("2024-05-02/old.mov", 20 * kDay);
    make("2024-05-02/notes.txt", 200 * kDay);
    make("2024-05-02/.hidden.jpg", 200 * kDay);
    make("2024-05-02/bundle.qavojob/inside.jpg", 200 * kDay);

    // Three days before the fixed time puts the limit at 17 May, 12:00 UTC. The empty third
    // argument means that no sitting is in progress.
    QAVO_OldImageCleanUp::cleanUp(root(), QAVO_OldImageCleanUp::ageInSeconds(3, QAVO_OldImageCleanUp::kUnitDays), {}, m_now);

    EXPECT_FALSE(exists("2024-05-01/old.jpg"));
    EXPECT_TRUE(exists("2024-05-01/recent.jpg"));
    EXPECT_FALSE(exists("2024-05-01/nested/old.png"));
    EXPECT_FALSE(exists("2024-05-02/old.plist"));
    EXPECT_FALSE(exists("2024-05-02/old.mov"));
    EXPECT_TRUE(exists("2024-05-02/notes.txt")) << "neither image, property list nor movie";
    EXPECT_TRUE(exists("2024-05-02/.hidden.jpg")) << "hidden files are not enumerated";
    EXPECT_TRUE(exists("2024-05-02/bundle.qavojob/inside.jpg")) << "package contents are not enumerated";
}

TEST_F(OldImageCleanUp, AgeBoundariesFollowTheSettings)
{
    // Value 0 days is one day; value 2 weeks is 14 days.
    make("a/25h.jpg", 25 * kHour);
    make("a/23h.jpg", 23 * kHour);
    // Has to run before the "b" files are made, because a one-day limit would delete both of them.
    QAVO_OldImageCleanUp::cleanUp(root(), QAVO_OldImageCleanUp::ageInSeconds(0, QAVO_OldImageCleanUp::kUnitDays), {}, m_now);
    EXPECT_FALSE(exists("a/25h.jpg"));
    EXPECT_TRUE(exists("a/23h.jpg"));

    make("b/15d.jpg", 15 * kDay);
    make("b/13d.jpg", 13 * kDay);
    // This run sees a/23h.jpg again and leaves it, as it is far younger than 14 days.
    QAVO_OldImageCleanUp::cleanUp(root(), QAVO_OldImageCleanUp::ageInSeconds(2, QAVO_OldImageCleanUp::kUnitWeeks), {}, m_now);
    EXPECT_FALSE(exists("b/15d.jpg"));
    EXPECT_TRUE(exists("b/13d.jpg"));
}

TEST_F(OldImageCleanUp, EmptiedFoldersGoButNotTheCurrentSitting)
{
    // "done" loses its only image in this run and must go in the same run, so folders are checked
    // after the files have been deleted.
    make("done/old.jpg", 20 * kDay);
    make("done/.DS_Store", 20 * kDay);   // hidden only: counts as empty
    make("current/old.jpg", 20 * kDay);
    makeFolder("empty");
    makeFolder("parent/child");
    make("kept/notes.txt", 20 * kDay);

    // The sitting folder is given with a closing slash here and without one in the second run;
    // both forms must be recognised.
    QAVO_OldImageCleanUp::cleanUp(root(), kDay, QUrl::fromLocalFile(path("current") + u'/'), m_now);
    EXPECT_FALSE(exists("done"));
    EXPECT_TRUE(exists("current/old.jpg")) << "the sitting in progress keeps its photos";
    EXPECT_FALSE(exists("empty"));
    EXPECT_FALSE(exists("parent/child"));
    EXPECT_TRUE(exists("parent")) << "its sub-folder was still there when it was checked";
    EXPECT_TRUE(exists("kept/notes.txt"));
    EXPECT_TRUE(QFileInfo(m_dir.path()).isDir()) << "the root itself stays";

    // The next sitting: the previous one is an ordinary folder now.
    makeFolder("current-empty");
    QAVO_OldImageCleanUp::cleanUp(root(), kDay, QUrl::fromLocalFile(path("current-empty")), m_now);
    // "parent" lost its child in the first run, so it is now empty when checked. Nested empty
    // folders disappear one level per run.
    EXPECT_FALSE(exists("parent"));
    // No longer protected, its old photo is deleted and the emptied folder follows.
    EXPECT_FALSE(exists("current"));
    EXPECT_TRUE(exists("current-empty")) << "the current sitting folder stays even when empty";
}

TEST_F(OldImageCleanUp, AFileThatCannotBeDeletedIsSkipped)
{
    make("stuck/a.jpg", 20 * kDay);
    make("stuck/b.jpg", 20 * kDay);
    make("later/c.jpg", 20 * kDay);
    // Some file systems and containers allow neither method, so the test is skipped there and not
    // failed.
    if (!setUndeletable(path("stuck/a.jpg"), true))
        GTEST_SKIP() << "cannot make a file undeletable here";
    QAVO_OldImageCleanUp::cleanUp(root(), kDay, {}, m_now);
    // Undone before any check, so that a failing expectation cannot leave behind a file the
    // temporary folder is unable to remove.
    const bool restored = setUndeletable(path("stuck/a.jpg"), false);
    EXPECT_TRUE(exists("stuck/a.jpg"));
    EXPECT_FALSE(exists("later/c.jpg")) << "the run goes on after the failure";
    // Root locked a.jpg alone, so b.jpg must be gone. For other users the whole folder was
    // read-only, and b.jpg stays as well.
    if (::geteuid() == 0) {
        EXPECT_FALSE(exists("stuck/b.jpg"));
    }
    EXPECT_TRUE(exists("stuck"));
    // Checked last, so that the results above are reported even if the lock could not be lifted.
    ASSERT_TRUE(restored);
}

TEST_F(OldImageCleanUp, NoRootFindsNothing)
{
    make("old.jpg", 20 * kDay);
    // An empty URL must do nothing, and in particular must not fall back to another folder.
    QAVO_OldImageCleanUp::cleanUp(QUrl(), kDay, {}, m_now);
    QAVO_OldImageCleanUp::cleanUp(QUrl::fromLocalFile(path("missing/")), kDay, {}, m_now);
    EXPECT_TRUE(exists("old.jpg"));

    // The missing folder is reported to the operator; the alert is answered so it outlives no test.
    QMessageBox* shown = nullptr;
    // The alert is not expected to be up when cleanUp returns, so the visible top-level windows
    // are searched until a message box turns up.
    EXPECT_TRUE(spinUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* alert = qobject_cast<QMessageBox*>(widget); alert && alert->isVisible())
                shown = alert;
        return shown != nullptr;
    }));
    // The failed wait above is only an expectation, so the pointer can still be null here.
    if (shown) {
        EXPECT_EQ(shown->text(), QStringLiteral("No such file or directory"));
        shown->done(0);
    }
}

TEST_F(OldImageCleanUp, StartsFromTheSettingsAndOnlyAtStart)
{
    // The settings-driven path is not given a time, so the files are dated from the real clock and
    // not from the fixture's fixed one.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    make("day1/old.jpg", 30 * kDay, now);
    make("day1/new.jpg", kHour, now);
    // The root comes from this saved path, just as it would in the running program.
    ASSERT_TRUE(QAVO_SavedFolderPath(root()).saveToUserDefaultsWithKey(QAVO_OldImageCleanUp::kSavedFolderMainImagesKey));

    // Off at start: switching it on later does nothing until the next start.
    {
        // One object stands for one program start; the block ends the first before the second is
        // created.
        QAVO_OldImageCleanUp cleanUp;
        cleanUp.deleteItemsAfter();
        EXPECT_FALSE(cleanUp.deleteImagesIfNecessary().isValid());
        Defaults::standard().setBool(QAVO_OldImageCleanUp::kDeleteImagesCompletedKey, true);
        // The object does see the new value at once, yet the old image must still be there after
        // the wait, because the switch is acted on when deleteItemsAfter() runs.
        EXPECT_TRUE(cleanUp.deleteImagesCompleted());
        spinFor(300);
        EXPECT_TRUE(exists("day1/old.jpg"));
    }

    // The switch is still on from the block above. One week as the limit removes the 30-day-old
    // image and keeps the one-hour-old one.
    Defaults::standard().setInteger(QAVO_OldImageCleanUp::kDeleteImagesCompletedAfterValueKey, 1);
    Defaults::standard().setInteger(QAVO_OldImageCleanUp::kDeleteImagesCompletedAfterUnitKey, QAVO_OldImageCleanUp::kUnitWeeks);
    QAVO_OldImageCleanUp cleanUp;
    cleanUp.deleteItemsAfter();
    // The unit name is singular because the value is 1.
    EXPECT_EQ(cleanUp.deleteImagesCompletedAfterUnitName(), QStringLiteral("week"));
    // Polled because the deletion may still be going on after deleteItemsAfter() has returned.
    ASSERT_TRUE(spinUntil([&] { return !exists("day1/old.jpg"); }));
    EXPECT_TRUE(exists("day1/new.jpg"));
}
