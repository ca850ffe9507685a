// Writing package files: element and attribute order, and a file that reads back as it was.
#include "QAVO_PackageDocument.h"

#include "QAVO_JobDocument.h"

#include "XmlDocument.h"

#include <gtest/gtest.h>

namespace {

using WrittenPackage = QAVO_PackageDocument;

std::shared_ptr<WrittenPackage> load(const QString& text)
{
    auto package = std::make_shared<WrittenPackage>();
    EXPECT_TRUE(package->initWithObject(text));
    package->parseXMLWithReply([](const QVariantMap&, const Error& error, bool&) { EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString(); });
    return package;
}

QStringList names(const QList<XmlElement>& elements)
{
    QStringList found;
    for (const XmlElement& element : elements)
        found.append(element.name());
    return found;
}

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
    const XmlElement element = package->asXMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("package"));
    const QList<XmlElement::Attribute> attributes = element.attributes();
    ASSERT_EQ(attributes.size(), 3);
    EXPECT_EQ(attributes.at(0), XmlElement::Attribute(QStringLiteral("type"), QStringLiteral("inline")));
    EXPECT_EQ(attributes.at(1), XmlElement::Attribute(QStringLiteral("id"), QStringLiteral("Two Prints")));
    EXPECT_EQ(attributes.at(2), XmlElement::Attribute(QStringLiteral("plucode"), QStringLiteral("4x6")));
    // productid and icon are kept but not written back.
    EXPECT_EQ(names(element.childElements()),
              (QStringList{QStringLiteral("quantity"), QStringLiteral("shouldPromptCustom"), QStringLiteral("price"),
                           QStringLiteral("priority"), QStringLiteral("style"), QStringLiteral("output")}));

    const auto unnamed = std::make_shared<WrittenPackage>();
    unnamed->setPrice(QStringLiteral("3"));
    const QList<XmlElement::Attribute> bare = unnamed->asXMLElement().attributes();
    EXPECT_EQ(bare.at(1).second, QStringLiteral("pkg"));
    EXPECT_EQ(bare.at(2).second, QStringLiteral("pluCode"));
    EXPECT_EQ(names(unnamed->asXMLElement().childElements()), QStringList{QStringLiteral("price")});
}

TEST(QAVO_PackageDocumentWriting, AWrittenFileReadsBackToTheSameValues)
{
    const auto package = load(kFixture);
    const QByteArray written = package->contentsAsXMLData();
    const auto again = load(QString::fromUtf8(written));
    QVariantMap before = package->valuesDict();
    QVariantMap after = again->valuesDict();
    before.remove(QStringLiteral("productid"));   // not written back
    EXPECT_EQ(before, after);
    ASSERT_EQ(again->outputs().size(), 1);
    EXPECT_EQ(again->outputs().first()->name(), QStringLiteral("Print"));

    const XmlDocument document = XmlDocument::fromData(written, XmlDocument::Options());
    ASSERT_FALSE(document.isNull());
    const XmlElement root = document.rootElement();
    EXPECT_EQ(root.attribute(QStringLiteral("type")), QStringLiteral("QAVO_Package"));
    EXPECT_EQ(root.attribute(QStringLiteral("plucode")), QStringLiteral("4x6"));
}

TEST(QAVO_PackageDocumentWriting, APackageNeverReadIsReadBeforeItIsWritten)
{
    auto package = std::make_shared<WrittenPackage>();
    ASSERT_TRUE(package->initWithObject(kFixture));
    EXPECT_EQ(names(package->asXMLElement().childElements()).size(), 6);
}

TEST(QAVO_PackageDocumentWriting, TheJobsEntryForThePackageGivesItsQuantityFieldsAndPhoto)
{
    const auto job = QAVO_JobDocument::make();
    job->setUrlImagesBase(QUrl::fromLocalFile(QStringLiteral("/Shoot/Day1/K4711/")));
    const QVariantMap other{{QStringLiteral("plucode"), QStringLiteral("8x10")}, {QStringLiteral("priority"), QStringLiteral("9")}};
    const QVariantMap entry{
        {QStringLiteral("plucode"), QStringLiteral("4X6")},
        {QStringLiteral("priority"), QStringLiteral("7")},
        {QStringLiteral("key"), QVariantMap{{QStringLiteral("quantity"), 3},
                                            {QStringLiteral("image1"), QVariantMap{{QStringLiteral("filepath"), QStringLiteral("/Shoot/Day1/K4711/K4711_0001.jpg")},
                                                                                   {QStringLiteral("croprect"), QStringLiteral("{{0, 0}, {10, 10}}")}}}}},
        {QStringLiteral("rotation"), QVariantMap{{QStringLiteral("image1"), QStringLiteral("90")}}}};
    const QVariantMap later{{QStringLiteral("plucode"), QStringLiteral("4x6")}, {QStringLiteral("priority"), QStringLiteral("1")}};
    job->setObject(QVariantList{other, entry, later}, QStringLiteral("package"));
    const auto package = load(kFixture);
    package->setJob(job);

    const XmlElement element = package->asXMLElement();
    const auto text = [&](const QString& name) {
        const QList<XmlElement> found = element.elementsForName(name);
        return found.isEmpty() ? QString() : found.first().stringValue();
    };
    EXPECT_EQ(text(QStringLiteral("quantity")), QStringLiteral("3"));
    EXPECT_EQ(text(QStringLiteral("priority")), QStringLiteral("7"));      // the first matching entry's
    EXPECT_EQ(text(QStringLiteral("price")), QStringLiteral("$12.50"));    // the package's own
    const QList<XmlElement> photos = element.elementsForName(QStringLiteral("image1"));
    ASSERT_EQ(photos.size(), 1);
    EXPECT_EQ(names(photos.first().childElements()),
              (QStringList{QStringLiteral("filepath"), QStringLiteral("croprect"), QStringLiteral("rotation")}));
    EXPECT_EQ(photos.first().elementsForName(QStringLiteral("filepath")).first().stringValue(), QStringLiteral("Day1/K4711/K4711_0001.jpg"));
    EXPECT_EQ(photos.first().elementsForName(QStringLiteral("rotation")).first().stringValue(), QStringLiteral("90"));

    // No entry for the package: its own values, and no photo.
    job->setObject(QVariantList{other}, QStringLiteral("package"));
    const XmlElement own = package->asXMLElement();
    EXPECT_EQ(own.elementsForName(QStringLiteral("quantity")).first().stringValue(), QStringLiteral("2"));
    EXPECT_EQ(own.elementsForName(QStringLiteral("priority")).first().stringValue(), QStringLiteral("4"));
    EXPECT_TRUE(own.elementsForName(QStringLiteral("image1")).isEmpty());
}
