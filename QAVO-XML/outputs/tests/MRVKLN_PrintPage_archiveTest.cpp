/*
 * Exercises the two ways a print page is rebuilt from stored data: keyed archives that a page
 * writes itself, and property-list records of older jobs. The archive tests start from a common
 * configured page, turn it into bytes, often alter those bytes or the decoded object table, and
 * check either the fields read back or the refusal. The tests of older records write a property
 * list, mostly with a small image beside it, into a temporary folder and check the page, filters
 * or null result derived from it. Expected numbers such as media size 310 and multicut 12 follow
 * from the common page, so changing it changes what several tests must expect.
 */
#include "MRVKLN_PrintPage.h"

#include "MRVKLN_PrintPage_DNP.h"

#include "CIFilter.h"
#include "CIVector.h"
#include "CapturedStderr.h"
#include "Defaults.h"
#include "KeyedArchiver.h"
#include "Plist.h"
#include "RunProcess.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

using ArchivePage = MRVKLN_PrintPage;
using ArchiveDNP = MRVKLN_PrintPage_DNP;

// The archive with its page object edited, as a hand-edited or damaged file would hold it.
QByteArray withPageObject(const QByteArray& archive, const std::function<void(QVariantMap&)>& edit)
{
    // The archive is decoded into plain maps and lists, so an edit works on named fields and not
    // on byte offsets.
    QVariantMap plist = Plist::fromData(archive).toMap();
    QVariantList objects = plist.value(QStringLiteral("$objects")).toList();
    // The page object is recognised by its self.properties key and not by its index, so the edit
    // does not depend on where the archiver placed it. When no object has the key, nothing is
    // edited.
    for (QVariant& object : objects) {
        QVariantMap map = object.toMap();
        if (map.contains(QStringLiteral("self.properties"))) {
            edit(map);
            // toMap() gave a copy, so the edited map has to be stored back through the reference
            // into the list.
            object = map;
        }
    }
    // The list is a copy too; without this insert the returned archive would still hold the old
    // objects.
    plist.insert(QStringLiteral("$objects"), objects);
    return Plist::toData(plist, Plist::Format::Binary);
}

// Builds the configured DNP page the archive tests share. The result of the cast is used at once,
// so the model name has to be one for which the page factory makes a DNP page.
std::shared_ptr<ArchiveDNP> deliveredPage()
{
    const auto page = std::dynamic_pointer_cast<ArchiveDNP>(ArchivePage::printPageForModel(QStringLiteral("DNP DS620")));
    // The media size 310 and multicut 12 expected further down are not set by hand anywhere here;
    // they follow from the model and this named paper.
    page->configureNamedPaper(QStringLiteral("6 x 4 (x2)"), QStringLiteral("6 x 8 media"));
    page->setDestinationLabel(QStringLiteral("Booth 2"));
    page->setInputImages({QUrl::fromLocalFile(QStringLiteral("/srv/Shared/Jobs/print 1.jpg"))});
    page->setImageGravity(ArchivePage::kGravityResizeAspect);
    // Set after the paper, so that 120 is the cut mode in force whatever configuring the paper
    // chose.
    page->setCutMode(120);
    page->setOvercoat(1);
    page->setCopies(3);
    return page;
}

