// The processor's half of the road: a job bundle written as the station's submission writes it is
// dropped into the pending folder of the processor, which runs as its own process; what comes out
// is read by outside readers (xmllint, the printer's kept files, the scheduler's job attributes,
// sqlite3). Then the faults on that road: the processor killed while it renders, the queue stopped
// when the job arrives, a photo gone from the bundle.
#include "RoadFixture.h"

#include "QAVO_DeliveryLedger.h"
#include "PMPrinterAdditions.h"

#include "RunProcess.h"
#include "SpinUntil.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

using QavoRoad::RoadFixture;

namespace {

constexpr int kFileTimeoutMs = 90000;
const QSize kPhotoSize{1200, 900};
const QSize kCameraPhotoSize{6000, 4000};   // 24 MP

std::string text(const QString& value)
{
    return value.toStdString();
}

// Waits until a bundle of the stem is filed, and answers whether it was filed in the folder.
bool waitForFiled(const QString& folder, const QString& stem, int timeoutMs = kFileTimeoutMs)
{
    spinUntil([&] {
        return !RoadFixture::filedBundles(RoadFixture::completedFolder(), stem).isEmpty()
            || !RoadFixture::filedBundles(RoadFixture::failedFolder(), stem).isEmpty();
    }, timeoutMs);
    return !RoadFixture::filedBundles(folder, stem).isEmpty();
}

QString folderListing(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QStringLiteral(", "));
}

// The road fixture with the processor up, or the reason it is not.
#define ASSERT_ROAD_STANDS(road)                                                      \
    ASSERT_TRUE((road).failure().isEmpty()) << text((road).failure());                \
    ASSERT_TRUE((road).startProcessor()) << text((road).failure())

// A job of the customer's photos, written as a bundle.
QString orderFor(const QString& customer, int photos, QSize size = kPhotoSize)
{
    const QList<QUrl> made = RoadFixture::makePhotos(customer, photos, size);
    if (made.size() != photos)
        return {};
    return RoadFixture::writeJobBundle(customer, made);
}

// Every print the printer kept: a JPEG of the 4x6 page at the output's pixel size.
void expectPagesOfTheOutput(RoadFixture& road)
{
    for (const QString& document : road.cups().receivedDocuments()) {
        QFile file(document);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << text(document);
        const QImage page = QImage::fromData(file.readAll());
        ASSERT_FALSE(page.isNull()) << text(document);
        EXPECT_EQ(page.size(), QSize(RoadFixture::kPageWidth, RoadFixture::kPageHeight)) << text(document);
    }
}

void expectJobsOfThePrinter(int count)
{
    const QList<RoadFixture::PrintJob> jobs = RoadFixture::printJobs();
    ASSERT_EQ(jobs.size(), count);
    for (const RoadFixture::PrintJob& job : jobs) {
        EXPECT_EQ(job.copies, RoadFixture::kCopies) << job.id;
        EXPECT_EQ(job.media, RoadFixture::kPaperID) << job.id;
    }
}

} // namespace

TEST(RoadProcessor, AnOrderIsPrintedWrittenAsFilesFiledAndRecorded)
{
    RoadFixture road;
    ASSERT_ROAD_STANDS(road);

    const QString bundle = orderFor(QStringLiteral("K2024"), 2);
    ASSERT_FALSE(bundle.isEmpty());
    // The job file as an outside reader sees it: the customer, the package and both photos.
    const RoadFixture::JobFileFacts facts = RoadFixture::readJobFile(bundle);
    ASSERT_TRUE(facts.wellFormed) << text(facts.problem);
    EXPECT_EQ(facts.code, QStringLiteral("K2024"));
    EXPECT_EQ(facts.package, RoadFixture::kPackagePLU);
    EXPECT_EQ(facts.photos.size(), 2) << text(facts.photos.join(QLatin1Char(' ')));
    const QString stem = QFileInfo(bundle).completeBaseName();
    ASSERT_TRUE(RoadFixture::dropIntoPending(bundle));

    ASSERT_TRUE(waitForFiled(RoadFixture::completedFolder(), stem))
        << "failed: " << text(folderListing(RoadFixture::failedFolder())) << "\n" << text(road.processorLog().right(6000));
    EXPECT_EQ(RoadFixture::filedBundles(RoadFixture::completedFolder(), stem).size(), 1);
    EXPECT_TRUE(QDir(RoadFixture::pendingFolder()).isEmpty()) << text(folderListing(RoadFixture::pendingFolder()));

    // The printer: one job per marked photo, each its copies on 4x6 paper.
    ASSERT_TRUE(road.cups().waitForDocuments(2));
    EXPECT_EQ(road.cups().receivedDocuments().size(), 2);
    expectPagesOfTheOutput(road);
    expectJobsOfThePrinter(2);

    // The print-to-file set: one file per marked photo, named by the photo and the template.
    EXPECT_EQ(QDir(RoadFixture::printToFileFolder()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("K2024_0001_Road 4x6.jpg"), QStringLiteral("K2024_0002_Road 4x6.jpg")}));
    const QImage written(QDir(RoadFixture::printToFileFolder()).filePath(QStringLiteral("K2024_0001_Road 4x6.jpg")));
    EXPECT_EQ(written.size(), QSize(RoadFixture::kPageWidth, RoadFixture::kPageHeight));

    // The job-record store: the job with the customer's code and package, and its imprints.
    EXPECT_EQ(RoadFixture::sqlite(QStringLiteral("SELECT code || '|' || pluCode FROM Job;")), QStringLiteral("K2024|ROAD"));
    EXPECT_EQ(RoadFixture::sqlite(QStringLiteral("SELECT pixelsWide || 'x' || pixelsHigh FROM Imprint;")),
              QStringLiteral("600x900\n600x900"));
    EXPECT_EQ(RoadFixture::sqlite(QStringLiteral("SELECT count(*) FROM Imprint WHERE job = (SELECT id FROM Job);")), QStringLiteral("2"));
}

