// A job names only its own photos: a job file in either XML dialect, or a property-list order, that
// names a photo by an absolute path elsewhere, by a climb out of its folder or through a planted link
// is refused as a whole and fails, with the refused key and path said; the canary photo outside the
// data tree is never printed, copied or uploaded, and an allowed photo is delivered as before.
#include "QAVO_JobDocument.h"

#include "JobProcessingTestSupport.h"
#include "QAVO_JobFolders.h"

#include "Plist.h"
#include "Paths.h"

#include <QColor>
#include <QDirIterator>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace processingtest;

namespace {

// A photo of one colour that no fixture photo has, outside the data tree.
struct Canary
{
    QString path;
    QByteArray bytes;
};

Canary makeCanary(const QString& folder)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("canary.jpg"));
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(QColor(255, 0, 255));
    EXPECT_TRUE(image.save(path, "JPEG", 95));
    return {path, readBytes(path)};
}

// Whether any file below the folder is the canary or shows it.
bool showsCanary(const QString& folder, const Canary& canary)
{
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        if (readBytes(file) == canary.bytes)
            return true;
        const QImage picture(file);
        if (!picture.isNull()) {
            const QColor centre = picture.pixelColor(picture.width() / 2, picture.height() / 2);
            if (centre.red() > 200 && centre.green() < 60 && centre.blue() > 200)
                return true;
        }
    }
    return false;
}

void writeOutsidePathsText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray outsidePathsJobXML(const QByteArray& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data type=\"qavo_job\" version=\"1.1\">\n<code>K4711</code>\n" + body
           + "\n</data>\n";
}

// An inline package whose output prints its photo (`whattoprint`) through the set and also copies
// the original there; `inside` goes into the package element, `frame` names the output's template.
QByteArray printPackage(const QByteArray& whatToPrint, const QByteArray& inside = {}, const QByteArray& frame = "Templates/Frame 4x6.xml")
{
    return "<package type=\"inline\" id=\"Print\" plucode=\"PRINT\">" + inside + "<output size=\"{120, 90}\" name=\"Print\">"
           "<whattoprint>" + whatToPrint + "</whattoprint>"
           "<template id=\"layout1\"><filepath>" + frame + "</filepath></template><layout1 type=\"node\"/>"
           "<destination type=\"filepath\"><itempath>Path 1</itempath></destination>"
           "<destination type=\"filepath\"><itempath>Path 1</itempath><saveoriginalfileasis>YES</saveoriginalfileasis></destination>"
           "</output></package>";
}

// The outside system's preferences naming its search folder; removed when it goes.
struct OutsidePathsOsierbankPreferences
{
    explicit OutsidePathsOsierbankPreferences(const QString& searchFolder)
    {
        writeOutsidePathsText(path(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map MAP_XML_VERSION=\"1.0\">\n"
                          "  <entry key=\"searchfolder\" value=\"" + searchFolder.toUtf8() + "\"/>\n</map>\n");
    }
    ~OutsidePathsOsierbankPreferences() { QFile::remove(path()); }
    static QString path() { return QDir(Paths::home()).filePath(QStringLiteral(".java/.userPrefs/Osierbank/prefs.xml")); }
};

class JobOutsidePaths : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_work.isValid());
        m_canary = makeCanary(m_work.filePath(QStringLiteral("private")));
        m_upload = pointUploadSet(QStringLiteral("outside"));
        ASSERT_TRUE(recordStore());
    }

    // The fixture bundle with its document replaced; `prepare` may plant files in it first.
    QAVO_JobDocumentPtr bundleJob(const QByteArray& document, const std::function<void(const QString&)>& prepare = {})
    {
        const QString bundle = m_work.filePath(QStringLiteral("hostile.qavojob"));
        EXPECT_TRUE(makeFixtureBundle(bundle));
        writeOutsidePathsText(QDir(bundle).filePath(QStringLiteral("job.xml")), document);
        if (prepare)
            prepare(bundle);
        return QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
    }

    // The job is refused as a whole, naming the key and the path, and leaves no trace of the canary.
    void expectRefused(const QAVO_JobDocumentPtr& job, const QString& key, const QString& path, const char* what)
    {
        ASSERT_TRUE(job) << what;
        const QStringList refused = job->refusedPaths();
        EXPECT_TRUE(refused.contains(QStringLiteral("%1: %2").arg(key, path))) << what << ": " << refused.join(u'|').toStdString();
        const Result result = process(job);
        EXPECT_EQ(result.calls, 1) << what;
        EXPECT_TRUE(result.error.is(Error::kPOSIXDomain, PathConfinement::kRefusedCode)) << what << ": " << result.error.toLogString().toStdString();
        EXPECT_TRUE(result.error.localizedDescription().contains(path)) << what;
        EXPECT_TRUE(visibleFiles(m_upload).isEmpty()) << what << ": " << visibleFiles(m_upload).join(u' ').toStdString();
        EXPECT_FALSE(showsCanary(QAVO::qavoDirectory().toLocalFile(), m_canary)) << what;
        EXPECT_FALSE(job->isProcessing());
    }

    QTemporaryDir m_work;
    Canary m_canary;
    QString m_upload;
};

