// A newcomer's `make run` on an empty run root (this test program's system root): the run script
// lays the starter data set down and starts the staged station, which comes up quietly and, with
// the helper, makes the main images folder it takes as its own. The same station, made here as the
// application makes it, then takes a camera's photo in for a sitting and hands an order of the
// starter package to the processor, which the station starts by its bundle identifier from the
// staged desktop entries; the print lands in the print-to-file folder of the run root.
//
// The package buttons need the template area of the workflow window, which comes with the template
// editor; until then the order is the station's own job bundle for the photo, handed off the way
// the button hands its orders off.
#include "OrphanReaper.h"
#include "RoadStation.h"
#include "StarterDataSet.h"
#include "StationProcess.h"

#include "ImageBrowserViewControllerQV.h"
#include "QAVO.h"
#include "QAVO_SavedFolderPath.h"

#include "DbusMockBus.h"
#include "Defaults.h"
#include "Fixtures.h"
#include "PrivateCups.h"
#include "SpinUntil.h"
#include "TestEnvironment.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using QavoRoad::RoadStation;

namespace {

constexpr int kQuietMinuteMs = 60000;
const QString kRunSetUpCustomer = QStringLiteral("C1");

std::string setUpText(const QString& value)
{
    return value.toStdString();
}

QString runRoot()
{
    return qEnvironmentVariable("QAVO_SYSTEM_ROOT");
}

QString buildFolder()
{
    return QDir::cleanPath(QavoTest::stagePath(QStringLiteral("..")));
}

// The station's log lines after its start-up banner and its documented start-up lines: what would
// tell an operator that something is wrong.
QStringList unexpectedLines(const QStringList& lines)
{
    static const QStringList expected = {
        QStringLiteral("-[AppDelegate applicationWillFinishLaunching:]"),
        QStringLiteral("LAUNCH ("),
        // The offscreen platform of the tests says what it cannot do; a window system does it.
        QStringLiteral("This plugin does not support"),
    };
    static const QRegularExpression stamped(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"));
    QStringList unexpected;
    bool bannerDone = false;
    for (const QString& line : lines) {
        if (line.trimmed().isEmpty())
            continue;
        // The banner is the system information block the log opens with (unstamped lines among it).
        if (!bannerDone) {
            if (line.contains(QStringLiteral("-[AppDelegate applicationWillFinishLaunching:]")))
                bannerDone = true;
            continue;
        }
        if (!stamped.match(line).hasMatch())
            continue;   // the continuation of the line before
        if (std::any_of(expected.cbegin(), expected.cend(), [&](const QString& known) { return line.contains(known); }))
            continue;
        unexpected.append(line);
    }
    return unexpected;
}

// Runs the event loop until the folder holds a file; its path, or empty.
QString waitForFile(const QString& folder, const QString& pattern, int timeoutMs)
{
    QString found;
    spinUntil([&] {
        const QStringList files = QDir(folder).entryList({pattern}, QDir::Files, QDir::Name);
        if (!files.isEmpty())
            found = QDir(folder).filePath(files.first());
        return !found.isEmpty();
    }, timeoutMs);
    return found;
}

} // namespace

TEST(RunSetUp, AnEmptyRunRootGivesAStationThatTakesPhotosInAndPrintsOnItsOwnDefaults)
{
    const QString root = runRoot();
    ASSERT_FALSE(root.isEmpty());
    ASSERT_TRUE(QDir(root).isEmpty()) << "the run root is not empty: " << setUpText(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(u' '));
    // The station's programs (and the helper it installs) are reaped with the test.
    QavoTest::OrphanReaper reaper({"qavo-vantorel", "qavo-watchdog", "QAVO-Helper"});
    // The processor is started through the staged entries by the test's own station below.
    qputenv("PATH", QFile::encodeName(QavoTest::stagePath(QStringLiteral("bin")) + u':' + qEnvironmentVariable("PATH")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(QavoTest::stagePath(QStringLiteral("share/qavo")) + QStringLiteral(":/usr/local/share:/usr/share")));
    QavoStation::PrivateBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());

    // The machine's disk service, as a desktop has it (camera cards are looked for at start).
    DbusMockBus disks(QStringLiteral("run-set-up-disks"));
    ASSERT_TRUE(disks.start(QStringLiteral("org.freedesktop.UDisks2"),
                            {QStringLiteral("-m"), QStringLiteral("org.freedesktop.UDisks2"), QStringLiteral("/org/freedesktop/UDisks2"),
                             QStringLiteral("org.freedesktop.UDisks2.Manager")}));

    // ---- `make run`: the script, the starter data set and the first start.
    {
        QavoStation::Station first(bus.address(), {buildFolder()}, {{QStringLiteral("QAVO_UDISKS_BUS_ADDRESS"), disks.address()}},
                                   QavoTest::sourcePath(QStringLiteral("scripts/run.sh")));
        ASSERT_TRUE(first.isRunning()) << setUpText(first.standardError());
        ASSERT_TRUE(QavoStation::Station::waitForLog(QavoStation::kFullyUp)) << setUpText(first.standardError());
        // A minute with no input: the station comes up, installs its helper, has the folder tree
        // made and takes the main images folder, all without a line at error level.
        const QDeadlineTimer minute(kQuietMinuteMs);
        while (!minute.hasExpired() && first.isRunning())
            QThread::msleep(200);
        ASSERT_TRUE(first.isRunning()) << setUpText(first.standardError());
        const QStringList unexpected = unexpectedLines(QavoStation::Station::logLines());
        EXPECT_TRUE(unexpected.isEmpty()) << setUpText(unexpected.join(u'\n'));
        first.signal(SIGTERM);
        ASSERT_TRUE(first.waitForExit(30000));
    }

    // What the first start left: the starter set, the helper's main images folder taken as the
    // station's, the hot folder and the processor turned on.
    const QString mainImages = root + QStringLiteral("/srv/Shared/Vantorel/Main Images");
    EXPECT_TRUE(QFileInfo(mainImages).isDir());
    Defaults& defaults = Defaults::standard();
    defaults.synchronize();
    const QAVO_SavedFolderPath saved = QAVO_SavedFolderPath::restoreFromUserDefaultsWithKey(QStringLiteral("prefSavedFolderMainImages"));
    ASSERT_FALSE(saved.isNull()) << "the fresh station took no main images folder";
    EXPECT_EQ(QDir::cleanPath(saved.URLWithoutResolving().toLocalFile()), mainImages);
    EXPECT_EQ(defaults.urlForKey(QStringLiteral("QavoWorkflow_url_HotFolder")).toLocalFile(), root + QStringLiteral("/hot"));
    EXPECT_TRUE(Defaults(StarterDataSet::kProcessorIdentifier).boolForKey(QStringLiteral("qavoProcessorIsRunning")));
    const StarterDataSet::Plan plan;
    ASSERT_TRUE(QFileInfo::exists(StarterDataSet::packageFile(plan)));
    const QFileInfo preview(StarterDataSet::previewTemplateFile(plan));
    ASSERT_TRUE(preview.exists());
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("prefDefaultPreviewTemplateFilename")), preview.fileName());

    // ---- A sitting for C1 on the station as the first start left it.
    RoadStation::Settings settings;
    settings.useStoredSettings = true;
    settings.packagePLU = plan.packagePLU;
    settings.shoppingCart = false;
    RoadStation station(settings);
    ASSERT_TRUE(station.startSitting(kRunSetUpCustomer)) << setUpText(station.failure());
    EXPECT_TRUE(spinUntil([&] { return station.packageButton() != nullptr; }, 20000)) << "the starter package has no button";

    const QString camera = QavoTest::tempPath(QStringLiteral("camera/IMG_0001.jpg"));
    QDir().mkpath(QFileInfo(camera).path());
    ASSERT_TRUE(QavoTest::makeJpeg(camera, {1200, 800}));
    ASSERT_TRUE(QFile::rename(camera, root + QStringLiteral("/hot/IMG_0001.jpg")));
    const QString sitting = station.sittingFolder();
    ASSERT_TRUE(sitting.startsWith(mainImages)) << setUpText(sitting);
    const QString photo = waitForFile(sitting, kRunSetUpCustomer + QStringLiteral("_*"), 60000);
    ASSERT_EQ(QFileInfo(photo).fileName(), QStringLiteral("C1_0001.jpg")) << setUpText(QDir(sitting).entryList(QDir::Files).join(u' '));
    ASSERT_TRUE(station.waitForPhotosWithThumbnails(1, 60000)) << setUpText(station.failure());
    station.markPhotos({0});

    // ---- The order: the starter preview template shows the photo, so the starter package's
    // button sells it (no cart on a fresh station: the order goes to the processor at once).
    QElapsedTimer sinceHandOff;
    sinceHandOff.start();
    ASSERT_TRUE(station.pressPackageButton(0, 60000)) << setUpText(station.failure());

    // The processor comes up from its desktop entry and prints into the run root's folder. (A cold
    // start takes a few seconds; the wait is generous for a loaded machine.)
    const QString printed = waitForFile(root + QStringLiteral("/print-to-file"), QStringLiteral("C1_0001*"), 120000);
    testing::Test::RecordProperty("secondsFromHandOffToPrint", int(sinceHandOff.elapsed() / 1000));
    EXPECT_FALSE(printed.isEmpty()) << "nothing printed; processor log:\n"
                                    << setUpText(QavoStation::Station::logLines(QStringLiteral("QAVO-Processor64")).join(u'\n').right(4000));
    // A white page: the page's own background covers what neither the photo nor the name does.
    const QImage page(printed);
    ASSERT_FALSE(page.isNull()) << setUpText(printed);
    for (const QPoint& corner : {QPoint(2, 2), QPoint(page.width() - 3, 2), QPoint(2, page.height() - 3),
                                 QPoint(page.width() - 3, page.height() - 3)})
        EXPECT_GE(qGray(page.pixel(corner)), 230) << corner.x() << ", " << corner.y();
}

