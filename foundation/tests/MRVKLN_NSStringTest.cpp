/*
 * Checks string helpers: trimming and deleting characters, ordering and numbering names, type
 * lookups, date parsing, and decoding of raw bytes into text. Most tests run a small table of
 * inputs and expected results through one function. The decoding tests pass literals with zero
 * bytes in them, so the length or limit given beside the pointer decides how much is read.
 */
#include "MRVKLN_NSString.h"

#include "MRVKLN_NSCharacterSet.h"
#include "Uti.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace {

TEST(MRVKLN_NSString, ChompAndNibble)
{
    EXPECT_EQ(MRVKLN_NSString::chomp(QStringLiteral("abc")), QStringLiteral("ab"));
    EXPECT_EQ(MRVKLN_NSString::nibble(QStringLiteral("abc")), QStringLiteral("bc"));
    EXPECT_EQ(MRVKLN_NSString::chomp(QString()), QStringLiteral(""));
    // A null input gives an empty string that is not null.
    EXPECT_FALSE(MRVKLN_NSString::nibble(QString()).isNull());
}

TEST(MRVKLN_NSString, DeletesCharactersOfTheSet)
{
    // The set is built from a mixed list: a string, another character set and a number. The emoji
    // takes two UTF-16 units, and both have to go; half of it left behind would make the result
    // differ from "xy".
    const MRVKLN_CharacterSet set = MRVKLN_NSCharacterSet::characterSetByUnionOfCharactersInObjects(
        {QStringLiteral("ab"), QVariant::fromValue(MRVKLN_NSCharacterSet::characterSetWithCharactersInString(QStringLiteral("\U0001F600"))),
         QVariant(42)});
    EXPECT_EQ(MRVKLN_NSString::stringByDeletingCharactersInSet(QStringLiteral("xa\U0001F600byb"), set), QStringLiteral("xy"));
}