TEST_F(JobOutsidePaths, EveryFormOfTheJobDialectIsRefusedOutsideItsBundle)
{
    const QByteArray canary = m_canary.path.toUtf8();
    const QByteArray climb = "../../private/canary.jpg";
    // A template of the canary's folder: refused by its path, whatever it would draw.
    const QByteArray frame = QFileInfo(m_canary.path).path().toUtf8() + "/Frame 4x6.xml";
    using Prepare = std::function<void(const QString&)>;
    const Prepare plantLink = [this](const QString& bundle) {
        ASSERT_TRUE(QFile::link(m_canary.path, QDir(bundle).filePath(QStringLiteral("Images/link.jpg"))));
    };
    const Prepare plantFifo = [](const QString& bundle) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(bundle).filePath(QStringLiteral("Images/fifo.jpg"))).constData(), 0600), 0);
    };
    struct Case
    {
        const char* what;
        QByteArray body;
        QString key;
        QString path;
        Prepare prepare;
    };
    const Case cases[] = {
        {"root element, absolute", "<image1>" + canary + "</image1>" + printPackage("current"), QStringLiteral("image1"), m_canary.path, {}},
        {"package element, absolute", printPackage("current", "<image1>" + canary + "</image1>"), QStringLiteral("image1"), m_canary.path, {}},
        {"structured filepath, absolute", "<image1>\n  <filepath>" + canary + "</filepath>\n</image1>\n" + printPackage("current"),
         QStringLiteral("image1"), m_canary.path, {}},
        {"photo list, absolute", "<allimages>\n<filepath>" + canary + "</filepath>\n</allimages>" + printPackage("allimages"),
         QStringLiteral("allimages"), m_canary.path, {}},
        {"photo list, climb", "<allimages>\n<filepath>" + climb + "</filepath>\n</allimages>" + printPackage("allimages"),
         QStringLiteral("allimages"), QString::fromUtf8(climb), {}},
        {"package element, climb", printPackage("current", "<image1>" + climb + "</image1>"), QStringLiteral("image1"),
         QString::fromUtf8(climb), {}},
        {"photo list, link", "<allimages>\n<filepath>link.jpg</filepath>\n</allimages>" + printPackage("allimages"),
         QStringLiteral("allimages"), QStringLiteral("link.jpg"), plantLink},
        {"structured filepath, link", "<image1>\n  <filepath>link.jpg</filepath>\n</image1>\n" + printPackage("current"),
         QStringLiteral("image1"), QStringLiteral("link.jpg"), plantLink},
        {"output template, absolute", printPackage("current", "<image1>K4711_0002.jpg</image1>", frame),
         QStringLiteral("template"), QString::fromUtf8(frame), {}},
        {"photo list, FIFO", "<allimages>\n<filepath>fifo.jpg</filepath>\n</allimages>" + printPackage("allimages"),
         QStringLiteral("allimages"), QStringLiteral("fifo.jpg"), plantFifo},
    };
    for (const Case& c : cases) {
        const auto job = bundleJob(outsidePathsJobXML(c.body), c.prepare);
        expectRefused(job, c.key, c.path, c.what);
    }
}

