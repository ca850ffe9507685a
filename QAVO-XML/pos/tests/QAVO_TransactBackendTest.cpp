// The sibling point-of-sale link: the order URL as it reaches the desktop's opener, the refusals,
// the reply table (case, nonce, photocode, types) and the parsing of a changed cart.
#include "QAVO_TransactBackend.h"

#include "QAVO_POSBackends.h"
#include "PosTestSupport.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "QAVO_POSTransactionLog.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QUrlQuery>

namespace {

// Stands in for the desktop and the program around the backend: it records each URL given to the
// opener and each event given to the session handler. The backend is the shared one, so two
// Session objects alive together work on the same backend.
struct Session
{
    QList<QUrl> opened;
    QList<QPair<quint64, QVariantMap>> events;
    QAVO_TransactBackend& backend = QAVO_POSBackends::transactBackend();

    Session(bool openerWorks = true)
    {
        // The URL is recorded before the result is returned, so even an opener that reports
        // failure leaves an entry in the list.
        QAVO_TransactBackend::setURLOpener([this, openerWorks](const QUrl& url) {
            opened.append(url);
            return openerWorks;
        });
    }
    // Both the session handler and the opener hold a pointer to this object. The session is ended
    // and the opener reset here, so neither can be called after the object is gone.
    ~Session()
    {
        backend.endSession();
        QAVO_TransactBackend::setURLOpener({});
    }
    bool begin(const QAVO_POSOrderContext& order, Error* error = nullptr)
    {
        return backend.beginSessionWithOrder(order, [this](quint64 kind, const QVariantMap& info) { events.append({kind, info}); }, error);
    }
    // A reply of the register, with the nonce of the order unless `nonce` says otherwise.
    bool reply(const QString& text, std::optional<QString> nonce = std::nullopt)
    {
        QString address = text + QStringLiteral("&nonce=") + nonce.value_or(backend.nonce());
        // A null string means no nonce item at all, while an empty but non-null one sends
        // "&nonce=" with nothing after it. The reply table uses both.
        if (nonce && nonce->isNull())
            address = text;
        return backend.handleInboundURL(QUrl(address));
    }
};

// The blank in the first file name and the comma in the customer's name are there on purpose: one
// has to be percent-encoded, the other would split the customer item into an extra field.
QAVO_POSOrderContext order(const QString& code = QStringLiteral("K4711"))
{
    QAVO_POSOrderContext context;
    context.setPhotocode(code);
    context.setItemTuples({QStringLiteral("4x6B,2,K4711 B_0001.jpg,5.00,10.00"), QStringLiteral("MUG,1,K4711_0002.jpg,12.50,12.50")});
    context.setCustomerName(QStringLiteral("Jane, Doe"));
    context.setCustomerEmail(QStringLiteral("jane@example.com"));
    return context;
}

} // namespace

TEST(QAVO_TransactBackend, TheOrderURLReachesTheOpenerExactly)
{
    Session session;
    ASSERT_TRUE(session.begin(order()));
    ASSERT_EQ(session.opened.size(), 1);
    const QString nonce = session.backend.nonce();
    EXPECT_EQ(nonce.size(), 32);
    // Items are joined by ";" and their fields by ",". The comma in "Jane, Doe" turns into a
    // blank, which gives two blanks in a row, and the third customer field stays empty behind its
    // comma.
    EXPECT_EQ(session.opened.first().toString(QUrl::FullyEncoded),
              QStringLiteral("qavo-transact://neworder?photocode=K4711&items=4x6B,2,K4711%20B_0001.jpg,5.00,10.00;MUG,1,"
                             "K4711_0002.jpg,12.50,12.50&customer=Jane%20%20Doe,jane@example.com,&nonce=")
                  + nonce);
    EXPECT_TRUE(session.backend.isWaiting());

    // A customer with neither name nor e-mail sends no "customer" item; every order has a new nonce.
    Session second;
    QAVO_POSOrderContext anonymous = order();
    anonymous.setCustomerName({});
    anonymous.setCustomerEmail({});
    ASSERT_TRUE(second.begin(anonymous));
    const QUrlQuery query(second.opened.first());
    EXPECT_FALSE(query.hasQueryItem(QStringLiteral("customer")));
    EXPECT_NE(query.queryItemValue(QStringLiteral("nonce")), nonce);
}

