#pragma once

#include <QUrl>

// The point-of-sale backends: the outside point-of-sale program and the sibling one reached by URLs.
class QAVO_POSBackends
{
public:
    // Moves the old on/off choice of the outside program into the backend choice, once.
    static void migrateLegacyPreference();
    // Hands a "qavovantorel" URL to the sibling program's backend; answers whether it was taken.
    static bool handleInboundURL(const QUrl& url);
};
