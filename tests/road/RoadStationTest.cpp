// The station's half of the road: a camera writes three photos into the hot folder while a sitting
// runs for a customer; the photos come in under the customer's name with their settings record and
// show in the browser; two are marked, the package goes into the cart and the register's release
// sends the order to the processor's pending folder as a job bundle.
#include "RoadChecks.h"
#include "RoadStation.h"

#include "ImageBrowserViewControllerQV.h"
#include "PackageFiles.h"
#include "QAVO_ImageURL.h"
#include "QAVO_JobFolders.h"

#include "Fixtures.h"
#include "SpinUntil.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

using namespace RoadTest;

namespace {

const QString kCustomer = QStringLiteral("C2041");
const QString kPLU = QStringLiteral("R4X6");

QStringList photosIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.JPG"), QStringLiteral("*.jpg")}, QDir::Files, QDir::Name);
}

QStringList bundlesIn(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.qavojob")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(RoadStation, FromTheCameraToThePendingFolder)
{
    ASSERT_TRUE(postest::addPackage(kPLU, QStringLiteral("Two Prints")));
    const QString hot = QavoTest::tempPath(QStringLiteral("road-station-hot"));
    const QString images = QavoTest::tempPath(QStringLiteral("road-station-images"));
    for (const QString& folder : {hot, images}) {
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    RoadStation station({hot, images, kPLU, /*templateFile=*/{}, /*shoppingCart=*/true});
    ASSERT_TRUE(station.startSitting(kCustomer)) << station.failure().toStdString();

    QString why;
    const std::unique_ptr<QProcess> camera = startCameraWriter(hot, {}, &why);
    ASSERT_TRUE(camera) << why.toStdString();
    ASSERT_TRUE(spinUntil([&] { return camera->state() == QProcess::NotRunning; }, 60000));
    ASSERT_EQ(camera->exitCode(), 0) << camera->readAllStandardError().constData();

    // Taken in under the customer's name, oldest first, and gone from the hot folder.
    const QString sitting = station.sittingFolder();
    ASSERT_TRUE(spinUntil([&] { return photosIn(sitting).size() == 3; }, 30000)) << photosIn(sitting).join(u' ').toStdString();
    const QStringList names = photosIn(sitting);
    for (const QString& name : names)
        EXPECT_TRUE(name.startsWith(kCustomer + u'_') && name.endsWith(QStringLiteral(".JPG"))) << name.toStdString();
    EXPECT_TRUE(spinUntil([&] { return photosIn(hot).isEmpty(); }, 10000)) << photosIn(hot).join(u' ').toStdString();
    // Each carries its settings record, read by an independent tool.
    for (const QString& name : names) {
        const QString record = settingsRecordByExiv2(QDir(sitting).filePath(name), &why);
        EXPECT_TRUE(record.contains(QStringLiteral("<key>rotation</key>"))) << name.toStdString() << ": " << why.toStdString()
                                                                            << record.toStdString();
    }

    // The browser shows the three with their thumbnails.
    ASSERT_TRUE(station.waitForPhotosWithThumbnails(3, 30000)) << station.failure().toStdString();
    QStringList shown;
    for (QAVO_ImageURL* item : station.photos())
        shown.append(item->URL().fileName());
    EXPECT_EQ(shown, names);

    // Two marked, the package into the cart, the register releases the order.
    station.markPhotos({0, 2});
    ASSERT_TRUE(station.pressPackageButton(1, 20000)) << station.failure().toStdString();
    const QString pending = QAVO_JobFolders::QAVOVantorel().urlForJobsPending().toLocalFile();
    EXPECT_TRUE(bundlesIn(pending).isEmpty());
    ASSERT_TRUE(station.checkOut(kCustomer, 20000)) << station.failure().toStdString();
    ASSERT_TRUE(spinUntil([&] { return bundlesIn(pending).size() == 1; }, 10000)) << bundlesIn(pending).join(u' ').toStdString();

    // The job file names the package and the two marked photos, which the bundle carries.
    const QString bundle = QDir(pending).filePath(bundlesIn(pending).first());
    const QString job = QDir(bundle).filePath(QStringLiteral("job.xml"));
    EXPECT_EQ(xpath(job, QStringLiteral("string(//package/@plucode)"), &why), kPLU) << why.toStdString();
    EXPECT_EQ(photosIn(QDir(bundle).filePath(QStringLiteral("Images"))), (QStringList{names[0], names[2]}));
}
