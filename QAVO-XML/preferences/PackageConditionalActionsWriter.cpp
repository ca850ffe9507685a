/*
 * Writes an upgrade rule or a table of companion requirements into the files of the packages they
 * concern, one package at a time. Both save methods hand a small change to writePackage, which
 * looks the package up by PLU, applies the change to a copy and saves the copy. Current members or
 * owners are written first, then the former ones that dropped out are cleared. A failed write does
 * not stop the loop: the first error is kept, and the outcome carries the set the caller passes
 * back at the next Save.
 */
#include "PackageConditionalActionsWriter.h"

#include "QAVO.h"
#include "QAVO_PackageDocument.h"

#include "Logger.h"

namespace {

const QString kSaveRuleOperation = QStringLiteral("-[PackageBundleRulesEditor saveRule:]");
const QString kSaveRequirementsOperation = QStringLiteral("-[PackageBundleRulesEditor saveRequirements]");

// Changes a copy of the package with the PLU and writes it over the package's file. A PLU that
// names no package is logged and counts as done.
Error writePackage(const QString& pluCode, const QString& operation,
                   const std::function<void(QAVO_PackageDocument& copy)>& change)
{
    const QAVO_PackagePtr package = QAVO::packageForPLU(pluCode);
    // Returning no error here lets a former member whose package is gone drop out of the
    // remembered set instead of being retried at each Save.
    if (!package) {
        Logger::error(QStringLiteral("%1: no package for PLU '%2' - skipped").arg(operation, Logger::escaped(pluCode)));
        return {};
    }
    const auto copy = std::dynamic_pointer_cast<QAVO_PackageDocument>(package->copy());
    if (!copy) {
        Logger::error(QStringLiteral("%1: package '%2' cannot be copied - skipped").arg(operation, Logger::escaped(pluCode)));
        return {};
    }
    change(*copy);
    Error failure;
    // The callback fills a local by reference and the result is read on the next line, so this
    // depends on saveChanges replying before it returns.
    copy->saveChanges([&failure](const QUrl&, const Error& error) { failure = error; });
    if (failure)
        Logger::error(QStringLiteral("%1: %2").arg(operation, Logger::escaped(failure.toLogString())));
    return failure;
}

} // namespace

PackageConditionalActionsWriter::RuleOutcome
PackageConditionalActionsWriter::saveRule(const QAVO_PackageBundleRulePtr& rule, const QSet<QString>& formerMembers)
{
    RuleOutcome outcome;
    if (!rule)
        return outcome;
    // Returns true when the write went through. An empty element takes the rule out of the package
    // instead of replacing it.
    const auto writeRule = [&](const QString& pluCode, const XmlElement& element) {
        const QString identifier = rule->identifier();
        const Error error = writePackage(pluCode, kSaveRuleOperation, [&](QAVO_PackageDocument& copy) {
            copy.setUpgradeElements(QAVO_PackageBundle::upgradeElementsReplacingRuleID(copy.upgradeElements(), identifier, element));
        });
        if (error && !outcome.error)
            outcome.error = error;
        return !error;
    };

    const QList<QAVO_BundleAssignmentPtr> members = rule->assignments();
    QSet<QString> written;
    for (const QAVO_BundleAssignmentPtr& member : members) {
        if (!member || member->pluCode().isEmpty())
            continue;
        // Recorded before the write and whatever its result, so a member whose write failed is
        // still compared at the next Save.
        written.insert(member->pluCode());
        writeRule(member->pluCode(), QAVO_PackageBundle::upgradeElementForRule(rule, member));
    }
    outcome.rememberedMembers = written;
    // With former members A and B and present members B and C, B and C are written and A is
    // cleared. The remembered set is then B and C, plus A if its removal failed.
    for (const QString& former : formerMembers) {
        // A removal that failed stays remembered, so that the next Save removes the rule again.
        if (!written.contains(former) && !writeRule(former, XmlElement()))
            outcome.rememberedMembers.insert(former);
    }
    // Without assignments the first loop wrote the rule nowhere, so parking is what keeps it.
    if (members.isEmpty()) {
        QAVO::parkUpgradeRule(rule, !formerMembers.isEmpty());
        outcome.parked = true;
    }
    return outcome;
}

bool PackageConditionalActionsWriter::isComplete(const QAVO_PackageRequirementPtr& requirement)
{
    return requirement && (!requirement->requiredPLU().isEmpty() || !requirement->requiredGroup.isEmpty());
}

PackageConditionalActionsWriter::RequirementsOutcome
PackageConditionalActionsWriter::saveRequirements(const QList<QAVO_PackageRequirementPtr>& rows,
                                                  const QMap<QString, QString>& formerOwners)
{
    // Groups in the order their owners first appear.
    QStringList order;
    // The hash has no stable order, which is why the keys are also kept in a list.
    QHash<QString, QList<QAVO_PackageRequirementPtr>> groups;
    for (const QAVO_PackageRequirementPtr& row : rows) {
        if (!row || row->ownerPLU.isEmpty() || !isComplete(row))
            continue;
        // Rows owned by "ab1" and "AB1" share one group and so one write; the spelling of the
        // first row is used for the lookup.
        const QString key = row->ownerPLU.toLower();
        if (!groups.contains(key))
            order.append(key);
        groups[key].append(row);
    }

    RequirementsOutcome outcome;
    const auto writeOwner = [&](const QString& pluCode, const QList<QAVO_PackageRequirementPtr>& requirements) {
        const Error error = writePackage(pluCode, kSaveRequirementsOperation, [&](QAVO_PackageDocument& copy) {
            copy.setCompanionRequirements(requirements);
        });
        if (error && !outcome.error)
            outcome.error = error;
        return !error;
    };
    for (const QString& key : std::as_const(order)) {
        const QList<QAVO_PackageRequirementPtr>& group = groups.value(key);
        outcome.rememberedOwners.insert(key, group.first()->ownerPLU);
        writeOwner(group.first()->ownerPLU, group);
    }
    // The keys have to be lower-cased like those of the groups; otherwise an owner written just
    // above would be taken for a former one and cleared.
    for (auto it = formerOwners.cbegin(); it != formerOwners.cend(); ++it) {
        // An owner whose clearing failed stays remembered, so that the next Save clears it again.
        if (!groups.contains(it.key()) && !writeOwner(it.value(), {}))
            outcome.rememberedOwners.insert(it.key(), it.value());
    }
    return outcome;
}
