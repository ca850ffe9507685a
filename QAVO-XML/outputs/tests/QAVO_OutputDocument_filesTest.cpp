/*
 * Checks how an output document delivers to file destinations, whether these name a print-to-file
 * set or give a plain path. Each test ties an output to an order's package, describes destinations
 * as key and value maps, and gathers the answers in a list whose order is the order of the
 * deliveries. Three ways in are used: a full run that renders from a template, a delivery of an
 * image handed in ready made, and a copy of the source file that renders nothing. The folder's
 * files, and in several tests the store's imprints, then show what really happened. Defaults and
 * the movie script are shared by the whole process, so the tests that change them put them back at
 * their end.
 */
#include "QAVO_OutputDocument.h"

#include "OutputDeliveryTestSupport.h"
#include "OutputXmlTestSupport.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_PrintToFileSet.h"

#include "CapturedStderr.h"
#include "Defaults.h"
#include "Fixtures.h"
#include "Plist.h"
#include "RunProcess.h"
#include "SpinUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QStandardPaths>

using namespace deliverytest;

namespace {

// Kind 0 marks a file destination; a test that needs a printer one changes the kind afterwards.
std::shared_ptr<QAVO_Destination> fileDestination(const QVariantMap& values)
{
    return destinationOf(0, values);
}

// Writes a template with a layout size and no layers, which is enough to render a 120 by 90 image.
// The path is returned so that the call can stand inside another expression, and its base name
// later turns up in the delivered file's name.
QString templateFile(const QString& path)
{
    writeBytes(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"QAVO_Template\" version=\"1.0\">"
                     "<layout size=\"{120, 90}\"></layout></data>\n");
    return path;
}

} // namespace

