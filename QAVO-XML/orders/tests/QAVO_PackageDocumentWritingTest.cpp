// Writing package files: element and attribute order, and a file that reads back as it was.
#include "QAVO_PackageDocument.h"

#include "BundleTestSupport.h"
#include "CapturedStderr.h"
#include "QAVO_JobDocument.h"
#include "QAVO_PackageBundleEngine.h"
#include "RunProcess.h"
#include "XmlDocument.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

using WrittenPackage = QAVO_PackageDocument;

// Reads a package the way the tests need it: first the text is taken in, then parsed. A failure is
// recorded with EXPECT, so the package is returned even then and the calling test goes on to its
// own checks.
std::shared_ptr<WrittenPackage> load(const QString& text)
{
    auto package = std::make_shared<WrittenPackage>();
    EXPECT_TRUE(package->initWithObject(text));
    package->parseXMLWithReply([](const QVariantMap&, const Error& error, bool&) { EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString(); });
    return package;
}

// Reduces elements to their names in document order, so one list comparison checks both presence
// and order.
QStringList names(const QList<XmlElement>& elements)
{
    QStringList found;
    for (const XmlElement& element : elements)
        found.append(element.name());
    return found;
}

// The elements stand in another order than the writer uses, with style first and quantity third. A
// writer that merely echoed its input would therefore fail the order test.
const QString kFixture = QStringLiteral(R"(<data type="QAVO_Package" version="1.0" name="Two Prints" plucode="4x6">
  <package type="inline" id="Two Prints" plucode="4x6">
    <style>round</style>
    <price>$12.50</price>
    <quantity>2</quantity>
    <shouldPromptCustom>yes</shouldPromptCustom>
    <output name="Print"/>
    <productid>77</productid>
    <priority>4</priority>
  </package>
</data>)");

} // namespace

TEST(QAVO_PackageDocumentWriting, TheElementHoldsItsFieldsInTheFileOrder)
{
    const auto package = load(kFixture);
    // The package has been parsed but not changed, so differences from the fixture come from the
    // writer alone.
    const XmlElement element = package->asXMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("package"));
    const QList<XmlElement::Attribute> attributes = element.attributes();
    // The size is asserted before the entries are read by index, since at() on a shorter list
    // would abort the whole test run.
    ASSERT_EQ(attributes.size(), 3);
    EXPECT_EQ(attributes.at(0), XmlElement::Attribute(QStringLiteral("type"), QStringLiteral("inline")));
    EXPECT_EQ(attributes.at(1), XmlElement::Attribute(QStringLiteral("id"), QStringLiteral("Two Prints")));
    EXPECT_EQ(attributes.at(2), XmlElement::Attribute(QStringLiteral("plucode"), QStringLiteral("4x6")));
    // productid and icon are kept but not written back.
    EXPECT_EQ(names(element.childElements()),
              (QStringList{QStringLiteral("quantity"), QStringLiteral("shouldPromptCustom"), QStringLiteral("price"),
                           QStringLiteral("priority"), QStringLiteral("style"), QStringLiteral("output")}));

    // A package without name or code still gets all three attributes: the id falls back to "pkg"
    // and the code to the literal text "pluCode".
    const auto unnamed = std::make_shared<WrittenPackage>();
    unnamed->setPrice(QStringLiteral("3"));
    const QList<XmlElement::Attribute> bare = unnamed->asXMLElement().attributes();
    EXPECT_EQ(bare.at(1).second, QStringLiteral("pkg"));
    EXPECT_EQ(bare.at(2).second, QStringLiteral("pluCode"));
    // Fields without a value give no element at all, not an empty one.
    EXPECT_EQ(names(unnamed->asXMLElement().childElements()), QStringList{QStringLiteral("price")});
}

TEST(QAVO_PackageDocumentWriting, AWrittenFileReadsBackToTheSameValues)
{
    const auto package = load(kFixture);
    // The first load and the writing happen before stderr is captured, so the log below holds only
    // what reading the written file prints.
    const QByteArray written = package->contentsAsXMLData();
    // Reader and writer agree: what the writer puts on the package element is no surprise.
    CapturedStderr captured;
    const auto again = load(QString::fromUtf8(written));
    const QString log = captured.text();
    EXPECT_FALSE(log.contains(QStringLiteral("unexpected"))) << log.toStdString();
    // Both dictionaries are copied so that the one key the writer leaves out can be removed from
    // the first; every other value has to survive the round trip.
    QVariantMap before = package->valuesDict();
    QVariantMap after = again->valuesDict();
    before.remove(QStringLiteral("productid"));   // not written back
    EXPECT_EQ(before, after);
    // The output is checked through its parsed object, which shows that its element was rebuilt
    // into an output and not just kept as text.
    ASSERT_EQ(again->outputs().size(), 1);
    EXPECT_EQ(again->outputs().first()->name(), QStringLiteral("Print"));

    // The written bytes are parsed again without the package class, to look at the outer data
    // element that the package's own reader would hide.
    const XmlDocument document = XmlDocument::fromData(written, XmlDocument::Options());
    ASSERT_FALSE(document.isNull());
    const XmlElement root = document.rootElement();
    EXPECT_EQ(root.attribute(QStringLiteral("type")), QStringLiteral("QAVO_Package"));
    EXPECT_EQ(root.attribute(QStringLiteral("plucode")), QStringLiteral("4x6"));
}

