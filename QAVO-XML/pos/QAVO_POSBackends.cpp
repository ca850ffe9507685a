#include "QAVO_POSBackends.h"

// Filled with the point-of-sale backends.
void QAVO_POSBackends::migrateLegacyPreference()
{
}

bool QAVO_POSBackends::handleInboundURL(const QUrl& url)
{
    Q_UNUSED(url);
    return false;
}
