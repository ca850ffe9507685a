// The order file for the outside point-of-sale program (byte for byte) and the reading of its
// reply file.
#include "QAVO_POSOrderFile.h"

#include "PosTestSupport.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// This customer has a fast pass and a prepaid sum but no promoCode or discount, so an order built
// from it carries the prepaid item as its one special item. Tests that want a promotion set those
// two fields themselves.
QAVO_POSCustomer fastPassCustomer()
{
    QAVO_POSCustomer customer;
    customer.code = QStringLiteral("K4711");
    customer.hasFastPass = true;
    customer.prepaid = 12.5;
    return customer;
}

// The first job carries the PLU suffix B. The second leaves out the last argument of job() and
// comes out with quantity 1, as the tail "K4711_0002.jpg,1,12.50,12.50~" in the special item cases
// shows.
QStringList twoJobLines()
{
    return {postest::job(QStringLiteral("4x6"), QStringLiteral("Print 4x6"), QStringLiteral("K4711_0001.jpg"), 5, 2)
                ->orderFileLineItemWithPLUSuffix(QStringLiteral("B")),
            postest::job(QStringLiteral("MUG"), QStringLiteral("Mug"), QStringLiteral("K4711_0002.jpg"), 12.5)->orderFileLineItemWithPLUSuffix({})};
}

// Fixed, because the golden file is compared byte for byte and a running clock would change the
// header.
const QDateTime kWhen(QDate(2026, 3, 7), QTime(14, 5));

} // namespace

TEST(QAVO_POSOrderFile, TheFirstExampleEqualsTheGoldenFile)
{
    QTemporaryDir folder;
    const QString text = QAVO_POSOrderFile::orderFileText(twoJobLines(), fastPassCustomer(), kWhen);
    Error error;
    // The slash at the end makes the URL name a folder: a relative name resolved against it lands
    // inside, where without the slash it would replace the last part of the path.
    const QUrl url = QAVO_POSOrderFile::writeOrderFile(QUrl::fromLocalFile(folder.path() + QLatin1Char('/')), text, &error);
    ASSERT_FALSE(url.isEmpty()) << error.toLogString().toStdString();
    EXPECT_EQ(url.fileName(), QStringLiteral("QavoOrderFile"));
    QFile golden(QavoTest::sourcePath(QStringLiteral("QAVO-XML/pos/tests/fixtures/QavoOrderFile.golden")));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    // Neither this file nor the written ones are opened with QIODevice::Text, so no line end is
    // translated and a lone "\r" is compared as it stands.
    const QByteArray expected = golden.readAll();
    // The order is written under two names, and both must hold the same bytes.
    for (const QString& name : {QStringLiteral("QavoOrderFile"), QStringLiteral("QavoOrderFile.txt")}) {
        QFile written(folder.filePath(name));
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(written.readAll(), expected) << name.toStdString();
    }
}

TEST(QAVO_POSOrderFile, SpecialItemsFollowTheFastPass)
{
    struct Case { bool fastPass; QString code; QString promo; QString tail; };
    // An empty code becomes NULL_CODE, so the column is not left blank. The promotion item needs a
    // fast pass too: the last case has both a code and a promotion, yet its order ends with the
    // second job.
    const Case cases[] = {
        {true, QStringLiteral("K4711"), QStringLiteral("SPRING"),
         QStringLiteral("~PREPAYTOTAL,FASTPASS DISCOUNT,K4711,1,12.50,12.50~SPRING,PROMO,K4711,1,-3.00,-3.00~")},
        {true, QString(), QString(), QStringLiteral("~PREPAYTOTAL,FASTPASS DISCOUNT,NULL_CODE,1,12.50,12.50~")},
        {true, QString(), QStringLiteral("SPRING"), QStringLiteral("~SPRING,PROMO,NULL_CODE,1,-3.00,-3.00~")},
        {false, QStringLiteral("K4711"), QStringLiteral("SPRING"), QStringLiteral("K4711_0002.jpg,1,12.50,12.50~")},
    };
    for (const Case& c : cases) {
        QAVO_POSCustomer customer = fastPassCustomer();
        customer.hasFastPass = c.fastPass;
        customer.code = c.code;
        customer.promoCode = c.promo;
        // Set in every case: 3 becomes "-3.00" beside a promo code, and the second case, which has
        // none, shows that a discount alone adds no item.
        customer.discount = 3;
        const QString text = QAVO_POSOrderFile::orderFileText(twoJobLines(), customer, kWhen);
        EXPECT_TRUE(text.endsWith(c.tail + QStringLiteral("\r"))) << text.toStdString();
        // One "\r" ends the header record and one the order record, so the special items stay
        // inside the order's own record.
        EXPECT_EQ(text.count(QLatin1Char('\r')), 2);
    }
}

