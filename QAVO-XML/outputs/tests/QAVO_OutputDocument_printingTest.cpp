/*
 * Checks what deliverToPrinterDestination does with an image, from the copy count to the finished
 * print. Destinations with a queue go to a private CUPS scheduler, whose kept jobs and documents
 * are then inspected; the others become .qavoprintjob packages in a print center's pending folder.
 * Replies collects one outcome per delivery and is read straight after the call, so its list grows
 * over a test and its indexes follow the order of deliveries. Several tests also check that the
 * temporary image folder ends up empty, after failures as well as after prints.
 */
#include "QAVO_OutputDocument.h"

#include "MRVKLN_PrintPage.h"
#include "MRVKLN_PrintPage_DNP.h"
#include "MRVKLN_PropertyListText.h"
#include "OutputDeliveryTestSupport.h"
#include "QAVO.h"
#include "QAVO_DeliveryLedger.h"
#include "QAVO_Destination.h"
#include "QAVO_PrintCenterPath.h"
#include "dnp-photo.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "Fixtures.h"
#include "Paths.h"
#include "Plist.h"
#include "PrivateCups.h"
#include "RunProcess.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QStandardPaths>


#include <atomic>
#include <cmath>
#include <thread>

using namespace deliverytest;
using QavoTest::PrivateCups;

namespace {

// Type 1 makes a printer destination; which way it prints then depends on the keys in the values,
// such as queue, model or filepath.
std::shared_ptr<QAVO_Destination> printerDestination(const QVariantMap& values)
{
    return destinationOf(1, values);
}

// The attributes the scheduler keeps of its jobs on a queue: job id -> (copies, media).
QMap<int, std::pair<int, QString>> keptJobs(const QString& queue)
{
    // A QMap is sorted by its key, so first() on the result is the job with the lowest id.
    QMap<int, std::pair<int, QString>> found;
    for (const QavoTest::PrivateCups::KeptJob& job : QavoTest::PrivateCups::keptJobs(queue))
        found.insert(job.id, {job.copies, job.media});
    return found;
}

// One queue "Booth" that keeps the JPEGs it is sent.
QList<PrivateCups::Queue> boothPrinter()
{
    // The description normally passes PDF through without a filter. Swapping the type lets JPEG
    // data reach the queue unconverted, so a test can decode what arrived and compare it with the
    // image it sent.
    QByteArray ppd = PrivateCups::kPassThroughDescription;
    ppd.replace("application/pdf 0 -", "image/jpeg 0 -");
    return {{QStringLiteral("Booth"), QStringLiteral("Booth Printer"), QStringLiteral("Maker DS620"), ppd, true}};
}

QString settingsFile()
{
    // Tests read this file directly to prove that a setting reached the disk, not just the
    // settings held in memory.
    return QDir(Paths::userPreferences()).filePath(Paths::bundleIdentifier() + QStringLiteral(".plist"));
}

} // namespace

