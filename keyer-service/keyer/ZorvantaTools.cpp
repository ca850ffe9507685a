#include "ZorvantaBase.h"

// Registry of the tool classes. The RT and RT+ classes fill their entries when they are built;
// until then records flagged for them key to nothing and their singletons stay null.

namespace {

constexpr ZorvantaToolClass kToolClasses[] = {
    {"ZorvantaRT", kZorvFlagRT, nullptr, nullptr},
    {"ZorvantaRTPlus", kZorvFlagRTPlus, nullptr, nullptr},
};

} // namespace

const ZorvantaToolClass& zorvantaToolClass(ZorvantaTool tool)
{
    return kToolClasses[tool == ZorvantaTool::RT ? 0 : 1];
}
