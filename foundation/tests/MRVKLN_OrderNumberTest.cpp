/*
 * Feeds tables of texts and QVariant values to static parsers that turn them into qint64 cents,
 * counts and whole numbers, and checks both the result and the reason for a refusal. A parser
 * answers with std::optional, where empty means refused, and can write its reason into a QString
 * passed by pointer. The tables pair accepted forms with near misses, so loosening a rule in a
 * parser shows up as a row that changes sides.
 */
#include "MRVKLN_OrderNumber.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// A comma followed by two digits is a decimal mark, so "12,50" gives 1250, while one followed by
// three digits groups thousands, so "1,250" gives 125000. With both marks present the later one is
// the decimal mark: "1.234,50" gives 123450. Text after the number is ignored, as in "$5 for 2".
TEST(MRVKLN_OrderNumber, PriceTextsReadTheirFirstNumber)
{
    struct Case { const char* text; qint64 cents; };
    const Case cases[] = {
        {"12.50", 1250},       {"$12.50 each", 1250},  {"12,50", 1250},        {"12,50 \u20AC", 1250},
        {"1,250", 125000},     {"1,250.00", 125000},   {"1.234,50", 123450},   {"234,567.8", 23456780},
        {"$5 for 2", 500},     {"0", 0},               {"0.00", 0},            {"$.50", 50},
        {"7.5", 750},          {"5.", 500},            {"  42  ", 4200},       {"999999.99", 99999999},
        {"USD 3.20", 320},     {"0012.00", 1200},
    };
    for (const Case& c : cases) {
        QString refusal;
        const std::optional<qint64> cents = MRVKLN_OrderNumber::centsOfText(QString::fromUtf8(c.text), &refusal);
        // Must be an ASSERT, since the next line dereferences the optional and that is undefined
        // when it is empty.
        ASSERT_TRUE(cents.has_value()) << c.text << ": " << refusal.toStdString();
        EXPECT_EQ(*cents, c.cents) << c.text;
    }
}

// A lone dot before three digits ("1.234") is refused, although the comma form "1,250" is read as
// thousands. A refusal must also give its reason.
TEST(MRVKLN_OrderNumber, PriceTextsThatAreNoPriceAreRefused)
{
    // Each of these was read as some amount before: digits joined, exponents and signs dropped.
    const char* const texts[] = {"",         "free",      "NaN",        "inf",          "-5.00",   "- $5",
                                 "\u22125",  "1e3",       "1e309",      "0x10",         "5x7",     "1.234",
                                 "12.345",   "1,23,456",  "1.234.5,00", "1,000,000.00", "1 234,50", "12,5,0",
                                 "1.2.3,4,5"};
    for (const char* text : texts) {
        QString refusal;
        EXPECT_FALSE(MRVKLN_OrderNumber::centsOfText(QString::fromUtf8(text), &refusal).has_value()) << text;
        EXPECT_FALSE(refusal.isEmpty()) << text;
    }
    // An overlong run of digits is refused too, and the call shows that the reason pointer may be
    // left out.
    EXPECT_FALSE(MRVKLN_OrderNumber::centsOfText(QString(2000, u'1')).has_value());
}

TEST(MRVKLN_OrderNumber, StoredAmountsAreCheckedLikeTexts)
{
    EXPECT_EQ(MRVKLN_OrderNumber::centsOf(12.5), 1250);
    EXPECT_EQ(MRVKLN_OrderNumber::centsOf(qint64(3)), 300);
    EXPECT_EQ(MRVKLN_OrderNumber::centsOf(QStringLiteral("4,20")), 420);
    // The sum is slightly above 0.3 in binary, so noise of that size has to round to 30 cents. The
    // 1.0051 in the list below is a real fraction of a cent and is refused.
    EXPECT_EQ(MRVKLN_OrderNumber::centsOf(0.1 + 0.2), 30);
    EXPECT_EQ(MRVKLN_OrderNumber::amountOf(19.99), 19.99);
    // QVariant would convert true to 1, so a bool has to be turned away by its type. The last
    // value, 2 to the power 40, fits a qint64 but lies beyond the accepted amounts.
    for (const QVariant& refused : {QVariant(), QVariant(true), QVariant(-5.0), QVariant(std::nan("")),
                                    QVariant(std::numeric_limits<double>::infinity()), QVariant(1e308), QVariant(1.005 + 1e-4),
                                    QVariant(QStringList{QStringLiteral("1")}), QVariant(qint64(1) << 40)}) {
        QString refusal;
        EXPECT_FALSE(MRVKLN_OrderNumber::centsOf(refused, &refusal).has_value()) << refused.toString().toStdString();
        EXPECT_FALSE(refusal.isEmpty());
    }
}

