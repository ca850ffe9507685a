#pragma once

#include <QVariant>
#include <QVariantMap>

// Turns lists of layer gravities into the names the picker shows for its two fits and back:
// "resizeAspectFill" is "Crop to Fill", "resizeAspect" is "Resize to Fit". A value without a
// counterpart passes through unchanged; anything that is not a list is returned as it is.
class MRVKLN_GravityNameTransformer
{
public:
    static int transformedValueClass() { return QMetaType::QVariantList; }
    static bool allowsReverseTransformation() { return true; }
    // Gravity to name, made once.
    static const QVariantMap& transformerValues();
    static QVariant transformedValue(const QVariant& value);
    static QVariant reverseTransformedValue(const QVariant& value);
};