// Follows a delivery from the output's XML through rendering to the file, the metadata inside it
// and the imprint in the store.
TEST(QAVO_OutputDocumentFiles, RenderedImageLandsInTheUploadSetWithItsCommentAndRecord)
{
    Store store;
    Order order(store);
    QTemporaryDir work;
    const QString photo = work.filePath(QStringLiteral("photos/K4711_0003.jpg"));
    QDir().mkpath(QFileInfo(photo).path());
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {120, 90}));
    // An output names its templates where outside data may lead: here in the data tree.
    const QString frame = templateFile(QDir(dataFolder(QStringLiteral("templates"))).filePath(QStringLiteral("Frame 4x6.xml")));
    const QString folder = dataFolder(QStringLiteral("upload"));

    // The set is not handed to the output. The destination below finds it by the name "Path 1", so
    // what is changed through this object has to reach the stored set.
    QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(QStringLiteral("Path 1"));
    ASSERT_FALSE(set.isNull());
    set.setURL(QUrl::fromLocalFile(folder));
    // This format joins the base names of photo and template with an underscore: K4711_0003.jpg
    // and "Frame 4x6.xml" give "K4711_0003_Frame 4x6.jpg".
    set.setNameFormat(QStringLiteral("Image + Template"));
    set.setUploadFolder(QStringLiteral("fyp"));
    set.setFileFormat(QStringLiteral("public.jpeg"));
    // With overwriting off, the second run at the end has to add a file instead of replacing the
    // first.
    set.setOverwriteExisting(false);

    // The template's id "layout1" is also the name of the node element beside it, so the two have
    // to be changed together. The destination carries no folder, just the name of the set.
    const auto output = QAVO_OutputDocument::withNode(
        outputtest::element(QStringLiteral("<output size=\"{120, 90}\" name=\"Web\">"
                                           "<template id=\"layout1\"><filepath>%1</filepath></template>"
                                           "<layout1 type=\"node\"/>"
                                           "<destination type=\"filepath\"><itempath>Path 1</itempath></destination>"
                                           "</output>")
                                .arg(frame)),
        order.package);
    ASSERT_TRUE(output);
    output->setAllImagesPath(photo);
    // The group is set after the output was built, yet it is expected in the written file, so the
    // delivery has to read the job when it runs and not when the output is made.
    order.job->group = QStringLiteral("G7");
    order.job->members = {QStringLiteral("K4711"), QStringLiteral("K4712")};

    Replies replies;
    output->processToCompletion(replies.reply());
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_TRUE(replies.calls.first().first) << replies.calls.first().second.localizedDescription().toStdString();
    EXPECT_EQ(visibleFiles(folder), QStringList{QStringLiteral("K4711_0003_Frame 4x6.jpg")});

    const QString written = QDir(folder).filePath(QStringLiteral("K4711_0003_Frame 4x6.jpg"));
    const QString exiv2 = QStandardPaths::findExecutable(QStringLiteral("exiv2"));
    // The metadata is read back with an outside tool, so the check does not lean on the code that
    // wrote it. Without exiv2 installed the test fails here instead of passing unchecked.
    ASSERT_FALSE(exiv2.isEmpty()) << "exiv2 is not installed";
    const QavoTest::ProcessResult shown = QavoTest::runProcess(exiv2, {QStringLiteral("-pa"), written});
    const QString metadata = QString::fromUtf8(shown.standardOutput);
    // Single fragments are looked for, which leaves the order of the entries and any further keys
    // free to change.
    EXPECT_TRUE(metadata.contains(QStringLiteral("uploadInfo"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("<string>fyp</string>"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("<string>G7</string>"))) << metadata.toStdString();
    EXPECT_TRUE(metadata.contains(QStringLiteral("QAVO-XML v1.0"))) << metadata.toStdString();

    const auto imprints = store.imprints();
    ASSERT_EQ(imprints.size(), 1);
    // This delivery through a set with an upload folder is recorded as "forWeb", while the plain
    // folder deliveries in the next test are recorded as "printToFile". The pixel size is that of
    // the output, 120 by 90.
    EXPECT_EQ(imprints.first()->type(), QStringLiteral("forWeb"));
    EXPECT_EQ(imprints.first()->pixelsWide(), 120);
    EXPECT_EQ(imprints.first()->pixelsHigh(), 90);
    ASSERT_TRUE(imprints.first()->job());
    EXPECT_EQ(imprints.first()->job()->objectID(), store.jobID);

    // A second delivery does not overwrite: the writer takes the next free name.
    output->processToCompletion(replies.reply());
    EXPECT_EQ(visibleFiles(folder).size(), 2);
}

// The deliveries share one reply list, so an index names a delivery: 0 is the plain write, 1 the
// refused folder, 2 the unrecorded template picture, 3 the run without an image.
TEST(QAVO_OutputDocumentFiles, PlainDestinationsWriteWhereTheyPointOrFail)
{
    Store store;
    Order order(store);
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    // The test does not create this photo. The image is handed in ready made, and the path
    // supplies the start of the file name.
    output->setAllImagesPath(QStringLiteral("/photos/K1_0001.jpg"));
    const QImage image = QavoTest::fixtureImage({64, 48});
    // The folder lies in the data tree, where deliveries may write; the temporary folder below
    // lies outside it and is the one to be refused.
    const QString folder = dataFolder(QStringLiteral("plain"));
    QTemporaryDir outside;

    Replies replies;
    output->deliverToFileDestination(fileDestination({{QStringLiteral("filepath"), folder}}), image, Error(), replies.reply());
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_TRUE(replies.calls.at(0).first) << replies.calls.at(0).second.localizedDescription().toStdString();
    ASSERT_EQ(visibleFiles(folder).size(), 1);
    // Just the start of the name is checked, because what follows the underscore is not fixed by
    // this test.
    EXPECT_TRUE(visibleFiles(folder).first().startsWith(QStringLiteral("K1_0001_")));

    {
        CapturedStderr log;
        // Outside the allowed folders: refused, nothing written there.
        output->deliverToFileDestination(fileDestination({{QStringLiteral("filepath"), outside.path()}}), image, Error(),
                                         replies.reply());
        // The keyed template picture was never recorded.
        output->deliverToFileDestination(fileDestination({{QStringLiteral("filepath"), folder},
                                                          {QStringLiteral("saveCKTemplateAsIs"), QStringLiteral("YES")}}),
                                         image, Error(), replies.reply());
        // No image at all: the run's error is the answer.
        output->deliverToFileDestination(fileDestination({{QStringLiteral("filepath"), folder}}), QImage(),
                                         Error(QStringLiteral("run"), 9, QStringLiteral("no render")), replies.reply());
    }
    // Each refused or failed delivery still answers exactly once, which makes one success and
    // three failures so far.
    ASSERT_EQ(replies.calls.size(), 4);
    EXPECT_FALSE(replies.calls.at(1).first);
    EXPECT_TRUE(replies.calls.at(1).second.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kRefusedFolderError));
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
    EXPECT_FALSE(replies.calls.at(2).first);
    EXPECT_TRUE(replies.calls.at(2).second.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kNoOutputImageError));
    EXPECT_EQ(replies.calls.at(2).second.localizedDescription(), QStringLiteral("Failed to get output image for saveCKTemplateAsIs!"));
    // The run's own error has to come through with its domain and code unchanged, not wrapped in
    // one of the output's errors.
    EXPECT_TRUE(replies.calls.at(3).second.is(QStringLiteral("run"), 9));
    // Still the one file from the first delivery: the failed ones left nothing behind in the
    // allowed folder.
    EXPECT_EQ(visibleFiles(folder).size(), 1);

    // Without a recorded alpha-only picture the print-to-file image is written.
    output->deliverToFileDestination(fileDestination({{QStringLiteral("filepath"), folder},
                                                      {QStringLiteral("savealphachannel"), QStringLiteral("YES")}}),
                                     image, Error(), replies.reply());
    // This differs from saveCKTemplateAsIs above: a missing alpha-only picture falls back to the
    // image handed in, while a missing template picture fails the delivery.
    EXPECT_TRUE(replies.calls.last().first);
    EXPECT_EQ(visibleFiles(folder).size(), 2);

    const auto imprints = store.imprints();
    // Five deliveries were made and two succeeded, so there are two imprints; a failed delivery
    // must not leave a record.
    ASSERT_EQ(imprints.size(), 2);
    EXPECT_EQ(imprints.first()->type(), QStringLiteral("printToFile"));
}

