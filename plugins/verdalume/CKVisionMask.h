#pragma once

// Person and foreground masks. There is no system segmentation on this platform: no mode is
// available, and asking for a mask answers the "not available" error the way the mask maker's own
// error path does. The interface stays so that the filter's keep and automatic-lose paths read as
// designed.

#include "FilterRegistration.h"

#include <string>
#include <string_view>

namespace ckfilter {

inline constexpr const char* kCKVisionErrorDomain = "VNErrorDomain";
inline constexpr long kCKVisionModeUnavailable = 8;
inline constexpr long kCKVisionNoMask = 11;

struct CKVisionError
{
    std::string domain;
    long code = 0;
    std::string description;
};

class CKVisionMask
{
public:
    // "person", "scene" and "both" are modes; none is available here.
    static bool isModeAvailable(std::string_view mode);
    // A grey mask covering the image's extent (white marks the subject), or nullptr: without error
    // for an absent, infinite or empty image, else with the error.
    static CIImageRef* maskForImage(const FilterHost* host, const CIImageRef* image, std::string_view mode,
                                    unsigned quality, CKVisionError* error);
};

} // namespace ckfilter
