// The upgrade and requiresItem elements of a package's conditional actions, and rule identifiers.

#include "QAVO_PackageBundleEngine.h"

#include "Logger.h"
#include "MRVKLN_OrderNumber.h"
#include "NSLog.h"
#include "TextValue_p.h"

#include <random>

namespace {

// Names used by both the reading and the writing functions, so the two sides cannot drift apart.
const QString kUpgrade = QStringLiteral("upgrade");
const QString kRule = QStringLiteral("rule");
const QString kCondition = QStringLiteral("condition");
const QString kAction = QStringLiteral("action");
const QString kRequiresItem = QStringLiteral("requiresItem");
const QString kId = QStringLiteral("id");
const QString kEnabled = QStringLiteral("enabled");
const QString kPluSuffix = QStringLiteral("pluSuffix");
// Flags read by flagOf are true when absent, so the writer only ever puts down the false case,
// with this word.
const QString kNo = QStringLiteral("no");

// A package file is read whole, so these only keep a hostile one from making huge rules.
constexpr qsizetype kConditionsKept = 256;
// Counted for each condition on its own, not for the rule as a whole.
constexpr qsizetype kConditionCodesKept = 1024;
// The units the engine counts (2^31); a cap beyond them caps nothing.
constexpr qint64 kMaxCap = (qint64(1) << 31) - 1;

// Absent or empty is true; otherwise a text that reads as true, or "yes".
bool flagOf(const XmlElement& element, const QString& name)
{
    // Any other text is false. Since absent means true, a file without the flag keeps its rules
    // and packages switched on.
    const QString text = element.attribute(name);
    return text.isEmpty() || TextValue::boolValue(text) || text.compare(QStringLiteral("yes"), Qt::CaseInsensitive) == 0;
}

XmlElement firstChild(const XmlElement& element, const QString& name)
{
    // Further children of the same name are ignored. Without one the result is a null element,
    // which callers test with isNull().
    const QList<XmlElement> children = element.elementsForName(name);
    return children.isEmpty() ? XmlElement() : children.first();
}

QString nullWhenEmpty(const QString& text)
{
    // For fields where empty and absent mean the same. The label of a rule does not pass through
    // here, because merging tells a null label from an empty one.
    return text.isEmpty() ? QString() : text;
}

unsigned comparatorOf(const QString& text)
{
    // The text must match exactly. ">=", a missing attribute and anything unknown all end at the
    // last line as "at least".
    if (text == QLatin1String(">"))
        return QAVO_BundleCondition::Above;
    if (text == QLatin1String("==") || text == QLatin1String("="))
        return QAVO_BundleCondition::Equal;
    if (text == QLatin1String("<="))
        return QAVO_BundleCondition::AtMost;
    if (text == QLatin1String("<"))
        return QAVO_BundleCondition::Below;
    return QAVO_BundleCondition::AtLeast;
}

QString comparatorText(unsigned comparator)
{
    // Indexed by the number of the comparator, so the texts must stand in the order of the
    // enumerators. A number past the end is written as ">=", the same fallback the reader uses.
    static const QString texts[] = {QStringLiteral(">="), QStringLiteral(">"), QStringLiteral("=="), QStringLiteral("<="), QStringLiteral("<")};
    return comparator < std::size(texts) ? texts[comparator] : texts[0];
}

QAVO_BundleConditionPtr conditionOf(const XmlElement& element, const QString& ownerPLU)
{
    // Unknown or missing words fall back to a default and do not reject the condition: scope to
    // the whole cart, measure to the subtotal, comparator to "at least".
    auto condition = std::make_shared<QAVO_BundleCondition>();
    condition->scope = element.attribute(QStringLiteral("scope")).compare(QStringLiteral("plu"), Qt::CaseInsensitive) == 0
                           ? QAVO_BundleCondition::Plus
                           : QAVO_BundleCondition::Cart;
    const QString measure = element.attribute(QStringLiteral("measure"));
    condition->measure = measure.compare(QStringLiteral("count"), Qt::CaseInsensitive) == 0      ? QAVO_BundleCondition::Count
                         : measure.compare(QStringLiteral("presence"), Qt::CaseInsensitive) == 0 ? QAVO_BundleCondition::Presence
                                                                                                  : QAVO_BundleCondition::Subtotal;
    condition->comparator = comparatorOf(element.attribute(QStringLiteral("comparator")));
    condition->setValue(TextValue::doubleValue(element.attribute(QStringLiteral("value"))));
    // Blanks and empty pieces drop out, so "A1, ,B2" gives A1 and B2. The list is read whatever
    // the scope, though pricing uses it only for the scope that names codes.
    const QStringList pieces = element.attribute(QStringLiteral("plu")).split(u',');
    for (const QString& piece : pieces) {
        const QString code = piece.trimmed();
        if (code.isEmpty())
            continue;
        // Tested before appending, so exactly 1024 codes pass without a warning, and the warning
        // comes once, when a further code turns up.
        if (condition->plus.size() == kConditionCodesKept) {
            NSLog(QStringLiteral("+[QAVO_PackageBundle ruleFromUpgradeElement:ownerPLU:]: condition in package '%1' names more than %2 PLU codes - the rest are ignored")
                      .arg(Logger::escaped(ownerPLU))
                      .arg(kConditionCodesKept));
            break;
        }
        // Kept as written apart from the trimming; pricing normalises the codes when it measures,
        // and the writer can put them back as they were.
        condition->plus.append(code);
    }
    return condition;
}

} // namespace

