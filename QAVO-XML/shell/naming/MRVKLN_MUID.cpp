/*
 * Builds short identifier texts from the machine's hardware address, the current time and a
 * process-wide counter. The interface list from getifaddrs is reduced to usable link-layer
 * addresses, and the first of these is regrouped and unpacked into a byte buffer. MUIDForMAC
 * interleaves those bytes with hex digits of the scaled time and writes the resulting 20-bit words
 * as base-32 symbols. uniqueMUID adds the counter and a memory of recent results, both under one
 * mutex, so that identifiers made at the same instant still differ.
 */
#include "MRVKLN_MUID.h"
#include "MRVKLN_MUID_p.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QLoggingCategory>
#include <QStringList>

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>

// The platform's own log, not the program's Logger: these lines carry no level of their own.
Q_LOGGING_CATEGORY(lcMUID, "qavo.shell.muid")

namespace {

// Digits 1-9 and the capitals without B, D, I and O; K stands twice to make 32.
constexpr char kSymbols[] = "123456789ACEFGHJKLMNPQRSTUVWXYZK";
static_assert(sizeof(kSymbols) - 1 == 32);

constexpr double kReferenceDateSinceEpoch = 978307200.0;   // 2001-01-01 00:00:00 UTC

QString hexText(const QByteArray& bytes)
{
    QStringList parts;
    for (const char byte : bytes)
        parts.append(QStringLiteral("%1").arg(quint8(byte), 2, 16, QLatin1Char('0')));
    return parts.join(QLatin1Char(':'));
}

// Converts seconds to whole ticks and gives 0 for what quint64 cannot hold: negative values, NaN,
// and products from 1.8e19 up, a little below 2^64. For example, 10 s at factor 23 gives 230.
quint64 scaledTime(double timeInterval, double factor)
{
    const double scaled = timeInterval * factor;
    return scaled > 0 && scaled < 1.8e19 ? quint64(scaled) : 0;
}

QList<MRVKLN_MUIDInterface> listInterfaces(bool* ok)
{
    QList<MRVKLN_MUIDInterface> result;
    ifaddrs* list = nullptr;
    *ok = getifaddrs(&list) == 0;
    if (!*ok)
        return result;
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs reports an interface without an address with a null ifa_addr, so this comes
        // before the family is read.
        if (!entry->ifa_addr)
            continue;
        MRVKLN_MUIDInterface item;
        item.name = QString::fromLocal8Bit(entry->ifa_name);
        item.isLoopback = entry->ifa_flags & IFF_LOOPBACK;
        item.family = entry->ifa_addr->sa_family;
        if (item.family == AF_PACKET) {
            const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
            item.linkAddress = QByteArray(reinterpret_cast<const char*>(link->sll_addr),
                                          qMin<int>(link->sll_halen, sizeof link->sll_addr));
        } else {
            const socklen_t length = item.family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            char host[1025] = {};
            char service[32] = {};
            // The numeric flags avoid name-service lookups. A family that getnameinfo cannot turn
            // into text fails here, and the entry is dropped with a warning.
            if (getnameinfo(entry->ifa_addr, length, host, sizeof host, service, sizeof service,
                            NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
                qCWarning(lcMUID) << "failed to get info";
                continue;
            }
            item.addressText = QString::fromLatin1(host);
        }
        result.append(item);
    }
    return result;
}

// Identifiers handed out during the last second. The counter alone cannot promise distinct texts:
// K stands for two symbol values, so two different words may still read alike.
struct Recent
{
    QMutex mutex;
    quint32 counter = 0;
    QElapsedTimer clock;
    QHash<QString, qint64> issued;   // identifier -> clock reading when handed out
};

Recent& recent()
{
    static Recent r;
    return r;
}

QString uniqueMUID(int quadCount)
{
    // Read before the lock is taken, so that the system calls behind the interface list do not
    // hold up other threads.
    const QString address = MRVKLN_MUID::mainMACAddress();
    const double timeInterval = MRVKLN_MUID::timeIntervalSinceReferenceDate();
    Recent& r = recent();
    QMutexLocker lock(&r.mutex);
    if (!r.clock.isValid())
        r.clock.start();
    const qint64 nowMs = r.clock.elapsed();
    r.issued.removeIf([nowMs](const QHash<QString, qint64>::iterator it) { return nowMs - it.value() > 1000; });
    QString identifier;
    // Address and time stay fixed, so the counter alone moves the result on. A clash is possible
    // because symbol values 16 and 31 both print as K; the next counter value is then tried.
    do {
        identifier = MRVKLN_MUID::MUIDForMAC(address, timeInterval, quadCount, ++r.counter);
    } while (r.issued.contains(identifier));
    r.issued.insert(identifier, nowMs);
    return identifier;
}

} // namespace

