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

std::string stationText(const QString& value)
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
    settings.templateFile = RoadFixture::previewTemplateFile();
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
    ASSERT_TRUE(station.failure().isEmpty()) << stationText(station.failure());   // the template picked in the list
    ASSERT_TRUE(station.startSitting(customer)) << stationText(station.failure());
    QString why;
    const std::unique_ptr<QProcess> camera = QavoRoad::startCameraWriter(station.hotFolder(), {}, &why);
    ASSERT_TRUE(camera) << stationText(why);
    ASSERT_TRUE(spinUntil([&] { return camera->state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(camera->exitCode(), 0) << camera->readAllStandardError().constData();

    // Taken in under the customer's name and gone from the hot folder.
    const QString sitting = station.sittingFolder();
    ASSERT_TRUE(spinUntil([&] { return photosIn(sitting).size() == 3; }, 30000)) << stationText(photosIn(sitting).join(u' '));
    road.photos = photosIn(sitting);
    for (const QString& name : road.photos)
        EXPECT_TRUE(name.startsWith(customer + u'_') && name.endsWith(QStringLiteral(".JPG"))) << stationText(name);
    EXPECT_TRUE(spinUntil([&] { return photosIn(station.hotFolder()).isEmpty(); }, 10000)) << stationText(photosIn(station.hotFolder()).join(u' '));
    // Each carries its settings record, as an outside tool reads it.
    for (const QString& name : road.photos) {
        const QString record = QavoRoad::settingsRecordByExiv2(QDir(sitting).filePath(name), &why);
        EXPECT_TRUE(record.contains(QStringLiteral("<key>rotation</key>"))) << stationText(name) << ": " << stationText(why) << stationText(record);
    }

    // The browser shows the three with their thumbnails, in the order they came.
    ASSERT_TRUE(station.waitForPhotosWithThumbnails(3, 30000)) << stationText(station.failure());
    QStringList shown;
    for (QAVO_ImageURL* item : station.photos())
        shown.append(item->URL().fileName());
    EXPECT_EQ(shown, road.photos);

    // Two marked, the package into the cart, the register releases the order.
    station.markPhotos({0, 2});
    road.marked = QStringList{road.photos[0], road.photos[2]};
    ASSERT_TRUE(station.pressPackageButton(1, 20000)) << stationText(station.failure());
    ASSERT_TRUE(station.checkOut(customer, 20000)) << stationText(station.failure());
}

// The job file, read by xmllint: the customer, the package and the two marked photos.
void expectJobFile(const QString& bundle, const QString& customer, const StationRoad& road)
{
    const RoadFixture::JobFileFacts facts = RoadFixture::readJobFile(bundle);
    ASSERT_TRUE(facts.wellFormed) << stationText(facts.problem);
    EXPECT_EQ(facts.code, customer);
    EXPECT_EQ(facts.package, RoadFixture::kPackagePLU);
    QStringList names;
    for (const QString& path : facts.photos)
        names.append(QFileInfo(path).fileName());
    EXPECT_EQ(names, road.marked);
}

// What is wrong with a printed starter page, or nothing: a white page, the customer's name in its
// frame and the photo once in its slot. The camera's photo ramps its red across and its green down,
// so a photo drawn twice, shifted or through a second page breaks the ramps in the slot.
QString starterPageFaults(const QImage& printed)
{
    if (printed.size() != QSize(RoadFixture::kPageWidth, RoadFixture::kPageHeight))
        return QStringLiteral("a page of %1 x %2").arg(printed.width()).arg(printed.height());
    const QImage page = printed.convertToFormat(QImage::Format_RGB32);
    const auto white = [](QRgb pixel) { return qRed(pixel) >= 230 && qGreen(pixel) >= 230 && qBlue(pixel) >= 230; };
    const int w = page.width(), h = page.height();
    // The page's frame of the template: the name at (30, 40, w - 60, 120), the photo at (30, 200, w - 60, h - 230).
    const QRect name(30, 40, w - 60, 120), slot(30, 200, w - 60, h - 230);
    QStringList faults;
    int dark = 0;
    for (int y = 0; y < h; y += 2) {
        for (int x = 0; x < w; x += 2) {
            const QRgb pixel = page.pixel(x, y);
            if (name.contains(x, y)) {
                dark += qGray(pixel) < 96;
                continue;
            }
            // Off the name and the slot (with a margin for the JPEG's ringing) the page is white.
            if (!slot.adjusted(-4, -4, 4, 4).contains(x, y) && !name.adjusted(-4, -4, 4, 4).contains(x, y) && !white(pixel)) {
                faults.append(QStringLiteral("not white off the name and the photo at (%1, %2)").arg(x).arg(y));
                y = h;
                break;
            }
        }
    }
    if (dark < 100)
        faults.append(QStringLiteral("no name in its frame (%1 dark pixels)").arg(dark));
    // The photo reaches every corner of its slot.
    for (const QPoint& corner : {slot.topLeft(), slot.topRight(), slot.bottomLeft(), slot.bottomRight()}) {
        const QPoint inside = corner + QPoint(corner.x() == slot.left() ? 4 : -4, corner.y() == slot.top() ? 4 : -4);
        if (white(page.pixel(inside)))
            faults.append(QStringLiteral("white in the photo's slot at (%1, %2)").arg(inside.x()).arg(inside.y()));
    }
    // Down the middle of the slot one of the photo's ramps (red or green: a landscape photo is turned
    // to fit the portrait slot) runs once from one end to the other. The last rows are left out: the
    // photo's fine detail wraps its red at the far edge.
    QList<int> reds, greens;
    for (int y = slot.top() + 10; y <= slot.bottom() - 30; y += 20) {
        int red = 0, green = 0;
        for (int x = w / 2 - 40; x < w / 2 + 40; ++x) {
            red += qRed(page.pixel(x, y));
            green += qGreen(page.pixel(x, y));
        }
        reds.append(red / 80);
        greens.append(green / 80);
    }
    const auto runsOnce = [](const QList<int>& ramp) {
        bool rising = true, falling = true;
        for (qsizetype i = 1; i < ramp.size(); ++i) {
            rising = rising && ramp[i] + 12 >= ramp[i - 1];
            falling = falling && ramp[i] <= ramp[i - 1] + 12;
        }
        return (rising || falling) && qAbs(ramp.last() - ramp.first()) >= 150;
    };
    if (!runsOnce(reds) && !runsOnce(greens)) {
        const auto list = [](const QList<int>& values) {
            QStringList texts;
            for (int value : values)
                texts.append(QString::number(value));
            return texts.join(u' ');
        };
        faults.append(QStringLiteral("the photo does not run once down its slot (red %1; green %2)").arg(list(reds), list(greens)));
    }
    return faults.join(QStringLiteral("; "));
}

} // namespace

TEST(RoadStation, FromTheCameraToThePendingFolder)
{
    RoadFixture fixture;   // the data tree only: no processor takes the bundle away
    ASSERT_TRUE(fixture.failure().isEmpty()) << stationText(fixture.failure());
    RoadStation station(stationSettings());
    const QString pending = RoadFixture::pendingFolder();
    EXPECT_EQ(QDir(QAVO_JobFolders::QAVOVantorel().urlForJobsPending().toLocalFile()).canonicalPath(), QDir(pending).canonicalPath());

    StationRoad road;
    runStation(station, QStringLiteral("C2041"), road);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(spinUntil([&] { return bundlesIn(pending).size() == 1; }, 10000)) << stationText(bundlesIn(pending).join(u' '));
    expectJobFile(QDir(pending).filePath(bundlesIn(pending).first()), QStringLiteral("C2041"), road);
}

TEST(Road, FromTheCameraToThePrinter)
{
    RoadFixture fixture;
    ASSERT_TRUE(fixture.failure().isEmpty()) << stationText(fixture.failure());
    ASSERT_TRUE(fixture.startProcessor()) << stationText(fixture.failure());
    RoadStation station(stationSettings());

    StationRoad road;
    runStation(station, QStringLiteral("C3050"), road);
    if (HasFatalFailure())
        return;

    // The processor takes the bundle and files it as completed.
    const QString completed = RoadFixture::completedFolder();
    ASSERT_TRUE(spinUntil([&] { return bundlesIn(completed).size() == 1 || !bundlesIn(RoadFixture::failedFolder()).isEmpty(); }, 90000))
        << stationText(fixture.processorLog().right(6000));
    ASSERT_EQ(bundlesIn(completed).size(), 1) << "failed: " << stationText(bundlesIn(RoadFixture::failedFolder()).join(u' ')) << "\n"
                                              << stationText(fixture.processorLog().right(6000));
    EXPECT_TRUE(bundlesIn(RoadFixture::pendingFolder()).isEmpty());
    expectJobFile(QDir(completed).filePath(bundlesIn(completed).first()), QStringLiteral("C3050"), road);

    // The printer kept one 4x6 page at the output's resolution per marked photo, each sent with the
    // output's copies and paper.
    ASSERT_TRUE(fixture.cups().waitForDocuments(2));
    EXPECT_EQ(fixture.cups().receivedDocuments().size(), 2);
    for (const QString& document : fixture.cups().receivedDocuments())
        EXPECT_EQ(stationText(starterPageFaults(QImage(document))), "") << stationText(document);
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
    // Each shows the photo once in its slot and the name once, on a white page.
    for (const QString& file : expectedFiles) {
        const QString path = QDir(RoadFixture::printToFileFolder()).filePath(file);
        EXPECT_EQ(stationText(starterPageFaults(QImage(path))), "") << stationText(path);
    }

    // The job-record store lists the job and its imprints: the two files written (a print sent
    // straight to a CUPS queue leaves no imprint; prints through the print-center program do).
    EXPECT_EQ(RoadFixture::sqlite(QStringLiteral("SELECT code || '|' || pluCode FROM Job;")),
              QStringLiteral("C3050|") + RoadFixture::kPackagePLU);
    EXPECT_EQ(RoadFixture::sqlite(QStringLiteral("SELECT type || '|' || count(*) FROM Imprint GROUP BY type;")),
              QStringLiteral("printToFile|2"));
}