TEST(QAVO_TransactBackend, RefusalsSendNothing)
{
    struct Case { QString code; QStringList tuples; bool openerWorks; qint64 error; };
    // In turn: no photocode, no items, and an opener that fails. Each has its own error code.
    const Case cases[] = {
        {QString(), {QStringLiteral("A,1,a.jpg,1.00,1.00")}, true, 237},
        {QStringLiteral("K1"), {}, true, 238},
        {QStringLiteral("K1"), {QStringLiteral("A,1,a.jpg,1.00,1.00")}, false, 240},
    };
    for (const Case& c : cases) {
        Session session(c.openerWorks);
        QAVO_POSOrderContext context;
        context.setPhotocode(c.code);
        context.setItemTuples(c.tuples);
        const qsizetype mark = postest::transactionLogText().size();
        Error error;
        EXPECT_FALSE(session.begin(context, &error));
        EXPECT_EQ(error.code(), c.error);
        EXPECT_EQ(error.domain(), QStringLiteral("NSCocoaErrorDomain"));
        EXPECT_TRUE(postest::transactionLogSince(mark).contains(error.localizedDescription() + QStringLiteral(" - nothing sent, cart unchanged")));
        // The first two are refused before the opener is asked. In the third the URL did reach the
        // opener, which reported failure.
        EXPECT_EQ(session.opened.size(), c.openerWorks ? 0 : 1);
        // After a refusal no session may remain, or the backend would go on waiting for a reply to
        // an order that was not placed.
        EXPECT_FALSE(session.backend.isWaiting());
    }
}

TEST(QAVO_TransactBackend, WithoutAProgramForTheSchemeNothingIsSent)
{
    // The desktop's own opener: the test's desktop has nothing for "qavo-transact".
    QAVO_TransactBackend::setURLOpener({});
    // Taken directly, because a Session would install its own opener over the desktop's.
    QAVO_TransactBackend& backend = QAVO_POSBackends::transactBackend();
    const qsizetype mark = postest::transactionLogText().size();
    Error error;
    EXPECT_FALSE(backend.beginSessionWithOrder(order(), [](quint64, const QVariantMap&) {}, &error));
    EXPECT_EQ(error.code(), 240);
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Failed to open the qavo-transact:// URL - is QAVO Zerezazi installed?"));
    EXPECT_FALSE(backend.isWaiting());
    // The log must not show an order as sent when no program took it.
    EXPECT_FALSE(postest::transactionLogSince(mark).contains(QStringLiteral("qavo-transact://neworder")));
}

TEST(QAVO_TransactBackend, RepliesAreMatchedIgnoringCaseAndNeedTheNonce)
{
    struct Case { QString reply; std::optional<QString> nonce; int events; quint64 kind; };
    // Host, type and photocode match in any case: "RELEASE", "Complete" and "k4711" give event 2,
    // and "browse" gives event 1. The others are ignored for a missing, wrong or empty nonce,
    // another photocode or none, a missing or unknown type, or items with too few fields.
    const Case cases[] = {
        {QStringLiteral("qavovantorel://RELEASE?Type=Complete&photocode=k4711"), std::nullopt, 1, 2},
        {QStringLiteral("qavovantorel://browse?photocode=K4711"), std::nullopt, 1, 1},
        {QStringLiteral("qavovantorel://release?type=complete&photocode=K4711"), QString(), 0, 0},                  // no nonce
        {QStringLiteral("qavovantorel://release?type=complete&photocode=K4711"), QStringLiteral("0badc0de"), 0, 0},  // wrong nonce
        {QStringLiteral("qavovantorel://browse?photocode=K4711"), QStringLiteral(""), 0, 0},                         // empty nonce
        {QStringLiteral("qavovantorel://release?type=complete&photocode=K9999"), std::nullopt, 0, 0},
        {QStringLiteral("qavovantorel://release?type=complete"), std::nullopt, 0, 0},
        {QStringLiteral("qavovantorel://release?photocode=K4711"), std::nullopt, 0, 0},
        {QStringLiteral("qavovantorel://release?type=partial&photocode=K4711"), std::nullopt, 0, 0},
        {QStringLiteral("qavovantorel://release?type=update&photocode=K4711&items=A,1;B"), std::nullopt, 0, 0},
    };
    for (const Case& c : cases) {
        // A new session for each row, so that events and the waiting state do not carry over.
        Session session;
        ASSERT_TRUE(session.begin(order()));
        // True means the address was recognised, not that the reply was accepted: the ignored
        // replies return it as well.
        EXPECT_TRUE(session.reply(c.reply, c.nonce)) << c.reply.toStdString();
        ASSERT_EQ(session.events.size(), c.events) << c.reply.toStdString();
        if (c.events)
            EXPECT_EQ(session.events.first().first, c.kind);
        else
            EXPECT_TRUE(session.backend.isWaiting()) << "an ignored reply keeps the session";
    }
    Session session;
    // "other" is no reply this backend knows, so it reports the URL as not taken.
    EXPECT_FALSE(session.backend.handleInboundURL(QUrl(QStringLiteral("qavovantorel://other?photocode=K4711"))));
    // No session: logged and taken, nothing else.
    const qsizetype mark = postest::transactionLogText().size();
    EXPECT_TRUE(session.backend.handleInboundURL(QUrl(QStringLiteral("qavovantorel://release?type=complete&photocode=K4711"))));
    EXPECT_TRUE(postest::transactionLogSince(mark).contains(QStringLiteral("no session is listening")));
    EXPECT_TRUE(QAVO_POSBackends::handleInboundURL(QUrl(QStringLiteral("qavovantorel://browse?photocode=K4711"))));
}

