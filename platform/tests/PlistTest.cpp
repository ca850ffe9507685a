/*
 * Exercises Plist conversion in both directions: values go through toData or writeFile and come
 * back through fromData or readFile, then are compared by value and by stored type. Binary and XML
 * share the same sample, everyType(), whose counterpart everyTypeRead() states what reading gives
 * back. The plistutil tool serves as an independent reader and writer, so an error made the same
 * way on both sides still shows. The later tests feed damaged, oversized or hand-built bytes and
 * expect an invalid QVariant with an error code, or in the blind corruption loops merely survival.
 */
#include "Plist.h"

#include "HostilePlists.h"

#include <QDateTime>
#include <QtEndian>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

QDateTime utc(qint64 msSinceUnixEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceUnixEpoch, Qt::UTC);
}

// A dictionary holding every value type, with the edge values that are easy to get wrong.
QVariantMap everyType()
{
    // Plain int literals and the QStringList come back as other types, so a new entry of either
    // kind also needs an override in everyTypeRead(). The byte array gets an explicit length
    // because its first byte is zero and would otherwise end it at once.
    return QVariantMap{
        {"string", QStringLiteral("Grüße, 写真 ✓")},
        {"empty", QString()},
        {"markup", QStringLiteral("<a href=\"x\">&amp; ]]> 'q'</a>\n\ttab")},
        {"astral", QStringLiteral("\U0001F4F7 photo")},
        {"a key with <&> and ünïcode", 1},
        {"yes", true},
        {"no", false},
        {"zero", 0},
        {"negative", qlonglong(-1)},
        {"min", std::numeric_limits<qlonglong>::min()},
        {"max", std::numeric_limits<qlonglong>::max()},
        {"hugeUnsigned", std::numeric_limits<qulonglong>::max()},
        {"justAboveSigned", qulonglong(std::numeric_limits<qlonglong>::max()) + 1},
        {"wholeReal", 2.0},
        {"real", -0.1},
        {"data", QByteArray("\x00\x01\xfe\xff", 4)},
        {"emptyData", QByteArray()},
        {"array", QVariantList{1, QStringLiteral("two"), 3.5, QVariantList{}}},
        {"strings", QStringList{"a", "b"}},
        {"dict", QVariantMap{{"inner", QVariantMap{{"deep", 7}}}, {"emptyDict", QVariantMap{}}}},
    };
}

// What reading gives back for everyType(): integers as qlonglong, string lists as arrays.
QVariantMap everyTypeRead()
{
    // Starts from the written sample and replaces just the entries whose type changes. Entries
    // already stored as qlonglong, such as "negative", need no change, and the two values above
    // the signed range stay qulonglong.
    QVariantMap expected = everyType();
    expected["zero"] = qlonglong(0);
    expected["a key with <&> and ünïcode"] = qlonglong(1);
    expected["array"] = QVariantList{qlonglong(1), QStringLiteral("two"), 3.5, QVariantList{}};
    expected["strings"] = QVariantList{QStringLiteral("a"), QStringLiteral("b")};
    expected["dict"] = QVariantMap{{"inner", QVariantMap{{"deep", qlonglong(7)}}}, {"emptyDict", QVariantMap{}}};
    return expected;
}

// QVariant's == converts between numeric types; stored types matter here, so compare them too.
void expectSameTyped(const QVariant& actual, const QVariant& expected, const QString& path = QStringLiteral("root"))
{
    // The path grows with each recursion, for example root.array[1], so a failure deep in the tree
    // names the element at fault. ASSERT failures return from the current call only; the caller
    // goes on with its next sibling.
    SCOPED_TRACE(path.toStdString());
    // Comes before the value check because QVariant(1) == QVariant(qlonglong(1)) holds, which
    // would hide a wrong integer type.
    ASSERT_EQ(actual.typeId(), expected.typeId()) << actual.typeName() << " vs " << expected.typeName();
    if (expected.typeId() == QMetaType::QVariantMap) {
        const QVariantMap a = actual.toMap(), e = expected.toMap();
        // Key lists must match before the loop, since value() on an absent key gives an invalid
        // QVariant instead of failing. QVariantMap keeps its keys sorted, so insertion order plays
        // no part.
        ASSERT_EQ(a.keys(), e.keys());
        for (auto it = e.begin(); it != e.end(); ++it)
            expectSameTyped(a.value(it.key()), it.value(), path + '.' + it.key());
    } else if (expected.typeId() == QMetaType::QVariantList) {
        const QVariantList a = actual.toList(), e = expected.toList();
        // Guards the at() calls below, which must not go past the end of the shorter list.
        ASSERT_EQ(a.size(), e.size());
        for (qsizetype i = 0; i < e.size(); ++i)
            expectSameTyped(a.at(i), e.at(i), path + QStringLiteral("[%1]").arg(i));
    } else {
        EXPECT_EQ(actual, expected);
    }
}

