// Launch diagnostics: the launch log, the relaunch test menu (for developers only) and the arming
// of test relaunches.
#include "AppDelegate.h"
#include "LaunchLog.h"
#include "SpinUntil.h"

#include "Defaults.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>

#include <unistd.h>

namespace {

// A log that cannot be opened, for instance because nothing was written since SetUp() removed it,
// gives an empty list. Tests can therefore check for absent lines without creating the file.
QStringList launchLogLines()
{
    QFile file(qavoLaunchLogPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts) : QStringList();
}

// Returns the first visible message box among the top-level windows, or nullptr, so callers can
// use it both as a wait condition and to reach the alert.
QMessageBox* visibleAlert()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* alert = qobject_cast<QMessageBox*>(window); alert && alert->isVisible())
            return alert;
    }
    return nullptr;
}

class LaunchDiagnostics : public testing::Test
{
protected:
    // The log is removed because the tests count matching lines, and lines from an earlier test
    // would raise the counts. The two keys decide whether the menu appears and whether a series
    // goes on.
    void SetUp() override
    {
        QFile::remove(qavoLaunchLogPath());
        Defaults::standard().removeObjectForKey(AppDelegate::kShowDebugMenuKey);
        Defaults::standard().removeObjectForKey(AppDelegate::kDupIconTestRepeatsRemainingKey);
    }
    void TearDown() override
    {
        Defaults::standard().removeObjectForKey(AppDelegate::kShowDebugMenuKey);
        Defaults::standard().removeObjectForKey(AppDelegate::kDupIconTestRepeatsRemainingKey);
        // An alert left open would be found by the next test. done(0) hides the box, so the next
        // search passes over it and the loop ends once none is visible.
        while (QMessageBox* alert = visibleAlert())
            alert->done(0);
    }
};

