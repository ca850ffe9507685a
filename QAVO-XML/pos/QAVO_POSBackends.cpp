/*
 * Holds the two point-of-sale backends of the process and hands out the one the user defaults
 * name. The first accessor that needs a backend builds both. The stored type is read again at each
 * selection, so a changed preference takes effect at the next call. Inbound URLs go to the
 * transact backend whichever type is selected.
 */
#include "QAVO_POSBackends.h"

#include "QAVO_MacPOSBackend.h"
#include "QAVO_POSBackend.h"
#include "QAVO_TransactBackend.h"

#include "Defaults.h"
#include "Logger.h"

const QString QAVO_POSBackends::kBackendKey = QStringLiteral("prefShoppingCartPOSBackend");
const QString QAVO_POSBackends::kLegacyMacPOSKey = QStringLiteral("prefShoppingCartSendsToMacPOS");
const QString QAVO_POSBackend::kFinalItemsKey = QStringLiteral("finalItems");

QString QAVO_POSOrderContext::customerTuple() const
{
    if (m_customer.name.isEmpty() && m_customer.email.isEmpty())
        return {};
    // Commas separate the tuple's fields, so one inside a value would shift the rest: "Doe, Jane"
    // becomes "Doe  Jane" with two blanks.
    auto field = [](QString text) { return text.replace(QLatin1Char(','), QLatin1Char(' ')); };
    return QStringLiteral("%1,%2,").arg(field(m_customer.name), field(m_customer.email));
}

namespace {

struct SharedBackends
{
    QAVO_MacPOSBackend macPOS;
    QAVO_TransactBackend transact;
};

SharedBackends& sharedBackends()
{
    static SharedBackends* backends = new SharedBackends;   // both live as long as the process
    return *backends;
}

} // namespace

qint64 QAVO_POSBackends::selectedType()
{
    return Defaults::standard().integerForKey(kBackendKey);
}

QAVO_POSBackend* QAVO_POSBackends::selectedBackend()
{
    switch (selectedType()) {
    case kTypeMacPOS: return &sharedBackends().macPOS;
    case kTypeTransact: return &sharedBackends().transact;
    // Type 0 and a stored number without a backend both end here, so callers must test for null.
    default: return nullptr;
    }
}

QAVO_MacPOSBackend& QAVO_POSBackends::macPOSBackend()
{
    return sharedBackends().macPOS;
}

QAVO_TransactBackend& QAVO_POSBackends::transactBackend()
{
    return sharedBackends().transact;
}

void QAVO_POSBackends::migrateLegacyPreference()
{
    Defaults& defaults = Defaults::standard();
    // A value already stored under the new key wins, even kTypeNone. The value written below makes
    // later calls return here.
    if (defaults.objectForKey(kBackendKey).isValid() || !defaults.boolForKey(kLegacyMacPOSKey))
        return;
    defaults.setInteger(kBackendKey, kTypeMacPOS);
    Logger::setError(QStringLiteral("%1 migrated %2=YES -> %3=%4")
                         .arg(QStringLiteral("+[QAVO_POSBackends migrateLegacyPreference]"), kLegacyMacPOSKey, kBackendKey)
                         .arg(kTypeMacPOS));
}

bool QAVO_POSBackends::handleInboundURL(const QUrl& url)
{
    return sharedBackends().transact.handleInboundURL(url);
}