// Killed in the middle of the job, the processor is started again by its watchdog, finds the job
// still pending and runs it from the start: filed once, and the printer holds the ordered prints.
TEST(RoadFaults, AProcessorKilledWhileRenderingIsRelaunchedAndFilesTheJobOnce)
{
    RoadFixture road;
    ASSERT_ROAD_STANDS(road);
    // Camera-sized photos, so that the processor is surely still rendering when it is killed.
    const QString bundle = orderFor(QStringLiteral("K3001"), 2, kCameraPhotoSize);
    ASSERT_FALSE(bundle.isEmpty());
    const QString stem = QFileInfo(bundle).completeBaseName();

    const qint64 first = road.processorPid();
    ASSERT_NE(first, 0);
    ASSERT_TRUE(RoadFixture::dropIntoPending(bundle));
    ASSERT_TRUE(road.waitForProcessorLog(QStringLiteral("render commencing"))) << text(road.processorLog().right(4000));
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    const int sentBeforeTheKill = RoadFixture::printJobs().size();
    EXPECT_EQ(sentBeforeTheKill, 0) << "killed only after prints had left: the test no longer kills while rendering";

    // The watchdog starts a new processor, which takes the job up again.
    ASSERT_TRUE(spinUntil([&] { const qint64 now = road.processorPid(); return now != 0 && now != first; }, 60000))
        << text(road.processorLog().right(4000));
    EXPECT_TRUE(road.waitForProcessorLog(QStringLiteral("automatically relaunched due to unexpected termination")));
    ASSERT_TRUE(waitForFiled(RoadFixture::completedFolder(), stem))
        << "failed: " << text(folderListing(RoadFixture::failedFolder())) << "\n" << text(road.processorLog().right(6000));
    EXPECT_EQ(RoadFixture::filedBundles(RoadFixture::completedFolder(), stem).size(), 1);
    EXPECT_TRUE(RoadFixture::filedBundles(RoadFixture::failedFolder(), stem).isEmpty());
    EXPECT_TRUE(QDir(RoadFixture::pendingFolder()).isEmpty()) << text(folderListing(RoadFixture::pendingFolder()));

    // Everything is sent once the job is filed: exactly the ordered prints, none twice.
    ASSERT_TRUE(road.cups().waitForDocuments(2));
    expectJobsOfThePrinter(2);
    EXPECT_EQ(road.cups().receivedDocuments().size(), 2);
    EXPECT_EQ(QDir(RoadFixture::printToFileFolder()).entryList(QDir::Files).size(), 2);
}

