/*
 * Checks how key and value pairs whose keys carry the QAVO-REG- prefix become titled, ranked
 * CustomerInfo items. The first tests build single items through item() and look at title, text,
 * order, equality and placement in a list. The later ones hand a whole map to registrationFromInfo
 * and read the result from two sides: the item list, through titles() and valueOf(), and the typed
 * values such as code, prepaid and promoCode. The two sides can differ on purpose, since text that
 * gives no typed value may still stay as an item. Each test builds its own data, so none depends
 * on another having run.
 */
#include "CustomerInfo.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

// Builds an item for tests that need a valid one; the default "x" serves those where just the key
// matters. A refused key is reported with its text, and the test goes on with a
// default-constructed item.
CustomerInfo item(const QString& key, const QVariant& value = QStringLiteral("x"))
{
    const std::optional<CustomerInfo> made = CustomerInfo::initWithKeyAndValue(key, value);
    // EXPECT is needed here, since a fatal ASSERT returns without a value and does not compile in
    // a function that returns one.
    EXPECT_TRUE(made.has_value()) << key.toStdString();
    return made.value_or(CustomerInfo());
}

QStringList titles(const QList<CustomerInfo>& items)
{
    QStringList list;
    for (const CustomerInfo& info : items)
        list.append(info.title());
    return list;
}

} // namespace