TEST(QAVO_TransactBackend, AnUpdateHandsOverTheFinalCart)
{
    Session session;
    ASSERT_TRUE(session.begin(order()));
    // The "%20" between two semicolons is a blank piece and the last semicolon leaves an empty
    // one; both are skipped, so two items remain. The second has no prices.
    ASSERT_TRUE(session.reply(QStringLiteral("qavovantorel://release?type=UPDATE&photocode=K4711&items=4x6B,3,K4711%20B_0001.jpg,5.00,15.00;%20;MUG,1,K4711_0002.jpg;")));
    ASSERT_EQ(session.events.size(), 1);
    const QVariantList items = session.events.first().second.value(QStringLiteral("finalItems")).toList();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items.at(0).toMap().value(QStringLiteral("filename")).toString(), QStringLiteral("K4711 B_0001.jpg"));
    EXPECT_EQ(items.at(0).toMap().value(QStringLiteral("qty")).toString(), QStringLiteral("3"));
    // Prices that were not sent are filled in as "0.00", so a reader of the cart finds each key
    // present.
    EXPECT_EQ(items.at(1).toMap().value(QStringLiteral("unitprice")).toString(), QStringLiteral("0.00"));
    EXPECT_EQ(items.at(1).toMap().value(QStringLiteral("itemprice")).toString(), QStringLiteral("0.00"));
}

// A paid quantity that cannot be read refuses the whole update, as the register's reply file does
// for MacPOS: reconciled, "paid -3" reached the operator as a discrepancy and Continue printed.
TEST(QAVO_TransactBackend, AnUpdateWithAnUnreadableQuantityIsRefusedWhole)
{
    // An update takes counts from 1 to 999 only. The "0" refused here would be a valid quantity in
    // the reply file, which also accepts negative numbers.
    for (const char* paid : {"-3", "99999999999999999999", "0", "1000", "two", "", "1e3", "2.5"}) {
        SCOPED_TRACE(paid);
        Session session;
        ASSERT_TRUE(session.begin(order()));
        const qsizetype mark = postest::transactionLogText().size();
        // The first item is in order and only the second has the bad count, so an empty event list
        // shows that no part of the cart was handed over.
        EXPECT_TRUE(session.reply(QStringLiteral("qavovantorel://release?type=update&photocode=K4711&items=4x6,1,K4711_0001.jpg,5.00,5.00;"
                                                 "MUG,%1,K4711_0002.jpg,4.00,4.00")
                                      .arg(QLatin1String(paid))));
        EXPECT_TRUE(session.events.isEmpty()) << "an update with an unreadable quantity was handed over";
        // The session goes on waiting, so a corrected reply can still arrive.
        EXPECT_TRUE(session.backend.isWaiting());
        const QString logged = postest::transactionLogSince(mark);
        // The log has to name the item as well as the reason, so that the operator can find it at
        // the register.
        EXPECT_TRUE(logged.contains(QStringLiteral("no count from 1 to 999")) && logged.contains(QStringLiteral("MUG")))
            << logged.toStdString();
    }
}

