#pragma once

#include "QAVO_BundleAdjustment.h"
#include "QAVO_BundleCartItem.h"
#include "QAVO_BundleRequirementViolation.h"
#include "QAVO_PackageBundle.h"

#include <QList>

// The bundle-pricing operations behind QAVO_PackageBundle: the upgrade and requiresItem elements,
// rule identifiers, the companion check and the pricing of a cart. None keeps state between calls;
// all may run on any thread. install() registers the element operations with the shell.
class QAVO_PackageBundleEngine
{
public:
    static void install();

    // Upgrade elements: one rule fragment (the rule and one package's action) each.
    static QAVO_PackageBundleRulePtr ruleFromUpgradeElement(const XmlElement& element, const QString& ownerPLU);
    // A rule without identifier gets a new one, kept on the rule, so that all its members are
    // written with the same identifier.
    static XmlElement upgradeElementForRule(const QAVO_PackageBundleRulePtr& rule, const QAVO_BundleAssignmentPtr& assignment);
    // "R" and eight upper-case hexadecimal digits of a random 32-bit number.
    static QString newRuleIdentifier();
    static QString ruleIdentifierOfUpgradeElement(const XmlElement& element);
    static QList<XmlElement> upgradeElementsReplacingRuleID(const QList<XmlElement>& elements, const QString& ruleID,
                                                            const XmlElement& element);

    // The fragments of all packages joined into one rule per identifier, the newest document's
    // definition winning a disagreement, sorted by priority, label and identifier.
    static QList<QAVO_PackageBundleRulePtr> rulesByMergingFragments(const QList<QAVO_PackageBundleRulePtr>& fragments);

    // requiresItem elements: the companion requirements of a package.
    static QAVO_PackageRequirementPtr requirementFromElement(const XmlElement& element, const QString& ownerPLU,
                                                             const QString& ownerName);
    static XmlElement elementForRequirement(const QAVO_PackageRequirementPtr& requirement);

    // The requirements the cart does not meet, enforced ones first, each group by owner.
    static QList<QAVO_BundleRequirementViolationPtr> violationsForItems(const QList<QAVO_BundleCartItemPtr>& items,
                                                                        const QList<QAVO_PackageRequirementPtr>& requirements);
    static bool violationsRequireEnforcement(const QList<QAVO_BundleRequirementViolationPtr>& violations);

    // At most one adjustment per rule, in the order of the rules, which are applied in the order given.
    static QList<QAVO_BundleAdjustmentPtr> adjustmentsForItems(const QList<QAVO_BundleCartItemPtr>& items,
                                                               const QList<QAVO_PackageBundleRulePtr>& rules);
    // The sum of the savings, each taken in whole cents, in dollars.
    static double totalSavingsForAdjustments(const QList<QAVO_BundleAdjustmentPtr>& adjustments);
    static double chargeReductionForAdjustments(const QList<QAVO_BundleAdjustmentPtr>& adjustments);
};
