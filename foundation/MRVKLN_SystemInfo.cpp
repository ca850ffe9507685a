/*
 * Collects memory and hardware facts from Linux sources and presents them as maps, numbers and
 * formatted text. The static readers go to the system on each call, while the getters go through
 * stats() and statsHW(), which fill one map each on first use and keep it for the life of the
 * object. Hardware names are resolved one by one in kernelValue, and a fact that cannot be read is
 * simply absent from the map. The memory texts look up their key in the cached map and convert
 * bytes to gigabytes. The uptime text bypasses both maps and runs a program each time.
 */
#include "MRVKLN_SystemInfo.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTimeZone>

#include <sys/timex.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// A name listed here also needs a branch in kernelValue; without one it gets no entry in the
// result.
const QStringList kHardwareKeys = {
    QStringLiteral("hw.model"),        QStringLiteral("hw.machine"),     QStringLiteral("machdep.cpu.brand_string"),
    QStringLiteral("hw.physicalcpu"),  QStringLiteral("hw.logicalcpu"),  QStringLiteral("hw.activecpu"),
    QStringLiteral("kern.osrevision"), QStringLiteral("kern.version"),   QStringLiteral("kern.boottime"),
    QStringLiteral("kern.clockrate")};

// A file that cannot be opened gives the same empty result as an empty file, and the callers treat
// both as a missing fact. Files under /proc report a size of 0, so the content has to be read to
// its end and not by size.
QByteArray readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// "key: value" (cpuinfo) or "key value" (vmstat) lines into a map of the first occurrence.
QHash<QByteArray, QByteArray> keyValueLines(const QByteArray& text, char separator)
{
    QHash<QByteArray, QByteArray> values;
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype at = line.indexOf(separator);
        // Skips lines without the separator and lines that begin with it, which would give an
        // empty key.
        if (at <= 0)
            continue;
        const QByteArray key = line.left(at).trimmed();
        // The processor list repeats the same keys for each logical processor, so keeping the
        // first occurrence describes the first one.
        if (!values.contains(key))
            values.insert(key, line.mid(at + 1).trimmed());
    }
    return values;
}

std::optional<utsname> systemName()
{
    utsname name{};
    if (uname(&name) != 0)
        return std::nullopt;
    return name;
}

// The processor's marketing name. x86 calls it "model name"; other architectures use other keys.
std::optional<QString> cpuBrand()
{
    const auto info = keyValueLines(readSmallFile(QStringLiteral("/proc/cpuinfo")), ':');
    // The order is the preference: the first key with a non-empty value wins, and an empty value
    // moves on to the next key.
    for (const char* key : {"model name", "Model", "cpu model", "Processor", "cpu"}) {
        const QByteArray value = info.value(key);
        if (!value.isEmpty())
            return QString::fromUtf8(value);
    }
    return std::nullopt;
}

// Distinct (package, core) pairs; without topology lines every logical processor counts as a core.
std::optional<QString> physicalCoreCount()
{
    const QByteArray text = readSmallFile(QStringLiteral("/proc/cpuinfo"));
    QSet<QByteArray> cores;
    QByteArray package, core;
    bool sawTopology = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        // A blank line ends the block of one logical processor. The package is part of the pair
        // because core numbers start again in each package. Four blocks with package 0 and cores
        // 0, 0, 1, 1 leave the pairs 0/0 and 0/1, so the count is 2.
        if (line.isEmpty()) {
            if (!core.isEmpty())
                cores.insert(package + '/' + core);
            package.clear();
            core.clear();
            continue;
        }
        const qsizetype at = line.indexOf(':');
        if (at <= 0)
            continue;
        const QByteArray key = line.left(at).trimmed();
        if (key == "physical id")
            package = line.mid(at + 1).trimmed();
        else if (key == "core id") {
            core = line.mid(at + 1).trimmed();
            sawTopology = true;
        }
    }
    // Stores the last block when the text does not end with a blank line. After a blank line the
    // core is already cleared, so nothing is added.
    if (!core.isEmpty())
        cores.insert(package + '/' + core);
    if (sawTopology && !cores.isEmpty())
        return QString::number(cores.size());
    const long configured = sysconf(_SC_NPROCESSORS_CONF);
    if (configured <= 0)
        return std::nullopt;
    return QString::number(configured);
}

