/*
 * Keeps no state, and the two directions are not exact inverses: "resize" goes to 0 and comes back
 * as "resizeAspectFill".
 */
#include "MRVKLN_GravityValueTransformer.h"

#include "MRVKLN_PrintPage.h"
#include "TextValue_p.h"

QVariant MRVKLN_GravityValueTransformer::transformedValue(const QVariant& value)
{
    const bool fit = value.typeId() == QMetaType::QString && value.toString() == MRVKLN_PrintPage::kGravityResizeAspect;
    return qint64(fit ? 1 : 0);
}

QVariant MRVKLN_GravityValueTransformer::reverseTransformedValue(const QVariant& value)
{
    // The integer value of a number or of a text (its leading number); nothing reads as 0.
    qint64 integer = 0;
    if (value.typeId() == QMetaType::QString)
        integer = TextValue::integerValue(value.toString());
    else if (value.typeId() == QMetaType::Bool)
        integer = value.toBool() ? 1 : 0;
    else if (value.canConvert<double>() && value.isValid())
        integer = qint64(value.toDouble());
    // A fraction is cut off before the comparison, so 1.9 gives fit, while 0, 2 and -1 give fill.
    return integer == 1 ? MRVKLN_PrintPage::kGravityResizeAspect : MRVKLN_PrintPage::kGravityResizeAspectFill;
}