// A stopped queue still takes jobs: the processor hands its prints over and files the order, the
// scheduler holds them while the queue is stopped, and prints each once when it is started.
TEST(RoadFaults, AStoppedQueueHoldsThePrintsUntilItIsStartedAgain)
{
    RoadFixture road;
    ASSERT_ROAD_STANDS(road);
    const QString cupsdisable = QStandardPaths::findExecutable(QStringLiteral("cupsdisable"));
    const QString cupsenable = QStandardPaths::findExecutable(QStringLiteral("cupsenable"));
    ASSERT_FALSE(cupsdisable.isEmpty() || cupsenable.isEmpty()) << "cupsdisable and cupsenable are not installed";
    const QavoTest::ProcessResult stopped = QavoTest::runProcess(cupsdisable, {RoadFixture::kQueue});
    ASSERT_TRUE(stopped.succeeded()) << stopped.standardError.constData();

    const QString bundle = orderFor(QStringLiteral("K3002"), 2);
    ASSERT_FALSE(bundle.isEmpty());
    const QString stem = QFileInfo(bundle).completeBaseName();
    ASSERT_TRUE(RoadFixture::dropIntoPending(bundle));
    ASSERT_TRUE(waitForFiled(RoadFixture::completedFolder(), stem))
        << "failed: " << text(folderListing(RoadFixture::failedFolder())) << "\n" << text(road.processorLog().right(6000));

    // Held by the scheduler, nothing printed yet.
    QList<RoadFixture::PrintJob> held = RoadFixture::printJobs();
    ASSERT_EQ(held.size(), 2);
    for (const RoadFixture::PrintJob& job : held)
        EXPECT_EQ(job.state, RoadFixture::PrintJob::kPending) << job.id;
    EXPECT_TRUE(road.cups().receivedDocuments().isEmpty());

    const QavoTest::ProcessResult started = QavoTest::runProcess(cupsenable, {RoadFixture::kQueue});
    ASSERT_TRUE(started.succeeded()) << started.standardError.constData();
    ASSERT_TRUE(road.cups().waitForDocuments(2));
    ASSERT_TRUE(spinUntil([] {
        const QList<RoadFixture::PrintJob> jobs = RoadFixture::printJobs();
        return std::all_of(jobs.cbegin(), jobs.cend(), [](const RoadFixture::PrintJob& job) { return job.state == RoadFixture::PrintJob::kCompleted; });
    }, 60000));
    expectJobsOfThePrinter(2);
    EXPECT_EQ(road.cups().receivedDocuments().size(), 2);
    expectPagesOfTheOutput(road);
}