// Turns one upgrade element into a rule fragment holding the shared definition and a single
// assignment, that of the owning package. Null means the element is skipped; the causes found
// after the first check are logged. rulesByMergingFragments later joins the fragments that carry
// the same identifier.
QAVO_PackageBundleRulePtr QAVO_PackageBundleEngine::ruleFromUpgradeElement(const XmlElement& element, const QString& ownerPLU)
{
    // The element name is compared with its case. Without an owner code the assignment would
    // belong to no package.
    if (element.isNull() || element.name() != kUpgrade || ownerPLU.isEmpty())
        return nullptr;
    const XmlElement ruleElement = firstChild(element, kRule);
    const XmlElement action = firstChild(element, kAction);
    const QString identifier = ruleElement.isNull() ? QString() : ruleElement.attribute(kId);
    // Fragments of different packages find each other by this identifier alone. Without it,
    // unrelated rules would fall under one empty key when they are merged.
    if (identifier.isEmpty()) {
        NSLog(QStringLiteral("+[QAVO_PackageBundle ruleFromUpgradeElement:ownerPLU:]: <upgrade> in package '%1' has no rule id - skipped").arg(Logger::escaped(ownerPLU)));
        return nullptr;
    }

    auto rule = std::make_shared<QAVO_PackageBundleRule>();
    rule->setIdentifier(identifier);
    rule->label = ruleElement.attribute(QStringLiteral("label"));
    rule->priority = TextValue::integerValue(ruleElement.attribute(QStringLiteral("priority")));
    // Switches the whole rule off. The flag of the same name on the upgrade element, read further
    // down, only takes this one package out of it.
    rule->enabled = flagOf(ruleElement, kEnabled);
    rule->excludeAssigned = flagOf(ruleElement, QStringLiteral("excludeAssigned"));
    // A cap is a whole number of applications; one that is no such number (beyond the units the
    // engine counts, a fraction, an exponent) is no cap, as an absent one.
    const QString capText = ruleElement.attribute(QStringLiteral("cap"));
    QString capRefusal;
    // An absent cap becomes 0 directly, while a refused one leaves the optional empty, which is
    // how the log below tells the two apart.
    const std::optional<qint64> cap = capText.isEmpty() ? std::optional<qint64>(0)
                                                         : MRVKLN_OrderNumber::wholeOf(capText, 0, kMaxCap, &capRefusal);
    if (!cap)
        NSLog(QStringLiteral("+[QAVO_PackageBundle ruleFromUpgradeElement:ownerPLU:]: rule %1 in package '%2' has the cap %3 - no cap is kept")
                  .arg(Logger::escaped(identifier), Logger::escaped(ownerPLU), Logger::escaped(capRefusal)));
    // A refused cap ends as 0 like an absent one, and pricing reads 0 as no cap. A cap of "3"
    // stays 3.
    rule->cap = quint64(std::max<qint64>(cap.value_or(0), 0));
    const QString apply = ruleElement.attribute(QStringLiteral("apply"));
    // Any other text, misspelt ones included, means per quantum; only an absent attribute or the
    // exact word, in whatever case, means per eligible item.
    rule->apply = apply.isEmpty() || apply.compare(QStringLiteral("perEligibleItem"), Qt::CaseInsensitive) == 0
                      ? QAVO_PackageBundleRule::PerEligibleItem
                      : QAVO_PackageBundleRule::PerQuantum;
    rule->pluSuffix = ruleElement.attribute(kPluSuffix);

    QList<QAVO_BundleConditionPtr> conditions;
    for (const XmlElement& child : ruleElement.elementsForName(kCondition)) {
        // The first 256 conditions are kept in document order. As pricing needs all conditions of
        // a rule to hold, those left out no longer restrict it.
        if (conditions.size() == kConditionsKept) {
            NSLog(QStringLiteral("+[QAVO_PackageBundle ruleFromUpgradeElement:ownerPLU:]: rule %1 in package '%2' has more than %3 conditions - the rest are ignored")
                      .arg(Logger::escaped(identifier), Logger::escaped(ownerPLU))
                      .arg(kConditionsKept));
            break;
        }
        conditions.append(conditionOf(child, ownerPLU));
    }
    rule->setConditions(conditions);

    // The part that belongs to this package alone. Merging gathers these assignments from the
    // fragments into the member list of the rule.
    auto assignment = std::make_shared<QAVO_BundleAssignment>();
    assignment->setPluCode(ownerPLU);
    assignment->enabled = flagOf(element, kEnabled);
    // Without an action element the assignment keeps the values it was built with, and the package
    // is still a member of the rule.
    if (!action.isNull()) {
        // A discount or new price is an amount of money: a negative one (which would raise the
        // line) or one that is no amount leaves the rule out.
        const QString amountText = action.attribute(QStringLiteral("amount"));
        QString amountRefusal;
        // A missing amount is read as 0 and accepted; only a text that is present and refused
        // leads to the return below.
        const std::optional<double> amount = amountText.isEmpty() ? std::optional<double>(0.0)
                                                                   : MRVKLN_OrderNumber::amountOf(amountText, &amountRefusal);
        if (!amount) {
            NSLog(QStringLiteral("+[QAVO_PackageBundle ruleFromUpgradeElement:ownerPLU:]: rule %1 in package '%2' has the amount %3 - skipped")
                      .arg(Logger::escaped(identifier), Logger::escaped(ownerPLU), Logger::escaped(amountRefusal)));
            // Drops this package's fragment only; fragments of other packages with the same
            // identifier still form the rule.
            return nullptr;
        }
        assignment->amount = *amount;
        assignment->pluSuffixOverride = action.attribute(kPluSuffix);
        const QString type = action.attribute(QStringLiteral("type"));
        // An empty type and "discount" both leave the kind as the assignment was built.
        if (type.compare(QStringLiteral("newPrice"), Qt::CaseInsensitive) == 0) {
            assignment->kind = QAVO_BundleAssignment::NewPrice;
        } else if (!type.isEmpty() && type.compare(QStringLiteral("discount"), Qt::CaseInsensitive) != 0) {
            // The amount is cleared but the fragment is kept, so its definition still takes part
            // in merging and the package stays a member.
            assignment->amount = 0;
            NSLog(QStringLiteral("+[QAVO_PackageBundle ruleFromUpgradeElement:ownerPLU:]: unknown upgrade action type '%1' in package '%2' (rule %3) - treating as inert")
                      .arg(Logger::escaped(type), Logger::escaped(ownerPLU), Logger::escaped(identifier)));
        }
    }
    rule->setAssignments({assignment});
    return rule;
}