TEST(CustomerInfo, KeysNeedThePrefixInAnyCaseAndValuesBecomeText)
{
    struct Case
    {
        const char* key;
        QVariant value;
        bool made;
        const char* title;
        QString text;   // null: no value
    };
    // The prefix is cut off and the rest upper-cased, so "qavo-reg-email" gives EMAIL. The prefix
    // has to stand at the very start: one character before it refuses the key. The bare prefix
    // still makes an item, with an empty title, and a list value makes an item whose text is null.
    const Case cases[] = {
        {"QAVO-REG-NOTES", QStringLiteral("two\nlines"), true, "NOTES", QStringLiteral("two\nlines")},
        {"qavo-reg-email", QStringLiteral("a@b.c"), true, "EMAIL", QStringLiteral("a@b.c")},
        {"QAVO-REG-TOTAL", 12.5, true, "TOTAL", QStringLiteral("12.5")},
        {"QAVO-REG-FASTPASS", true, true, "FASTPASS", QStringLiteral("true")},
        {"QAVO-REG-FIELDS", QVariantList{1, 2}, true, "FIELDS", QString()},
        {"QAVO-REG-", QStringLiteral("v"), true, "", QStringLiteral("v")},
        {"NOTES", QStringLiteral("v"), false, "", QString()},
        {"XQAVO-REG-NOTES", QStringLiteral("v"), false, "", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::optional<CustomerInfo> made = CustomerInfo::initWithKeyAndValue(QLatin1String(c.key), c.value);
        // Fatal, because the lines below dereference made and must not run when an expected item
        // was not made.
        ASSERT_EQ(made.has_value(), c.made);
        if (!c.made)
            continue;
        EXPECT_EQ(made->title(), QLatin1String(c.title));
        EXPECT_EQ(made->stringValue(), c.text);
        // Qt treats a null and an empty QString as equal, so the comparison above cannot tell "no
        // value" from an empty one; this line does.
        EXPECT_EQ(made->stringValue().isNull(), c.text.isNull());
    }
}

TEST(CustomerInfo, CommaDelimitedShowsTheLinesOnOneLine)
{
    CustomerInfo packages = item(QStringLiteral("QAVO-REG-PACKAGES"), QStringLiteral("Gold\nSilver\nMug"));
    packages.setAsCommaDelimitedString(true);
    EXPECT_EQ(packages.stringValue(), QStringLiteral("Gold, Silver, Mug"));
}

TEST(CustomerInfo, RanksOrderItemsAndUnknownTitlesComeLast)
{
    // The input is deliberately out of order, with the unknown FAVOURITECOLOUR second, so that the
    // expected order can come from compare() alone.
    QList<CustomerInfo> items{item(QStringLiteral("QAVO-REG-PROMOCODE")), item(QStringLiteral("QAVO-REG-FAVOURITECOLOUR")),
                              item(QStringLiteral("QAVO-REG-NOTES")),     item(QStringLiteral("QAVO-REG-CUSTOMERNAME")),
                              item(QStringLiteral("QAVO-REG-LASTNAME")),  item(QStringLiteral("QAVO-REG-CODE")),
                              item(QStringLiteral("QAVO-REG-TOTAL")),     item(QStringLiteral("QAVO-REG-EMAIL"))};
    // Only a negative compare() means "before". Items of equal rank yield no order here, and the
    // stable sort then leaves them as they were.
    std::stable_sort(items.begin(), items.end(), [](const CustomerInfo& a, const CustomerInfo& b) { return a.compare(b) < 0; });
    EXPECT_EQ(titles(items), (QStringList{"CUSTOMERNAME", "EMAIL", "CODE", "NOTES", "TOTAL", "LASTNAME", "PROMOCODE", "FAVOURITECOLOUR"}));
    // The rank is compared exactly, so it has to be the plain constant 2.6 and not the result of a
    // sum.
    EXPECT_EQ(item(QStringLiteral("QAVO-REG-NOTES")).rank(), 2.6);
    EXPECT_EQ(item(QStringLiteral("QAVO-REG-WHATEVER")).rank(), CustomerInfo::kUnrankedRank);
    // Pins the size of the rank table; a title added to or taken from it needs this number changed
    // as well.
    EXPECT_EQ(CustomerInfo::ranks().size(), 16);
}

TEST(CustomerInfo, EqualityAndHashFollowTheTitleOnly)
{
    // The two items differ in key case and in value but share the title NOTES, so they must be
    // equal and hash alike. QSet relies on that pairing: with differing hashes it could keep both.
    const CustomerInfo a = item(QStringLiteral("QAVO-REG-NOTES"), QStringLiteral("first"));
    const CustomerInfo b = item(QStringLiteral("qavo-reg-notes"), QStringLiteral("second"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, item(QStringLiteral("QAVO-REG-EMAIL"), QStringLiteral("first")));
    EXPECT_EQ((QSet<CustomerInfo>{a, b}).size(), 1);
    // Just the end of the description is pinned: title, value and rank. Whatever comes before it
    // is left open.
    EXPECT_TRUE(a.description().endsWith(QStringLiteral(" NOTES : first (r2.6)"))) << a.description().toStdString();
}

TEST(CustomerInfo, NotesAreInsertedByRankOrReplaceTheirOldValue)
{
    QList<CustomerInfo> items{item(QStringLiteral("QAVO-REG-EMAIL")), item(QStringLiteral("QAVO-REG-CODE")),
                              item(QStringLiteral("QAVO-REG-TOTAL"))};
    // The list is changed in place. NOTES ranks after CODE and before TOTAL, so it goes in at
    // index 2 of the three items.
    CustomerInfo::Placement placement = CustomerInfo::placeByRank(items, item(QStringLiteral("QAVO-REG-NOTES"), QStringLiteral("old")));
    EXPECT_EQ(placement.index, 2);
    EXPECT_FALSE(placement.replaced);
    EXPECT_EQ(titles(items), (QStringList{"EMAIL", "CODE", "NOTES", "TOTAL"}));

    // The title is already present, so the old item gives way at its own index and the list stays
    // at four.
    placement = CustomerInfo::placeByRank(items, item(QStringLiteral("QAVO-REG-NOTES"), QStringLiteral("new")));
    EXPECT_EQ(placement.index, 2);
    EXPECT_TRUE(placement.replaced);
    EXPECT_EQ(items.size(), 4);
    EXPECT_EQ(items.at(2).stringValue(), QStringLiteral("new"));

    QList<CustomerInfo> empty;
    // With nothing to compare against, the item becomes the first one.
    EXPECT_EQ(CustomerInfo::placeByRank(empty, item(QStringLiteral("QAVO-REG-NOTES"))).index, 0);
    EXPECT_EQ(empty.size(), 1);
}

// ---- A registration as a whole

namespace {

// Returns the text of the first item with this title. The "<absent>" marker keeps a missing item
// apart from one whose text is empty.
QString valueOf(const QList<CustomerInfo>& items, const QString& title)
{
    for (const CustomerInfo& info : items)
        if (info.title() == title)
            return info.stringValue();
    return QStringLiteral("<absent>");
}

} // namespace

TEST(CustomerInfoRegistration, AFullDictionaryGivesRankedItemsAndTheCartValues)
{
    // QVariantMap orders its entries by key, so the order written here has no influence on the
    // result; the order of the items must come from their ranks.
    const QVariantMap info{
        {QStringLiteral("QAVO-REG-PROMOCODE"), QStringLiteral("SUMMER")},
        {QStringLiteral("QAVO-REG-ZODIAC"), QStringLiteral("Leo")},
        {QStringLiteral("qavo-reg-code"), QStringLiteral("123456")},
        {QStringLiteral("QAVO-REG-TOTAL"), QStringLiteral("25.50")},
        {QStringLiteral("QAVO-REG-DISCOUNT"), QStringLiteral("5")},
        {QStringLiteral("QAVO-REG-FASTPASS"), QStringLiteral("TRUE")},
        {QStringLiteral("QAVO-REG-FASTPASSSTATUS"), QStringLiteral("reservation_locked")},
        {QStringLiteral("QAVO-REG-NAME"), QStringLiteral("Jane")},
        {QStringLiteral("QAVO-REG-LASTNAME"), QStringLiteral("Sample")},
        {QStringLiteral("QAVO-REG-EMAIL"), QStringLiteral("jane@example.com")},
        {QStringLiteral("QAVO-REG-FIELDS"),
         QStringLiteral(R"([{"ask":"Who?","xml_tag":"t","set_number":1,"value":[{"first_name":"Tom","last_name":"S","age":7},)"
                        R"({"first_name":"Ann","last_name":"S","age":"5"}]}])")},
        {QStringLiteral("QAVO-REG-PACKAGES"), QStringLiteral("  Digital Package ,19.99,DP1; Print Set,9.99,PS2;\n")},
        {QStringLiteral("senderApp"), QStringLiteral("qavobrowser.app")},
    };
    const CustomerInfo::Registration r = CustomerInfo::registrationFromInfo(info);
    // NAME and LASTNAME merge into CUSTOMERNAME, and FIELDS turns into QUESTION and RESPONSE. The
    // two FASTPASS keys give no item, though the flag is checked below, and senderApp drops out
    // for want of the prefix. ZODIAC has no rank and comes last.
    EXPECT_EQ(titles(r.items), (QStringList{"CUSTOMERNAME", "EMAIL", "PACKAGES", "CODE", "QUESTION", "RESPONSE", "TOTAL",
                                            "DISCOUNT", "PROMOCODE", "ZODIAC"}));
    EXPECT_EQ(valueOf(r.items, "CUSTOMERNAME"), "Jane Sample");
    // Packages are split at ";" and the part before the first comma is kept, trimmed: "  Digital
    // Package ,19.99,DP1" gives "Digital Package". The line break after the last ";" adds no
    // entry.
    EXPECT_EQ(valueOf(r.items, "PACKAGES"), "Digital Package\nPrint Set");
    EXPECT_EQ(valueOf(r.items, "QUESTION"), "Who?");
    // The age may be a JSON number (7) or a string ("5"); both read the same in the answer line.
    EXPECT_EQ(valueOf(r.items, "RESPONSE"), "Tom S age 7\nAnn S age 5");
    EXPECT_EQ(r.code, "123456");
    EXPECT_EQ(r.prepaid, 25.5);
    EXPECT_EQ(r.discount, 5.0);
    EXPECT_EQ(r.fastPass, true);
    EXPECT_EQ(r.promoCode, "SUMMER");
    EXPECT_EQ(r.name, "Jane Sample");
    EXPECT_EQ(r.email, "jane@example.com");
}

TEST(CustomerInfoRegistration, PartsThatAreMissingOrOddLeaveTheirValuesOut)
{
    // A first name alone; a "null" promotion code; a FIELDS text of two elements; a lone package.
    const CustomerInfo::Registration r = CustomerInfo::registrationFromInfo({
        {QStringLiteral("QAVO-REG-NAME"), QStringLiteral("Jane")},
        {QStringLiteral("QAVO-REG-PROMOCODE"), QStringLiteral("null")},
        {QStringLiteral("QAVO-REG-FIELDS"), QStringLiteral(R"([{"ask":"A"},{"ask":"B"}])")},
        {QStringLiteral("QAVO-REG-PACKAGES"), QStringLiteral(" ; ,1,2")},
        {QStringLiteral("QAVO-REG-TOTAL"), QStringLiteral("abc")},
        {QStringLiteral("QAVO-REG-FASTPASS"), QStringLiteral("no")},
    });
    // FIELDS with two elements yields neither QUESTION nor RESPONSE, and no FIELDS item either.
    EXPECT_EQ(titles(r.items), (QStringList{"CUSTOMERNAME", "PACKAGES", "TOTAL", "PROMOCODE"}));
    EXPECT_EQ(valueOf(r.items, "CUSTOMERNAME"), "Jane");
    EXPECT_EQ(valueOf(r.items, "PROMOCODE"), "null");
    EXPECT_EQ(valueOf(r.items, "PACKAGES"), " ; ,1,2");   // no names in it: the item stays as read
    EXPECT_EQ(r.name, "Jane");
    // The text "null" stays visible as an item but does not count as a promotion code. TOTAL "abc"
    // is treated likewise: the item stays and prepaid is unset.
    EXPECT_FALSE(r.promoCode);
    EXPECT_FALSE(r.prepaid);
    EXPECT_EQ(r.fastPass, false);
    EXPECT_FALSE(r.code);
    EXPECT_FALSE(r.email);

    // Last name alone keeps LASTNAME out too; nothing at all gives nothing.
    const CustomerInfo::Registration last = CustomerInfo::registrationFromInfo({{QStringLiteral("QAVO-REG-LASTNAME"), QStringLiteral("Doe")}});
    EXPECT_EQ(titles(last.items), QStringList{"CUSTOMERNAME"});
    EXPECT_EQ(last.name, "Doe");
    const CustomerInfo::Registration none = CustomerInfo::registrationFromInfo({{QStringLiteral("status"), QStringLiteral("registered")}});
    EXPECT_TRUE(none.items.isEmpty());
    EXPECT_FALSE(none.name || none.code || none.prepaid || none.discount || none.fastPass || none.promoCode || none.email);
}

TEST(CustomerInfoRegistration, HostileFieldsTextsAreBoundedAndGiveNoFieldsItem)
{
    // Deeper than the JSON reader goes, yet inside the size bound.
    const QString deep = QString(30000, u'[') + QString(30000, u']');
    // Builds one question with count answers of 43 bytes. Each answer ends in a comma, so the
    // closing {} is needed to keep the array valid JSON.
    const auto answers = [](int count) -> QString {
        QString text = QStringLiteral(R"([{"ask":"Q","value":[)");
        for (int i = 0; i < count; ++i)
            text += QStringLiteral(R"({"first_name":"A","last_name":"B","age":1},)");
        return text + QStringLiteral(R"({}]}])");
    };
    const QString many = answers(1000);
    const QString oversized = answers(5000);
    // With 26 bytes around the answers, the texts are 43026 and 215026 bytes long. Both checks are
    // fatal: if the limit moved outside that range, the cases below would no longer test what they
    // are meant to.
    ASSERT_LT(many.toUtf8().size(), CustomerInfo::kMaximumFieldsBytes);
    ASSERT_GT(oversized.toUtf8().size(), CustomerInfo::kMaximumFieldsBytes);

    for (const QString& fields : {deep, QStringLiteral("not json"), QStringLiteral(R"("a fragment")"), QStringLiteral("[]"), oversized})
        EXPECT_TRUE(CustomerInfo::registrationFromInfo({{QStringLiteral("QAVO-REG-FIELDS"), fields}}).items.isEmpty())
            << fields.left(40).toStdString();
    // This text is valid and small enough to be read, so what shortens it is the limit on the
    // number of answers, not the one on bytes.
    const CustomerInfo::Registration capped = CustomerInfo::registrationFromInfo({{QStringLiteral("QAVO-REG-FIELDS"), many}});
    EXPECT_EQ(titles(capped.items), (QStringList{"QUESTION", "RESPONSE"}));
    EXPECT_EQ(valueOf(capped.items, "RESPONSE").split(u'\n').size(), CustomerInfo::kMaximumFieldsAnswers);
}

TEST(CustomerInfoRegistration, AmountsAreDigitsWithAtMostTwoDecimals)
{
    struct Case { const char* text; std::optional<double> value; };
    // At least one digit is required, on either side of the point: ".5" and "7." pass, "." does
    // not. Twelve digits before the point are accepted and thirteen refused. Signs, spaces,
    // exponents, "nan" and "inf" are refused too, though a general number parser may take them, as
    // are full-width digits.
    const Case cases[] = {
        {"0", 0.0},        {"12", 12.0},   {"12.5", 12.5},     {"12.50", 12.5},  {".5", 0.5},   {"7.", 7.0},
        {"999999999999.99", 999999999999.99},
        {"abc", {}},       {"", {}},       {"-1", {}},         {"+1", {}},       {"1e3", {}},   {"12.345", {}},
        {"nan", {}},       {"inf", {}},    {" 12", {}},        {"1,5", {}},      {".", {}},     {"1000000000000", {}},
        {"0x10", {}},      {"１２", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CustomerInfo::amountValue(QString::fromUtf8(c.text)), c.value) << c.text;
}