// A photo deleted from the bundle after ordering: the job is filed as failed with its error, and
// the next job prints as usual.
TEST(RoadFaults, AJobMissingAPhotoFailsAndTheNextJobPrints)
{
    RoadFixture road;
    ASSERT_ROAD_STANDS(road);
    const QString broken = orderFor(QStringLiteral("K3003"), 2);
    ASSERT_FALSE(broken.isEmpty());
    QStringList photos;
    QDirIterator copied(QDir(broken).filePath(QStringLiteral("Images")), {QStringLiteral("*.jpg")}, QDir::Files, QDirIterator::Subdirectories);
    while (copied.hasNext())
        photos.append(copied.next());
    photos.sort();
    ASSERT_EQ(photos.size(), 2) << text(photos.join(QLatin1Char(' ')));
    ASSERT_TRUE(QFile::remove(photos.last()));
    const QString brokenStem = QFileInfo(broken).completeBaseName();
    ASSERT_TRUE(RoadFixture::dropIntoPending(broken));
    ASSERT_TRUE(waitForFiled(RoadFixture::failedFolder(), brokenStem))
        << "completed: " << text(folderListing(RoadFixture::completedFolder())) << "\n" << text(road.processorLog().right(6000));
    EXPECT_TRUE(RoadFixture::filedBundles(RoadFixture::completedFolder(), brokenStem).isEmpty());
    EXPECT_TRUE(road.processorLog().contains(QFileInfo(photos.last()).fileName())) << text(road.processorLog().right(6000));
    const int printedBefore = RoadFixture::printJobs().size();

    const QString next = orderFor(QStringLiteral("K3004"), 2);
    ASSERT_FALSE(next.isEmpty());
    const QString nextStem = QFileInfo(next).completeBaseName();
    ASSERT_TRUE(RoadFixture::dropIntoPending(next));
    ASSERT_TRUE(waitForFiled(RoadFixture::completedFolder(), nextStem))
        << "failed: " << text(folderListing(RoadFixture::failedFolder())) << "\n" << text(road.processorLog().right(6000));
    ASSERT_TRUE(road.cups().waitForDocuments(printedBefore + 2));
    expectJobsOfThePrinter(printedBefore + 2);
    const QStringList files = QDir(RoadFixture::printToFileFolder()).entryList({QStringLiteral("K3004_*")}, QDir::Files, QDir::Name);
    EXPECT_EQ(files.size(), 2) << text(files.join(QLatin1Char(' ')));

    // The same photo on the two customers' pages: only the text band keyed to the customer's code
    // tells them apart.
    const QDir folder(RoadFixture::printToFileFolder());
    const QImage first = QImage(folder.filePath(QStringLiteral("K3003_0001_Road 4x6.jpg"))).convertToFormat(QImage::Format_RGB32);
    const QImage second = QImage(folder.filePath(QStringLiteral("K3004_0001_Road 4x6.jpg"))).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(first.size(), second.size());
    int top = first.height();
    int bottom = -1;
    for (int y = 0; y < first.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(first.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x) {
            if (std::abs(qGray(a[x]) - qGray(b[x])) > 48) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    ASSERT_GE(bottom, top) << "the pages do not show the customers' codes";
    EXPECT_LT(bottom - top, 200) << "rows " << top << " to " << bottom << " differ: more than the text band";
}

// Killed right after its first delivery, the processor is started again and takes the job up: what
// the bundle notes as delivered is not delivered again, the rest is. The printer holds each print
// once and each file exists once. (Output runs one after another, so the kill falls between them.)
TEST(RoadFaults, AProcessorKilledAfterItsFirstDeliveryDeliversTheRestOnly)
{
    RoadFixture road;
    ASSERT_TRUE(road.failure().isEmpty()) << text(road.failure());
    ASSERT_TRUE(road.setProcessorSetting(QStringLiteral("prefPrefersSerialOutputOverPerformance"), true)) << text(road.failure());
    ASSERT_TRUE(road.startProcessor()) << text(road.failure());
    const QString bundle = orderFor(QStringLiteral("K3005"), 2, kCameraPhotoSize);
    ASSERT_FALSE(bundle.isEmpty());
    const QString stem = QFileInfo(bundle).completeBaseName();
    // The processor works on the bundle in its claim folder inside the pending folder.
    const auto claimed = [&bundle] {
        QDirIterator claims(QDir(RoadFixture::pendingFolder()).filePath(QStringLiteral(".qavo-claims")),
                            QDir::Dirs | QDir::NoDotAndDotDot);
        while (claims.hasNext()) {
            const QString candidate = QDir(claims.next()).filePath(QFileInfo(bundle).fileName());
            if (QFileInfo(candidate).isDir())
                return QUrl::fromLocalFile(candidate);
        }
        return QUrl();
    };

    const qint64 first = road.processorPid();
    ASSERT_NE(first, 0);
    ASSERT_TRUE(RoadFixture::dropIntoPending(bundle));
    ASSERT_TRUE(spinUntil([&] { const QUrl held = claimed(); return !held.isEmpty() && !QAVO_DeliveryLedger::records(held).isEmpty(); },
                          kFileTimeoutMs))
        << text(road.processorLog().right(4000));
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    const int deliveredBeforeTheKill = RoadFixture::printJobs().size() + int(QDir(RoadFixture::printToFileFolder()).entryList(QDir::Files).size());
    EXPECT_GE(deliveredBeforeTheKill, 1);
    EXPECT_LT(deliveredBeforeTheKill, 4) << "killed only after every delivery: the test no longer kills in between";

    ASSERT_TRUE(spinUntil([&] { const qint64 now = road.processorPid(); return now != 0 && now != first; }, 60000))
        << text(road.processorLog().right(4000));
    ASSERT_TRUE(waitForFiled(RoadFixture::completedFolder(), stem))
        << "failed: " << text(folderListing(RoadFixture::failedFolder())) << "\n" << text(road.processorLog().right(6000));
    EXPECT_TRUE(road.processorLog().contains(QStringLiteral("was delivered before: not delivered again"))) << text(road.processorLog().right(6000));
    ASSERT_TRUE(road.cups().waitForDocuments(2));
    spinFor(1000);
    expectJobsOfThePrinter(2);
    EXPECT_EQ(road.cups().receivedDocuments().size(), 2);
    EXPECT_EQ(QDir(RoadFixture::printToFileFolder()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("K3005_0001_Road 4x6.jpg"), QStringLiteral("K3005_0002_Road 4x6.jpg")}));
}

// A queue that refuses jobs fails the order after its files were written; put back into the queue
// from Jobs/Failed once the queue takes jobs again, the order prints and writes no file twice.
TEST(RoadFaults, AJobPutBackFromFailedDeliversOnlyWhatHadFailed)
{
    RoadFixture road;
    ASSERT_ROAD_STANDS(road);
    const QString cupsreject = QStandardPaths::findExecutable(QStringLiteral("cupsreject"));
    const QString cupsaccept = QStandardPaths::findExecutable(QStringLiteral("cupsaccept"));
    ASSERT_FALSE(cupsreject.isEmpty() || cupsaccept.isEmpty()) << "cupsreject and cupsaccept are not installed";
    const QavoTest::ProcessResult refused = QavoTest::runProcess(cupsreject, {RoadFixture::kQueue});
    ASSERT_TRUE(refused.succeeded()) << refused.standardError.constData();

    const QString bundle = orderFor(QStringLiteral("K3006"), 2);
    ASSERT_FALSE(bundle.isEmpty());
    const QString stem = QFileInfo(bundle).completeBaseName();
    ASSERT_TRUE(RoadFixture::dropIntoPending(bundle));
    ASSERT_TRUE(waitForFiled(RoadFixture::failedFolder(), stem))
        << "completed: " << text(folderListing(RoadFixture::completedFolder())) << "\n" << text(road.processorLog().right(6000));
    EXPECT_TRUE(RoadFixture::printJobs().isEmpty());
    EXPECT_EQ(QDir(RoadFixture::printToFileFolder()).entryList(QDir::Files).size(), 2);

    const QavoTest::ProcessResult accepted = QavoTest::runProcess(cupsaccept, {RoadFixture::kQueue});
    ASSERT_TRUE(accepted.succeeded()) << accepted.standardError.constData();
    const QString failed = RoadFixture::filedBundles(RoadFixture::failedFolder(), stem).value(0);
    ASSERT_TRUE(QDir().rename(QDir(RoadFixture::failedFolder()).filePath(failed), QDir(RoadFixture::pendingFolder()).filePath(failed)));
    ASSERT_TRUE(spinUntil([&] { return !RoadFixture::filedBundles(RoadFixture::completedFolder(), stem).isEmpty(); }, kFileTimeoutMs))
        << text(road.processorLog().right(6000));
    ASSERT_TRUE(road.cups().waitForDocuments(2));
    spinFor(1000);
    expectJobsOfThePrinter(2);
    EXPECT_EQ(QDir(RoadFixture::printToFileFolder()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("K3006_0001_Road 4x6.jpg"), QStringLiteral("K3006_0002_Road 4x6.jpg")}));
    // Completed, the job keeps no notes: put back once more, it would print again.
    const QString completed = RoadFixture::filedBundles(RoadFixture::completedFolder(), stem).value(0);
    EXPECT_TRUE(QAVO_DeliveryLedger::records(QUrl::fromLocalFile(QDir(RoadFixture::completedFolder()).filePath(completed))).isEmpty());
}

