/*
 * Checks how QAVO_OutputDocument turns a photo's path and a destination's settings into an output
 * path, and how it writes and reads the small property lists around an upload. The path tests give
 * the document its photo with setAllImagesPath, and a package where job data is needed, then ask
 * for a path. A refusal shows as an empty string plus an Error with a specific code, so both are
 * checked. The folders are real ones on disk because links, existing files and missing folders
 * change the answer.
 */
#include "QAVO_OutputDocument.h"

#include "OutputDeliveryTestSupport.h"
#include "QAVO.h"
#include "QAVO_Destination.h"
#include "QAVO_PrintToFileSet.h"
#include "QAVO_Template.h"

#include "CapturedStderr.h"
#include "Plist.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

using namespace deliverytest;

namespace {

// Matches a time stamp down to the millisecond, such as 2024-05-01_09-30-15.123. It holds no
// anchors, so it can be put in place of %1 inside a longer pattern.
const QString kStamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d\\.\\d{3}");

// Builds the destination from type 0 and its raw key/value settings, so a test names just the keys
// it is about and leaves the others unset.
std::shared_ptr<QAVO_Destination> pathsFileDestination(const QVariantMap& values)
{
    return destinationOf(0, values);
}

} // namespace

// The destination's filepath supplies the folder and the image type, while the base name comes
// from the photo. For K4711_0003.jpg and a filepath ending in whatever.png, the result is
// K4711_0003_<stamp>.png in the same folder.
TEST(QAVO_OutputDocumentPaths, FilePathDestinationsWriteIntoTheirFolder)
{
    const auto output = QAVO_OutputDocument::make();
    output->setAllImagesPath(QStringLiteral("/photos/K4711_0003.jpg"));
    const QString folder = dataFolder(QStringLiteral("paths"));
    // This file must really exist: without it the second case would look just like the third, a
    // path without extension that is taken as a folder still to be made.
    ASSERT_TRUE(writeBytes(folder + QStringLiteral("/plainfile"), "x"));

    struct Case { QString filepath; QString folder; QString pattern; };
    const Case cases[] = {
        // a png named in an existing folder: that folder, png, whatever the file's own name
        {folder + QStringLiteral("/whatever.png"), folder, QStringLiteral("K4711_0003_%1\\.png")},
        // an existing file without extension: beside it, jpg
        {folder + QStringLiteral("/plainfile"), folder, QStringLiteral("K4711_0003_%1\\.jpg")},
        // a folder that does not exist yet is the folder
        {folder + QStringLiteral("/new/sub"), folder + QStringLiteral("/new/sub"), QStringLiteral("K4711_0003_%1\\.jpg")},
    };
    for (const Case& c : cases) {
        Error error;
        const QString path = output->outputPathForDestination(*pathsFileDestination({{QStringLiteral("filepath"), c.filepath}}), &error);
        EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
        // The folder is compared on its own because the file name holds a stamp that differs from
        // call to call.
        EXPECT_EQ(QFileInfo(path).path(), c.folder) << c.filepath.toStdString();
        // Anchored at both ends, so neither a leftover of "whatever" or "plainfile" nor a second
        // extension can slip through.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^") + c.pattern.arg(kStamp) + u'$').match(QFileInfo(path).fileName()).hasMatch())
            << path.toStdString();
    }
    // A destination named otherwise than after the photo is called "image".
    const QString named = output->outputPathForDestination(
        *pathsFileDestination({{QStringLiteral("filepath"), folder}, {QStringLiteral("filename"), QStringLiteral("fixed")}}));
    EXPECT_TRUE(QFileInfo(named).fileName().startsWith(QStringLiteral("image_"))) << named.toStdString();
}

// Each of the four paths leaves the permitted folders in its own way: directly, by climbing with
// "..", through a link, and by naming a system folder. All must give the same refusal.
TEST(QAVO_OutputDocumentPaths, DestinationFoldersOutsideTheStationsFoldersAreRefused)
{
    const auto output = QAVO_OutputDocument::make();
    output->setAllImagesPath(QStringLiteral("/photos/K4711_0003.jpg"));
    QTemporaryDir outside;
    const QString inside = dataFolder(QStringLiteral("refused"));
    // The link lies inside a permitted folder but leads out of it. Its path looks fine as text, so
    // refusing it requires resolving links before the folders are compared.
    ASSERT_TRUE(QFile::link(outside.path(), inside + QStringLiteral("/link")));
    for (const QString& filepath : QStringList{outside.filePath(QStringLiteral("x.jpg")), inside + QStringLiteral("/../../../../x.jpg"),
                                    inside + QStringLiteral("/link/x.jpg"), QStringLiteral("/etc/cron.d")}) {
        CapturedStderr log;
        Error error;
        EXPECT_TRUE(output->outputPathForDestination(*pathsFileDestination({{QStringLiteral("filepath"), filepath}}), &error).isEmpty())
            << filepath.toStdString();
        EXPECT_TRUE(error.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kRefusedFolderError)) << filepath.toStdString();
    }
    // Without a path the fallback folder is used, and said so.
    CapturedStderr log;
    // The error argument is left out here, since the fallback is no failure: a path comes back and
    // the problem is only logged.
    const QString fallback = output->outputPathForDestination(*pathsFileDestination({}));
    EXPECT_TRUE(fallback.contains(QStringLiteral("PrintToFileOutputs/Unknown/K4711_0003_"))) << fallback.toStdString();
    EXPECT_TRUE(log.text().contains(QStringLiteral("ERROR:a filepath destination is specifed, but no output filepath provided")));
}

