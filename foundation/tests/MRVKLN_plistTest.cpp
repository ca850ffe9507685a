#include "MRVKLN_plist.h"

#include "MRVKLN_email.h"

#include "CapturedStderr.h"
#include "Logger.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

QString dataText(const QByteArray& json)
{
    return QStringLiteral("data:application/json;base64,") + QString::fromLatin1(json.toBase64());
}

TEST(MRVKLN_plist, ReadsJSONFromDataText)
{
    const QVariant value = MRVKLN_plist::asJSONObjectFromBase64Encoding(dataText(R"({"a":1,"b":"x"})"));
    EXPECT_EQ(value.toMap().value(QStringLiteral("b")).toString(), QStringLiteral("x"));
    // Prefix found ignoring case; foreign characters (blanks, line breaks of a scanner) dropped.
    QString noisy = dataText(R"({"k":"v"})");
    noisy.replace(QStringLiteral("data:application/json"), QStringLiteral("DATA:Application/JSON"));
    noisy.insert(40, QStringLiteral(" \t"));
    EXPECT_EQ(MRVKLN_plist::asJSONObjectFromBase64Encoding(noisy).toMap().value(QStringLiteral("k")).toString(),
              QStringLiteral("v"));
    EXPECT_FALSE(MRVKLN_plist::asJSONObjectFromBase64Encoding(QStringLiteral("ABC123")).isValid());
    EXPECT_FALSE(MRVKLN_plist::asJSONObjectFromBase64Encoding(dataText("{not json")).isValid());
}

TEST(MRVKLN_plist, ValueForKeysFallsBackToTheText)
{
    const QString text = dataText(R"({"x":"1","y":"2"})");
    EXPECT_EQ(MRVKLN_plist::asJSONObjectValueForKeys(text, {QStringLiteral("z"), QStringLiteral("y")}).toString(), QStringLiteral("2"));
    EXPECT_EQ(MRVKLN_plist::asJSONObjectValueForKey(text, QStringLiteral("z")).toString(), text);
    const QString array = dataText(R"(["x"])");
    EXPECT_EQ(MRVKLN_plist::asJSONObjectValueForKey(array, QStringLiteral("x")).toString(), array);
}

// A typed customer code is no Base64 JSON: looking for keys in it is no fault and logs no error.
TEST(MRVKLN_plist, APlainCodeLogsNoError)
{
    const qint64 level = Logger::logLevel();
    Logger::setLogLevel(0);   // error lines only
    CapturedStderr captured;
    EXPECT_EQ(MRVKLN_plist::asJSONObjectValueForKeys(QStringLiteral("C2001 #7"), {QStringLiteral("b")}).toString(), QStringLiteral("C2001 #7"));
    EXPECT_EQ(MRVKLN_plist::scannedCodeValue(QStringLiteral("C2001")), QStringLiteral("C2001"));
    Logger::flush();
    const QString log = captured.text();
    Logger::setLogLevel(level);
    EXPECT_TRUE(log.isEmpty()) << log.toStdString();
}

TEST(MRVKLN_plist, ScannedCodeValues)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("https://example.test/booking/ABC123/"), QStringLiteral("ABC123")},
        {dataText(R"({"b":"XY 77"})"), QStringLiteral("XY77")},
        {dataText(R"({"booking_id":"B-1","b":"no"})"), QStringLiteral("B-1")},
        {dataText(R"({"b":12345})"), QStringLiteral("12345")},
        {QStringLiteral("  \tcode 42\n"), QStringLiteral("code42")},
        {QStringLiteral("\x01\x02" "CODE\x03"), QStringLiteral("CODE")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MRVKLN_plist::scannedCodeValue(in), out) << in.toStdString();
}

TEST(MRVKLN_email, ValidAndInvalidAddresses)
{
    for (const char* good : {"a@b.co", "First.Last@Example.COM", "x+tag@sub.domain.org", "\"quoted\\ name\"@example.com",
                             "user@[192.168.0.1]", "o'neil@ex-ample.com"})
        EXPECT_TRUE(MRVKLN_email::isValidEmailAddress(QString::fromUtf8(good))) << good;
    for (const char* bad : {"", "plain", "a@", "@b.com", "a..b@c.com", "a@-b.com", "a@b-.com", "a b@c.com",
                            "a@b.com extra", "user@[300.1.1.1]", "\"quoted name\"@example.com"})
        EXPECT_FALSE(MRVKLN_email::isValidEmailAddress(QString::fromUtf8(bad))) << bad;
}

} // namespace
