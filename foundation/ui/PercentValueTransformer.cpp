/*
 * Scales by 100 one way and back the other, after a check of the value's type that both directions
 * share.
 */
#include "PercentValueTransformer.h"

namespace {

bool hasNumericValue(const QVariant& value)
{
    // Judges the type, not the content: the string "0.25" becomes 25, but unparsable text becomes
    // 0, not the fallback.
    switch (value.typeId()) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Double: case QMetaType::Float: case QMetaType::QString:
        return true;
    default:
        return false;
    }
}

} // namespace

QVariant PercentValueTransformer::transformedValue(const QVariant& value)
{
    return hasNumericValue(value) ? QVariant(value.toDouble() * 100) : QVariant(1.0);
}

QVariant PercentValueTransformer::reverseTransformedValue(const QVariant& value)
{
    return hasNumericValue(value) ? QVariant(value.toDouble() / 100) : QVariant(1.0);
}