// The set's name format decides the file name, and the set's URL the folder. One set and one
// document are changed step by step, so each expectation builds on the settings made before it.
TEST(QAVO_OutputDocumentPaths, PrintToFileSetsNameByTheirFormat)
{
    Store store;
    Order order(store);
    QTemporaryDir folder;
    const auto output = QAVO_OutputDocument::make();
    // The template and the group code belong to the job, which the document reaches through its
    // package. Changes to order.job below therefore show up in the next path without setting the
    // package again.
    output->setPackage(order.package);
    output->setAllImagesPath(QStringLiteral("/photos/K4711_0003.jpg"));

    QAVO_PrintToFileSet set(QStringLiteral("Uploads"), QUrl::fromLocalFile(folder.path()));
    set.setNameFormat(QStringLiteral("Original Image Name"));
    // This format adds no stamp, so the same photo gives the same path each time.
    EXPECT_EQ(output->outputPathForPTFS(set), folder.filePath(QStringLiteral("K4711_0003.jpg")));
    // With no set there is no folder to write to, and the answer is an empty path.
    EXPECT_TRUE(output->outputPathForPTFS(std::nullopt).isEmpty());

    // The chroma-key template's name: the job's input template, or a word saying there is none.
    set.setNameFormat(QStringLiteral("Image + CK Template"));
    // The job has no input template yet, so the word "none" takes the place of its name.
    EXPECT_EQ(output->outputPathForPTFS(set), folder.filePath(QStringLiteral("K4711_0003_none.jpg")));
    const QString keyed = folder.filePath(QStringLiteral("Green Screen.xml"));
    // The name is taken from the template's file, "Green Screen.xml" without its extension. The
    // content only has to be enough for the template to load.
    ASSERT_TRUE(writeBytes(keyed, "<?xml version=\"1.0\"?><data type=\"QAVO_Template\" version=\"1.0\"><layout size=\"{10, 10}\"/></data>"));
    order.job->input = QAVO_Template::instanceWithXMLObject(QUrl::fromLocalFile(keyed));
    ASSERT_TRUE(order.job->input);
    EXPECT_EQ(output->outputPathForPTFS(set), folder.filePath(QStringLiteral("K4711_0003_Green Screen.jpg")));

    set.setNameFormat(QStringLiteral("Image + Date_Time"));
    // The leading slash in the pattern makes the match cover the whole file name, though the
    // folder before it is left open.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/K4711_0003_%1\\.jpg$").arg(kStamp)).match(output->outputPathForPTFS(set)).hasMatch());

    // The group code goes in front, unless it is there already or missing.
    set.setNameFormat(QStringLiteral("Original Image Name"));
    set.setUploadFolder(QStringLiteral("Web"));
    set.setWebUploadPrependsGroupcode(true);
    order.job->group = QStringLiteral("G12");
    EXPECT_EQ(output->outputPathForPTFS(set), folder.filePath(QStringLiteral("G12_K4711_0003.jpg")));
    // The photo's name now starts with the group code already. The name must stay as it is instead
    // of becoming G12_G12_K4711_0003.jpg, and the skipped prefix is logged.
    output->setAllImagesPath(QStringLiteral("/photos/G12_K4711_0003.jpg"));
    {
        CapturedStderr log;
        EXPECT_EQ(output->outputPathForPTFS(set), folder.filePath(QStringLiteral("G12_K4711_0003.jpg")));
        EXPECT_TRUE(log.text().contains(QStringLiteral("ERROR: request to prepend groupcode without a valid groupcode")));
    }
}

