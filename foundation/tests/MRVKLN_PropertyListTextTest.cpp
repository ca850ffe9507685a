/*
 * Takes records through the property list writer and back, in base64 and XML text, and checks what
 * either direction refuses. One sample record serves both the round trip and a decode by the
 * external plistutil program, which must be installed for that test to pass. Readers answer a
 * refusal with an empty optional or an invalid QVariant, writers with a null QString and, where
 * one is passed, a filled Error. The last test covers the separate plain XML writer, comparing its
 * output byte for byte.
 */
#include "MRVKLN_PropertyListText.h"

#include "CapturedStderr.h"
#include "MRVKLN_SimpleXML.h"

#include "RunProcess.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QPointF>
#include <QUrl>
#include <QTemporaryDir>

namespace {

QVariantMap sampleRecord()
{
    // The record mixes nested dictionaries, a list, a bool, integers, reals, a non-ASCII name and
    // raw bytes. The 4000 byte blob alone needs more than 5300 base64 characters, enough for an
    // encoder that wraps its lines to be caught by the one-line check.
    QVariantMap zoom{{QStringLiteral("zoom"), 1.25}, {QStringLiteral("shiftX"), -120}, {QStringLiteral("rotate"), 90}};
    return {{QStringLiteral("CKSettings"), QVariantMap{{QStringLiteral("mode"), 2}, {QStringLiteral("enabled"), true}}},
            {QStringLiteral("zoomShift"), zoom},
            {QStringLiteral("name"), QStringLiteral("Sitting 0042 \u00e9")},
            {QStringLiteral("blob"), QByteArray(4000, '\x5a')},
            {QStringLiteral("list"), QVariantList{1, QStringLiteral("two"), 3.5}}};
}

} // namespace

TEST(MRVKLN_PropertyListText, Base64RoundTripOnOneLine)
{
    const QVariantMap record = sampleRecord();
    const QString text = MRVKLN_PropertyListText::asBase64EncodedString(record);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    // These eight characters open a binary property list, so the base64 form carries the binary
    // format and not XML.
    EXPECT_TRUE(QByteArray::fromBase64(text.toLatin1()).startsWith("bplist00"));
    const auto read = MRVKLN_PropertyListText::fromBase64EncodedString(text);
    // The checks below dereference the optional, so the test has to stop here if nothing was read.
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->value(QStringLiteral("name")), record.value(QStringLiteral("name")));
    EXPECT_EQ(read->value(QStringLiteral("blob")).toByteArray(), record.value(QStringLiteral("blob")).toByteArray());
    EXPECT_EQ(read->value(QStringLiteral("CKSettings")).toMap().value(QStringLiteral("enabled")).toBool(), true);
    EXPECT_DOUBLE_EQ(read->value(QStringLiteral("zoomShift")).toMap().value(QStringLiteral("zoom")).toDouble(), 1.25);

    // Broken into lines and padded with blanks, as pasted text is, it still reads.
    QString wrapped;
    // Cuts the text every 60 characters and puts a blank, a carriage return and a line feed after
    // each piece. For the last piece mid() returns whatever is left, so no character is lost.
    for (qsizetype at = 0; at < text.size(); at += 60)
        wrapped += text.mid(at, 60) + QStringLiteral(" \r\n");
    const auto again = MRVKLN_PropertyListText::fromBase64EncodedString(wrapped);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->value(QStringLiteral("name")), record.value(QStringLiteral("name")));
}

