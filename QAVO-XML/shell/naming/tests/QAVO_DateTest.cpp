// The working day: cut-off, next working midnight, the working date and its one-second hold.
#include "QAVO_Date.h"
#include "QAVO_Token.h"

#include "Defaults.h"
#include "TimeScale.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>

namespace {

QDateTime dateAt(int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute, second, ms));
}

// The condition is tested before the first slice, so one that already holds costs no time, and
// once more at the end, so a change made in the last slice still counts.
bool dateWaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Runs the working-day calculation against a clock the test sets. The state behind QAVO_Date is
// shared by the whole process, so each test has to hand it on without a held date, a cut-off or
// its own clock.
class WorkingDay : public testing::Test
{
protected:
    void SetUp() override
    {
        QAVO_Date::setNowFunction([this] { return m_now; });
        // Makes sure the shared object exists before a test stores a cut-off.
        QAVO_Date::classObject();
    }
    void TearDown() override
    {
        Defaults::standard().removeObjectForKey(kDateWorkingMidnightKey);
        // Let the held working date lapse, so the next test starts from a stale one.
        QAVO_Date::currentWorkingDate();
        dateWaitUntil([] { return QAVO_Date::workingDateIsStale(); });
        // Comes last, because the steps above still ask for the time through this fixture's
        // member.
        QAVO_Date::setNowFunction({});
    }
    // Sets the clock, then the operator's cut-off (a date whose hour and minute count).
    void start(const QDateTime& now, int cutOffHour, int cutOffMinute = 0)
    {
        // The clock has to be right before the cut-off is stored, since the next working midnight
        // is worked out from it.
        m_now = now;
        Defaults::standard().setObject(kDateWorkingMidnightKey, QDateTime(QDate(2020, 1, 1), QTime(cutOffHour, cutOffMinute)));
        QAVO_Date::recalulateWorkingMidnight();
    }
    QDateTime m_now = dateAt(5, 7, 12, 0);
};

TEST_F(WorkingDay, BeforeTheCutOffTheDayIsStillYesterday)
{
    start(dateAt(5, 8, 1, 30), 3);
    // Before the cut-off the answer is not the current moment but the last second of the previous
    // day.
    EXPECT_EQ(QAVO_Date::currentWorkingDate(), dateAt(5, 7, 23, 59, 59));
    EXPECT_EQ(QAVO_Date::dateWorkingMidnight(), dateAt(5, 8, 3, 0));
    // This is 00:00 on the date of the next working midnight, not the next calendar midnight: at
    // 01:30 it already lies in the past.
    EXPECT_EQ(QAVO_Date::midnightActual(), dateAt(5, 8, 0, 0));
    // From 01:30 to 03:00 are 90 minutes or 5,400 s; with the added 1.5 s the answer is 5,401.5.
    EXPECT_DOUBLE_EQ(QAVO_Date::timeIntervalUntilWorkingMidnight(), 90 * 60 + 1.5);

    // Dereferences the lookup result unchecked, so it may be given known display strings only.
    const auto token = [](const char* name) { return QVariant::fromValue(*QAVO_Token::tokenForEditingString(QString::fromUtf8(name))); };
    const QVariantList tokens = {token("Year"), QStringLiteral("-"), token("Month"), QStringLiteral("-"), token("Day")};
    EXPECT_EQ(QAVO_Token::stringValueForTokens(tokens, QAVO_Date::currentWorkingDate()), QStringLiteral("2024-05-07"));
}

TEST_F(WorkingDay, AfterTheCutOffTheNextWorkingMidnightIsTomorrows)
{
    // This is 1.5 s past the cut-off, the moment at which the scheduled recalculation would run.
    start(dateAt(5, 8, 3, 0, 1, 500), 3);
    EXPECT_EQ(QAVO_Date::dateWorkingMidnight(), dateAt(5, 9, 3, 0));
    EXPECT_EQ(QAVO_Date::midnightActual(), dateAt(5, 9, 0, 0));
    EXPECT_EQ(QAVO_Date::currentWorkingDate(), m_now);
}