std::optional<QString> hardwareModelValue()
{
    for (const char* path : {"/sys/devices/virtual/dmi/id/product_name", "/proc/device-tree/model"}) {
        QByteArray value = readSmallFile(QString::fromLatin1(path));
        // Device tree strings end with a zero byte, which trimmed() does not remove, so it has to
        // go before the whitespace is trimmed.
        while (value.endsWith('\0') || value.endsWith('\n'))
            value.chop(1);
        if (!value.trimmed().isEmpty())
            return QString::fromUtf8(value.trimmed());
    }
    return std::nullopt;
}

// Kernel release as one number, the way the kernel's own version code packs it.
std::optional<QString> kernelRevision()
{
    const auto name = systemName();
    if (!name)
        return std::nullopt;
    // Only the leading numbers count; a suffix such as "-generic" is ignored and the third number
    // may be missing, which then counts as 0.
    static const QRegularExpression release(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?"));
    const auto match = release.match(QString::fromLatin1(name->release));
    if (!match.hasMatch())
        return std::nullopt;
    // Release 6.1.20 gives 6 * 65536 + 1 * 256 + 20 = 393492. The third number is capped at 255,
    // since 256 would carry into the place of the second and look like a newer release.
    const quint64 code = match.captured(1).toULongLong() * 65536 + match.captured(2).toULongLong() * 256
                         + qMin<quint64>(match.captured(3).toULongLong(), 255);
    return QString::number(code);
}

std::optional<QString> bootTime()
{
    const auto stat = keyValueLines(readSmallFile(QStringLiteral("/proc/stat")), ' ');
    bool ok = false;
    const qint64 seconds = stat.value("btime").toLongLong(&ok);
    // Covers both an unreadable file and a missing line, as the empty text does not convert to a
    // number.
    if (!ok)
        return std::nullopt;
    // The date pattern "y-MM-dd h:mm:ss a z" in Qt's spelling.
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(seconds), QStringLiteral("yyyy-MM-dd h:mm:ss AP t"));
}

// hz, tick, tickadj, stathz and profhz: Linux has one clock for all; tickadj is its fixed adjtime
// slew of 500 microseconds per second spread over the ticks.
std::optional<QString> clockRate()
{
    const long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0)
        return std::nullopt;
    timex clock{};
    long tick = 1000000 / hz;
    // The zeroed structure asks for no change, so the call only reads the clock and needs no
    // privileges. With hz at 100 the computed tick is 1000000 / 100 = 10000 microseconds, which
    // stands when the call fails, and tickadj is 500 / 100 = 5.
    if (adjtimex(&clock) >= 0 && clock.tick > 0)
        tick = clock.tick;
    const long tickadj = 500 / hz;
    return QStringLiteral("hz=%1,tick=%2,tickadj=%3,profhz=%4,stathz=%5}")
        .arg(hz).arg(tick).arg(tickadj).arg(hz).arg(hz);
}

// Maps one kernel value name to its Linux source. Unknown names and failed reads both give no
// value, so the caller cannot tell them apart.
std::optional<QString> kernelValue(const QString& name)
{
    if (name == QLatin1String("hw.model"))
        return hardwareModelValue();
    if (name == QLatin1String("hw.machine")) {
        const auto uts = systemName();
        return uts ? std::optional(QString::fromLatin1(uts->machine)) : std::nullopt;
    }
    if (name == QLatin1String("machdep.cpu.brand_string"))
        return cpuBrand();
    if (name == QLatin1String("hw.physicalcpu"))
        return physicalCoreCount();
    if (name == QLatin1String("hw.logicalcpu") || name == QLatin1String("hw.activecpu")) {
        // The configured count includes processors that are switched off; the online count leaves
        // them out.
        const long count = sysconf(name == QLatin1String("hw.logicalcpu") ? _SC_NPROCESSORS_CONF : _SC_NPROCESSORS_ONLN);
        return count > 0 ? std::optional(QString::number(count)) : std::nullopt;
    }
    if (name == QLatin1String("kern.osrevision"))
        return kernelRevision();
    if (name == QLatin1String("kern.version")) {
        const QByteArray version = readSmallFile(QStringLiteral("/proc/version")).trimmed();
        return version.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(version));
    }
    if (name == QLatin1String("kern.boottime"))
        return bootTime();
    if (name == QLatin1String("kern.clockrate"))
        return clockRate();
    return std::nullopt;
}

} // namespace

MRVKLN_SystemInfo::MRVKLN_SystemInfo() = default;

