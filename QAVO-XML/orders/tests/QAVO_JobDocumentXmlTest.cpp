// Reading and writing job documents: the job dialect, the outside order system's dialect, the
// property-list form, and documents that try to reach outside their bundle.
#include "QAVO_JobDocument.h"
#include "QAVO_PackageDocument.h"

#include "CapturedStderr.h"
#include "Fixtures.h"
#include "GeometryText.h"
#include "Logger.h"
#include "MRVKLN_Image.h"
#include "Paths.h"
#include "Plist.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Feeds job documents and orders to the readers as bytes, files and bundle folders, and checks
// what is read, refused or logged. The XML reader takes all of these forms; the property-list
// reader takes a file's address and a catalogue function that turns each entry into a package. A
// refused document shows as a null job, and parseError gives the reason where a test needs it.
// Files lie in temporary folders, but the preferences file and the log level are shared by the
// whole process, so small guard classes undo them at the end of their scope.
void writeText(const QString& path, const QByteArray& text)
{
    // The parent folders are made first, so a test can name a file deep in a bundle that does not
    // exist yet.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // ASSERT_TRUE returns from this function only, not from the test that called it. It also needs
    // a function returning void, so writeText cannot hand back a result.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray jobXML(const QByteArray& rootAttributes, const QByteArray& body)
{
    // Attributes and body go in unescaped, so a caller has to pass well-formed XML; this is also
    // what lets a test leave the version out.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data " + rootAttributes + ">\n" + body + "\n</data>\n";
}

// Writes the outside system's preferences naming its search folder; removed when it goes.
class OsierbankPreferences
{
public:
    // The path is fixed under the home folder, so two of these objects alive at once would share
    // one file, and the first to go would remove it for both.
    explicit OsierbankPreferences(const QString& searchFolder)
    {
        writeText(path(), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                          "<!DOCTYPE map SYSTEM \"http://java.sun.com/dtd/preferences.dtd\">\n"
                          "<map MAP_XML_VERSION=\"1.0\">\n  <entry key=\"searchfolder\" value=\""
                              + searchFolder.toUtf8() + "\"/>\n</map>\n");
    }
    // Left behind, this file would give later orders a search folder and break the test that
    // expects the error for a missing one.
    ~OsierbankPreferences() { QFile::remove(path()); }
    static QString path() { return QDir(Paths::home()).filePath(QStringLiteral(".java/.userPrefs/Osierbank/prefs.xml")); }
};

// Taking the text in and parsing it are separate steps: initWithXML has to succeed even for
// documents that are refused later, and the verdict arrives through the callback. A null error
// means success.
Error parseError(const QByteArray& text)
{
    const auto job = QAVO_JobDocument::make();
    EXPECT_TRUE(job->initWithXML(QString::fromUtf8(text)));
    Error reported;
    int calls = 0;
    job->parseXML([&](const Error& error) {
        reported = error;
        ++calls;
    });
    // A callback that never ran would leave a null error, which looks like success; the count
    // tells the two apart and also catches a second report.
    EXPECT_EQ(calls, 1);
    return reported;
}

class LogLevel
{
public:
    // The level is saved before it is changed and put back by the destructor, so it is restored
    // even when an ASSERT leaves the test early.
    explicit LogLevel(qint64 level) : m_saved(Logger::logLevel()) { Logger::setLogLevel(level); }
    ~LogLevel() { Logger::setLogLevel(m_saved); }

private:
    qint64 m_saved;
};

} // namespace

