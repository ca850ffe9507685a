// The working day, today's folder and the sitting folder of the station's browser.
#include "ImageBrowserViewControllerQV.h"

#include "Defaults.h"
#include "MRVKLN_FileEvent.h"
#include "QAVO_Date.h"
#include "QAVO_RegisteredDefaults.h"
#include "QAVO_SavedFolderPath.h"
#include "QAVO_SittingFolderTokens.h"
#include "QAVO_Token.h"
#include "SharedFolderFile.h"
#include "SpinUntil.h"
#include "StationPhotos.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>

#include <sys/wait.h>
#include <unistd.h>

using namespace StationTest;

namespace {

const QString kMainImagesKey = QStringLiteral("prefSavedFolderMainImages");
const QString kHotFolderKey = QStringLiteral("QavoWorkflow_url_HotFolder");
// Cleared before and after each test, so that a folder or pattern stored by one test can't decide
// the next one's names.
const QStringList kKeysTouched = {
    kMainImagesKey, kHotFolderKey, QString(kSavedTokensSittingFolderKey), QString(kDateWorkingMidnightKey),
    QStringLiteral("urlCurrentSittingFolder"), QStringLiteral("recentQAVOWorkflowFolders"),
    QStringLiteral("lastQAVOWorkflowFolder"), QStringLiteral("savedTokensCustomerBaseName"),
};

// Local time in May 2024: at(8, 2, 30) is 02:30 on 8 May.
QDateTime at(int day, int hour, int minute)
{
    return QDateTime(QDate(2024, 5, day), QTime(hour, minute));
}

// Looks the token up by the name shown to the user, such as "Year". A name that gives no token
// becomes an empty QAVO_Token instead of failing here.
QVariant token(const char* displayString)
{
    return QVariant::fromValue(QAVO_Token::tokenForEditingString(QString::fromUtf8(displayString)).value_or(QAVO_Token()));
}

// Each test runs on a clock it moves by assigning m_now, with a main images folder below its own
// root, a working day that ends at 03:00 and a pattern that renders names such as
// 2024-05-07_C2041.
class WorkingDayTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // With the registered values in place, a key that is removed falls back to its default.
        Defaults::standard().registerDefaults(QAVO_RegisteredDefaults::dictionary());
        removeDefaults(kKeysTouched);
        // The lambda reads m_now at each call, so a test moves the clock by assigning the member.
        // It captures the fixture, which is why TearDown has to replace it.
        QAVO_Date::setNowFunction([this] { return m_now; });
        // A working date asked for by an earlier test may still be held and would answer for the
        // wrong clock.
        ASSERT_TRUE(spinUntil([] { return QAVO_Date::workingDateIsStale(); }));
        m_root = freshFolderForCurrentTest();
        m_main = m_root + QStringLiteral("/Main");
        // Only the path is stored. The folder isn't made here, so a test that needs it beforehand
        // creates it with mkpath.
        Defaults::standard().setString(kMainImagesKey, m_main);
        // The working day ends at 03:00.
        Defaults::standard().setObject(kDateWorkingMidnightKey, QDateTime(QDate(2020, 1, 1), QTime(3, 0)));
        // Has to follow the two steps above: the midnight is worked out from the stored time and
        // the test's clock. Only the time of day in the setting counts, not its date in 2020.
        QAVO_Date::recalulateWorkingMidnight();
        storeSittingPattern({token("Year"), QStringLiteral("-"), token("Month"), QStringLiteral("-"), token("Day"),
                             QStringLiteral("_"), token("Current Base Name")});
    }

    void TearDown() override
    {
        // The keys go first and the clock second, so that the last recalculation sees neither the
        // 03:00 setting nor m_now, which is about to be destroyed with the fixture.
        removeDefaults(kKeysTouched);
        letWorkingDateLapse();
        QAVO_Date::setNowFunction({});
        QAVO_Date::recalulateWorkingMidnight();
    }

    // The working date is held for a second after it was last asked for.
    void letWorkingDateLapse() { ASSERT_TRUE(spinUntil([] { return QAVO_Date::workingDateIsStale(); })); }

    void storeSittingPattern(const QVariantList& pattern)
    {
        // The wait comes first so that the next name is rendered from a working date worked out
        // anew. It can cost about a second for each pattern stored.
        letWorkingDateLapse();
        Defaults::standard().setObject(kSavedTokensSittingFolderKey, QAVO_Token::archivedPattern(pattern));
    }

    // Half an hour before the working day ends, so a test that leaves the clock alone works on 7
    // May.
    QDateTime m_now = at(8, 2, 30);
    QString m_root;
    QString m_main;
};

} // namespace

