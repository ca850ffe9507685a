/*
 * Checks how seconds become clock text or words, how dates are written by Unicode patterns, and
 * how the next occurrence of a time of day is found. The fixed dates are built in local time, so
 * the expected hours hold in the zone the test runs in. Two checks read the current time and leave
 * room for the moment that passes during the call.
 */
#include "MRVKLN_NSDateAdditions.h"

#include <gtest/gtest.h>

namespace {

using D = MRVKLN_NSDateAdditions;

TEST(MRVKLN_NSDateAdditions, ClockText)
{
    // 3725 is 3600 + 2 * 60 + 5, hence 1:02:05. Hours and minutes are left out while they are
    // zero, fractions are cut and not rounded (59.99 gives :59), and a negative value gets "- " in
    // front of the text of its absolute value.
    const std::pair<double, const char*> cases[] = {{3725, "1:02:05"}, {125, "2:05"}, {7.9, ":07"},  {-30, "- :30"},
                                                     {3600, "1:00:00"}, {59.99, ":59"}, {0, ":00"},   {360000, "100:00:00"},
                                                     {-3725.5, "- 1:02:05"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(D::clockTimeFromTimeInterval(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(MRVKLN_NSDateAdditions, ElapsedTimeInWords)
{
    // 90061 is 86400 + 3600 + 60 + 1. Seconds appear only when there is no larger unit, and less
    // than one second gives an empty text.
    const std::pair<double, const char*> cases[] = {{90061, "1 day, 1 hour, 1 minute"}, {45, "45 seconds"}, {0, ""},
                                                     {2 * 604800 + 1, "2 weeks"},          {3600, "1 hour"},   {1, "1 second"},
                                                     {61, "1 minute"},                     {0.5, ""}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(D::localizedElapsedTimeFromTimeInterval(seconds), QString::fromUtf8(text)) << seconds;
    // The words stop at minutes, so the result holds until 59 more seconds have passed.
    EXPECT_EQ(D::localizedElapsedTime(QDateTime::currentDateTimeUtc().addSecs(-90061)), QStringLiteral("1 day, 1 hour, 1 minute"));
    // The extra 500 ms are the margin: the fraction is cut, so the text stays 1:02:05 while the
    // call takes less than that.
    EXPECT_EQ(D::countdownClockTime(QDateTime::currentDateTimeUtc().addSecs(3725).addMSecs(500)), QStringLiteral("1:02:05"));
}

TEST(MRVKLN_NSDateAdditions, UnicodePatternLetters)
{
    // This Monday lies in the same week as 1 January 2025, so its week-based year is already 2025.
    const QDateTime when(QDate(2024, 12, 30), QTime(21, 5, 6, 78), Qt::LocalTime);
    EXPECT_EQ(D::stringWithUTSFormat(when, QStringLiteral("yyyy-MM-dd HH:mm:ss.SSS")), QStringLiteral("2024-12-30 21:05:06.078"));
    // Y is the week-based year and D the day of the year in Unicode patterns.
    EXPECT_EQ(D::stringWithUTSFormat(when, QStringLiteral("YYYY")), QStringLiteral("2025"));
    // 2024 has 366 days, which makes 30 December day 365.
    EXPECT_EQ(D::stringWithUTSFormat(when, QStringLiteral("D")), QStringLiteral("365"));
    // Quoted text is copied as it stands, and a doubled quote inside it stands for one.
    EXPECT_EQ(D::stringWithUTSFormat(when, QStringLiteral("h 'o''clock'")), QStringLiteral("9 o'clock"));
    EXPECT_TRUE(D::stringWithUTSFormat(QDateTime(), QStringLiteral("yyyy")).isNull());
    EXPECT_TRUE(D::localizedStringWithStyleMedium(when).contains(QStringLiteral("2024")));
}

TEST(MRVKLN_NSDateAdditions, NextClockTime)
{
    const QDate day(2026, 3, 10);
    const QDateTime at0625(day, QTime(6, 25), Qt::LocalTime);
    const QDateTime at0626(day, QTime(6, 26), Qt::LocalTime);
    EXPECT_EQ(D::nextDateAtHour(at0625, 6, 26), at0626);
    // The result is strictly later than the start: at 06:26 exactly, the next 06:26 is tomorrow's.
    EXPECT_EQ(D::nextDateAtHour(at0626, 6, 26), at0626.addSecs(86400));
    EXPECT_EQ(D::nextDateAtHour(at0626.addSecs(30), 6, 26), at0626.addSecs(86400));
    EXPECT_EQ(D::nextDateAtHour(QDateTime(day, QTime(23, 0), Qt::LocalTime), 6, 26), at0626.addSecs(86400));
    // Naming another calendar does not move the result.
    EXPECT_EQ(D::nextDateAtHour(at0625, 6, 26, QStringLiteral("buddhist")), at0626);
}

} // namespace
