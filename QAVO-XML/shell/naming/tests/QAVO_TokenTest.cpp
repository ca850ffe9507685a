// Naming tokens: the table, rendering, the format menu and archiving.
#include "QAVO_Token.h"
#include "QAVO_Date.h"

#include "KeyedArchiver.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QPointF>
#include <QRegularExpression>
#include <QSet>
#include <QThread>

namespace {

// Reports an unknown name at once and then goes on with a default token. EXPECT is used because
// ASSERT returns without a value and so cannot stand in a function with a result.
QAVO_Token tokenTestToken(const char* displayString)
{
    const std::optional<QAVO_Token> found = QAVO_Token::tokenForEditingString(QString::fromUtf8(displayString));
    EXPECT_TRUE(found.has_value()) << displayString;
    return found.value_or(QAVO_Token());
}

// Patterns are variant lists, so a token has to be wrapped before it can stand next to plain
// strings.
QVariant element(const char* displayString)
{
    return QVariant::fromValue(tokenTestToken(displayString));
}

TEST(QAVO_Token, FoundByDisplayStringOnly)
{
    EXPECT_EQ(QAVO_Token::tokens().size(), 17);
    EXPECT_EQ(QAVO_Token::availableTokens().size(), 17);   // display strings are distinct
    // "Hours" is the 12-hour form and "Hours (24)" the padded 24-hour form, told apart by the
    // display string alone.
    EXPECT_EQ(tokenTestToken("Hours").format(), QStringLiteral("h"));
    EXPECT_EQ(tokenTestToken("Hours (24)").format(), QStringLiteral("HH"));
    EXPECT_EQ(tokenTestToken("Milliseconds").format(), QStringLiteral("SSS"));
    // Neither the inner name seen in descriptions, nor a bracketed form, a number or an invalid
    // variant counts as a display string.
    for (const QVariant& unknown : {QVariant(QStringLiteral("Hours 1-12")), QVariant(QStringLiteral("<Hours>")), QVariant(5), QVariant()})
        EXPECT_FALSE(QAVO_Token::tokenForEditingString(unknown).has_value()) << unknown.toString().toStdString();

    // A found token is a new one: changing it leaves the table alone.
    QAVO_Token year = tokenTestToken("Year");
    year.setFormat(QStringLiteral("yy"));
    EXPECT_EQ(tokenTestToken("Year").format(), QStringLiteral("y"));
}

TEST(QAVO_Token, PatternRendersForADate)
{
    // The single-digit parts and the 42 ms show whether each format pads its number.
    const QDateTime may7(QDate(2024, 5, 7), QTime(14, 5, 9, 42));
    const QVariantList pattern = {element("Year"), QStringLiteral("-"), element("Month"), QStringLiteral("-"), element("Day")};
    EXPECT_EQ(QAVO_Token::stringValueForTokens(pattern, may7), QStringLiteral("2024-05-07"));
    EXPECT_EQ(QAVO_Token::stringValueForTokens({}, may7), QString());
    // The padded 24-hour, minute and second parts join to 140509, and 42 ms are filled up to 042.
    EXPECT_EQ(QAVO_Token::stringValueForTokens({element("Hours (24)"), element("Minutes"), element("Seconds"),
                                                QStringLiteral("."), element("Milliseconds")}, may7),
              QStringLiteral("140509.042"));
    // 14:00 is 2 on the 12-hour clock. 7 May is day 128 in the leap year 2024: 31 + 29 + 31 + 30 =
    // 121 days up to the end of April, plus 7.
    EXPECT_EQ(QAVO_Token::stringValueForTokens({element("Hours"), QStringLiteral("/"), element("Day of Year")}, may7),
              QStringLiteral("2/128"));

    // For the current moment: the injected clock.
    QAVO_Date::setNowFunction([may7] { return may7; });
    EXPECT_EQ(QAVO_Token::stringValueForTokens(pattern), QStringLiteral("2024-05-07"));
    // The clock function is shared by the whole process, so it is taken out before another test
    // can meet it.
    QAVO_Date::setNowFunction({});
}

// The length is honoured for 20 alone; 16, 6, 0 and 21 all give 16 symbols.
TEST(QAVO_Token, RandomNumberLengthIsTwentyOrSixteen)
{
    static const QRegularExpression kSymbols(QStringLiteral("^[1-9ACEFGHJ-NP-Z]+$"));
    // Kept across all lengths, so a 16-symbol text made for length 6 may not turn up again for
    // length 0 or 21.
    QSet<QString> seen;
    for (const quint64 length : {20, 16, 6, 0, 21}) {
        QAVO_Token random = tokenTestToken("Random Number");
        random.setLength(length);
        for (int i = 0; i < 50; ++i) {
            const QString text = random.stringValue();
            EXPECT_EQ(text.size(), length == 20 ? 20 : 16);
            EXPECT_TRUE(kSymbols.match(text).hasMatch()) << text.toStdString();
            if (seen.contains(text)) ADD_FAILURE() << "repeat " << text.toStdString() << " len " << length << " i " << i;
            seen.insert(text);
        }
    }
    EXPECT_EQ(seen.size(), 250);   // none repeats, though all were made within a second or so
}

TEST(QAVO_Token, PlaceholdersAndTheBaseName)
{
    QAVO_Token original = tokenTestToken("Original File Name");
    EXPECT_EQ(original.stringValue(), QStringLiteral("<filename>"));
    // The choice flips the setting each time instead of switching it on, so the same call with
    // "YES" brings the first form back.
    original.changeMenuItem(QStringLiteral("YES"));
    EXPECT_EQ(original.stringValue(), QStringLiteral("<filename.ext>"));
    original.changeMenuItem(QStringLiteral("YES"));
    EXPECT_EQ(original.stringValue(), QStringLiteral("<filename>"));

    QAVO_Token baseName = tokenTestToken("Current Base Name");
    EXPECT_EQ(baseName.stringValue(), QStringLiteral("<CurrentBaseName>"));
    // Until a name is set, the token shows its placeholder; afterwards it renders the given text
    // as it is.
    baseName.setStringValue(QStringLiteral("Miller_0001"));
    EXPECT_EQ(baseName.stringValue(), QStringLiteral("Miller_0001"));
    EXPECT_FALSE(baseName.hasMenu());
    EXPECT_EQ(baseName.menu(), nullptr);
}

// The description joins an inner name and the current setting. The inner name can differ from the
// display string: "Hours" is described as "Hours 1-12".
TEST(QAVO_Token, Descriptions)
{
    EXPECT_EQ(tokenTestToken("Random Number").description(), QStringLiteral("<Random:16-digit>"));
    EXPECT_EQ(tokenTestToken("Original File Name").description(), QStringLiteral("<OriginalFileName:orig>"));
    EXPECT_EQ(tokenTestToken("Current Base Name").description(), QStringLiteral("<CurrentBaseName:>"));
    EXPECT_EQ(tokenTestToken("Hours").description(), QStringLiteral("<Hours 1-12:h>"));
}

// A stand-in for the editor's token field: answers its delegate, which counts preview updates.
class PreviewDelegate : public QObject
{
    Q_OBJECT
public:
    int updates = 0;
public Q_SLOTS:
    // Being a slot, it can be called by name through a plain QObject pointer.
    void updateTokenizedString() { ++updates; }
};

// Offers its delegate as a Qt property, so code that knows the field as a plain QObject can still
// read it. The field does not own the delegate.
class TokenField : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QObject* delegate MEMBER m_delegate)
public:
    QObject* m_delegate = nullptr;
};