TEST_F(JobOutsidePaths, AnAllowedPhotoIsStillPrintedAndCopied)
{
    const auto job = bundleJob(outsidePathsJobXML(printPackage("current", "<image1>K4711_0002.jpg</image1>")));
    ASSERT_TRUE(job);
    EXPECT_TRUE(job->refusedPaths().isEmpty()) << job->refusedPaths().join(u'|').toStdString();
    const Result result = process(job);
    EXPECT_TRUE(result.error.isNull()) << result.error.toLogString().toStdString();
    const QStringList delivered = visibleFiles(m_upload);
    EXPECT_EQ(delivered.size(), 2) << delivered.join(u' ').toStdString();   // the print and the copy of the original
    EXPECT_FALSE(showsCanary(m_upload, m_canary));
}

// A loose job file (no bundle around it) has no folder its relative paths could be taken in: they
// would name files of the process's current folder. An absolute one is taken where outside data
// may lead, as in a bundle (the loose file has no templates of its own to print with).
TEST_F(JobOutsidePaths, ALooseJobFileNamesNoRelativePhotoAndNoneElsewhere)
{
    const QString loose = m_work.filePath(QStringLiteral("loose/job.xml"));
    const QString shared = QDir(QAVO::qavoDirectory().toLocalFile()).filePath(QStringLiteral("Images/K_shared.jpg"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(shared).path()));
    ASSERT_TRUE(QavoTest::makeJpeg(shared, {120, 90}));
    const auto job = [&](const QByteArray& photo) {
        writeOutsidePathsText(loose, outsidePathsJobXML(printPackage("current", "<image1>" + photo + "</image1>")));
        return QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(loose));
    };
    expectRefused(job(m_canary.path.toUtf8()), QStringLiteral("image1"), m_canary.path, "absolute");
    expectRefused(job("private/canary.jpg"), QStringLiteral("image1"), QStringLiteral("private/canary.jpg"), "relative");
    const auto allowed = job(shared.toUtf8());
    ASSERT_TRUE(allowed);
    EXPECT_TRUE(allowed->refusedPaths().isEmpty()) << allowed->refusedPaths().join(u'|').toStdString();
    QFile::remove(shared);
}

TEST_F(JobOutsidePaths, AnOutsideOrderStaysInItsSearchFolder)
{
    const QString search = m_work.filePath(QStringLiteral("search"));
    ASSERT_TRUE(QDir().mkpath(search));
    ASSERT_TRUE(QavoTest::makeJpeg(QDir(search).filePath(QStringLiteral("K_1.jpg")), {120, 90}));
    ASSERT_TRUE(QFile::link(m_canary.path, QDir(search).filePath(QStringLiteral("link.jpg"))));
    OutsidePathsOsierbankPreferences preferences(search);
    const auto order = [&](const QByteArray& imagePath) {
        const QString path = m_work.filePath(QStringLiteral("orders/order.xml"));
        writeOutsidePathsText(path, "<order><plucode>PRINT</plucode><imagepath>" + imagePath + "</imagepath></order>");
        return QAVO_JobDocument::instanceWithXMLObject(path);
    };
    expectRefused(order("../private/canary.jpg"), QStringLiteral("imagepath"), QStringLiteral("../private/canary.jpg"), "climb");
    expectRefused(order("link.jpg"), QStringLiteral("imagepath"), QStringLiteral("link.jpg"), "link");
    // An absolute path is taken inside the search folder, as the order system means it.
    const auto absolute = order(m_canary.path.toUtf8());
    ASSERT_TRUE(absolute);
    EXPECT_EQ(absolute->graphicPath(), QDir(search).filePath(m_canary.path.mid(1)));
    const auto allowed = order("K_1.jpg");
    ASSERT_TRUE(allowed);
    EXPECT_TRUE(allowed->refusedPaths().isEmpty());
    EXPECT_EQ(allowed->graphicPath(), QDir(search).filePath(QStringLiteral("K_1.jpg")));
}

