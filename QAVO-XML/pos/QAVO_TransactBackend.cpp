/*
 * Sends an order to another program as a URL and turns the URL that comes back into a call of the
 * session's handler. beginSessionWithOrder checks the order, stores handler, photocode and nonce
 * as the session, then opens the URL. handleInboundURL passes a reply through a chain of checks
 * against those three values and only then calls the handler, with the cart parsed by
 * finalItemsFromString for an update. A reply that fails a check is logged and dropped, and the
 * session stays open for a later one. The session lasts until endSession clears it or a new order
 * replaces it.
 */
#include "QAVO_TransactBackend.h"

#include "QAVO_POSTransactionLog.h"

#include "Logger.h"
#include "MRVKLN_Extras_NSURL.h"
#include "MRVKLN_OrderNumber.h"
#include "Workspace.h"

#include <QRandomGenerator>
#include <QUrlQuery>

const QString QAVO_TransactBackend::kOrderScheme = QStringLiteral("qavo-transact");
const QString QAVO_TransactBackend::kReplyScheme = QStringLiteral("qavovantorel");
// The same key writes the nonce into the order, finds it in the reply and marks where an over-long
// address is cut for the log, so a change here alters the protocol and the logging together.
const QString QAVO_TransactBackend::kNonceKey = QStringLiteral("nonce");

namespace {

// A reply longer than this is no reply of the register (a cart of some thousand lines fits).
constexpr qsizetype kMaxReplyLength = 256 * 1024;
// Needed beside the length limit: "a,1,;" is a whole item in five characters, so a text of the
// permitted length could still hold some 52,000 items.
constexpr qsizetype kMaxFinalItems = 4096;
const QString kNotInstalledMessage = QStringLiteral("Failed to open the qavo-transact:// URL - is QAVO Zerezazi installed?");

// Returns a reference, so that setURLOpener can assign through it. The function-local static is
// built on first use and starts empty, which means the desktop's opener is used.
QAVO_TransactBackend::URLOpener& urlOpener()
{
    static QAVO_TransactBackend::URLOpener opener;
    return opener;
}

void logTransactKind(qint64 kind, const QString& message)
{
    QAVO_POSTransactionLog::shared().log(kind, message);
}

// Four 32-bit words from the system generator, each padded to eight hex digits, give 32 characters
// every time: the word 0x1f becomes "0000001f". Without the padding the length would vary with the
// values.
QString newNonce()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString nonce;
    for (quint32 word : words)
        nonce += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    return nonce;
}

// The first query item whose name matches, ignoring case; an item without value reads "".
std::optional<QString> queryValue(const QUrlQuery& query, const QString& name)
{
    // Values are compared and parsed in decoded form, so an encoded comma or semicolon in a
    // reply's items counts as a separator too.
    for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // Kept apart from an empty value, so that a caller can tell an absent item from one that is
    // present but blank.
    return std::nullopt;
}

} // namespace

void QAVO_TransactBackend::setURLOpener(URLOpener opener)
{
    urlOpener() = std::move(opener);
}

// Builds the address without touching the session. A photocode "A%20B" is handed over as "A%2520B"
// and so reads back as "A%20B", not as "A B". The nonce needs no such treatment, as newNonce
// yields hex digits only.
QUrl QAVO_TransactBackend::orderURL(const QAVO_POSOrderContext& order, const QString& nonce)
{
    QUrl url;
    url.setScheme(kOrderScheme);
    url.setHost(QStringLiteral("neworder"));
    // The query keeps the tuples' commas and semicolons and encodes what a query cannot carry (a
    // blank becomes %20); a "%" is given encoded so that it is never read as an escape.
    auto value = [](QString text) { return text.replace(QLatin1Char('%'), QStringLiteral("%25")); };
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("photocode"), value(order.photocode()));
    query.addQueryItem(QStringLiteral("items"), value(order.itemTuples().join(QLatin1Char(';'))));
    const QString customer = order.customerTuple();
    if (!customer.isEmpty())
        query.addQueryItem(QStringLiteral("customer"), value(customer));
    query.addQueryItem(kNonceKey, nonce);
    url.setQuery(query);
    // An invalid address becomes an empty one, which beginSessionWithOrder tests for and refuses.
    return url.isValid() ? url : QUrl();
}