// Checks that a choice in the menu changes the very token that made the menu, and that the preview
// is told once.
TEST(QAVO_Token, FormatMenuAppliesChoices)
{
    QAVO_Token month = tokenTestToken("Month");
    std::unique_ptr<QMenu> menu(month.menu());
    ASSERT_TRUE(menu);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items.at(0)->text(), QStringLiteral("1"));   // the sample date is 1 January
    EXPECT_EQ(items.at(1)->text(), QStringLiteral("01"));
    EXPECT_EQ(items.at(2)->data().toString(), QStringLiteral("MMM"));
    // Sets the check marks from the token's current format. The month starts as the padded form,
    // so the second item is marked.
    month.menuNeedsUpdate(menu.get());
    EXPECT_TRUE(items.at(1)->isChecked());
    EXPECT_FALSE(items.at(0)->isChecked());

    PreviewDelegate delegate;
    TokenField field;
    field.m_delegate = &delegate;
    // Links the token to the field, and through its delegate property to the counter, before the
    // item is triggered.
    month.setTokenField(&field);
    items.at(0)->trigger();
    EXPECT_EQ(month.format(), QStringLiteral("M"));
    EXPECT_EQ(delegate.updates, 1);

    QAVO_Token random = tokenTestToken("Random Number");
    std::unique_ptr<QMenu> randomMenu(random.menu());
    ASSERT_EQ(randomMenu->actions().size(), 2);
    EXPECT_EQ(randomMenu->actions().at(1)->text(), QStringLiteral("20-digit"));
    random.menuNeedsUpdate(randomMenu.get());
    // The first item is marked because a fresh random token has the length 16.
    EXPECT_TRUE(randomMenu->actions().at(0)->isChecked());
    randomMenu->actions().at(1)->trigger();
    EXPECT_EQ(random.length(), 20);
}