// Only initWithObject is called here, without the parse step that load() adds, so asXMLElement has
// to trigger the reading itself; otherwise the element would come out without its fields.
TEST(QAVO_PackageDocumentWriting, APackageNeverReadIsReadBeforeItIsWritten)
{
    auto package = std::make_shared<WrittenPackage>();
    ASSERT_TRUE(package->initWithObject(kFixture));
    // The fixture has seven child elements and productid is not written, which leaves six.
    EXPECT_EQ(names(package->asXMLElement().childElements()).size(), 6);
}

TEST(QAVO_PackageDocumentWriting, AnOldUpgradesContainerIsWrittenBackAsConditionalActions)
{
    // In this older form the fields stand directly under the data element, with no package element
    // around them, and the rule sits in an upgrades container.
    const auto package = load(QStringLiteral(R"(<data type="QAVO_Package" version="1.5" name="Old" plucode="8x10">
  <price>20</price>
  <upgrades><upgrade id="R00000001"/></upgrades>
</data>)"));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("Old.xml"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(package->contentsAsXMLData());
    // Closing flushes the buffered bytes to disk; the other process must not open the file before
    // that.
    file.close();

    // Read by another XML reader than our own.
    const QString script = QStringLiteral(
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "print(len(root.findall('.//upgrades')), [u.get('id') for u in root.findall('.//conditionalActions/upgrade')])\n");
    // The script prints the number of old containers and then the ids found in the new one, so "0
    // ['R00000001']" means that the rule moved with its id and left no copy behind.
    const QavoTest::ProcessResult result = QavoTest::runProcess(QStringLiteral("python3"), {QStringLiteral("-c"), script, path});
    ASSERT_TRUE(result.succeeded()) << result.standardError.toStdString();
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArrayLiteral("0 ['R00000001']"));
}

// A rule that spans packages is saved in pieces, one in each package file. Only a common
// identifier lets the pieces find each other again when they are read.
TEST(QAVO_PackageDocumentWriting, TwoPackagesJoinedIntoOneRuleAreSavedWithOneIdentifier)
{
    using namespace bundletest;
    auto rule = std::make_shared<QAVO_PackageBundleRule>();   // new: no identifier yet
    rule->label = QStringLiteral("Prints");
    rule->setConditions({condition(QAVO_BundleCondition::Cart, QAVO_BundleCondition::Count, QAVO_BundleCondition::AtLeast, 2)});
    rule->setAssignments({action(QStringLiteral("4x6"), QAVO_BundleAssignment::Discount, 1),
                          action(QStringLiteral("5x7"), QAVO_BundleAssignment::NewPrice, 6)});

    QList<QAVO_PackageBundleRulePtr> fragments;
    QStringList identifiers;
    // Both passes hand over the same rule object, whose identifier was not set by the test. The
    // engine has to give the same one for each member, or the saved pieces could not be joined.
    for (const QAVO_BundleAssignmentPtr& member : rule->assignments()) {
        auto package = QAVO_PackageDocument::make();
        package->setPluCode(member->pluCode());
        package->setUpgradeElements({QAVO_PackageBundleEngine::upgradeElementForRule(rule, member)});
        // The piece goes through the written file and back, so the identifier is checked as it was
        // saved and not as it stood in memory.
        const auto saved = load(QString::fromUtf8(package->contentsAsXMLData()));
        const QList<XmlElement> upgrades = saved->upgradeElements();
        ASSERT_EQ(upgrades.size(), 1);
        identifiers.append(QAVO_PackageBundleEngine::ruleIdentifierOfUpgradeElement(upgrades.first()));
        // The element is read together with the code of the package it came from, which ties the
        // rebuilt piece to its product.
        fragments.append(QAVO_PackageBundleEngine::ruleFromUpgradeElement(upgrades.first(), saved->pluCode()));
        ASSERT_TRUE(fragments.last());
    }
    ASSERT_EQ(identifiers.size(), 2);
    // An "R" followed by exactly eight upper-case hex digits, nine characters in all; the anchors
    // reject anything before or after.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^R[0-9A-F]{8}$")).match(identifiers.first()).hasMatch()) << identifiers.first().toStdString();
    EXPECT_EQ(identifiers.at(0), identifiers.at(1));
    const auto rules = QAVO_PackageBundleEngine::rulesByMergingFragments(fragments);
    // Two pieces with one assignment each merge into one rule with two assignments. With different
    // identifiers they would stay two rules.
    ASSERT_EQ(rules.size(), 1);
    EXPECT_EQ(rules.first()->assignments().size(), 2);
}