// Moves the clock by hand from 02:30 to 02:59 and then to 03:01, and asks for the turnover with
// resetWorkingDate after each move. Only the second move crosses the end of the working day.
TEST_F(WorkingDayTest, TheWorkingMidnightDecidesTheDayOfTheSittingFolder)
{
    ImageBrowserViewControllerQV browser;
    // The customer is set before the mode, so that the sitting opens under this name and not under
    // <NULL>.
    browser.setCustomerName(QStringLiteral("C2041"));
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);

    // 02:30 on 8 May still belongs to 7 May.
    const QString before = m_main + QStringLiteral("/2024-05-07_C2041");
    EXPECT_EQ(browser.sittingFolderString(), QStringLiteral("2024-05-07_C2041"));
    EXPECT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(before));
    // The test made neither this folder nor the main images folder above it: the browser creates
    // both for the sitting.
    EXPECT_TRUE(QFileInfo(before).isDir());
    EXPECT_EQ(browser.urlFolderImages(), QUrl::fromLocalFile(before));
    // The folder is also written to the defaults, where it can be read without the browser.
    EXPECT_EQ(Defaults::standard().urlForKey(QStringLiteral("urlCurrentSittingFolder")), QUrl::fromLocalFile(before));

    // Nothing changes while the working date is the same.
    letWorkingDateLapse();
    // The date held from the checks above has to lapse before the clock moves, or the reset could
    // be answered from the earlier time.
    m_now = at(8, 2, 59);
    browser.resetWorkingDate();
    EXPECT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(before));

    // At 03:01 the turnover renders the new day's name and the browser shows its folder.
    letWorkingDateLapse();
    m_now = at(8, 3, 1);
    browser.resetWorkingDate();
    const QString after = m_main + QStringLiteral("/2024-05-08_C2041");
    // The saved working date is written with colons whatever the pattern says; the dashes in the
    // folder's name come from the pattern.
    EXPECT_EQ(browser.stringWorkingDateSaved(), QStringLiteral("2024:05:08"));
    EXPECT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(after));
    EXPECT_EQ(browser.urlFolderImages(), QUrl::fromLocalFile(after));
    EXPECT_TRUE(QFileInfo(after).isDir());
}