TEST_F(WorkingDay, MidnightCutOffIsTheCalendarDay)
{
    // The start, the middle and the last second of one day must all give the same next midnight, 8
    // May 00:00.
    for (const QDateTime& now : {dateAt(5, 7, 0, 0, 30), dateAt(5, 7, 13, 15), dateAt(5, 7, 23, 59, 59)}) {
        start(now, 0);
        EXPECT_EQ(QAVO_Date::currentWorkingDate(), now);
        EXPECT_EQ(QAVO_Date::dateWorkingMidnight(), dateAt(5, 8, 0, 0));
        // Without this wait the next round would get the date held from the round before.
        ASSERT_TRUE(dateWaitUntil([] { return QAVO_Date::workingDateIsStale(); }));
    }
}

TEST_F(WorkingDay, ChangesArePublishedAndNonDatesIgnored)
{
    start(dateAt(5, 8, 1, 30), 3);
    // Created after start(), so changes made while setting up are not counted.
    QSignalSpy working(QAVO_Date::classObject(), &QAVO_Date::dateWorkingMidnightChanged);
    // At 01:30 the new cut-off of 04:30 is still ahead, so the working midnight moves by 90
    // minutes and stays on 8 May.
    Defaults::standard().setObject(kDateWorkingMidnightKey, QDateTime(QDate(2020, 1, 1), QTime(4, 30)));
    EXPECT_EQ(working.count(), 1);
    EXPECT_EQ(QAVO_Date::dateWorkingMidnight(), dateAt(5, 8, 4, 30));

    // A number is no date: the earlier cut-off of 04:30 stays in force and no change is announced.
    Defaults::standard().setObject(kDateWorkingMidnightKey, 7);
    EXPECT_EQ(QAVO_Date::componentsWorkingMidnight(), QTime(4, 30));
    EXPECT_EQ(QAVO_Date::dateWorkingMidnight(), dateAt(5, 8, 4, 30));
    EXPECT_EQ(working.count(), 1);
}

TEST_F(WorkingDay, TheWorkingDateIsHeldForASecondAfterTheLastRequest)
{
    start(dateAt(5, 7, 10, 0), 0);
    const QDateTime first = QAVO_Date::currentWorkingDate();
    EXPECT_EQ(first, dateAt(5, 7, 10, 0));
    // Half a second passes on the test clock, but the held date is returned, not the new time.
    m_now = dateAt(5, 7, 10, 0, 0, 500);
    EXPECT_EQ(QAVO_Date::currentWorkingDate(), first);
    // The hold is waited out in real time while m_now stands still; after it the next request
    // reads the clock again.
    ASSERT_TRUE(dateWaitUntil([] { return QAVO_Date::workingDateIsStale(); }));
    m_now = dateAt(5, 7, 10, 0, 2, 500);
    EXPECT_EQ(QAVO_Date::currentWorkingDate(), m_now);
}

// No event loop runs between the two clock settings, so the scheduled recalculation cannot step
// in. The question itself has to notice that 03:00 has passed.
TEST_F(WorkingDay, PassedWorkingMidnightIsRecalculatedWhenAsked)
{
    start(dateAt(5, 8, 2, 59, 59), 3);
    m_now = dateAt(5, 8, 3, 0, 1, 500);
    // 9 May 03:00 lies 86,398.5 s ahead; the answer adds the 1.5 s.
    EXPECT_DOUBLE_EQ(QAVO_Date::timeIntervalUntilWorkingMidnight(), 86400.0);
    EXPECT_EQ(QAVO_Date::dateWorkingMidnight(), dateAt(5, 9, 3, 0));
}

TEST_F(WorkingDay, ScheduledRecalculationRunsAfterTheWorkingMidnight)
{
    start(dateAt(5, 8, 2, 59, 59), 3);   // the schedule waits 1 s + 1.5 s
    // Confirms the starting point, so the change to 9 May below must come from the schedule.
    ASSERT_EQ(QAVO_Date::dateWorkingMidnight(), dateAt(5, 8, 3, 0));
    QSignalSpy working(QAVO_Date::classObject(), &QAVO_Date::dateWorkingMidnightChanged);
    m_now = dateAt(5, 8, 3, 0, 1, 500);
    // Nothing is asked of QAVO_Date during the wait; the change signal has to come from its own
    // timer.
    ASSERT_TRUE(working.wait(scaledTimeoutMs(10000)));
    EXPECT_EQ(QAVO_Date::dateWorkingMidnight(), dateAt(5, 9, 3, 0));
}

} // namespace