// The starter tool leaves a data tree that holds anything as it is, and prints on a queue when the
// printing system has one.
TEST(RunSetUp, TheStarterSetNeverTouchesADataTreeWithContentAndUsesAQueueWhenThereIsOne)
{
    const QString tool = QDir(buildFolder()).filePath(QStringLiteral("scripts/qavo-starter-data"));
    ASSERT_TRUE(QFileInfo(tool).isExecutable()) << setUpText(tool);
    const QString data = QAVO::qavoDirectory().toLocalFile();
    const QString kept = QDir(data).filePath(QStringLiteral("Templates/Print Templates/Mine.xml"));
    QDir().mkpath(QFileInfo(kept).path());
    {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<mine/>");
    }
    QProcess run;
    run.start(tool, {});
    ASSERT_TRUE(run.waitForFinished(60000));
    EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    EXPECT_TRUE(QString::fromUtf8(run.readAllStandardOutput()).contains(QStringLiteral("left as it is")));
    EXPECT_TRUE(QDir(QAVO::qavoDirectoryPackages().toLocalFile()).isEmpty());
    EXPECT_TRUE(QDir(QAVO::qavoDirectoryOutputs().toLocalFile()).isEmpty());
    QFile file(kept);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("<mine/>"));
    file.close();

    // An empty tree with a printer queue: two outputs, the printing one on that queue.
    QDir(data).removeRecursively();
    QavoTest::PrivateCups cups({{QStringLiteral("TrialPrinter"), QStringLiteral("Trial Printer"), QStringLiteral("Maker DS620"),
                                 QavoTest::PrivateCups::kPassThroughDescription, true}});
    ASSERT_TRUE(cups.isRunning()) << setUpText(cups.failure());
    QProcess again;
    again.start(tool, {});
    ASSERT_TRUE(again.waitForFinished(60000));
    EXPECT_EQ(again.exitCode(), 0) << again.readAllStandardError().toStdString();
    const StarterDataSet::Plan plan;
    const QStringList outputs = QDir(QAVO::qavoDirectoryOutputs().toLocalFile()).entryList({QStringLiteral("*.xml")}, QDir::Files, QDir::Name);
    EXPECT_EQ(outputs, (QStringList{plan.fileOutputName + QStringLiteral(".xml"), plan.printOutputName + QStringLiteral(".xml")}));
    QFile printing(QDir(QAVO::qavoDirectoryOutputs().toLocalFile()).filePath(plan.printOutputName + QStringLiteral(".xml")));
    ASSERT_TRUE(printing.open(QIODevice::ReadOnly));
    EXPECT_TRUE(printing.readAll().contains("TrialPrinter"));
}