// A station killed between the write of a file in the sitting folder and its rename leaves the
// temporary behind: when the sitting opens again it goes, and only what a gone writer of this
// machine left (a write still under way, and anything else, stays).
TEST_F(WorkingDayTest, OpeningASittingRemovesWhatInterruptedWritesLeftInIt)
{
    const QString sitting = m_main + QStringLiteral("/2024-05-07_C2041");
    // The folder exists before the browser does, so the sitting opens onto files that are already
    // there.
    ASSERT_TRUE(QDir().mkpath(sitting));
    // The tag's part before its first dash. The names below join it with a process id, so that a
    // leftover can be told from a write under way by whether its writer still runs.
    const QString boot = SharedFolderFile::writerTag().section(u'-', 0, 0);
    // Gives an id that belonged to a real process. The waitpid below matters: until the child is
    // reaped its id still exists, and its file would look like one still being written.
    const pid_t ended = ::fork();   // a writer that ran and ended
    // Leaves the child at once with _exit, without running the exit handlers and destructors it
    // copied from the test process.
    if (ended == 0)
        ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // Writes a small file into the sitting folder and returns its full path. The file is closed
    // when the lambda's QFile goes out of scope.
    const auto make = [&](const QString& name) {
        QFile file(QDir(sitting).filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("part");
        return file.fileName();
    };
    const QString left = make(QStringLiteral(".C2041_preview.plist.AbCdEfGhIjKl.%1-%2.tmp").arg(boot).arg(ended));
    // The same shape of name with this test's own process id: its writer is alive, so the file
    // must stay.
    const QString underWay = make(QStringLiteral(".C2041_0001.jpg.AbCdEfGhIjKm.%1-%2.tmp").arg(boot).arg(::getpid()));
    const QString photo = make(QStringLiteral("C2041_0002.jpg"));

    ImageBrowserViewControllerQV browser;
    browser.setCustomerName(QStringLiteral("C2041"));
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    ASSERT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(sitting));
    // The removal may come after the folder's URL is already set, so it is waited for. The two
    // files that must stay are looked at only once the leftover has gone.
    EXPECT_TRUE(spinUntil([&] { return !QFileInfo::exists(left); }));
    EXPECT_TRUE(QFileInfo::exists(underWay));
    EXPECT_TRUE(QFileInfo::exists(photo));

    // The next sitting's folder is swept when it opens too.
    const QString next = m_main + QStringLiteral("/2024-05-07_C2042");
    ASSERT_TRUE(QDir().mkpath(next));
    // Empty, and made before the customer changes, because that change is what opens the folder.
    QFile nextLeft(QDir(next).filePath(QStringLiteral(".C2042_preview.plist.AbCdEfGhIjKn.%1-%2.tmp").arg(boot).arg(ended)));
    ASSERT_TRUE(nextLeft.open(QIODevice::WriteOnly));
    nextLeft.close();
    browser.setCustomerName(QStringLiteral("C2042"));
    // Changing the customer during a sitting moves the browser to that customer's folder.
    ASSERT_TRUE(spinUntil([&] { return browser.urlSittingFolder() == QUrl::fromLocalFile(next); }));
    EXPECT_TRUE(spinUntil([&] { return !nextLeft.exists(); }));
}

// Nothing calls resetWorkingDate here: the browser has to notice the end of the working day by
// itself while the clock runs.
TEST_F(WorkingDayTest, TurnoverTimerRendersTheNewDayAfterTheWorkingMidnight)
{
    // The clock runs from 02:59:58.
    QElapsedTimer running;
    running.start();
    // Two seconds before 03:00, so the turnover is due about two seconds into the test.
    const QDateTime start = at(8, 2, 59).addSecs(58);
    m_now = start;
    // Both values are copied. The copied timer keeps its starting point, so the clock goes on from
    // 02:59:58 in real time.
    QAVO_Date::setNowFunction([start, running] { return start.addMSecs(running.elapsed()); });
    // Worked out again on the running clock, before the browser exists.
    QAVO_Date::recalulateWorkingMidnight();
    ImageBrowserViewControllerQV browser;
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    EXPECT_EQ(browser.stringWorkingDateSaved(), QStringLiteral("2024:05:07"));

    // The wait keeps the event loop going, without which no timer fires. Fifteen seconds leaves
    // slack for a slow machine over the two that are needed.
    ASSERT_TRUE(spinUntil([&] { return browser.stringWorkingDateSaved() == QStringLiteral("2024:05:08"); }, 15000));
    // No customer was set, so the name's last part is <NULL>.
    EXPECT_EQ(browser.urlFolderImages(), QUrl::fromLocalFile(m_main + QStringLiteral("/2024-05-08_<NULL>")));
    // Back to m_now, which still holds 02:59:58, so that the time stands still again for TearDown.
    QAVO_Date::setNowFunction([this] { return m_now; });
}

// resetWorkingDate is called from a background queue while the main thread waits and keeps
// handling its events, so that the switch can run there.
TEST_F(WorkingDayTest, TurnoverAskedFromAnotherQueueSwitchesOnTheMainQueue)
{
    ImageBrowserViewControllerQV browser;
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    letWorkingDateLapse();
    m_now = at(8, 3, 1);
    // As the intake does for every photo.
    std::atomic<bool> done = false;
    // The block uses the browser and the flag by reference, so the test may not end before it
    // does. The flag is set only after the call has returned.
    DispatchQueue::global().async([&] {
        browser.resetWorkingDate();
        done = true;
    });
    ASSERT_TRUE(spinUntil([&] { return done.load(); }));
    // Checked without a further wait: once the call has returned on its queue, the switch has to
    // be complete.
    EXPECT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(m_main + QStringLiteral("/2024-05-08_<NULL>")));
    EXPECT_EQ(browser.urlFolderImages(), browser.urlSittingFolder());
}