// Follows one print from the destination's settings to the scheduler, then the failures that must
// add no job. The stored queue name differs from the real one, so the printer has to be looked up
// first.
TEST(QAVO_OutputDocumentPrinting, CopiesOfThePackageQuantityPrintOnTheQueueFoundForTheStoredName)
{
    // The scheduler is declared first and lives to the end of the test, since each delivery and
    // keptJobs call below needs it running.
    PrivateCups cups(boothPrinter());
    ASSERT_TRUE(cups.isRunning()) << cups.failure().toStdString();

    Store store;
    Order order(store);
    order.package->quantity = 3;
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    output->setAllImagesPath(QStringLiteral("/photos/K5_0001.JPEG"));
    // Only print-quality is an ordinary print option here. The stored copy count of 9 must not win
    // over the count worked out from destination and package, and both it and the PMColorMode key
    // must turn up in the log.
    const QVariantMap stored{{QStringLiteral("print-quality"), QStringLiteral("5")},
                             {QStringLiteral("qavo_printCopies"), 9},
                             {QStringLiteral("com.apple.print.PrintSettings.PMColorMode"), 1}};
    const auto destination = printerDestination({{QStringLiteral("queue"), QStringLiteral("Booth___USB_1")},
                                                 {QStringLiteral("copies"), QStringLiteral("2")},
                                                 {QStringLiteral("paperID"), QStringLiteral("w288h432")},
                                                 {QStringLiteral("papersize"), QStringLiteral("4x6")},
                                                 {QStringLiteral("orientation"), QStringLiteral("0")},
                                                 {QStringLiteral("cupsPrinter"), MRVKLN_PropertyListText::asBase64EncodedString(stored)}});
    // 2 copies on the destination times a package quantity of 3 gives 6.
    EXPECT_EQ(output->copyCountForDestination(*destination), 6);
    const QImage image = QavoTest::fixtureImage({300, 200});

    CapturedStderr log;
    Replies replies;
    output->deliverToPrinterDestination(destination, image, replies.reply());
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_TRUE(replies.calls.first().first) << replies.calls.first().second.localizedDescription().toStdString();
    EXPECT_TRUE(log.text().contains(QStringLiteral("com.apple.print.PrintSettings.PMColorMode")));
    EXPECT_TRUE(log.text().contains(QStringLiteral("\"qavo_printCopies\"")));

    // The printer kept the JPEG as the run rendered it, and the scheduler the job's copies and paper.
    ASSERT_TRUE(cups.waitForDocuments(1));
    // Decoding the bytes as JPEG shows that no filter changed the format on the way, and the size
    // that the image was not scaled.
    const QImage printed = QImage::fromData(cups.documentBytes(0), "JPG");
    EXPECT_EQ(printed.size(), image.size());
    const auto jobs = keptJobs(QStringLiteral("Booth"));
    ASSERT_EQ(jobs.size(), 1);
    // The 6 is the computed count; a 9 here would mean the stored qavo_printCopies had got
    // through.
    EXPECT_EQ(jobs.first().first, 6);
    EXPECT_EQ(jobs.first().second, QStringLiteral("w288h432"));
    // No temporary image stays behind.
    EXPECT_TRUE(QDir(QAVO_OutputDocument::temporaryDirectoryURL().toLocalFile()).isEmpty());

    // The queue found for the stored name is noted in the settings file.
    EXPECT_TRUE(spinUntil([] {
        return Plist::readFile(settingsFile()).toMap().value(QStringLiteral("printerQueueTranslation")).toMap()
            == QVariantMap{{QStringLiteral("Booth___USB_1"), QStringLiteral("Booth")}};
    })) << settingsFile().toStdString();
    // Asked again with an empty second argument, the lookup still leads from the stored name to
    // Booth.
    EXPECT_EQ(QAVO_OutputDocument::printerForQueue(QStringLiteral("Booth___USB_1"), {})->queue, QStringLiteral("Booth"));

    // Without the photo nothing is printed, and the run hears so.
    const auto bare = QAVO_OutputDocument::make();
    // This document has a package but no photo path, so it must stop with its own error code
    // before a job is made.
    bare->setPackage(order.package);
    bare->deliverToPrinterDestination(destination, image, replies.reply());
    ASSERT_EQ(replies.calls.size(), 2);
    EXPECT_FALSE(replies.calls.last().first);
    EXPECT_TRUE(replies.calls.last().second.is(QStringLiteral("defaults"), -34));
    // A queue that no printer answers fails with the scheduler's refusal turned into ours.
    output->deliverToPrinterDestination(printerDestination({{QStringLiteral("queue"), QStringLiteral("Nowhere")}}), image,
                                        replies.reply());
    // The replies object is shared by all three deliveries, hence 3. The job count below stays at
    // 1, so neither failure left a job on the queue.
    ASSERT_EQ(replies.calls.size(), 3);
    EXPECT_TRUE(replies.calls.last().second.is(QStringLiteral("defaults"), -36));
    EXPECT_EQ(keptJobs(QStringLiteral("Booth")).size(), 1);

    // Two deliveries that find their printers at the same time keep both entries.
    std::thread one([] { QAVO_OutputDocument::printerForQueue(QStringLiteral("Booth___A"), {}); });
    // Both threads add an entry to the same stored dictionary. If reading, adding and writing back
    // were not done as one step, the later writer would drop the other's entry.
    std::thread two([] { QAVO_OutputDocument::printerForQueue(QStringLiteral("Booth___B"), {}); });
    one.join();
    two.join();
    const QVariantMap translation = Defaults::standard().dictionaryForKey(QStringLiteral("printerQueueTranslation"));
    EXPECT_EQ(translation.value(QStringLiteral("Booth___A")).toString(), QStringLiteral("Booth"));
    EXPECT_EQ(translation.value(QStringLiteral("Booth___B")).toString(), QStringLiteral("Booth"));
    // The three entries are Booth___USB_1 from the first delivery plus A and B; the failed queue
    // "Nowhere" was not recorded.
    EXPECT_EQ(translation.size(), 3);
    // The standard settings are shared by the whole process, so the translation is removed to keep
    // later tests from finding printers through it.
    Defaults::standard().setObject(QStringLiteral("printerQueueTranslation"), QVariant());
}

