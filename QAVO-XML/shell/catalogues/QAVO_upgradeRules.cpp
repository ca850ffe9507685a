// Upgrade rules gathered from the packages, the parking lot of rules no package holds any more,
// and the drift log of rules whose fragments disagree.

#include "QAVO.h"

#include "Logger.h"
#include "MRVKLN_NSDateAdditions.h"
#include "QAVO_Package.h"
#include "QAVO_PackageBundle.h"

#include "Defaults.h"
#include "XmlDocument.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>

#include <algorithm>

// Defaults key of the lot, a list of maps that each hold a rule's upgrade element as text, an
// orphan flag and the UTC time of parking. parkUpgradeRule adds entries; parkedUpgradeRules reads
// them back and weeds them out.
const QString QAVO::kUpgradeRuleParkingLotKey = QStringLiteral("prefUpgradeRuleParkingLot");

namespace {

const QString kUpgradeXMLKey = QStringLiteral("upgradeXML");
const QString kOrphanedKey = QStringLiteral("orphaned");
const QString kDateKey = QStringLiteral("date");
// Takes the place of a package's PLU code when a rule is turned into an element, or read back from
// one, without a package.
const QString kParkedPLU = QStringLiteral("parked");
const QString kDriftLogName = QStringLiteral("UpgradeRules.log");
constexpr qsizetype kOrphansKept = 4;

// The rules drifted at the last gathering: identifier -> display label.
struct DriftTable
{
    QMutex mutex;
    // A QMap keeps its keys sorted, so two key lists compare equal with == whatever order the
    // rules were gathered in.
    QMap<QString, QString> labels;
};

// The table lives as long as the process and starts empty, so rules that already disagree at the
// first gathering are logged as newly detected.
DriftTable& lastDrifted()
{
    static DriftTable table;
    return table;
}

XmlElement rootOfText(const QString& text)
{
    const XmlDocument document = XmlDocument::fromString(text, XmlDocument::TidyXML);
    return document.isNull() ? XmlElement() : document.rootElement();
}

// A defaults entry can be of any type, so the entry and its text are both checked by type.
// Anything unfit gives an empty string, which the callers take to mean that there is no rule to
// read.
QString upgradeXMLOf(const QVariant& entry)
{
    if (entry.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant text = entry.toMap().value(kUpgradeXMLKey);
    return text.typeId() == QMetaType::QString ? text.toString() : QString();
}

} // namespace

// Makes a fragment of each upgrade element under its package's PLU code, then merges the fragments
// in one go. Each call also brings the drift log up to date, even when it comes from
// parkedUpgradeRules.
QList<QAVO_PackageBundleRulePtr> QAVO::upgradeRulesInPackages()
{
    QList<QAVO_PackageBundleRulePtr> fragments;
    for (const QAVO_PackagePtr& package : packagesInQavoDirectory()) {
        if (!package)
            continue;
        for (const XmlElement& element : package->upgradeElements()) {
            if (QAVO_PackageBundleRulePtr fragment = QAVO_PackageBundle::ruleFromUpgradeElement(element, package->pluCode())) {
                fragment->setSourceDate(package->dateModified());
                fragments.append(std::move(fragment));
            }
        }
    }
    const QList<QAVO_PackageBundleRulePtr> rules = QAVO_PackageBundle::rulesByMergingFragments(fragments);
    logUpgradeRuleDriftChanges(rules);
    return rules;
}

QList<QAVO_PackageRequirementPtr> QAVO::companionRequirementsInPackages()
{
    // One copy of the list serves both passes. The names are gathered in full first, because a
    // requirement may point at a package further down the list.
    const QList<QAVO_PackagePtr> packages = packagesInQavoDirectory();
    QHash<QString, QString> names;   // lower-cased PLU code -> package name; the last one met wins
    for (const QAVO_PackagePtr& package : packages) {
        if (!package)
            continue;
        const QString code = package->pluCode().toLower();
        const QString name = package->name();
        if (!code.isEmpty() && !name.isEmpty())
            names.insert(code, name);
    }
    QList<QAVO_PackageRequirementPtr> requirements;
    for (const QAVO_PackagePtr& package : packages) {
        if (!package)
            continue;
        for (const QAVO_PackageRequirementPtr& requirement : package->companionRequirements()) {
            if (!requirement)
                continue;
            // Codes match in any case, so "p-100" finds the package "P-100". Without a match the
            // name becomes a null string and the requirement is still listed.
            requirement->setRequiredName(names.value(requirement->requiredPLU().toLower()));
            requirements.append(requirement);
        }
    }
    return requirements;
}

// Reading the lot also tidies it: entries that no longer give a rule, and rules that a package
// holds again, are left out of the result and of the stored list.
QList<QAVO_PackageBundleRulePtr> QAVO::parkedUpgradeRules()
{
    QSet<QString> live;
    for (const QAVO_PackageBundleRulePtr& rule : upgradeRulesInPackages()) {
        if (rule && !rule->identifier().isEmpty())
            live.insert(rule->identifier());
    }

    Defaults& defaults = Defaults::standard();
    const QVariantList stored = defaults.arrayForKey(kUpgradeRuleParkingLotKey);
    QVariantList kept;
    QList<QAVO_PackageBundleRulePtr> rules;
    for (const QVariant& entry : stored) {
        const QString text = upgradeXMLOf(entry);
        if (text.isEmpty())
            continue;
        const XmlElement root = rootOfText(text);
        if (root.isNull())
            continue;
        QAVO_PackageBundleRulePtr rule = QAVO_PackageBundle::ruleFromUpgradeElement(root, kParkedPLU);
        if (!rule || live.contains(rule->identifier()))
            continue;
        rule->setAssignments({});
        rules.append(std::move(rule));
        // The raw entry is kept, not one rebuilt from the rule, so its orphan flag and parking
        // date survive the write below.
        kept.append(entry);
    }
    // Entries are only ever left out, so a shorter list is the one sign of change, and an
    // unchanged lot is not written again.
    if (kept.size() < stored.size())
        defaults.setObject(kUpgradeRuleParkingLotKey, kept);
    return rules;
}

void QAVO::parkUpgradeRule(const QAVO_PackageBundleRulePtr& rule, bool orphaned)
{
    if (!rule || rule->identifier().isEmpty())
        return;
    // The element is built for an assignment, so a placeholder one is supplied; parkedUpgradeRules
    // clears the assignments again after reading.
    auto assignment = std::make_shared<QAVO_BundleAssignment>();
    assignment->setPluCode(kParkedPLU);
    const XmlElement element = QAVO_PackageBundle::upgradeElementForRule(rule, assignment);
    if (element.isNull()) {
        Logger::error(QStringLiteral("+[QAVO parkUpgradeRule:orphaned:] no upgrade element for rule %1").arg(Logger::escaped(rule->identifier())));
        return;
    }

    Defaults& defaults = Defaults::standard();
    QVariantList lot = defaults.arrayForKey(kUpgradeRuleParkingLotKey);
    // Parking a rule again replaces its earlier entry, so the new date and orphan flag count.
    // Entries without text stay here; parkedUpgradeRules drops them.
    lot.erase(std::remove_if(lot.begin(), lot.end(),
                             [&](const QVariant& entry) {
                                 const QString text = upgradeXMLOf(entry);
                                 return !text.isEmpty()
                                        && QAVO_PackageBundle::ruleIdentifierOfUpgradeElement(rootOfText(text)) == rule->identifier();
                             }),
              lot.end());
    lot.append(QVariantMap{{kUpgradeXMLKey, element.xmlString()},
                           {kOrphanedKey, orphaned},
                           {kDateKey, QDateTime::currentDateTimeUtc()}});

    // Only the newest orphans are kept; equal dates keep the order in which they were parked.
    QList<qsizetype> orphans;
    for (qsizetype i = 0; i < lot.size(); ++i) {
        if (lot.at(i).toMap().value(kOrphanedKey).toBool())
            orphans.append(i);
    }
    if (orphans.size() > kOrphansKept) {
        std::stable_sort(orphans.begin(), orphans.end(), [&](qsizetype a, qsizetype b) {
            return lot.at(a).toMap().value(kDateKey).toDateTime() < lot.at(b).toMap().value(kDateKey).toDateTime();
        });
        // Sorted by date, the surplus lies at the front: with 5 orphans and 4 to keep, first(1) is
        // the oldest. Entries not flagged as orphans are not in this list and so are never dropped
        // here.
        QList<qsizetype> dropped = orphans.first(orphans.size() - kOrphansKept);
        // Indices are removed from the highest down, because each removal shifts what follows it.
        // For 1 and 4, taking 1 first would leave the wrong entry at 4.
        std::sort(dropped.begin(), dropped.end(), std::greater<>());
        for (qsizetype index : std::as_const(dropped))
            lot.removeAt(index);
    }
    defaults.setObject(kUpgradeRuleParkingLotKey, lot);
}

// Logs only the difference from the last gathering. Identifiers alone are compared, so a new label
// or threshold on a rule that was already drifted writes nothing.
void QAVO::logUpgradeRuleDriftChanges(const QList<QAVO_PackageBundleRulePtr>& rules)
{
    QMap<QString, QAVO_PackageBundleRulePtr> drifted;
    for (const QAVO_PackageBundleRulePtr& rule : rules) {
        if (rule && rule->hasDriftedDefinitions() && !rule->identifier().isEmpty())
            drifted.insert(rule->identifier(), rule);
    }

    DriftTable& table = lastDrifted();
    QMutexLocker lock(&table.mutex);
    if (drifted.keys() == table.labels.keys())
        return;
    const QString stamp = MRVKLN_NSDateAdditions::stringWithUTSFormat(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QString lines;
    for (auto it = drifted.cbegin(); it != drifted.cend(); ++it) {
        if (table.labels.contains(it.key()))
            continue;
        const QAVO_PackageBundleRulePtr& rule = it.value();
        const auto conditions = rule->conditions();
        const double threshold = conditions.isEmpty() || !conditions.first() ? 0.0 : conditions.first()->value();
        QStringList members;
        for (const auto& assignment : rule->assignments())
            members.append(assignment ? assignment->pluCode() : QString());
        // The values go in through one arg call, so a label that itself contains "%3" is not
        // filled in by a later replacement. A threshold of 2.5 is written as 2.50.
        lines += QStringLiteral("%1  DRIFT DETECTED  '%2' (%3)  winning definition: threshold %4  members: [%5]\n")
                     .arg(stamp, rule->displayLabel(), rule->identifier(), QString::number(threshold, 'f', 2),
                          members.join(QStringLiteral(", ")));
    }
    for (auto it = table.labels.cbegin(); it != table.labels.cend(); ++it) {
        // The label comes from the table, since the rule may be gone from the packages by now.
        if (!drifted.contains(it.key()))
            lines += QStringLiteral("%1  DRIFT RESOLVED  '%2' (%3)\n").arg(stamp, it.value(), it.key());
    }
    table.labels.clear();
    for (auto it = drifted.cbegin(); it != drifted.cend(); ++it)
        table.labels.insert(it.key(), it.value()->displayLabel());
    if (lines.isEmpty())
        return;

    // Written under the table's lock, so that two gatherings cannot interleave their lines.
    const QString path = QDir(qavoDirectoryMisc().toLocalFile()).filePath(kDriftLogName);
    QFile log(path);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append)) {
        Logger::error(QStringLiteral("+[QAVO logUpgradeRuleDriftChanges:] failed to open %1").arg(Logger::escaped(path)));
        return;
    }
    log.write(lines.toUtf8());
    log.close();
}
