#include "CKVisionMask.h"

namespace ckfilter {

bool CKVisionMask::isModeAvailable(std::string_view)
{
    return false;
}

CIImageRef* CKVisionMask::maskForImage(const FilterHost* host, const CIImageRef* image, std::string_view mode,
                                       unsigned, CKVisionError* error)
{
    double extent[4];
    if (!host || !image || !host->imageExtent(image, extent))
        return nullptr;
    if (!isModeAvailable(mode)) {
        if (error)
            *error = {kCKVisionErrorDomain, kCKVisionModeUnavailable,
                      std::string("Vision mask mode \"").append(mode).append("\" is not available on this OS")};
        return nullptr;
    }
    if (error)
        *error = {kCKVisionErrorDomain, kCKVisionNoMask, "Vision produced no mask"};
    return nullptr;
}

} // namespace ckfilter
