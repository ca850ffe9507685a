#include "ZorvantaBase.h"

#include "ZorvantaRT.h"
#include "ZorvantaRTPlus.h"

// Registry of the tool classes: how the keyer creates each class and keys a run of pixels with it.
// A class without functions keys to nothing and has no singleton.

namespace {

constexpr ZorvantaToolClass kToolClasses[] = {
    {"ZorvantaRT", kZorvFlagRT, &zorvantaCreateRT, &zorvantaRunRT},
    {"ZorvantaRTPlus", kZorvFlagRTPlus, &zorvantaCreateRTPlus, &zorvantaRunRTPlus},
};

} // namespace

const ZorvantaToolClass& zorvantaToolClass(ZorvantaTool tool)
{
    return kToolClasses[tool == ZorvantaTool::RT ? 0 : 1];
}
