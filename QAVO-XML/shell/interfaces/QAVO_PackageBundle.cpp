#include "QAVO_PackageBundle.h"

#include "QAVO_MakerSlot_p.h"

namespace {
QAVO_MakerSlot<QAVO_PackageBundle::Hooks>& hooks()
{
    static QAVO_MakerSlot<QAVO_PackageBundle::Hooks> slot;
    return slot;
}
} // namespace

void QAVO_PackageBundle::setHooks(Hooks newHooks)
{
    hooks().set(std::move(newHooks));
}

QAVO_PackageBundleRulePtr QAVO_PackageBundle::ruleFromUpgradeElement(const XmlElement& element, const QString& ownerPLU)
{
    const auto hook = hooks().get().ruleFromUpgradeElement;
    return hook && !element.isNull() ? hook(element, ownerPLU) : nullptr;
}

QList<QAVO_PackageBundleRulePtr> QAVO_PackageBundle::rulesByMergingFragments(const QList<QAVO_PackageBundleRulePtr>& fragments)
{
    const auto hook = hooks().get().rulesByMergingFragments;
    return hook ? hook(fragments) : QList<QAVO_PackageBundleRulePtr>();
}

XmlElement QAVO_PackageBundle::upgradeElementForRule(const QAVO_PackageBundleRulePtr& rule,
                                                     const std::shared_ptr<QAVO_BundleAssignment>& assignment)
{
    const auto hook = hooks().get().upgradeElementForRule;
    return hook && rule ? hook(rule, assignment) : XmlElement();
}

QString QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(const XmlElement& element)
{
    const auto hook = hooks().get().ruleIdentifierOfUpgradeElement;
    return hook && !element.isNull() ? hook(element) : QString();
}
