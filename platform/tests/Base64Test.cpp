/*
 * Pins down the Base64 text format in both directions: padded output without line breaks, a strict
 * decoder that passes over white space only, and a lenient one that drops unknown characters.
 * Failure is reported through the ok flag together with an empty result.
 */
#include "Base64.h"

#include <gtest/gtest.h>

TEST(Base64, EncodesOnOneLineWithPadding)
{
    EXPECT_EQ(Base64::encode(QByteArray()), QString());
    EXPECT_EQ(Base64::encode("f"), QStringLiteral("Zg=="));
    EXPECT_EQ(Base64::encode("fo"), QStringLiteral("Zm8="));
    EXPECT_EQ(Base64::encode("foo"), QStringLiteral("Zm9v"));
    // 5000 bytes give 1667 groups, so 6668 characters, long enough for any usual line wrapping to
    // show.
    const QString long_ = Base64::encode(QByteArray(5000, '\xab'));
    EXPECT_FALSE(long_.contains('\n'));
    EXPECT_FALSE(long_.contains('\r'));
}

TEST(Base64, DecodeSkipsWhiteSpaceAndRejectsOtherCharacters)
{
    struct Case { QString text; bool ok; QByteArray decoded; };
    const Case cases[] = {
        {"Zm9vYmFy", true, "foobar"},
        {"Zm9v\nYmFy\r\n", true, "foobar"},
        {" Zg = = ", true, "f"},
        {"Zm8", true, "fo"},          // unpadded tail
        {"", true, ""},
        {"Zm9v!mFy", false, ""},
        {"Zm9vY", false, ""},         // a lone sixth bit group
        {"Zg==Zm8=", false, ""},      // padding inside
        {"Zg===", false, ""},
        {"Z===", false, ""},
        {"Zm9v-_", false, ""},        // URL alphabet is not ours
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Starts as the opposite of the expected answer, so a decode that never writes the flag
        // fails.
        bool ok = !c.ok;
        EXPECT_EQ(Base64::decode(c.text, &ok), c.decoded);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(Base64, LenientDecodeSkipsUnknownCharacters)
{
    bool ok = false;
    EXPECT_EQ(Base64::decodeIgnoringUnknownCharacters(QStringLiteral("Zm9v*YmFy\uf701"), &ok), QByteArray("foobar"));
    EXPECT_TRUE(ok);
    // Dropping unknown characters does not excuse a bad length: the fifth character holds 6 bits,
    // too few for a byte.
    EXPECT_TRUE(Base64::decodeIgnoringUnknownCharacters(QStringLiteral("Zm9vY"), &ok).isEmpty());
    EXPECT_FALSE(ok);
}

TEST(Base64, RoundTripsEveryByte)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    // Steps of 17 go through all three remainders modulo 3 (0, 17, 34), so every kind of padding
    // occurs.
    for (qsizetype n = 0; n <= all.size(); n += 17) {
        bool ok = false;
        EXPECT_EQ(Base64::decode(Base64::encode(all.left(n)), &ok), all.left(n));
        EXPECT_TRUE(ok);
    }
}
