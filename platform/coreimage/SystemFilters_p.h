/*
 * Declares the helpers that filter sources share for reading typed inputs and registering filters,
 * plus one registration function per filter family, each filling the registry it is given.
 */
#pragma once

#include "CIFilter_p.h"
#include "CIVector.h"

#include <QColor>
#include <QTransform>

namespace CIFilterBuiltin {
CIVector vector(FilterContext* context, const char* key, const CIVector& fallback);
QColor color(FilterContext* context, const char* key, const QColor& fallback);
QTransform transform(FilterContext* context, const char* key);
// Both arrays arrive as bare pointers, so each count must match its array.
int add(FilterRegistry* registry, const char* name, const char* displayName, const char* const* categories,
        uint32_t categoryCount, const FilterInput* inputs, uint32_t inputCount,
        CIImageRef* (*output)(void*, FilterContext*) noexcept);
} // namespace CIFilterBuiltin

void registerPhotoEffectFilters(FilterRegistry* registry);
void registerTransitionFilters(FilterRegistry* registry);
void registerSlideTransitionFilters(FilterRegistry* registry);
