#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>

// One entry of the machine's interface list, as the listing found it (kept apart from getifaddrs so
// that the choice of addresses can be tested with any list).
struct MRVKLN_MUIDInterface
{
    QString name;
    bool isLoopback = false;
    unsigned family = 0;
    QByteArray linkAddress;   // link-layer entries: the raw hardware address
    QString addressText;      // other families: the numeric host text
};

namespace MRVKLN_MUID_p {
// The usable entries of a listing for one family, as one-entry maps from name to address text.
QVariantList usableAddresses(const QList<MRVKLN_MUIDInterface>& interfaces, unsigned family);
} // namespace MRVKLN_MUID_p