QVariantList MRVKLN_MUID_p::usableAddresses(const QList<MRVKLN_MUIDInterface>& interfaces, unsigned family)
{
    QVariantList result;
    for (const MRVKLN_MUIDInterface& item : interfaces) {
        // Loopback and all-zero addresses are the same on every machine, so they identify none.
        if (item.family != family || item.isLoopback)
            continue;
        QString text = item.addressText;
        if (family == AF_PACKET) {
            // Also true for an empty address, where both sides are 0.
            if (item.linkAddress.count('\0') == item.linkAddress.size())
                continue;
            text = hexText(item.linkAddress);
        }
        if (!item.name.isEmpty() && !text.isEmpty())
            result.append(QVariantMap{{item.name, text}});
    }
    return result;
}

QVariantList MRVKLN_MUID::activeHardwareAddressForFamily(unsigned family)
{
    bool ok = false;
    const QList<MRVKLN_MUIDInterface> interfaces = listInterfaces(&ok);
    if (!ok)
        return {};
    const QVariantList result = MRVKLN_MUID_p::usableAddresses(interfaces, family);
    qCDebug(lcMUID).noquote() << "getifaddrs:" << result;
    return result;
}

QVariantList MRVKLN_MUID::ipv4MAC()
{
    return activeHardwareAddressForFamily(AF_PACKET);
}

QString MRVKLN_MUID::fallbackMACAddress()
{
    return QStringLiteral("02:51:41:56:4f:00");
}

// Takes the first usable interface in listing order, so the result can change when interfaces come
// or go. With the colons removed, the digits are cut into runs of four: "00:11:22:33:44:55"
// becomes "0011:2233:4455". A remainder shorter than four digits is dropped.
QString MRVKLN_MUID::mainMACAddress()
{
    const QVariantList addresses = ipv4MAC();
    QString address = fallbackMACAddress();
    if (!addresses.isEmpty()) {
        const QVariantMap first = addresses.constFirst().toMap();
        if (!first.isEmpty())
            address = first.constBegin().value().toString();
    }
    const QString digits = address.remove(QLatin1Char(':'));
    QStringList groups;
    for (qsizetype i = 0; i + 4 <= digits.size(); i += 4)
        groups.append(digits.mid(i, 4));
    return groups.join(QLatin1Char(':'));
}

QString MRVKLN_MUID::digitForBase32Value(qint64 value)
{
    if (value < 0 || value >= 32) {
        qCWarning(lcMUID).noquote() << QStringLiteral("value %1 greater than count %2").arg(value).arg(32);
        return {};
    }
    return QString(QLatin1Char(kSymbols[value]));
}

// Cuts the value into four 5-bit groups, highest first: 0x12345 gives 2, 8, 26 and 5, which read
// "39V6". The mask keeps each index below 32, and bits above the twentieth are ignored.
QString MRVKLN_MUID::base32WordFor20BitInt(quint32 value)
{
    QString word;
    for (int shift = 15; shift >= 0; shift -= 5)
        word += digitForBase32Value((value >> shift) & 0x1f);
    return word;
}

// Splits each group into a high and a low byte, so "0011:2233:4455" fills 0x00, 0x11, 0x22, 0x33,
// 0x44, 0x55. A group that is not hexadecimal counts as 0. Entries past the last group keep what
// the caller put there.
bool MRVKLN_MUID::MACAddr(const QString& address, int* buffer, qsizetype size)
{
    const QStringList groups = address.split(QLatin1Char(':'));
    if (groups.size() > size) {
        qCWarning(lcMUID).noquote() << QStringLiteral("bad size for buffer (too small) need at least %1 bytes").arg(groups.size());
        return false;
    }
    for (qsizetype k = 0; k < groups.size() && 2 * k + 1 < size; ++k) {
        const uint value = groups.at(k).toUInt(nullptr, 16);
        buffer[2 * k] = (value >> 8) & 0xff;
        buffer[2 * k + 1] = value & 0xff;
    }
    return true;
}