// Writes what ruleFromUpgradeElement reads, for one package of the rule: the shared definition is
// repeated in the element of each member, with that member's action beside it. Most values the
// reader would assume anyway are left out, which keeps the files short. A missing rule or
// assignment gives a null element.
XmlElement QAVO_PackageBundleEngine::upgradeElementForRule(const QAVO_PackageBundleRulePtr& rule, const QAVO_BundleAssignmentPtr& assignment)
{
    if (!rule || !assignment)
        return {};
    // Has to come before the id attribute is written below, since the reader skips an upgrade
    // element without one. The caller's rule object is changed by this.
    if (rule->identifier().isEmpty())
        rule->setIdentifier(newRuleIdentifier());

    XmlElement element = XmlElement::create(kUpgrade);
    if (!assignment->enabled)
        element.setAttribute(kEnabled, kNo);

    XmlElement ruleElement = element.addChildElement(kRule);
    ruleElement.setAttribute(kId, rule->identifier());
    if (!rule->label.isEmpty())
        ruleElement.setAttribute(QStringLiteral("label"), rule->label);
    // Written even when it is 0, unlike the cap, where 0 stands for none and is left out.
    ruleElement.setAttribute(QStringLiteral("priority"), QString::number(rule->priority));
    if (!rule->enabled)
        ruleElement.setAttribute(kEnabled, kNo);
    if (rule->cap != 0)
        ruleElement.setAttribute(QStringLiteral("cap"), QString::number(rule->cap));
    // Only the per-quantum word is ever written, as the reader takes an absent attribute for per
    // eligible item.
    if (rule->apply != QAVO_PackageBundleRule::PerEligibleItem)
        ruleElement.setAttribute(QStringLiteral("apply"), QStringLiteral("perQuantum"));
    if (!rule->excludeAssigned)
        ruleElement.setAttribute(QStringLiteral("excludeAssigned"), kNo);
    if (!rule->pluSuffix.isEmpty())
        ruleElement.setAttribute(kPluSuffix, rule->pluSuffix);

    for (const QAVO_BundleConditionPtr& condition : rule->conditions()) {
        if (!condition)
            continue;
        XmlElement child = ruleElement.addChildElement(kCondition);
        // The reader assumes the cart when no scope is given, so the usual case needs no
        // attribute.
        if (condition->scope != QAVO_BundleCondition::Cart)
            child.setAttribute(QStringLiteral("scope"), condition->scope == QAVO_BundleCondition::Plus ? QStringLiteral("plu") : QStringLiteral("cart"));
        // Joined with the comma the reader splits on, and in the order of the list, because
        // merging treats another order as another definition.
        if (!condition->plus.isEmpty())
            child.setAttribute(QStringLiteral("plu"), condition->plus.join(u','));
        const bool presence = condition->measure == QAVO_BundleCondition::Presence;
        child.setAttribute(QStringLiteral("measure"), condition->measure == QAVO_BundleCondition::Count ? QStringLiteral("count")
                                                      : presence                                        ? QStringLiteral("presence")
                                                                                                        : QStringLiteral("subtotal"));
        // Pricing does not read comparator or value for presence, so they are not written. After a
        // round trip such a condition carries the reader's defaults for both.
        if (!presence) {
            child.setAttribute(QStringLiteral("comparator"), comparatorText(condition->comparator));
            child.setAttribute(QStringLiteral("value"), QAVO_PackageBundle::valueText(condition->value()));
        }
    }

    // Written even for an amount of 0, so type and amount are always explicit in the file.
    XmlElement action = element.addChildElement(kAction);
    action.setAttribute(QStringLiteral("type"), assignment->kind == QAVO_BundleAssignment::NewPrice ? QStringLiteral("newPrice") : QStringLiteral("discount"));
    action.setAttribute(QStringLiteral("amount"), QAVO_PackageBundle::valueText(assignment->amount));
    if (!assignment->pluSuffixOverride.isEmpty())
        action.setAttribute(kPluSuffix, assignment->pluSuffixOverride);
    return element;
}

