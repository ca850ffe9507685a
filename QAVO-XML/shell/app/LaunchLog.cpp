/*
 * Writes the launch log and takes a census of the running copies of this program from /proc.
 * qavoRunningInstances() picks this user's processes that run the same executable file under the
 * same bundle identifier, and qavoInstanceCensus() turns that list into one line of text. No state
 * is kept between calls. A process may end at any moment during the scan, so details that cannot
 * be read become empty or invalid values rather than errors.
 */
#include "LaunchLog.h"

#include "Logger.h"
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSProcessInfo.h"

#include "Paths.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The equals sign is part of the prefix, so a variable whose name merely starts alike does not
// match.
const QByteArray kBundleIdentifierVariable = "QAVO_BUNDLE_IDENTIFIER=";

QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    // An unreadable file answers an empty array, so callers cannot tell it from an empty one.
    return file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) ? file.readAll() : QByteArray();
}

// The bundle identifier another process of this executable runs under: its environment's, else the
// one this executable runs under by default.
QString bundleIdentifierOf(const QString& processFolder)
{
    const QList<QByteArray> environment = readProcFile(processFolder + QStringLiteral("/environ")).split('\0');
    for (const QByteArray& entry : environment) {
        // An empty value is passed over, as if the variable were not set.
        if (entry.startsWith(kBundleIdentifierVariable) && entry.size() > kBundleIdentifierVariable.size())
            return QString::fromUtf8(entry.mid(kBundleIdentifierVariable.size()));
    }
    return qEnvironmentVariableIsSet("QAVO_BUNDLE_IDENTIFIER") ? Paths::kMainBundleIdentifier : Paths::bundleIdentifier();
}

// The kernel counts a process's start in clock ticks since boot; the boot time makes it a date.
QDateTime launchDateOf(const QByteArray& stat)
{
    // The name stands in parentheses and may itself hold spaces and parentheses, so counting
    // starts after the last one: in "42 (a) b) S 1" the state is S.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    // After the name: state is field 3, start time field 22.
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Index 0 is field 3, so field 22 is index 19 and at least 20 entries are needed.
    if (fields.size() < 20)
        return {};
    bool ok = false;
    const qulonglong ticks = fields.at(19).toULongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || ticksPerSecond <= 0)
        return {};
    timespec realtime{};
    timespec boottime{};
    if (::clock_gettime(CLOCK_REALTIME, &realtime) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &boottime) != 0)
        return {};
    // Wall time minus time since boot is the moment of boot; 250 ticks at 100 per second then give
    // a start 2.5 seconds after it. The result shifts when the wall clock is set.
    const double bootedAt = double(realtime.tv_sec - boottime.tv_sec) + double(realtime.tv_nsec - boottime.tv_nsec) / 1e9;
    return QDateTime::fromMSecsSinceEpoch(qint64((bootedAt + double(ticks) / double(ticksPerSecond)) * 1000.0), Qt::UTC);
}

} // namespace

QString qavoLaunchLogPath()
{
    return QDir(Paths::userLogs()).filePath(QStringLiteral("QAVO-dup-icon.log"));
}

void qavoLaunchLog(const QString& message)
{
    Logger::setError(QStringLiteral("[dup-icon] %1").arg(Logger::escaped(message)));
    QDir().mkpath(Paths::userLogs());
    QFile file(qavoLaunchLogPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    // The message goes in last, so that a "%1" inside it stays as text and is not filled by a
    // later arg().
    file.write(QStringLiteral("%1  %2[%3]  %4\n")
                   .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                        MRVKLN_NSProcessInfo::processName())
                   .arg(::getpid())
                   .arg(message)
                   .toUtf8());
}