// A destination's stored settings travel in job bundles: they may say how the page is printed, not
// hold the job or act for the scheduler; and one print is at most 999 copies.
TEST(QAVO_OutputDocumentPrinting, StoredSettingsAreJobTemplateOptionsAndCopiesStayBelowAThousand)
{
    PrivateCups cups(boothPrinter());
    ASSERT_TRUE(cups.isRunning()) << cups.failure().toStdString();

    Store store;
    Order order(store);
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    output->setAllImagesPath(QStringLiteral("/photos/K5_0002.jpg"));
    // The first four keys control the job or speak to the server and must be dropped.
    // print-quality describes the page and must stay, which guards against throwing out all stored
    // settings.
    const QVariantMap stored{{QStringLiteral("job-hold-until"), QStringLiteral("indefinite")},
                             {QStringLiteral("job-priority"), QStringLiteral("100")},
                             {QStringLiteral("job-sheets"), QStringLiteral("standard,standard")},
                             {QStringLiteral("requesting-user-name"), QStringLiteral("root")},
                             {QStringLiteral("print-quality"), QStringLiteral("5")}};
    const QVariantMap values{{QStringLiteral("queue"), QStringLiteral("Booth")},
                             {QStringLiteral("copies"), QStringLiteral("2")},
                             {QStringLiteral("paperID"), QStringLiteral("w288h432")},
                             {QStringLiteral("orientation"), QStringLiteral("0")},
                             {QStringLiteral("cupsPrinter"), MRVKLN_PropertyListText::asBase64EncodedString(stored)}};
    const QImage image = QavoTest::fixtureImage({300, 200});

    // 2 copies of a package of 500: a thousand, refused before anything is written or printed.
    order.package->quantity = 500;
    // Collects the outcome of both deliveries, the refused one first and the printed one second.
    Replies replies;
    {
        // The inner scope ends this capture before the second one starts, so the log checked
        // further down holds only the second delivery.
        CapturedStderr log;
        output->deliverToPrinterDestination(printerDestination(values), image, replies.reply());
    }
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_FALSE(replies.calls.last().first);
    // The specific code matters: a failure for some other reason, such as a queue not found, would
    // not prove the copy limit.
    EXPECT_TRUE(replies.calls.last().second.is(QStringLiteral("QAVO_ERROR_Domain"), QAVO_Output::kTooManyCopiesError))
        << replies.calls.last().second.toLogString().toStdString();
    EXPECT_TRUE(keptJobs(QStringLiteral("Booth")).isEmpty());
    EXPECT_TRUE(QDir(QAVO_OutputDocument::temporaryDirectoryURL().toLocalFile()).isEmpty());

    // Two copies print; the job-control and server settings are left out, so the job is not held.
    order.package->quantity = 1;
    CapturedStderr log;
    output->deliverToPrinterDestination(printerDestination(values), image, replies.reply());
    ASSERT_EQ(replies.calls.size(), 2);
    EXPECT_TRUE(replies.calls.last().first) << replies.calls.last().second.localizedDescription().toStdString();
    // Dropped keys are logged in quotes, so the quoted name is searched for. The absence of
    // "print-quality" in the same form shows it was not dropped.
    for (const char* refused : {"job-hold-until", "job-priority", "job-sheets", "requesting-user-name"})
        EXPECT_TRUE(log.text().contains(QStringLiteral("\"%1\"").arg(QLatin1String(refused)))) << refused;
    EXPECT_FALSE(log.text().contains(QStringLiteral("\"print-quality\"")));
    ASSERT_TRUE(cups.waitForDocuments(1));
    const QList<PrivateCups::KeptJob> jobs = PrivateCups::keptJobs(QStringLiteral("Booth"));
    ASSERT_EQ(jobs.size(), 1);
    // In IPP, job state 4 is pending-held, which job-hold-until=indefinite would have caused had
    // it been passed on.
    EXPECT_NE(jobs.first().state, 4);   // not held
    EXPECT_EQ(jobs.first().copies, 2);
    // The range is 1 to 999, both ends included. These calls also show that the error pointer may
    // be null.
    EXPECT_TRUE(QAVO_Output::checkCopyCount(999, QStringLiteral("x"), nullptr));
    EXPECT_FALSE(QAVO_Output::checkCopyCount(1000, QStringLiteral("x"), nullptr));
    EXPECT_FALSE(QAVO_Output::checkCopyCount(0, QStringLiteral("x"), nullptr));
}