// A destination naming a print-to-file set that does not exist fails its delivery with that reason:
// taken as a plain destination it wrote into the fallback folder and the job was filed as completed.
TEST(QAVO_OutputDocumentFiles, ADestinationNamingAMissingSetFailsItsDelivery)
{
    Store store;
    Order order(store);
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    QTemporaryDir work;
    const QString photo = work.filePath(QStringLiteral("K1_0001.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {64, 48}));
    output->setAllImagesPath(photo);
    const QString fallback = dataFolder(QStringLiteral("fallback"));
    // The fallback points at an empty folder the test can look into, so a file that strays there
    // is noticed.
    Defaults::standard().setURL(QStringLiteral("qavoFolderFallbackOutputPath"), QUrl::fromLocalFile(fallback));
    // Guards the premise: if a set of this name existed, the deliveries below would prove nothing.
    ASSERT_TRUE(QAVO_PrintToFileSet::folderSetWithName(QStringLiteral("No Such Set")).isNull());

    Replies replies;
    CapturedStderr log;
    // "NO" would write the image handed in and "YES" would copy the photo, so both ways have to
    // stop at the missing set. The photo is a real file, so a missing source cannot be the cause
    // of the failure.
    for (const char* saveOriginal : {"NO", "YES"}) {
        output->deliverToFileDestination(fileDestination({{QStringLiteral("itempath"), QStringLiteral("No Such Set")},
                                                          {QStringLiteral("saveoriginalfileasis"), QString::fromLatin1(saveOriginal)}}),
                                         QavoTest::fixtureImage({64, 48}), Error(), replies.reply());
    }
    ASSERT_EQ(replies.calls.size(), 2);
    for (const auto& [ok, error] : replies.calls) {
        EXPECT_FALSE(ok);
        EXPECT_TRUE(error.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kMissingPrintToFileSetError)) << error.toLogString().toStdString();
        // The message has to carry the name of the set, as the error code alone does not say which
        // one is missing.
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("No Such Set"))) << error.toLogString().toStdString();
    }
    // Neither a file in the fallback folder nor an imprint may exist, or the job would look
    // delivered.
    EXPECT_TRUE(visibleFiles(fallback).isEmpty());
    EXPECT_TRUE(store.imprints().isEmpty());
    Defaults::standard().removeObjectForKey(QStringLiteral("qavoFolderFallbackOutputPath"));
}