TEST_F(LaunchDiagnostics, LaunchLogLineFormat)
{
    qavoLaunchLog(QStringLiteral("MANUAL CHECK something"));
    const QStringList lines = launchLogLines();
    ASSERT_EQ(lines.size(), 1);
    // The process id goes into the pattern, so the line must carry this process's own number in
    // the brackets, with two spaces on either side of the name and id part.
    const QRegularExpression format(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  .+\\[%1\\]  MANUAL CHECK something$").arg(::getpid()));
    EXPECT_TRUE(format.match(lines[0]).hasMatch()) << lines[0].toStdString();
}

TEST_F(LaunchDiagnostics, CensusText)
{
    // Fixed UTC times keep the text predictable: 1,000,000,000 seconds is 2001-09-09 01:46:40, and
    // now is 100 seconds later, hence age=100.0s.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'000'000'100, Qt::UTC);
    const QDateTime launched = QDateTime::fromSecsSinceEpoch(1'000'000'000, Qt::UTC);
    EXPECT_EQ(qavoInstanceCensus({}, QString(), now), QStringLiteral("census: 0 total, 0 OTHER | (nil bundle id) | (none)"));
    // OTHER counts the entries that are not this process, including one already terminated: two
    // entries with one SELF give "2 total, 1 OTHER". An invalid launch date shows as "?" for both
    // the launch time and the age.
    EXPECT_EQ(qavoInstanceCensus({{12, true, launched, false}, {34, false, QDateTime(), true}}, QStringLiteral("com.vantorel.QAVO-Vantorel"), now),
              QStringLiteral("census: 2 total, 1 OTHER | com.vantorel.QAVO-Vantorel | "
                             "{pid=12 SELF launched=2001-09-09 01:46:40 +0000 age=100.0s terminated=no} "
                             "{pid=34 *OTHER* launched=? age=? terminated=YES}"));
    // This process is among the running instances of its own executable.
    bool foundSelf = false;
    // Looks for this process among the results without fixing their number, since other instances
    // of the same executable may be running.
    for (const QavoRunningInstance& instance : qavoRunningInstances())
        foundSelf = foundSelf || (instance.isSelf && instance.processIdentifier == ::getpid() && instance.launchDate.isValid());
    EXPECT_TRUE(foundSelf);
}

TEST_F(LaunchDiagnostics, TestMenuOnlyWithTheDeveloperSetting)
{
    {
        // This delegate lives in its own scope, so it is gone before the second half creates
        // another with the setting turned on.
        AppDelegate delegate;
        delegate.installRelaunchTestMenu();
        EXPECT_EQ(delegate.relaunchTestMenu(), nullptr);
        // A series of test relaunches does not go on without the setting either.
        Defaults::standard().setInteger(AppDelegate::kDupIconTestRepeatsRemainingKey, 2);
        // Without the setting the counter is removed, not lowered from 2 to 1, and nothing is
        // armed. A later start with the setting on therefore does not resume the old series.
        delegate.qavo_continueRepeatsIfAny();
        EXPECT_FALSE(Defaults::standard().objectForKey(AppDelegate::kDupIconTestRepeatsRemainingKey).isValid());
        EXPECT_TRUE(launchLogLines().filter(QStringLiteral("DEBUG test menu")).isEmpty());
        EXPECT_TRUE(launchLogLines().filter(QStringLiteral("ARM:")).isEmpty());
    }

    Defaults::standard().setBool(AppDelegate::kShowDebugMenuKey, true);
    AppDelegate delegate;
    delegate.installRelaunchTestMenu();
    QMenu* menu = delegate.relaunchTestMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("DEBUG"));
    QStringList titles;
    // Separators are written as "-" so that one list comparison covers the titles, their order and
    // the grouping.
    for (QAction* action : menu->actions())
        titles.append(action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Quit & Relaunch NOW (no timer)"), QStringLiteral("Relaunch in ~2 min (same routine as 06:26)"),
                                   QStringLiteral("Relaunch in ~5 min"), QStringLiteral("Relaunch in ~1 min"),
                                   QStringLiteral("Relaunch 3x, ~2 min apart"), QStringLiteral("Cancel pending relaunch"), QStringLiteral("-"),
                                   QStringLiteral("Count my running instances now"), QStringLiteral("Open QAVO-dup-icon.log"), QStringLiteral("-"),
                                   QStringLiteral("temporary diagnostics - remove before shipping")}));
    // The last entry is a notice, not a command, so it must be disabled.
    EXPECT_FALSE(menu->actions().last()->isEnabled());
    EXPECT_EQ(launchLogLines().filter(QStringLiteral("DEBUG test menu installed -- REMOVE BEFORE SHIPPING (QAVO_RELAUNCH_TEST_MENU).")).size(), 1);
}