// Print centers pick up whatever lies in their pending folder, so a package must never be visible
// half written. A thread watches both folders during four deliveries, which cover the two forms of
// page description, a page taken from the job bundle and a refused path.
TEST(QAVO_OutputDocumentPrinting, PrintCenterPackagesAppearOnlyComplete)
{
    Store store;
    QTemporaryDir bundle;
    // The order's job gets a real bundle folder, because a destination's relative filepath is
    // looked up inside it.
    Order order(store, QUrl::fromLocalFile(bundle.path()));
    order.package->quantity = 2;
    order.package->setObject(QStringLiteral("Booth 4x6"), QStringLiteral("name"));
    QTemporaryDir first;
    QTemporaryDir second;
    // The two print centers are shared objects, so they are pointed at temporary folders before
    // anything is delivered. No delivery of this test may run before these two lines.
    QAVO_PrintCenterPath::qavoPrintCenter1().setURL(QUrl::fromLocalFile(first.path()));
    QAVO_PrintCenterPath::qavoPrintCenter2().setURL(QUrl::fromLocalFile(second.path()));
    const QString pendingFirst = QAVO_PrintCenterPath::qavoPrintCenter1().urlForJobsPending().toLocalFile();
    const QString pendingSecond = QAVO_PrintCenterPath::qavoPrintCenter2().urlForJobsPending().toLocalFile();
    ASSERT_TRUE(pendingFirst.endsWith(QStringLiteral("Jobs To Be Printed---NEW"))) << pendingFirst.toStdString();
    // Both pending folders exist before the watcher starts, so it lists real folders from its
    // first round on.
    QDir().mkpath(pendingFirst);
    QDir().mkpath(pendingSecond);

    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    // A PNG photo: the temporary image is asked for as PNG and written as JPEG, which is logged.
    output->setAllImagesPath(QStringLiteral("/photos/IMG_1.png"));
    const QImage image = QavoTest::fixtureImage({90, 60});

    // A watcher of both pending folders: every package it sees must already hold its Contents.
    std::atomic<bool> watching{true};
    // Written by the watcher and read by the test, and so atomic like the flag that stops the
    // loop.
    std::atomic<int> incomplete{0};
    std::thread watcher([&] {
        while (watching) {
            for (const QString& pending : {pendingFirst, pendingSecond}) {
                // QDir leaves out hidden entries unless asked for them, so only packages with a
                // visible name are counted.
                for (const QFileInfo& package : QDir(pending).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                    const QStringList contents = QDir(package.filePath() + QStringLiteral("/Contents")).entryList(QDir::Files);
                    // A complete package holds two files, the image and its page description. One
                    // or none means it was seen too early.
                    if (contents.size() != 2)
                        ++incomplete;
                }
            }
        }
    });

    Replies replies;
    CapturedStderr log;
    // DNP settings: the dictionary form.
    output->deliverToPrinterDestination(printerDestination({{QStringLiteral("printer"), QStringLiteral("3")},
                                                            {QStringLiteral("mediaType"), QStringLiteral("2")},
                                                            {QStringLiteral("cutInHalf"), QStringLiteral("1")},
                                                            {QStringLiteral("usePackageNameForDestinationLabel"), QStringLiteral("YES")},
                                                            {QStringLiteral("copies"), QStringLiteral("2")}}),
                                        image, replies.reply());
    // A page of the printer model: the archived form, into the second print center.
    output->deliverToPrinterDestination(printerDestination({{QStringLiteral("model"), QStringLiteral("DNP DS620")},
                                                            {QStringLiteral("papersize"), QStringLiteral("4 x 6")},
                                                            {QStringLiteral("printCenterIndex"), QStringLiteral("2")}}),
                                        image, replies.reply());
    // A page description in the bundle, and one that points out of it.
    ASSERT_TRUE(Plist::writeFile(bundle.filePath(QStringLiteral("page.plist")), QVariantMap{{QStringLiteral("custom"), 7}}, Plist::Format::Xml));
    output->deliverToPrinterDestination(printerDestination({{QStringLiteral("filepath"), QStringLiteral("page.plist")}}), image,
                                        replies.reply());
    output->deliverToPrinterDestination(printerDestination({{QStringLiteral("filepath"), QStringLiteral("../../etc/passwd")}}), image,
                                        replies.reply());
    // The watcher is stopped and joined before its count is read, so no round is still running
    // when the result is judged.
    watching = false;
    watcher.join();
    EXPECT_EQ(incomplete, 0);

    EXPECT_TRUE(log.text().contains(QStringLiteral("the input image dest was changed from"))) << log.text().toStdString();
    // The file name is built from the photo's full name, extension included, and the paper size,
    // here "IMG_1.png" and "4 x 6".
    EXPECT_TRUE(log.text().contains(QStringLiteral("/IMG_1.png_4 x 6_"))) << log.text().toStdString();
    ASSERT_EQ(replies.calls.size(), 4);
    // The first three deliveries succeed and the fourth, whose path climbs out of the bundle, is
    // refused. The reply order is the delivery order.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(replies.calls.at(i).first) << i << replies.calls.at(i).second.localizedDescription().toStdString();
    EXPECT_FALSE(replies.calls.at(3).first);
    EXPECT_TRUE(replies.calls.at(3).second.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kRefusedFolderError));

    const QFileInfoList firstPackages = QDir(pendingFirst).entryInfoList({QStringLiteral("*.qavoprintjob")}, QDir::Dirs, QDir::Time | QDir::Reversed);
    const QFileInfoList secondPackages = QDir(pendingSecond).entryInfoList({QStringLiteral("*.qavoprintjob")}, QDir::Dirs);
    // The first center holds the DNP settings and the bundle page, the second the page of the
    // printer model. The refused delivery left no package in either.
    ASSERT_EQ(firstPackages.size(), 2);
    ASSERT_EQ(secondPackages.size(), 1);

    // The dictionary form: <base>.plist with the seven keys, as plistutil reads it.
    QString dnpPlist;
    QString bundlePlist;
    for (const QFileInfo& package : firstPackages) {
        const QDir contents(package.filePath() + QStringLiteral("/Contents"));
        // completeBaseName cuts off only the last extension, so dots inside the name, as in
        // IMG_1.png, stay. Image and description must carry exactly this base name.
        const QString base = package.completeBaseName();
        EXPECT_TRUE(contents.exists(base + QStringLiteral(".jpg"))) << base.toStdString();
        EXPECT_FALSE(contents.exists(base + QStringLiteral(".printpage")));
        // The two packages are told apart by content rather than by order, as their time stamps
        // may be too close to sort by.
        const QVariantMap read = Plist::readFile(contents.filePath(base + QStringLiteral(".plist"))).toMap();
        (read.contains(QStringLiteral("custom")) ? bundlePlist : dnpPlist) = contents.filePath(base + QStringLiteral(".plist"));
    }
    ASSERT_FALSE(dnpPlist.isEmpty());
    ASSERT_FALSE(bundlePlist.isEmpty());
    // A page description from the bundle goes into the package with nothing added, not even the
    // copy count.
    EXPECT_EQ(Plist::readFile(bundlePlist).toMap(), (QVariantMap{{QStringLiteral("custom"), 7}}));
    const QString plistutil = QStandardPaths::findExecutable(QStringLiteral("plistutil"));
    ASSERT_FALSE(plistutil.isEmpty()) << "plistutil is not installed";
    // A separate tool reads the file, so a fault shared by our own writer and reader would not go
    // unnoticed.
    const QavoTest::ProcessResult converted = QavoTest::runProcess(plistutil, {QStringLiteral("-i"), dnpPlist, QStringLiteral("-f"), QStringLiteral("xml")});
    const QVariantMap dictionary = Plist::fromData(converted.standardOutput).toMap();
    // The keys of a QVariantMap come out sorted, which is why the expected list is alphabetical.
    EXPECT_EQ(dictionary.keys(), (QStringList{QStringLiteral("cutInHalf"), QStringLiteral("destinationLabel"), QStringLiteral("imageGravity"),
                                              QStringLiteral("inputImages"), QStringLiteral("mediaType"), QStringLiteral("printQuantity"),
                                              QStringLiteral("printer")}));
    // 2 copies on the destination times a package quantity of 2 gives 4.
    EXPECT_EQ(dictionary.value(QStringLiteral("printQuantity")).toInt(), 4);
    EXPECT_EQ(dictionary.value(QStringLiteral("printer")).toInt(), 3);
    EXPECT_EQ(dictionary.value(QStringLiteral("destinationLabel")).toString(), QStringLiteral("P1"));   // the PLU code before the name
    // The image is named without a folder, so the entry stays valid wherever the package is moved.
    EXPECT_EQ(dictionary.value(QStringLiteral("inputImages")).toList(),
              QVariantList{QVariant(QFileInfo(dnpPlist).completeBaseName() + QStringLiteral(".jpg"))});

    // The archived form reads back with the destination's paper and copies.
    const QFileInfo archived = secondPackages.first();
    const QString page = archived.filePath() + QStringLiteral("/Contents/") + archived.completeBaseName() + QStringLiteral(".printpage");
    Error error;
    const std::shared_ptr<MRVKLN_PrintPage> read = MRVKLN_PrintPage::unarchivedPage(readBytes(page), &error);
    ASSERT_TRUE(read) << error.localizedDescription().toStdString();
    // This destination sets no copies, which counts as 1, so the package quantity of 2 remains.
    EXPECT_EQ(read->copies(), 2);
    // The archive has to bring back the DNP class itself, chosen by the model "DNP DS620"; a plain
    // MRVKLN_PrintPage would give a null pointer here.
    const auto* dnp = dynamic_cast<const MRVKLN_PrintPage_DNP*>(read.get());
    ASSERT_TRUE(dnp);
    EXPECT_EQ(dnpNameForPrintSize(quint32(dnp->multicut())), QStringLiteral("4 x 6"));
    // The archived page must name the image inside the finished package. A path to the temporary
    // image would be dead by now, as that file is removed.
    EXPECT_EQ(read->inputImages().value(0).toLocalFile(),
              archived.filePath() + QStringLiteral("/Contents/") + archived.completeBaseName() + QStringLiteral(".jpg"));

    // Every handed-over print is on record, the refused one too (its image was written).
    const auto imprints = store.imprints();
    // One record per delivery, four in all, though only three packages exist.
    ASSERT_EQ(imprints.size(), 4);
    for (const auto& imprint : imprints) {
        EXPECT_EQ(imprint->type(), QStringLiteral("actualPrint"));
        EXPECT_EQ(imprint->pixelsWide(), 90);
    }
    EXPECT_TRUE(QDir(QAVO_OutputDocument::temporaryDirectoryURL().toLocalFile()).isEmpty());
}

