// The package's conditional actions: where the container is found, how it is stored and written.
#include "QAVO_PackageDocument.h"

#include <gtest/gtest.h>

namespace {

// A package is loaded from XML text in memory, its conditional actions are read or changed through
// the setters, and the result is checked both in the package and in the XML it writes. Loading
// takes two steps in this order: initWithObject receives the text and parseXML reads the values
// out of it. The tests follow the container that holds upgrades and requirements, from its older
// name to its removal when it becomes empty, and the shortcuts that act on the first requirement.
QAVO_PackageDocumentPtr loadForActions(const QString& text)
{
    auto package = std::make_shared<QAVO_PackageDocument>();
    EXPECT_TRUE(package->initWithObject(text));
    package->parseXML({});
    return package;
}

// Names come in document order, so comparing the lists checks the order of elements as well as
// their presence.
QStringList childNames(const XmlElement& element)
{
    QStringList names;
    for (const XmlElement& child : element.childElements())
        names.append(child.name());
    return names;
}

// Looks in the XML the package would write, not in the container it holds, since the two can
// differ in name. A null element means that none is written.
XmlElement writtenContainer(const QAVO_PackageDocument& package)
{
    const QList<XmlElement> found = package.asXMLElement().elementsForName(QStringLiteral("conditionalActions"));
    return found.isEmpty() ? XmlElement() : found.first();
}

// An older file: the container is called upgrades and holds one element of each kind.
const QString kOldUpgrades = QStringLiteral(R"(<data type="QAVO_Package" version="1.0" name="Big" plucode="8x10">
  <package>
    <price>20</price>
    <upgrades>
      <upgrade id="R00000001" role="target"/>
      <requiresItem PLU="FR-8" enforce="yes"/>
    </upgrades>
  </package>
</data>)");

} // namespace

TEST(QAVO_PackageDocumentActions, AnOldUpgradesContainerIsReadAndWrittenAsConditionalActions)
{
    const auto package = loadForActions(kOldUpgrades);
    // Reading keeps the old name in memory; the new name appears when the package is written.
    EXPECT_EQ(package->conditionalActionsContainerElement().name(), QStringLiteral("upgrades"));
    EXPECT_EQ(package->upgradeElements().size(), 1);
    EXPECT_TRUE(package->hasUpgrades());
    ASSERT_EQ(package->companionRequirements().size(), 1);
    // The owner's PLU and name are not part of the requiresItem element; they come from plucode
    // and name on the root.
    EXPECT_EQ(package->companionRequirements().first()->ownerPLU, QStringLiteral("8x10"));
    EXPECT_EQ(package->companionRequirements().first()->ownerName, QStringLiteral("Big"));
    EXPECT_TRUE(package->requiredCompanionEnforced());

    const XmlElement written = writtenContainer(*package);
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(childNames(written), (QStringList{QStringLiteral("upgrade"), QStringLiteral("requiresItem")}));
    EXPECT_EQ(childNames(package->asXMLElement()).last(), QStringLiteral("conditionalActions"));

    // Read back, the file holds the current container.
    const auto again = loadForActions(QString::fromUtf8(package->contentsAsXMLData()));
    EXPECT_EQ(again->conditionalActionsContainerElement().name(), QStringLiteral("conditionalActions"));
    EXPECT_EQ(again->upgradeElements().first().attribute(QStringLiteral("id")), QStringLiteral("R00000001"));
}

TEST(QAVO_PackageDocumentActions, TheCurrentContainerIsFoundBeforeTheOldOne)
{
    // The old container stands first in the text, so finding NEW shows that the choice goes by
    // name and not by position.
    const auto package = loadForActions(QStringLiteral(R"(<data type="QAVO_Package" version="1.0">
  <package><upgrades><upgrade id="OLD"/></upgrades><conditionalActions><upgrade id="NEW"/></conditionalActions></package>
</data>)"));
    EXPECT_EQ(package->upgradeElements().first().attribute(QStringLiteral("id")), QStringLiteral("NEW"));
}

TEST(QAVO_PackageDocumentActions, EmptyingTheActionsLeavesNoContainerEvenWhenTheFileHasOne)
{
    const auto package = loadForActions(QStringLiteral(R"(<data type="QAVO_Package" version="1.0" plucode="A">
  <package><conditionalActions><upgrade id="R1"/></conditionalActions></package>
</data>)"));
    package->setUpgradeElements({});
    // Removing the last action removes the container itself, and the one in the loaded file does
    // not come back on writing.
    EXPECT_TRUE(package->conditionalActionsContainerElement().isNull());
    EXPECT_TRUE(writtenContainer(*package).isNull());

    // Stored again, upgrades come before requirements whatever the order they were set in.
    package->setRequirementElements({XmlElement::create(QStringLiteral("requiresItem"))});
    package->setUpgradeElements({XmlElement::create(QStringLiteral("upgrade"))});
    EXPECT_EQ(childNames(package->conditionalActionsContainerElement()),
              (QStringList{QStringLiteral("upgrade"), QStringLiteral("requiresItem")}));
}

TEST(QAVO_PackageDocumentActions, TheFirstRequirementShortcuts)
{
    // This package has been neither loaded nor parsed, so the setters have to build the container
    // from nothing.
    QAVO_PackageDocument package;
    package.setPluCode(QStringLiteral("8x10"));
    package.setRequiredCompanionEnforced(true);   // no requirement: nothing happens
    EXPECT_TRUE(package.conditionalActionsContainerElement().isNull());

    package.setRequiredCompanionPLU(QStringLiteral("  8x10 \n"));
    // Surrounding blanks and the line break are trimmed. The package's own PLU is accepted as the
    // required one.
    EXPECT_EQ(package.requiredCompanionPLU(), QStringLiteral("8x10"));
    // Setting the PLU creates the requirement, which starts out unenforced; the earlier call made
    // before it existed was not remembered.
    EXPECT_FALSE(package.requiredCompanionEnforced());
    package.setRequiredCompanionEnforced(true);
    package.setRequiredCompanionMessage(QStringLiteral("Add a frame"));
    EXPECT_TRUE(package.requiredCompanionEnforced());
    EXPECT_EQ(package.requiredCompanionMessage(), QStringLiteral("Add a frame"));
    package.setRequiredCompanionMessage(QString(""));
    EXPECT_TRUE(package.requiredCompanionMessage().isEmpty());

    package.mutateCompanionRequirements([](QList<QAVO_PackageRequirementPtr>& requirements) {
        // The callback changes a list it is handed by reference, and the additions are part of the
        // package once the call returns.
        requirements.append(std::make_shared<QAVO_PackageRequirement>(QStringLiteral("ALB")));
    });
    ASSERT_EQ(package.companionRequirements().size(), 2);
    package.setRequiredCompanionPLU(QStringLiteral("  "));
    // A PLU of blanks removes the first requirement instead of storing an empty one. With 8x10
    // gone, ALB moves up, and the shortcuts now speak for it.
    ASSERT_EQ(package.companionRequirements().size(), 1);
    EXPECT_EQ(package.requiredCompanionPLU(), QStringLiteral("ALB"));
}