// Photo paths and group codes become parts of the output path, so a part such as "..", or one
// holding a slash or a null character, could lead the file elsewhere. The delivery fails with
// kUnsafeNamePartError rather than using a cleaned-up name.
TEST(QAVO_OutputDocumentPaths, NamePartsThatAreNoPlainNamesFailTheDelivery)
{
    Store store;
    Order order(store);
    QTemporaryDir folder;
    const auto output = QAVO_OutputDocument::make();
    output->setPackage(order.package);
    QAVO_PrintToFileSet set(QStringLiteral("Uploads"), QUrl::fromLocalFile(folder.path()));
    set.setUploadFolder(QStringLiteral("Web"));
    set.setWebUploadPrependsGroupcode(true);
    // Only parent and grandparent are switched on, so the last two cases fail on the photo's
    // folders "." and ".." and not on a customer name.
    const auto subfolders = pathsFileDestination({{QStringLiteral("subfolderparent"), QStringLiteral("YES")},
                                             {QStringLiteral("subfoldergrandparent"), QStringLiteral("YES")}});

    // viaSubfolders picks the method under test: true runs addSubfoldersToOutputPath, false runs
    // outputPathForPTFS. An empty group means the job has no group code, so the photo's path alone
    // must cause the failure.
    struct Case { QString photo; QString group; bool viaSubfolders; };
    const Case cases[] = {
        {QStringLiteral("/photos/.."), {}, false},
        {QStringLiteral("/photos/K1.jpg"), QStringLiteral("G/../../etc"), false},
        {QStringLiteral("/photos/K1.jpg"), QStringLiteral("G") + QChar(u'\0') + QStringLiteral("x"), false},
        {QStringLiteral("/photos/./K1.jpg"), {}, true},
        {QStringLiteral("/../K1.jpg"), {}, true},
    };
    for (const Case& c : cases) {
        CapturedStderr log;
        // Document, set and order are shared by all cases, so photo and group are both set anew
        // each time; a group left from an earlier case would hide which part was refused.
        output->setAllImagesPath(c.photo);
        order.job->group = c.group;
        Error error;
        const QString path = c.viaSubfolders ? output->addSubfoldersToOutputPath(folder.filePath(QStringLiteral("K1.jpg")), *subfolders, &error)
                                             : output->outputPathForPTFS(set, &error);
        EXPECT_TRUE(path.isEmpty()) << path.toStdString();
        EXPECT_TRUE(error.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kUnsafeNamePartError))
            << c.photo.toStdString() << " " << error.localizedDescription().toStdString();
    }
}

// The added folders go between the output folder and the file name, in the order grandparent,
// parent, customer. For /Photos/2024-05-01/K4711/K4711_0003.jpg these are 2024-05-01, K4711, and
// K4711 again, the part of the file name before the underscore.
TEST(QAVO_OutputDocumentPaths, SubfoldersComeFromThePhotosFoldersAndCustomer)
{
    const auto output = QAVO_OutputDocument::make();
    output->setAllImagesPath(QStringLiteral("/Photos/2024-05-01/K4711/K4711_0003.jpg"));
    const auto all = pathsFileDestination({{QStringLiteral("subfolderparent"), QStringLiteral("YES")},
                                      {QStringLiteral("subfoldergrandparent"), QStringLiteral("YES")},
                                      {QStringLiteral("subfoldercustomer"), QStringLiteral("YES")}});
    EXPECT_EQ(output->addSubfoldersToOutputPath(QStringLiteral("/out/a.jpg"), *all), QStringLiteral("/out/2024-05-01/K4711/K4711/a.jpg"));
    // With none of the three keys set, the path comes back unchanged.
    EXPECT_EQ(output->addSubfoldersToOutputPath(QStringLiteral("/out/a.jpg"), *pathsFileDestination({})), QStringLiteral("/out/a.jpg"));
    output->setAllImagesPath(QStringLiteral("/Photos/K47110003.jpg"));
    const auto customer = pathsFileDestination({{QStringLiteral("subfoldercustomer"), QStringLiteral("YES")}});
    // The photo's name has no underscore to end the customer part, so the whole file name,
    // extension included, becomes the folder.
    EXPECT_EQ(output->addSubfoldersToOutputPath(QStringLiteral("/out/a.jpg"), *customer), QStringLiteral("/out/K47110003.jpg/a.jpg"));
}