QString QAVO_PackageBundleEngine::newRuleIdentifier()
{
    // One source per thread, so identifiers can be drawn on several threads without a lock.
    static thread_local std::random_device source;
    const quint32 number = quint32(source());
    // Padded with zeros to eight digits, so the identifier is always nine characters long: 0x1A2B
    // gives "R00001A2B". Nothing here compares it with identifiers already in use.
    return QStringLiteral("R%1").arg(number, 8, 16, QLatin1Char('0')).toUpper();
}

QString QAVO_PackageBundleEngine::ruleIdentifierOfUpgradeElement(const XmlElement& element)
{
    // The result is null when the element, its rule or the id is missing, and also when the id is
    // empty, so callers need a single test.
    const XmlElement rule = element.isNull() ? XmlElement() : firstChild(element, kRule);
    return rule.isNull() ? QString() : nullWhenEmpty(rule.attribute(kId));
}

QList<XmlElement> QAVO_PackageBundleEngine::upgradeElementsReplacingRuleID(const QList<XmlElement>& elements, const QString& ruleID,
                                                                           const XmlElement& element)
{
    // Builds a new list and leaves the given one as it is. Each element with the identifier is
    // dropped, not just the first, which also clears out duplicates.
    QList<XmlElement> kept;
    for (const XmlElement& each : elements) {
        const QString identifier = ruleIdentifierOfUpgradeElement(each);
        // Elements without an identifier stay, even when ruleID is empty too, so an empty ruleID
        // removes nothing.
        if (identifier.isEmpty() || identifier != ruleID)
            kept.append(each);
    }
    // The replacement goes to the end and not to the old place: replacing R1 in R1, R2 gives R2,
    // R1. A null element turns the call into a removal.
    if (!element.isNull())
        kept.append(element);
    return kept;
}

