#pragma once

#include <QString>

#include <memory>
#include <optional>

// What bundle pricing and the companion check ask of an item of the cart (in the cart, a job).
class QAVO_BundleCartItem
{
public:
    virtual ~QAVO_BundleCartItem() = default;
    // May be null.
    virtual QString pluCode() const = 0;
    // The number of units; none counts as one unit.
    virtual std::optional<double> packageQuantity() const = 0;
    // The price of the whole line in dollars (unit price times quantity); none counts as 0.
    virtual std::optional<double> priceExtended() const = 0;
};

using QAVO_BundleCartItemPtr = std::shared_ptr<QAVO_BundleCartItem>;