bool QAVO_TransactBackend::beginSessionWithOrder(const QAVO_POSOrderContext& order, Handler handler, Error* error)
{
    // Every refusal goes through here, so the log entry and the caller's error carry the same
    // text.
    auto refuse = [error](qint64 code, const QString& message) {
        logTransactKind(QAVO_POSTransactionLog::Problem, QStringLiteral("%1 - nothing sent, cart unchanged").arg(message));
        return fail(error, QStringLiteral("NSCocoaErrorDomain"), code, message);
    };
    if (order.photocode().isEmpty())
        return refuse(kNoPhotocodeError, QStringLiteral("No customer code for this order - QAVO Zerezazi needs a photocode"));
    if (order.itemTuples().isEmpty())
        return refuse(kNoItemsError, QStringLiteral("No line items for this order"));
    // Held in a local until all checks have passed: an order refused before that point leaves an
    // earlier session and its nonce as they were.
    const QString nonce = newNonce();
    const QUrl url = orderURL(order, nonce);
    if (url.isEmpty())
        return refuse(kNoURLError, QStringLiteral("Failed to build the qavo-transact:// order URL"));
    // The desktop's opener starts whatever the scheme has, and only then finds there is nothing:
    // without a program for the scheme the order is not sent at all.
    if (!urlOpener() && Workspace::urlForApplicationHandlingScheme(kOrderScheme).isEmpty())
        return refuse(kOpenFailedError, kNotInstalledMessage);

    // The session is stored before the address is opened, so that a reply arriving while the
    // opener still runs already finds its handler and nonce.
    m_handler = std::move(handler);
    m_expectedPhotocode = order.photocode();
    m_nonce = nonce;
    // The nonce is the order's secret: logs carry a digest of it.
    logTransactKind(QAVO_POSTransactionLog::Sent, MRVKLN_Extras_NSURL::loggableAddress(url));
    logTransactKind(QAVO_POSTransactionLog::Expected,
            QStringLiteral("qavovantorel://release?type=complete|update or qavovantorel://browse for photocode %1").arg(order.photocode()));
    const bool opened = urlOpener() ? urlOpener()(url) : MRVKLN_Extras_NSURL::openPrivateAddressInDefaultApp(url.toString(QUrl::FullyEncoded));
    if (opened)
        return true;
    // Nothing was opened, so no reply can be due; clearing the session makes isWaiting false
    // again.
    endSession();
    return refuse(kOpenFailedError, kNotInstalledMessage);
}

// Without a handler, handleInboundURL logs later replies and drops them. Calling this with no
// session open does no harm.
void QAVO_TransactBackend::endSession()
{
    m_handler = nullptr;
    m_expectedPhotocode.clear();
    m_nonce.clear();
}

