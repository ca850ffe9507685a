#pragma once

#include "MRVKLN_ValueTransformer.h"

// The operation modes of the template area by name: 1 "ZoomShift", 2 "Arrange", 4 "Edit", 8 "CK";
// any other value "default". Back: those names their modes, anything else 0. Registered in the
// process's registry under its class name, which the mode controls name.
class QAVO_OpModeValueTransformer : public MRVKLN_ValueTransformer
{
public:
    static const QString kName;   // "QAVO_OpModeValueTransformer"
    static void install();

    QString transformedValueClass() const override { return QStringLiteral("QString"); }
    bool allowsReverseTransformation() const override { return true; }
    QVariant transformedValue(const QVariant& value) const override;
    QVariant reverseTransformedValue(const QVariant& value) const override;
};
