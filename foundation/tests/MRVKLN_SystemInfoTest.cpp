/*
 * Checks the system facts that are offered under macOS names while running on Linux, and the
 * startup banner and version texts put together from them. Values that depend on the machine are
 * compared with uname, sysconf or a pattern, and the fixed ones with exact text. The bundle's
 * information dictionary is static state shared by the tests, so a test that sets it must clear it
 * before it ends. A failed ASSERT leaves a test early and skips that clearing.
 */
#include "MRVKLN_NSBundle.h"
#include "MRVKLN_NSProcessInfo.h"
#include "MRVKLN_SystemInfo.h"
#include "OSXVersionMap.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>

#include <sys/utsname.h>
#include <unistd.h>

TEST(MRVKLN_SystemInfo, HardwareValuesComeInTheirTextForms)
{
    const QVariantMap hw = MRVKLN_SystemInfo::hardwareInfo();
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(hw.value(QStringLiteral("hw.machine")).toString(), QString::fromLatin1(name.machine));
    // Compares against the configured processors, not those online, so a core taken offline still
    // counts as logical.
    EXPECT_EQ(hw.value(QStringLiteral("hw.logicalcpu")).toString(), QString::number(sysconf(_SC_NPROCESSORS_CONF)));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+$")).match(hw.value(QStringLiteral("hw.physicalcpu")).toString()).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+$")).match(hw.value(QStringLiteral("kern.osrevision")).toString()).hasMatch());
    // The boot time uses a twelve-hour clock whose hour may have one digit, followed by AM or PM
    // and a time zone.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d{1,2}:\\d\\d:\\d\\d [AP]M \\S+$"))
                    .match(hw.value(QStringLiteral("kern.boottime")).toString()).hasMatch())
        << hw.value(QStringLiteral("kern.boottime")).toString().toStdString();
    // The text ends in a closing brace without an opening one, and the anchored pattern insists on
    // exactly that form.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^hz=\\d+,tick=\\d+,tickadj=\\d+,profhz=\\d+,stathz=\\d+\\}$"))
                    .match(hw.value(QStringLiteral("kern.clockrate")).toString()).hasMatch());
    EXPECT_TRUE(hw.value(QStringLiteral("kern.version")).toString().startsWith(QLatin1String("Linux")));
    // An unknown key is left out of the map; it does not appear with an empty value.
    EXPECT_FALSE(MRVKLN_SystemInfo::sysctlValuesForKeys({QStringLiteral("no.such.value")}).contains(QStringLiteral("no.such.value")));
}

TEST(MRVKLN_SystemInfo, ProcessorAndArchitecture)
{
    MRVKLN_SystemInfo info;
    EXPECT_FALSE(info.hardwareCPU().contains(QLatin1String("(R)")));
    EXPECT_FALSE(info.hardwareCPU().contains(QLatin1String("(TM)")));
    EXPECT_EQ(info.hardwareArchLong(), info.hardwareArch() + QStringLiteral(" (64-bit LittleEndian)"));
    // Active processors are a subset of the logical ones, so the two may be equal but not the
    // other way round.
    EXPECT_GE(info.cpuCountLogical(), info.cpuCountActive());
    EXPECT_GE(info.cpuCountLogical(), 1);
    // On other processors the Rosetta question has a fixed answer, no support and a null text. On
    // an Apple one the answer depends on the machine, so nothing is checked.
    if (!info.hardwareCPU().toLower().startsWith(QLatin1String("apple"))) {
        EXPECT_FALSE(info.supportsRosetta());
        EXPECT_TRUE(info.nativeOrEmulated().isNull());
    }
}