// Two things hold the turnover back, the setting switched off and an operator's folder. Each is
// tried with the new day already due.
TEST_F(WorkingDayTest, TurnoverWaitsForTheSettingAndTheOverride)
{
    ImageBrowserViewControllerQV browser;
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    const QUrl firstDay = browser.urlSittingFolder();

    // With the reset off the browser stays on the day it rendered.
    browser.setResetTodaysFolderAtWorkingMidnight(false);
    letWorkingDateLapse();
    // The clock stays at 03:01 from here on, so a turnover is due at each of the later resets.
    m_now = at(8, 3, 1);
    browser.resetWorkingDate();
    EXPECT_EQ(browser.urlSittingFolder(), firstDay);

    // An operator's folder for the sitting holds until the next sitting.
    const QString override = freshFolder(QStringLiteral("WorkingDayOverride"));
    browser.setResetTodaysFolderAtWorkingMidnight(true);
    // Set with the 8 May turnover still outstanding, so the reset that follows would replace this
    // folder if the override did not win.
    browser.setUrlSittingFolderOverride(QUrl::fromLocalFile(override));
    browser.resetWorkingDate();
    EXPECT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(override));
    EXPECT_EQ(browser.urlFolderImages(), QUrl::fromLocalFile(override));

    // An empty URL removes the override, and the next reset makes up the turnover that was held
    // back.
    browser.setUrlSittingFolderOverride(QUrl());
    browser.resetWorkingDate();
    EXPECT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(m_main + QStringLiteral("/2024-05-08_<NULL>")));
}

TEST_F(WorkingDayTest, SittingFolderNeedsASittingAndNamesMissingCustomers)
{
    ImageBrowserViewControllerQV browser;
    // The name can be rendered in any mode; only the folder depends on a sitting being open.
    EXPECT_EQ(browser.sittingFolderString(), QStringLiteral("2024-05-07_<NULL>"));
    // Outside a sitting there is no sitting folder and nothing is made.
    EXPECT_TRUE(browser.urlSittingFolder().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(m_main + QStringLiteral("/2024-05-07_<NULL>")));

    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    EXPECT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(m_main + QStringLiteral("/2024-05-07_<NULL>")));
    browser.setOperationMode(ImageBrowserViewController::kOperationModeMainScreen);
    // Leaving the sitting empties the URL again, although the folder made for it was in use a
    // moment ago.
    EXPECT_TRUE(browser.urlSittingFolder().isEmpty());
}

TEST_F(WorkingDayTest, NamesLeadingOutOfTheMainFolderGiveNoSittingFolder)
{
    // The main images folder has to exist before a link can be placed in it.
    QDir().mkpath(m_main);
    // The link leads from inside the main images folder to its parent. "up/Escaped_" therefore
    // leaves the folder without any ".." in its text, which shows only when the path is resolved
    // on disk.
    QFile::link(m_root, m_main + QStringLiteral("/up"));
    ImageBrowserViewControllerQV browser;
    browser.setCustomerName(QStringLiteral("C2041"));
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);

    // The pattern's own text may name folders; none of them may lead out of the main images folder.
    for (const QString& text : {QStringLiteral("../Escaped_"), QStringLiteral("x/../../Escaped_"), QStringLiteral("up/Escaped_"),
                                QStringLiteral("/Escaped_")}) {
        SCOPED_TRACE(text.toStdString());
        // With the customer's name added, the first three texts all lead to Escaped_C2041 in
        // m_root: "x/../../Escaped_" enters x, then goes up past it and past Main. The fourth
        // starts with a slash and is refused as well.
        storeSittingPattern({text, token("Current Base Name")});
        EXPECT_TRUE(browser.urlSittingFolder().isEmpty());
        EXPECT_TRUE(browser.urlTodaysFolder().isEmpty());
        // A refused name must not leave a folder behind either.
        EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/Escaped_C2041")));
    }
    // The counterpart: a subfolder that stays inside is accepted, so it is where the path leads
    // that counts and not the slash in the text.
    storeSittingPattern({QStringLiteral("x/"), token("Current Base Name")});
    EXPECT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(m_main + QStringLiteral("/x/C2041")));
}

