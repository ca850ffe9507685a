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

// A system root of its own for the staged processor: the data tree with its job folders, record
// store and an upload set "Path 1", laid out below it as this process's own tree is laid out.
struct ProcessorTree
{
    // Where the station's folders lie below a system root, learnt from this process's own tree
    // before the new root is set.
    const QString dataRelative = QDir(qEnvironmentVariable("QAVO_SYSTEM_ROOT")).relativeFilePath(QAVO::qavoDirectory().toLocalFile());
    const QString pendingRelative = relative(QAVO::qavoDirectoryJobsPending());
    const QString completedRelative = relative(QAVO::qavoDirectoryJobsCompleted());
    const QString failedRelative = relative(QAVO::qavoDirectoryJobsFailed());
    const QString databaseRelative = relative(QAVO::qavoDirectoryDatabase());
    QavoTest::TestEnvironment environment;
    const QDir data{QDir(environment.systemRoot()).filePath(dataRelative)};
    const QString upload = data.filePath(QStringLiteral("Uploads/Path 1"));

    static QString relative(const QUrl& folder)
    {
        return QDir(QAVO::qavoDirectory().toLocalFile()).relativeFilePath(folder.toLocalFile());
    }
    QDir completed() const { return QDir(data.filePath(completedRelative)); }
    QDir failed() const { return QDir(data.filePath(failedRelative)); }
    QString pending(const QString& name) const { return data.filePath(pendingRelative + u'/' + name); }

    // The folders, and the set (as `configure` makes it, archived by this process's own set class)
    // handed to the processor in its settings.
    testing::AssertionResult prepare(const std::function<void(QAVO_PrintToFileSet&)>& configure)
    {
        if (dataRelative.startsWith(QLatin1String("..")))
            return testing::AssertionFailure() << "data folder outside the root: " << dataRelative.toStdString();
        for (const QString& folder : {pendingRelative, completedRelative, failedRelative, databaseRelative})
            if (!QDir().mkpath(data.filePath(folder)))
                return testing::AssertionFailure() << "cannot make " << folder.toStdString();
        QDir().mkpath(upload);
        const QVariant before = Defaults::standard().objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey);
        QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(QStringLiteral("Path 1"));
        if (set.isNull())
            return testing::AssertionFailure() << "no set Path 1";
        set.setURL(QUrl::fromLocalFile(upload));
        configure(set);
        if (!spinUntil([&] { return Defaults::standard().objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey) != before; }, 5000))
            return testing::AssertionFailure() << "the set was not archived";
        if (!writeProcessorDefaults(environment.configHome(),
                                    {{QStringLiteral("qavoProcessorIsRunning"), true},
                                     {QAVO_PrintToFileSet::kSavedPrintToFileSetsKey,
                                      Defaults::standard().objectForKey(QAVO_PrintToFileSet::kSavedPrintToFileSetsKey)}}))
            return testing::AssertionFailure() << "the processor's settings were not written";
        return testing::AssertionSuccess();
    }
};

} // namespace