TEST(MRVKLN_SystemInfo, MemoryStatisticsInBytesAndGigabytes)
{
    const QVariantMap stats = MRVKLN_SystemInfo::memoryStats();
    // Checks that the keys are present, not their values, because a counter such as swapins may
    // well be zero.
    for (const char* key : {"pageSize", "physical", "free", "wired", "active", "inactive", "decompressed", "compressed",
                            "swapins", "swapouts"})
        EXPECT_TRUE(stats.contains(QLatin1String(key))) << key;
    EXPECT_EQ(stats.value(QStringLiteral("pageSize")).toULongLong(), quint64(sysconf(_SC_PAGESIZE)));
    EXPECT_GT(stats.value(QStringLiteral("physical")).toULongLong(), stats.value(QStringLiteral("free")).toULongLong());
    EXPECT_EQ(MRVKLN_SystemInfo::displayFormatMemory(0), QStringLiteral("0.00 GB"));
    // A gigabyte is 2 to the power 30 bytes here, so 16 shifted by 30 prints as 16.00, and 3
    // shifted by 29 is one and a half of them. The cast comes before the shift because 16 shifted
    // by 30 does not fit an int.
    EXPECT_EQ(MRVKLN_SystemInfo::displayFormatMemory(quint64(16) << 30), QStringLiteral("16.00 GB"));
    EXPECT_EQ(MRVKLN_SystemInfo::displayFormatMemory(quint64(3) << 29), QStringLiteral("1.50 GB"));
    MRVKLN_SystemInfo info;
    EXPECT_TRUE(info.physical().endsWith(QLatin1String(" GB")));
}

TEST(MRVKLN_SystemInfo, UptimeDropsTheTimeOfDay)
{
    // What remains must start after the word "up", still carry the load averages and have lost its
    // line break, so that it fits into one banner line.
    const QString uptime = MRVKLN_SystemInfo().uptime();
    EXPECT_FALSE(uptime.isEmpty());
    EXPECT_FALSE(uptime.startsWith(QLatin1String("up")));
    EXPECT_TRUE(uptime.contains(QLatin1String("load average"))) << uptime.toStdString();
    EXPECT_FALSE(uptime.endsWith(QLatin1Char('\n')));
}

TEST(MRVKLN_NSProcessInfo, BannerLinesInOrder)
{
    // Fixes the name and versions, so the banner's title line can be compared word for word; the
    // lines after it depend on the machine.
    MRVKLN_NSBundle::setInfoDictionary({{QStringLiteral("CFBundleName"), QStringLiteral("Station")},
                                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.5")},
                                        {QStringLiteral("DTXcode"), QStringLiteral("12.2.0")},
                                        {QStringLiteral("DTSDKName"), QStringLiteral("qt6.4.2")}});
    const QString banner = MRVKLN_NSProcessInfo::currentSystemInfo();
    const QStringList lines = banner.split(QLatin1Char('\n'));
    const QString rule = QStringLiteral("    ") + QString(52, QLatin1Char('='));
    // One prefix per expected line, in order. The empty first and last entries stand for the line
    // breaks that open and close the banner, but an empty prefix matches any text, so for those
    // two only the count is checked.
    const QStringList prefixes = {
        QString(), rule, QStringLiteral("    | Station - v2.5  (xc-12.2.0 sdk-qt6.4.2)"), QStringLiteral("    |     launch args: "),
        QStringLiteral("    | "), QStringLiteral("    | up "), QStringLiteral("    | "), QStringLiteral("    | "),
        QStringLiteral("    |  CPU core count: "), QStringLiteral("    | Physical memory: "),
        QStringLiteral("    |            free: "), QStringLiteral("    |           wired: "),
        QStringLiteral("    |          active: "), QStringLiteral("    |        inactive: "),
        QStringLiteral("    |      compressed: "), QStringLiteral("    |    decompressed: "),
        QStringLiteral("    |         swapins: "), QStringLiteral("    |        swapouts: "), rule, QString()};
    // Must stop the test on a mismatch, since the loop and the fixed indices 3 and 8 below rely on
    // the two lists having the same length.
    ASSERT_EQ(lines.size(), prefixes.size()) << banner.toStdString();
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(prefixes[i])) << i << ": " << lines[i].toStdString();
    EXPECT_TRUE(lines[3].contains(QCoreApplication::arguments().join(QLatin1Char(','))));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^    \\|  CPU core count: \\d+ physical \\d+ logical \\(\\d+ active\\)$")).match(lines[8]).hasMatch());
    // Clears the shared dictionary so that later tests do not see this name and version.
    MRVKLN_NSBundle::setInfoDictionary({});
}