// Returns the tool's XML for a file in either format. A tool that can't start, takes over 30
// seconds or exits with a nonzero code gives an empty string, which makes the caller's contains()
// checks fail.
QString plistutilXml(const QString& path)
{
    QProcess tool;
    tool.start(QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
    if (!tool.waitForFinished(30000) || tool.exitCode() != 0)
        return {};
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// Adds no state of its own; it only carries the format, so each TEST_P below runs once for binary
// and once for XML.
class PlistFormats : public testing::TestWithParam<Plist::Format> {};

} // namespace

TEST_P(PlistFormats, EveryValueTypeRoundTripsWithItsType)
{
    Error error;
    const QByteArray data = Plist::toData(everyType(), GetParam(), &error);
    ASSERT_FALSE(data.isEmpty()) << error.toLogString().toStdString();
    // Begins as the format that was not written, so a reader that left the output argument
    // untouched would fail the comparison with GetParam().
    Plist::Format detected = Plist::Format::Xml;
    if (GetParam() == Plist::Format::Xml)
        detected = Plist::Format::Binary;
    const QVariant read = Plist::fromData(data, &error, &detected);
    ASSERT_TRUE(read.isValid()) << error.toLogString().toStdString();
    EXPECT_EQ(detected, GetParam());
    expectSameTyped(read, everyTypeRead());
}

TEST_P(PlistFormats, DatesKeepThePropertyListEpoch)
{
    // Binary keeps milliseconds; XML dates carry whole seconds, as the format writes them.
    const bool binary = GetParam() == Plist::Format::Binary;
    // The constant is in seconds and the dates here are in milliseconds. The samples include the
    // epoch itself, fractions on both sides of it, and a day before 1970, which is negative when
    // counted from either epoch.
    const qint64 epoch2001 = Plist::kEpochOffsetSeconds * 1000;
    for (qint64 ms : {epoch2001, epoch2001 + 1234, epoch2001 - 10500, qint64(1765843200123), qint64(-86400000)}) {
        SCOPED_TRACE(ms);
        const QDateTime date = utc(ms);
        Error error;
        // If writing fails, empty bytes reach the reader, which refuses them, so the one validity
        // check below covers both steps.
        const QVariant read = Plist::fromData(Plist::toData(QVariantList{date}, GetParam(), &error), &error);
        ASSERT_TRUE(read.isValid()) << error.toLogString().toStdString();
        const QDateTime back = read.toList().value(0).toDateTime();
        // Comparing instants would not notice a date returned in local time, so the time spec is
        // checked separately.
        EXPECT_EQ(back.timeSpec(), Qt::UTC);
        // For the epoch plus 1234 ms, binary must return exactly 1234 ms past it, while XML may
        // return 1000 and be 234 ms off. The bound stays below one full second, whichever way the
        // fraction is rounded.
        if (binary)
            EXPECT_EQ(back.toMSecsSinceEpoch(), ms);
        else
            EXPECT_LT(qAbs(back.toMSecsSinceEpoch() - ms), 1000);
    }
}

TEST_P(PlistFormats, DistantDatesKeepWholeSeconds)
{
    // Beyond 32-bit seconds from 2001 (about 1933 to 2069), as the platform's distant past and future.
    for (const QDateTime& date : {QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC),
                                  QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC),
                                  QDateTime(QDate(2100, 6, 30), QTime(12, 1, 2), Qt::UTC),
                                  QDateTime(QDate(1900, 2, 3), QTime(4, 5, 6), Qt::UTC)}) {
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        Error error;
        const QVariant read = Plist::fromData(Plist::toData(QVariantList{date}, GetParam(), &error), &error);
        ASSERT_TRUE(read.isValid()) << error.toLogString().toStdString();
        // Exact equality works for XML as well, because all four dates fall on whole seconds.
        EXPECT_EQ(read.toList().value(0).toDateTime(), date);
    }
}

