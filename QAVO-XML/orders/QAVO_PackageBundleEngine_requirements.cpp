// The companion check: which requirements of the packages a cart does not meet.

#include "QAVO_PackageBundleEngine.h"

#include <QHash>
#include <QSet>

#include <algorithm>

// Indexes the cart by normalised code, then reports a requirement when its owner is in the cart
// and the required code is not. Each violation carries the cart lines of the owner.
QList<QAVO_BundleRequirementViolationPtr>
QAVO_PackageBundleEngine::violationsForItems(const QList<QAVO_BundleCartItemPtr>& items, const QList<QAVO_PackageRequirementPtr>& requirements)
{
    if (requirements.isEmpty())
        return {};

    QHash<QString, QList<QAVO_BundleCartItemPtr>> itemsByPLU;   // normalised PLU -> items, in cart order
    for (const QAVO_BundleCartItemPtr& item : items) {
        // Null items and items without a code cannot own or meet a requirement, so they stay out
        // of the index.
        const QString plu = item ? QAVO_PackageBundle::normalisedPLU(item->pluCode()) : QString();
        if (!plu.isEmpty())
            itemsByPLU[plu].append(item);
    }

    QSet<QString> pairs;
    QList<QAVO_BundleRequirementViolationPtr> violations;
    for (const QAVO_PackageRequirementPtr& requirement : requirements) {
        if (!requirement)
            continue;
        const QString owner = QAVO_PackageBundle::normalisedPLU(requirement->ownerPLU);
        const QString required = QAVO_PackageBundle::normalisedPLU(requirement->requiredPLU());
        // A requirement that names only a group has no required code and is passed over here, as
        // is a package that requires itself.
        if (owner.isEmpty() || required.isEmpty() || owner == required)
            continue;
        // Only presence in the cart counts; quantities are not looked at.
        if (!itemsByPLU.contains(owner) || itemsByPLU.contains(required))
            continue;
        const QString pair = owner + u'>' + required;
        // One report per owner and required code: the first requirement in the list is kept, with
        // its message and its enforce flag.
        if (pairs.contains(pair))
            continue;
        pairs.insert(pair);
        violations.append(std::make_shared<const QAVO_BundleRequirementViolation>(requirement, itemsByPLU.value(owner)));
    }

    // Within the same owner name the order of the requirements is kept.
    std::stable_sort(violations.begin(), violations.end(),
                     [](const QAVO_BundleRequirementViolationPtr& a, const QAVO_BundleRequirementViolationPtr& b) {
                         if (a->enforce() != b->enforce())
                             return a->enforce();
                         return a->requirement()->displayOwner().compare(b->requirement()->displayOwner(), Qt::CaseInsensitive) < 0;
                     });
    return violations;
}

bool QAVO_PackageBundleEngine::violationsRequireEnforcement(const QList<QAVO_BundleRequirementViolationPtr>& violations)
{
    return std::any_of(violations.cbegin(), violations.cend(),
                       [](const QAVO_BundleRequirementViolationPtr& violation) { return violation && violation->enforce(); });
}
