#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Facts about the machine, read once per object. The names of the facts are the kernel value names
// the rest of the system asks for ("hw.model", "hw.logicalcpu", ...); here they are answered from
// /proc, /sys, uname and sysconf, each from the nearest Linux fact.
class MRVKLN_SystemInfo
{
public:
    MRVKLN_SystemInfo();

    // Memory statistics ("pageSize", "physical", "free", ... "swapouts"), byte counts as quint64;
    // empty when the kernel's memory statistics cannot be read.
    static QVariantMap memoryStats();
    // The ten hardware values, name -> string; a value that cannot be read has no entry.
    static QVariantMap hardwareInfo();
    static QVariantMap sysctlValuesForKeys(const QStringList& names);
    // The values as the system's sysctl program prints them (no caller at present).
    static QVariantMap sysctlShellValuesForKeys(const QStringList& names);

    const QVariantMap& stats();
    const QVariantMap& statsHW();

    QString byteOrder() const { return QStringLiteral("LittleEndian"); }
    quint32 compiledBits() const { return 64; }
    QString hardwareModel();
    QString hardwareArch();
    QString hardwareArchLong();
    QString hardwareCPU();
    bool supportsRosetta();
    QString nativeOrEmulated();   // null unless the processor can run translated code
    qint64 cpuCountPhysical();
    qint64 cpuCountLogical();
    qint64 cpuCountActive();
    quint64 pageSize();

    // Memory figures formatted in gigabytes; null when the statistics cannot be read.
    QString physical();
    QString free();
    QString wired();
    QString active();
    QString inactive();
    QString compressed();
    QString decompressed();
    QString swapins();
    QString swapouts();
    QString uptime();

    // The 1024-based gigabyte text the memory figures use ("15.62 GB").
    static QString displayFormatMemory(quint64 bytes);

private:
    QString formattedMemory(const QString& key);

    std::optional<QVariantMap> m_statsMem;
    std::optional<QVariantMap> m_statsHW;
};
