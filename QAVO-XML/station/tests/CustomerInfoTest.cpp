#include "CustomerInfo.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

CustomerInfo item(const QString& key, const QVariant& value = QStringLiteral("x"))
{
    const std::optional<CustomerInfo> made = CustomerInfo::initWithKeyAndValue(key, value);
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
        ASSERT_EQ(made.has_value(), c.made);
        if (!c.made)
            continue;
        EXPECT_EQ(made->title(), QLatin1String(c.title));
        EXPECT_EQ(made->stringValue(), c.text);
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
    QList<CustomerInfo> items{item(QStringLiteral("QAVO-REG-PROMOCODE")), item(QStringLiteral("QAVO-REG-FAVOURITECOLOUR")),
                              item(QStringLiteral("QAVO-REG-NOTES")),     item(QStringLiteral("QAVO-REG-CUSTOMERNAME")),
                              item(QStringLiteral("QAVO-REG-LASTNAME")),  item(QStringLiteral("QAVO-REG-CODE")),
                              item(QStringLiteral("QAVO-REG-TOTAL")),     item(QStringLiteral("QAVO-REG-EMAIL"))};
    std::stable_sort(items.begin(), items.end(), [](const CustomerInfo& a, const CustomerInfo& b) { return a.compare(b) < 0; });
    EXPECT_EQ(titles(items), (QStringList{"CUSTOMERNAME", "EMAIL", "CODE", "NOTES", "TOTAL", "LASTNAME", "PROMOCODE", "FAVOURITECOLOUR"}));
    EXPECT_EQ(item(QStringLiteral("QAVO-REG-NOTES")).rank(), 2.6);
    EXPECT_EQ(item(QStringLiteral("QAVO-REG-WHATEVER")).rank(), CustomerInfo::kUnrankedRank);
    EXPECT_EQ(CustomerInfo::ranks().size(), 16);
}

TEST(CustomerInfo, EqualityAndHashFollowTheTitleOnly)
{
    const CustomerInfo a = item(QStringLiteral("QAVO-REG-NOTES"), QStringLiteral("first"));
    const CustomerInfo b = item(QStringLiteral("qavo-reg-notes"), QStringLiteral("second"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, item(QStringLiteral("QAVO-REG-EMAIL"), QStringLiteral("first")));
    EXPECT_EQ((QSet<CustomerInfo>{a, b}).size(), 1);
    EXPECT_TRUE(a.description().endsWith(QStringLiteral(" NOTES : first (r2.6)"))) << a.description().toStdString();
}

TEST(CustomerInfo, NotesAreInsertedByRankOrReplaceTheirOldValue)
{
    QList<CustomerInfo> items{item(QStringLiteral("QAVO-REG-EMAIL")), item(QStringLiteral("QAVO-REG-CODE")),
                              item(QStringLiteral("QAVO-REG-TOTAL"))};
    CustomerInfo::Placement placement = CustomerInfo::placeByRank(items, item(QStringLiteral("QAVO-REG-NOTES"), QStringLiteral("old")));
    EXPECT_EQ(placement.index, 2);
    EXPECT_FALSE(placement.replaced);
    EXPECT_EQ(titles(items), (QStringList{"EMAIL", "CODE", "NOTES", "TOTAL"}));

    placement = CustomerInfo::placeByRank(items, item(QStringLiteral("QAVO-REG-NOTES"), QStringLiteral("new")));
    EXPECT_EQ(placement.index, 2);
    EXPECT_TRUE(placement.replaced);
    EXPECT_EQ(items.size(), 4);
    EXPECT_EQ(items.at(2).stringValue(), QStringLiteral("new"));

    QList<CustomerInfo> empty;
    EXPECT_EQ(CustomerInfo::placeByRank(empty, item(QStringLiteral("QAVO-REG-NOTES"))).index, 0);
    EXPECT_EQ(empty.size(), 1);
}
