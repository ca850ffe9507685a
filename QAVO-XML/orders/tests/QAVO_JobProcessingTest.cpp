// Processing a job: its destinations' preflight, its record, its packages side by side, and what
// it answers the job queue.
#include "QAVO_JobDocument.h"
#include "QAVO_PackageDocument.h"

#include "CapturedStderr.h"
#include "JobProcessingTestSupport.h"
#include "QAVO_DeliveryLedger.h"
#include "QAVO_PrintCenterPath.h"
#include "QAVO_Date.h"
#include "SpinUntil.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QScopeGuard>
#include <QThread>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace processingtest;

namespace {

QList<std::shared_ptr<JobMO>> jobRecordsNamed(const QString& jobID)
{
    const auto container = recordStore();
    EXPECT_TRUE(container);
    QList<std::shared_ptr<JobMO>> found;
    if (!container)
        return found;
    const auto context = container->newBackgroundContext();
    context->performAndWait([&] {
        for (const QAVO_ManagedObjectPtr& record : context->executeFetchRequest(JobMO::fetchRequest()))
            if (const auto job = std::dynamic_pointer_cast<JobMO>(record); job && job->jobID() == jobID)
                found.append(job);
    });
    return found;
}

// Replaces the reachability of the sets for one test.
struct InjectedReachability
{
    explicit InjectedReachability(QAVO_JobDocument::DestinationCheck check) { QAVO_JobDocument::setDestinationCheck(std::move(check)); }
    ~InjectedReachability() { QAVO_JobDocument::setDestinationCheck({}); }
};

QByteArray processingJobXML(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"qavo_job\" version=\"1.1\">\n<code>K4711</code>\n"
        + body + "\n</data>\n";
}

// An inline package whose one output delivers every photo through the set.
QByteArray webPackage(const QByteArray& name, const QByteArray& set = "Path 1")
{
    return "<package type=\"inline\" id=\"" + name + "\" plucode=\"" + name + "\">"
           "<output size=\"{120, 90}\" name=\"Web\"><whattoprint>allimages</whattoprint>"
           "<template id=\"layout1\"><filepath>Templates/Frame 4x6.xml</filepath></template><layout1 type=\"node\"/>"
           "<destination type=\"filepath\"><itempath>" + set + "</itempath></destination></output></package>";
}

const QByteArray kPhotos = "<allimages><filepath>K4711_0001.jpg</filepath><filepath>K4711_0002.jpg</filepath>"
                           "<filepath>K4711_0003.jpg</filepath></allimages>";

// The fixture bundle with its document replaced.
QAVO_JobDocumentPtr bundleJob(const QString& bundle, const QByteArray& document)
{
    EXPECT_TRUE(makeFixtureBundle(bundle));
    QFile file(QDir(bundle).filePath(QStringLiteral("job.xml")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(document);
    file.close();
    return QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
}

} // namespace

TEST(QAVO_JobProcessing, TheFixtureBundleIsDeliveredAndRecorded)
{
    const QString folder = pointUploadSet(QStringLiteral("fixture"));
    QTemporaryDir work;
    const QString bundle = work.filePath(QStringLiteral("2024-05-01_10-15-00.000.qavojob"));
    ASSERT_TRUE(makeFixtureBundle(bundle));
    const auto job = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
    ASSERT_TRUE(job);
    ASSERT_TRUE(recordStore());

    const Result result = process(job);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.error.isNull()) << result.error.toLogString().toStdString();
    EXPECT_EQ(visibleFiles(folder), (QStringList{QStringLiteral("K4711_0001_Frame 4x6.jpg"), QStringLiteral("K4711_0002_Frame 4x6.jpg"),
                                                 QStringLiteral("K4711_0003_Frame 4x6.jpg")}));
    EXPECT_FALSE(job->isProcessing());
    EXPECT_FALSE(job->isWaitingForProcessing());
    EXPECT_EQ(job->progressCompletedUnitCount(), job->progressTotalUnitCount());

    // The print shows its photo in the frame's keyed well (the fixture photos are a red-green ramp
    // over blue 128), not a blank page.
    const QImage print(QDir(folder).filePath(QStringLiteral("K4711_0002_Frame 4x6.jpg")));
    ASSERT_FALSE(print.isNull());
    const QColor centre = print.pixelColor(print.width() / 2, print.height() / 2);
    EXPECT_NEAR(centre.blue(), 128, 24) << centre.name().toStdString();
    EXPECT_NEAR(centre.red(), 128, 40) << centre.name().toStdString();

    // One open record named after the bundle, and the three deliveries recorded on it.
    const auto records = jobRecordsNamed(QStringLiteral("2024-05-01_10-15-00.000"));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.first()->objectID(), job->managedJobObjectID());
    EXPECT_EQ(records.first()->code(), QStringLiteral("K4711"));
    EXPECT_EQ(records.first()->pluCode(), QStringLiteral("WEB"));
    EXPECT_EQ(records.first()->dateEnd(), JobMO::distantFuture());
    EXPECT_FALSE(records.first()->username().isEmpty());
    ASSERT_TRUE(job->backgroundContext());
    job->backgroundContext()->performAndWait([] {});   // the deliveries' records are queued before this
    const auto context = recordStore()->newBackgroundContext();
    QStringList imprintTypes;
    context->performAndWait([&] {
        for (const QAVO_ManagedObjectPtr& record : context->executeFetchRequest(ImprintMO::fetchRequest())) {
            const auto imprint = std::dynamic_pointer_cast<ImprintMO>(record);
            if (imprint && imprint->job() && imprint->job()->objectID() == job->managedJobObjectID())
                imprintTypes.append(imprint->type());
        }
    });
    EXPECT_EQ(imprintTypes, (QStringList{QStringLiteral("forWeb"), QStringLiteral("forWeb"), QStringLiteral("forWeb")}));
}