// A destination that is not served gets no reply at all, neither success nor failure. A caller
// that counts replies must not wait for one from it.
TEST(QAVO_OutputDocumentFiles, OriginalsAreCopiedOnlyForDestinationsThatSaveThem)
{
    Store store;
    Order order(store);
    QTemporaryDir work;
    const QString photo = work.filePath(QStringLiteral("K2_0001.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {40, 30}));
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    output->setAllImagesPath(photo);
    const QString folder = dataFolder(QStringLiteral("originals"));

    Replies replies;
    // A printer destination, or a file destination that renders, is not served and hears nothing.
    auto printer = fileDestination({{QStringLiteral("filepath"), folder}});
    // Kind 1 turns the file destination into a printer one.
    printer->setKind(1);
    output->processSaveOriginalDestination(printer, replies.reply());
    output->processSaveOriginalDestination(fileDestination({{QStringLiteral("filepath"), folder}}), replies.reply());
    EXPECT_TRUE(replies.calls.isEmpty());

    output->processSaveOriginalDestination(
        fileDestination({{QStringLiteral("filepath"), folder}, {QStringLiteral("saveoriginalfileasis"), QStringLiteral("YES")}}),
        replies.reply());
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_TRUE(replies.calls.first().first) << replies.calls.first().second.localizedDescription().toStdString();
    ASSERT_EQ(visibleFiles(folder).size(), 1);
    // The size of 40 by 30 is that of the photo on disk. No template or image was given to this
    // output, so the file can only be a copy of the source.
    EXPECT_EQ(QImage(QDir(folder).filePath(visibleFiles(folder).first())).size(), QSize(40, 30));
    ASSERT_EQ(store.imprints().size(), 1);
    EXPECT_EQ(store.imprints().first()->type(), QStringLiteral("printToFile"));
}

// The movie script may fail or hang; either way the movie itself is delivered, beside its photo.
// A script that ends well has its film delivered instead.
TEST(QAVO_OutputDocumentFiles, MovieScriptThatFailsOrHangsLeavesTheOriginalMovie)
{
    Store store;
    Order order(store);
    QTemporaryDir work;
    const QString photo = work.filePath(QStringLiteral("K3_0001.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {40, 30}));
    const QString movie = work.filePath(QStringLiteral("K3_0001.mov"));
    // The content need not be a playable movie. It is plain text, so the delivered bytes can be
    // told apart from the script's "film".
    ASSERT_TRUE(writeBytes(movie, "original movie bytes"));
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    output->setAllImagesPath(photo);
    // The script is run for movies while this preference is on.
    Defaults::standard().setBool(QStringLiteral("prefPostProcessAnyEncounteredMovieFiles"), true);

    // Each case pairs a script and its time limit with the log text to look for and the bytes that
    // must arrive in the folder.
    struct Case { const char* name; QByteArray script; std::chrono::milliseconds timeout; const char* logged; QByteArray delivered; };
    // The failing script exits at once with status 1. The hanging one sleeps 60 seconds against a
    // limit of 300 ms and so has to be killed. The working one walks its arguments to --outputFile
    // and writes "film" to the path that follows, so it depends on that option being passed.
    const Case cases[] = {
        {"fails", "#!/bin/sh\nexit 1\n", std::chrono::seconds(60), "ended with status 1", "original movie bytes"},
        {"hangs", "#!/bin/sh\nsleep 60\n", std::chrono::milliseconds(300), "was killed after 300 ms", "original movie bytes"},
        {"works",
         "#!/bin/sh\nwhile [ $# -gt 0 ]; do if [ \"$1\" = --outputFile ]; then out=\"$2\"; fi; shift; done\nprintf film > \"$out\"\n",
         std::chrono::seconds(60), "", "film"},
    };
    for (const Case& c : cases) {
        const QString script = work.filePath(QStringLiteral("%1/thePlenwick.sh").arg(QLatin1String(c.name)));
        ASSERT_TRUE(writeBytes(script, c.script));
        // A freshly written file is not executable, and without this permission each case would
        // fail to start instead of ending in its own way.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QAVO_OutputDocument::setMovieScript(script, c.timeout);
        // A folder for each case keeps the count of files below free of what earlier cases
        // delivered.
        const QString folder = dataFolder(QLatin1String(c.name));

        CapturedStderr log;
        Replies replies;
        const auto started = std::chrono::steady_clock::now();
        output->processSaveOriginalDestination(
            fileDestination({{QStringLiteral("filepath"), folder}, {QStringLiteral("saveoriginalfileasis"), QStringLiteral("YES")}}),
            QUrl::fromLocalFile(movie), replies.reply());
        // The bound of 30 seconds is half the script's sleep of 60, so the hanging case passes
        // only if the wait was cut short.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << c.name;
        ASSERT_EQ(replies.calls.size(), 1) << c.name;
        // Success is expected in all three cases: a script that fails costs the processed film,
        // not the delivery.
        EXPECT_TRUE(replies.calls.first().first) << c.name << replies.calls.first().second.localizedDescription().toStdString();
        EXPECT_TRUE(log.text().contains(QLatin1String(c.logged))) << c.name << log.text().toStdString();
        const QStringList files = visibleFiles(folder);
        // One request delivers two files, the movie and its photo.
        ASSERT_EQ(files.size(), 2) << c.name << files.join(u',').toStdString();
        // The movie under the output name without extension, the photo with it.
        const QString movieCopy = files.at(0).endsWith(QStringLiteral(".jpg")) ? files.at(1) : files.at(0);
        EXPECT_EQ(readBytes(QDir(folder).filePath(movieCopy)), c.delivered) << c.name;
        // The photo's name is the movie's name plus ".jpg", so a movie written as X must have
        // X.jpg beside it.
        EXPECT_TRUE(files.contains(movieCopy + QStringLiteral(".jpg")));
    }
    // The script's films do not stay in the temporary folder.
    EXPECT_TRUE(QDir(QAVO::temporaryDirectory().toLocalFile()).entryList({QStringLiteral("*.mp4")}, QDir::Files).isEmpty());
    // The script and the preference outlive this test, so both are cleared for the tests that run
    // after it.
    QAVO_OutputDocument::setMovieScript(QString());
    Defaults::standard().setObject(QStringLiteral("prefPostProcessAnyEncounteredMovieFiles"), QVariant());
}

// Print-to-file folders are written by others too: a link planted at the name a delivery writes is
// replaced by the file, never written through; a link planted at a sub-folder's name fails the
// delivery before anything is made there.
TEST(QAVO_OutputDocumentFiles, LinksPlantedInAPrintToFileFolderAreNeverWrittenThrough)
{
    Store store;
    Order order(store);
    QTemporaryDir work;
    // The photo lies in a folder called Day1 because the last delivery names its sub-folder after
    // the photo's parent.
    const QString photo = work.filePath(QStringLiteral("Day1/K6_0001.jpg"));
    QDir().mkpath(QFileInfo(photo).path());
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {40, 30}));
    const QString secret = work.filePath(QStringLiteral("secret.txt"));
    ASSERT_TRUE(writeBytes(secret, "the station user's own file"));
    const QString secretFolder = work.filePath(QStringLiteral("private"));
    QDir().mkpath(secretFolder);
    const QString folder = dataFolder(QStringLiteral("links"));
    QAVO_PrintToFileSet set = QAVO_PrintToFileSet::folderSetWithName(QStringLiteral("Path 2"));
    ASSERT_FALSE(set.isNull());
    set.setURL(QUrl::fromLocalFile(folder));
    // This format makes the delivered name predictable, K6_0001.jpg, so a link can be put at
    // exactly that name beforehand.
    set.setNameFormat(QStringLiteral("Original Image Name"));
    // With overwriting off, the writer would take the next free name and the planted link would
    // not be tested.
    set.setOverwriteExisting(true);
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    output->setAllImagesPath(photo);
    const QImage image = QavoTest::fixtureImage({64, 48});

    Replies replies;
    // The rendered file and the copied original, each at a name where a link was planted.
    ASSERT_TRUE(QFile::link(secret, QDir(folder).filePath(QStringLiteral("K6_0001.jpg"))));
    output->deliverToFileDestination(fileDestination({{QStringLiteral("itempath"), QStringLiteral("Path 2")}}), image, Error(),
                                     replies.reply());
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_TRUE(replies.calls.last().first) << replies.calls.last().second.localizedDescription().toStdString();
    // The name has to hold a regular file now. A write that followed the link would leave the link
    // in place and change the secret file instead.
    EXPECT_FALSE(QFileInfo(QDir(folder).filePath(QStringLiteral("K6_0001.jpg"))).isSymLink());
    // The delivered file has to go first, since QFile::link fails when the name is already taken.
    ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("K6_0001.jpg"))));
    ASSERT_TRUE(QFile::link(secret, QDir(folder).filePath(QStringLiteral("K6_0001.jpg"))));
    output->processSaveOriginalDestination(fileDestination({{QStringLiteral("itempath"), QStringLiteral("Path 2")},
                                                            {QStringLiteral("saveoriginalfileasis"), QStringLiteral("YES")}}),
                                           replies.reply());
    ASSERT_EQ(replies.calls.size(), 2);
    EXPECT_TRUE(replies.calls.last().first) << replies.calls.last().second.localizedDescription().toStdString();
    EXPECT_FALSE(QFileInfo(QDir(folder).filePath(QStringLiteral("K6_0001.jpg"))).isSymLink());
    // The size tells the two deliveries apart: 40 by 30 is the copied photo, 64 by 48 would be the
    // rendered image.
    EXPECT_EQ(QImage(QDir(folder).filePath(QStringLiteral("K6_0001.jpg"))).size(), QSize(40, 30));

    // A sub-folder named after the photo's folder, planted as a link to a private folder.
    ASSERT_TRUE(QFile::link(secretFolder, QDir(folder).filePath(QStringLiteral("Day1"))));
    {
        CapturedStderr log;
        // With subfolderparent the target becomes Day1 inside the set's folder, which is the name
        // just planted as a link.
        output->deliverToFileDestination(fileDestination({{QStringLiteral("itempath"), QStringLiteral("Path 2")},
                                                          {QStringLiteral("subfolderparent"), QStringLiteral("YES")}}),
                                         image, Error(), replies.reply());
    }
    ASSERT_EQ(replies.calls.size(), 3);
    EXPECT_FALSE(replies.calls.last().first);
    // A linked sub-folder is refused with the same error as a folder outside the allowed ones.
    EXPECT_TRUE(replies.calls.last().second.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kRefusedFolderError));
    EXPECT_TRUE(QDir(secretFolder).isEmpty());
    // Read at the very end, so this covers all three deliveries together.
    EXPECT_EQ(QavoTest::fileBytes(secret), QByteArray("the station user's own file"));
}