// The lambda supplies the suffix of each test name, so a failure reads as Binary or Xml instead of
// an index.
INSTANTIATE_TEST_SUITE_P(BothFormats, PlistFormats, testing::Values(Plist::Format::Binary, Plist::Format::Xml),
                         [](const auto& info) { return info.param == Plist::Format::Binary ? "Binary" : "Xml"; });

// Checks the written files with a foreign reader. A round trip through Plist alone would also pass
// if the writer and reader shared the same wrong idea of a type or of the epoch.
TEST(Plist, FilesReadByPlistutilShowTheRightTypes)
{
    QTemporaryDir dir;
    // The whole-number real must not turn into an integer, and the largest unsigned value must not
    // wrap to -1. The date is 60000 ms after the epoch, so it has to show as 00:01:00 on the first
    // day of 2001.
    const QVariantMap value{{"real", 2.0},
                            {"int", 42},
                            {"big", std::numeric_limits<qulonglong>::max()},
                            {"neg", -5},
                            {"date", utc(Plist::kEpochOffsetSeconds * 1000 + 60000)},
                            {"data", QByteArray("hello")},
                            {"flag", true}};
    for (auto format : {Plist::Format::Binary, Plist::Format::Xml}) {
        const QString path = dir.filePath(format == Plist::Format::Binary ? "a.bplist" : "a.plist");
        Error error;
        ASSERT_TRUE(Plist::writeFile(path, value, format, &error)) << error.toLogString().toStdString();
        const QString xml = plistutilXml(path);
        // Prints the tool's whole output with any failure below; an empty trace means the tool
        // itself gave nothing.
        SCOPED_TRACE(xml.toStdString());
        // Key and value are matched together with the tool's newline and tab, which ties the type
        // to its key. The closing tag is left out so that both 2 and 2.0 with any number of
        // decimals match.
        EXPECT_TRUE(xml.contains(QLatin1String("<key>real</key>\n\t<real>2")));
        EXPECT_TRUE(xml.contains(QLatin1String("<key>int</key>\n\t<integer>42</integer>")));
        EXPECT_TRUE(xml.contains(QLatin1String("<integer>18446744073709551615</integer>")));
        EXPECT_TRUE(xml.contains(QLatin1String("<integer>-5</integer>")));
        EXPECT_TRUE(xml.contains(QLatin1String("<date>2001-01-01T00:01:00Z</date>")));
        // aGVsbG8= is the Base64 form of "hello"; the pattern allows for line breaks and
        // indentation around it.
        EXPECT_TRUE(xml.contains(QRegularExpression(QStringLiteral("<data>\\s*aGVsbG8=\\s*</data>"))));
        EXPECT_TRUE(xml.contains(QLatin1String("<true/>")));
    }
}