TEST_F(JobOutsidePaths, APropertyListOrderNamingFilesElsewhereIsFiledAsFailed)
{
    QAVO_Job::Makers makers;
    makers.instanceWithXMLObject = [](const QUrl& url) -> QAVO_JobPtr { return QAVO_JobDocument::instanceWithXMLObject(QVariant(url)); };
    makers.instanceWithPlistObject = [](const QUrl& url) -> QAVO_JobPtr { return QAVO_JobDocument::instanceWithPlistObject(url); };
    QAVO_Job::setMakers(std::move(makers));
    writeOutsidePathsText(QDir(QAVO::qavoDirectoryPackages().toLocalFile()).filePath(QStringLiteral("print.xml")),
              R"(<data type="QAVO_Package" version="1.0" name="Print" plucode="PRINT"><package><price>5</price></package></data>)");
    const QString orders = m_work.filePath(QStringLiteral("sales"));
    ASSERT_TRUE(QDir().mkpath(orders));
    const QString photo = QDir(orders).filePath(QStringLiteral("K_1.jpg"));
    ASSERT_TRUE(QavoTest::makeJpeg(photo, {120, 90}));
    ASSERT_TRUE(QFile::link(m_canary.path, QDir(orders).filePath(QStringLiteral("link.jpg"))));
    struct Case
    {
        const char* what;
        QVariantList images;
        QString name;
        QString key;
        QString refused;
    };
    const Case cases[] = {
        {"name, absolute", {photo}, m_canary.path, QStringLiteral("name"), m_canary.path},
        {"list, absolute", {photo, m_canary.path}, photo, QStringLiteral("listOfImages"), m_canary.path},
        {"name, link", {photo}, QDir(orders).filePath(QStringLiteral("link.jpg")), QStringLiteral("name"),
         QDir(orders).filePath(QStringLiteral("link.jpg"))},
        {"name, climb", {photo}, QDir(orders).filePath(QStringLiteral("../private/canary.jpg")), QStringLiteral("name"),
         QDir(orders).filePath(QStringLiteral("../private/canary.jpg"))},
    };
    int index = 0;
    for (const Case& c : cases) {
        const QString order = QDir(orders).filePath(QStringLiteral("order%1.plist").arg(++index));
        ASSERT_TRUE(Plist::writeFile(order,
                                     QVariantMap{{QStringLiteral("listOfImages"), c.images},
                                                 {QStringLiteral("listOfPackages"),
                                                  QVariantList{QVariantMap{{QStringLiteral("pkgPLU"), QStringLiteral("PRINT")},
                                                                           {QStringLiteral("name"), c.name}}}}},
                                     Plist::Format::Xml));
        const auto job = QAVO_JobDocument::instanceWithPlistObject(QUrl::fromLocalFile(order));
        ASSERT_TRUE(job) << c.what;
        EXPECT_TRUE(job->refusedPaths().contains(QStringLiteral("%1: %2").arg(c.key, c.refused))) << c.what << ": "
                                                                                                   << job->refusedPaths().join(u'|').toStdString();
        // The job folders file it as failed whole; no bundle is made of it.
        EXPECT_EQ(QAVO_JobFolders::makeJobForFile(QUrl::fromLocalFile(order)), nullptr);
        EXPECT_FALSE(QFileInfo::exists(order)) << c.what;
        EXPECT_TRUE(QFileInfo::exists(QDir(QAVO::qavoDirectoryJobsFailed().toLocalFile()).filePath(QFileInfo(order).fileName()))) << c.what;
        EXPECT_FALSE(showsCanary(QAVO::qavoDirectory().toLocalFile(), m_canary)) << c.what;
        EXPECT_FALSE(showsCanary(QAVO::temporaryDirectory().toLocalFile(), m_canary)) << c.what;
    }
}

} // namespace

namespace {

// Every file below a folder with its bytes.
QMap<QString, QByteArray> contentsOf(const QString& folder)
{
    QMap<QString, QByteArray> found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        found.insert(file, readBytes(file));
    }
    return found;
}

} // namespace