// Copies come from stored settings as text or number and are multiplied by the package quantity, 5
// here. The result is either a count within the limit or a refusal; a bad value is not rounded or
// cut down to one that fits.
TEST(QAVO_OutputDocumentPrinting, CopiesThatCannotBePrintedFailTheDelivery)
{
    Store store;
    Order order(store);
    order.package->quantity = 5;
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    // An empty count means the value must be refused.
    struct Case { QVariant copies; std::optional<qint64> count; };
    // A missing, empty or "0" value counts as one copy and gives 5. 199 gives 995 and passes, 200
    // gives 1000 and does not. 2147483648 is one more than a 32-bit int holds and 1e20 is beyond
    // 64 bits, so a plain conversion would yield a wrong number instead of an error.
    const Case cases[] = {
        {QStringLiteral("2"), 10},   {QVariant(), 5},           {QStringLiteral("0"), 5},  {QStringLiteral(""), 5},
        {qint64(199), 995},          {QStringLiteral("200"), {}},   // a thousand prints
        {QStringLiteral("2147483648"), {}}, {QStringLiteral("1e20"), {}}, {1e20, {}}, {std::nan(""), {}},
        {QStringLiteral("-3"), {}},  {QStringLiteral("two"), {}},
    };
    for (const Case& c : cases) {
        QVariantMap values{{QStringLiteral("queue"), QStringLiteral("Booth")}};
        // An invalid QVariant leaves the key out altogether, which tests a missing setting rather
        // than an empty one.
        if (c.copies.isValid())
            values.insert(QStringLiteral("copies"), c.copies);
        const auto destination = printerDestination(values);
        Error error;
        EXPECT_EQ(output->copyCountForDestination(*destination, &error), c.count) << c.copies.toString().toStdString();
        // Error and count exclude each other: the error must be set when there is no count, and
        // must stay unset when there is one.
        EXPECT_EQ(error.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kCopiesRefusedError), !c.count.has_value())
            << c.copies.toString().toStdString();
    }
    // Such a delivery fails with the error and prints nothing.
    Replies replies;
    // No private scheduler is started in this test. The copies error, rather than the one for an
    // unknown queue, shows that the count is checked before a printer is looked for.
    output->deliverToPrinterDestination(printerDestination({{QStringLiteral("queue"), QStringLiteral("Booth")},
                                                            {QStringLiteral("copies"), QStringLiteral("2147483648")}}),
                                        QavoTest::fixtureImage({30, 20}), replies.reply());
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_FALSE(replies.calls.first().first);
    EXPECT_TRUE(replies.calls.first().second.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kCopiesRefusedError));
}