TEST(QAVO_TransactBackend, FinalItemsThatDoNotParse)
{
    // Each piece is well formed, so it is the length of the text, 10 characters times 40000, that
    // has it refused.
    const QString hostile = QStringLiteral("A,1,a.jpg;").repeated(40000);
    // Nothing at all, only separators, one short piece behind a good one, and an empty first
    // field. "B,2" makes the whole text fail, although the piece before it would parse.
    for (const QString& value : {QString(), QStringLiteral(";;"), QStringLiteral("A,1,a.jpg;B,2"), QStringLiteral(",1,a.jpg"), hostile})
        EXPECT_FALSE(QAVO_TransactBackend::finalItemsFromString(value).has_value()) << value.left(40).toStdString();
    // A "+" stays a plus sign and is not read as a blank, and a sixth field does no harm.
    const auto plus = QAVO_TransactBackend::finalItemsFromString(QStringLiteral("A+B,1,a+b.jpg,1,2,extra"));
    ASSERT_TRUE(plus.has_value());
    EXPECT_EQ(plus->first().value(QStringLiteral("sku")).toString(), QStringLiteral("A+B"));
}

TEST(QAVO_POSBackends, SelectionAndMigration)
{
    Defaults& defaults = Defaults::standard();
    struct Case { QVariant stored; bool legacy; qint64 after; };
    // The old switch counts only where no choice is stored: it then selects type 1, but a stored 0
    // stays 0. With the switch off the result is 0.
    const Case cases[] = {{QVariant(), true, 1}, {QVariant(0), true, 0}, {QVariant(), false, 0}};
    for (const Case& c : cases) {
        // Clears what the previous row left, since an absent key and a stored 0 are different
        // cases.
        defaults.removeObjectForKey(QAVO_POSBackends::kBackendKey);
        if (c.stored.isValid())
            defaults.setObject(QAVO_POSBackends::kBackendKey, c.stored);
        defaults.setBool(QAVO_POSBackends::kLegacyMacPOSKey, c.legacy);
        QAVO_POSBackends::migrateLegacyPreference();
        EXPECT_EQ(QAVO_POSBackends::selectedType(), c.after);
        // The old key is kept after the migration.
        EXPECT_TRUE(defaults.objectForKey(QAVO_POSBackends::kLegacyMacPOSKey).isValid());
    }
    // Types 1 and 2 have a backend. 0 and the unknown 3 give a null pointer, so callers must check
    // the result.
    for (qint64 type : {0, 1, 2, 3}) {
        defaults.setInteger(QAVO_POSBackends::kBackendKey, type);
        QAVO_POSBackend* backend = QAVO_POSBackends::selectedBackend();
        EXPECT_EQ(backend ? backend->displayName() : QString(),
                  type == 1 ? QStringLiteral("MacPOS") : type == 2 ? QStringLiteral("QAVO Zerezazi") : QString());
    }
    // The defaults are shared by the whole process; without this the last type would stay selected
    // for later tests.
    defaults.removeObjectForKey(QAVO_POSBackends::kBackendKey);
    defaults.removeObjectForKey(QAVO_POSBackends::kLegacyMacPOSKey);
}

// The nonce is the order's secret: neither the transaction log nor the process log holds it; both
// show a digest of it, the same for the order and its reply.
TEST(QAVO_TransactBackend, TheNonceStaysOutOfTheLogs)
{
    // Starts with a new file, so the text read below holds the lines of this session alone.
    QFile::remove(QAVO_POSTransactionLog::shared().logFileURL().toLocalFile());
    // Created before the session, so that the lines about sending the order are caught too.
    CapturedStderr processLog;
    Session session;
    ASSERT_TRUE(session.begin(order()));
    const QString nonce = session.backend.nonce();
    ASSERT_EQ(nonce.size(), 32);
    EXPECT_TRUE(session.reply(QStringLiteral("qavovantorel://release?type=complete&photocode=K4711")));
    QFile file(QAVO_POSTransactionLog::shared().logFileURL().toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString transactions = QString::fromUtf8(file.readAll());
    // The digest is "sha256:" and the first 12 hex digits of the nonce's SHA-256. That is enough
    // to match an order with its reply in the log, but not to recover the nonce.
    const QString digest = QStringLiteral("sha256:")
                           + QString::fromLatin1(QCryptographicHash::hash(nonce.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    EXPECT_FALSE(transactions.contains(nonce)) << transactions.toStdString();
    EXPECT_FALSE(processLog.text().contains(nonce)) << processLog.text().toStdString();
    // The order sent and the reply received.
    EXPECT_EQ(transactions.count(QStringLiteral("nonce=") + digest), 2) << transactions.toStdString();
}