// A token is copied by way of its archive, so both must keep the changed values. What cannot be
// archived is dropped instead of making the copy fail.
TEST(QAVO_Token, ArchivingKeepsValuesAndDropsWhatCannotBeArchived)
{
    QAVO_Token year = tokenTestToken("Year");
    // Moves the format away from its default, so a decoded token that fell back to the default
    // would be noticed.
    year.setFormat(QStringLiteral("yy"));
    const QVariantList pattern = {QVariant::fromValue(year), QStringLiteral("_"), element("Random Number")};
    Error error;
    const QByteArray data = QAVO_Token::archivedPattern(pattern, &error);
    ASSERT_FALSE(data.isEmpty()) << error.localizedDescription().toStdString();
    const QVariant decoded = QAVO_Token::unarchivedPattern(data, &error);
    ASSERT_EQ(decoded.typeId(), QMetaType::QVariantList) << error.localizedDescription().toStdString();
    // Equality compares the values, while isSameToken() below compares identity: the decoded token
    // is equal to the first but separate from it.
    EXPECT_EQ(decoded.toList(), pattern);
    EXPECT_FALSE(decoded.toList().at(0).value<QAVO_Token>().isSameToken(year));

    QAVO_Token random = tokenTestToken("Random Number");
    random.setLength(20);
    const std::optional<QAVO_Token> randomCopy = random.copy();
    ASSERT_TRUE(randomCopy.has_value());
    EXPECT_EQ(randomCopy->length(), 20);
    EXPECT_EQ(randomCopy->stringValue().size(), 20);

    QAVO_Token odd = tokenTestToken("Day");
    // A point is a value the archive does not take.
    odd.setValue(QStringLiteral("position"), QPointF(1, 2));
    std::optional<QAVO_Token> copy = odd.copy();
    ASSERT_TRUE(copy.has_value());
    EXPECT_FALSE(odd.value(QStringLiteral("position")).isValid());   // the original loses it too
    EXPECT_EQ(copy->valuesDict(), odd.valuesDict());
    // A change to the copy must not reach the original, which keeps its "dd".
    copy->setFormat(QStringLiteral("d"));
    EXPECT_EQ(odd.format(), QStringLiteral("dd"));
}

// The check sits on the reading side: a pattern with a foreign element can be archived, but is
// refused as corrupt when read back.
TEST(QAVO_Token, PatternsHoldOnlyTokensAndStrings)
{
    // A number and a date are both values an archive can hold, so it is the pattern rule that
    // refuses them and not the archive format.
    for (const QVariantList& foreign : {QVariantList{element("Day"), 5},
                                        QVariantList{element("Day"), QDateTime(QDate(2024, 5, 7), QTime(0, 0), Qt::UTC)}}) {
        const QByteArray data = QAVO_Token::archivedPattern(foreign);
        ASSERT_FALSE(data.isEmpty());
        Error error;
        EXPECT_FALSE(QAVO_Token::unarchivedPattern(data, &error).isValid());
        EXPECT_EQ(error.code(), KeyedArchive::kReadCorruptError);
    }
    // The error argument may be left out; bytes that are no archive and empty data then just give
    // an invalid variant.
    EXPECT_FALSE(QAVO_Token::unarchivedPattern(QByteArray("not an archive")).isValid());
    EXPECT_FALSE(QAVO_Token::unarchivedPattern({}).isValid());
}

// Each thread gets its own copy of the token, yet all writes must turn up in the token of the
// test, as copies share one set of values.
TEST(QAVO_Token, ValuesAreSharedSafelyBetweenThreads)
{
    QAVO_Token shared = tokenTestToken("Year");
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back(QThread::create([shared, t]() mutable {
            for (int i = 0; i < 200; ++i) {
                // The key carries thread and round, from k0_0 to k3_199, so no thread overwrites
                // another's entry and every write can be counted.
                const QString key = QStringLiteral("k%1_%2").arg(t).arg(i);
                shared.setValue(key, i);
                if (shared.value(key).toInt() != i)   // a thread reads its own write
                    shared.setValue(QStringLiteral("lost"), key);
                // Adds a read of a common value while other threads are writing.
                shared.format();
            }
        }));
        threads.back()->start();
    }
    // All threads must have ended before the values are counted.
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(20000));
    const QVariantMap values = shared.valuesDict();
    EXPECT_FALSE(values.contains(QStringLiteral("lost")));
    // The six values of a fresh Year token plus 4 × 200 = 800 written ones make 806.
    EXPECT_EQ(values.size(), 6 + 4 * 200);
}

// The same lengths are given as variants and as plain numbers, and both lists must agree in
// content and order. The 20 that the format menu offers is not among them.
TEST(QAVO_Token, RandomNumberLengthsOffered)
{
    EXPECT_EQ(QAVO_Token::availableRandomNumberLengths(), (QVariantList{6, 10, 12, 16}));
    EXPECT_EQ(QAVO_Token::indexSetRandomNumberLengths(), (QList<quint64>{6, 10, 12, 16}));
}

} // namespace

#include "QAVO_TokenTest.moc"