QVariantMap MRVKLN_SystemInfo::memoryStats()
{
    const auto meminfo = keyValueLines(readSmallFile(QStringLiteral("/proc/meminfo")), ':');
    const auto vmstat = keyValueLines(readSmallFile(QStringLiteral("/proc/vmstat")), ' ');
    // MemFree serves as the sign that the file was read properly. The empty map returned otherwise
    // is what makes the formatted figures null instead of zero.
    if (meminfo.isEmpty() || !meminfo.contains("MemFree"))
        return {};
    const long page = sysconf(_SC_PAGESIZE);
    const quint64 pageSize = page > 0 ? quint64(page) : 4096;
    // "/proc/meminfo" counts in kB; absent lines (no zswap on older kernels) count as 0.
    auto bytes = [&](std::initializer_list<const char*> keys) {
        quint64 total = 0;
        // Adds up the given lines. A value reads like "2048 kB", so the part before the blank is
        // taken and multiplied: 2048 * 1024 = 2097152 bytes.
        for (const char* key : keys)
            total += meminfo.value(key).split(' ').value(0).toULongLong() * 1024;
        return total;
    };
    const long physicalPages = sysconf(_SC_PHYS_PAGES);
    QVariantMap stats;
    stats.insert(QStringLiteral("pageSize"), pageSize);
    // The page count comes from sysconf, with the MemTotal line as the fallback when that gives
    // nothing.
    stats.insert(QStringLiteral("physical"), physicalPages > 0 ? quint64(physicalPages) * pageSize : bytes({"MemTotal"}));
    stats.insert(QStringLiteral("free"), bytes({"MemFree"}));
    // What cannot be paged out: locked and unevictable pages plus the kernel's own unreclaimable memory.
    stats.insert(QStringLiteral("wired"), bytes({"Unevictable", "SUnreclaim", "KernelStack", "PageTables"}));
    stats.insert(QStringLiteral("active"), bytes({"Active"}));
    stats.insert(QStringLiteral("inactive"), bytes({"Inactive"}));
    // Zswapped is the size of the swapped data before compression, Zswap the memory it takes up
    // compressed.
    stats.insert(QStringLiteral("decompressed"), bytes({"Zswapped"}));
    stats.insert(QStringLiteral("compressed"), bytes({"Zswap"}));
    // The kernel counts swapped pages since boot, so these two are running totals in bytes and not
    // the swap space in use.
    stats.insert(QStringLiteral("swapins"), vmstat.value("pswpin").toULongLong() * pageSize);
    stats.insert(QStringLiteral("swapouts"), vmstat.value("pswpout").toULongLong() * pageSize);
    return stats;
}

QVariantMap MRVKLN_SystemInfo::hardwareInfo()
{
    return sysctlValuesForKeys(kHardwareKeys);
}

QVariantMap MRVKLN_SystemInfo::sysctlValuesForKeys(const QStringList& names)
{
    QVariantMap values;
    for (const QString& name : names) {
        if (const auto value = kernelValue(name))
            values.insert(name, *value);
    }
    return values;
}

QVariantMap MRVKLN_SystemInfo::sysctlShellValuesForKeys(const QStringList& names)
{
    // The Linux sysctl knows "-e" (ignore unknown names) but not "-i".
    QProcess sysctl;
    // An empty list of names asks for all values through "-a".
    sysctl.start(QStringLiteral("/usr/sbin/sysctl"),
                 QStringList{QStringLiteral("-e")} + (names.isEmpty() ? QStringList{QStringLiteral("-a")} : names));
    // False when the program cannot be started as well as when it takes longer than 30 seconds;
    // both give an empty map.
    if (!sysctl.waitForFinished(30000))
        return {};
    QVariantMap values;
    const QString output = QString::fromUtf8(sysctl.readAllStandardOutput());
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        // Only the first equals sign separates name and value, so the rest is joined again: "a =
        // b=c" gives the name a and the value "b=c".
        QStringList parts = line.split(QLatin1Char('='));
        if (parts.size() < 2)
            continue;
        const QString name = parts.takeFirst().trimmed();
        values.insert(name, parts.join(QLatin1Char('=')).trimmed());
    }
    return values;
}

// The first call takes the snapshot and later ones return it unchanged, even when it came out
// empty; fresh figures need a new object or memoryStats(). The reference is valid as long as the
// object lives. The map is filled without a lock, so an object should be used by one thread at a
// time.
const QVariantMap& MRVKLN_SystemInfo::stats()
{
    if (!m_statsMem)
        m_statsMem = memoryStats();
    return *m_statsMem;
}

const QVariantMap& MRVKLN_SystemInfo::statsHW()
{
    if (!m_statsHW)
        m_statsHW = hardwareInfo();
    return *m_statsHW;
}

QString MRVKLN_SystemInfo::hardwareModel()
{
    return statsHW().value(QStringLiteral("hw.model")).toString();
}

