#pragma once

// Person and foreground masks. They come from the host's person segmentation, when the program
// has an engine for it: the modes "person" and "both" are available then ("both" runs only the
// person segmentation, there being no foreground-instance masks on this system), "scene" never.
// The mask is the host's, stretched over the image's extent.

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
    // "person" and "both" when the host segments people; anything else never.
    static bool isModeAvailable(const FilterHost* host, std::string_view mode);
    // A grey mask covering the image's extent (white marks the subject), or nullptr: without error
    // for an absent, infinite or empty image, else with the error. `quality` is the segmentation's
    // (0 accurate, 1 balanced, 2 fast).
    static CIImageRef* maskForImage(const FilterHost* host, const CIImageRef* image, std::string_view mode,
                                    unsigned quality, CKVisionError* error);
};

} // namespace ckfilter