// The opposite direction: plistutil turns handwritten XML into binary, and Plist must read types
// from bytes it did not write.
TEST(Plist, BinaryMadeByPlistutilReadsBackEqual)
{
    QTemporaryDir dir;
    const QString xmlPath = dir.filePath("in.plist"), binPath = dir.filePath("out.bplist");
    QFile xml(xmlPath);
    ASSERT_TRUE(xml.open(QIODevice::WriteOnly));
    // The integer in the list is 2^63, one more than qlonglong can hold, so it must arrive as
    // qulonglong. The data decodes to the bytes 00 01 02 ff, and 3.0 must remain a double although
    // it is whole.
    xml.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>name</key><string>Café</string>
  <key>count</key><integer>-12</integer>
  <key>ratio</key><real>3.0</real>
  <key>when</key><date>2024-02-29T12:34:56Z</date>
  <key>blob</key><data>AAEC/w==</data>
  <key>list</key><array><false/><integer>9223372036854775808</integer></array>
</dict>
</plist>
)");
    // Flushes the buffered text to disk before the other process opens the file.
    xml.close();
    QProcess tool;
    tool.start(QStringLiteral("plistutil"), {"-i", xmlPath, "-o", binPath, "-f", "bin"});
    ASSERT_TRUE(tool.waitForFinished(30000));
    ASSERT_EQ(tool.exitCode(), 0);

    Error error;
    const QVariant read = Plist::readFile(binPath, &error);
    ASSERT_TRUE(read.isValid()) << error.toLogString().toStdString();
    expectSameTyped(read, QVariantMap{{"name", QStringLiteral("Café")},
                                      {"count", qlonglong(-12)},
                                      {"ratio", 3.0},
                                      {"when", QDateTime(QDate(2024, 2, 29), QTime(12, 34, 56), Qt::UTC)},
                                      {"blob", QByteArray("\x00\x01\x02\xff", 4)},
                                      {"list", QVariantList{false, qulonglong(9223372036854775808ULL)}}});
}

// Runs each value through both writers, since a value that one format refuses must be refused by
// the other too. The result must be empty, with the invalid-write code and a description that ends
// in the key path.
TEST(Plist, ValuesNoListCanHoldAreErrorsNamingTheKeyPath)
{
    struct Case { QVariant value; QString path; };
    // Paths begin at the outermost key, so the URL beside a valid 1 under "a" is a[1]. "root"
    // appears only when the value itself or a top-level list is at fault. The refused values
    // include a string holding a NUL character, which XML cannot express, an invalid date, and a
    // year with five digits.
    const Case cases[] = {
        {QVariant(), "root"},
        {QVariantMap{{"a", QVariantList{1, QUrl("file:///x")}}}, "a[1]"},
        {QVariantMap{{"a", QVariantMap{{"b", QVariant()}}}}, "a.b"},
        {QVariantList{QString(QChar(0))}, "root[0]"},
        {QVariantList{QDateTime()}, "root[0]"},
        {QVariantList{QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)}, "root[0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        for (auto format : {Plist::Format::Binary, Plist::Format::Xml}) {
            Error error;
            EXPECT_TRUE(Plist::toData(c.value, format, &error).isEmpty());
            EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kWriteInvalidError)) << error.toLogString().toStdString();
            EXPECT_TRUE(error.localizedDescription().endsWith(c.path)) << error.localizedDescription().toStdString();
        }
    }
}

TEST(Plist, FailedWriteLeavesTheStoredFileAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("prefs.plist");
    // Puts a good file in place first, so the failed write has something to damage.
    ASSERT_TRUE(Plist::writeFile(path, QVariantMap{{"keep", 1}}, Plist::Format::Xml));
    Error error;
    // The conversion fails on the invalid value, and the file must still hold the earlier
    // dictionary afterwards.
    EXPECT_FALSE(Plist::writeFile(path, QVariantMap{{"bad", QVariant()}}, Plist::Format::Xml, &error));
    EXPECT_EQ(Plist::readFile(path).toMap().value("keep"), qlonglong(1));

    // An empty dictionary is a valid value, so here the failure comes from the missing folder. It
    // is reported as a stream error, distinct from the invalid-value code, and writeFile does not
    // create the folder.
    EXPECT_FALSE(Plist::writeFile(dir.filePath("missing/folder/x.plist"), QVariantMap{}, Plist::Format::Xml, &error));
    EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kWriteStreamError));
}

TEST(Plist, MissingAndUnreadableInputIsAnError)
{
    QTemporaryDir dir;
    Error error;
    EXPECT_FALSE(Plist::readFile(dir.filePath("none.plist"), &error).isValid());
    // A missing file has its own code, so callers can tell it from content that cannot be read.
    EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kFileReadNoSuchFileError));

    // Covers empty input, plain text, a key without a value, a bare binary header, mismatched
    // tags, and a NUL written as a decimal and as a hexadecimal character reference.
    for (const QByteArray& bad : {QByteArray(), QByteArray("hello"), QByteArray("<plist><dict><key>a</key></plist>"),
                                  QByteArray("bplist00"), QByteArray("<plist version=\"1.0\"><integer>1</plist>"),
                                  QByteArray("<plist><dict><key>a&#0;b</key><true/></dict></plist>"),
                                  QByteArray("<plist><dict><key>a&#x00;b</key><true/></dict></plist>")}) {
        SCOPED_TRACE(bad.toStdString());
        Error readError;
        EXPECT_FALSE(Plist::fromData(bad, &readError).isValid());
        EXPECT_TRUE(readError.is(Plist::kErrorDomain, Plist::kReadCorruptError));
    }
}

