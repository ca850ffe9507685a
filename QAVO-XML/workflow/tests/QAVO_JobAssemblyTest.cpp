/*
 * Checks what a job holds after it has been assembled from a request: photos, package, template,
 * customer code and the optional records. The rules for file names are tested directly, without a
 * fixture. The other tests call QAVO_JobAssembly::assemble with a workflow controller and a
 * request, and look at the returned result. A request names its sender, a package or a button, and
 * holds raw pointers to image items which the fixture owns. Assembling also reads settings, so the
 * fixture clears the ones concerned before and after each test.
 */
#include "WorkflowFakes.h"

#include "QAVO_Destination.h"
#include "QAVO_ImageURL.h"
#include "QAVO_JobAssembly.h"
#include "QAVO_OutputDocument.h"
#include "QAVO_PackageDocument.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

class JobAssemblyTest : public WorkflowTest
{
protected:
    void SetUp() override
    {
        WorkflowTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        // Cleared here as well as in TearDown, because a value left from elsewhere would change
        // the result, for example by filling in unmark.
        for (const QString& key : assemblyKeys())
            Defaults::standard().removeObjectForKey(key);
    }
    void TearDown() override
    {
        for (const QString& key : assemblyKeys())
            Defaults::standard().removeObjectForKey(key);
        // The base class goes last, in the reverse order of SetUp.
        WorkflowTest::TearDown();
    }
    // The settings that are reset around each test. A test that writes another key has to add it
    // here, or the value stays for the tests after it.
    static QStringList assemblyKeys()
    {
        return {QStringLiteral("prefAutoUnmarkImagesAfterPrinting"), QStringLiteral("prefGroupCodesMode"),
                QStringLiteral("prefSelectedPhotoEffect"), QStringLiteral("prefPackageUploaderPhotographer"),
                QStringLiteral("prefPackageUploaderLocationID")};
    }
    // An empty file of that name in the test's folder (addImages takes files by their type).
    QUrl file(const QString& name)
    {
        const QString path = folder.filePath(name);
        // A name ending in .jpg gets a real picture of 8 by 6 pixels, any other name an empty
        // file. So clip.mov.jpg is a picture and clip.mov is empty.
        if (name.endsWith(QStringLiteral(".jpg"))) {
            QImage photo(8, 6, QImage::Format_RGB32);
            photo.fill(Qt::gray);
            // EXPECT and not ASSERT, because gtest's fatal checks return without a value and so do
            // not compile in a function that returns one.
            EXPECT_TRUE(photo.save(path, "JPEG"));
        } else {
            QFile made(path);
            EXPECT_TRUE(made.open(QIODevice::WriteOnly));
        }
        return QUrl::fromLocalFile(path);
    }
    // The raw pointer stays valid as long as the fixture, because the list keeps the owning
    // pointer; growing the list moves the owners, not the items they point to.
    QAVO_ImageURL* item(const QString& name)
    {
        items.append(QAVO_ImageURL::initWithURL(file(name)));
        return items.last().get();
    }
    // Leaves the button unset, so the package alone is the sender. The default argument is
    // evaluated at each call, so requests made without a package do not share one.
    static QAVO_JobAssembly::Request packageRequest(QList<QAVO_ImageURL*> photos, const QAVO_PackagePtr& package = QAVO_PackageDocument::make())
    {
        QAVO_JobAssembly::Request request;
        request.sender.package = package;
        request.imageItems = std::move(photos);
        return request;
    }
    // The template has to be in the area before assemble() is called, since the job takes its copy
    // from there.
    WorkflowViewControllerQV* workflowWithTemplate()
    {
        WorkflowViewControllerQV* workflow = makeWorkflow();
        areaOf(workflow)->setTemplateObject(makeFakeTemplate());
        return workflow;
    }
    static QStringList fileNames(const QList<QUrl>& urls)
    {
        QStringList names;
        for (const QUrl& url : urls)
            names.append(url.fileName());
        // Sorted, so that comparisons depend on which files are in the job and not on their order;
        // a file added twice would still show up twice.
        names.sort();
        return names;
    }

    // Removed with everything in it when the fixture object is destroyed.
    QTemporaryDir folder;
    // Owns the items whose raw pointers are put into the requests.
    QList<QAVO_ImageURLPtr> items;
};

} // namespace

