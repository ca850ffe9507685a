/*
 * Checks how scanned or typed codes are turned into a usable identifier, and which e-mail
 * addresses are accepted. A code may be plain text, a URL, or JSON packed as Base64 behind a data
 * prefix. The lenient readers fall back to the text they were given; scannedCodeText returns the
 * code or refuses it with an error; scannedCodeValue reduces the code further, to the last part of
 * a URL and without blanks or control characters.
 */
#include "MRVKLN_plist.h"

#include "MRVKLN_email.h"

#include "CapturedStderr.h"
#include "Logger.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

// Packs JSON the way the codes carry it; the prefix is 29 characters long and the Base64 text
// follows directly.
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
    // Position 40 is 11 characters into the Base64 text, so the blank and the tab land inside the
    // data and not in the prefix.
    noisy.insert(40, QStringLiteral(" \t"));
    EXPECT_EQ(MRVKLN_plist::asJSONObjectFromBase64Encoding(noisy).toMap().value(QStringLiteral("k")).toString(),
              QStringLiteral("v"));
    // Text without the prefix and a payload that decodes but does not parse both give an invalid
    // value, with no difference between them.
    EXPECT_FALSE(MRVKLN_plist::asJSONObjectFromBase64Encoding(QStringLiteral("ABC123")).isValid());
    EXPECT_FALSE(MRVKLN_plist::asJSONObjectFromBase64Encoding(dataText("{not json")).isValid());
}

TEST(MRVKLN_plist, ValueForKeysFallsBackToTheText)
{
    const QString text = dataText(R"({"x":"1","y":"2"})");
    // The keys are tried in the order given: "z" is missing, so "y" answers.
    EXPECT_EQ(MRVKLN_plist::asJSONObjectValueForKeys(text, {QStringLiteral("z"), QStringLiteral("y")}).toString(), QStringLiteral("2"));
    EXPECT_EQ(MRVKLN_plist::asJSONObjectValueForKey(text, QStringLiteral("z")).toString(), text);
    // An array parses well but has no keys, so the whole text comes back as for a missing key.
    const QString array = dataText(R"(["x"])");
    EXPECT_EQ(MRVKLN_plist::asJSONObjectValueForKey(array, QStringLiteral("x")).toString(), array);
}

// A typed customer code is no Base64 JSON: looking for keys in it is no fault and logs no error.
TEST(MRVKLN_plist, APlainCodeLogsNoError)
{
    // The level holds for the whole process, so it is kept here and put back below for the tests
    // that follow.
    const qint64 level = Logger::logLevel();
    Logger::setLogLevel(0);   // error lines only
    CapturedStderr captured;
    EXPECT_EQ(MRVKLN_plist::asJSONObjectValueForKeys(QStringLiteral("C2001 #7"), {QStringLiteral("b")}).toString(), QStringLiteral("C2001 #7"));
    EXPECT_EQ(MRVKLN_plist::scannedCodeValue(QStringLiteral("C2001")), QStringLiteral("C2001"));
    // Lines still waiting in the logger have to be written out before the capture is read;
    // otherwise the log could look empty although an error was logged.
    Logger::flush();
    const QString log = captured.text();
    Logger::setLogLevel(level);
    EXPECT_TRUE(log.isEmpty()) << log.toStdString();
}

TEST(MRVKLN_plist, ScannedCodeValues)
{
    // Inner blanks go too: "XY 77" becomes "XY77". A number under the key is given as its digits,
    // and the closing slash of the URL does not count as an empty last part.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("https://example.test/booking/ABC123/"), QStringLiteral("ABC123")},
        {dataText(R"({"b":"XY 77"})"), QStringLiteral("XY77")},
        {dataText(R"({"booking_id":"B-1","x":"no"})"), QStringLiteral("B-1")},
        {dataText(R"({"b":12345})"), QStringLiteral("12345")},
        {QStringLiteral("  \tcode 42\n"), QStringLiteral("code42")},
        {QStringLiteral("\x01\x02" "CODE\x03"), QStringLiteral("CODE")},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MRVKLN_plist::scannedCodeValue(in), out) << in.toStdString();
}