// Splits the text at semicolons into items and each item at commas into sku, qty, filename,
// unitprice and itemprice. "P10, 2, a.jpg" gives sku "P10", qty "2", filename "a.jpg" and both
// prices "0.00". It is all or nothing: one bad item refuses the list, and no partial cart is
// returned. The values stay text.
std::optional<QList<QVariantMap>> QAVO_TransactBackend::finalItemsFromString(const QString& value, QString* refusal)
{
    auto refuse = [refusal](const QString& why) -> std::optional<QList<QVariantMap>> {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    if (value.isEmpty())
        return refuse(QStringLiteral("no items"));
    if (value.size() > kMaxReplyLength)
        return refuse(QStringLiteral("more items than a cart holds"));
    QList<QVariantMap> items;
    for (const QString& rawPiece : value.split(QLatin1Char(';'))) {
        const QString piece = rawPiece.trimmed();
        // Blank pieces are skipped before the item limit is tested, so a trailing semicolon is
        // neither an error nor an item.
        if (piece.isEmpty())
            continue;
        const QStringList fields = piece.split(QLatin1Char(','));
        if (items.size() >= kMaxFinalItems)
            return refuse(QStringLiteral("more items than a cart holds"));
        if (fields.size() < 3)
            return refuse(QStringLiteral("an item of fewer than three fields"));
        // Reads past the end as empty, which lets the two price fields be left out; fields after
        // the fifth are ignored.
        auto field = [&fields](qsizetype n) { return n < fields.size() ? fields.at(n).trimmed() : QString(); };
        if (field(0).isEmpty())
            return refuse(QStringLiteral("an item without sku"));
        // A paid quantity that cannot be read makes the whole cart suspect: reconciled, it reached the
        // operator as a mere discrepancy and Continue printed what nobody paid for.
        QString why;
        if (!MRVKLN_OrderNumber::countOf(field(1), &why))
            return refuse(QStringLiteral("the quantity \"%1\" of %2, which is no count from 1 to %3 (%4)")
                              .arg(field(1).left(32), field(0).left(64))
                              .arg(MRVKLN_OrderNumber::kMaxCount)
                              .arg(why));
        auto price = [&field](qsizetype n) { return field(n).isEmpty() ? QStringLiteral("0.00") : field(n); };
        items.append(QVariantMap{{QStringLiteral("sku"), field(0)},
                                 {QStringLiteral("qty"), field(1)},
                                 {QStringLiteral("filename"), field(2)},
                                 {QStringLiteral("unitprice"), price(3)},
                                 {QStringLiteral("itemprice"), price(4)}});
    }
    // A text such as ";;" passes the first test for emptiness but yields no item, so it is refused
    // here and not reported as an empty cart.
    if (items.isEmpty())
        return refuse(QStringLiteral("no items"));
    return items;
}

// The host alone decides whether the address is a reply. From then on the answer is true even when
// the reply is dropped; the log tells what became of it. The checks run in order: open session,
// length, nonce, photocode, and last the type.
bool QAVO_TransactBackend::handleInboundURL(const QUrl& url)
{
    const QString host = url.host();
    const bool isRelease = host.compare(QStringLiteral("release"), Qt::CaseInsensitive) == 0;
    const bool isBrowse = host.compare(QStringLiteral("browse"), Qt::CaseInsensitive) == 0;
    if (!isRelease && !isBrowse)
        return false;
    const QString text = url.toString(QUrl::FullyEncoded);
    const QString shown = text.size() > kMaxReplyLength ? QString() : MRVKLN_Extras_NSURL::loggableAddress(url);
    logTransactKind(QAVO_POSTransactionLog::Received, shown.isEmpty() ? text.left(200).section(kNonceKey, 0, 0) + QStringLiteral("…") : shown);
    if (!m_handler) {
        logTransactKind(QAVO_POSTransactionLog::Problem,
                QStringLiteral("no session is listening - ignored (a duplicate release for an order already released lands "
                               "here, and ignoring it is correct)"));
        return true;
    }
    if (text.size() > kMaxReplyLength) {
        logTransactKind(QAVO_POSTransactionLog::Problem, QStringLiteral("reply is too long - ignored, order %1 stays in the cart").arg(m_expectedPhotocode));
        return true;
    }
    const QUrlQuery query(url);
    const std::optional<QString> nonce = queryValue(query, kNonceKey);
    if (!nonce || *nonce != m_nonce) {
        logTransactKind(QAVO_POSTransactionLog::Problem,
                QStringLiteral("reply carries no or a wrong nonce - ignored, order %1 stays in the cart").arg(m_expectedPhotocode));
        return true;
    }
    const QString photocode = queryValue(query, QStringLiteral("photocode")).value_or(QString());
    if (photocode.isEmpty()) {
        logTransactKind(QAVO_POSTransactionLog::Problem,
                QStringLiteral("reply carries no photocode - ignored, order %1 stays in the cart").arg(m_expectedPhotocode));
        return true;
    }
    if (!m_expectedPhotocode.isEmpty() && photocode.compare(m_expectedPhotocode, Qt::CaseInsensitive) != 0) {
        logTransactKind(QAVO_POSTransactionLog::Problem,
                QStringLiteral("reply is for photocode %1 but this session sent %2 - ignored").arg(photocode, m_expectedPhotocode));
        return true;
    }
    // The handler may end the session (and so replace m_handler) while it runs.
    const Handler handler = m_handler;
    // Tested after the nonce and photocode, so a browse reply must carry both before it can cancel
    // the order.
    if (isBrowse) {
        handler(Cancelled, {});
        return true;
    }
    const QString type = queryValue(query, QStringLiteral("type")).value_or(QString());
    if (type.isEmpty()) {
        logTransactKind(QAVO_POSTransactionLog::Problem, QStringLiteral("release carries no type (expected complete or update) - ignored, nothing released"));
    } else if (type.compare(QStringLiteral("complete"), Qt::CaseInsensitive) == 0) {
        logTransactKind(QAVO_POSTransactionLog::Outcome, QStringLiteral("release type=complete - the cart is exactly what we sent"));
        // No items are handed over: for this type the cart that was sent stands, and any items in
        // the reply are not read.
        handler(Released, {});
    } else if (type.compare(QStringLiteral("update"), Qt::CaseInsensitive) == 0) {
        // An absent items entry is parsed as an empty text and so ends in the same refusal, "no
        // items", as a blank one.
        const std::optional<QString> raw = queryValue(query, QStringLiteral("items"));
        QString refusal;
        const std::optional<QList<QVariantMap>> items = finalItemsFromString(raw.value_or(QString()), &refusal);
        if (items) {
            logTransactKind(QAVO_POSTransactionLog::Outcome,
                    QStringLiteral("release type=update - the operator changed the cart; reconciling against %1 final item%2")
                        .arg(items->size())
                        .arg(items->size() == 1 ? QString() : QStringLiteral("s")));
            // The maps are repacked as a QVariantList because the handler's details are a variant
            // map, here with the list as its one entry.
            QVariantList list;
            for (const QVariantMap& item : *items)
                list.append(item);
            handler(Released, {{kFinalItemsKey, list}});
        } else {
            logTransactKind(QAVO_POSTransactionLog::Problem,
                    QStringLiteral("release type=update but the items list is missing or unparseable [%1] (%2) - ignored, order %3 stays in the cart")
                        .arg(raw.value_or(QString()).left(200), refusal, m_expectedPhotocode));
        }
    } else {
        logTransactKind(QAVO_POSTransactionLog::Problem,
                QStringLiteral("release type=%1 is not recognized (expected complete or update) - ignored, nothing released").arg(type.left(64)));
    }
    return true;
}
