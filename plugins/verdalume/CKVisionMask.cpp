/*
 * Checks a requested mask mode against what the host can do, then asks the host for its person
 * mask and turns a refusal into an error record. The mode is not passed on, so "person" and "both"
 * lead to the same request.
 */
#include "CKVisionMask.h"

namespace ckfilter {

bool CKVisionMask::isModeAvailable(const FilterHost* host, std::string_view mode)
{
    const bool segmentsPeople = host && host->hasPersonSegmentation && host->hasPersonSegmentation() != 0;
    return segmentsPeople && (mode == "person" || mode == "both");
}

CIImageRef* CKVisionMask::maskForImage(const FilterHost* host, const CIImageRef* image, std::string_view mode,
                                       unsigned quality, CKVisionError* error)
{
    double extent[4];
    if (!host || !image || !host->imageExtent(image, extent))
        return nullptr;
    if (!isModeAvailable(host, mode)) {
        if (error)
            *error = {kCKVisionErrorDomain, kCKVisionModeUnavailable,
                      std::string("Vision mask mode \"").append(mode).append("\" is not available on this OS")};
        return nullptr;
    }
    // Zeroed first, so a host that writes no reason leaves an empty string and the shorter message
    // below is used.
    char reason[512] = {0};
    CIImageRef* mask = host->personMask(image, quality, reason, sizeof reason);
    if (!mask && error)
        *error = {kCKVisionErrorDomain, kCKVisionNoMask,
                  reason[0] ? std::string("Vision produced no mask: ") + reason : std::string("Vision produced no mask")};
    return mask;
}

} // namespace ckfilter
