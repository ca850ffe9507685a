// The package's conditional actions: upgrade rule fragments and companion requirements.
#include "QAVO_PackageDocument.h"

#include "Logger.h"
#include "QAVO_PackageBundleEngine.h"

#include "XmlDocument.h"

// Keeps a package's upgrades and companion requirements as one XML text under a single key, and
// reads them from the package's own XML document while no such text is stored. Readers of either
// kind go through one container lookup that picks the source. Because the text is replaced as a
// whole, each setter first reads the half it does not change and hands both halves to
// storeConditionalActions. The companion accessors work on the first requirement, and their edits
// read the full list, change it and write it back.
const QString QAVO_PackageDocument::kUpgradesXMLKey = QStringLiteral("upgradesXML");

namespace {

const QString kConditionalActions = QStringLiteral("conditionalActions");
const QString kUpgrades = QStringLiteral("upgrades");
const QString kActionUpgrade = QStringLiteral("upgrade");
const QString kActionRequiresItem = QStringLiteral("requiresItem");

XmlElement firstChildNamed(const XmlElement& parent, const QString& name)
{
    const QList<XmlElement> found = parent.elementsForName(name);
    return found.isEmpty() ? XmlElement() : found.first();
}

QList<XmlElement> childrenNamed(const XmlElement& container, const QString& name)
{
    return container.isNull() ? QList<XmlElement>() : container.elementsForName(name);
}

} // namespace

XmlElement QAVO_PackageDocument::conditionalActionsContainerElement() const
{
    // A string stored under the key outranks the document, whatever it holds. Text that is empty
    // or cannot be parsed therefore gives a null element, not the document's actions.
    const QVariant stored = objectForKeyedSubscript(kUpgradesXMLKey);
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text.isEmpty())
            return {};
        Error error;
        const XmlDocument document = XmlDocument::fromString(text, XmlDocument::TidyXML, &error);
        if (document.isNull()) {
            Logger::error(QStringLiteral("The conditional actions of package %1 cannot be read: %2").arg(Logger::escaped(name()), Logger::escaped(error.localizedDescription())));
            return {};
        }
        return document.rootElement();
    }
    const XmlDocument document = const_cast<QAVO_PackageDocument*>(this)->xmlDoc();
    const XmlElement root = document.isNull() ? XmlElement() : document.rootElement();
    if (root.isNull())
        return {};
    // Places are searched in this order: the root itself, then its package elements.
    QList<XmlElement> places = {root};
    places.append(root.elementsForName(QStringLiteral("package")));
    // The name is the outer loop, so the preferred name wins in any place before the second name
    // is tried. With upgrades under the root and conditionalActions under a package element, the
    // latter is returned.
    for (const QString& containerName : {kConditionalActions, kUpgrades}) {
        for (const XmlElement& place : places) {
            const XmlElement found = firstChildNamed(place, containerName);
            if (!found.isNull())
                return found;
        }
    }
    return {};
}

QList<XmlElement> QAVO_PackageDocument::upgradeElements() const
{
    return childrenNamed(conditionalActionsContainerElement(), kActionUpgrade);
}

QList<XmlElement> QAVO_PackageDocument::requirementElements() const
{
    return childrenNamed(conditionalActionsContainerElement(), kActionRequiresItem);
}

void QAVO_PackageDocument::setUpgradeElements(const QList<XmlElement>& upgrades)
{
    storeConditionalActions(upgrades, requirementElements());
}

void QAVO_PackageDocument::setRequirementElements(const QList<XmlElement>& requirements)
{
    storeConditionalActions(upgradeElements(), requirements);
}

// Rebuilds the container from the two lists alone: upgrades come first, then requirements, each in
// list order. Any other children and the former interleaving are not carried over, and the
// container's name is conditionalActions even if the elements were read from an upgrades element.
void QAVO_PackageDocument::storeConditionalActions(const QList<XmlElement>& upgrades, const QList<XmlElement>& requirements)
{
    if (upgrades.isEmpty() && requirements.isEmpty()) {
        // A string is stored even when nothing is left, because removing the value would let the
        // document's own actions show again.
        setObject(QString(""), kUpgradesXMLKey);
        return;
    }
    XmlElement container = XmlElement::create(kConditionalActions);
    for (const XmlElement& upgrade : upgrades)
        container.addChild(upgrade);
    for (const XmlElement& requirement : requirements)
        container.addChild(requirement);
    setObject(container.xmlString(), kUpgradesXMLKey);
}

