/*
 * Compares digests with known results for "abc" and checks the text forms of raw bytes: base 16,
 * base 64 and a hex dump. One parameterised test body serves the whole table of digest functions,
 * so another function needs only another row.
 */
#include "MRVKLN_NSData.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the function under test, its digest length in bytes and the expected
// digest in hex, two digits a byte.
struct DigestCase
{
    QByteArray (*digest)(const QByteArray&);
    int size;
    const char* hexOfAbc;
};

class NSDataDigest : public testing::TestWithParam<DigestCase> {};

TEST_P(NSDataDigest, DigestsExactlyTheGivenBytes)
{
    const DigestCase c = GetParam();
    const QByteArray abc("abc");
    const QByteArray d = c.digest(abc);
    EXPECT_EQ(d.size(), c.size);
    // toHex() writes lower-case digits, so the table has to use them too.
    EXPECT_EQ(d.toHex(), QByteArray(c.hexOfAbc));
    // Longer than the digest: digested whole, so one changed byte at the end changes the digest.
    const QByteArray longData(1000, 'x');
    QByteArray changed = longData;
    changed[999] = 'y';
    EXPECT_NE(c.digest(longData), c.digest(changed));
    // Empty input still gives a digest of full length.
    EXPECT_EQ(c.digest(QByteArray()).size(), c.size);
}

// The last row expects the same value as digest32, which pins the unnumbered digest to the 32-byte
// one.
INSTANTIATE_TEST_SUITE_P(
    KnownVectors, NSDataDigest,
    testing::Values(
        DigestCase{&MRVKLN_NSData::digest16, 16, "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{&MRVKLN_NSData::digest20, 20, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{&MRVKLN_NSData::digest28, 28, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        DigestCase{&MRVKLN_NSData::digest32, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        DigestCase{&MRVKLN_NSData::digest48, 48,
                   "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        DigestCase{&MRVKLN_NSData::digest64, 64,
                   "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
                   "454d4423643ce80e2a9ac94fa54ca49f"},
        DigestCase{&MRVKLN_NSData::digest, 32, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}));

TEST(MRVKLN_NSData, Base16IsUpperCaseAndNullForEmptyData)
{
    EXPECT_EQ(MRVKLN_NSData::encodedBase16(QByteArray("\x01\xAB", 2)), QStringLiteral("01AB"));
    // The data begins with a zero byte, so the length has to be given or the array would be empty.
    EXPECT_EQ(MRVKLN_NSData::encodedBase16(QByteArray("\x00\xff\x10", 3)), QStringLiteral("00FF10"));
    // A null string is asked for here; one that is merely empty would fail.
    EXPECT_TRUE(MRVKLN_NSData::encodedBase16(QByteArray()).isNull());
}

TEST(MRVKLN_NSData, Base64IsOneLineWithPadding)
{
    EXPECT_EQ(MRVKLN_NSData::encodedBase64(QByteArray("ab")), QStringLiteral("YWI="));
    // 300 bytes are 100 groups of three, each written as four characters: 400 without padding or
    // line breaks.
    const QString longText = MRVKLN_NSData::encodedBase64(QByteArray(300, 'z'));
    EXPECT_FALSE(longText.contains(u'\n'));
    EXPECT_EQ(longText.size(), 400);
}

TEST(MRVKLN_NSData, HexDumpRowsColumnsAndCharacters)
{
    // 17 bytes: a full row with a percent sign and a control byte, then one byte on the second row.
    const QByteArray data("0123456%89ABCD\x01" "FZ", 17);
    // Rows begin with a line break, the first one too, and the offset is in hex, so 00000010 is
    // byte 16. The short second row is padded so that its character column lines up with the
    // first.
    const QString expected =
        QStringLiteral("\n00000000  30 31 32 33 34 35 36 25  38 39 41 42 43 44 01 46  |0123456%89ABCD.F|"
                       "\n00000010  5a                                                |Z|");
    EXPECT_EQ(MRVKLN_NSData::hexDump(data), expected);
    EXPECT_EQ(MRVKLN_NSData::hexDump(QByteArray()), QString());
}

} // namespace