TEST(PrintPageArchive, RoundTripKeepsWhatWasWritten)
{
    const auto page = deliveredPage();
    // The dates go straight into the settings dictionary under their keys. The 123 milliseconds
    // past the full second would reveal an archive that stores whole seconds.
    page->properties().insert(ArchivePage::kDateInitKey, QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    page->properties().insert(ArchivePage::kDatePrintStartKey, QDateTime::fromMSecsSinceEpoch(1700000100000, Qt::UTC));
    page->setRequiresIdealMedia(true);
    page->setPrinterProfileICC(QUrl::fromLocalFile(QStringLiteral("/tmp/printer.icc")));
    // A fresh page has 1 here, as the base page at the end shows, so a reader that left the
    // default in place would be noticed.
    page->setColorManagement(0);
    Error error;
    const QByteArray archive = ArchivePage::archivedData(*page, &error);
    ASSERT_FALSE(archive.isEmpty()) << error.toLogString().toStdString();
    // A binary property list starts with these eight bytes, so this tells it from the XML form.
    EXPECT_TRUE(archive.startsWith("bplist00"));

    const std::shared_ptr<ArchivePage> read = ArchivePage::unarchivedPage(archive, &error);
    ASSERT_TRUE(read) << error.toLogString().toStdString();
    // The reader hands out a base-class pointer. The cast succeeds just when the archived class
    // name led it to create the derived page again.
    const auto dnp = std::dynamic_pointer_cast<ArchiveDNP>(read);
    ASSERT_TRUE(dnp);
    EXPECT_EQ(read->dateInit(), page->dateInit());
    EXPECT_EQ(read->datePrintStart(), page->datePrintStart());
    EXPECT_EQ(read->imageGravity(), ArchivePage::kGravityResizeAspect);
    EXPECT_TRUE(read->requiresIdealMedia());
    EXPECT_EQ(read->inputImages(), page->inputImages());
    EXPECT_EQ(read->printerProfileICC(), page->printerProfileICC());
    EXPECT_EQ(read->requiredModel(), QStringLiteral("DNP DS620"));
    EXPECT_EQ(read->destinationLabel(), QStringLiteral("Booth 2"));
    EXPECT_EQ(read->colorManagement(), 0);
    EXPECT_EQ(read->copies(), 3);
    EXPECT_EQ(dnp->cutMode(), 120);
    // Neither number was set directly; both came from the named paper and have to survive as
    // stored fields.
    EXPECT_EQ(dnp->multicut(), 12);
    EXPECT_EQ(dnp->mediaSize(), 310);
    EXPECT_EQ(dnp->overcoat(), 1);
    // Not archived: the printing side and the derived sizes.
    EXPECT_TRUE(read->destinationSerialNumber().isEmpty());

    // A base page stays a base page.
    const auto base = ArchivePage::create();
    // 999 is the upper edge for copies: the range test below has 1000 refused.
    base->setCopies(999);
    const auto readBase = ArchivePage::unarchivedPage(ArchivePage::archivedData(*base));
    ASSERT_TRUE(readBase);
    EXPECT_FALSE(std::dynamic_pointer_cast<ArchiveDNP>(readBase));
    EXPECT_EQ(readBase->copies(), 999);
    EXPECT_EQ(readBase->colorManagement(), 1);
}

// A page read from a print-job package opens only what its package holds and an installed profile.
TEST(PrintPageArchive, APageFromAPackageNamesOnlyItsContentsAndInstalledProfiles)
{
    QTemporaryDir folder;
    // Contents is the folder handed to the reader as the limit for images. It lies two levels
    // below the temporary folder, which leaves room for files outside the package.
    const QString contents = folder.filePath(QStringLiteral("print.qavoprintjob/Contents"));
    QDir().mkpath(contents);
    const QString image = QDir(contents).filePath(QStringLiteral("print 1.jpg"));
    // Opening the temporary QFile creates an empty file, and its destructor closes it. The
    // accepted cases show that the image has to exist but need not hold a picture.
    QFile(image).open(QIODevice::WriteOnly);
    // Sits two levels above Contents, so the table's ../../private.jpg leads to this same file by
    // a path that begins inside the package.
    const QString outside = folder.filePath(QStringLiteral("private.jpg"));
    QFile(outside).open(QIODevice::WriteOnly);
    // The link itself lies inside Contents and its target outside, so comparing the path text
    // alone would let it through.
    ASSERT_TRUE(QFile::link(outside, QDir(contents).filePath(QStringLiteral("link.jpg"))));
    // Taken from the page's own list of folders, so that the profile counts as installed wherever
    // that list points in this environment.
    const QString profiles = ArchivePage::colorProfileFolders().first();
    QDir().mkpath(profiles);
    const QString installed = QDir(profiles).filePath(QStringLiteral("printer.icc"));
    QFile(installed).open(QIODevice::WriteOnly);

    struct Case
    {
        const char* what;
        QString image;
        QString profile;
        // Whether reading with the Contents folder as limit is expected to give a page.
        bool read;
    };
    const Case cases[] = {
        {"its own image and an installed profile", image, installed, true},
        {"its own image, no profile", image, QString(), true},
        {"an image elsewhere", outside, QString(), false},
        {"an image that climbs out", QDir(contents).filePath(QStringLiteral("../../private.jpg")), QString(), false},
        {"an image linked out", QDir(contents).filePath(QStringLiteral("link.jpg")), QString(), false},
        {"a profile elsewhere", image, folder.filePath(QStringLiteral("printer.icc")), false},
    };
    for (const Case& c : cases) {
        // A new page for each case, so that a profile set in one case is not carried into the
        // next.
        const auto page = deliveredPage();
        page->setInputImages({QUrl::fromLocalFile(c.image)});
        // A null profile string leaves the page without a profile, which is the second accepted
        // case.
        if (!c.profile.isEmpty())
            page->setPrinterProfileICC(QUrl::fromLocalFile(c.profile));
        // Writing does not refuse outside paths. The limit belongs to the reading overload that
        // takes the contents folder, which is why the same bytes are read twice below.
        const QByteArray archive = ArchivePage::archivedData(*page);
        Error error;
        // The explicit bool() is needed because a shared pointer does not convert to bool by
        // itself in a comparison.
        EXPECT_EQ(bool(ArchivePage::unarchivedPage(archive, contents, &error)), c.read) << c.what << " " << error.toLogString().toStdString();
        EXPECT_TRUE(ArchivePage::unarchivedPage(archive));   // read for what it is, it names them
    }
}

TEST(PrintPageArchive, NoCopiesReadAsOne)
{
    // Zero copies come back as one page to print, whereas a negative count such as -2 is refused
    // as damaged in the range test.
    const auto page = deliveredPage();
    page->setCopies(0);
    EXPECT_EQ(ArchivePage::unarchivedPage(ArchivePage::archivedData(*page))->copies(), 1);

    // An archive without some keys still reads: missing objects empty, missing integers 0.
    const QByteArray trimmed = withPageObject(ArchivePage::archivedData(*deliveredPage()), [](QVariantMap& object) {
        // Four fields are taken out together, two of which have a result that differs from a plain
        // zero or an empty text: copies and, compared with a fresh page, color management.
        for (const char* key : {"self.copies", "self.colorManagement", "self.destinationLabel", "self.cutMode"})
            object.remove(QString::fromLatin1(key));
    });
    Error error;
    const auto read = std::dynamic_pointer_cast<ArchiveDNP>(ArchivePage::unarchivedPage(trimmed, &error));
    ASSERT_TRUE(read) << error.toLogString().toStdString();
    // A missing integer reads as 0, and 0 copies read as 1, so the two rules combine here.
    EXPECT_EQ(read->copies(), 1);
    // Reads 0 and not the 1 of a fresh page: an absent key does not fall back to the page's
    // default.
    EXPECT_EQ(read->colorManagement(), 0);
    EXPECT_TRUE(read->destinationLabel().isNull());
    EXPECT_EQ(read->cutMode(), 0);
    // This key was left in, so its 12 shows that the missing neighbours did not disturb it.
    EXPECT_EQ(read->multicut(), 12);
}

TEST(PrintPageArchive, TheLayoutIsTheKeyedArchiversOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("print 1.printpage"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(ArchivePage::archivedData(*deliveredPage()));
    // Closing flushes the buffered bytes; plistutil opens the file by its path and could otherwise
    // find it incomplete.
    file.close();
    // A separate program converts the archive to XML, so the layout is judged by something other
    // than the code that wrote it. The test needs plistutil to be installed.
    const QavoTest::ProcessResult xml = QavoTest::runProcess(QStringLiteral("plistutil"), {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(xml.succeeded()) << xml.standardError.constData();
    const QByteArray text = xml.standardOutput;
    for (const char* expected : {"<key>$archiver</key>", "<string>NSKeyedArchiver</string>", "<key>$top</key>",
                                 "<key>$objects</key>", "<key>$classes</key>", "<string>MRVKLN_PrintPage_DNP</string>",
                                 "<string>MRVKLN_PrintPage</string>", "<string>NSObject</string>", "<key>self.multicut</key>",
                                 "<key>self.inputImages</key>", "<key>self.properties</key>", "<string>dateInit</string>"})
        EXPECT_TRUE(text.contains(expected)) << expected;
    // The class chain is the page's, in order.
    const QByteArray chain = "<string>MRVKLN_PrintPage_DNP</string>\n\t\t\t\t<string>MRVKLN_PrintPage</string>\n\t\t\t\t<string>NSObject</string>";
    // The searched text includes the line breaks and four tabs that plistutil puts between array
    // entries. It is found just when the three names are neighbours in this order, and it depends
    // on that indentation.
    EXPECT_TRUE(text.contains(chain)) << text.constData();

    // The settings dictionary is the mutable one: the print-center program writes its dates into it.
    const QVariantList objects = Plist::fromData(text).toMap().value(QStringLiteral("$objects")).toList();
    // Archived objects refer to one another by their index in $objects, held under the UID key.
    // This follows one such reference; an index past the end gives an empty map, so the
    // comparisons below fail instead of reading beyond the list.
    const auto referenced = [&objects](const QVariant& reference) {
        return objects.value(reference.toMap().value(Plist::kUIDKey).toLongLong()).toMap();
    };
    // Two references are followed: from the page object to its settings dictionary, then from the
    // dictionary to its class description.
    QVariantMap properties;
    for (const QVariant& object : objects) {
        if (object.toMap().contains(QStringLiteral("self.properties")))
            properties = referenced(object.toMap().value(QStringLiteral("self.properties")));
    }
    const QVariantMap propertiesClass = referenced(properties.value(QStringLiteral("$class")));
    EXPECT_EQ(propertiesClass.value(QStringLiteral("$classname")).toString(), QStringLiteral("NSMutableDictionary"));
    EXPECT_EQ(propertiesClass.value(QStringLiteral("$classes")).toStringList(),
              (QStringList{QStringLiteral("NSMutableDictionary"), QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}));
}

TEST(PrintPageArchive, RefusesWhatIsNoPageOfOurs)
{
    const QByteArray archive = ArchivePage::archivedData(*deliveredPage());
    struct Case { const char* what; QByteArray data; };
    QByteArray renamed = archive;
    // Both names have 20 characters. A binary property list stores lengths and offsets, so an
    // equally long name keeps it well-formed and leaves the unknown class as the reason for
    // refusal.
    renamed.replace("MRVKLN_PrintPage_DNP", "MRVKLN_PrintPage_XYZ");
    QByteArray mitsubishi = archive;
    // Again 20 characters for 20, this time giving the name of another page class.
    mitsubishi.replace("MRVKLN_PrintPage_DNP", "MRVKLN_PrintPageMit1");
    QByteArray dictionary = archive;
    dictionary.replace("MRVKLN_PrintPage_DNP", "NSMutableDictionary\0");
    // Unpacked and packed again without a change. It must still read at the end, or the refusal of
    // the nested property could come from the editing helper.
    const QByteArray unchanged = withPageObject(archive, [](QVariantMap&) {});
    // The cases go from wrong class names through bytes that are no property list to well-formed
    // archives with the wrong content. The oversized one is a single byte above the limit, and the
    // plain dictionary is a proper keyed archive whose root is not a page.
    const Case cases[] = {
        {"another class name", renamed},
        {"a page class not of this system", mitsubishi},
        {"garbage", QByteArray(200, 'x')},
        {"an empty file", QByteArray()},
        {"too big", QByteArray(ArchivePage::kMaxArchiveSize + 1, '\0')},
        {"a plain dictionary", KeyedArchiver::archivedData(QVariantMap{{QStringLiteral("self.copies"), 2}})},
        {"a nested property", withPageObject(archive, [](QVariantMap& object) {
             // The required model now carries the reference to the settings dictionary, so a field
             // meant for text leads to a container.
             object.insert(QStringLiteral("self.requiredModel"), object.value(QStringLiteral("self.properties")));
         })},
    };
    for (const Case& c : cases) {
        // Declared inside the loop, so that an error left by an earlier case cannot satisfy the
        // check below.
        Error error;
        EXPECT_FALSE(ArchivePage::unarchivedPage(c.data, &error)) << c.what;
        EXPECT_FALSE(error.isNull()) << c.what;
    }
    EXPECT_TRUE(ArchivePage::unarchivedPage(unchanged));   // the editing itself keeps a page readable
}

// A number out of its field's range gives no page with a clear error: clamped, it printed another
// medium or cut, or 9223372036854775807 copies.
TEST(PrintPageArchive, RefusesNumbersOutOfTheirRange)
{
    const QByteArray archive = ArchivePage::archivedData(*deliveredPage());
    struct Case { const char* key; QVariant value; };
    // The 32-bit fields get values just outside, such as 2147483648 and -2147483649, and far
    // outside. Cut down to 32 bits, 1 << 40 would become 0 and look like an ordinary setting.
    // Copies have a narrower range, so 1000 and -2 are refused although both fit in 32 bits.
    const Case cases[] = {
        {"self.multicut", qint64(1) << 40},          {"self.mediaSize", qint64(2147483648LL)},
        {"self.cutMode", qint64(-2147483649LL)},     {"self.quality", std::numeric_limits<qint64>::max()},
        {"self.overcoat", std::numeric_limits<qint64>::min()},
        {"self.copies", std::numeric_limits<qint64>::max()}, {"self.copies", 1000}, {"self.copies", -2},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        // Each edit starts from the same intact archive, so a single field is wrong at a time.
        const QByteArray edited = withPageObject(archive, [&](QVariantMap& object) { object.insert(key, c.value); });
        Error error;
        EXPECT_FALSE(ArchivePage::unarchivedPage(edited, &error)) << c.key << " " << c.value.toString().toStdString();
        EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("damaged"))) << error.toLogString().toStdString();
        // The message has to name the field. For the copies the word copies is enough; the others
        // must appear with their full key, for example self.cutMode.
        EXPECT_TRUE(error.localizedDescription().contains(qstrcmp(c.key, "self.copies") == 0 ? QStringLiteral("copies") : key))
            << error.toLogString().toStdString();
    }
    // The edges of the fields still read.
    const auto edge = ArchivePage::unarchivedPage(withPageObject(archive, [](QVariantMap& object) {
        // 2147483647 is the largest 32-bit value; one more is refused for the media size above.
        object.insert(QStringLiteral("self.multicut"), std::numeric_limits<qint32>::max());
        object.insert(QStringLiteral("self.copies"), 999);
    }));
    ASSERT_TRUE(edge);
    EXPECT_EQ(std::dynamic_pointer_cast<ArchiveDNP>(edge)->multicut(), std::numeric_limits<qint32>::max());
    EXPECT_EQ(edge->copies(), 999);
}

TEST(PrintPageArchive, FiltersTravelWithTheirNameAndSettings)
{
    const auto page = deliveredPage();
    std::shared_ptr<CIFilter> controls = CIFilter::filterWithName(QStringLiteral("CIColorControls"));
    controls->setValue(QStringLiteral("inputSaturation"), 1.25);
    std::shared_ptr<CIFilter> matrix = CIFilter::filterWithName(QStringLiteral("CIColorMatrix"));
    // A vector beside the plain number above, so that two kinds of input value make the trip.
    matrix->setValue(QStringLiteral("inputRVector"), QVariant::fromValue(CIVector{0.5, 0, 0, 0}));
    // The enabled state belongs to the single filter: the matrix is switched off and has to come
    // back that way.
    matrix->setEnabled(false);
    // The second list is left empty on purpose. It must keep its place, so two lists are expected
    // back and not one.
    page->setImageFilters({{controls, matrix}, {}});
    const auto read = ArchivePage::unarchivedPage(ArchivePage::archivedData(*page));
    ASSERT_TRUE(read);
    ASSERT_EQ(read->imageFilters().size(), 2);
    ASSERT_EQ(read->imageFilters().first().size(), 2);
    const auto filters = read->imageFilters().first();
    EXPECT_EQ(filters[0]->name(), QStringLiteral("CIColorControls"));
    EXPECT_DOUBLE_EQ(filters[0]->value(QStringLiteral("inputSaturation")).toDouble(), 1.25);
    EXPECT_EQ(filters[1]->value(QStringLiteral("inputRVector")).value<CIVector>(), (CIVector{0.5, 0, 0, 0}));
    EXPECT_FALSE(filters[1]->isEnabled());
    EXPECT_TRUE(read->imageFilters().at(1).isEmpty());

    // A filter the station does not have, or an input it does not have, refuses the archive.
    QByteArray unknown = ArchivePage::archivedData(*page);
    // The made-up name has the same 15 characters, so the property list stays well-formed and the
    // refusal comes from looking up the filter.
    unknown.replace("CIColorControls", "CIColorBurnings");
    EXPECT_FALSE(ArchivePage::unarchivedPage(unknown));
    QByteArray badValue = ArchivePage::archivedData(*page);
    // Relies on the input's name standing directly before an equals sign in the archived bytes.
    // The length is unchanged here too, so what differs is an input name that the filter does not
    // know.
    badValue.replace("inputSaturation=", "inputSaturatiox=");
    Error error;
    EXPECT_FALSE(ArchivePage::unarchivedPage(badValue, &error));
    EXPECT_FALSE(error.isNull());
}

// ---------------------------------------------------------------------------------------------
// Older job records

class OlderRecords : public testing::Test
{
protected:
    // Writes a real JPEG and gives back its path; a file of the same name is overwritten. The
    // check is an EXPECT because googletest's fatal assertions need a function that returns void.
    QString file(const QString& name)
    {
        const QString path = m_dir.filePath(name);
        QImage image(16, 12, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(path, "JPEG"));
        return path;
    }
    // Writes the record as XML and returns its URL. Tests reuse names such as job.plist, so the
    // later contents replace the earlier ones.
    QUrl record(const QString& name, const QVariantMap& contents)
    {
        const QString path = m_dir.filePath(name);
        EXPECT_TRUE(Plist::writeFile(path, contents, Plist::Format::Xml));
        return QUrl::fromLocalFile(path);
    }
    // Googletest makes a new fixture for each test, so each starts with an empty folder, which is
    // removed when the fixture is destroyed.
    QTemporaryDir m_dir;
};

TEST_F(OlderRecords, TheImageLiesBesideTheRecord)
{
    // The record below has no image key, so the image can be found just by sharing the base name
    // job with it.
    file(QStringLiteral("job.jpg"));
    const QUrl plain = record(QStringLiteral("job.plist"), {{QStringLiteral("printer"), 54}});
    auto page = ArchivePage::printPageForOldQavo(plain);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->inputImages(), QList<QUrl>{QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("job.jpg")))});
    EXPECT_EQ(page->fileURLs().first(), plain);
    EXPECT_EQ(page->printerModel(), 54u);
    EXPECT_EQ(page->copies(), 1);
    // The record carries no date, so the page takes the file's modification time. Whole seconds
    // are compared, which leaves out any difference in the fraction.
    EXPECT_EQ(page->dateInit().toSecsSinceEpoch(), QFileInfo(plain.toLocalFile()).lastModified().toSecsSinceEpoch());

    // Now job.jpg and job.jpeg both exist, and the .jpeg one is expected to win.
    file(QStringLiteral("job.jpeg"));
    page = ArchivePage::printPageForOldQavo(plain);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->inputImages().first().fileName(), QStringLiteral("job.jpeg"));

    file(QStringLiteral("named.jpg"));
    // No image is called other, so this one has to be found through the name in the record, taken
    // relative to the record's folder.
    const QUrl named = record(QStringLiteral("other.plist"), {{QStringLiteral("inputImages"), QStringList{QStringLiteral("named.jpg")}},
                                                             {QStringLiteral("printQuantity"), 4}});
    page = ArchivePage::printPageForOldQavo(named);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->inputImages().first().fileName(), QStringLiteral("named.jpg"));
    EXPECT_EQ(page->copies(), 4);
    // A count that is no number of copies to print gives no page rather than billions of prints.
    for (const QVariant& hostile : {QVariant(qint64(2147483648LL)), QVariant(1e20), QVariant(-3), QVariant(QStringLiteral("lots"))}) {
        CapturedStderr captured;
        // named.jpg exists and was accepted above, so the quantity alone causes the refusal. The
        // values cover one past 32 bits, one past 64 bits, a negative number and a text.
        EXPECT_FALSE(ArchivePage::printPageForOldQavo(record(QStringLiteral("hostile.plist"),
                                                      {{QStringLiteral("inputImages"), QStringList{QStringLiteral("named.jpg")}},
                                                       {QStringLiteral("printQuantity"), hostile}})))
            << hostile.toString().toStdString();
        EXPECT_TRUE(captured.text().contains(QStringLiteral("cannot be printed"))) << hostile.toString().toStdString();
    }

    // A name that leads out of the record's folder, or no image at all, gives no page.
    file(QStringLiteral("../outside.jpg"));
    // The first image does exist but lies one level above the record, so its place is what rules
    // it out. The second would be in the right folder but is missing. Both end in the same
    // message.
    for (const QVariantMap& contents : {QVariantMap{{QStringLiteral("inputImages"), QStringList{QStringLiteral("../outside.jpg")}}},
                                        QVariantMap{{QStringLiteral("inputImages"), QStringList{QStringLiteral("missing.jpg")}}}}) {
        CapturedStderr captured;
        EXPECT_FALSE(ArchivePage::printPageForOldQavo(record(QStringLiteral("bad.plist"), contents)));
        EXPECT_TRUE(captured.text().contains(QStringLiteral("ERROR: cannot init a print page;no Image available at")))
            << captured.text().toStdString();
    }
    // Not a property list of a dictionary.
    QFile broken(m_dir.filePath(QStringLiteral("broken.plist")));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The document breaks off after opening an array, so it is neither complete nor a dictionary.
    broken.write("<plist><array>");
    broken.close();
    EXPECT_FALSE(ArchivePage::printPageForOldQavo(QUrl::fromLocalFile(broken.fileName())));
}