TEST(QAVO_JobDocumentXml, TheVersionDecidesWhetherAJobDocumentIsRead)
{
    struct Case { QByteArray attributes; bool read; QString error; };
    // Versions from 1.0 up to but not including 2.0 are read, so 1.99 passes and 2.0 does not. A
    // missing version counts as 0 and is too old. The type is compared without regard to case, and
    // the error text shows the number without trailing zeros: 2.0 becomes "2".
    const Case cases[] = {
        {"type=\"QAVO_JOB\" version=\"1.5\"", true, {}},
        {"type=\"qavo_job\" version=\"1.0\"", true, {}},
        {"type=\"qavo_job\" version=\"1.99\"", true, {}},
        {"type=\"qavo_job\" version=\"2.0\"", false, QStringLiteral("file version too new 2 when parsing qavo_job")},
        {"type=\"qavo_job\" version=\"0.9\"", false, QStringLiteral("file version too old 0.9 when parsing qavo_job")},
        {"type=\"qavo_job\"", false, QStringLiteral("file version too old 0 when parsing qavo_job")},
    };
    for (const Case& c : cases) {
        const QByteArray text = jobXML(c.attributes, "  <code>K4711</code>");
        const Error error = parseError(text);
        EXPECT_EQ(error.isNull(), c.read) << c.attributes.constData();
        if (!c.read) {
            EXPECT_TRUE(error.is(Error::kPOSIXDomain, -3));
            EXPECT_EQ(error.localizedDescription(), c.error);
        }
        // The same text goes through the one-step reader as well, which has no way to give a
        // reason: it answers with a null job exactly where parseError gave an error.
        EXPECT_EQ(QAVO_JobDocument::instanceWithXMLObject(text) != nullptr, c.read) << c.attributes.constData();
    }
    // An attribute the reader has no rule for, here qavoVersion, does not keep the document from
    // being read.
    const auto read = QAVO_JobDocument::instanceWithXMLObject(jobXML("type=\"qavo_job\" version=\"1.1\" qavoVersion=\"9\"", "<code>K4711</code>"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->customerCode(), QStringLiteral("K4711"));
    // Reading a document counts as the first 10 of 100 units of progress; a job made empty has a
    // total of 0.
    EXPECT_EQ(read->progressCompletedUnitCount(), 10);
    EXPECT_EQ(read->progressTotalUnitCount(), 100);
}

TEST(QAVO_JobDocumentXml, TheGenericRuleReadsSimpleAndStructuredElements)
{
    QTemporaryDir folder;
    const QString bundle = folder.filePath(QStringLiteral("a.qavojob"));
    // The document is written into a real bundle folder because its relative file paths are
    // resolved against that folder.
    writeText(QDir(bundle).filePath(QStringLiteral("job.xml")), jobXML("type=\"qavo_job\" version=\"1.1\"", R"(
  <image1 croprect="{{1, 2}, {3, 4}}">K_1.jpg</image1>
  <image2>
    <filepath>Day1/K_2.jpg</filepath>
    <croprect>{{0, 0}, {5, 5}}</croprect>
    <maxdestrect>{{0, 0}, {0, 0}}</maxdestrect>
  </image2>
  <image3>
    <filepath>x.jpg</filepath>
    <maxdestrect>{{0, 0}, {600, 400}}</maxdestrect>
  </image3>
  <plucode>4x6</plucode>
  <groupCodeMembers>A,B</groupCodeMembers>
  <package name="Prints" plucode="4x6"><quantity>2</quantity></package>
  <allimages>
    <filepath>Day1/K_2.jpg</filepath>
  </allimages>)"));
    const auto job = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
    ASSERT_TRUE(job);
    EXPECT_EQ(job->urlJobContainer(), QUrl::fromLocalFile(bundle));
    const QVariantMap key = job->replacements();
    // A plain element keeps its text as written, so this file name is not turned into a path. Only
    // the filepath child of a structured element is resolved, as image2 shows below.
    EXPECT_EQ(key.value(QStringLiteral("image1")).toString(), QStringLiteral("K_1.jpg"));
    EXPECT_EQ(job->valueForKey(QStringLiteral("plucode"), {}).toString(), QStringLiteral("4x6"));
    // A crop is found in the same way whether it was written as an attribute, as for image1, or as
    // a child element, as for image2.
    EXPECT_EQ(job->cropRectForKey(QStringLiteral("image1"), {}).toString(), QStringLiteral("{{1, 2}, {3, 4}}"));
    EXPECT_EQ(key.value(QStringLiteral("image2")).toString(), QDir(bundle).filePath(QStringLiteral("Images/Day1/K_2.jpg")));
    EXPECT_EQ(job->cropRectForKey(QStringLiteral("image2"), {}).toString(), QStringLiteral("{{0, 0}, {5, 5}}"));
    // A rectangle of zero size means that no destination size was given, so the answer is invalid
    // and not {0, 0}. For image3 only the size is handed on, without the origin.
    EXPECT_FALSE(job->destinationSizeForKey(QStringLiteral("image2"), {}).isValid());
    EXPECT_EQ(job->destinationSizeForKey(QStringLiteral("image3"), {}).toString(), QStringLiteral("{600, 400}"));
    EXPECT_EQ(job->groupCodeMembers(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // This has to be an ASSERT, as first() on an empty list is undefined behaviour.
    ASSERT_EQ(job->jobPackages().size(), 1);
    const QVariantMap entry = job->jobPackages().first().toMap();
    // The package's child elements land in the entry's own "key" map, where the look-up by package
    // finds them, and the quantity stays text. The entry also carries the bundle's address, so it
    // can be traced to its job.
    EXPECT_EQ(entry.value(QStringLiteral("key")).toMap().value(QStringLiteral("quantity")).toString(), QStringLiteral("2"));
    EXPECT_EQ(entry.value(QStringLiteral("job")).toUrl(), QUrl::fromLocalFile(bundle));
    EXPECT_EQ(job->valuesDict().value(QStringLiteral("allimages")).toStringList(),
              QStringList{QDir(bundle).filePath(QStringLiteral("Images/Day1/K_2.jpg"))});
    // The bundle's own files are its preview items, the document first.
    ASSERT_GE(job->previewItemsCount(), 1);
    EXPECT_EQ(job->previewItems().first().toUrl(), QUrl::fromLocalFile(QDir(bundle).filePath(QStringLiteral("job.xml"))));
}

TEST(QAVO_JobDocumentXml, PathsLeavingTheBundleAndDocumentTypesAreRefused)
{
    QTemporaryDir folder;
    const QString bundle = folder.filePath(QStringLiteral("b.qavojob"));
    // Relative paths start in the bundle's Images folder: one step up from there is the bundle and
    // two steps are the temporary folder, so ../../etc/passwd ends outside. An absolute path is
    // accepted only under conditions, which the two absolute entries of the list show from both
    // sides.
    writeText(QDir(bundle).filePath(QStringLiteral("job.xml")), jobXML("type=\"qavo_job\" version=\"1.1\"", R"(
  <image1>
    <filepath>../../etc/passwd</filepath>
    <template>../../../etc/shadow</template>
  </image1>
  <allimages>
    <filepath>../../etc/passwd</filepath>
    <filepath>/etc/passwd</filepath>
    <filepath>ok/K_1.jpg</filepath>
    <filepath>/media/card/K_2.jpg</filepath>
  </allimages>)"));
    // A photo from outside the shared folders is taken from the bundle's own copy of it.
    const QString copied = QDir(bundle).filePath(QStringLiteral("Images/media/card/K_2.jpg"));
    // The copy must exist before the document is read, since finding it is what turns
    // /media/card/K_2.jpg into an accepted path. /etc/passwd has no such copy.
    writeText(copied, "jpeg");
    // Level and capture are both set before the read, because the lines checked below are written
    // while it runs.
    LogLevel verbose(2);
    CapturedStderr captured;
    const auto job = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
    ASSERT_TRUE(job);
    // With its path refused, image1 is left out as a whole instead of staying behind with an empty
    // value.
    EXPECT_FALSE(job->replacements().contains(QStringLiteral("image1")));
    EXPECT_TRUE(job->templateForKey(QStringLiteral("image1"), {}).toString().isEmpty());
    // Refused entries are dropped from the list and the others keep their order. The reader still
    // returns a job, so a caller must ask refusedPaths before going on with it.
    EXPECT_EQ(job->valuesDict().value(QStringLiteral("allimages")).toStringList(),
              (QStringList{QDir(bundle).filePath(QStringLiteral("Images/ok/K_1.jpg")), copied}));
    // Each refused path is logged with its key and remembered: the job fails as a whole.
    const QString log = captured.text();
    EXPECT_TRUE(log.contains(QStringLiteral("image1: the path ../../etc/passwd lies outside"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("allimages: the path /etc/passwd lies outside"))) << log.toStdString();
    // The list follows the order of the document. A refused template is noted under "template" and
    // not under the image it belongs to.
    EXPECT_EQ(job->refusedPaths(), (QStringList{QStringLiteral("image1: ../../etc/passwd"), QStringLiteral("template: ../../../etc/shadow"),
                                                QStringLiteral("allimages: ../../etc/passwd"), QStringLiteral("allimages: /etc/passwd")}));

    // A document that declares a document type (here one expanding entities) is no job.
    const QByteArray entities = "<?xml version=\"1.0\"?>\n<!DOCTYPE data [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>\n"
                                "<data type=\"qavo_job\" version=\"1.1\"><code>&b;</code></data>\n";
    // Expanded, the code would be just 4 x 10 = 40 characters, so it is the declaration itself
    // that is refused and not the size of the result.
    EXPECT_EQ(QAVO_JobDocument::instanceWithXMLObject(entities), nullptr);
    const QByteArray outside = "<?xml version=\"1.0\"?>\n<!DOCTYPE data SYSTEM \"file:///etc/passwd\">\n"
                               "<data type=\"qavo_job\" version=\"1.1\"><code>x</code></data>\n";
    // The second form names an outside file as its document type, and the answer is the same null
    // job.
    EXPECT_EQ(QAVO_JobDocument::instanceWithXMLObject(outside), nullptr);

    // Documents above 16 MiB are not read at all.
    const QString big = folder.filePath(QStringLiteral("big.xml"));
    // The code alone is 17 x 1024 x 1024 = 17,825,792 bytes, above the limit of 16,777,216. The
    // document is otherwise well formed, with an accepted type and version, so only its size can
    // be the reason.
    writeText(big, jobXML("type=\"qavo_job\" version=\"1.1\"", "<code>" + QByteArray(17 * 1024 * 1024, 'x') + "</code>"));
    EXPECT_EQ(QAVO_JobDocument::instanceWithXMLObject(big), nullptr);
}

TEST(QAVO_JobDocumentXml, AnOutsideOrderNeedsItsSearchFolderAndNeverItsReceipts)
{
    QTemporaryDir folder;
    // The outside dialect has its own root element and carries neither type nor version. The order
    // holds both a groupcode and an imgcode, and one path that leaves the folder.
    const QByteArray order = "<?xml version=\"1.0\"?>\n<order foo=\"bar\">\n  <printid>P1</printid>\n  <plucode>4x6</plucode>\n"
                             "  <quantity>2</quantity>\n  <groupcode>G1</groupcode>\n  <imgcode>IMG9</imgcode>\n"
                             "  <imagepath>Day1/K_1.jpg</imagepath>\n  <allimages><a>Day1/K_1.jpg</a><b>../../etc/passwd</b></allimages>\n</order>\n";
    // This must run before the preferences are written below: without them there is no folder
    // against which the order's image paths could be resolved.
    const Error missing = parseError(order);
    EXPECT_TRUE(missing.is(Error::kPOSIXDomain, -55));
    EXPECT_EQ(missing.localizedDescription(), QStringLiteral("Error: could not find OSIERBANK Images Folder"));
    EXPECT_EQ(QAVO_JobDocument::instanceWithXMLObject(order), nullptr);

    // From here to the end of the test the search folder is known, so the same order can now be
    // read.
    OsierbankPreferences preferences(folder.filePath(QStringLiteral("search")));
    const QString orderPath = folder.filePath(QStringLiteral("order_1.xml"));
    writeText(orderPath, order);
    const auto job = QAVO_JobDocument::instanceWithXMLObject(orderPath);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->jobType(), QStringLiteral("QAVO_Job_osierbank"));
    EXPECT_EQ(job->jobTypeLocalized(), QStringLiteral("Osierbank"));
    // The group code is taken from imgcode, not from the element called groupcode, which holds G1.
    EXPECT_EQ(job->groupCode(), QStringLiteral("IMG9"));
    EXPECT_EQ(job->printJobID(), QStringLiteral("P1"));
    const QString photo = folder.filePath(QStringLiteral("search/Day1/K_1.jpg"));
    EXPECT_EQ(job->graphicPath(), photo);
    // The path leading out of the search folder is left out, and the order is still read with the
    // other image.
    EXPECT_EQ(job->valuesDict().value(QStringLiteral("allimages")).toStringList(), QStringList{photo});
    EXPECT_EQ(job->pluCode(), QStringLiteral("4x6"));
    // The order's single image path also serves as image1, so templates that ask for a first image
    // find it.
    EXPECT_EQ(job->valueForKey(QStringLiteral("image1"), {}).toString(), photo);

    // The preferences are still in place, so a missing search folder cannot be the cause of this
    // error.
    const Error noPLU = parseError("<order><imagepath>x.jpg</imagepath></order>");
    EXPECT_EQ(noPLU.localizedDescription(), QStringLiteral("Error parsing job; no plucode"));

    // A receipt is never read, whatever it holds.
    const QString receipt = folder.filePath(QStringLiteral("Receipt_1234.xml"));
    // The content is the very order that was read above, so the file's name alone makes the
    // difference.
    writeText(receipt, order);
    EXPECT_EQ(QAVO_JobDocument::instanceWithXMLObject(receipt), nullptr);
}

TEST(QAVO_JobDocumentXml, AWrittenJobReadsBackUnderTheRoundTripRules)
{
    const auto job = QAVO_JobDocument::make();
    job->addReplacements({{QStringLiteral("text_1"), QStringLiteral("Hello")},
                          {QStringLiteral("plucode"), QStringLiteral("ignored")}});
    job->setObject(QStringLiteral("4x6"), QStringLiteral("plucode"));
    job->setObject(QStringLiteral("2"), QStringLiteral("quantity"));
    job->setCustomerCode(QStringLiteral("K4711"));
    job->setGroupCode(QStringLiteral("G"));
    job->setGroupCodeMembers({QStringLiteral("A"), QStringLiteral("B")});
    QTemporaryDir folder;
    const QString bundle = folder.filePath(QStringLiteral("c.qavojob"));
    // The written document goes through a file in a bundle, so it is read back by the same way as
    // a job opened from disk.
    writeText(QDir(bundle).filePath(QStringLiteral("job.xml")), job->asXMLDocument().toData(XmlNode::PrettyPrint));

    const auto read = QAVO_JobDocument::instanceWithXMLObject(QUrl::fromLocalFile(bundle));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->customerCode(), QStringLiteral("K4711"));
    EXPECT_EQ(read->groupCode(), QStringLiteral("G"));
    // The members were set as a list and come back as a list of the same order, although an
    // element holds only text.
    EXPECT_EQ(read->groupCodeMembers(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(read->replacementForKey(QStringLiteral("text_1")).toString(), QStringLiteral("Hello"));
    // Job fields other than the codes come back as replacements.
    EXPECT_EQ(read->replacementForKey(QStringLiteral("quantity")).toString(), QStringLiteral("2"));
    // The quantity was set as a field of the job, but the reader has no rule of its own for that
    // element. It falls under the generic rule and ends among the replacements, so code that reads
    // a saved job has to look for it there.
    EXPECT_FALSE(read->valuesDict().contains(QStringLiteral("quantity")));
    EXPECT_EQ(read->jobType(), QStringLiteral("qavo_job"));
}

TEST(QAVO_JobDocumentXml, APropertyListOrderNumbersItsPackagesAndTurnsTicketCropsBack)
{
    QTemporaryDir folder;
    // A ticket belongs to the photo of the same base name in the same folder. The photos
    // themselves are not written here, only their tickets.
    const QString photo = folder.filePath(QStringLiteral("K_1.jpg"));
    const QString turned = folder.filePath(QStringLiteral("K_2.jpg"));
    const QRectF crop(10, 20, 300, 200);
    ASSERT_TRUE(Plist::writeFile(folder.filePath(QStringLiteral("K_1.ticket")),
                                 QVariantMap{{QStringLiteral("crops"), QVariantMap{{QStringLiteral("a"), GeometryText::stringFromRect(crop)}}},
                                             {QStringLiteral("Orientation"), 1}},
                                 Plist::Format::Xml));
    // Orientation 6 means a quarter turn, so the ticket also gives the image size, which is needed
    // to turn the crop back.
    ASSERT_TRUE(Plist::writeFile(folder.filePath(QStringLiteral("K_2.ticket")),
                                 QVariantMap{{QStringLiteral("crops"), QVariantMap{{QStringLiteral("a"), GeometryText::stringFromRect(crop)}}},
                                             {QStringLiteral("Orientation"), 6},
                                             {QStringLiteral("imageSize"), QStringLiteral("{400, 600}")}},
                                 Plist::Format::Xml));
    // Each call writes over the same file, so an order has to be read before the next one is made.
    // Quantities appear once as text and once as a number, and both are accepted.
    const auto orderWith = [&](const QString& secondPLU) {
        const QString path = folder.filePath(QStringLiteral("order.plist"));
        // An ASSERT cannot stand here: it returns nothing, while this lambda has to return the
        // address.
        EXPECT_TRUE(Plist::writeFile(path,
                                     QVariantMap{{QStringLiteral("imagesBasePath"), folder.path()},
                                                 {QStringLiteral("listOfImages"), QVariantList{photo, turned}},
                                                 {QStringLiteral("listOfPackages"),
                                                  QVariantList{QVariantMap{{QStringLiteral("pkgPLU"), QStringLiteral("4x6")},
                                                                           {QStringLiteral("pkgDisplayName"), QStringLiteral("Prints")},
                                                                           {QStringLiteral("pkgQty"), QStringLiteral("3")},
                                                                           {QStringLiteral("name"), photo}},
                                                               QVariantMap{{QStringLiteral("pkgPLU"), secondPLU},
                                                                           {QStringLiteral("pkgQty"), 2},
                                                                           {QStringLiteral("name"), turned}}}}},
                                     Plist::Format::Xml));
        return QUrl::fromLocalFile(path);
    };
    // The catalogue gets an entry already translated: the order's pkgPLU arrives as "plucode". A
    // null package stands for a code it does not know. The return type is written out because the
    // two returns have different types.
    const auto catalogue = [](const QVariantMap& entry) -> QAVO_PackagePtr {
        if (entry.value(QStringLiteral("plucode")).toString() == QStringLiteral("none"))
            return nullptr;
        auto package = QAVO_PackageDocument::make();
        package->setPluCode(entry.value(QStringLiteral("plucode")).toString());
        return package;
    };
    const auto job = QAVO_JobDocument::instanceWithPlistObject(orderWith(QStringLiteral("8x10")), catalogue);
    ASSERT_TRUE(job);
    const QList<QAVO_PackagePtr> packages = job->packages();
    ASSERT_EQ(packages.size(), 2);
    // The position in the list is added to each code, so "4x6" at position 0 becomes "4x6-0". Two
    // entries with the same PLU code thus stay apart, each with its own photo and quantity.
    EXPECT_EQ(packages.at(0)->pluCode(), QStringLiteral("4x6-0"));
    EXPECT_EQ(packages.at(1)->pluCode(), QStringLiteral("8x10-1"));
    EXPECT_EQ(packages.at(0)->quantityMultiplier(), 3);
    EXPECT_EQ(packages.at(1)->quantityMultiplier(), 2);
    EXPECT_EQ(job->images().size(), 2);
    const QVariantMap first = packages.at(0)->objectForKeyedSubscript(QStringLiteral("key")).toMap().value(QStringLiteral("image1")).toMap();
    // With orientation 1 the crop already fits the photo as stored and is taken over unchanged.
    EXPECT_EQ(first.value(QStringLiteral("croprect")).toString(), GeometryText::stringFromRect(crop));
    const QVariantMap second = packages.at(1)->objectForKeyedSubscript(QStringLiteral("key")).toMap().value(QStringLiteral("image1")).toMap();
    EXPECT_EQ(second.value(QStringLiteral("filepath")).toString(), turned);
    EXPECT_EQ(second.value(QStringLiteral("croprect")).toString(),
              GeometryText::stringFromRect(MRVKLN_Image::reverseTransformedRect(crop, QSizeF(400, 600), 6)));
    // The expectation before this one uses the same turning function as its measure; this one
    // makes sure that the turn changed the rectangle at all.
    EXPECT_NE(second.value(QStringLiteral("croprect")).toString(), GeometryText::stringFromRect(crop));

    // The first entry is known to the catalogue, yet one unknown entry is enough to refuse the
    // whole order.
    EXPECT_EQ(QAVO_JobDocument::instanceWithPlistObject(orderWith(QStringLiteral("none")), catalogue), nullptr);
    // No file was written at the photo's path, so there is no property list to read.
    EXPECT_EQ(QAVO_JobDocument::instanceWithPlistObject(QUrl::fromLocalFile(photo), catalogue), nullptr);
}

// A quantity of 0 is refused like any other outside 1 to 999, wherever it stands: taken as 1, the
// job was sold at full price and printed once.
TEST(QAVO_JobDocumentXml, AZeroQuantityIsRefusedWhereverItStands)
{
    CapturedStderr quiet;
    // A package file's quantity: the job's cart line has none (the cart asks), and the job document
    // carries it, so the processor refuses the entry too.
    auto package = std::make_shared<QAVO_PackageDocument>();
    // The price is valid and the rest of the package is complete, so the quantity is the only
    // thing left to refuse.
    ASSERT_TRUE(package->initWithObject(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                       "<data type=\"QAVO_Package\" version=\"1.0\" name=\"P\" plucode=\"P\">"
                                                       "<package><price>5.00</price><quantity>0</quantity></package></data>")));
    package->parseXMLWithReply({});
    // No multiplier is set, and the refused text is kept beside it. That keeps a refused quantity
    // apart from one that was never given, which would count as 1.
    EXPECT_FALSE(package->quantityMultiplier());
    EXPECT_EQ(package->refusedQuantity(), QStringLiteral("0"));
    const auto job = QAVO_JobDocument::make();
    job->addPackages({package});
    EXPECT_FALSE(job->hasPackageQuantity());
    // Writing and reading the job again shows that the 0 survives the way to the document and is
    // not lost as a missing value, which would turn it into a quantity of 1.
    const auto read = QAVO_JobDocument::instanceWithXMLObject(job->asXMLDocument().toData(XmlNode::PrettyPrint));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->jobPackages().size(), 1);
    Error error;
    // An entry without a usable quantity gives an empty result and fills in the error; a caller
    // has to test the result before using it as a number.
    EXPECT_FALSE(read->quantityMultiplierForEntry(read->jobPackages().first().toMap(), &error));
    EXPECT_TRUE(error.is(Error::kPOSIXDomain, QAVO_JobDocument::kQuantityRefusedCode)) << error.toLogString().toStdString();
    EXPECT_FALSE(read->hasPackageQuantity());

    // A property-list order's quantity: the order is not read.
    QTemporaryDir folder;
    const QString order = folder.filePath(QStringLiteral("order.plist"));
    ASSERT_TRUE(Plist::writeFile(order,
                                 QVariantMap{{QStringLiteral("listOfPackages"),
                                              QVariantList{QVariantMap{{QStringLiteral("pkgPLU"), QStringLiteral("4x6")},
                                                                       {QStringLiteral("pkgQty"), 0}}}}},
                                 Plist::Format::Xml));
    // This catalogue returns a package for whatever it is asked, so an unknown code cannot be why
    // the order is refused.
    const auto catalogue = [](const QVariantMap&) -> QAVO_PackagePtr { return QAVO_PackageDocument::make(); };
    EXPECT_EQ(QAVO_JobDocument::instanceWithPlistObject(QUrl::fromLocalFile(order), catalogue), nullptr);
}

// A ticket's crop is taken only when it is a finite rectangle inside its photo, turned by an
// orientation of 1 to 8; any other ticket keeps the order from being read, with the reason logged.
TEST(QAVO_JobDocumentXml, APropertyListOrderWithATicketThatCannotBeTrustedIsNotRead)
{
    QTemporaryDir folder;
    const QString photo = folder.filePath(QStringLiteral("K_1.jpg"));
    // A real photo of 400 x 300 is needed here: a ticket without an image size can only be
    // measured against the photo itself.
    ASSERT_TRUE(QavoTest::fixtureImage(QSize(400, 300)).save(photo, "JPEG"));
    const QString order = folder.filePath(QStringLiteral("order.plist"));
    ASSERT_TRUE(Plist::writeFile(order,
                                 QVariantMap{{QStringLiteral("listOfPackages"),
                                              QVariantList{QVariantMap{{QStringLiteral("pkgPLU"), QStringLiteral("4x6")},
                                                                       {QStringLiteral("name"), photo}}}}},
                                 Plist::Format::Xml));
    const auto catalogue = [](const QVariantMap&) -> QAVO_PackagePtr { return QAVO_PackageDocument::make(); };
    struct Case { const char* what; QString crop; QVariant orientation; QVariant size; bool read; };
    // The ticket's own size counts when it gives one: {300, 400} holds a crop of 300 x 400, but
    // not one of 300 x 500. Without it the photo's 400 x 300 counts, so a crop from 300 with a
    // width of 200 ends at 500 and is refused. A turned photo must come with a size, even though
    // the photo could be measured.
    const Case cases[] = {
        {"a crop inside the photo", QStringLiteral("{{10, 20}, {300, 200}}"), 1, QVariant(), true},
        {"a crop of the whole turned photo", QStringLiteral("{{0, 0}, {300, 400}}"), 6, QStringLiteral("{300, 400}"), true},
        {"a crop of not-a-number", QStringLiteral("{{NaN, 0}, {10, 10}}"), 1, QVariant(), false},
        {"a crop of 1e308", QStringLiteral("{{0, 0}, {1e308, 1e308}}"), 1, QVariant(), false},
        {"an empty crop", QStringLiteral("{{0, 0}, {0, 10}}"), 1, QVariant(), false},
        {"a crop left of the photo", QStringLiteral("{{-5, 0}, {10, 10}}"), 1, QVariant(), false},
        {"a crop beyond the photo", QStringLiteral("{{300, 0}, {200, 100}}"), 1, QVariant(), false},
        {"a crop beyond the ticket's size", QStringLiteral("{{0, 0}, {300, 500}}"), 6, QStringLiteral("{300, 400}"), false},
        {"an image size of {-1, 0}", QStringLiteral("{{0, 0}, {10, 10}}"), 6, QStringLiteral("{-1, 0}"), false},
        {"a turn without a size", QStringLiteral("{{0, 0}, {10, 10}}"), 3, QVariant(), false},
        {"orientation 9", QStringLiteral("{{0, 0}, {10, 10}}"), 9, QStringLiteral("{300, 400}"), false},
        {"orientation 0", QStringLiteral("{{0, 0}, {10, 10}}"), 0, QVariant(), false},
        {"orientation -6", QStringLiteral("{{0, 0}, {10, 10}}"), -6, QStringLiteral("{300, 400}"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap ticket{{QStringLiteral("crops"), QVariantMap{{QStringLiteral("a"), c.crop}}},
                           {QStringLiteral("Orientation"), c.orientation}};
        // A case without a size leaves the key out of the ticket, so a missing size is tested and
        // not an empty value.
        if (c.size.isValid())
            ticket.insert(QStringLiteral("imageSize"), c.size);
        // The order stays the same for all cases; only the ticket beside the photo is written
        // anew.
        ASSERT_TRUE(Plist::writeFile(folder.filePath(QStringLiteral("K_1.ticket")), ticket, Plist::Format::Xml));
        // Made anew in each round, the capture holds the lines of this case alone, so a reason
        // logged for an earlier ticket cannot satisfy the check.
        CapturedStderr log;
        const auto job = QAVO_JobDocument::instanceWithPlistObject(QUrl::fromLocalFile(order), catalogue);
        const QString lines = log.text();
        EXPECT_EQ(bool(job), c.read);
        if (!c.read) {
            EXPECT_TRUE(lines.contains(QStringLiteral("the ticket of K_1.jpg has"))) << lines.toStdString();
            // A refused order has no package to look at, so the checks below are for accepted
            // tickets only.
            continue;
        }
        ASSERT_TRUE(job);
        const QVariantMap image1 = job->packages().first()->objectForKeyedSubscript(QStringLiteral("key")).toMap()
                                       .value(QStringLiteral("image1")).toMap();
        // The crop is measured against the photo as stored. The turned case shows why: 300 x 400
        // left as it is would end at 400, below the photo's 300, while turned back it is 400 x 300
        // and just fits.
        const QRectF crop = GeometryText::rectFromString(image1.value(QStringLiteral("croprect")).toString());
        EXPECT_TRUE(crop.isValid() && crop.left() >= 0 && crop.top() >= 0 && crop.right() <= 400 && crop.bottom() <= 300)
            << image1.value(QStringLiteral("croprect")).toString().toStdString();
    }
}

// A property list that names a key twice is malformed: which of its two values counts is a guess.
TEST(QAVO_JobDocumentXml, APropertyListOrderWithAKeyTwiceIsNotRead)
{
    QTemporaryDir folder;
    const QString order = folder.filePath(QStringLiteral("order.plist"));
    const auto catalogue = [](const QVariantMap&) -> QAVO_PackagePtr { return QAVO_PackageDocument::make(); };
    // The opening part stops inside the package's dictionary, so each document below adds just its
    // quantity entries.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                            "<key>listOfPackages</key><array><dict><key>pkgPLU</key><string>4x6</string>";
    const QByteArray tail = "</dict></array></dict></plist>\n";
    // The same document with the key once is read first, which shows that the repeated key is the
    // only cause of the refusal that follows.
    writeText(order, head + "<key>pkgQty</key><integer>1</integer>" + tail);
    EXPECT_TRUE(QAVO_JobDocument::instanceWithPlistObject(QUrl::fromLocalFile(order), catalogue));
    // Both 1 and 900 are allowed quantities, so neither is refused for its range. Taking either
    // one would mean 1 print or 900, and the order is turned down instead.
    writeText(order, head + "<key>pkgQty</key><integer>1</integer><key>pkgQty</key><integer>900</integer>" + tail);
    CapturedStderr log;
    EXPECT_FALSE(QAVO_JobDocument::instanceWithPlistObject(QUrl::fromLocalFile(order), catalogue));
    EXPECT_TRUE(log.text().contains(QStringLiteral("pkgQty"))) << log.text().toStdString();
}

TEST(QAVO_JobDocumentXml, AnInlinePackageIsTheEntrysOwnPackage)
{
    // The type "inline" makes the element the package's definition instead of a reference. Its id
    // serves as the name, and the PLU code is one that a look-up would not find.
    const auto job = QAVO_JobDocument::instanceWithXMLObject(jobXML("type=\"qavo_job\" version=\"1.1\"", R"(
  <package type="inline" id="Two Prints" plucode="none-such">
    <price>4.00</price>
  </package>)"));
    ASSERT_TRUE(job);
    ASSERT_EQ(job->jobPackages().size(), 1);
    const QVariantMap entry = job->jobPackages().first().toMap();
    const QAVO_PackagePtr found = QAVO_PackageDocument::packageWithDictionary(entry);
    // This stops the test on a null package, as the lines below use the pointer directly.
    ASSERT_TRUE(found);
    // The job's own package, not one looked up by its PLU code (there is none of that code).
    EXPECT_EQ(found, QAVO_PackageDocument::packageWithDictionary(entry));
    // Asking twice with the same entry gave the same object, so a change made through one pointer
    // is seen by all holders of that package.
    EXPECT_EQ(found->name(), QStringLiteral("Two Prints"));
    // The price is compared as text, which shows that it is kept as written, with both decimals.
    EXPECT_EQ(std::dynamic_pointer_cast<QAVO_PackageDocument>(found)->price(), QStringLiteral("4.00"));
    // The package knows the job it was defined in, so it can be led back to that job and its
    // files.
    EXPECT_EQ(found->job(), job);
}