QString MRVKLN_SystemInfo::hardwareArch()
{
    return statsHW().value(QStringLiteral("hw.machine"), QString(QLatin1String(""))).toString();
}

QString MRVKLN_SystemInfo::hardwareArchLong()
{
    // Gives, for example, "x86_64 (64-bit LittleEndian)".
    return hardwareArch() + QStringLiteral(" (%1-bit %2)").arg(compiledBits()).arg(byteOrder());
}

QString MRVKLN_SystemInfo::hardwareCPU()
{
    const QVariant brand = statsHW().value(QStringLiteral("machdep.cpu.brand_string"));
    if (!brand.isValid())
        return {};
    // Removes the trademark marks only: "Foo(R) Bar(TM) 5" becomes "Foo Bar 5".
    return brand.toString().remove(QStringLiteral("(R)")).remove(QStringLiteral("(TM)"));
}

bool MRVKLN_SystemInfo::supportsRosetta()
{
    return hardwareCPU().toLower().startsWith(QLatin1String("apple"));
}

QString MRVKLN_SystemInfo::nativeOrEmulated()
{
    if (!supportsRosetta())
        return {};
    const bool native = hardwareArch().toLower().startsWith(QLatin1String("arm"));
    return (native ? QStringLiteral("Native on ") : QStringLiteral("Emulated on ")) + hardwareCPU();
}

// The three counts are stored as text and converted here; a missing entry gives 0, so 0 means
// unknown.
qint64 MRVKLN_SystemInfo::cpuCountPhysical() { return statsHW().value(QStringLiteral("hw.physicalcpu")).toLongLong(); }
qint64 MRVKLN_SystemInfo::cpuCountLogical() { return statsHW().value(QStringLiteral("hw.logicalcpu")).toLongLong(); }
qint64 MRVKLN_SystemInfo::cpuCountActive() { return statsHW().value(QStringLiteral("hw.activecpu")).toLongLong(); }

quint64 MRVKLN_SystemInfo::pageSize()
{
    return stats().value(QStringLiteral("pageSize")).toULongLong();
}

QString MRVKLN_SystemInfo::displayFormatMemory(quint64 bytes)
{
    // Divides by 1024 three times: 1610612736 bytes give "1.50 GB". The C locale fixes the decimal
    // point whatever the user's settings.
    return QLocale::c().toString(double(bytes) / (1024.0 * 1024.0 * 1024.0), 'f', 2) + QStringLiteral(" GB");
}

QString MRVKLN_SystemInfo::formattedMemory(const QString& key)
{
    if (stats().isEmpty())
        return {};
    return displayFormatMemory(stats().value(key).toULongLong());
}

QString MRVKLN_SystemInfo::physical() { return formattedMemory(QStringLiteral("physical")); }
QString MRVKLN_SystemInfo::free() { return formattedMemory(QStringLiteral("free")); }
QString MRVKLN_SystemInfo::wired() { return formattedMemory(QStringLiteral("wired")); }
QString MRVKLN_SystemInfo::active() { return formattedMemory(QStringLiteral("active")); }
QString MRVKLN_SystemInfo::inactive() { return formattedMemory(QStringLiteral("inactive")); }
QString MRVKLN_SystemInfo::compressed() { return formattedMemory(QStringLiteral("compressed")); }
QString MRVKLN_SystemInfo::decompressed() { return formattedMemory(QStringLiteral("decompressed")); }
QString MRVKLN_SystemInfo::swapins() { return formattedMemory(QStringLiteral("swapins")); }
QString MRVKLN_SystemInfo::swapouts() { return formattedMemory(QStringLiteral("swapouts")); }

QString MRVKLN_SystemInfo::uptime()
{
    // A fixed command line without outside input; no shell needed to run it.
    QProcess process;
    process.start(QStringLiteral("/usr/bin/uptime"), {});
    QString output;
    // When the program is missing or does not finish within 10 seconds, the output stays empty and
    // so does the result.
    if (process.waitForFinished(10000))
        output = QString::fromLocal8Bit(process.readAllStandardOutput());
    QStringList pieces = output.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString text = output;
    // Drops the clock time and the word "up": " 14:02:11 up 3 days, 2:04" becomes "3 days, 2:04".
    // Output with fewer than three words is kept whole.
    if (pieces.size() >= 3) {
        pieces.remove(0, 2);
        text = pieces.join(QLatin1Char(' '));
    }
    // Splitting at blanks leaves the line end attached to the last word, so it is removed after
    // the words are joined.
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    while (text.startsWith(QLatin1Char('\n')) || text.startsWith(QLatin1Char('\r')))
        text.remove(0, 1);
    return text;
}