TEST(Plist, TruncatedBinaryNeverCrashes)
{
    // The trailer is the last 32 bytes of the format, so each shorter prefix has lost part of it.
    // Every length from 0 to one less than the full size must give the corrupt-read error.
    const QByteArray whole = Plist::toData(everyType(), Plist::Format::Binary);
    ASSERT_FALSE(whole.isEmpty());
    for (qsizetype length = 0; length < whole.size(); ++length) {
        Error error;
        const QVariant read = Plist::fromData(whole.left(length), &error);
        EXPECT_FALSE(read.isValid()) << "length " << length;
        EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kReadCorruptError));
    }
    // The last "</dict>" closes the top dictionary, as the nested ones end before it. Lengths
    // advance by 7 to keep the number of parses down.
    const QByteArray xml = Plist::toData(everyType(), Plist::Format::Xml);
    // Anything cut before the closing of the top dictionary is incomplete.
    for (qsizetype length = 0; length < xml.lastIndexOf("</dict>"); length += 7)
        EXPECT_FALSE(Plist::fromData(xml.left(length)).isValid()) << "length " << length;
}

TEST(Plist, CorruptTrailerAndOffsetsGiveErrorsOrValuesNeverCrashes)
{
    const QByteArray whole = Plist::toData(everyType(), Plist::Format::Binary);
    // The 32-byte trailer: 6 unused, offset size, reference size, object count, top object, table offset.
    const qsizetype trailer = whole.size() - 32;
    struct Patch { qsizetype at; QByteArray bytes; };
    // Each patch breaks one field and leaves the rest intact, so the refusal can be traced to that
    // field. The huge table offset is 255 below the signed 64-bit maximum, where a bounds check
    // that adds before comparing could overflow.
    const Patch patches[] = {
        {trailer + 6, QByteArray(1, '\0')},                           // offset size 0
        {trailer + 6, QByteArray(1, '\x09')},                         // offset size 9
        {trailer + 7, QByteArray(1, '\0')},                           // reference size 0
        {trailer + 8, QByteArray::fromHex("7fffffffffffffff")},       // object count huge
        {trailer + 16, QByteArray::fromHex("00000000000000ff")},      // top object out of range
        {trailer + 24, QByteArray::fromHex("7fffffffffffff00")},      // offset table beyond the end
        {trailer + 24, QByteArray::fromHex("0000000000000000")},      // offset table over the header
    };
    for (const Patch& patch : patches) {
        QByteArray broken = whole;
        // Replaces exactly as many bytes as it inserts, so the length and all other offsets stay
        // valid.
        broken.replace(patch.at, patch.bytes.size(), patch.bytes);
        Error error;
        EXPECT_FALSE(Plist::fromData(broken, &error).isValid()) << "patch at " << patch.at - trailer;
        EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kReadCorruptError));
    }
    // Every offset-table entry pointed at every possible byte: a value or an error, never a crash.
    const qsizetype tableStart = qsizetype(qFromBigEndian<quint64>(whole.constData() + trailer + 24));
    const int offsetSize = whole.at(trailer + 6);
    for (qsizetype entry = tableStart; entry + offsetSize <= trailer; entry += offsetSize) {
        // The bound is 256 for any offset size of at least one byte. Targets go 0, 3, 6 up to 255,
        // which makes 86 per entry.
        for (int target = 0; target < (1 << (8 * qMin(offsetSize, 1))); target += 3) {
            QByteArray broken = whole;
            // Entries are big-endian, so this is the lowest byte and any higher bytes keep their
            // value. The result is not asserted, because some targets still hit a readable object.
            broken[entry + offsetSize - 1] = char(target);
            Plist::fromData(broken);
        }
    }
    // Each byte flipped in turn.
    for (qsizetype i = 0; i < whole.size(); ++i) {
        QByteArray broken = whole;
        // Inverts all eight bits. A flip inside text or a number may still leave a readable list,
        // so here too only a crash counts as failure.
        broken[i] = char(broken[i] ^ 0xff);
        Plist::fromData(broken);
    }
}

