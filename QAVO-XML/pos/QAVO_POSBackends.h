#pragma once

#include <QUrl>

#include <QString>

class QAVO_POSBackend;
class QAVO_MacPOSBackend;
class QAVO_TransactBackend;

// The point-of-sale backends: the outside point-of-sale program and the sibling one reached by
// URLs. The choice is read from the user defaults at every call.
class QAVO_POSBackends
{
public:
    static const QString kBackendKey;         // "prefShoppingCartPOSBackend"
    static const QString kLegacyMacPOSKey;    // "prefShoppingCartSendsToMacPOS"
    static constexpr qint64 kTypeNone = 0;
    static constexpr qint64 kTypeMacPOS = 1;
    static constexpr qint64 kTypeTransact = 2;

    static qint64 selectedType();
    // The shared backend of the selected type; null for none.
    static QAVO_POSBackend* selectedBackend();
    static QAVO_MacPOSBackend& macPOSBackend();
    static QAVO_TransactBackend& transactBackend();

    // Moves the old on/off choice of the outside program into the backend choice, once.
    static void migrateLegacyPreference();
    // Hands a "qavovantorel" URL to the sibling program's backend; answers whether it was taken.
    static bool handleInboundURL(const QUrl& url);
};