TEST(MRVKLN_NSString, CaseInsensitiveNumericalOrder)
{
    struct Case { const char* a; const char* b; int order; };
    // Runs of digits compare by value, so 9 comes before 10 and 007 equals 7. The img rows have
    // numbers too long for a 64-bit integer and must still be ordered correctly.
    const Case cases[] = {{"file 9", "file 10", -1}, {"File 10", "file 9", 1}, {"abc", "ABC", 0},
                          {"a2", "a10", -1},         {"a", "ab", -1},           {"x007", "x7", 0},
                          {"img99999999999999999999", "img100000000000000000000", -1}};
    for (const Case& c : cases) {
        const int order = MRVKLN_NSString::compareCaseInsensitiveNumerical(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        // Reduces the result to -1, 0 or 1, since only its sign matters.
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
}

TEST(MRVKLN_NSString, NumericIncrementAndComponents)
{
    // Only a number after a space is counted up: "Photo 9" becomes "Photo 10", while "Photo9" gets
    // a new " 1". An empty name becomes " 1" with its space.
    const std::pair<const char*, const char*> increments[] = {
        {"Photo", "Photo 1"}, {"Photo 1", "Photo 2"}, {"Photo 9", "Photo 10"}, {"Photo9", "Photo9 1"},
        {"IMG 1234", "IMG 1235"}, {"", " 1"}};
    for (const auto& [in, out] : increments)
        EXPECT_EQ(MRVKLN_NSString::withNumericIncrement(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;

    // The parts come out sorted and without duplicates, and a2 precedes a10 because digits compare
    // as numbers.
    EXPECT_EQ(MRVKLN_NSString::commaDelimitedAlphaNumericComponents(QStringLiteral("b2, a10;a2 b2")), QStringLiteral("a2,a10,b2"));
    EXPECT_EQ(MRVKLN_NSString::commaDelimitedAlphaNumericComponents(QStringLiteral(" ;,")), QStringLiteral(""));
}

TEST(MRVKLN_NSString, DecodesCamelCase)
{
    // A space goes before the last capital of a run, even when no small letter follows it:
    // "URLString" splits before the S, and "ABC" becomes "AB C".
    const std::pair<const char*, const char*> cases[] = {
        {"decodedFromCamelCase", "decoded From Camel Case"}, {"URLString", "URL String"},
        {"simple", "simple"}, {"ABC", "AB C"}, {"", ""}};
    for (const auto& [in, out] : cases)
        EXPECT_EQ(MRVKLN_NSString::decodedFromCamelCase(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(MRVKLN_NSString, OSTypesRoundTrip)
{
    EXPECT_EQ(MRVKLN_NSString::asOSType(QStringLiteral("8BIM")), 0x3842494Du);
    EXPECT_EQ(MRVKLN_NSString::stringWithOSType(0x3842494Du), QStringLiteral("8BIM"));
    // A text of seven characters does not fit the four bytes and gives 0.
    EXPECT_EQ(MRVKLN_NSString::asOSType(QStringLiteral("toolong")), 0u);
}

TEST(MRVKLN_NSString, TypeTestsOnExtensionsAndIdentifiers)
{
    EXPECT_TRUE(MRVKLN_NSString::pathExtensionConformsToUTType(QStringLiteral("/x/photo.JPG"), Uti::kImage));
    EXPECT_FALSE(MRVKLN_NSString::pathExtensionConformsToUTType(QStringLiteral("/x/notes.txt"), Uti::kImage));
    // Without an extension there is no type to test, so even the general item type does not match.
    EXPECT_FALSE(MRVKLN_NSString::pathExtensionConformsToUTType(QStringLiteral("/x/noextension"), Uti::kItem));
    EXPECT_TRUE(MRVKLN_NSString::asUTTypeConformsToUTType(Uti::kPNG, Uti::kImage));
    EXPECT_FALSE(MRVKLN_NSString::asUTTypeConformsToUTType(Uti::kPNG, Uti::kText));
    EXPECT_EQ(MRVKLN_NSString::asMIMEType(Uti::kJPEG), QStringLiteral("image/jpeg"));
}

TEST(MRVKLN_NSString, UnicodeDatePatterns)
{
    // 1 February is day 31 + 1 = 32 of the year and 16:00 is 4 PM, which the second pattern below
    // reads from "032 04 PM".
    const QDateTime when(QDate(2026, 2, 1), QTime(16, 5, 6, 789), Qt::LocalTime);
    const QString pattern = QStringLiteral("yyyy-MM-dd HH:mm:ss.SSS");
    EXPECT_EQ(MRVKLN_NSString::dateWithUTSFormat(QStringLiteral("2026-02-01 16:05:06.789"), pattern), when);
    // Unicode letters, not Qt's: D is the day of the year, h the 12-hour clock, a the period.
    EXPECT_EQ(MRVKLN_NSString::dateWithUTSFormat(QStringLiteral("2026 032 04 PM"), QStringLiteral("yyyy DDD hh a")),
              QDateTime(QDate(2026, 2, 1), QTime(16, 0), Qt::LocalTime));
    // The whole text has to fit the pattern: an impossible month, trailing words, empty text and
    // plain words all give an invalid date.
    for (const char* bad : {"2026-13-01 16:05:06.789", "2026-02-01 16:05:06.789 extra", "", "yesterday"})
        EXPECT_FALSE(MRVKLN_NSString::dateWithUTSFormat(QString::fromUtf8(bad), pattern).isValid()) << bad;
}

TEST(MRVKLN_NSString, UTF8FromExactLength)
{
    // The length counts bytes, not characters: h, two bytes for é, then l, l and o make 6, and the
    // rest is not read.
    EXPECT_EQ(MRVKLN_NSString::stringWithUTF8("h\xC3\xA9llo-not-this", 6), QStringLiteral("h\u00E9llo"));
    // The limit cuts the two-byte é in half, which gives a null string and no replacement
    // character.
    EXPECT_TRUE(MRVKLN_NSString::stringWithUTF8("h\xC3", 2).isNull());
    EXPECT_EQ(MRVKLN_NSString::stringWithUTF8("a\0b", 3), QString::fromUtf8("a\0b", 3));
}

TEST(MRVKLN_NSString, UTF16ByteOrderMarkDecides)
{
    // FF FE: little-endian whatever was asked, and the mark is no character.
    const char little[] = "\xFF\xFE" "A\0" "\xE9\0";
    // Six bytes are the mark, A and é. The length leaves out the zero that ends the literal.
    EXPECT_EQ(MRVKLN_NSString::stringFromUTF16BigEndian(little, 6), QStringLiteral("A\u00E9"));
    const char big[] = "\xFE\xFF" "\0A";
    EXPECT_EQ(MRVKLN_NSString::stringFromUTF16LittleEndian(big, 4), QStringLiteral("A"));
    const char plain[] = "\0A\0B";
    // Without a mark the byte order in the function's name applies.
    EXPECT_EQ(MRVKLN_NSString::stringFromUTF16BigEndian(plain, 4), QStringLiteral("AB"));
    EXPECT_EQ(MRVKLN_NSString::stringFromUTF16LittleEndian("A\0B\0", 4), QStringLiteral("AB"));
    EXPECT_EQ(MRVKLN_NSString::stringFromUTF16BigEndian(plain, 3), QStringLiteral("A"));   // half a unit is dropped
}

TEST(MRVKLN_NSString, CStringsStopAtTerminatorAndLimit)
{
    using E = QStringConverter::Encoding;
    // A limit of 0 means no limit, so reading goes on to the terminator.
    EXPECT_EQ(MRVKLN_NSString::stringWithCString("abc\0def", 0, E::Utf8), QStringLiteral("abc"));
    EXPECT_EQ(MRVKLN_NSString::stringWithCString("abcdef", 4, E::Latin1), QStringLiteral("abcd"));
    EXPECT_EQ(MRVKLN_NSString::stringWithCString("\xEF\xBB\xBF" "ab\0", 0, E::Utf8), QStringLiteral("ab"));
    EXPECT_EQ(MRVKLN_NSString::stringWithCString("\xEF\xBB\xBF" "ab", 4, E::Utf8), QStringLiteral("a"));   // the mark counts
    EXPECT_EQ(MRVKLN_NSString::stringWithCString("\0x", 0, E::Utf8), QStringLiteral(""));
    // UTF-16: whole units within the limit only; a mark decides the order.
    EXPECT_EQ(MRVKLN_NSString::stringWithCString("\xFF\xFE" "a\0b\0\0\0", 0, E::Utf16BE), QStringLiteral("ab"));
    // Five bytes hold two whole units, a and b; the odd byte is dropped.
    EXPECT_EQ(MRVKLN_NSString::stringWithCString("\0a\0b\0c", 5, E::Utf16BE), QStringLiteral("ab"));
    EXPECT_TRUE(MRVKLN_NSString::stringWithCString("\0a", 1, E::Utf16BE).isNull());
    // The terminator is a whole zero unit of four bytes, so the three zeros before the a do not
    // end the text. Without a mark, plain UTF-32 is read big-endian here.
    EXPECT_EQ(MRVKLN_NSString::stringWithCString("\0\0\0a\0\0\0\0", 0, E::Utf32), QStringLiteral("a"));
    // The little-endian mark wins over the big-endian encoding that was asked for.
    EXPECT_EQ(MRVKLN_NSString::stringWithCString("\xFF\xFE\0\0" "a\0\0\0" "\0\0\0\0", 0, E::Utf32BE), QStringLiteral("a"));
}

} // namespace