TEST(QAVO_JobAssemblyRules, CustomerCodeOfAFileName)
{
    // The last extension is cut off first, then a last underscore part if it consists of digits.
    // x_1_2.png loses only _2 and gives x_1, while 4711_A1 keeps its end because A1 is not a
    // number. From a_b_12.mov.jpg only .jpg goes, and the remaining end, 12.mov, is no longer made
    // of digits alone.
    const QList<std::pair<QString, QString>> cases = {{QStringLiteral("4711_0012.jpg"), QStringLiteral("4711")},
                                                      {QStringLiteral("4711.jpg"), QStringLiteral("4711")},
                                                      {QStringLiteral("4711_A1.jpg"), QStringLiteral("4711_A1")},
                                                      {QStringLiteral("a_b_12.mov.jpg"), QStringLiteral("a_b_12.mov")},
                                                      {QStringLiteral("x_1_2.png"), QStringLiteral("x_1")}};
    for (const auto& [name, code] : cases)
        EXPECT_EQ(QAVO_JobAssembly::customerCodeForFileName(name), code) << name.toStdString();
}

TEST(QAVO_JobAssemblyRules, MovieOfAThumbnail)
{
    // Cutting .jpg off a thumbnail's name gives the movie, provided that the rest ends in a movie
    // extension in upper or lower case. clip.jpg leaves no extension and a.b.jpg leaves b, so both
    // give an empty URL.
    EXPECT_EQ(QAVO_JobAssembly::movieForThumbnail(QUrl::fromLocalFile(QStringLiteral("/s/clip.mov.jpg"))),
              QUrl::fromLocalFile(QStringLiteral("/s/clip.mov")));
    EXPECT_EQ(QAVO_JobAssembly::movieForThumbnail(QUrl::fromLocalFile(QStringLiteral("/s/clip.MP4.jpg"))),
              QUrl::fromLocalFile(QStringLiteral("/s/clip.MP4")));
    EXPECT_TRUE(QAVO_JobAssembly::movieForThumbnail(QUrl::fromLocalFile(QStringLiteral("/s/clip.jpg"))).isEmpty());
    EXPECT_TRUE(QAVO_JobAssembly::movieForThumbnail(QUrl::fromLocalFile(QStringLiteral("/s/a.b.jpg"))).isEmpty());
    // With no job given, the result is the absolute path without its leading slash.
    EXPECT_EQ(QAVO_JobAssembly::photoPath(nullptr, QUrl::fromLocalFile(QStringLiteral("/srv/a/b.jpg"))), QStringLiteral("srv/a/b.jpg"));
    EXPECT_EQ(QAVO_JobAssembly::templatePath(QUrl::fromLocalFile(QStringLiteral("/elsewhere/t.xml"))), QStringLiteral("t.xml"));
}

TEST_F(JobAssemblyTest, CustomerCodeFromTheFirstPhotoAndTheFirstPhotoInTheJob)
{
    WorkflowViewControllerQV* workflow = workflowWithTemplate();
    const QAVO_JobAssembly::Result result = QAVO_JobAssembly::assemble(workflow, packageRequest({item(QStringLiteral("4711_0012.jpg"))}));
    ASSERT_TRUE(result.job);
    EXPECT_EQ(result.job->customerCode(), QStringLiteral("4711"));
    EXPECT_EQ(fileNames(result.job->images()), QStringList{QStringLiteral("4711_0012.jpg")});
    // Only the end is compared, because the value carries a path in front of the file name.
    EXPECT_TRUE(result.job->replacements().value(QStringLiteral("image1")).toString().endsWith(QStringLiteral("4711_0012.jpg")));
    ASSERT_TRUE(result.job->inputTemplate());
    EXPECT_NE(result.job->inputTemplate(), areaOf(workflow)->templateObject());   // a copy
    // With the settings cleared and no prepaid count on the package, the optional parts of the
    // result have to stay unset.
    EXPECT_FALSE(result.unmark.has_value());
    EXPECT_FALSE(result.prepaidRecord.has_value());
    EXPECT_TRUE(result.job->groupCode().isEmpty());
}

TEST_F(JobAssemblyTest, AVideoThumbnailBringsItsMovie)
{
    WorkflowViewControllerQV* workflow = workflowWithTemplate();
    // The movie is created but not put into the request, so it can only get into the job by way of
    // the thumbnail's name.
    file(QStringLiteral("clip.mov"));
    QAVO_ImageURL* thumbnail = item(QStringLiteral("clip.mov.jpg"));
    const QAVO_JobAssembly::Result result = QAVO_JobAssembly::assemble(workflow, packageRequest({thumbnail}));
    ASSERT_TRUE(result.job);
    EXPECT_EQ(fileNames(result.job->images()), (QStringList{QStringLiteral("clip.mov"), QStringLiteral("clip.mov.jpg")}));
    // The list holds paths in the form photoPath gives for this job, not URLs.
    EXPECT_EQ(result.job->videoThumbnails(), QVariantList{QAVO_JobAssembly::photoPath(result.job, thumbnail->URL())});
}