// A print leaves only with its intent noted in the job's ledger: one whose note cannot be written
// (the share with the job went away) is not sent, so that whoever processes the job next cannot
// send it a second time.
TEST(QAVO_OutputDocumentPrinting, APrintWhoseIntentCannotBeNotedIsNotSent)
{
    PrivateCups cups(boothPrinter());
    ASSERT_TRUE(cups.isRunning()) << cups.failure().toStdString();
    QTemporaryDir share;
    // The bundle sits one level down in the share, so renaming Pending takes the whole job away at
    // once, as a lost share would.
    const QString bundle = share.filePath(QStringLiteral("Pending/2026-12-18_11-36-48.524_A.qavojob"));
    ASSERT_TRUE(QDir().mkpath(bundle));

    Store store;
    Order order(store);
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    output->setAllImagesPath(QStringLiteral("/photos/K5_0001.JPEG"));
    // The ledger is opened while the bundle is still there. The share goes away only afterwards,
    // so it is the writing of the note that fails, not the setting up.
    output->setDeliveryLedger(QAVO_DeliveryLedger::forBundle(QUrl::fromLocalFile(bundle)).scoped(QStringLiteral("e0-o0-r0")));
    const auto destination = printerDestination({{QStringLiteral("queue"), QStringLiteral("Booth")}});
    const QImage image = QavoTest::fixtureImage({300, 200});

    CapturedStderr log;
    Replies replies;
    // From here the ledger's path leads nowhere, while printer, image and temporary folder are all
    // still usable. Nothing but the note can stop the print.
    ASSERT_TRUE(QDir().rename(share.filePath(QStringLiteral("Pending")), share.filePath(QStringLiteral("Pending.away"))));
    // The last argument is the number under which the ledger keeps this print, the same 0 that
    // intent and printJobName are asked for below.
    output->deliverToPrinterDestination(destination, image, replies.reply(), 0);
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_FALSE(replies.calls.first().first);
    EXPECT_TRUE(log.text().contains(QStringLiteral("is not sent: its note could not be written"))) << log.text().toStdString();
    // An empty queue is the point of the test: a failed reply alone would not show that the job
    // stayed unsent.
    EXPECT_TRUE(keptJobs(QStringLiteral("Booth")).isEmpty());
    EXPECT_TRUE(QDir(QAVO_OutputDocument::temporaryDirectoryURL().toLocalFile()).isEmpty());

    // Back again: noted, then sent under the name a relaunch asks for.
    ASSERT_TRUE(QDir().rename(share.filePath(QStringLiteral("Pending.away")), share.filePath(QStringLiteral("Pending"))));
    // The same document, destination and number are used again, so the failed attempt must not
    // have left a mark that blocks the retry.
    output->deliverToPrinterDestination(destination, image, replies.reply(), 0);
    ASSERT_EQ(replies.calls.size(), 2);
    EXPECT_TRUE(replies.calls.last().first) << replies.calls.last().second.localizedDescription().toStdString();
    // The noted intent is the print job's name, and that name can be worked out again from the
    // ledger. Someone who takes over the job can therefore ask the scheduler whether the print was
    // already sent.
    EXPECT_EQ(output->deliveryLedger().intent(0), output->deliveryLedger().printJobName(0));
    // Two attempts, one job: only the noted one reached the queue.
    EXPECT_EQ(keptJobs(QStringLiteral("Booth")).size(), 1);
}
