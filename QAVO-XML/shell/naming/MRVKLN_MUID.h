#pragma once

#include <QString>
#include <QVariantList>

// Machine-unique identifiers: a hardware address of this machine mixed with a scaled time value into
// 20-bit words, each written as four symbols of a 32-symbol alphabet (no 0, B, D, I or O). Only ever
// written into names; nothing reads an identifier back.
class MRVKLN_MUID
{
public:
    static constexpr int kBufferSize = 12;

    // One-entry maps from interface name to address text, for the interfaces of an address family;
    // empty when there are none. Loopback interfaces and all-zero link addresses are left out.
    static QVariantList activeHardwareAddressForFamily(unsigned family);
    // The link-layer addresses (AF_PACKET here) as lower-case "xx:xx:..." texts.
    static QVariantList ipv4MAC();
    // The address used for identifiers, regrouped in runs of four hex digits ("0011:2233:4455").
    static QString mainMACAddress();
    static QString fallbackMACAddress();

    // Null for an index of 32 or more.
    static QString digitForBase32Value(qint64 value);
    static QString base32WordFor20BitInt(quint32 value);
    // Fills buffer[2k], buffer[2k+1] from group k; false (and nothing filled) for too many groups.
    static bool MACAddr(const QString& address, int* buffer, qsizetype size);

    static QString fourQuadMUIDForMAC(const QString& address, double timeInterval);
    static QString fiveQuadMUIDForMAC(const QString& address, double timeInterval);
    static QString MUIDForMAC(const QString& address, double timeInterval, int quadCount);
    static QString MUIDForTimeInterval(double timeInterval, int quadCount);
    static QString MUIDForTimeInterval(double timeInterval);
    // Identifiers for the current moment. A process-wide counter goes into the buffer entries that
    // the address leaves free, and none repeats one handed out during the last second, however
    // close together they are made.
    static QString MUID();
    static QString MUID5();

    // Seconds since 1 January 2001 00:00:00 UTC for the current moment.
    static double timeIntervalSinceReferenceDate();
    // The identifier with a counter in the free entries (exposed for tests).
    static QString MUIDForMAC(const QString& address, double timeInterval, int quadCount, quint32 counter);
};