TEST(QAVO_POSOrderFile, NoFieldCanShiftTheColumns)
{
    // The name holds each of the three separators: the comma between fields, "~" between items and
    // the tab between columns. The customer code below does the same for the prepaid item.
    const QString line = postest::job(QStringLiteral("4x6"), QStringLiteral("Prints, 4x6~big\tone"), QStringLiteral("a.jpg"), 1)
                             ->orderFileLineItemWithPLUSuffix({});
    QAVO_POSCustomer customer = fastPassCustomer();
    customer.code = QStringLiteral("K1,~\t2");
    const QString text = QAVO_POSOrderFile::orderFileText({line}, customer, kWhen);
    const QString order = text.split(QLatin1Char('\r')).at(1);
    EXPECT_EQ(order.split(QLatin1Char('\t')).size(), 5);
    const QList<QAVO_POSOrderFile::ReplyItem> items = QAVO_POSOrderFile::replyItems(text);
    // The job and the prepaid item. A "~" left in either text would raise this count.
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.first().text.split(QLatin1Char(',')).size(), 6);
    EXPECT_EQ(items.first().fileName, QStringLiteral("a.jpg"));
}

TEST(QAVO_POSOrderFile, ReplyItems)
{
    // The first record has no "~", the second holds one good item, one with too few fields and one
    // with an unreadable quantity, and the third is a later record with a single item. The
    // asterisks around a PLU are marks to be stripped: "**4x6B*" reads as "4x6B".
    const QString reply = QStringLiteral("versNum\tx\rV1001\t1\t3/7/26\t14:05\t**4x6B*,Print,a.jpg,2,5.00,10.00~short,1,2~MUG,Mug,b.jpg,x,1,1~\r"
                                         "V1001\tlater\t*C,c,c.jpg,-1,0,0~\r");
    const QList<QAVO_POSOrderFile::ReplyItem> items = QAVO_POSOrderFile::replyItems(reply);
    ASSERT_EQ(items.size(), 1) << "the last record with a \"~\" counts";
    EXPECT_EQ(items.first().plu, QStringLiteral("C"));
    EXPECT_EQ(items.first().quantity, -1);
    // Sections 0 to 1 cut off the later record, so the middle one is now the last with a "~". Its
    // "short,1,2" is dropped for its three fields, while the "x" item stays in the list with
    // quantity 0 and a refusal.
    const QList<QAVO_POSOrderFile::ReplyItem> first = QAVO_POSOrderFile::replyItems(reply.section(QLatin1Char('\r'), 0, 1));
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first.at(0).plu, QStringLiteral("4x6B"));
    EXPECT_EQ(first.at(0).quantity, 2);
    EXPECT_EQ(first.at(1).quantity, 0);
    EXPECT_FALSE(first.at(1).refusal.isEmpty()) << "\"x\" is no quantity";
    EXPECT_TRUE(QAVO_POSOrderFile::replyItems(QStringLiteral("no tilde\rat all")).isEmpty());
    // Quantities are whole numbers of the register's range; anything else is refused, never 0 (which
    // deletes a job) nor a number cut out of it.
    struct Q { const char* text; std::optional<qint64> value; };
    // The accepted range is -999 to 999, with a sign and surrounding blanks allowed. "12abc" must
    // not be read as 12, nor "2.5" as 2.
    for (const Q& q : {Q{"-3", -3}, Q{"+4", 4}, Q{" 7 ", 7}, Q{"0", 0}, Q{"999", 999}, Q{"-999", -999}, Q{"12abc", {}},
                       Q{"abc", {}}, Q{"", {}}, Q{"1e20", {}}, Q{"1000", {}}, Q{"100000000000000000000", {}},
                       Q{"-9223372036854775809", {}}, Q{"2.5", {}}, Q{"0x10", {}}}) {
        QString refusal;
        EXPECT_EQ(QAVO_POSOrderFile::quantityValue(QString::fromLatin1(q.text), &refusal), q.value) << q.text;
        // A refusal text and a value exclude each other, so a caller can tell a real 0 from a
        // failed reading.
        EXPECT_EQ(refusal.isEmpty(), q.value.has_value()) << q.text;
    }
    // A refused item does not take its neighbour with it: "1e20" is refused and the 2 after it is
    // still read.
    const QList<QAVO_POSOrderFile::ReplyItem> hostile = QAVO_POSOrderFile::replyItems(QStringLiteral("a\tb\tA,x,a.jpg,1e20,1,1~B,x,b.jpg,2,1,1~"));
    ASSERT_EQ(hostile.size(), 2);
    EXPECT_FALSE(hostile.at(0).refusal.isEmpty());
    EXPECT_TRUE(hostile.at(1).refusal.isEmpty());
}

TEST(QAVO_POSOrderFile, AHostileReplyFileIsBounded)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("MacPOSReplyOrderFile"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // resize() makes the file one byte larger than the limit without the test having to write its
    // content.
    ASSERT_TRUE(file.resize(QAVO_POSOrderFile::kMaxReplyBytes + 1));
    file.close();
    Error error;
    EXPECT_FALSE(QAVO_POSOrderFile::readReplyFile(QUrl::fromLocalFile(path), &error).has_value());
    EXPECT_FALSE(error.isNull());
    // Fifty items too many are cut off at the limit; the reply as a whole is not refused.
    const QString many = QStringLiteral("A,a,a.jpg,1,1,1~").repeated(QAVO_POSOrderFile::kMaxReplyItems + 50);
    EXPECT_EQ(QAVO_POSOrderFile::replyItems(many).size(), QAVO_POSOrderFile::kMaxReplyItems);
}
