// New packages and copies of packages.
#include "QAVO_PackageDocument.h"

#include "XmlDocument.h"

#include <gtest/gtest.h>

// Packages are made in three ways here, from nothing, as a copy of another package and from a
// package element of a job, and each result is checked for the values it starts with. The factory
// functions supply a default name and type, while an element of a job gets neither. The copy test
// changes the copy after making it and then looks at the original, since outputs point back to
// their package and a shared one would carry changes across.
TEST(QAVO_PackageDocumentCopy, ANewPackageIsAnInlinePrintCanvasUnlessNamed)
{
    const auto fresh = QAVO_PackageDocument::make();
    EXPECT_EQ(fresh->name(), QStringLiteral("Print Canvas"));
    EXPECT_EQ(fresh->type(), QStringLiteral("inline"));
    const auto all = QAVO_PackageDocument::emptyPackageWithName(QStringLiteral("All Packages"));
    EXPECT_EQ(all->name(), QStringLiteral("All Packages"));
    EXPECT_EQ(all->type(), QStringLiteral("inline"));
    EXPECT_TRUE(all->outputs().isEmpty());
}

TEST(QAVO_PackageDocumentCopy, ACopyOwnsItsValuesAndOutputs)
{
    const auto original = QAVO_PackageDocument::withObject(QStringLiteral(R"(<data type="QAVO_Package" version="1.0" plucode="4x6">
  <package><quantity>1</quantity><output name="Print"/><conditionalActions><requiresItem PLU="FR-8"/></conditionalActions></package>
</data>)"));
    ASSERT_TRUE(original);
    original->parseXML({});
    // The result of copy() is cast back to the package type; the cast gives null if the copy were
    // of another class.
    const auto copied = std::dynamic_pointer_cast<QAVO_PackageDocument>(original->copy());
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->valuesDict(), original->valuesDict());
    EXPECT_EQ(copied->requiredCompanionPLU(), QStringLiteral("FR-8"));   // the file's container comes along
    ASSERT_EQ(copied->outputs().size(), 1);
    // The outputs have to be new objects, each pointing back to its own package. With a shared
    // output, the renaming below would reach the original.
    EXPECT_NE(copied->outputs().first(), original->outputs().first());
    EXPECT_EQ(copied->outputs().first()->package(), copied);
    EXPECT_EQ(original->outputs().first()->package(), original);

    // What is set on the copy stays on the copy (a job's processing sets these on its entry's package).
    copied->setQuantityMultiplier(5);
    copied->outputs().first()->setName(QStringLiteral("Changed"));
    copied->setRequiredCompanionPLU(QStringLiteral("ALB"));
    EXPECT_EQ(original->quantityMultiplier(), 1);
    EXPECT_EQ(original->outputs().first()->name(), QStringLiteral("Print"));
    EXPECT_EQ(original->requiredCompanionPLU(), QStringLiteral("FR-8"));
}

TEST(QAVO_PackageDocumentCopy, AJobsPackageElementGivesAPackageWithoutDefaults)
{
    const XmlDocument document = XmlDocument::fromString(
        QStringLiteral(R"(<package type="inline" id="Two" plucode="4x6"><price>5</price><output name="Print"/></package>)"), XmlDocument::Options());
    const auto package = QAVO_PackageDocument::withNode(document.rootElement(), nullptr);
    EXPECT_EQ(package->pluCode(), QStringLiteral("4x6"));
    // Null and not merely empty: the element has no name, and the default that make() gives is not
    // filled in.
    EXPECT_TRUE(package->name().isNull());   // no "Print Canvas"
    // The element does have type="inline", but reading it this way stores no value for it.
    EXPECT_FALSE(package->hasValue(QStringLiteral("type")));
    EXPECT_EQ(package->price(), QStringLiteral("5"));
    ASSERT_EQ(package->outputs().size(), 1);
    EXPECT_EQ(package->outputs().first()->package(), package);
    // A package of a job XML has no container until one is stored.
    EXPECT_TRUE(package->conditionalActionsContainerElement().isNull());
}