TEST_F(JobAssemblyTest, CopyItemsModeHoldsTheItemsAndTheCustomerRecordOnly)
{
    WorkflowViewControllerQV* workflow = workflowWithTemplate();
    // Lies beside the photos and is not requested. Its name begins with 4711, the customer code
    // that the photo names give.
    file(QStringLiteral("4711_preview.plist"));
    auto package = QAVO_PackageDocument::make();
    auto output = QAVO_OutputDocument::make();
    // Kept in the output variable, so that the sender's own destination can be looked at again
    // after assembling.
    output->addDestinations({QAVO_Destination::destinationWithFilepath(folder.path())});
    package->addOutputs({output});
    const QAVO_JobAssembly::Request request = [&] {
        QAVO_JobAssembly::Request r = packageRequest({item(QStringLiteral("4711_0001.jpg")), item(QStringLiteral("4711_0002.jpg"))}, package);
        r.useImageItemsOnly = true;
        return r;
    }();
    const QAVO_JobAssembly::Result result = QAVO_JobAssembly::assemble(workflow, request);
    ASSERT_TRUE(result.job);
    EXPECT_EQ(fileNames(result.job->images()),
              (QStringList{QStringLiteral("4711_0001.jpg"), QStringLiteral("4711_0002.jpg"), QStringLiteral("4711_preview.plist")}));
    // No template goes along in this mode, although the workflow has one to offer.
    EXPECT_FALSE(result.job->inputTemplate());
    // The job's package is a copy with the copy flags; the sender's package is left as it was.
    ASSERT_EQ(result.job->packages().size(), 1);
    auto held = std::dynamic_pointer_cast<QAVO_PackageDocument>(result.job->packages().first());
    ASSERT_TRUE(held && held != package);
    const auto destination = held->outputs().value(0)->destinations().value(0);
    ASSERT_TRUE(destination);
    EXPECT_TRUE(destination->saveOriginal());
    EXPECT_TRUE(destination->copyItemsKeepImage());
    EXPECT_FALSE(destination->saveCKTemplate());
    // If the flags were set on a destination shared with the sender, the next ordinary order from
    // the same package would carry them too.
    EXPECT_FALSE(output->destinations().first()->copyItemsKeepImage());
}

TEST_F(JobAssemblyTest, TwoKeyedSlotsOfOneFileAddItOnce)
{
    WorkflowViewControllerQV* workflow = makeWorkflow();
    // The layers are added before the template is given to the area, so workflowWithTemplate() is
    // of no use here.
    QAVO_TemplatePtr shown = makeFakeTemplate();
    const QUrl photo = file(QStringLiteral("slot.jpg"));
    for (const QString& key : {QStringLiteral("left"), QStringLiteral("right")}) {
        QAVO_TemplatePtr layer = shown->addLayerOfType(QAVO_Template::LayerTypeImage);
        layer->setKey(key);
        layer->setObject(photo.toLocalFile(), QAVO_Template::kFilepathKey);
    }
    // Both slots must count as valid. Otherwise a single image in the job could also mean that one
    // slot had been ignored.
    ASSERT_EQ(shown->keyedImagesValid().size(), 2);
    areaOf(workflow)->setTemplateObject(shown);
    QAVO_JobAssembly::Request request = packageRequest({item(QStringLiteral("first.jpg"))});
    // With this flag the template's slots supply the photos: first.jpg is requested but does not
    // get into the job, and no image1 entry is made.
    request.useKeyedImages = true;
    const QAVO_JobAssembly::Result result = QAVO_JobAssembly::assemble(workflow, request);
    ASSERT_TRUE(result.job);
    EXPECT_EQ(fileNames(result.job->images()), QStringList{QStringLiteral("slot.jpg")});
    const QVariantMap replacements = result.job->replacements();
    EXPECT_FALSE(replacements.contains(QStringLiteral("image1")));
    // The file is held once, but each key still needs its own entry, since a layer is filled
    // through its key.
    EXPECT_EQ(replacements.value(QStringLiteral("left")).toString(), QAVO_JobAssembly::photoPath(result.job, photo));
    EXPECT_EQ(replacements.value(QStringLiteral("right")).toString(), QAVO_JobAssembly::photoPath(result.job, photo));
}

