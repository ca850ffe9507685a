/*
 * Keeps the result of one bundle rule as handed to the constructor and puts it into words for
 * display and for the log. Label and suffix are asked of the rule each time, and without a rule
 * they are empty.
 */
#include "QAVO_BundleAdjustment.h"

QAVO_BundleAdjustment::QAVO_BundleAdjustment(QAVO_PackageBundleRulePtr rule, quint64 applications, double amountSaved,
                                             QList<QAVO_BundleCartItemPtr> targetItems, QList<quint64> targetUnits,
                                             QList<double> targetSavedAmounts)
    : m_rule(std::move(rule))
    , m_applications(applications)
    , m_amountSaved(amountSaved)
    , m_targetItems(std::move(targetItems))
    , m_targetUnits(std::move(targetUnits))
    , m_targetSavedAmounts(std::move(targetSavedAmounts))
{
}

QString QAVO_BundleAdjustment::label() const
{
    return m_rule ? m_rule->displayLabel() : QString();
}

QString QAVO_BundleAdjustment::pluSuffix() const
{
    return m_rule ? m_rule->pluSuffix : QString();
}

QString QAVO_BundleAdjustment::displayDescription() const
{
    const QString count = m_applications >= 2 ? QStringLiteral(" \u00D7%1").arg(m_applications) : QString();
    // A label "Prints" with 2 applications saving 1.5 gives "Prints ×2 −$1.50", and with 1
    // application the count is left out. All three texts go into one arg call, so a "%1" inside
    // the label is not replaced.
    return QStringLiteral("%1%2 \u2212$%3").arg(label(), count, QString::number(m_amountSaved, 'f', 2));
}

QString QAVO_BundleAdjustment::debugDescription() const
{
    return QStringLiteral("<QAVO_BundleAdjustment '%1' k:%2 saved:%3>")
        .arg(displayDescription())
        .arg(m_applications)
        .arg(m_amountSaved);
}
