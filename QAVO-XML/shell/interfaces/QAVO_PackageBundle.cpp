/*
 * Turns bundle rules and cart requirements into text for display and logs, matches PLU codes, and
 * passes the XML work on to registered hooks. All hooks sit in one mutex-guarded slot; an
 * operation copies them out, checks its own hook and calls it outside the lock. When a hook is
 * missing the answer is empty or null, except that replacing upgrade elements hands back the list
 * it was given.
 */
#include "QAVO_PackageBundle.h"

#include "QAVO_MakerSlot_p.h"

#include <cmath>

namespace {
QAVO_MakerSlot<QAVO_PackageBundle::Hooks>& hooks()
{
    static QAVO_MakerSlot<QAVO_PackageBundle::Hooks> slot;
    return slot;
}

QString comparatorText(unsigned comparator)
{
    switch (comparator) {
    case QAVO_BundleCondition::Above:
        return QStringLiteral(">");
    case QAVO_BundleCondition::Equal:
        return QStringLiteral("==");
    case QAVO_BundleCondition::AtMost:
        return QStringLiteral("<=");
    case QAVO_BundleCondition::Below:
        return QStringLiteral("<");
    // Any number without a case of its own also reads as ">=", so an unknown comparator cannot be
    // told apart in a log.
    default:
        return QStringLiteral(">=");
    }
}

template<typename Record>
QString descriptions(const QList<std::shared_ptr<Record>>& records)
{
    // Null records stay visible as "(null)" instead of being skipped, so the text shows as many
    // entries as the list has. An empty list gives "()".
    QStringList texts;
    for (const auto& record : records)
        texts.append(record ? record->debugDescription() : QStringLiteral("(null)"));
    return QStringLiteral("(%1)").arg(texts.join(QStringLiteral(", ")));
}
} // namespace

QString QAVO_BundleAssignment::debugDescription() const
{
    // The minus sign is part of the text and the amount is stored without it: 1.5 for PLU A1 reads
    // "A1 -$1.50".
    return QStringLiteral("<QAVO_BundleAssignment %1 -$%2%3>")
        .arg(pluCode(), QString::number(amount, 'f', 2), enabled ? QString() : QStringLiteral(" (disabled)"));
}

QString QAVO_BundleCondition::debugDescription() const
{
    const QString where = scope == Cart ? QStringLiteral("cart") : QStringLiteral("plu(%1)").arg(plus.join(u','));
    const QString what = measure == Count ? QStringLiteral("count")
                         : measure == Presence ? QStringLiteral("presence")
                                               : QStringLiteral("subtotal");
    return QStringLiteral("<QAVO_BundleCondition %1 %2 %3 %4>")
        .arg(where, what, comparatorText(comparator), QAVO_PackageBundle::valueText(value()));
}

QString QAVO_PackageBundleRule::displayLabel() const
{
    return label.isEmpty() ? QStringLiteral("Upgrade") : label;
}

QAVO_BundleAssignmentPtr QAVO_PackageBundleRule::assignmentForPLU(const QString& pluCode) const
{
    // Both sides are normalised, so " A12 " finds an assignment for "a12". The first match in list
    // order wins when a PLU occurs twice, and null entries are passed over.
    const QString wanted = QAVO_PackageBundle::normalisedPLU(pluCode);
    for (const QAVO_BundleAssignmentPtr& assignment : assignments()) {
        if (assignment && QAVO_PackageBundle::normalisedPLU(assignment->pluCode()) == wanted)
            return assignment;
    }
    return nullptr;
}

QString QAVO_PackageBundleRule::debugDescription() const
{
    // Each further arg call fills the lowest marker still left, so the calls must keep the order
    // of the numbers in the text.
    return QStringLiteral("<QAVO_PackageBundleRule '%1' id:%2 priority:%3 cap:%4 conditions:%5 assignments:%6>")
        .arg(label, identifier())
        .arg(priority)
        .arg(cap)
        .arg(descriptions(conditions()), descriptions(assignments()));
}

QString QAVO_PackageRequirement::displayOwner() const
{
    if (!ownerName.isEmpty())
        return QStringLiteral("%1 (%2)").arg(ownerName, ownerPLU);
    // A null PLU becomes an empty string, so the result is never null.
    return ownerPLU.isNull() ? QStringLiteral("") : ownerPLU;
}

QString QAVO_PackageRequirement::displayRequired() const
{
    // The group counts just when no PLU is given; with a PLU present the name is tried first and
    // then the bare code. Name "Mug" with PLU "M1" gives "Mug (M1)".
    if (!requiredGroup.isEmpty() && requiredPLU().isEmpty())
        return QStringLiteral("any item from \u201C%1\u201D").arg(requiredGroup);
    if (!requiredName().isEmpty())
        return QStringLiteral("%1 (%2)").arg(requiredName(), requiredPLU());
    return requiredPLU().isNull() ? QStringLiteral("") : requiredPLU();
}