// The one reading every context shares: codes that could be read two ways are refused, with the
// same reason wherever they are read.
TEST(MRVKLN_plist, CodesReadTwoWaysAreRefused)
{
    const QString glitch = QStringLiteral("Oops - Glitch with scanning for ID ...");
    // A null code stands for a refusal, a null refusal for an accepted code; the empty braces in
    // the table give these nulls.
    struct Case { const char* name; QString text; QString code; QString refusal; };
    const Case cases[] = {
        {"plain", QStringLiteral("K4711"), QStringLiteral("K4711"), {}},
        {"scanner's line end and function key", QStringLiteral("K4711\r\n\uF701"), QStringLiteral("K4711\r\n\uF701"), {}},
        {"URL", QStringLiteral("https://example.test/b/K4711/"), QStringLiteral("https://example.test/b/K4711/"), {}},
        {"booking id", dataText(R"({"booking_id":"K1"})"), QStringLiteral("K1"), {}},
        {"short key", dataText(R"({"b":42})"), QStringLiteral("42"), {}},
        {"neither key", dataText(R"({"x":"1"})"), dataText(R"({"x":"1"})"), {}},
        {"nested repeat is no conflict of the keys", dataText(R"({"b":"K1","m":[{"a":1},{"a":2}]})"), QStringLiteral("K1"), {}},
        {"NUL before a path", QStringLiteral("K4711") + QChar(0) + QStringLiteral("../../x"), {}, glitch},
        {"escape inside", QStringLiteral("K47\x1b[2J11"), {}, glitch},
        {"direction override inside", QStringLiteral("K47\u202E11"), {}, glitch},
        {"path step", QStringLiteral("K4711/../x"), {}, glitch},
        {"path step between blanks", QStringLiteral("K4711/ .. /x"), {}, glitch},
        {"NUL in the booking id", dataText(R"({"booking_id":"K1\u0000x"})"), {}, glitch},
        {"path in the booking id", dataText(R"({"b":"../../x"})"), {}, glitch},
        {"booking id no text", dataText(R"({"b":{"k":"K1"}})"), {}, glitch},
        {"too long", QString(MRVKLN_plist::kMaximumScannedTextLength + 1, u'7'), {}, glitch},
        {"too deep", dataText(QByteArray(R"({"b":"K1","m":)") + QByteArray(100, '[') + QByteArray(100, ']') + '}'), {}, glitch},
        {"both keys", dataText(R"({"b":"K1","booking_id":"K2"})"), {},
         QStringLiteral("The code holds both \"b\" and \"booking_id\"; it cannot be used")},
        {"both keys, same value", dataText(R"({"booking_id":"K1","b":"K1"})"), {},
         QStringLiteral("The code holds both \"b\" and \"booking_id\"; it cannot be used")},
        {"a key twice", dataText(R"({"b":"K1","b":"K2"})"), {}, QStringLiteral("The code holds the key \"b\" twice; it cannot be used")},
        {"a key twice, escaped once", dataText(R"({"b":"K1","\u0062":"K2"})"), {},
         QStringLiteral("The code holds the key \"b\" twice; it cannot be used")},
        {"a key twice deeper down", dataText(R"({"b":"K1","m":{"a":1,"a":2}})"), {},
         QStringLiteral("The code holds the key \"a\" twice; it cannot be used")},
        {"a hostile key twice", dataText(R"({"b":"K1","\n\u001b":1,"\n\u001b":2})"), {},
         QStringLiteral("The code holds the key \"\\n\\x1b\" twice; it cannot be used")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        const QString code = MRVKLN_plist::scannedCodeText(c.text, &error);
        EXPECT_EQ(code, c.code);
        // QString treats null and empty as equal, so the comparison above would let an empty code
        // pass for a refusal. This line tells them apart.
        EXPECT_EQ(code.isNull(), c.code.isNull());
        // For an accepted code the error has to read like one that was never set.
        EXPECT_EQ(error.localizedDescription(), c.refusal.isNull() ? Error().localizedDescription() : c.refusal);
        if (!c.refusal.isNull()) {
            // Callers recognise a refusal by domain and code; the text is for people.
            EXPECT_TRUE(error.is(MRVKLN_plist::kScannedCodeErrorDomain, MRVKLN_plist::kScannedCodeRefusedCode));
            // The reduced code is refused the same way.
            Error reduced;
            EXPECT_TRUE(MRVKLN_plist::scannedCodeValue(c.text, &reduced).isNull());
            EXPECT_EQ(reduced, error);
        }
    }
}

TEST(MRVKLN_email, ValidAndInvalidAddresses)
{
    // A quoted local part may hold a blank if a backslash stands before it, and a numeric host
    // stands in square brackets.
    for (const char* good : {"a@b.co", "First.Last@Example.COM", "x+tag@sub.domain.org", "\"quoted\\ name\"@example.com",
                             "user@[192.168.0.1]", "o'neil@ex-ample.com"})
        EXPECT_TRUE(MRVKLN_email::isValidEmailAddress(QString::fromUtf8(good))) << good;
    // The whole text has to be an address, so " extra" after a valid one spoils it. Also refused
    // are two dots in a row, a hyphen at either end of a host label, a number over 255 in a
    // numeric host, and a quoted blank without its backslash.
    for (const char* bad : {"", "plain", "a@", "@b.com", "a..b@c.com", "a@-b.com", "a@b-.com", "a b@c.com",
                            "a@b.com extra", "user@[300.1.1.1]", "\"quoted name\"@example.com"})
        EXPECT_FALSE(MRVKLN_email::isValidEmailAddress(QString::fromUtf8(bad))) << bad;
}

} // namespace
