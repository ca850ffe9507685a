// The road of one photo from the camera: a camera writes three photos into the hot folder while a
// sitting runs for a customer; the photos come in under the customer's name with their settings
// record and show in the browser; two are marked, the package goes into the cart and the register's
// release sends the order to the processor's pending folder as a job bundle. The whole road goes on
// through the processor, which runs as its own process, to the printer, the print-to-file folder and
// the job-record store. Every hand-off is read by an outside reader where one exists.
#include "RoadChecks.h"
#include "RoadFixture.h"
#include "RoadStation.h"

#include "ImageBrowserViewControllerQV.h"
#include "QAVO.h"
#include "QAVO_ImageURL.h"
#include "QAVO_JobFolders.h"

#include "Fixtures.h"
#include "SpinUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

using QavoRoad::RoadFixture;
using QavoRoad::RoadStation;

namespace {

std::string text(const QString& value)
{
    return value.toStdString();
}

QStringList photosIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.JPG"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
}

QStringList bundlesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

QString freshFolder(const QString& name)
{
    const QString folder = QavoTest::tempPath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// The station of the road: the fixture's package on its one button, its template in the template
// area, orders through the cart.
RoadStation::Settings stationSettings()
{
    RoadStation::Settings settings;
    settings.hotFolder = freshFolder(QStringLiteral("road-hot"));
    settings.mainImagesFolder = freshFolder(QStringLiteral("road-images"));
    settings.packagePLU = RoadFixture::kPackagePLU;
    settings.templateFile =
        QDir(QAVO::qavoDirectoryTemplatesPrintTemplates().toLocalFile()).filePath(RoadFixture::kTemplateName + QStringLiteral(".xml"));
    settings.shoppingCart = true;
    return settings;
}

// What the station's half of the road leaves: the sitting's photos (oldest first) and the marked ones.
struct StationRoad
{
    QStringList photos;
    QStringList marked;
};

// Runs the station's half for the customer: camera, intake, browser, marks, cart, release. The
// order is on its way to the processor when it returns (fatal failures end the test).
void runStation(RoadStation& station, const QString& customer, StationRoad& road)
{
    ASSERT_TRUE(station.startSitting(customer)) << text(station.failure());
    QString why;
    const std::unique_ptr<QProcess> camera = QavoRoad::startCameraWriter(station.hotFolder(), {}, &why);
    ASSERT_TRUE(camera) << text(why);
    ASSERT_TRUE(spinUntil([&] { return camera->state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(camera->exitCode(), 0) << camera->readAllStandardError().constData();

    // Taken in under the customer's name and gone from the hot folder.
    const QString sitting = station.sittingFolder();
    ASSERT_TRUE(spinUntil([&] { return photosIn(sitting).size() == 3; }, 30000)) << text(photosIn(sitting).join(u' '));
    road.photos = photosIn(sitting);
    for (const QString& name : road.photos)
        EXPECT_TRUE(name.startsWith(customer + u'_') && name.endsWith(QStringLiteral(".JPG"))) << text(name);
    EXPECT_TRUE(spinUntil([&] { return photosIn(station.hotFolder()).isEmpty(); }, 10000)) << text(photosIn(station.hotFolder()).join(u' '));
    // Each carries its settings record, as an outside tool reads it.
    for (const QString& name : road.photos) {
        const QString record = QavoRoad::settingsRecordByExiv2(QDir(sitting).filePath(name), &why);
        EXPECT_TRUE(record.contains(QStringLiteral("<key>rotation</key>"))) << text(name) << ": " << text(why) << text(record);
    }

    // The browser shows the three with their thumbnails, in the order they came.
    ASSERT_TRUE(station.waitForPhotosWithThumbnails(3, 30000)) << text(station.failure());
    QStringList shown;
    for (QAVO_ImageURL* item : station.photos())
        shown.append(item->URL().fileName());
    EXPECT_EQ(shown, road.photos);

    // Two marked, the package into the cart, the register releases the order.
    station.markPhotos({0, 2});
    road.marked = QStringList{road.photos[0], road.photos[2]};
    ASSERT_TRUE(station.pressPackageButton(1, 20000)) << text(station.failure());
    ASSERT_TRUE(station.checkOut(customer, 20000)) << text(station.failure());
}

// The job file, read by xmllint: the customer, the package and the two marked photos.
void expectJobFile(const QString& bundle, const QString& customer, const StationRoad& road)
{
    const RoadFixture::JobFileFacts facts = RoadFixture::readJobFile(bundle);
    ASSERT_TRUE(facts.wellFormed) << text(facts.problem);
    EXPECT_EQ(facts.code, customer);
    EXPECT_EQ(facts.package, RoadFixture::kPackagePLU);
    QStringList names;
    for (const QString& path : facts.photos)
        names.append(QFileInfo(path).fileName());
    EXPECT_EQ(names, road.marked);
}

} // namespace

TEST(RoadStation, FromTheCameraToThePendingFolder)
{
    RoadFixture fixture;   // the data tree only: no processor takes the bundle away
    ASSERT_TRUE(fixture.failure().isEmpty()) << text(fixture.failure());
    RoadStation station(stationSettings());
    const QString pending = RoadFixture::pendingFolder();
    EXPECT_EQ(QDir(QAVO_JobFolders::QAVOVantorel().urlForJobsPending().toLocalFile()).canonicalPath(), QDir(pending).canonicalPath());

    StationRoad road;
    runStation(station, QStringLiteral("C2041"), road);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(spinUntil([&] { return bundlesIn(pending).size() == 1; }, 10000)) << text(bundlesIn(pending).join(u' '));
    expectJobFile(QDir(pending).filePath(bundlesIn(pending).first()), QStringLiteral("C2041"), road);
}

TEST(Road, FromTheCameraToThePrinter)
{
    RoadFixture fixture;
    ASSERT_TRUE(fixture.failure().isEmpty()) << text(fixture.failure());
    ASSERT_TRUE(fixture.startProcessor()) << text(fixture.failure());
    RoadStation station(stationSettings());

    StationRoad road;
    runStation(station, QStringLiteral("C3050"), road);
    if (HasFatalFailure())
        return;

    // The processor takes the bundle and files it as completed.
    const QString completed = RoadFixture::completedFolder();
    ASSERT_TRUE(spinUntil([&] { return bundlesIn(completed).size() == 1 || !bundlesIn(RoadFixture::failedFolder()).isEmpty(); }, 90000))
        << text(fixture.processorLog().right(6000));
    ASSERT_EQ(bundlesIn(completed).size(), 1) << "failed: " << text(bundlesIn(RoadFixture::failedFolder()).join(u' ')) << "\n"
                                              << text(fixture.processorLog().right(6000));
    EXPECT_TRUE(bundlesIn(RoadFixture::pendingFolder()).isEmpty());
    expectJobFile(QDir(completed).filePath(bundlesIn(completed).first()), QStringLiteral("C3050"), road);

    // The printer kept one 4x6 page at the output's resolution per marked photo, each sent with the
    // output's copies and paper.
    ASSERT_TRUE(fixture.cups().waitForDocuments(2));
    EXPECT_EQ(fixture.cups().receivedDocuments().size(), 2);
    for (const QString& document : fixture.cups().receivedDocuments())
        EXPECT_EQ(QImage(document).size(), QSize(RoadFixture::kPageWidth, RoadFixture::kPageHeight)) << text(document);
    const QList<RoadFixture::PrintJob> jobs = RoadFixture::printJobs();
    ASSERT_EQ(jobs.size(), 2);
    for (const RoadFixture::PrintJob& job : jobs) {
        EXPECT_EQ(job.copies, RoadFixture::kCopies) << job.id;
        EXPECT_EQ(job.media, RoadFixture::kPaperID) << job.id;
    }

    // The print-to-file set: one file per marked photo, named by the output's tokens (the photo's
    // name and the template's).
    QStringList expectedFiles;
    for (const QString& photo : road.marked)
        expectedFiles.append(QFileInfo(photo).completeBaseName() + u'_' + RoadFixture::kTemplateName + QStringLiteral(".jpg"));
    EXPECT_EQ(QDir(RoadFixture::printToFileFolder()).entryList(QDir::Files, QDir::Name), expectedFiles);

    // The job-record store lists the job and its imprints: the two files written (a print sent
    // straight to a CUPS queue leaves no imprint; prints through the print-center program do).
    EXPECT_EQ(RoadFixture::sqlite(QStringLiteral("SELECT code || '|' || pluCode FROM Job;")),
              QStringLiteral("C3050|") + RoadFixture::kPackagePLU);
    EXPECT_EQ(RoadFixture::sqlite(QStringLiteral("SELECT type || '|' || count(*) FROM Imprint GROUP BY type;")),
              QStringLiteral("printToFile|2"));
}
