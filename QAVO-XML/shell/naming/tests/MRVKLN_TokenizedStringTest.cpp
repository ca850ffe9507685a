// Token patterns followed from the user defaults and rendered for the working day.
#include "MRVKLN_TokenizedString.h"
#include "QAVOTokens_extraTag.h"
#include "QAVO_BaseNameTokens.h"
#include "QAVO_Date.h"
#include "QAVO_SittingFolderTokens.h"
#include "QAVO_Token.h"

#include "Defaults.h"
#include "TimeScale.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMenu>
#include <QSignalSpy>

namespace {

// Moments are in local time and in 2024, so a test names just the month, day and time that matter
// to it.
QDateTime at(int month, int day, int hour, int minute, int second = 0, int ms = 0)
{
    return QDateTime(QDate(2024, month, day), QTime(hour, minute, second, ms));
}

// A display string that is not found gives a default-constructed token instead of a failure here,
// so a misspelled name shows up in a later expectation.
QVariant token(const char* displayString)
{
    return QVariant::fromValue(QAVO_Token::tokenForEditingString(QString::fromUtf8(displayString)).value_or(QAVO_Token()));
}

// Runs the event loop in slices of at most 20 ms instead of sleeping, because timers and queued
// calls of this thread could not fire during a sleep.
bool tokenizedWaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// Gives each test a clock it can move by hand and an empty set of patterns. Assigning m_now is
// enough to move time, as the clock function reads the member at every call.
class TokenPatterns : public testing::Test
{
protected:
    void SetUp() override
    {
        QAVO_Date::setNowFunction([this] { return m_now; });
        // Start without registered patterns, whatever the application registered before.
        Defaults::standard().registerDefaults({{kSavedTokensSittingFolderKey, QByteArray()},
                                               {kSavedTokensCustomerBaseNameKey, QByteArray()},
                                               {kSavedTokensCustomerBaseNameTagKey, QByteArray()}});
        // A working date still held from an earlier test would be handed out in place of one taken
        // from this test's clock, so it has to lapse first.
        ASSERT_TRUE(tokenizedWaitUntil([] { return QAVO_Date::workingDateIsStale(); }));
    }
    // Undoes what a test stored while the test clock is still in place. The clock function goes
    // last but must go, because it captures this fixture, which is destroyed after the test.
    void TearDown() override
    {
        for (const QString& key : {QString(kSavedTokensSittingFolderKey), QString(kSavedTokensCustomerBaseNameKey),
                                   QString(kSavedTokensCustomerBaseNameTagKey), QString(kDateWorkingMidnightKey)})
            Defaults::standard().removeObjectForKey(key);
        QAVO_Date::currentWorkingDate();
        tokenizedWaitUntil([] { return QAVO_Date::workingDateIsStale(); });
        QAVO_Date::setNowFunction({});
    }
    // Moves the clock before the cut-off is stored and recalculated, because the next working
    // midnight is counted from the current moment. The 2020 date is a mere carrier for the hour.
    void setCutOff(const QDateTime& now, int hour)
    {
        m_now = now;
        Defaults::standard().setObject(kDateWorkingMidnightKey, QDateTime(QDate(2020, 1, 1), QTime(hour, 0)));
        QAVO_Date::recalulateWorkingMidnight();
    }
    // A new pattern arrives: let the held working date lapse first, as between two operator edits.
    void storePattern(const QString& key, const QVariantList& pattern)
    {
        // On a timeout the assertion ends this helper before anything is stored, but the calling
        // test goes on.
        ASSERT_TRUE(tokenizedWaitUntil([] { return QAVO_Date::workingDateIsStale(); }));
        Defaults::standard().setObject(key, QAVO_Token::archivedPattern(pattern));
    }
    QDateTime m_now = at(5, 7, 14, 0);
};

TEST_F(TokenPatterns, RegisteredDefaultsRenderTheDayAndTheFixedTag)
{
    // With the cut-off at 00:00 the working day equals the calendar day, so 14:00 on 7 May renders
    // as 7 May.
    setCutOff(at(5, 7, 14, 0), 0);
    // The classes are asked for their defaults before these are registered; they follow the
    // registration that comes a moment later.
    QAVO_SittingFolderTokens* sitting = QAVO_SittingFolderTokens::classObject();
    QAVOTokens_extraTag* tag = QAVOTokens_extraTag::classObject();
    QAVO_BaseNameTokens* baseName = QAVO_BaseNameTokens::classObject();
    // The spy is set up before the registration, so the count below covers the registration alone.
    QSignalSpy sittingChanged(sitting, &MRVKLN_TokenizedString::tokenizedStringChanged);
    Defaults::standard().registerDefaults({{kSavedTokensSittingFolderKey, sitting->defaultData()},
                                           {kSavedTokensCustomerBaseNameKey, baseName->defaultData()},
                                           {kSavedTokensCustomerBaseNameTagKey, tag->defaultData()}});
    // Three keys arrive in one registration, yet the sitting folder announces a single change.
    EXPECT_EQ(sittingChanged.count(), 1);
    EXPECT_EQ(sitting->tokenizedString(), QStringLiteral("2024-05-07"));
    EXPECT_EQ(baseName->tokenizedString(), QStringLiteral("2024-05-07"));
    // The default tag is plain text: the words themselves come out, not the clock's 14, 00 and 00.
    EXPECT_EQ(tag->tokenizedString(), QStringLiteral("Hours-Minutes-Seconds"));
    // Three date parts and the two hyphens between them; separators count as elements of the
    // pattern.
    EXPECT_EQ(sitting->tokens().size(), 5);
    EXPECT_EQ(sitting->keyTokens(), QStringLiteral("QAVO_SittingFolderTokens.tokens"));
    EXPECT_EQ(tag->keyString(), QStringLiteral("QAVOTokens_extraTag.string"));
}

// Follows one pattern across the cut-off: rendered before it, edited before it, then rendered
// again by the scheduled update with no request from the test.
TEST_F(TokenPatterns, ReRendersAfterTheWorkingMidnight)
{
    setCutOff(at(5, 8, 2, 59, 59), 3);   // one second before the cut-off
    QAVO_BaseNameTokens* baseName = QAVO_BaseNameTokens::classObject();
    storePattern(kSavedTokensCustomerBaseNameKey, {token("Year"), QStringLiteral("-"), token("Month"), QStringLiteral("-"), token("Day")});
    // 02:59:59 on 8 May is still before 03:00, so the working day is 7 May.
    EXPECT_EQ(baseName->tokenizedString(), QStringLiteral("2024-05-07"));

    // The operator changes the pattern before the cut-off: the re-render follows the new one.
    storePattern(kSavedTokensCustomerBaseNameKey, {token("Day"), QStringLiteral("."), token("Month")});
    EXPECT_EQ(baseName->tokenizedString(), QStringLiteral("07.05"));

    // Attached after both pattern edits, so the count at the end holds just the re-render caused
    // by the passing cut-off.
    QSignalSpy changed(baseName, &MRVKLN_TokenizedString::tokenizedStringChanged);
    m_now = at(5, 8, 3, 0, 1, 500);   // the re-render is due 1.5 s after 03:00
    // The test clock has jumped, but the scheduled update still runs on a real timer, so the test
    // waits in the event loop. The wait ends at the first signal; the time given is just the upper
    // limit.
    ASSERT_TRUE(changed.wait(scaledTimeoutMs(10000)));
    EXPECT_EQ(baseName->tokenizedString(), QStringLiteral("08.05"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(QAVO_Date::dateWorkingMidnight(), at(5, 9, 3, 0));   // the next wait counts towards 9 May
}

// Covers two kinds of bad data: an archive that can be read but holds a foreign element, and bytes
// that are no archive. Both leave the object without tokens and with empty text.
TEST_F(TokenPatterns, ForeignOrDamagedDataLeavesNoPattern)
{
    setCutOff(at(5, 7, 14, 0), 0);
    QAVO_SittingFolderTokens* sitting = QAVO_SittingFolderTokens::classObject();
    // The number 42 is neither a token nor a string. One such element discards the whole pattern,
    // the valid Day token included.
    storePattern(kSavedTokensSittingFolderKey, {token("Day"), 42});
    EXPECT_FALSE(sitting->hasTokens());
    EXPECT_TRUE(sitting->tokens().isEmpty());
    EXPECT_EQ(sitting->tokenizedString(), QString(""));

    // A good pattern after a refused one takes effect again, so a refusal leaves no lasting state
    // behind.
    storePattern(kSavedTokensSittingFolderKey, {token("Day")});
    EXPECT_EQ(sitting->tokenizedString(), QStringLiteral("07"));
    // The raw bytes below must not pass through archivedPattern(), so storePattern() cannot be
    // used and its wait is repeated here.
    ASSERT_TRUE(tokenizedWaitUntil([] { return QAVO_Date::workingDateIsStale(); }));
    Defaults::standard().setObject(kSavedTokensSittingFolderKey, QByteArray("bplist00 damaged"));
    EXPECT_FALSE(sitting->hasTokens());
    EXPECT_EQ(sitting->tokenizedString(), QString(""));
}

// Each old date format has to become a token pattern that renders the same text. Day 7 and month 5
// differ and both need a leading zero, so swapped or unpadded parts would show.
TEST(TokenizedString, LegacyDateFormats)
{
    const QDateTime may7(QDate(2024, 5, 7), QTime(9, 0));
    struct Case { const char* format; const char* rendered; };
    for (const Case& c : {Case{"yyyyMMdd", "20240507"}, Case{"yyyy-MM-dd", "2024-05-07"}, Case{"yyMMdd", "240507"},
                          Case{"yy-MM-dd", "24-05-07"}, Case{"dd-MM-yyyy", "07-05-2024"}, Case{"ddMMyyyy", "07052024"},
                          Case{"MM-dd-yyyy", "05-07-2024"}, Case{"MMddyyyy", "05072024"}, Case{"MM-dd-yy", "05-07-24"},
                          Case{"MMddyy", "050724"}}) {
        const QVariantList pattern = MRVKLN_TokenizedString::tokensForDateFormat(QString::fromLatin1(c.format));
        EXPECT_EQ(QAVO_Token::stringValueForTokens(pattern, may7), QString::fromLatin1(c.rendered)) << c.format;
    }
    // Separators become elements of their own: three tokens and two hyphens.
    EXPECT_EQ(MRVKLN_TokenizedString::tokensForDateFormat(QStringLiteral("yyyy-MM-dd")).size(), 5);
    // A format with dots is not among those converted and gives an empty pattern, not a partial
    // one.
    EXPECT_TRUE(MRVKLN_TokenizedString::tokensForDateFormat(QStringLiteral("dd.MM.yyyy")).isEmpty());
}

// Exercises the answers a token field needs from its delegate: text to token, style, menu and
// display text, each for a token and for plain text.
TEST(TokenizedString, TokenFieldDelegate)
{
    const MRVKLN_TokenizedString* delegate = MRVKLN_TokenizedString::sharedDelegate();
    // Both calls must return the same object, as the delegate is shared.
    EXPECT_EQ(delegate, MRVKLN_TokenizedString::sharedDelegate());
    QObject field;
    const QVariant year = delegate->representedObjectForEditingString(&field, QStringLiteral("Year"));
    ASSERT_EQ(year.typeId(), qMetaTypeId<QAVO_Token>());
    // The new token remembers the field it was made for, which is how a later format choice can
    // reach that field's delegate.
    EXPECT_EQ(year.value<QAVO_Token>().tokenField(), &field);
    // Unknown text yields an invalid variant, so the caller can tell it from a token.
    EXPECT_FALSE(delegate->representedObjectForEditingString(&field, QStringLiteral("Yr")).isValid());

    EXPECT_EQ(delegate->styleForRepresentedObject(year), MRVKLN_TokenizedString::kTokenStyleRounded);
    EXPECT_EQ(delegate->styleForRepresentedObject(QStringLiteral("-")), MRVKLN_TokenizedString::kTokenStyleNone);
    EXPECT_TRUE(delegate->hasMenuForRepresentedObject(true, year));
    // The first argument can refuse the menu even for a token that has one. The next check shows
    // the reverse: a token without a menu gets none even when the argument is true.
    EXPECT_FALSE(delegate->hasMenuForRepresentedObject(false, year));
    EXPECT_FALSE(delegate->hasMenuForRepresentedObject(true, token("Current Base Name")));
    EXPECT_EQ(delegate->displayStringForRepresentedObject(year), QStringLiteral("Year"));
    // Plain text has no display string of its own; the answer is a null string, which isNull()
    // tells apart from an empty one.
    EXPECT_TRUE(delegate->displayStringForRepresentedObject(QStringLiteral("-")).isNull());

    // The menu belongs to the caller, hence the unique_ptr. The argument here is the plain string
    // "Month", so a token's display string is accepted in place of the token.
    std::unique_ptr<QMenu> menu(delegate->menuForRepresentedObject(&field, QStringLiteral("Month")));
    EXPECT_TRUE(menu);
    // Nothing is created for a separator, so there is nothing to delete.
    EXPECT_EQ(delegate->menuForRepresentedObject(&field, QStringLiteral("-")), nullptr);
}

} // namespace