TEST_F(WorkingDayTest, TodaysFolderFallsBackToTheHotFoldersParent)
{
    ImageBrowserViewControllerQV browser;
    QSignalSpy changed(&browser, &ImageBrowserViewControllerQV::urlTodaysFolderChanged);
    EXPECT_EQ(browser.urlTodaysFolder(), QUrl::fromLocalFile(m_main + QStringLiteral("/2024-05-07_<NULL>")));
    // Asked twice on purpose: the second answer is the same, so the count below stays at one
    // signal.
    EXPECT_EQ(browser.urlTodaysFolder(), QUrl::fromLocalFile(m_main + QStringLiteral("/2024-05-07_<NULL>")));
    EXPECT_EQ(changed.count(), 1);

    // A main images folder that cannot be made (a file stands in its way).
    makeFile(m_root, QStringLiteral("Blocked"));
    Defaults::standard().setString(kMainImagesKey, m_root + QStringLiteral("/Blocked/Main"));
    // The hot folder's parent is Capture, so today's folder moves to Capture/2024-05-07_<NULL>.
    Defaults::standard().setString(kHotFolderKey, m_root + QStringLiteral("/Capture/Hot"));
    EXPECT_EQ(browser.urlTodaysFolder(), QUrl::fromLocalFile(m_root + QStringLiteral("/Capture/2024-05-07_<NULL>")));
    EXPECT_EQ(changed.count(), 2);
    // The fallback is also saved as the main images folder, in place of the path that could not be
    // made.
    const QAVO_SavedFolderPath saved = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(kMainImagesKey);
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.URLWithoutResolving(), QUrl::fromLocalFile(m_root + QStringLiteral("/Capture")));
}

TEST_F(WorkingDayTest, MainImagesFolderTakesSavedFoldersPathsAndURLs)
{
    ImageBrowserViewControllerQV browser;
    const QUrl folder = QUrl::fromLocalFile(m_root + QStringLiteral("/Elsewhere"));
    // Borrows a defaults key to get the archived form of a folder. The key is among those the
    // fixture clears.
    const QVariant archived = [&] {
        QAVO_SavedFolderPath(folder).saveToUserDefaultsWithKey(QStringLiteral("savedTokensCustomerBaseName"));
        return Defaults::standard().objectForKey(QStringLiteral("savedTokensCustomerBaseName"));
    }();
    // An archive, a path and a URL all name the same folder; bytes that are no archive, and a
    // number, give no folder.
    const struct
    {
        QVariant value;
        QUrl expected;
    } cases[] = {
        {archived, folder},
        {folder.toLocalFile(), folder},
        {folder, folder},
        {QByteArray("not an archive"), QUrl()},
        {42, QUrl()},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.value.toString().toStdString());
        // One browser takes all the values in turn, so the last two must clear the folder set
        // before them and not just leave it.
        browser.setUrlMainImages(one.value);
        EXPECT_EQ(browser.urlMainImages(), one.expected);
    }
}

TEST_F(WorkingDayTest, BaseNamePatternIsTakenOnlyFromATokenArchive)
{
    m_now = at(8, 14, 0);
    ImageBrowserViewControllerQV browser;
    // Renders as " _2024_" with a line break after it. The name comes out as "2024", so blanks,
    // line breaks and underscores are stripped from both ends.
    const QByteArray pattern = QAVO_Token::archivedPattern({QStringLiteral(" _"), token("Year"), QStringLiteral("_\n")});
    browser.setTokenDataBaseName(pattern);
    EXPECT_EQ(browser.baseNameForNow(), QStringLiteral("2024"));

    // Damaged or foreign data leaves the pattern as it was.
    const QByteArray foreign = QAVO_Token::archivedPattern({token("Year")}).replace("QAVO_Token", "QAVO_Tokex");
    for (const QByteArray& bad : {QByteArray("bplist00garbage"), pattern.left(pattern.size() / 2), foreign}) {
        browser.setTokenDataBaseName(bad);
        // The count tells the patterns apart: the foreign archive has a single Year token and
        // would render "2024" too, but with one part instead of three.
        EXPECT_EQ(browser.currentTokensBaseName().size(), 3);
        EXPECT_EQ(browser.baseNameForNow(), QStringLiteral("2024"));
    }
}