// A round trip through our own reader would not notice a mistake that writer and reader share, so
// another program decodes the bytes here.
TEST(MRVKLN_PropertyListText, Base64FormDecodesWithPlistutil)
{
    const QString text = MRVKLN_PropertyListText::asBase64EncodedString(sampleRecord());
    // The directory and both files in it are removed when this object goes out of scope.
    QTemporaryDir dir;
    const QString binary = dir.filePath(QStringLiteral("record.bplist"));
    const QString xml = dir.filePath(QStringLiteral("record.xml"));
    QFile file(binary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromBase64(text.toLatin1()));
    // Closing flushes the buffered bytes to disk; plistutil could otherwise read a short file.
    file.close();
    const auto result = QavoTest::runProcess(QStringLiteral("plistutil"),
                                             {QStringLiteral("-i"), binary, QStringLiteral("-o"), xml, QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(result.succeeded()) << result.standardError.toStdString();
    QFile out(xml);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QString decoded = QString::fromUtf8(out.readAll());
    EXPECT_TRUE(decoded.contains(QStringLiteral("<key>CKSettings</key>")));
    EXPECT_TRUE(decoded.contains(QStringLiteral("<string>Sitting 0042 \u00e9</string>")));
    // The closing tag is left out on purpose of the match, so trailing zeros after 1.25 do not
    // matter.
    EXPECT_TRUE(decoded.contains(QStringLiteral("<real>1.25")));
}

TEST(MRVKLN_PropertyListText, ReaderRefusesWhatIsNoDictionary)
{
    // A number is refused because it is not text, even though QVariant could convert it to a
    // string.
    EXPECT_FALSE(MRVKLN_PropertyListText::fromBase64EncodedString(QVariant(42)).has_value());
    EXPECT_FALSE(MRVKLN_PropertyListText::fromBase64EncodedString(QStringLiteral("bm90IGEgcGxpc3Q=")).has_value());
    // One base64 character carries six bits, which is less than a single byte.
    EXPECT_FALSE(MRVKLN_PropertyListText::fromBase64EncodedString(QStringLiteral("A")).has_value());
    // A property list that is an array.
    Error error;
    // This input is sound base64 around a sound property list, so the refusal below can only come
    // from its top level being an array.
    const QString array = QString::fromLatin1(
        MRVKLN_PropertyListText::asXMLPropertyList(QVariantList{1, 2}, &error).toBase64());
    // If the writer had failed, the text would be empty and the refusal below would prove nothing
    // about arrays.
    ASSERT_FALSE(array.isEmpty()) << error.toLogString().toStdString();
    EXPECT_FALSE(MRVKLN_PropertyListText::fromBase64EncodedString(array).has_value());
    // A text of nothing but white space is an empty record: none, and no fault to log; a damaged
    // text is logged once.
    {
        // Each capture has a block of its own, so what is counted belongs to the calls in that
        // block alone.
        CapturedStderr captured;
        EXPECT_FALSE(MRVKLN_PropertyListText::fromBase64EncodedString(QStringLiteral(" \n\t ")).has_value());
        EXPECT_FALSE(MRVKLN_PropertyListText::fromBase64EncodedString(QString()).has_value());
        EXPECT_TRUE(captured.text().isEmpty()) << captured.text().toStdString();
    }
    {
        CapturedStderr captured;
        EXPECT_FALSE(MRVKLN_PropertyListText::fromBase64EncodedString(QStringLiteral("bm90IGEgcGxpc3Q=")).has_value());
        EXPECT_EQ(captured.lines().size(), 1);
    }
    // The empty dictionary is a dictionary.
    const auto empty = MRVKLN_PropertyListText::fromBase64EncodedString(MRVKLN_PropertyListText::asBase64EncodedString({}));
    // An empty record that was stored differs from no record: the optional holds a value, and that
    // value is an empty map.
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
}

// A QVariant can hold a QPointF, but property lists have no such type. One such value inside a
// dictionary makes the whole write fail.
TEST(MRVKLN_PropertyListText, WriterRefusesValuesNoPropertyListHolds)
{
    Error error;
    const QString text = MRVKLN_PropertyListText::base64EncodedFromPropertyList(
        {{QStringLiteral("point"), QVariant::fromValue(QPointF(1, 2))}}, &error);
    // Checks for null and not merely for empty, because the null string is the writer's sign of
    // failure.
    EXPECT_TRUE(text.isNull());
    EXPECT_FALSE(error.isNull());
    EXPECT_TRUE(MRVKLN_PropertyListText::stringWithPlistObject(QVariant::fromValue(QPointF(1, 2))).isNull());
}

TEST(MRVKLN_PropertyListText, PlistTextAndCompatibility)
{
    const QString text = MRVKLN_PropertyListText::stringWithPlistObject(QVariantMap{{QStringLiteral("a"), QStringLiteral("b")}});
    EXPECT_TRUE(text.contains(QStringLiteral("<key>a</key>")));
    EXPECT_EQ(MRVKLN_PropertyListText::plistObject(text).toMap().value(QStringLiteral("a")), QStringLiteral("b"));
    // Truncated XML gives an invalid QVariant; it is not repaired into a partial dictionary.
    EXPECT_FALSE(MRVKLN_PropertyListText::plistObject(QStringLiteral("<plist><dict><key>")).isValid());

    struct Case { QVariant value; bool compatible; };
    // Compatibility goes by the held type, not by what it could be converted to: a QUrl can become
    // a string and is still refused. Empty containers count as compatible, an invalid QVariant
    // does not.
    const Case cases[] = {{QByteArray("x"), true}, {QStringLiteral("s"), true}, {3, true}, {2.5, true}, {true, true},
                          {QVariantMap(), true}, {QVariantList(), true}, {QDateTime::currentDateTimeUtc(), true},
                          {QVariant(), false}, {QVariant::fromValue(QPointF()), false}, {QUrl(), false}};
    for (const Case& c : cases)
        EXPECT_EQ(MRVKLN_PropertyListText::isPropertyListCompatibleObject(c.value), c.compatible) << c.value.typeName();
}

TEST(MRVKLN_PropertyListText, SimpleXMLWriter)
{
    EXPECT_EQ(MRVKLN_SimpleXML::asXMLPrimitive({{QStringLiteral("name"), QStringLiteral("A&B")}}),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                         "<data>\n"
                         "  <name>A&amp;B</name>\n"
                         "</data>\n"));
    // QVariantMap iterates in key order, which is why the expected text below can rely on count,
    // flag, ids, one, raw, two.
    const QVariantMap nested{
        {QStringLiteral("count"), 3},
        {QStringLiteral("flag"), true},
        {QStringLiteral("ids"), QVariantList{QStringLiteral("a<1>"), 2.5}},
        {QStringLiteral("one"), QVariantMap{{QStringLiteral("inner"), QStringLiteral("x")}}},
        {QStringLiteral("raw"), QByteArray("data")},
        {QStringLiteral("two"), QVariantMap{{QStringLiteral("p"), 1}, {QStringLiteral("q"), QStringLiteral("r")}}}};
    // The blanks are part of the contract, including the two before the type attribute. The entry
    // "raw" writes two blanks and no line break, so they run into the two of the next line and its
    // tag starts at column four. "two" holds two entries and so keeps its own tags, unlike "one".
    EXPECT_EQ(QString::fromUtf8(MRVKLN_SimpleXML::asXMLPrimitive(nested)),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                             "<data>\n"
                             "  <count>3</count>\n"
                             "  <flag>1</flag>\n"
                             "  <ids  type=\"array\">\n"
                             "    <value>a&lt;1&gt;</value>\n"
                             "    <value>2.5</value>\n"
                             "  </ids>\n"
                             "    <inner>x</inner>\n"   // a one-string dictionary stands for its entry
                             "  "                       // data leaves only its indentation
                             "  <two>\n"
                             "    <p>1</p>\n"
                             "    <q>r</q>\n"
                             "  </two>\n"
                             "</data>\n"));
}