TEST(Plist, KeyedArchiveReferencesReadAsUIDDictionaries)
{
    // A binary UID (type 0x80) reads in the form the XML of an archive shows it.
    const QByteArray bin = QByteArray::fromHex("62706c6973743030" "a101" "8005" "080a"
                                               "000000000000" "0101" "0000000000000002" "0000000000000000"
                                               "000000000000000c");
    Error error;
    const QVariant read = Plist::fromData(bin, &error);
    ASSERT_TRUE(read.isValid()) << error.toLogString().toStdString();
    EXPECT_EQ(read, QVariant(QVariantList{QVariantMap{{Plist::kUIDKey, qlonglong(5)}}}));
}

TEST(Plist, HostileBinaryListsAreRefusedOrConvertedOnce)
{
    for (const QavoTest::HostilePlist& c : QavoTest::hostilePlists()) {
        SCOPED_TRACE(c.name.toStdString());
        Error error;
        const QVariant value = Plist::fromData(QavoTest::hostilePlist(c.shape, c.size), &error);
        if (c.convertible) {
            ASSERT_TRUE(value.isValid()) << error.toLogString().toStdString();
            const QVariantList items = value.toList();
            // Must hold before first() and last(), which are undefined on an empty list.
            ASSERT_EQ(items.size(), c.size);
            EXPECT_EQ(items.first(), QVariant(qlonglong(7)));
            EXPECT_EQ(items.last(), QVariant(qlonglong(7)));
        } else {
            EXPECT_FALSE(value.isValid());
            EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kReadCorruptError)) << error.toLogString().toStdString();
        }
    }
}

TEST(Plist, SharedReferencesWithinTheLimitsReadAsTheTreeTheyStandFor)
{
    // Ten levels, each referring to the next twice: 1024 leaves from 11 objects.
    Error error;
    QVariant value = Plist::fromData(QavoTest::hostilePlist(QavoTest::HostileShape::SharedReferences, 10), &error);
    ASSERT_TRUE(value.isValid()) << error.toLogString().toStdString();
    qsizetype leaves = 0;
    // A std::function, because the lambda has to call itself by name. The ASSERT inside leaves
    // only the current call, so the leaf count below also catches a walk that was cut short.
    std::function<void(const QVariant&)> walk = [&](const QVariant& node) {
        if (node.typeId() == QMetaType::QVariantList) {
            ASSERT_EQ(node.toList().size(), 2);
            for (const QVariant& item : node.toList())
                walk(item);
        } else {
            EXPECT_EQ(node, QVariant(QStringLiteral("leaf")));
            ++leaves;
        }
    };
    walk(value);
    // Two references per level over ten levels give 2^10 leaves: ten arrays and one shared string
    // make up the 11 objects.
    EXPECT_EQ(leaves, 1024);
    // And it writes back out as that tree.
    const QVariant again = Plist::fromData(Plist::toData(value, Plist::Format::Binary), &error);
    EXPECT_EQ(again, value);
}