QString MRVKLN_MUID::MUIDForMAC(const QString& address, double timeInterval, int quadCount, quint32 counter)
{
    // Starts from zeros, so absent groups count as 0. Entries 6 to 11 go to the counter below,
    // whatever a longer address left in them.
    int b[kBufferSize] = {};
    MACAddr(address, b, kBufferSize);
    // The counter takes only the low nibbles of the entries the address leaves free, bit positions
    // that no address byte or time digit reaches in either form, so different counters give
    // different words.
    for (int i = 0; i < 6; ++i)
        b[6 + i] = int((counter >> (4 * i)) & 0xf);

    const bool four = quadCount == 4;
    // Four quads carry eight time digits (32 bits) at 23 ticks a second; any other quadCount gives
    // five quads with thirteen digits (52 bits) at 7,000,000. Higher digits are cut off, so the
    // time part of the short form repeats after about 5.9 years.
    const quint64 t = scaledTime(timeInterval, four ? 23.0 : 7000000.0);
    const auto digit = [t](int n) { return quint32((t >> (4 * n)) & 0xf); };
    // Packs five hex digits into 20 bits. An address byte is wider than one digit: its upper half
    // is cut by the mask in the high place and ORed into the neighbouring digit elsewhere. With
    // zero time digits, word(0x55, 0, 0x44, 0, 0x33) gives 0x54433.
    const auto word = [](quint32 high, quint32 d4096, quint32 d256, quint32 d16, quint32 low) {
        return (high << 16 | d4096 << 12 | d256 << 8 | d16 << 4 | low) & 0xfffff;
    };
    QList<quint32> words;
    if (four) {
        words = {word(b[11], digit(1), b[10], digit(6), b[9]), word(b[8], digit(5), b[7], digit(2), b[6]),
                 word(b[5], digit(7), b[4], digit(3), b[3]), word(b[2], digit(4), b[1], digit(0), b[0])};
    } else {
        words = {word(b[11], digit(1), digit(10), digit(5), b[9]), word(b[7], digit(6), b[1], digit(7), b[10]),
                 word(b[8], digit(9), b[4], digit(2), b[6]), word(b[5], digit(8), digit(11), digit(3), b[3]),
                 word(b[2], digit(4), digit(12), digit(0), b[0])};
    }
    QString result;
    for (const quint32 value : words)
        result += base32WordFor20BitInt(value);
    return result;
}

QString MRVKLN_MUID::fourQuadMUIDForMAC(const QString& address, double timeInterval)
{
    return MUIDForMAC(address, timeInterval, 4, 0);
}

QString MRVKLN_MUID::fiveQuadMUIDForMAC(const QString& address, double timeInterval)
{
    return MUIDForMAC(address, timeInterval, 5, 0);
}

QString MRVKLN_MUID::MUIDForMAC(const QString& address, double timeInterval, int quadCount)
{
    return MUIDForMAC(address, timeInterval, quadCount, 0);
}

QString MRVKLN_MUID::MUIDForTimeInterval(double timeInterval, int quadCount)
{
    return MUIDForMAC(mainMACAddress(), timeInterval, quadCount);
}

QString MRVKLN_MUID::MUIDForTimeInterval(double timeInterval)
{
    return MUIDForTimeInterval(timeInterval, 4);
}

double MRVKLN_MUID::timeIntervalSinceReferenceDate()
{
    // The clock counts whole milliseconds and a four-quad tick lasts about 43 ms, so calls closer
    // together than that can differ by the counter alone.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceDateSinceEpoch;
}

QString MRVKLN_MUID::MUID()
{
    return uniqueMUID(4);
}

QString MRVKLN_MUID::MUID5()
{
    return uniqueMUID(5);
}
