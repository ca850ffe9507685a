#pragma once

#include "CIFilter.h"
#include "CIImage.h"
#include "FilterRegistration.h"

#include <QHash>
#include <QLoggingCategory>

#include <memory>
#include <string>
#include <unordered_map>

Q_DECLARE_LOGGING_CATEGORY(lcCoreImage)

struct CIImageRef
{
    CIImage image;
};

struct FilterContext
{
    CIFilter::Private* filter = nullptr;
};

struct CIFilter::Private
{
    const FilterDescription* description = nullptr;
    void* instance = nullptr;
    FilterContext context;
    QHash<QString, QVariant> values;
    QHash<QString, QVariant> outputs;
    std::unordered_map<std::string, std::string> texts;                  // answers of FilterHost::text
    std::unordered_map<std::string, std::unique_ptr<CIImageRef>> images; // answers of FilterHost::image

    const FilterInput* input(const QString& key) const;
};

// Helpers for filters built into the platform layer.
namespace CIFilterBuiltin {
inline CIFilter::Private& filter(FilterContext* context) { return *context->filter; }
double number(FilterContext* context, const char* key, double fallback);
CIImage image(FilterContext* context, const char* key);
CIImageRef* result(const CIImage& image);
} // namespace CIFilterBuiltin

// Registers the system's own filters (called once by the registry).
void registerSystemFilters(FilterRegistry* registry);