TEST_F(OlderRecords, ColourAdjustmentsBecomeFiltersInTheTablesOrder)
{
    // The keys come in two spellings, with and without the colorAdjust prefix, and the values as
    // numbers and as text.
    const QList<ArchivePage::Filters> filters = ArchivePage::filtersForOLDQAVOColorAdjustments(
        {{QStringLiteral("colorAdjustSaturation"), QStringLiteral("1.2")},
         {QStringLiteral("Exposure"), 0.5},
         {QStringLiteral("colorAdjustGreen"), 0.25},
         {QStringLiteral("Contrast"), 1.1},
         {QStringLiteral("Vibrance"), 3}});
    ASSERT_EQ(filters.size(), 1);
    const ArchivePage::Filters& list = filters.first();
    // Five adjustments give three filters: saturation and contrast share one CIColorControls,
    // exposure and green have their own, and Vibrance yields none.
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0]->name(), QStringLiteral("CIColorControls"));
    EXPECT_DOUBLE_EQ(list[0]->value(QStringLiteral("inputSaturation")).toDouble(), 1.2);
    EXPECT_DOUBLE_EQ(list[0]->value(QStringLiteral("inputContrast")).toDouble(), 1.1);
    EXPECT_EQ(list[1]->name(), QStringLiteral("CIExposureAdjust"));
    EXPECT_DOUBLE_EQ(list[1]->value(QStringLiteral("inputEV")).toDouble(), 0.5);
    EXPECT_EQ(list[2]->name(), QStringLiteral("CIColorMatrix"));
    // The green amount 0.25 lands in the second place of the green vector, which scales green by
    // itself and leaves the other channels out.
    EXPECT_EQ(list[2]->value(QStringLiteral("inputGVector")).value<CIVector>(), (CIVector{0, 0.25, 0, 0}));

    // A value that is neither number nor text is logged and skipped; the rest still applies.
    CapturedStderr captured;
    const QList<ArchivePage::Filters> partial = ArchivePage::filtersForOLDQAVOColorAdjustments(
        {{QStringLiteral("Hue"), QVariantList{1}}, {QStringLiteral("Gamma"), 2}});
    EXPECT_TRUE(captured.text().contains(
        QStringLiteral("bad value type (QVariantList) passed via plist into -[MRVKLN_PrintPage filtersForOLDQAVOColorAdjustments:]")))
        << captured.text().toStdString();
    // Hue held a list and was dropped, so Gamma is the one filter left.
    ASSERT_EQ(partial.first().size(), 1);
    EXPECT_DOUBLE_EQ(partial.first()[0]->value(QStringLiteral("inputPower")).toDouble(), 2);
}

