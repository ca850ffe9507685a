#pragma once

#include <QVariant>

// Binds a fraction to a control that shows percent: 0.25 <-> 25. A value without a numeric value
// gives 1 in both directions.
class PercentValueTransformer
{
public:
    static bool allowsReverseTransformation() { return true; }
    static QVariant transformedValue(const QVariant& value);
    static QVariant reverseTransformedValue(const QVariant& value);
};