TEST_F(JobAssemblyTest, SettingsShapeCodesAndThePrepaidRecord)
{
    WorkflowViewControllerQV* workflow = workflowWithTemplate();
    Defaults& defaults = Defaults::standard();
    defaults.setString(QStringLiteral("prefPackageUploaderPhotographer"), QStringLiteral("acct"));
    // This setting is what fills in unmark, checked below.
    defaults.setBool(QStringLiteral("prefAutoUnmarkImagesAfterPrinting"), true);
    auto package = QAVO_PackageDocument::make();
    package->setPrepaidDownloadCount(QStringLiteral("3"));
    // One uploader setting alone makes no record.
    QAVO_JobAssembly::Result result = QAVO_JobAssembly::assemble(workflow, packageRequest({item(QStringLiteral("9_1.jpg"))}, package));
    ASSERT_TRUE(result.job);
    EXPECT_FALSE(result.prepaidRecord.has_value());
    ASSERT_TRUE(result.unmark.has_value());
    // With account and location both set the record is made. 9_2.jpg gives the code 9 and is also
    // the hero image, and the package's prepaid count of 3 becomes "purchased".
    defaults.setString(QStringLiteral("prefPackageUploaderLocationID"), QStringLiteral("Pier 39"));
    result = QAVO_JobAssembly::assemble(workflow, packageRequest({item(QStringLiteral("9_2.jpg"))}, package));
    ASSERT_TRUE(result.prepaidRecord.has_value());
    EXPECT_EQ(result.prepaidRecord->value(QStringLiteral("account")).toString(), QStringLiteral("acct"));
    EXPECT_EQ(result.prepaidRecord->value(QStringLiteral("locationid")).toString(), QStringLiteral("Pier 39"));
    EXPECT_EQ(result.prepaidRecord->value(QStringLiteral("code")).toString(), QStringLiteral("9"));
    EXPECT_EQ(result.prepaidRecord->value(QStringLiteral("heroimage")).toString(), QStringLiteral("9_2.jpg"));
    // The test does not set this value, so only its presence can be checked. With it the six
    // entries are complete that uploadPrepaidRecord requires.
    EXPECT_FALSE(result.prepaidRecord->value(QStringLiteral("macposid")).toString().isEmpty());
    EXPECT_EQ(result.prepaidRecord->value(QStringLiteral("purchased")).toString(), QStringLiteral("3"));
}

TEST_F(JobAssemblyTest, NoPackageMeansNoJob)
{
    WorkflowViewControllerQV* workflow = workflowWithTemplate();
    QAVO_JobAssembly::Request request;
    request.imageItems = {item(QStringLiteral("a.jpg"))};
    EXPECT_FALSE(QAVO_JobAssembly::assemble(workflow, request).job);   // no sender
    QPushButton disabled;
    disabled.setEnabled(false);
    // A disabled button gives no job, just like a missing sender; an enabled one does, as the next
    // test shows.
    request.sender.button = &disabled;
    EXPECT_FALSE(QAVO_JobAssembly::assemble(workflow, request).job);
}

TEST_F(JobAssemblyTest, AButtonWithoutPackageSendsToTheControllersDestination)
{
    WorkflowViewControllerQV* workflow = workflowWithTemplate();
    workflow->setDestination(QAVO_Destination::destinationWithPrinterModel(QStringLiteral("DNP DS620"), QStringLiteral("4x6"),
                                                                           QStringLiteral("resizeAspect")));
    // The request holds only a pointer to the button, so the button is declared first and outlives
    // it.
    QPushButton button;
    QAVO_JobAssembly::Request request;
    request.sender.button = &button;
    request.imageItems = {item(QStringLiteral("b.jpg"))};
    const QAVO_JobAssembly::Result result = QAVO_JobAssembly::assemble(workflow, request);
    ASSERT_TRUE(result.job);
    // The button is busy for a moment.
    EXPECT_TRUE(workflow->disabledOutputImages());
    auto package = std::dynamic_pointer_cast<QAVO_PackageDocument>(result.job->packages().value(0));
    ASSERT_TRUE(package);
    const auto destination = package->outputs().value(0)->destinations().value(0);
    ASSERT_TRUE(destination);
    EXPECT_EQ(destination->printerModel(), QStringLiteral("DNP DS620"));
    // Has to be a separate object, or a later change of the controller's destination would reach
    // into a job already made.
    EXPECT_NE(destination, workflow->destination());
    // The lock is lifted from the event loop, so the test has to keep it running. Waiting here
    // also lets the second call begin with the button free again.
    EXPECT_TRUE(spinUntil([&] { return !workflow->disabledOutputImages(); }, 4000));
    // Without a destination: print-to-file set 1.
    workflow->setDestination(nullptr);
    const QAVO_JobAssembly::Result second = QAVO_JobAssembly::assemble(workflow, request);
    auto other = std::dynamic_pointer_cast<QAVO_PackageDocument>(second.job->packages().value(0));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->outputs().value(0)->destinations().value(0)->printToFileSetPathIndex(), QStringLiteral("1"));
}
