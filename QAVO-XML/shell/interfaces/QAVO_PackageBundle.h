#pragma once

#include "XmlElement.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The bundle-pricing family as the shell sees it: the upgrade rules gathered from the packages'
// XML, their members and conditions, and the companion requirements of packages. They are plain
// values; the orders library reads and writes them, merges the fragments of a rule and prices carts
// with them, and registers those operations (QAVO_PackageBundle::setHooks). Until then no upgrade
// element becomes a rule. The accessors the shell's tests stand in for stay virtual.

// One member of a rule: the package it takes in, by PLU code, and that package's action.
class QAVO_BundleAssignment
{
public:
    enum Kind : unsigned { Discount = 0, NewPrice = 1 };

    virtual ~QAVO_BundleAssignment() = default;
    virtual QString pluCode() const { return m_pluCode; }
    virtual void setPluCode(const QString& pluCode) { m_pluCode = pluCode; }

    // 0: the amount comes off each unit; 1: each unit costs the amount.
    unsigned kind = Discount;
    double amount = 0;             // dollars
    bool enabled = true;           // a disabled action keeps its package out of the rule
    QString pluSuffixOverride;     // read and written back only

    // "<QAVO_BundleAssignment 4x6 -$1.00>", with " (disabled)" for a disabled action.
    QString debugDescription() const;

private:
    QString m_pluCode;
};

using QAVO_BundleAssignmentPtr = std::shared_ptr<QAVO_BundleAssignment>;

// One test on the cart; the first condition's value is the rule's threshold.
class QAVO_BundleCondition
{
public:
    enum Scope : unsigned { Cart = 0, Plus = 1 };
    enum Measure : unsigned { Subtotal = 0, Count = 1, Presence = 2 };
    enum Comparator : unsigned { AtLeast = 0, Above = 1, Equal = 2, AtMost = 3, Below = 4 };

    virtual ~QAVO_BundleCondition() = default;
    virtual double value() const { return m_value; }
    void setValue(double value) { m_value = value; }

    unsigned scope = Cart;
    unsigned measure = Subtotal;
    unsigned comparator = AtLeast;
    QStringList plus;              // PLU codes of a scope-1 condition, trimmed, never empty strings

    // "<QAVO_BundleCondition plu(4x6,8x10) count >= 2>".
    QString debugDescription() const;

private:
    double m_value = 0;            // dollars for a subtotal, units for a count; presence ignores it
};

using QAVO_BundleConditionPtr = std::shared_ptr<QAVO_BundleCondition>;

// An upgrade rule: a fragment read from one package's upgrade element, or the merge of the fragments
// that share an identifier.
class QAVO_PackageBundleRule
{
public:
    enum Apply : unsigned { PerQuantum = 0, PerEligibleItem = 1 };

    virtual ~QAVO_PackageBundleRule() = default;
    virtual QString identifier() const { return m_identifier; }
    void setIdentifier(const QString& identifier) { m_identifier = identifier; }
    virtual QList<QAVO_BundleAssignmentPtr> assignments() const { return m_assignments; }
    virtual void setAssignments(const QList<QAVO_BundleAssignmentPtr>& assignments) { m_assignments = assignments; }
    // The label, or "Upgrade" when it is empty.
    virtual QString displayLabel() const;
    virtual QList<QAVO_BundleConditionPtr> conditions() const { return m_conditions; }
    void setConditions(const QList<QAVO_BundleConditionPtr>& conditions) { m_conditions = conditions; }
    // True when the merged fragments disagree about the rule.
    virtual bool hasDriftedDefinitions() const { return m_drifted; }
    void setHasDriftedDefinitions(bool drifted) { m_drifted = drifted; }
    // The modification date of the package document the definition came from.
    QDateTime sourceDate() const { return m_sourceDate; }
    virtual void setSourceDate(const QDateTime& date) { m_sourceDate = date; }

    // The first assignment whose normalised PLU code equals the given one's; null when none.
    QAVO_BundleAssignmentPtr assignmentForPLU(const QString& pluCode) const;

    QString label;
    qint64 priority = 0;           // higher first
    bool enabled = true;
    quint64 cap = 0;               // most applications per cart; 0: unlimited
    unsigned apply = PerEligibleItem;
    bool excludeAssigned = true;   // cart-scope conditions leave out the rule's own packages
    QString pluSuffix;             // appended to the PLU codes of the lines the rule lowers

    // "<QAVO_PackageBundleRule 'label' id:R0000002A priority:0 cap:0 conditions:(...) assignments:(...)>".
    QString debugDescription() const;

private:
    QString m_identifier;
    QList<QAVO_BundleConditionPtr> m_conditions;
    QList<QAVO_BundleAssignmentPtr> m_assignments;
    QDateTime m_sourceDate;
    bool m_drifted = false;
};

using QAVO_PackageBundleRulePtr = std::shared_ptr<QAVO_PackageBundleRule>;

