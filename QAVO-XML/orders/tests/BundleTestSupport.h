/*
 * Builds the inputs of bundle pricing from plain values, one call for each. Cart items report the
 * values they were given, while conditions and actions are set field by field and so skip the
 * reading of rule XML. Tests that do want that reading pass markup through element().
 */
#pragma once

// Cart items, rules and elements written inline in the bundle-pricing tests.

#include "QAVO_BundleCartItem.h"
#include "QAVO_PackageBundle.h"

#include "XmlDocument.h"

#include <gtest/gtest.h>

namespace bundletest {

struct Item : QAVO_BundleCartItem
{
    // An empty quantity or price is kept empty, not turned into 0, so a test can offer an item
    // that lacks one.
    Item(QString plu, std::optional<double> quantity, std::optional<double> price)
        : plu(std::move(plu)), quantity(quantity), price(price)
    {
    }
    QString pluCode() const override { return plu; }
    std::optional<double> packageQuantity() const override { return quantity; }
    std::optional<double> priceExtended() const override { return price; }

    QString plu;
    std::optional<double> quantity;
    std::optional<double> price;
};

inline QAVO_BundleCartItemPtr item(const QString& plu, std::optional<double> quantity, std::optional<double> price)
{
    return std::make_shared<Item>(plu, quantity, price);
}

inline QAVO_BundleAssignmentPtr action(const QString& plu, unsigned kind, double amount, bool enabled = true)
{
    auto assignment = std::make_shared<QAVO_BundleAssignment>();
    assignment->setPluCode(plu);
    assignment->kind = kind;
    assignment->amount = amount;
    assignment->enabled = enabled;
    return assignment;
}

inline QAVO_BundleConditionPtr condition(unsigned scope, unsigned measure, unsigned comparator, double value,
                                         const QStringList& plus = {})
{
    auto made = std::make_shared<QAVO_BundleCondition>();
    made->scope = scope;
    made->measure = measure;
    made->comparator = comparator;
    made->setValue(value);
    made->plus = plus;
    return made;
}

// Text that does not parse marks the test as failed but does not stop it: the caller gets an empty
// element and goes on.
inline XmlElement element(const QString& text)
{
    Error error;
    const XmlDocument document = XmlDocument::fromString(text, XmlDocument::RefuseDocumentType, &error);
    EXPECT_FALSE(document.isNull()) << text.toStdString();
    return document.isNull() ? XmlElement() : document.rootElement();
}

} // namespace bundletest
