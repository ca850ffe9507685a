#pragma once

#include "QAVO_BundleCartItem.h"
#include "QAVO_PackageBundle.h"

#include <QList>

// What one rule did to one cart. Made whole by the engine and never changed after, so it may be
// read from any thread.
class QAVO_BundleAdjustment
{
public:
    QAVO_BundleAdjustment(QAVO_PackageBundleRulePtr rule, quint64 applications, double amountSaved,
                          QList<QAVO_BundleCartItemPtr> targetItems, QList<quint64> targetUnits,
                          QList<double> targetSavedAmounts);

    QAVO_PackageBundleRulePtr rule() const { return m_rule; }
    // The number of units lowered.
    quint64 applications() const { return m_applications; }
    // Dollars: whole cents divided by 100.
    double amountSaved() const { return m_amountSaved; }
    // The items lowered in the order they were taken, with their units lowered and savings in dollars.
    QList<QAVO_BundleCartItemPtr> targetItems() const { return m_targetItems; }
    QList<quint64> targetUnits() const { return m_targetUnits; }
    QList<double> targetSavedAmounts() const { return m_targetSavedAmounts; }

    QString label() const;
    QString pluSuffix() const;
    // "Label ×3 −$3.00"; the count only from 2 applications on.
    QString displayDescription() const;
    QString debugDescription() const;

private:
    const QAVO_PackageBundleRulePtr m_rule;
    const quint64 m_applications;
    const double m_amountSaved;
    const QList<QAVO_BundleCartItemPtr> m_targetItems;
    const QList<quint64> m_targetUnits;
    const QList<double> m_targetSavedAmounts;
};

using QAVO_BundleAdjustmentPtr = std::shared_ptr<const QAVO_BundleAdjustment>;