QList<QAVO_PackageRequirementPtr> QAVO_PackageDocument::companionRequirements() const
{
    const QString owner = pluCode();
    const QString ownerPLU = owner.isNull() ? QString("") : owner;
    QList<QAVO_PackageRequirementPtr> requirements;
    for (const XmlElement& element : requirementElements()) {
        // An element that yields no requirement is left out, so positions in this list can differ
        // from those in requirementElements.
        if (auto made = QAVO_PackageBundleEngine::requirementFromElement(element, ownerPLU, name()))
            requirements.append(made);
    }
    return requirements;
}

void QAVO_PackageDocument::setCompanionRequirements(const QList<QAVO_PackageRequirementPtr>& requirements)
{
    QList<XmlElement> elements;
    for (const QAVO_PackageRequirementPtr& requirement : requirements) {
        // Null entries, and requirements that give no element, are dropped instead of being
        // stored.
        const XmlElement element = requirement ? QAVO_PackageBundleEngine::elementForRequirement(requirement) : XmlElement();
        if (!element.isNull())
            elements.append(element);
    }
    setRequirementElements(elements);
}

QAVO_PackageRequirementPtr QAVO_PackageDocument::companionRequirement() const
{
    const auto requirements = companionRequirements();
    return requirements.isEmpty() ? nullptr : requirements.first();
}

// An empty function changes nothing in the list, but the list is still written back, which turns
// actions read from the document into stored text.
void QAVO_PackageDocument::mutateCompanionRequirements(const std::function<void(QList<QAVO_PackageRequirementPtr>& requirements)>& change)
{
    QList<QAVO_PackageRequirementPtr> requirements = companionRequirements();
    if (change)
        change(requirements);
    setCompanionRequirements(requirements);
}

QString QAVO_PackageDocument::requiredCompanionPLU() const
{
    const auto first = companionRequirement();
    return first && !first->requiredPLU().isEmpty() ? first->requiredPLU() : QString();
}

void QAVO_PackageDocument::setRequiredCompanionPLU(const QString& pluCode)
{
    const QString trimmed = pluCode.trimmed();
    mutateCompanionRequirements([&](QList<QAVO_PackageRequirementPtr>& requirements) {
        if (trimmed.isEmpty()) {
            // A blank code removes the whole first requirement, with its message and enforcement.
            // With requirements A and B, B then becomes the one the companion getters report.
            if (!requirements.isEmpty())
                requirements.removeFirst();
            return;
        }
        if (requirements.isEmpty())
            requirements.prepend(std::make_shared<QAVO_PackageRequirement>());
        // Only the code is replaced; an existing first requirement keeps its message and
        // enforcement.
        requirements.first()->setRequiredPLU(trimmed);
    });
}

bool QAVO_PackageDocument::requiredCompanionEnforced() const
{
    const auto first = companionRequirement();
    return first && first->enforce;
}

void QAVO_PackageDocument::setRequiredCompanionEnforced(bool enforce)
{
    // The lambda below takes the first entry unchecked, so an empty list has to be turned away
    // here. Unlike the code setter, this one creates no requirement.
    if (!companionRequirement())
        return;
    mutateCompanionRequirements([&](QList<QAVO_PackageRequirementPtr>& requirements) { requirements.first()->enforce = enforce; });
}

QString QAVO_PackageDocument::requiredCompanionMessage() const
{
    const auto first = companionRequirement();
    return first ? first->message : QString();
}

void QAVO_PackageDocument::setRequiredCompanionMessage(const QString& message)
{
    // Guards the unchecked first entry below; a message without a requirement is ignored.
    if (!companionRequirement())
        return;
    mutateCompanionRequirements([&](QList<QAVO_PackageRequirementPtr>& requirements) {
        requirements.first()->message = message.isEmpty() ? QString() : message;
    });
}