// Runs in a process of its own: the system root it points the station at must not become this
// test program's data folder.
TEST(QAVO_ProcessorRole, DISABLED_TheFixtureBundleGoesFromPendingToCompleted)
{
    ProcessorTree tree;
    ASSERT_TRUE(tree.prepare([](QAVO_PrintToFileSet& set) {
        set.setNameFormat(QStringLiteral("Image + Template"));
        set.setUploadFolder(QStringLiteral("fyp"));
        set.setFileFormat(QStringLiteral("public.jpeg"));
        set.setOverwriteExisting(false);
    }));
    const QDir& data = tree.data;
    const QString& upload = tree.upload;

    // The bundle is made beside the pending folder and moved in whole.
    const QString staged = data.filePath(QStringLiteral("K4711.qavojob"));
    ASSERT_TRUE(makeFixtureBundle(staged));
    const QString pending = tree.pending(QStringLiteral("K4711.qavojob"));

    QavoStation::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
    QavoTest::OrphanReaper reaper{{"qavo-vantorel", "qavo-watchdog"}};
    QavoStation::Station processor(bus.address(), {}, {{QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), kProcessorIdentifier}});
    ASSERT_TRUE(processor.isRunning()) << processor.standardError().toStdString();
    ASSERT_TRUE(QDir().rename(staged, pending));

    const QDir completed = tree.completed();
    const bool filed = spinUntil([&] { return !completed.entryList({QStringLiteral("K4711*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 60000);
    ASSERT_TRUE(filed) << "failed: " << tree.failed().entryList().join(QLatin1Char(' ')).toStdString()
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
    const QDir database(data.filePath(tree.databaseRelative));
    const QStringList stores = database.entryList({QStringLiteral("*.sqlite")}, QDir::Files);
    ASSERT_EQ(stores.size(), 1) << database.entryList().join(QLatin1Char(' ')).toStdString();
    const QString store = database.filePath(stores.first());
    auto query = [&](const QString& sql) {
        return QString::fromUtf8(QavoTest::runProcess(sqlite3, {store, sql}).standardOutput).trimmed();
    };
    EXPECT_EQ(query(QStringLiteral("SELECT count(*) FROM Job;")), QStringLiteral("1"));
    EXPECT_EQ(query(QStringLiteral("SELECT type FROM Imprint ORDER BY rowid;")), QStringLiteral("forWeb\nforWeb\nforWeb"));
}

// A bundle whose package names a photo outside the data tree: the processor files it as failed,
// delivers nothing, and (as the run below checks with strace) never opens the photo. The canary's
// path comes from the environment, so that the tracing run knows it.
TEST(QAVO_ProcessorRole, DISABLED_AHostileBundleIsFiledAsFailed)
{
    const QString canary = qEnvironmentVariable("QAVO_TEST_CANARY");
    ASSERT_FALSE(canary.isEmpty());
    ASSERT_TRUE(QFileInfo::exists(canary));
    ProcessorTree tree;
    ASSERT_FALSE(canary.startsWith(tree.environment.systemRoot()));
    ASSERT_TRUE(tree.prepare([](QAVO_PrintToFileSet& set) { set.setOverwriteExisting(false); }));
    const QDir& data = tree.data;
    const QString staged = data.filePath(QStringLiteral("Hostile.qavojob"));
    ASSERT_TRUE(makeFixtureBundle(staged));
    {
        QFile document(QDir(staged).filePath(QStringLiteral("job.xml")));
        ASSERT_TRUE(document.open(QIODevice::WriteOnly | QIODevice::Truncate));
        document.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"qavo_job\" version=\"1.1\"><code>K4711</code>"
                       "<package type=\"inline\" id=\"Print\" plucode=\"PRINT\"><image1>" + canary.toUtf8() + "</image1>"
                       "<output size=\"{120, 90}\" name=\"Print\"><whattoprint>current</whattoprint>"
                       "<template id=\"layout1\"><filepath>Templates/Frame 4x6.xml</filepath></template><layout1 type=\"node\"/>"
                       "<destination type=\"filepath\"><itempath>Path 1</itempath></destination>"
                       "<destination type=\"filepath\"><itempath>Path 1</itempath><saveoriginalfileasis>YES</saveoriginalfileasis></destination>"
                       "</output></package></data>\n");
    }
    const QString pending = tree.pending(QStringLiteral("Hostile.qavojob"));

    QavoStation::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty()) << "no dbus-daemon";
    QavoTest::OrphanReaper reaper{{"qavo-vantorel", "qavo-watchdog"}};
    QavoStation::Station processor(bus.address(), {}, {{QStringLiteral("QAVO_BUNDLE_IDENTIFIER"), kProcessorIdentifier}});
    ASSERT_TRUE(processor.isRunning()) << processor.standardError().toStdString();
    ASSERT_TRUE(QDir().rename(staged, pending));

    const QDir failed = tree.failed();
    const bool filed = spinUntil([&] { return !failed.entryList({QStringLiteral("Hostile*")}, QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(); }, 60000);
    ASSERT_TRUE(filed) << "completed: " << tree.completed().entryList().join(QLatin1Char(' ')).toStdString()
                       << "\n" << processor.standardError().right(4000).toStdString();
    EXPECT_TRUE(visibleFiles(tree.upload).isEmpty()) << visibleFiles(tree.upload).join(u' ').toStdString();
}

TEST(QAVO_ProcessorRole, AHostileBundlesPhotoIsNeverOpened)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        GTEST_SKIP() << "strace is not installed";
    const QString canary = QDir(QDir::tempPath()).filePath(QStringLiteral("canary-%1.jpg").arg(QCoreApplication::applicationPid()));
    const QString trace = QDir(QDir::tempPath()).filePath(QStringLiteral("canary-%1.trace").arg(QCoreApplication::applicationPid()));
    // Made here, outside the traced processes: in the trace no process opens it at all.
    ASSERT_TRUE(QavoTest::makeJpeg(canary, {120, 90}));
    qputenv("QAVO_TEST_CANARY", canary.toUtf8());
    // The leak check cannot run in a traced process (a sanitized build): the traced child goes without it.
    const QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    if (!asanOptions.isEmpty())
        qputenv("ASAN_OPTIONS", asanOptions + ":detect_leaks=0");
    const QavoTest::ProcessResult result = QavoTest::runProcess(
        strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"), QStringLiteral("trace=open,openat"), QStringLiteral("-o"), trace,
                 QCoreApplication::applicationFilePath(), QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=QAVO_ProcessorRole.DISABLED_AHostileBundleIsFiledAsFailed")},
        300000);
    qunsetenv("QAVO_TEST_CANARY");
    if (!asanOptions.isEmpty())
        qputenv("ASAN_OPTIONS", asanOptions);
    EXPECT_TRUE(result.succeeded()) << result.standardOutput.constData() << result.standardError.right(4000).constData();
    EXPECT_TRUE(result.standardOutput.contains("[  PASSED  ] 1 test.")) << result.standardOutput.constData();
    QFile log(trace);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << trace.toStdString();
    const QByteArray opened = log.readAll();
    // The trace followed the processor (it read the bundle) and shows no open of the canary.
    EXPECT_TRUE(opened.contains("Hostile.qavojob/job.xml")) << "the trace does not show the processor";
    EXPECT_FALSE(opened.contains(canary.toUtf8())) << "the canary was opened";
    QFile::remove(canary);
    QFile::remove(trace);
}

TEST(QAVO_ProcessorRole, RunsInAProcessOfItsOwn)
{
    const QavoTest::ProcessResult result = QavoTest::runProcess(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=QAVO_ProcessorRole.DISABLED_TheFixtureBundleGoesFromPendingToCompleted")}, 120000);
    EXPECT_TRUE(result.succeeded()) << result.standardOutput.constData() << result.standardError.right(4000).constData();
    EXPECT_TRUE(result.standardOutput.contains("[  PASSED  ] 1 test.")) << result.standardOutput.constData();
}