TEST_F(OlderRecords, TheDNPFieldsComeFromThePrinterAndMedia)
{
    // The five numbers stand in the order media, multicut, cutMode, overcoat, quality. A null
    // reason means that the reason is not checked for that case.
    struct Case { QVariantMap record; QString model; qint32 media, multicut, cutMode, overcoat, quality; QString reason; };
    // Here the media values sit in a nested mediaSettings map, while the other cases have them at
    // the top level; both forms have to be read.
    const QVariantMap ds620{{QStringLiteral("printer"), 54}, {QStringLiteral("mediaSettings"), QVariantMap{{"mediaType", 4}, {"cutInHalf", 3}}}};
    // The same cut value can mean different things: cutInHalf 3 gives multicut 4 on printer 54 but
    // 52 on printer 58. For the DS820, lamination 2 becomes overcoat 1 and printing mode 2 becomes
    // quality 10. Printer 46 is known but not with media type 3, so its model is kept while the
    // fields stay 0; printer 99 has no model either.
    const Case cases[] = {
        {ds620, QStringLiteral("DNP DS620"), 310, 4, 120, 0, 0, QString()},
        {{{"printer", 46}, {"mediaType", 3}}, QStringLiteral("DNP DS80"), 0, 0, 0, 0, 0, QStringLiteral("Unsupported Printer/Media")},
        {{{"printer", 55}, {"mediaType", 2}, {"cutInHalf", 12}, {"lamination", 2},
          {"mitsubishiSettings", QVariantMap{{"printingMode", 2}}}},
         QStringLiteral("DNP DS820"), 510, 21, 0, 1, 10, QString()},
        {{{"printer", 45}, {"mediaType", 2}, {"cutInHalf", 2}}, QStringLiteral("DNP DS40"), 301, 2, 120, 0, 0, QString()},
        {{{"printer", 58}, {"mediaType", 2}, {"cutInHalf", 3}}, QStringLiteral("DNP QW410"), 161, 52, 0, 0, 0, QString()},
        {{{"printer", 99}, {"mediaType", 1}}, QString(), 0, 0, 0, 0, 0, QStringLiteral("Unsupported Printer/Media")},
    };
    for (const Case& c : cases) {
        file(QStringLiteral("job.jpg"));
        const auto page = std::dynamic_pointer_cast<ArchiveDNP>(ArchivePage::printPageForOldQavo(record(QStringLiteral("job.plist"), c.record)));
        // A page is expected for unsupported combinations as well; they are reported through its
        // reason and not by a null result.
        ASSERT_TRUE(page) << c.model.toStdString();
        EXPECT_EQ(page->requiredModel(), c.model);
        EXPECT_EQ(page->mediaSize(), c.media) << c.model.toStdString();
        EXPECT_EQ(page->multicut(), c.multicut) << c.model.toStdString();
        EXPECT_EQ(page->cutMode(), c.cutMode) << c.model.toStdString();
        EXPECT_EQ(page->overcoat(), c.overcoat) << c.model.toStdString();
        EXPECT_EQ(page->quality(), c.quality) << c.model.toStdString();
        if (!c.reason.isNull()) {
            EXPECT_EQ(page->reason(), c.reason);
        }
    }
}

