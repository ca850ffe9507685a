/*
 * Builds a text banner describing the program, its launch arguments, the operating system and the
 * machine, and answers questions about the running executable. The banner is assembled line by
 * line from a single MRVKLN_SystemInfo object together with local helpers, and the logging method
 * passes the finished text to Logger. Executable path, kernel release and machine name come from
 * Linux's /proc and uname. Arguments and process name work with or without a QCoreApplication.
 */
#include "MRVKLN_NSProcessInfo.h"

#include "Logger.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_SystemInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <sys/utsname.h>

namespace {

const QString kRule = QStringLiteral("\n    ====================================================");

// What string formatting prints for a missing object.
QString orNull(const QString& text)
{
    // Only a null string is replaced; an empty one is printed as it is.
    return text.isNull() ? QStringLiteral("(null)") : text;
}

QStringList launchArguments()
{
    if (QCoreApplication::instance())
        return QCoreApplication::arguments();
    // Without an application object the kernel still knows the arguments.
    QFile file(QStringLiteral("/proc/self/cmdline"));
    QStringList arguments;
    if (file.open(QIODevice::ReadOnly)) {
        // Each argument in this file ends with a zero byte, so splitting leaves an empty piece
        // after the last one. The test below drops it, along with any argument that was itself
        // empty.
        for (const QByteArray& argument : file.readAll().split('\0')) {
            if (!argument.isEmpty())
                arguments.append(QString::fromLocal8Bit(argument));
        }
    }
    return arguments;
}

// The operating system's version string, in the shape "Version <release> (Build <build>)".
QString operatingSystemVersionString()
{
    utsname name{};
    const QString product = QSysInfo::prettyProductName();
    // Without uname there is no release or build to show, so the product name stands alone.
    if (uname(&name) != 0)
        return product;
    // One arg call with three strings fills all the places at once, so a "%1" inside a value is
    // not taken for a place marker.
    return QStringLiteral("%1 Version %2 (Build %3)")
        .arg(product, QString::fromLatin1(name.release), QString::fromLatin1(name.version));
}

} // namespace

MRVKLN_SystemInfo MRVKLN_NSProcessInfo::systemInfo()
{
    return MRVKLN_SystemInfo();
}

QString MRVKLN_NSProcessInfo::currentSystemInfo()
{
    MRVKLN_SystemInfo info = systemInfo();
    QString text;
    text += kRule;
    text += QStringLiteral("\n    | %1").arg(MRVKLN_NSBundle::longDescription());
    text += QStringLiteral("\n    |     launch args: %1").arg(launchArguments().join(QLatin1Char(',')));
    text += QStringLiteral("\n    | %1").arg(operatingSystemVersionString());
    text += QStringLiteral("\n    | up %1").arg(info.uptime());
    text += QStringLiteral("\n    | %1 %2").arg(orNull(info.hardwareModel()), info.hardwareArchLong());
    const QString nativeOrEmulated = info.nativeOrEmulated();
    // Two fallbacks in turn: the CPU text is used when nativeOrEmulated is null, and "(null)" is
    // printed when the CPU text is null as well.
    text += QStringLiteral("\n    | %1").arg(orNull(nativeOrEmulated.isNull() ? info.hardwareCPU() : nativeOrEmulated));
    text += QStringLiteral("\n    |  CPU core count: %1 physical %2 logical (%3 active)")
                .arg(info.cpuCountPhysical()).arg(info.cpuCountLogical()).arg(info.cpuCountActive());
    text += QStringLiteral("\n    | Physical memory: %1").arg(orNull(info.physical()));
    text += QStringLiteral("\n    |            free: %1").arg(orNull(info.free()));
    text += QStringLiteral("\n    |           wired: %1").arg(orNull(info.wired()));
    text += QStringLiteral("\n    |          active: %1").arg(orNull(info.active()));
    text += QStringLiteral("\n    |        inactive: %1").arg(orNull(info.inactive()));
    text += QStringLiteral("\n    |      compressed: %1").arg(orNull(info.compressed()));
    text += QStringLiteral("\n    |    decompressed: %1").arg(orNull(info.decompressed()));
    text += QStringLiteral("\n    |         swapins: %1").arg(orNull(info.swapins()));
    text += QStringLiteral("\n    |        swapouts: %1").arg(orNull(info.swapouts()));
    text += kRule;
    text += QLatin1Char('\n');
    return text;
}

void MRVKLN_NSProcessInfo::logCurrentSystemInfo()
{
    Logger::setError(currentSystemInfo());
}

QString MRVKLN_NSProcessInfo::processName()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationName();
    // glibc sets this to the last path component of the name the program was started with, so it
    // needs no application object.
    return QString::fromLocal8Bit(program_invocation_short_name);
}

QString MRVKLN_NSProcessInfo::pathExecutable()
{
    // /proc/self/exe is a symbolic link that the kernel points at the running executable,
    // independent of the working directory and of argv[0].
    const QString path = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    // The limit is measured in UTF-8 bytes, not in characters. An unreadable link gives an empty
    // target and so also ends in a null path.
    if (path.isEmpty() || path.toUtf8().size() > 8388607)
        return {};
    return QDir::cleanPath(path);
}

QUrl MRVKLN_NSProcessInfo::urlExecutable()
{
    const QString path = pathExecutable();
    // Checked first so that a path that could not be read gives an empty URL.
    return path.isNull() ? QUrl() : QUrl::fromLocalFile(path);
}

QString MRVKLN_NSProcessInfo::machineHardwareName()
{
    utsname name{};
    if (uname(&name) != 0)
        return {};
    // The machine field as `uname -m` prints it, for example "x86_64"; null when the call fails.
    return QString::fromLatin1(name.machine).trimmed();
}