// A series of three goes on at the next start, arms two minutes ahead, and the cancel item both
// disarms it and ends the series.
TEST_F(LaunchDiagnostics, RepeatsArmAndCancel)
{
    Defaults::standard().setBool(AppDelegate::kShowDebugMenuKey, true);
    AppDelegate delegate;
    // Two repeats remain after the first run of a series of three. Continuing uses one up, which
    // leaves the 1 that the ARM line also reports.
    Defaults::standard().setInteger(AppDelegate::kDupIconTestRepeatsRemainingKey, 2);
    delegate.qavo_continueRepeatsIfAny();
    EXPECT_EQ(Defaults::standard().integerForKey(AppDelegate::kDupIconTestRepeatsRemainingKey), 1);
    const QStringList armed = launchLogLines().filter(QStringLiteral("ARM: repeat run, 1 left after this one -- performAutoRelaunchAtHour:"));
    ASSERT_EQ(armed.size(), 1);
    const QRegularExpression seconds(QStringLiteral("resolves to .* \\+0000 \\((\\d+)s from now\\)\\. census: "));
    const QRegularExpressionMatch match = seconds.match(armed[0]);
    ASSERT_TRUE(match.hasMatch()) << armed[0].toStdString();
    // The time is set on a whole minute, so the lead depends on the second at which the test runs.
    // With 120 seconds asked, 10:00:00 leads to 10:02:00, a full 120 seconds, while 10:00:59 leads
    // to the same minute, only 61 seconds ahead.
    EXPECT_GE(match.captured(1).toInt(), 60);
    EXPECT_LE(match.captured(1).toInt(), 120);

    delegate.qavo_testCancelPending(nullptr);
    EXPECT_FALSE(Defaults::standard().objectForKey(AppDelegate::kDupIconTestRepeatsRemainingKey).isValid());
    EXPECT_EQ(launchLogLines().filter(QStringLiteral("CANCEL requested: pending test relaunch disarmed and repeat counter cleared.")).size(), 1);
    // The cancel call returns while its alert is still open, so the test can wait for the box and
    // inspect it; TearDown() closes it.
    ASSERT_TRUE(spinUntil([] { return visibleAlert() != nullptr; }));
    EXPECT_EQ(visibleAlert()->text(), QStringLiteral("Pending test relaunch cancelled"));
    EXPECT_EQ(visibleAlert()->windowModality(), Qt::ApplicationModal);
}

TEST_F(LaunchDiagnostics, CountInstancesShowsTheCensus)
{
    AppDelegate delegate;
    delegate.qavo_testCountInstances(nullptr);
    EXPECT_EQ(launchLogLines().filter(QStringLiteral("MANUAL CHECK census: ")).size(), 1);
    ASSERT_TRUE(spinUntil([] { return visibleAlert() != nullptr; }));
    // The number depends on what else is running, so the pattern accepts any count, with the
    // singular or plural word.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+ running instances?$")).match(visibleAlert()->text()).hasMatch())
        << visibleAlert()->text().toStdString();
    EXPECT_TRUE(visibleAlert()->informativeText().contains(QStringLiteral("1 = normal.")));
}

// One row of the table: the local time to start from, the lead asked for in seconds, and the
// expected time of the relaunch.
struct FireCase
{
    const char* now;
    double seconds;
    const char* fire;
};

class RelaunchTestFireDate : public testing::TestWithParam<FireCase>
{
};

TEST_P(RelaunchTestFireDate, NextWholeMinuteAtLeastAMinuteAhead)
{
    const FireCase c = GetParam();
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QDateTime now = QDateTime::fromString(QString::fromLatin1(c.now), format);
    // Both start at -1, which no valid time has, so an output left unset would fail the
    // comparisons with the returned time.
    int hour = -1;
    int minute = -1;
    const QDateTime fire = AppDelegate::relaunchTestFireDate(now, c.seconds, &hour, &minute);
    EXPECT_EQ(fire.toString(format), QString::fromLatin1(c.fire));
    EXPECT_EQ(hour, fire.time().hour());
    EXPECT_EQ(minute, fire.time().minute());
}

// Adding the lead and dropping the seconds gives the first row: 10:59:40 plus 60 is 11:00:40, cut
// to 11:00:00. In the second, 10:00:10 plus 30 would be cut to 10:00:00, already past, and
// 10:01:00 is expected. The third is on the minute and keeps its full 120 seconds. The last
// crosses midnight, so the date must move on too: 23:59:30 plus 120 gives 00:01:00 the next day.
INSTANTIATE_TEST_SUITE_P(Cases, RelaunchTestFireDate,
                         testing::Values(FireCase{"2030-03-04 10:59:40", 60, "2030-03-04 11:00:00"},
                                         FireCase{"2030-03-04 10:00:10", 30, "2030-03-04 10:01:00"},
                                         FireCase{"2030-03-04 10:00:00", 120, "2030-03-04 10:02:00"},
                                         FireCase{"2030-03-04 23:59:30", 120, "2030-03-05 00:01:00"}));

} // namespace
