#pragma once

#include <QVariant>

// Turns an image gravity into the value of a two-way switch for interface bindings: 1 for fit
// ("resizeAspect"), 0 for anything else; back, 1 gives fit and anything else fill.
class MRVKLN_GravityValueTransformer
{
public:
    static int transformedValueClass() { return QMetaType::LongLong; }
    static bool allowsReverseTransformation() { return true; }
    static QVariant transformedValue(const QVariant& value);
    static QVariant reverseTransformedValue(const QVariant& value);
};