QAVO_PackageRequirementPtr QAVO_PackageBundleEngine::requirementFromElement(const XmlElement& element, const QString& ownerPLU,
                                                                            const QString& ownerName)
{
    // The name is matched without regard to case here, unlike that of the upgrade element.
    if (element.isNull() || element.name().compare(kRequiresItem, Qt::CaseInsensitive) != 0)
        return nullptr;
    const QString plu = element.attribute(QStringLiteral("PLU")).trimmed();
    const QString group = element.attribute(QStringLiteral("group")).trimmed();
    // One of the two is enough. A requirement with just a group is kept for its owner, but the
    // companion check, which works by code, passes over it.
    if (plu.isEmpty() && group.isEmpty())
        return nullptr;
    auto requirement = std::make_shared<QAVO_PackageRequirement>(plu.isEmpty() ? QStringLiteral("") : plu);
    // Owner code and name come from the caller, as the element itself does not carry them.
    requirement->ownerPLU = ownerPLU;
    requirement->ownerName = ownerName;
    // Empty texts become null, so an attribute written empty cannot be told from one left out.
    requirement->requiredGroup = nullWhenEmpty(group);
    requirement->enforce = TextValue::boolValue(element.attribute(QStringLiteral("enforce")));
    requirement->message = nullWhenEmpty(element.attribute(QStringLiteral("message")));
    return requirement;
}

// The counterpart of requirementFromElement. The owner is not written, as the reader gets it from
// its caller, and attributes appear only when they have something to say. A null requirement gives
// a null element.
XmlElement QAVO_PackageBundleEngine::elementForRequirement(const QAVO_PackageRequirementPtr& requirement)
{
    if (!requirement)
        return {};
    XmlElement element = XmlElement::create(kRequiresItem);
    if (!requirement->requiredPLU().isEmpty())
        element.setAttribute(QStringLiteral("PLU"), requirement->requiredPLU());
    if (!requirement->requiredGroup.isEmpty())
        element.setAttribute(QStringLiteral("group"), requirement->requiredGroup);
    // Only the enforced case is written; an absent attribute stands for a requirement that is not
    // enforced.
    if (requirement->enforce)
        element.setAttribute(QStringLiteral("enforce"), QStringLiteral("yes"));
    if (!requirement->message.isEmpty())
        element.setAttribute(QStringLiteral("message"), requirement->message);
    return element;
}