TEST_F(OlderRecords, LabelAndIdealMedia)
{
    file(QStringLiteral("job.jpg"));
    const QVariantMap web{{QStringLiteral("originalxmljob"), QVariantMap{{QStringLiteral("ipaddress"), QStringLiteral("10.0.0.7")}}}};
    // Defaults are shared by the whole process, so the setting outlives this test unless it is
    // removed at the end.
    Defaults::standard().setBool(QStringLiteral("prefUseDestinationLabel"), true);
    auto page = ArchivePage::printPageForOldQavo(record(QStringLiteral("job.plist"), {{QStringLiteral("webServerDictionary"), web}}));
    ASSERT_TRUE(page);
    // The record has no label of its own, so the address from the nested web job stands in for it.
    EXPECT_EQ(page->destinationLabel(), QStringLiteral("10.0.0.7"));
    // A record that does not say whether its media must match requires the ideal media.
    EXPECT_TRUE(page->requiresIdealMedia());
    page = ArchivePage::printPageForOldQavo(record(QStringLiteral("job.plist"), {{QStringLiteral("destinationLabel"), QStringLiteral("Booth")},
                                                                         {QStringLiteral("webServerDictionary"), web},
                                                                         {QStringLiteral("mediaTypeMustMatch"), false}}));
    // With both present, the record's own label takes precedence over the address.
    EXPECT_EQ(page->destinationLabel(), QStringLiteral("Booth"));
    EXPECT_FALSE(page->requiresIdealMedia());
    Defaults::standard().setBool(QStringLiteral("prefUseDestinationLabel"), false);
    page = ArchivePage::printPageForOldQavo(record(QStringLiteral("job.plist"), {{QStringLiteral("destinationLabel"), QStringLiteral("Booth")}}));
    // With the preference off, even a label written in the record is ignored.
    EXPECT_TRUE(page->destinationLabel().isNull());
    // Removed and not just set to false, so that later tests find the preference unset.
    Defaults::standard().removeObjectForKey(QStringLiteral("prefUseDestinationLabel"));
}

} // namespace