QString QAVO_PackageRequirement::displayMessage() const
{
    // A message of the requirement's own replaces the built sentence completely. Nothing here
    // looks at the cart, so the caller must have found the item missing before showing the text.
    if (!message.isEmpty())
        return message;
    return QStringLiteral("%1 requires %2, which is not in the cart.").arg(displayOwner(), displayRequired());
}

QString QAVO_PackageRequirement::debugDescription() const
{
    return QStringLiteral("<QAVO_PackageRequirement %1 requires %2%3>")
        .arg(ownerPLU, requiredPLU(), enforce ? QStringLiteral(" (enforced)") : QString());
}

void QAVO_PackageBundle::setHooks(Hooks newHooks)
{
    // The whole set is replaced at once, so a hook left unset in the new set is gone even if it
    // was registered before.
    hooks().set(std::move(newHooks));
}

bool QAVO_PackageBundle::hasHooks()
{
    // All eight hooks must be present for true, while each operation below needs just its own.
    const Hooks set = hooks().get();
    return set.ruleFromUpgradeElement && set.rulesByMergingFragments && set.upgradeElementForRule
           && set.ruleIdentifierOfUpgradeElement && set.newRuleIdentifier && set.upgradeElementsReplacingRuleID
           && set.requirementFromElement && set.elementForRequirement;
}

QString QAVO_PackageBundle::normalisedPLU(const QString& pluCode)
{
    // Only the ends are trimmed: " Ab 1 " becomes "ab 1", with the inner space kept.
    return pluCode.trimmed().toLower();
}

QString QAVO_PackageBundle::valueText(double value)
{
    // Whole numbers lose their decimals and others get two: 3 gives "3" and 2.5 gives "2.50". The
    // test comes before rounding, so 2.999 gives "3.00".
    return QString::number(value, 'f', value == std::round(value) ? 0 : 2);
}

QAVO_PackageBundleRulePtr QAVO_PackageBundle::ruleFromUpgradeElement(const XmlElement& element, const QString& ownerPLU)
{
    const auto hook = hooks().get().ruleFromUpgradeElement;
    return hook && !element.isNull() ? hook(element, ownerPLU) : nullptr;
}

QList<QAVO_PackageBundleRulePtr> QAVO_PackageBundle::rulesByMergingFragments(const QList<QAVO_PackageBundleRulePtr>& fragments)
{
    const auto hook = hooks().get().rulesByMergingFragments;
    // Without the hook the fragments are not handed back; the caller gets an empty list.
    return hook ? hook(fragments) : QList<QAVO_PackageBundleRulePtr>();
}

XmlElement QAVO_PackageBundle::upgradeElementForRule(const QAVO_PackageBundleRulePtr& rule, const QAVO_BundleAssignmentPtr& assignment)
{
    const auto hook = hooks().get().upgradeElementForRule;
    // A null rule never reaches the hook, but a null assignment does, so the hook has to cope with
    // one.
    return hook && rule ? hook(rule, assignment) : XmlElement();
}

QString QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(const XmlElement& element)
{
    const auto hook = hooks().get().ruleIdentifierOfUpgradeElement;
    return hook && !element.isNull() ? hook(element) : QString();
}

QString QAVO_PackageBundle::newRuleIdentifier()
{
    const auto hook = hooks().get().newRuleIdentifier;
    // Empty means that no identifier was made, so callers need to check before storing it in a
    // rule.
    return hook ? hook() : QString();
}

QList<XmlElement> QAVO_PackageBundle::upgradeElementsReplacingRuleID(const QList<XmlElement>& elements, const QString& ruleID,
                                                                     const XmlElement& element)
{
    const auto hook = hooks().get().upgradeElementsReplacingRuleID;
    // Unlike the operations that read an element, this one passes a null element or an empty rule
    // ID straight to the hook.
    return hook ? hook(elements, ruleID, element) : elements;
}

QAVO_PackageRequirementPtr QAVO_PackageBundle::requirementFromElement(const XmlElement& element, const QString& ownerPLU,
                                                                      const QString& ownerName)
{
    const auto hook = hooks().get().requirementFromElement;
    // Null can mean a missing hook, a null element or a hook that answered null, so the result
    // needs a check before use.
    return hook && !element.isNull() ? hook(element, ownerPLU, ownerName) : nullptr;
}

XmlElement QAVO_PackageBundle::elementForRequirement(const QAVO_PackageRequirementPtr& requirement)
{
    const auto hook = hooks().get().elementForRequirement;
    return hook && requirement ? hook(requirement) : XmlElement();
}