TEST(MRVKLN_NSProcessInfo, ExecutablePath)
{
    EXPECT_EQ(MRVKLN_NSProcessInfo::pathExecutable(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(MRVKLN_NSProcessInfo::urlExecutable(), QUrl::fromLocalFile(QCoreApplication::applicationFilePath()));
    utsname name{};
    ASSERT_EQ(uname(&name), 0);
    EXPECT_EQ(MRVKLN_NSProcessInfo::machineHardwareName(), QString::fromLatin1(name.machine));
}

// The key is the major kernel version, given as a number or as text. The distance to the release
// number is not constant, 23 giving 14 but 25 giving 26, so a new release needs an entry of its
// own and cannot be calculated.
TEST(OSXVersionMap, NamesReleasesByKernelVersion)
{
    EXPECT_EQ(OSXVersionMap::transformedValue(23).toString(), QStringLiteral("macOS 14 Sonoma"));
    EXPECT_EQ(OSXVersionMap::transformedValue(QStringLiteral("23")).toString(), QStringLiteral("macOS 14 Sonoma"));
    EXPECT_EQ(OSXVersionMap::transformedValue(QStringLiteral("4")).toString(), QStringLiteral("Mac OS X 10.0 Cheetah"));
    EXPECT_EQ(OSXVersionMap::transformedValue(25).toString(), QStringLiteral("macOS 26 Tahoe"));
    // A version below the first known one, 4, gives an invalid QVariant and not a guess.
    EXPECT_FALSE(OSXVersionMap::transformedValue(QStringLiteral("3")).isValid());
    const QDateTime date = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    // A value that is no version number at all passes through unchanged, unlike an unknown
    // version.
    EXPECT_EQ(OSXVersionMap::transformedValue(date), QVariant(date));
    EXPECT_FALSE(OSXVersionMap::allowsReverseTransformation());
}

TEST(MRVKLN_NSBundle, IdentityFromTheBundleInformation)
{
    MRVKLN_NSBundle::setInfoDictionary({{QStringLiteral("CFBundleName"), QStringLiteral("QAVO-Vantorel")},
                                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("7.1")},
                                        {QStringLiteral("CFBundleVersion"), QStringLiteral("711")},
                                        {QStringLiteral("DTXcode"), QStringLiteral("gcc-12")},
                                        {QStringLiteral("DTSDKName"), QStringLiteral("qt6.4")},
                                        {QStringLiteral("GIT_hash"), QStringLiteral("abc123")},
                                        {QStringLiteral("GIT_date"), QStringLiteral("1700000000")}});
    EXPECT_EQ(MRVKLN_NSBundle::shortVersion(), QStringLiteral("7.1"));
    EXPECT_EQ(MRVKLN_NSBundle::bundleVersion(), QStringLiteral("711"));
    EXPECT_EQ(MRVKLN_NSBundle::gitHash(), QStringLiteral("abc123"));
    // The build date is stored as text holding seconds since the epoch and is read as UTC, so the
    // result does not depend on the local time zone.
    EXPECT_EQ(MRVKLN_NSBundle::gitBuildDate(), QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    // Nothing stands where the native-or-emulated text would, so two blanks follow the version.
    EXPECT_EQ(MRVKLN_NSBundle::longDescription(), QStringLiteral("QAVO-Vantorel - v7.1  (xc-gcc-12 sdk-qt6.4)"));
    // The label goes between the name and the dash, with one blank on either side; the rest stays
    // as without it.
    EXPECT_EQ(MRVKLN_NSBundle::longDescriptionWithLabel(QStringLiteral("beta")),
              QStringLiteral("QAVO-Vantorel beta - v7.1  (xc-gcc-12 sdk-qt6.4)"));
    MRVKLN_NSBundle::setInfoDictionary({});
    // With the dictionary cleared there is no date to read, and the result is an invalid
    // QDateTime, not the epoch.
    EXPECT_FALSE(MRVKLN_NSBundle::gitBuildDate().isValid());
}
