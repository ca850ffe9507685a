// Joining the rule fragments of all packages into whole rules, in the order the engine applies them.

#include "QAVO_PackageBundleEngine.h"

#include "Logger.h"
#include "NSLog.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace {

// Null and empty differ: a label written empty is another definition than one not written.
bool sameText(const QString& a, const QString& b)
{
    // Qt's == calls a null and an empty string equal, so the null states need a comparison of
    // their own.
    return a.isNull() == b.isNull() && a == b;
}

qint64 wholeCents(double value)
{
    // The bound lies just below 2^53, where doubles still hold whole numbers exactly, and well
    // inside what llround can return.
    return std::isfinite(value) ? std::llround(std::clamp(value * 100.0, -9.0e15, 9.0e15)) : 0;
}

bool sameCondition(const QAVO_BundleConditionPtr& a, const QAVO_BundleConditionPtr& b)
{
    if (!a || !b)
        return !a && !b;
    // Values equal to the cent count as the same, so 10 and 10.001 do not make a drift. The code
    // lists are compared as written, so another order or spelling does.
    return a->scope == b->scope && a->measure == b->measure && a->comparator == b->comparator
           && wholeCents(a->value()) == wholeCents(b->value()) && a->plus == b->plus;
}

bool sameDefinition(const QAVO_PackageBundleRule& a, const QAVO_PackageBundleRule& b)
{
    // Actions and source date are left out on purpose of the comparison: each package brings its
    // own action, and dates only decide which definition wins.
    if (a.priority != b.priority || a.enabled != b.enabled || a.cap != b.cap || a.apply != b.apply
        || a.excludeAssigned != b.excludeAssigned || !sameText(a.pluSuffix, b.pluSuffix) || !sameText(a.label, b.label))
        return false;
    const QList<QAVO_BundleConditionPtr> ours = a.conditions();
    const QList<QAVO_BundleConditionPtr> theirs = b.conditions();
    // The form with both ends also compares the lengths, so an extra condition on either side is a
    // difference. Conditions must come in the same order.
    return std::equal(ours.cbegin(), ours.cend(), theirs.cbegin(), theirs.cend(), sameCondition);
}

bool isNewer(const QAVO_PackageBundleRule& fragment, const QAVO_PackageBundleRule& merged)
{
    const QDateTime fragmentDate = fragment.sourceDate();
    const QDateTime mergedDate = merged.sourceDate();
    // A fragment without a valid date never wins, and a dated one beats an undated one. On equal
    // dates the definition already held stays.
    if (!fragmentDate.isValid())
        return false;
    return !mergedDate.isValid() || fragmentDate > mergedDate;
}

QString firstActionPLU(const QAVO_PackageBundleRule& rule)
{
    const QList<QAVO_BundleAssignmentPtr> assignments = rule.assignments();
    // Names the package in the log; a fragment read from an upgrade element has one assignment,
    // that of its owner.
    return assignments.isEmpty() || !assignments.first() ? QString() : assignments.first()->pluCode();
}

void adoptDefinition(QAVO_PackageBundleRule& merged, const QAVO_PackageBundleRule& fragment)
{
    // Copies what sameDefinition compares, so a field added to one belongs in the other too.
    // Identifier and assignments stay those of the merged rule. The date moves along, so the next
    // fragment is measured against the definition now in force.
    merged.label = fragment.label;
    merged.priority = fragment.priority;
    merged.enabled = fragment.enabled;
    merged.cap = fragment.cap;
    merged.apply = fragment.apply;
    merged.excludeAssigned = fragment.excludeAssigned;
    merged.pluSuffix = fragment.pluSuffix;
    merged.setConditions(fragment.conditions());
    merged.setSourceDate(fragment.sourceDate());
}

void mergeInto(QAVO_PackageBundleRule& merged, const QAVO_PackageBundleRule& fragment)
{
    const bool newer = isNewer(fragment, merged);
    if (sameDefinition(merged, fragment)) {
        // An equal but newer fragment still raises the date: a differing fragment that comes later
        // must then be newer than the latest package that agreed.
        if (newer)
            merged.setSourceDate(fragment.sourceDate());
    } else {
        // Set whichever side wins, and not reset by later fragments that agree.
        merged.setHasDriftedDefinitions(true);
        if (newer) {
            NSLog(QStringLiteral("WARNING: upgrade rule '%1' (%2) has drifted definitions across packages - adopting the newest (from package '%3')")
                      .arg(Logger::escaped(fragment.displayLabel()), Logger::escaped(merged.identifier()), Logger::escaped(firstActionPLU(fragment))));
            adoptDefinition(merged, fragment);
        } else {
            NSLog(QStringLiteral("WARNING: upgrade rule '%1' (%2) has drifted definitions across packages - keeping the newer definition (package '%3' differs)")
                      .arg(Logger::escaped(merged.displayLabel()), Logger::escaped(merged.identifier()), Logger::escaped(firstActionPLU(fragment))));
        }
    }

    QList<QAVO_BundleAssignmentPtr> assignments = merged.assignments();
    // The first assignment for a code stays, even when a newer fragment's definition was adopted
    // above. The list is stored back after each addition, so the lookup also finds codes added in
    // this loop and a repeat within the fragment is dropped.
    for (const QAVO_BundleAssignmentPtr& assignment : fragment.assignments()) {
        if (assignment && !merged.assignmentForPLU(assignment->pluCode())) {
            assignments.append(assignment);
            merged.setAssignments(assignments);
        }
    }
}

} // namespace

QList<QAVO_PackageBundleRulePtr> QAVO_PackageBundleEngine::rulesByMergingFragments(const QList<QAVO_PackageBundleRulePtr>& fragments)
{
    QHash<QString, QAVO_PackageBundleRulePtr> byIdentifier;
    QList<QAVO_PackageBundleRulePtr> rules;
    for (const QAVO_PackageBundleRulePtr& fragment : fragments) {
        if (!fragment)
            continue;
        // Fragments with a null and with an empty identifier share one key and so end up in the
        // same rule.
        const QString identifier = fragment->identifier().isNull() ? QStringLiteral("") : fragment->identifier();
        const QAVO_PackageBundleRulePtr merged = byIdentifier.value(identifier);
        if (!merged) {
            // The first fragment of an identifier becomes the merged rule itself: hash and list
            // point to the same object, and later merges change it in place. Callers see those
            // changes in the fragment they passed in.
            byIdentifier.insert(identifier, fragment);
            rules.append(fragment);
            continue;
        }
        mergeInto(*merged, *fragment);
    }

    // A higher number comes first, so priority 10 goes before 5. Sorting waits until the merging
    // is done, since adopting a definition can change priority and label. Identifiers in the list
    // differ, so the last comparison settles the remaining ties. Pricing lets earlier rules claim
    // cart lines first, which makes this order matter for the savings.
    std::stable_sort(rules.begin(), rules.end(), [](const QAVO_PackageBundleRulePtr& a, const QAVO_PackageBundleRulePtr& b) {
        if (a->priority != b->priority)
            return a->priority > b->priority;
        if (const int byLabel = a->label.compare(b->label, Qt::CaseInsensitive))
            return byLabel < 0;
        return a->identifier() < b->identifier();
    });
    return rules;
}
