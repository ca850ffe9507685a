#pragma once

#include "QAVO_BundleCartItem.h"
#include "QAVO_PackageBundle.h"

#include <QList>

// A companion requirement the cart does not meet, with the cart's items of the owning package.
// Never changed after it is made, so it may be read from any thread.
class QAVO_BundleRequirementViolation
{
public:
    QAVO_BundleRequirementViolation(QAVO_PackageRequirementPtr requirement, QList<QAVO_BundleCartItemPtr> offendingItems)
        : m_requirement(std::move(requirement)), m_offendingItems(std::move(offendingItems))
    {
    }

    QAVO_PackageRequirementPtr requirement() const { return m_requirement; }
    // Every cart item of the owner package, in cart order.
    QList<QAVO_BundleCartItemPtr> offendingItems() const { return m_offendingItems; }

    bool enforce() const { return m_requirement && m_requirement->enforce; }
    QString displayDescription() const { return m_requirement ? m_requirement->displayMessage() : QString(); }
    // "<QAVO_BundleRequirementViolation ENFORCE 'text'>" or "... warn 'text'>".
    QString debugDescription() const
    {
        return QStringLiteral("<QAVO_BundleRequirementViolation %1 '%2'>")
            .arg(enforce() ? QStringLiteral("ENFORCE") : QStringLiteral("warn"), displayDescription());
    }

private:
    const QAVO_PackageRequirementPtr m_requirement;
    const QList<QAVO_BundleCartItemPtr> m_offendingItems;
};

using QAVO_BundleRequirementViolationPtr = std::shared_ptr<const QAVO_BundleRequirementViolation>;