// A package (the owner) that must be sold together with another item.
class QAVO_PackageRequirement
{
public:
    explicit QAVO_PackageRequirement(const QString& requiredPLU = {}) : m_requiredPLU(requiredPLU) {}
    virtual ~QAVO_PackageRequirement() = default;
    // The empty string when the requirement names only a group.
    virtual QString requiredPLU() const { return m_requiredPLU; }
    void setRequiredPLU(const QString& requiredPLU) { m_requiredPLU = requiredPLU; }
    virtual QString requiredName() const { return m_requiredName; }
    // A null string when no package holds the required code.
    virtual void setRequiredName(const QString& name) { m_requiredName = name; }

    QString ownerPLU;
    QString ownerName;
    QString requiredGroup;         // any item of the group would do; null when not given
    bool enforce = false;          // true: the order is blocked; false: a warning
    QString message;               // shown instead of the generated text; null when not given

    // "Owner (PLU)", the owner PLU alone, or the empty string.
    QString displayOwner() const;
    // "any item from “Group”" for a group alone, else "Name (PLU)", the PLU alone or the empty string.
    QString displayRequired() const;
    // The message, or "<owner> requires <required>, which is not in the cart."
    QString displayMessage() const;
    // "<QAVO_PackageRequirement 8x10 requires FR-8 (enforced)>".
    QString debugDescription() const;

private:
    QString m_requiredPLU;
    QString m_requiredName;
};

using QAVO_PackageRequirementPtr = std::shared_ptr<QAVO_PackageRequirement>;

// The rule operations of the bundle-pricing engine, reached through hooks registered from above.
class QAVO_PackageBundle
{
public:
    // Errors of the editors that attach packages to rules and requirements (domain "QAVO_errors").
    static constexpr qint64 kPackageWithoutPLUError = 31;      // a package without a PLU given an upgrade
    static constexpr qint64 kPackageRequiresItselfError = 32;  // a package that requires itself

    struct Hooks
    {
        // A rule fragment from an upgrade element of the package with the owner's PLU code, or null.
        std::function<QAVO_PackageBundleRulePtr(const XmlElement& element, const QString& ownerPLU)> ruleFromUpgradeElement;
        // The fragments merged into one rule per identifier.
        std::function<QList<QAVO_PackageBundleRulePtr>(const QList<QAVO_PackageBundleRulePtr>& fragments)> rulesByMergingFragments;
        // The upgrade element that states the rule with the one assignment.
        std::function<XmlElement(const QAVO_PackageBundleRulePtr& rule, const QAVO_BundleAssignmentPtr& assignment)> upgradeElementForRule;
        // The rule identifier an upgrade element carries, or empty.
        std::function<QString(const XmlElement& element)> ruleIdentifierOfUpgradeElement;
        // A fresh rule identifier.
        std::function<QString()> newRuleIdentifier;
        // The list without the fragments of the rule, followed by the new element when there is one.
        std::function<QList<XmlElement>(const QList<XmlElement>& elements, const QString& ruleID, const XmlElement& element)>
            upgradeElementsReplacingRuleID;
        // A companion requirement from a requiresItem element of the owning package, or null.
        std::function<QAVO_PackageRequirementPtr(const XmlElement& element, const QString& ownerPLU, const QString& ownerName)>
            requirementFromElement;
        // The requiresItem element that stores the requirement.
        std::function<XmlElement(const QAVO_PackageRequirementPtr& requirement)> elementForRequirement;
    };
    static void setHooks(Hooks hooks);
    // Whether every operation of the hooks is set.
    static bool hasHooks();

    // A PLU code as bundle pricing compares it: trimmed of white space and line ends, lower-cased.
    static QString normalisedPLU(const QString& pluCode);

    static QAVO_PackageBundleRulePtr ruleFromUpgradeElement(const XmlElement& element, const QString& ownerPLU);
    static QList<QAVO_PackageBundleRulePtr> rulesByMergingFragments(const QList<QAVO_PackageBundleRulePtr>& fragments);
    // A null element when no hook is registered or the rule is null.
    static XmlElement upgradeElementForRule(const QAVO_PackageBundleRulePtr& rule, const QAVO_BundleAssignmentPtr& assignment);
    static QString ruleIdentifierOfUpgradeElement(const XmlElement& element);
    // Empty when no hook is registered.
    static QString newRuleIdentifier();
    // The list unchanged when no hook is registered.
    static QList<XmlElement> upgradeElementsReplacingRuleID(const QList<XmlElement>& elements, const QString& ruleID,
                                                            const XmlElement& element);
    static QAVO_PackageRequirementPtr requirementFromElement(const XmlElement& element, const QString& ownerPLU,
                                                             const QString& ownerName);
    static XmlElement elementForRequirement(const QAVO_PackageRequirementPtr& requirement);

    // A value as rules print it, in XML and in descriptions: "%.0f" for a whole number, else "%.2f".
    static QString valueText(double value);
};