// A job can hold ordered values for a package. They are looked up by product code when the element
// is built and take precedence over the package's own fields.
TEST(QAVO_PackageDocumentWriting, TheJobsEntryForThePackageGivesItsQuantityFieldsAndPhoto)
{
    const auto job = QAVO_JobDocument::make();
    job->setUrlImagesBase(QUrl::fromLocalFile(QStringLiteral("/Shoot/Day1/K4711/")));
    const QVariantMap other{{QStringLiteral("plucode"), QStringLiteral("8x10")}, {QStringLiteral("priority"), QStringLiteral("9")}};
    // The code is "4X6" here and "4x6" in the package, so the match must ignore case. The quantity
    // and the photo lie one level down under "key", while the rotation sits in a map of its own,
    // keyed by the slot name.
    const QVariantMap entry{
        {QStringLiteral("plucode"), QStringLiteral("4X6")},
        {QStringLiteral("priority"), QStringLiteral("7")},
        {QStringLiteral("key"), QVariantMap{{QStringLiteral("quantity"), 3},
                                            {QStringLiteral("image1"), QVariantMap{{QStringLiteral("filepath"), QStringLiteral("/Shoot/Day1/K4711/K4711_0001.jpg")},
                                                                                   {QStringLiteral("croprect"), QStringLiteral("{{0, 0}, {10, 10}}")}}}}},
        {QStringLiteral("rotation"), QVariantMap{{QStringLiteral("image1"), QStringLiteral("90")}}}};
    // This entry matches as well but comes later; if the last match won, the priority below would
    // be 1 and not 7.
    const QVariantMap later{{QStringLiteral("plucode"), QStringLiteral("4x6")}, {QStringLiteral("priority"), QStringLiteral("1")}};
    job->setObject(QVariantList{other, entry, later}, QStringLiteral("package"));
    const auto package = load(kFixture);
    package->setJob(job);

    const XmlElement element = package->asXMLElement();
    // A missing element gives an empty string, so a failed lookup shows as a failed comparison and
    // not as a crash on first().
    const auto text = [&](const QString& name) {
        const QList<XmlElement> found = element.elementsForName(name);
        return found.isEmpty() ? QString() : found.first().stringValue();
    };
    EXPECT_EQ(text(QStringLiteral("quantity")), QStringLiteral("3"));
    EXPECT_EQ(text(QStringLiteral("priority")), QStringLiteral("7"));      // the first matching entry's
    EXPECT_EQ(text(QStringLiteral("price")), QStringLiteral("$12.50"));    // the package's own
    const QList<XmlElement> photos = element.elementsForName(QStringLiteral("image1"));
    ASSERT_EQ(photos.size(), 1);
    // The rotation, kept apart in the entry, is joined to the photo of the same slot and follows
    // the photo's own fields.
    EXPECT_EQ(names(photos.first().childElements()),
              (QStringList{QStringLiteral("filepath"), QStringLiteral("croprect"), QStringLiteral("rotation")}));
    // The absolute path loses its leading "/Shoot/" and keeps the job's folder and that folder's
    // parent, "Day1/K4711".
    EXPECT_EQ(photos.first().elementsForName(QStringLiteral("filepath")).first().stringValue(), QStringLiteral("Day1/K4711/K4711_0001.jpg"));
    EXPECT_EQ(photos.first().elementsForName(QStringLiteral("rotation")).first().stringValue(), QStringLiteral("90"));

    // No entry for the package: its own values, and no photo.
    job->setObject(QVariantList{other}, QStringLiteral("package"));
    // This is the same package after its entry has gone. It shows that the job's values were used
    // only for the element built above and did not overwrite the package's own 2 and 4.
    const XmlElement own = package->asXMLElement();
    EXPECT_EQ(own.elementsForName(QStringLiteral("quantity")).first().stringValue(), QStringLiteral("2"));
    EXPECT_EQ(own.elementsForName(QStringLiteral("priority")).first().stringValue(), QStringLiteral("4"));
    EXPECT_TRUE(own.elementsForName(QStringLiteral("image1")).isEmpty());
}