// Builds each list by hand, since toData would not produce these shapes. Objects are numbered from
// 0 in the order they are added, and build(0) makes the first one the top.
TEST(Plist, BinaryListsBeyondTheLimitsOrOutOfShapeAreRefused)
{
    using QavoTest::BinaryPlistBuilder;
    struct Case { const char* what; QByteArray bytes; };
    QList<Case> cases;
    {
        BinaryPlistBuilder list(2);
        list.addArray({0});   // holds itself
        cases.append({"an array that holds itself", list.build(0)});
    }
    {
        BinaryPlistBuilder list(3);
        list.addDictionary({{1, 2}});
        list.addInteger(1);   // a key that is no string
        list.addInteger(2);
        cases.append({"a key that is not a string", list.build(0)});
    }
    {
        // 1100 references to 300 KB of data: more than the bytes a reader hands out.
        BinaryPlistBuilder list(2);
        // The input stays near 300 KB, but 1100 copies of 300000 bytes would come to 330 million,
        // so the limit has to count bytes handed out and not bytes read.
        list.addArray(QList<quint64>(1100, 1));
        // The marker 4f means data with its length stored separately, and 12 announces a four-byte
        // integer, which 300000 needs because it does not fit in two bytes.
        list.add(QByteArray("\x4f\x12", 2) + QavoTest::bigEndianBytes(300000, 4) + QByteArray(300000, 'x'));
        cases.append({"references to data beyond the byte limit", list.build(0)});
    }
    {
        // More objects in the table than a reader converts, refused before any of them is read.
        BinaryPlistBuilder list(1);
        list.addInteger(1);
        QByteArray bytes = list.build(0);
        // Size minus 24 is byte 8 of the 32-byte trailer, the object count. One above the limit is
        // the smallest count that must be refused.
        bytes.replace(bytes.size() - 24, 8, QavoTest::bigEndianBytes(quint64(Plist::kMaxObjects) + 1, 8));
        cases.append({"an object count over the limit", bytes});
    }
    {
        BinaryPlistBuilder list(2);
        list.addArray({5});   // beyond the two objects
        list.addInteger(1);
        cases.append({"a reference beyond the objects", list.build(0)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Error error;
        EXPECT_FALSE(Plist::fromData(c.bytes, &error).isValid());
        EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kReadCorruptError)) << error.toLogString().toStdString();
    }
}

TEST(Plist, DeepOrHugeXmlIsRefusedBeforeItIsParsed)
{
    // The innermost empty array and dictionary add one level, so nested(n) is n + 1 deep. The
    // unclosed tag in the comment and the one in the CDATA section are text, and a depth count
    // that included them would be too high.
    const auto nested = [](int levels) {
        QByteArray xml = "<?xml version=\"1.0\"?>\n<!-- <array> in a comment is no array -->\n<plist version=\"1.0\">";
        for (int i = 0; i < levels; ++i)
            xml += "<array>";
        xml += "<array/><dict/><string><![CDATA[<dict>]]></string>";
        for (int i = 0; i < levels; ++i)
            xml += "</array>";
        xml += "</plist>";
        return xml;
    };
    Error error;
    // Reaches exactly kMaxDepth, which must still be accepted.
    const QVariant kept = Plist::fromData(nested(Plist::kMaxDepth - 1), &error);
    ASSERT_TRUE(kept.isValid()) << error.toLogString().toStdString();
    EXPECT_FALSE(Plist::fromData(nested(1000000), &error).isValid());
    EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kReadCorruptError));
    // The message is checked because the corrupt-read code alone would not show that depth was the
    // reason.
    EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("nested too deeply")));

    QByteArray wide = "<plist version=\"1.0\"><array>";
    // Each "<true/>" takes 7 bytes and the surrounding tags 44, so the reserved space covers the
    // text without reallocating.
    wide.reserve(qsizetype(2 * Plist::kMaxObjects + 8) * 7 + 64);
    for (qint64 i = 0; i < 2 * Plist::kMaxObjects + 8; ++i)
        wide += "<true/>";
    wide += "</array></plist>";
    EXPECT_FALSE(Plist::fromData(wide, &error).isValid());
    // This list is flat, so the refusal has to come from the number of elements and not from
    // depth.
    EXPECT_TRUE(error.localizedDescription().contains(QLatin1String("objects")));
}

TEST(Plist, AFileBeyondTheSizeLimitIsNotRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("huge.plist");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // One byte over the limit, so the boundary itself is tested without filling the disk.
    ASSERT_TRUE(file.resize(Plist::kMaxFileBytes + 1));   // sparse: nothing is written
    file.close();
    Error error;
    EXPECT_FALSE(Plist::readFile(path, &error).isValid());
    EXPECT_TRUE(error.is(Plist::kErrorDomain, Plist::kReadCorruptError)) << error.toLogString().toStdString();
}
