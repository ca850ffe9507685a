#pragma once

#include "QAVO_PackageBundle.h"

#include "Error.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

// What the conditional-actions editor's Save does to the package files, without any widget: a rule
// written into the file of each member and taken out of the files of former members, parked when
// it has no member left; the companion requirements written per owner package. Each package is
// changed and written through a copy, so a write that fails leaves the listed package as its file
// is. Main thread only (the packages are saved synchronously).
class PackageConditionalActionsWriter
{
public:
    struct RuleOutcome
    {
        // The PLU codes to compare against at the next Save: the members written now, and the
        // former members whose removal failed (so that the next Save tries again).
        QSet<QString> rememberedMembers;
        Error error;   // the first write that failed; null when every file was written
        bool parked = false;
    };
    // Writes `rule` (identifier, definition and one action per member) and removes it from the
    // packages of `formerMembers` that are no longer members; with no member the rule is parked,
    // orphaned when it had former members.
    static RuleOutcome saveRule(const QAVO_PackageBundleRulePtr& rule, const QSet<QString>& formerMembers);

    struct RequirementsOutcome
    {
        // Owners to compare against at the next Save (lower-cased PLU -> PLU): those written now, and
        // the former owners whose clearing failed.
        QMap<QString, QString> rememberedOwners;
        Error error;
    };
    // Writes the complete rows grouped by lower-cased owner PLU, in table order; former owners
    // without rows are written with no requirement.
    static RequirementsOutcome saveRequirements(const QList<QAVO_PackageRequirementPtr>& rows,
                                                const QMap<QString, QString>& formerOwners);

    // A row names a required PLU or a required group.
    static bool isComplete(const QAVO_PackageRequirementPtr& requirement);
};