TEST(MRVKLN_OrderNumber, CountsAreWholeNumbersFromOneTo999)
{
    // An empty optional in the second field marks a value that must be refused.
    struct Case { QVariant value; std::optional<qint64> count; };
    const Case cases[] = {
        {QStringLiteral("1"), 1},          {QStringLiteral(" 12 "), 12},     {QStringLiteral("+3"), 3},
        {QStringLiteral("4.0"), 4},        {QStringLiteral("007"), 7},       {QStringLiteral("999"), 999},
        {qint64(2), 2},                    {2.0, 2},                         {quint64(5), 5},
        {QStringLiteral("0"), {}},         {QStringLiteral("-3"), {}},       {QStringLiteral("1000"), {}},
        {QStringLiteral("99999999999"), {}}, {QStringLiteral("2147483648"), {}}, {QStringLiteral("1e20"), {}},
        {QStringLiteral("1e3"), {}},       {QStringLiteral("0x10"), {}},     {QStringLiteral("2.5"), {}},
        {QStringLiteral("NaN"), {}},       {QStringLiteral(""), {}},         {QStringLiteral("3 copies"), {}},
        {QStringLiteral("-9223372036854775809"), {}}, {QString(30, u'9'), {}},
        {1e20, {}},                        {std::nan(""), {}},               {-1.0, {}},
        {2.5, {}},                         {qint64(std::numeric_limits<qint64>::min()), {}},
        {std::numeric_limits<quint64>::max(), {}}, {true, {}},              {QVariant(), {}},
    };
    // Several rows sit just past an integer limit: 2147483648 is one above the largest 32-bit int,
    // and the largest quint64 would turn into -1 if cast to qint64. Range checks therefore have to
    // come before any narrowing.
    for (const Case& c : cases) {
        QString refusal;
        EXPECT_EQ(MRVKLN_OrderNumber::countOf(c.value, &refusal), c.count) << c.value.toString().toStdString();
        // Ties the two outputs together: the reason is filled when there is no count and stays
        // empty when there is one.
        EXPECT_EQ(refusal.isEmpty(), c.count.has_value()) << c.value.toString().toStdString();
    }
}

// Both bounds are inclusive and come from the caller, so zero passes here with a range from 0,
// although countOf refuses it. The typographic minus U+2212 reads like the ASCII one.
TEST(MRVKLN_OrderNumber, WholeNumbersTakeTheCallersRange)
{
    EXPECT_EQ(MRVKLN_OrderNumber::wholeOf(QStringLiteral("-2"), -999, 999), -2);
    EXPECT_EQ(MRVKLN_OrderNumber::wholeOf(QStringLiteral("\u22122"), -999, 999), -2);
    EXPECT_EQ(MRVKLN_OrderNumber::wholeOf(QStringLiteral("0"), 0, 999), 0);
    EXPECT_FALSE(MRVKLN_OrderNumber::wholeOf(QStringLiteral("-1000"), -999, 999));
    // This value still fits a qint64, so it is the caller's range and not an overflow that refuses
    // it.
    EXPECT_FALSE(MRVKLN_OrderNumber::wholeOf(QStringLiteral("-9223372036854775807"), -999, 999));
}

TEST(MRVKLN_OrderNumber, CentsText)
{
    EXPECT_EQ(MRVKLN_OrderNumber::centsText(1250), QStringLiteral("12.50"));
    // The cents part is padded to two digits; without that, 5 would come out as "0.5".
    EXPECT_EQ(MRVKLN_OrderNumber::centsText(5), QStringLiteral("0.05"));
    EXPECT_EQ(MRVKLN_OrderNumber::centsText(-300), QStringLiteral("-3.00"));
}

} // namespace