QString qavoBuildLine()
{
    auto orQuestionMark = [](const QString& text) { return text.isEmpty() ? QStringLiteral("?") : text; };
    // The installation folder stands for the application bundle; it is never translocated here.
    const QString installation = QDir::cleanPath(Paths::executableFolder() + QStringLiteral("/.."));
    return QStringLiteral("BUILD %1 (%2) githash=%3 | %4 | running from: %5")
        .arg(orQuestionMark(MRVKLN_NSBundle::shortVersion()), orQuestionMark(MRVKLN_NSBundle::bundleVersion()),
             orQuestionMark(MRVKLN_NSBundle::gitHash()), QStringLiteral("installed normally"), installation);
}

QString qavoDateDescription(const QDateTime& date)
{
    // The offset is fixed text, true only because the date is turned into UTC first.
    return date.isValid() ? date.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss '+0000'")) : QStringLiteral("(null)");
}

QList<QavoRunningInstance> qavoRunningInstances()
{
    QList<QavoRunningInstance> instances;
    struct stat self{};
    // Following the link gives the device and inode of the executable, which are compared instead
    // of paths: another path to the same file counts as this program, a copy of the file does not.
    if (::stat("/proc/self/exe", &self) != 0)
        return instances;
    const QString identifier = Paths::bundleIdentifier();
    const qint64 ownProcess = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric)
            continue;
        const QString folder = QStringLiteral("/proc/") + entry;
        struct stat process{};
        struct stat executable{};
        // Processes of other users do not show their executable; an ended one has none left.
        if (::stat(QFile::encodeName(folder).constData(), &process) != 0 || process.st_uid != ::getuid()
            || ::stat(QFile::encodeName(folder + QStringLiteral("/exe")).constData(), &executable) != 0
            || executable.st_dev != self.st_dev || executable.st_ino != self.st_ino)
            continue;
        const bool isSelf = pid == ownProcess;
        // This process is listed without comparing identifiers, whatever its environment says.
        if (!isSelf && bundleIdentifierOf(folder) != identifier)
            continue;
        const QByteArray stat = readProcFile(folder + QStringLiteral("/stat"));
        const qsizetype close = stat.lastIndexOf(')');
        QavoRunningInstance instance;
        instance.processIdentifier = pid;
        instance.isSelf = isSelf;
        instance.launchDate = launchDateOf(stat);
        // The state letter comes two places after the parenthesis; Z is a zombie and X a dead
        // process. Empty text, from a process that has just gone, leaves this false and the launch
        // date invalid.
        instance.isTerminated = close >= 0 && close + 2 < stat.size() && (stat.at(close + 2) == 'Z' || stat.at(close + 2) == 'X');
        instances.append(instance);
    }
    return instances;
}

QString qavoInstanceCensus(const QList<QavoRunningInstance>& instances, const QString& bundleIdentifier, const QDateTime& now)
{
    QStringList entries;
    qsizetype others = 0;
    for (const QavoRunningInstance& instance : instances) {
        if (!instance.isSelf)
            ++others;
        // A launch 1500 ms before the given time prints as "1.5s".
        const QString age = instance.launchDate.isValid()
                                ? QString::asprintf("%.1fs", double(instance.launchDate.msecsTo(now)) / 1000.0)
                                : QStringLiteral("?");
        entries.append(QStringLiteral("{pid=%1 %2 launched=%3 age=%4 terminated=%5}")
                           .arg(instance.processIdentifier)
                           .arg(instance.isSelf ? QStringLiteral("SELF") : QStringLiteral("*OTHER*"),
                                instance.launchDate.isValid() ? qavoDateDescription(instance.launchDate) : QStringLiteral("?"), age,
                                instance.isTerminated ? QStringLiteral("YES") : QStringLiteral("no")));
    }
    return QStringLiteral("census: %1 total, %2 OTHER | %3 | %4")
        .arg(instances.size())
        .arg(others)
        .arg(bundleIdentifier.isEmpty() ? QStringLiteral("(nil bundle id)") : bundleIdentifier,
             entries.isEmpty() ? QStringLiteral("(none)") : entries.join(QLatin1Char(' ')));
}

QString qavoInstanceCensus()
{
    return qavoInstanceCensus(qavoRunningInstances(), Paths::bundleIdentifier(), QDateTime::currentDateTimeUtc());
}
