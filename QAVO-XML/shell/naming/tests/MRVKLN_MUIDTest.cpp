// Machine-unique identifiers: the symbol layout, the choice of hardware address and uniqueness.
#include "MRVKLN_MUID.h"
#include "MRVKLN_MUID_p.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>

#include <sys/socket.h>

namespace {

const QRegularExpression kSymbolsOnly(QStringLiteral("^[1-9ACEFGHJ-NP-Z]+$"));

// Word D is 1 x 4096 = 4 x 32 x 32, so its base-32 digits are 0, 4, 0, 0 and read 1511 at the
// front. Word A is 7 x 16 = 112 = 3 x 32 + 16 and reads 114K at the end.
TEST(MRVKLN_MUID, OneSecondGivesTwentyThreeInTheTimeDigits)
{
    // t = 23 = 0x17: digit 0 is 7 (word A, x16), digit 1 is 1 (word D, x4096); all address bytes 0.
    EXPECT_EQ(MRVKLN_MUID::fourQuadMUIDForMAC(QStringLiteral("0000:0000:0000"), 1.0),
              QStringLiteral("1511" "1111" "1111" "114K"));
}

TEST(MRVKLN_MUID, FormsAreDeterministicAndChangeAtTheirRate)
{
    const QString mac = QStringLiteral("001a:2b3c:4d5e");
    // This time multiplied by 23 is a whole number, so it lies at the start of a tick: 0.01 s
    // later is 0.23 of a tick and 0.05 s later is 1.15, which crosses into the next.
    const double t = 755000000.0;
    EXPECT_EQ(MRVKLN_MUID::fourQuadMUIDForMAC(mac, t), MRVKLN_MUID::fourQuadMUIDForMAC(mac, t));
    EXPECT_EQ(MRVKLN_MUID::fiveQuadMUIDForMAC(mac, t), MRVKLN_MUID::fiveQuadMUIDForMAC(mac, t));
    // Within one 1/23 s the short form stands still; the long form moves 7,000,000 times a second.
    EXPECT_EQ(MRVKLN_MUID::fourQuadMUIDForMAC(mac, t), MRVKLN_MUID::fourQuadMUIDForMAC(mac, t + 0.01));
    EXPECT_NE(MRVKLN_MUID::fourQuadMUIDForMAC(mac, t), MRVKLN_MUID::fourQuadMUIDForMAC(mac, t + 0.05));
    EXPECT_NE(MRVKLN_MUID::fiveQuadMUIDForMAC(mac, t), MRVKLN_MUID::fiveQuadMUIDForMAC(mac, t + 0.01));
    EXPECT_EQ(MRVKLN_MUID::MUIDForMAC(mac, t, 4), MRVKLN_MUID::fourQuadMUIDForMAC(mac, t));
    // A count above five still gives the five-quad form, here for 7.
    EXPECT_EQ(MRVKLN_MUID::MUIDForMAC(mac, t, 7), MRVKLN_MUID::fiveQuadMUIDForMAC(mac, t));
    EXPECT_EQ(MRVKLN_MUID::fourQuadMUIDForMAC(mac, t).size(), 16);
    EXPECT_EQ(MRVKLN_MUID::fiveQuadMUIDForMAC(mac, t).size(), 20);
}

TEST(MRVKLN_MUID, CurrentIdentifiersNeverRepeat)
{
    // The short form's time part moves only 23 times a second, so calls within one tick need more
    // than the time to differ. The two forms have different lengths and cannot collide, so 1000
    // entries mean 500 distinct ones of each.
    QSet<QString> seen;
    for (int i = 0; i < 500; ++i) {
        const QString shortForm = MRVKLN_MUID::MUID();
        const QString longForm = MRVKLN_MUID::MUID5();
        ASSERT_EQ(shortForm.size(), 16);
        ASSERT_EQ(longForm.size(), 20);
        ASSERT_TRUE(kSymbolsOnly.match(shortForm).hasMatch()) << shortForm.toStdString();
        ASSERT_TRUE(kSymbolsOnly.match(longForm).hasMatch()) << longForm.toStdString();
        seen.insert(shortForm);
        seen.insert(longForm);
    }
    EXPECT_EQ(seen.size(), 1000);
}

TEST(MRVKLN_MUID, CounterChangesTheIdentifierWhateverTheAddress)
{
    // Bytes of all ones overlap the time digits; the counter must still tell identifiers apart.
    for (const QString& mac : {QStringLiteral("ffff:ffff:ffff"), QStringLiteral("0000:0000:0000")}) {
        for (const int quads : {4, 5}) {
            QSet<QString> seen;
            // Time and address are fixed, so only the counter can make a difference. The factor
            // 4093 spreads its values up to 4095 x 4093 = 16,760,835, just under 2^24, so that its
            // higher bits are tried as well.
            for (quint32 counter = 0; counter < 4096; ++counter)
                seen.insert(MRVKLN_MUID::MUIDForMAC(mac, 1000.0, quads, counter * 4093));
            EXPECT_EQ(seen.size(), 4096) << mac.toStdString() << " " << quads;
        }
    }
}

TEST(MRVKLN_MUID, LoopbackAndZeroAddressesAreLeftOut)
{
    // Of the five link entries, lo is loopback, tun0 has an all-zero address and ppp0 has an empty
    // one, which leaves eth0 and wlan0 in listing order. Of the two IPv4 entries only that of eth0
    // remains.
    const QList<MRVKLN_MUIDInterface> listing = {
        {QStringLiteral("lo"), true, AF_PACKET, QByteArray(6, '\0'), {}},
        {QStringLiteral("lo"), true, AF_INET, {}, QStringLiteral("127.0.0.1")},
        {QStringLiteral("tun0"), false, AF_PACKET, QByteArray(6, '\0'), {}},
        {QStringLiteral("ppp0"), false, AF_PACKET, QByteArray(), {}},
        {QStringLiteral("eth0"), false, AF_INET, {}, QStringLiteral("192.168.1.20")},
        {QStringLiteral("eth0"), false, AF_PACKET, QByteArray::fromHex("001a2b3c4d5e"), {}},
        {QStringLiteral("wlan0"), false, AF_PACKET, QByteArray::fromHex("0a0000000001"), {}},
    };
    const QVariantList links = MRVKLN_MUID_p::usableAddresses(listing, AF_PACKET);
    ASSERT_EQ(links.size(), 2);
    EXPECT_EQ(links.at(0).toMap(), (QVariantMap{{QStringLiteral("eth0"), QStringLiteral("00:1a:2b:3c:4d:5e")}}));
    EXPECT_EQ(links.at(1).toMap(), (QVariantMap{{QStringLiteral("wlan0"), QStringLiteral("0a:00:00:00:00:01")}}));
    const QVariantList inet = MRVKLN_MUID_p::usableAddresses(listing, AF_INET);
    ASSERT_EQ(inet.size(), 1);
    EXPECT_EQ(inet.at(0).toMap().value(QStringLiteral("eth0")).toString(), QStringLiteral("192.168.1.20"));

    // This machine's own listing keeps to the same rule.
    for (const QVariant& entry : MRVKLN_MUID::ipv4MAC()) {
        const QVariantMap map = entry.toMap();
        // The check has to stop the test on failure, because firstKey() and first() need a map
        // that is not empty. A machine with no usable interface passes, as the loop then has
        // nothing to check.
        ASSERT_EQ(map.size(), 1);
        EXPECT_NE(map.firstKey(), QStringLiteral("lo"));
        EXPECT_NE(map.first().toString(), QStringLiteral("00:00:00:00:00:00"));
    }
}

TEST(MRVKLN_MUID, MainAddressIsRegroupedInFours)
{
    // An address such as 00:1a:2b:3c:4d:5e is expected as 001a:2b3c:4d5e; the number of groups is
    // left open.
    static const QRegularExpression kGroups(QStringLiteral("^[0-9a-f]{4}(:[0-9a-f]{4})*$"));
    const QString address = MRVKLN_MUID::mainMACAddress();
    EXPECT_TRUE(kGroups.match(address).hasMatch()) << address.toStdString();
    EXPECT_NE(address, QStringLiteral("0000:0000:0000"));
}

TEST(MRVKLN_MUID, BufferAndSymbolLimits)
{
    // Address bytes lie between 0 and 255, so a remaining -1 shows that the refused call, six
    // bytes for two places, wrote nothing to the first one.
    int buffer[4] = {-1, -1, -1, -1};
    EXPECT_FALSE(MRVKLN_MUID::MACAddr(QStringLiteral("0011:2233:4455"), buffer, 2));
    EXPECT_EQ(buffer[0], -1);
    ASSERT_TRUE(MRVKLN_MUID::MACAddr(QStringLiteral("0a1b:2c3d"), buffer, 4));
    EXPECT_EQ((std::vector<int>{buffer[0], buffer[1], buffer[2], buffer[3]}), (std::vector<int>{0x0a, 0x1b, 0x2c, 0x3d}));

    // A base-32 digit ends at 31, so 32 is the first value without a symbol.
    EXPECT_TRUE(MRVKLN_MUID::digitForBase32Value(32).isNull());
    EXPECT_EQ(MRVKLN_MUID::digitForBase32Value(0), QStringLiteral("1"));
    // Twenty bits make four digits of five bits; with all bits set each digit is 31, hence four
    // equal symbols.
    EXPECT_EQ(MRVKLN_MUID::base32WordFor20BitInt(0xfffff), QStringLiteral("KKKK"));
}

} // namespace