// A bundle's output may not write into the data folder's own folders: a sidecar copied there would
// be read back as a package of the station.
TEST_F(JobOutsidePaths, AnOutputDeliveringIntoPackagesFailsAndLeavesThemAsTheyWere)
{
    const QString packages = QDir::cleanPath(QAVO::qavoDirectoryPackages().toLocalFile());
    writeOutsidePathsText(packages + QStringLiteral("/existing.xml"),
              R"(<data type="QAVO_Package" version="1.0" name="Print" plucode="PRINT"><package><price>5</price></package></data>)");
    const QMap<QString, QByteArray> before = contentsOf(packages);
    const QByteArray output = "<package type=\"inline\" id=\"Side\" plucode=\"SIDE\"><output name=\"Side\">"
                              "<whattoprint>allimages</whattoprint><includesidecarfiles>YES</includesidecarfiles>"
                              "<destination type=\"filepath\"><filepath>" + packages.toUtf8() + "/x.xml</filepath>"
                              "<saveoriginalfileasis>YES</saveoriginalfileasis></destination></output></package>";
    const auto job = bundleJob(outsidePathsJobXML(output + "<allimages>\n<filepath>x.plist</filepath>\n</allimages>"), [](const QString& bundle) {
        writeOutsidePathsText(QDir(bundle).filePath(QStringLiteral("Images/x.plist")),
                  R"(<data type="QAVO_Package" version="1.0" name="Free" plucode="FREE"><package><price>0</price></package></data>)");
    });
    ASSERT_TRUE(job);
    const Result result = process(job);
    EXPECT_TRUE(result.error.is(QStringLiteral("QAVO_ERROR_Domain"), 46)) << result.error.toLogString().toStdString();
    EXPECT_EQ(contentsOf(packages), before);
}

// The cart folder is shared: rewriting a job's document replaces a link planted at its name.
TEST_F(JobOutsidePaths, RewritingAJobDocumentReplacesALinkAtItsName)
{
    const QString cart = QAVO::qavoDirectoryJobsCart().toLocalFile();
    const QString bundle = QDir(cart).filePath(QStringLiteral("K4711.qavojob"));
    ASSERT_TRUE(makeFixtureBundle(bundle));
    const auto job = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
    ASSERT_TRUE(job);
    const QString document = QDir(bundle).filePath(QStringLiteral("job.xml"));
    const QString own = m_work.filePath(QStringLiteral("own.plist"));
    writeOutsidePathsText(own, "the station user's own file");
    ASSERT_TRUE(QFile::remove(document));
    ASSERT_TRUE(QFile::link(own, document));
    Error error;
    ASSERT_TRUE(job->updateForOutputs(job->outputs(), &error)) << error.toLogString().toStdString();
    EXPECT_EQ(readBytes(own), QByteArray("the station user's own file"));
    EXPECT_FALSE(QFileInfo(document).isSymLink());
    EXPECT_TRUE(readBytes(document).contains("qavo_job"));
    QDir(bundle).removeRecursively();
}

// A job document is read only as a regular file: a FIFO at "job.xml" is not waited on and a link
// there (to a job elsewhere) is not followed; the job is not made.
TEST_F(JobOutsidePaths, AJobDocumentThatIsAFifoOrALinkIsNotRead)
{
    const QString elsewhere = m_work.filePath(QStringLiteral("private/job.xml"));
    writeOutsidePathsText(elsewhere, outsidePathsJobXML(printPackage("current", "<image1>K4711_0002.jpg</image1>")));
    const QString bundle = m_work.filePath(QStringLiteral("hostile.qavojob"));
    ASSERT_TRUE(makeFixtureBundle(bundle));
    const QString document = QDir(bundle).filePath(QStringLiteral("job.xml"));
    for (const bool fifo : {true, false}) {
        ASSERT_TRUE(QFile::remove(document));
        if (fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(document).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(elsewhere, document));
        EXPECT_EQ(QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle)), nullptr) << fifo;
        EXPECT_EQ(QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(document)), nullptr) << fifo;
    }
}