TEST(QAVO_OutputDocumentPaths, UploadInformationAndKeepFlags)
{
    // OriginalPath alone is not enough for a comment; the result is empty.
    EXPECT_TRUE(QAVO_OutputDocument::exifCommentForDictionary({{QStringLiteral("OriginalPath"), QStringLiteral("/a.jpg")}}).isEmpty());
    const QString comment = QAVO_OutputDocument::exifCommentForDictionary(
        {{QStringLiteral("OriginalPath"), QStringLiteral("/a.jpg")}, {QStringLiteral("f"), QStringLiteral("Web")}, {QStringLiteral("other"), 1}});
    // The comment is itself a property list, so it is parsed rather than compared as text. The
    // unknown key "other" is dropped and a Version is added.
    const QVariantMap info = Plist::fromData(comment.toUtf8()).toMap().value(QStringLiteral("uploadInfo")).toMap();
    EXPECT_EQ(info, (QVariantMap{{QStringLiteral("OriginalPath"), QStringLiteral("/a.jpg")},
                                 {QStringLiteral("f"), QStringLiteral("Web")},
                                 {QStringLiteral("Version"), QStringLiteral("QAVO-XML v1.0")}}));

    QTemporaryDir folder;
    // The entry that is no dictionary must be skipped without ending the search. The first photo
    // is marked with fTrashMe, the second lacks the key and so counts as kept.
    const QVariantMap record{{QStringLiteral("imagelist"),
                              QVariantList{QStringLiteral("not a dictionary"),
                                           QVariantMap{{QStringLiteral("mPath"), QStringLiteral("/x/K1_0001.jpg")}, {QStringLiteral("fTrashMe"), true}},
                                           QVariantMap{{QStringLiteral("mPath"), QStringLiteral("/x/K1_0002.jpg")}}}}};
    ASSERT_TRUE(Plist::writeFile(folder.filePath(QStringLiteral("K1_preview.plist")), record, Plist::Format::Binary));
    // The broken and the hidden record share the folder with the good one, so the lookup has to
    // get past them to find K1_preview.plist.
    ASSERT_TRUE(writeBytes(folder.filePath(QStringLiteral("broken_preview.plist")), "<plist><dict><key>"));
    ASSERT_TRUE(writeBytes(folder.filePath(QStringLiteral(".hidden_preview.plist")), "ignored"));
    // A record far larger than any customer's is not read at all (a sparse file: nothing to read).
    QFile huge(folder.filePath(QStringLiteral("huge_preview.plist")));
    // The qint64 cast comes first because 64 * 1024 * 1024 * 1024 is 2^36, too large for a 32-bit
    // int.
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly) && huge.resize(qint64(64) * 1024 * 1024 * 1024));
    huge.close();
    // These photos lie in the temporary folder while the record says /x/, so an entry is matched
    // by file name and not by full path.
    auto photo = [&](const char* name) { return QUrl::fromLocalFile(folder.filePath(QLatin1String(name))); };
    EXPECT_FALSE(QAVO_OutputDocument::keepImageFromPreviewPlistForImage(photo("K1_0001.jpg")));
    EXPECT_TRUE(QAVO_OutputDocument::keepImageFromPreviewPlistForImage(photo("K1_0002.jpg")));
    CapturedStderr log;
    EXPECT_TRUE(QAVO_OutputDocument::keepImageFromPreviewPlistForImage(photo("K1_0003.jpg")));
    EXPECT_TRUE(log.text().contains(QStringLiteral("K1_0003.jpg not found in any _preview.plist; keepImage defaults to YES")));
}

// These folders lie inside the data tree, where deliveries are otherwise permitted, yet hold the
// program's own packages, templates and jobs. A delivered file there could be taken for one of
// them, so they are refused like folders outside.
TEST(QAVO_OutputDocumentPaths, TheDataFoldersOwnFoldersTakeNoDelivery)
{
    const auto output = QAVO_OutputDocument::make();
    output->setAllImagesPath(QStringLiteral("/photos/K4711_0003.jpg"));
    for (const QUrl& folder : {QAVO::qavoDirectoryPackages(), QAVO::qavoDirectoryOutputs(), QAVO::qavoDirectoryTemplates(),
                               QAVO::qavoDirectoryNodes(), QAVO::qavoDirectoryJobsPending(), QAVO::qavoDirectoryMisc()}) {
        CapturedStderr log;
        Error error;
        const QString refused = QDir(folder.toLocalFile()).filePath(QStringLiteral("x.xml"));
        EXPECT_TRUE(output->outputPathForDestination(*pathsFileDestination({{QStringLiteral("filepath"), refused}}), &error).isEmpty())
            << refused.toStdString();
        EXPECT_TRUE(error.is(QAVO_OutputDocument::kErrorDomain, QAVO_OutputDocument::kRefusedFolderError)) << refused.toStdString();
    }
    // A folder of the data tree that is none of its own still takes them.
    const QString allowed = dataFolder(QStringLiteral("exports"));
    // Guards against a refusal that is too broad: closing the whole data tree would pass the loop
    // above but fail here.
    EXPECT_FALSE(output->outputPathForDestination(*pathsFileDestination({{QStringLiteral("filepath"), allowed}})).isEmpty());
}