// A full disk fails the job with its cause: "Failed to finalize image to ..." alone told the operator
// nothing to act on. The set's folder is a small file system of its own, filled before the job runs.
TEST(QAVO_JobProcessing, AFullDiskFailsTheJobWithItsCause)
{
    const QString folder = pointUploadSet(QStringLiteral("full"));
    if (::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "a small file system cannot be mounted here (" << std::strerror(errno) << "); the test needs root";
    const auto unmount = qScopeGuard([&] { ::umount2(QFile::encodeName(folder).constData(), MNT_DETACH); });
    {
        QFile filler(QDir(folder).filePath(QStringLiteral(".filler")));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    QTemporaryDir work;
    const auto job = bundleJob(work.filePath(QStringLiteral("full.qavojob")), processingJobXML(webPackage("WEB") + kPhotos));
    ASSERT_TRUE(job);
    ASSERT_TRUE(recordStore());
    const Result result = process(job);
    EXPECT_EQ(result.calls, 1);
    ASSERT_FALSE(result.error.isNull());
    const QString cause = QString::fromLocal8Bit(std::strerror(ENOSPC));
    EXPECT_TRUE(result.error.localizedDescription().contains(cause)) << result.error.toLogString().toStdString();
    EXPECT_TRUE(visibleFiles(folder).isEmpty());
}

TEST(QAVO_JobProcessing, AnUnreachableSetKeepsTheJobPendingThoughALaterOneIsThere)
{
    const QString folder = pointUploadSet(QStringLiteral("unreachable"));
    QTemporaryDir work;
    const auto job = bundleJob(work.filePath(QStringLiteral("held.qavojob")),
                               processingJobXML(webPackage("OFF", "Path 1") + webPackage("ON", "Path 2") + kPhotos));
    ASSERT_TRUE(job);
    int asked = 0;
    InjectedReachability offline([&asked](const QString& set, bool) {
        ++asked;
        return set != QStringLiteral("Path 1");
    });

    QElapsedTimer waited;
    waited.start();
    const Result result = process(job);
    EXPECT_GE(waited.elapsed(), 4500);
    EXPECT_LT(waited.elapsed(), 9000);
    EXPECT_TRUE(result.error.is(QStringLiteral("QAVO ERRORS"), 22)) << result.error.toLogString().toStdString();
    EXPECT_GE(asked, 9);   // asked every half second for five seconds
    EXPECT_TRUE(job->isWaitingForProcessing());
    EXPECT_FALSE(job->isProcessing());
    EXPECT_TRUE(visibleFiles(folder).isEmpty());
    EXPECT_TRUE(jobRecordsNamed(QStringLiteral("held")).isEmpty());
}

TEST(QAVO_JobProcessing, DestinationsThatCannotGoOfflinePassAtOnce)
{
    QTemporaryDir work;
    // A CUPS queue, a plain folder, and a set name that names no set.
    const auto job = bundleJob(work.filePath(QStringLiteral("plain.qavojob")), processingJobXML(R"(
  <package type="inline" id="Mixed" plucode="MIX"><output name="Mixed">
    <destination type="printer"><queue>Office</queue></destination>
    <destination type="filepath"><filepath>/tmp/somewhere</filepath></destination>
    <destination type="filepath"><itempath>No Such Set</itempath></destination>
  </output></package>)"));
    ASSERT_TRUE(job);
    InjectedReachability never([](const QString& set, bool printCenter) { return set.isEmpty() && !printCenter; });
    QElapsedTimer waited;
    waited.start();
    EXPECT_TRUE(job->preflight());
    EXPECT_LT(waited.elapsed(), 2000);
}

// Without any print-center folder there is nothing to wait for: the job fails with its delivery's
// error (it would otherwise stay pending for ever, five seconds a try).
TEST(QAVO_JobProcessing, APrintCenterDestinationWithoutAPrintCenterFailsTheJobInsteadOfHoldingIt)
{
    const QList<QAVO_PrintCenterPath> before = QAVO_PrintCenterPath::folderSets();
    QAVO_PrintCenterPath::setFolderSets({});
    const auto restore = qScopeGuard([&before] { QAVO_PrintCenterPath::setFolderSets(before); });
    ASSERT_TRUE(QAVO_PrintCenterPath::defaultFolder().isNull());
    QTemporaryDir work;
    const auto job = bundleJob(work.filePath(QStringLiteral("center.qavojob")), processingJobXML(
        "<package type=\"inline\" id=\"PC\" plucode=\"PC\"><output size=\"{120, 90}\" name=\"Center\">"
        "<whattoprint>allimages</whattoprint><template id=\"layout1\"><filepath>Templates/Frame 4x6.xml</filepath></template><layout1 type=\"node\"/>"
        "<destination type=\"printer\"><model>DNP DS620</model><papersize>6x4</papersize></destination></output></package>" + kPhotos));
    ASSERT_TRUE(job);
    ASSERT_TRUE(recordStore());
    EXPECT_TRUE(job->preflight());
    const Result result = process(job);
    EXPECT_EQ(result.calls, 1);
    EXPECT_FALSE(result.error.isNull());
    EXPECT_FALSE(result.error.is(QStringLiteral("QAVO ERRORS"), 22)) << result.error.toLogString().toStdString();
    EXPECT_FALSE(job->isWaitingForProcessing());
}

TEST(QAVO_JobProcessing, AJobWithoutPackagesSucceedsAtOnce)
{
    QTemporaryDir work;
    const auto job = bundleJob(work.filePath(QStringLiteral("empty.qavojob")), processingJobXML(kPhotos));
    ASSERT_TRUE(job);
    QElapsedTimer waited;
    waited.start();
    const Result result = process(job);
    EXPECT_LT(waited.elapsed(), 2000);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.error.isNull()) << result.error.toLogString().toStdString();
    EXPECT_FALSE(job->isProcessing());
    EXPECT_EQ(job->progressCompletedUnitCount(), job->progressTotalUnitCount());
}

TEST(QAVO_JobProcessing, AMissingPackageFailsTheJobWhileTheOtherIsDelivered)
{
    const QString folder = pointUploadSet(QStringLiteral("missing"));
    QTemporaryDir work;
    const auto job = bundleJob(work.filePath(QStringLiteral("missing.qavojob")),
                               processingJobXML("<package name=\"Nowhere\" plucode=\"none-such\"/>" + webPackage("WEB") + kPhotos));
    ASSERT_TRUE(job);
    ASSERT_TRUE(recordStore());
    const Result result = process(job);
    EXPECT_EQ(result.calls, 1);
    EXPECT_TRUE(result.error.is(Error::kPOSIXDomain, -3)) << result.error.toLogString().toStdString();
    EXPECT_EQ(result.error.localizedDescription(), QStringLiteral("could not find package with name Nowhere"));
    EXPECT_EQ(visibleFiles(folder).size(), 3);
    EXPECT_EQ(job->progressCompletedUnitCount(), job->progressTotalUnitCount());
}

TEST(QAVO_JobProcessing, ACatalogueMirroringPackageGivesTheSameFilesToEveryJob)
{
    // The catalogue's package is shared; each job works on a copy, so the mirror is applied once per
    // job and never stacked onto the catalogue's own output.
    const QString folder = pointUploadSet(QStringLiteral("mirror"));
    const QString packages = QAVO::qavoDirectoryPackages().toLocalFile();
    QDir().mkpath(packages);
    const QString frame = QDir(QAVO::qavoDirectory().toLocalFile()).filePath(QStringLiteral("Templates/Mirror/Frame 4x6.xml"));
    QDir().mkpath(QFileInfo(frame).path());
    ASSERT_TRUE(QFile::copy(QavoTest::sourcePath(kFixtureBundle + QStringLiteral("/Templates/Frame 4x6.xml")), frame));
    QFile file(QDir(packages).filePath(QStringLiteral("MIR_package.xml")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"QAVO_Package\" version=\"1.0\" name=\"Mirror\" plucode=\"MIR\">"
               "<package name=\"Mirror\" plucode=\"MIR\"><output size=\"{120, 90}\" name=\"Web\"><whattoprint>allimages</whattoprint>"
               "<mirrorH>YES</mirrorH><template id=\"layout1\"><filepath>" + frame.toUtf8() + "</filepath></template>"
               "<layout1 type=\"node\"/><destination type=\"filepath\"><itempath>Path 1</itempath></destination>"
               "</output></package></data>\n");
    file.close();
    ASSERT_TRUE(recordStore());

    // Each file is stamped with the time it was written: on a held clock two runs that straddle a
    // second still have every byte in common.
    const QDateTime held = QDateTime::currentDateTime();
    QAVO_Date::setNowFunction([held] { return held; });
    const auto restoreClock = qScopeGuard([] { QAVO_Date::setNowFunction({}); });
    QTemporaryDir work;
    QList<QByteArray> delivered;
    for (const QString& name : {QStringLiteral("first.qavojob"), QStringLiteral("second.qavojob")}) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const auto job = bundleJob(work.filePath(name), processingJobXML("<package name=\"Mirror\" plucode=\"MIR\"/>"
                                                               "<allimages><filepath>K4711_0001.jpg</filepath></allimages>"));
        ASSERT_TRUE(job);
        const Result result = process(job);
        EXPECT_TRUE(result.error.isNull()) << result.error.toLogString().toStdString();
        const QStringList files = visibleFiles(folder);
        ASSERT_EQ(files.size(), 1);
        delivered.append(readBytes(QDir(folder).filePath(files.first())));
    }
    ASSERT_FALSE(delivered.first().isEmpty());
    EXPECT_EQ(delivered.at(0), delivered.at(1));
}

TEST(QAVO_JobProcessing, TheRecordIsNamedByThePrintJobElseTheBundle)
{
    QTemporaryDir work;
    const auto named = bundleJob(work.filePath(QStringLiteral("2024-05-01_10-15-00.000.qavojob")), processingJobXML(""));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->recordJobID(), QStringLiteral("2024-05-01_10-15-00.000"));
    named->setObject(QStringLiteral("PJ-9"), QAVO_JobDocument::kPrintIDKey);
    EXPECT_EQ(named->recordJobID(), QStringLiteral("PJ-9"));
}

TEST(QAVO_JobProcessing, ARescanIsTriggeredByABlankBundleBesideTheJob)
{
    QTemporaryDir work;
    QAVO_JobDocument::forceTriggerRescanProcessor({{QStringLiteral("job"), QUrl::fromLocalFile(work.filePath(QStringLiteral("Pending/a.qavojob")))}});
    const QString blank = work.filePath(QStringLiteral("Pending/blankjobpkg.qavojob"));
    EXPECT_FALSE(QFileInfo(blank).isDir());
    EXPECT_TRUE(spinUntil([&] { return QFileInfo(blank).isDir(); }, 5000));
}

TEST(QAVO_JobProcessing, ThePackagesSharesAndTheRestCompleteTheProgress)
{
    ASSERT_TRUE(recordStore());
    QTemporaryDir work;
    for (const int packages : {1, 3, 4}) {
        QByteArray entries;
        for (int i = 0; i < packages; ++i)
            entries += "<package type=\"inline\" id=\"P" + QByteArray::number(i) + "\" plucode=\"P" + QByteArray::number(i) + "\"/>";
        const auto job = bundleJob(work.filePath(QStringLiteral("shares%1.qavojob").arg(packages)), processingJobXML(entries));
        ASSERT_TRUE(job);
        const qint64 before = job->progressCompletedUnitCount();
        EXPECT_EQ(job->progressTotalUnitCount() - before, 90) << "reading took its 10 of 100";
        const Result result = process(job);
        EXPECT_TRUE(result.error.isNull()) << packages << " packages: " << result.error.toLogString().toStdString();
        EXPECT_EQ(job->progressCompletedUnitCount(), job->progressTotalUnitCount()) << packages << " packages";
    }
}

TEST(QAVO_JobProcessing, AnEntrysQuantityMultipliesItsPackage)
{
    const QVariantMap noEntryKey;
    auto entryWith = [](const QVariant& quantity) {
        return QVariantMap{{QStringLiteral("name"), QStringLiteral("4x6")},
                           {QStringLiteral("key"), QVariantMap{{QStringLiteral("quantity"), quantity}}}};
    };
    struct Case
    {
        const char* what;
        QVariant jobQuantity;       // the job's own "quantity" replacement
        QVariant outsideQuantity;   // an outside system's job quantity, or none for our own jobs
        QVariantMap entry;
        std::optional<qint64> expected;   // none: the entry is refused
    };
    const Case cases[] = {
        {"nothing given", {}, {}, noEntryKey, 1},
        {"the job's replacement", 3, {}, noEntryKey, 3},
        {"the entry's own wins", 3, {}, entryWith(5), 5},
        {"an entry quantity of 0 is refused", 3, {}, entryWith(0), std::nullopt},
        {"a quantity text", {}, {}, entryWith(QStringLiteral("4")), 4},
        {"outside job of 2 doubles", {}, 2, entryWith(3), 6},
        {"outside job of 1 leaves it", {}, 1, entryWith(3), 3},
        {"outside job of 0 leaves 1", {}, 0, noEntryKey, 1},
    };
    for (const Case& c : cases) {
        const auto job = QAVO_JobDocument::make();
        if (c.jobQuantity.isValid())
            job->setObject(QVariantMap{{QAVO_JobDocument::kQuantityKey, c.jobQuantity}}, QAVO_JobDocument::kReplacementsKey);
        if (c.outsideQuantity.isValid()) {
            job->setObject(QAVO_JobDocument::kOsierbankType, QAVO_JobDocument::kTypeKey);
            job->setObject(c.outsideQuantity, QAVO_JobDocument::kQuantityKey);
        }
        EXPECT_EQ(job->quantityMultiplierForEntry(c.entry), c.expected) << c.what;
    }
}

// A job processed again (its processor was killed, or it was put back from Jobs/Failed) delivers
// only what its bundle has no record of: nothing is written twice, and what was missing is made.
TEST(QAVO_JobProcessing, AJobProcessedAgainDeliversOnlyWhatItHadNotDelivered)
{
    const QString folder = pointUploadSet(QStringLiteral("again"));   // taken names are not overwritten
    QTemporaryDir work;
    const QString bundle = work.filePath(QStringLiteral("again.qavojob"));
    const auto job = bundleJob(bundle, processingJobXML(webPackage("WEB") + "<package name=\"Nowhere\" plucode=\"none-such\"/>" + kPhotos));
    ASSERT_TRUE(job);
    ASSERT_TRUE(recordStore());
    EXPECT_FALSE(process(job).error.isNull());   // failed: the second package is missing
    ASSERT_EQ(visibleFiles(folder).size(), 3);
    QStringList records = QAVO_DeliveryLedger::records(QUrl::fromLocalFile(bundle));
    ASSERT_EQ(records.size(), 3) << records.join(u' ').toStdString();

    // One delivery was not noted (the processor ended right after it was made, say, or its file
    // was lost): only that one is made again.
    ASSERT_TRUE(QFile::remove(QDir(bundle).filePath(QAVO_DeliveryLedger::kFolderName + u'/' + records.at(1))));
    CapturedStderr captured;
    const auto again = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
    ASSERT_TRUE(again);
    process(again);
    EXPECT_EQ(visibleFiles(folder).size(), 4) << visibleFiles(folder).join(u' ').toStdString();
    EXPECT_EQ(QAVO_DeliveryLedger::records(QUrl::fromLocalFile(bundle)).size(), 3);
    const QString log = captured.text();
    EXPECT_EQ(log.count(QStringLiteral("was delivered before: not delivered again")), 2) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("was processed before: 2 deliveries are made already")));
}
