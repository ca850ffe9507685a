#pragma once

#include "XmlElement.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

// The bundle-pricing family as the shell sees it: the upgrade rules gathered from the packages'
// XML, their members and conditions, and the companion requirements of packages. The orders
// library provides the real classes and registers the rule operations (QAVO_PackageBundle::setHooks);
// until then no upgrade element becomes a rule.

// One member of a rule: the package it takes in, by PLU code.
class QAVO_BundleAssignment
{
public:
    virtual ~QAVO_BundleAssignment() = default;
    virtual QString pluCode() const { return m_pluCode; }
    virtual void setPluCode(const QString& pluCode) { m_pluCode = pluCode; }

private:
    QString m_pluCode;
};

// A condition of a rule; the first condition's value is the rule's threshold.
class QAVO_BundleCondition
{
public:
    virtual ~QAVO_BundleCondition() = default;
    virtual double value() const = 0;
};

// An upgrade rule: a fragment read from one package's upgrade element, or the merge of the fragments
// that share an identifier.
class QAVO_PackageBundleRule
{
public:
    virtual ~QAVO_PackageBundleRule() = default;
    virtual QString identifier() const = 0;
    virtual QList<std::shared_ptr<QAVO_BundleAssignment>> assignments() const = 0;
    virtual void setAssignments(const QList<std::shared_ptr<QAVO_BundleAssignment>>& assignments) = 0;
    virtual QString displayLabel() const = 0;
    virtual QList<std::shared_ptr<QAVO_BundleCondition>> conditions() const = 0;
    // True when the merged fragments disagree about the rule.
    virtual bool hasDriftedDefinitions() const = 0;
    virtual void setSourceDate(const QDateTime& date) = 0;
};

using QAVO_PackageBundleRulePtr = std::shared_ptr<QAVO_PackageBundleRule>;

// A package that must be sold together with the one that names it.
class QAVO_PackageRequirement
{
public:
    explicit QAVO_PackageRequirement(const QString& requiredPLU = {}) : m_requiredPLU(requiredPLU) {}
    virtual ~QAVO_PackageRequirement() = default;
    virtual QString requiredPLU() const { return m_requiredPLU; }
    virtual QString requiredName() const { return m_requiredName; }
    // A null string when no package holds the required code.
    virtual void setRequiredName(const QString& name) { m_requiredName = name; }

private:
    QString m_requiredPLU;
    QString m_requiredName;
};

using QAVO_PackageRequirementPtr = std::shared_ptr<QAVO_PackageRequirement>;

// The rule operations of the bundle-pricing engine, reached through hooks registered from above.
class QAVO_PackageBundle
{
public:
    struct Hooks
    {
        // A rule fragment from an upgrade element of the package with the owner's PLU code, or null.
        std::function<QAVO_PackageBundleRulePtr(const XmlElement& element, const QString& ownerPLU)> ruleFromUpgradeElement;
        // The fragments merged into one rule per identifier.
        std::function<QList<QAVO_PackageBundleRulePtr>(const QList<QAVO_PackageBundleRulePtr>& fragments)> rulesByMergingFragments;
        // The upgrade element that states the rule with the one assignment.
        std::function<XmlElement(const QAVO_PackageBundleRulePtr& rule, const std::shared_ptr<QAVO_BundleAssignment>& assignment)> upgradeElementForRule;
        // The rule identifier an upgrade element carries, or empty.
        std::function<QString(const XmlElement& element)> ruleIdentifierOfUpgradeElement;
    };
    static void setHooks(Hooks hooks);

    static QAVO_PackageBundleRulePtr ruleFromUpgradeElement(const XmlElement& element, const QString& ownerPLU);
    static QList<QAVO_PackageBundleRulePtr> rulesByMergingFragments(const QList<QAVO_PackageBundleRulePtr>& fragments);
    // A null element when no hook is registered or the rule is null.
    static XmlElement upgradeElementForRule(const QAVO_PackageBundleRulePtr& rule,
                                            const std::shared_ptr<QAVO_BundleAssignment>& assignment);
    static QString ruleIdentifierOfUpgradeElement(const XmlElement& element);
};