// A sidecar list is copied for what it holds: a ".plist" that holds a package definition, not a
// property list, is not copied (and fails the delivery); a real one is, in place of a planted link.
TEST(QAVO_OutputDocumentFiles, ASidecarListIsJudgedByWhatItHolds)
{
    Store store;
    Order order(store);
    QTemporaryDir work;
    const QString folder = dataFolder(QStringLiteral("sidecars"));
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    output->setIncludeSidecarFiles(true);
    // The same destination serves both halves of the test; the output's image path is all that
    // changes between them.
    const auto destination = fileDestination({{QStringLiteral("filepath"), QString(folder + QStringLiteral("/copy.plist"))},
                                              {QStringLiteral("filename"), QStringLiteral("fixed")},
                                              {QStringLiteral("saveoriginalfileasis"), QStringLiteral("YES")}});

    const QString forged = work.filePath(QStringLiteral("x.plist"));
    // The file has the ".plist" ending but its root is a package's data element, so a check of the
    // ending alone would let it through.
    ASSERT_TRUE(writeBytes(forged, R"(<data type="QAVO_Package" version="1.0" name="Free" plucode="FREE"><package><price>0</price></package></data>)"));
    output->setAllImagesPath(forged);
    Replies replies;
    {
        CapturedStderr log;
        output->processSaveOriginalDestination(destination, replies.reply());
    }
    ASSERT_EQ(replies.calls.size(), 1);
    EXPECT_FALSE(replies.calls.last().first);
    // A failed reply is not enough: the folder must be empty too, so the content has to be judged
    // before anything is copied.
    EXPECT_TRUE(visibleFiles(folder).isEmpty()) << visibleFiles(folder).join(u' ').toStdString();

    const QString list = work.filePath(QStringLiteral("y.plist"));
    // This list is written as XML as well, so the two files differ in what they hold and not in
    // being text or binary.
    ASSERT_TRUE(Plist::writeFile(list, QVariantMap{{QStringLiteral("crop"), QStringLiteral("{{0, 0}, {1, 1}}")}}, Plist::Format::Xml));
    output->setAllImagesPath(list);
    output->processSaveOriginalDestination(destination, replies.reply());
    ASSERT_EQ(replies.calls.size(), 2);
    EXPECT_TRUE(replies.calls.last().first) << replies.calls.last().second.localizedDescription().toStdString();
    ASSERT_EQ(visibleFiles(folder).size(), 1);
    // The copy must match byte for byte; a list that was parsed and written out again could differ
    // from its source.
    EXPECT_EQ(QavoTest::fileBytes(QDir(folder).filePath(visibleFiles(folder).first())), QavoTest::fileBytes(list));
}
