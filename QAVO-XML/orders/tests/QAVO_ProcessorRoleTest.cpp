// The processor role end to end: the staged station, started as the processor in a system root of
// its own, takes the fixture bundle from its pending folder, delivers it into an upload set and
// files it as completed, with its job record and one imprint per photo.
#include "JobProcessingTestSupport.h"

#include "../../shell/app/tests/StationProcess.h"
#include "../../shell/lifecycle/tests/OrphanReaper.h"

#include "Defaults.h"
#include "Plist.h"
#include "RunProcess.h"
#include "SpinUntil.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace processingtest;

namespace {

const QString kProcessorIdentifier = QStringLiteral("com.vantorel.QAVO-Processor64");

// The processor's settings: running, with the sets archived as this process archived them.
bool writeProcessorDefaults(const QString& configHome, const QVariantMap& values)
{
    Error error;
    const QByteArray data = Plist::toData(values, Plist::Format::Xml, &error);
    QDir().mkpath(configHome);
    QFile file(QDir(configHome).filePath(kProcessorIdentifier + QStringLiteral(".plist")));
    return !data.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

} // namespace

// Runs in a process of its own: the system root it points the station at must not become this
// test program's data folder.
TEST(QAVO_ProcessorRole, DISABLED_TheFixtureBundleGoesFromPendingToCompleted)
{
    // Where the station's folders lie below a system root, learnt from this process's own tree.
    const QString oldRoot = qEnvironmentVariable("QAVO_SYSTEM_ROOT");
    const QString dataRelative = QDir(oldRoot).relativeFilePath(QAVO::qavoDirectory().toLocalFile());
    const QString pendingRelative = QDir(QAVO::qavoDirectory().toLocalFile()).relativeFilePath(QAVO::qavoDirectoryJobsPending().toLocalFile());
    const QString completedRelative = QDir(QAVO::qavoDirectory().toLocalFile()).relativeFilePath(QAVO::qavoDirectoryJobsCompleted().toLocalFile());
    const QString failedRelative = QDir(QAVO::qavoDirectory().toLocalFile()).relativeFilePath(QAVO::qavoDirectoryJobsFailed().toLocalFile());
    const QString databaseRelative = QDir(QAVO::qavoDirectory().toLocalFile()).relativeFilePath(QAVO::qavoDirectoryDatabase().toLocalFile());
    ASSERT_FALSE(dataRelative.startsWith(QLatin1String(".."))) << dataRelative.toStdString();

    QavoTest::TestEnvironment environment;
    const QDir data(QDir(environment.systemRoot()).filePath(dataRelative));
    const QString upload = data.filePath(QStringLiteral("Uploads/Path 1"));
    for (const QString& folder : {pendingRelative, completedRelative, failedRelative, databaseRelative})
        ASSERT_TRUE(QDir().mkpath(data.filePath(folder)));
    ASSERT_TRUE(QDir().mkpath(upload));

    // The upload set, archived by this process's own set class, handed to the processor.
    const QVariant before = Defaults::standard().objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey);
    QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(QStringLiteral("Path 1"));
    ASSERT_FALSE(set.isNull());
    set.setURL(QUrl::fromLocalFile(upload));
    set.setNameFormat(QStringLiteral("Image + Template"));
    set.setUploadFolder(QStringLiteral("fyp"));
    set.setFileFormat(QStringLiteral("public.jpeg"));
    set.setOverwriteExisting(false);
    ASSERT_TRUE(spinUntil([&] { return Defaults::standard().objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey) != before; }, 5000));
    ASSERT_TRUE(writeProcessorDefaults(environment.configHome(),
                                       {{QStringLiteral("qavoProcessorIsRunning"), true},
                                        {QAVO_PrintToFileSet::kSavedPrintToFileSetsKey,
                                         Defaults::standard().objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey)}}));

    // The bundle is made beside the pending folder and moved in whole.
    const QString staged = data.filePath(QStringLiteral("K4711.qavojob"));
    ASSERT_TRUE(makeFixtureBundle(staged));
    const QString pending = data.filePath(pendingRelative + QStringLiteral("/K4711.qavojob"));

    QavoStation::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
    QavoTest::OrphanReaper reaper{{"qavo-vantorel", "qavo-watchdog"}};
    QavoStation::Station processor(bus.address(), {}, {{QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), kProcessorIdentifier}});
    ASSERT_TRUE(processor.isRunning()) << processor.standardError().toStdString();
    ASSERT_TRUE(QDir().rename(staged, pending));

    const QDir completed(data.filePath(completedRelative));
    const bool filed = spinUntil([&] { return !completed.entryList({QStringLiteral("K4711*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 60000);
    ASSERT_TRUE(filed) << "failed: " << QDir(data.filePath(failedRelative)).entryList().join(QLatin1Char(' ')).toStdString()
                       << "\n" << processor.standardError().right(4000).toStdString();
    EXPECT_FALSE(QFileInfo::exists(pending));

    EXPECT_EQ(visibleFiles(upload), (QStringList{QStringLiteral("K4711_0001_Frame 4x6.jpg"), QStringLiteral("K4711_0002_Frame 4x6.jpg"),
                                                 QStringLiteral("K4711_0003_Frame 4x6.jpg")}));
    const QString exiv2 = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    ASSERT_FALSE(exiv2.isEmpty()) << "exiv2 is not installed";
    const QString metadata = QString::fromUtf8(
        QavoTest::runProcess(exiv2, {QStringLiteral("-pa"), QDir(upload).filePath(QStringLiteral("K4711_0003_Frame 4x6.jpg"))}).standardOutput);
    EXPECT_TRUE(metadata.contains(QStringLiteral("uploadInfo"))) << metadata.toStdString();

    const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    ASSERT_FALSE(sqlite3.isEmpty()) << "sqlite3 is not installed";
    const QDir database(data.filePath(databaseRelative));
    const QStringList stores = database.entryList({QStringLiteral("*.sqlite")}, QDir::Files);
    ASSERT_EQ(stores.size(), 1) << database.entryList().join(QLatin1Char(' ')).toStdString();
    const QString store = database.filePath(stores.first());
    auto query = [&](const QString& sql) {
        return QString::fromUtf8(QavoTest::runProcess(sqlite3, {store, sql}).standardOutput).trimmed();
    };
    EXPECT_EQ(query(QStringLiteral("SELECT count(*) FROM Job;")), QStringLiteral("1"));
    EXPECT_EQ(query(QStringLiteral("SELECT type FROM Imprint ORDER BY rowid;")), QStringLiteral("forWeb\nforWeb\nforWeb"));
}

TEST(QAVO_ProcessorRole, RunsInAProcessOfItsOwn)
{
    const QavoTest::ProcessResult result = QavoTest::runProcess(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=QAVO_ProcessorRole.DISABLED_*")}, 120000);
    EXPECT_TRUE(result.succeeded()) << result.standardOutput.constData() << result.standardError.right(4000).constData();
    EXPECT_TRUE(result.standardOutput.contains("[  PASSED  ] 1 test.")) << result.standardOutput.constData();
}