// Ten switches follow each other without the event loop running in between, and only the last may
// start a watch.
TEST_F(WorkingDayTest, BurstOfFolderSwitchesRestartsTheWatchOnceOnTheLast)
{
    ImageBrowserViewControllerQV browser;
    QSignalSpy configured(&browser, &ImageBrowserViewControllerQV::folderWorkflowConfigured);
    QStringList folders;
    for (int i = 0; i < 10; ++i)
        folders.append(freshFolder(QStringLiteral("WorkingDaySwitch%1").arg(i)));
    for (const QString& folder : folders)
        browser.setUrlFolderImages(QUrl::fromLocalFile(folder));
    // The folder itself changes with each call; it is the restart of the watch that waits.
    EXPECT_EQ(browser.urlFolderImages(), QUrl::fromLocalFile(folders.last()));

    ASSERT_TRUE(spinUntil([&] { return configured.count() > 0; }));
    // Time for a second restart to show itself, which the wait above would have missed.
    spinFor(300);
    ASSERT_EQ(configured.count(), 1);
    EXPECT_EQ(configured.at(0).at(0).toUrl(), QUrl::fromLocalFile(folders.last()));
    ASSERT_NE(browser.fileEventWorkflow(), nullptr);
    EXPECT_EQ(browser.fileEventWorkflow()->observedPaths(), QStringList{folders.last()});
    EXPECT_EQ(browser.recentFoldersImages().value(0), folders.last());
    EXPECT_EQ(Defaults::standard().urlForKey(QStringLiteral("lastQAVOWorkflowFolder")), QUrl::fromLocalFile(folders.last()));

    // A folder already in the list moves to its front; no folder drops the watch.
    browser.setUrlFolderImages(QUrl::fromLocalFile(folders.first()));
    // The spy still holds the signal from the burst, so the second one belongs to this switch.
    ASSERT_TRUE(spinUntil([&] { return configured.count() == 2; }));
    EXPECT_EQ(browser.recentFoldersImages().value(0), folders.first());
    EXPECT_EQ(browser.recentFoldersImages().count(folders.first()), 1);
    browser.setUrlFolderImages(QUrl());
    // Checked at once: dropping the watch does not wait as a restart does.
    EXPECT_EQ(browser.fileEventWorkflow(), nullptr);
}

// A photo that arrives just after the working midnight, before the turnover timer fires and before
// the browser has switched days, goes into the new day's folder: the intake decides the day itself.
TEST_F(WorkingDayTest, APhotoTakenJustAfterTheWorkingMidnightGoesIntoTheNewDay)
{
    ImageBrowserViewControllerQV browser;
    browser.setCustomerName(QStringLiteral("C2041"));
    browser.setOperationMode(ImageBrowserViewController::kOperationModeSitting);
    const QString before = m_main + QStringLiteral("/2024-05-07_C2041");
    ASSERT_EQ(browser.urlSittingFolder(), QUrl::fromLocalFile(before));

    letWorkingDateLapse();
    // One second into 8 May's working day. The test never calls resetWorkingDate, so the day has
    // to be worked out when the photo comes in.
    m_now = at(8, 3, 0).addSecs(1);
    const QString hot = m_root + QStringLiteral("/hot");
    QDir().mkpath(hot);
    // The photo lies in the hot folder before the watch on it begins, so the intake has to pick up
    // what it finds there.
    makePhoto(hot, QStringLiteral("IMG_1.jpg"));
    browser.configureFolderHot(QUrl::fromLocalFile(hot));
    const QString after = m_main + QStringLiteral("/2024-05-08_C2041");
    // If no photo arrives, the message lists the old day's folder, which shows whether it went
    // there instead.
    ASSERT_TRUE(spinUntil([&] { return !QDir(after).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty(); }))
        << QDir(before).entryList(QDir::Files).join(u' ').toStdString();
    EXPECT_TRUE(QDir(before).entryList({QStringLiteral("*.jpg")}, QDir::Files).isEmpty());
    // The browser follows to the new day as well.
    EXPECT_TRUE(spinUntil([&] { return browser.urlSittingFolder() == QUrl::fromLocalFile(after); }));
}