// Killed right after CUPS accepted a print, before the print was noted as delivered, several times
// over with prints of several output runs in flight: each relaunch finds the prints it had sent at
// the scheduler by their names and sends only the others. The printer holds each print once.
TEST(RoadFaults, AProcessorKilledBetweenSubmissionAndNoteSendsNoPrintTwice)
{
    RoadFixture road;
    ASSERT_TRUE(road.failure().isEmpty()) << text(road.failure());
    // Every run of the processor kills itself right after its first print was accepted.
    ASSERT_TRUE(road.startProcessor({{QString::fromLatin1(PMPrinterAdditions::kKillAfterSubmitVariable), QStringLiteral("1")}}))
        << text(road.failure());
    const QString bundle = orderFor(QStringLiteral("K3009"), 3);
    ASSERT_FALSE(bundle.isEmpty());
    const QString stem = QFileInfo(bundle).completeBaseName();
    ASSERT_TRUE(RoadFixture::dropIntoPending(bundle));
    ASSERT_TRUE(waitForFiled(RoadFixture::completedFolder(), stem, 3 * kFileTimeoutMs))
        << "failed: " << text(folderListing(RoadFixture::failedFolder())) << "\n" << text(road.processorLog().right(8000));
    EXPECT_GE(road.processorLog().count(QStringLiteral("automatically relaunched due to unexpected termination")), 1)
        << "the processor was not killed between its prints: " << text(road.processorLog().right(6000));
    EXPECT_TRUE(road.processorLog().contains(QStringLiteral("was sent to the printer before the processor ended: not sent again")))
        << text(road.processorLog().right(6000));
    // The scheduler took each print once; the printer behind it never gets more.
    spinFor(1500);
    expectJobsOfThePrinter(3);
    EXPECT_LE(road.cups().receivedDocuments().size(), 3);
}
