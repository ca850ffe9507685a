/*
 * Shared base behaviour of the tools: loading a record, a three-way alpha view of a keyed pixel,
 * and creation through the registry entry, either fresh or as one lasting instance per tool.
 */
#include "ZorvantaBase.h"

#include <mutex>

int ZorvantaBase::aux_mtxmode = 0;
int ZorvantaBase::spill_sponge_step_int = 6;

void ZorvantaBase::initialize(fixcoef* rec)
{
    set_center_backing(rec->center_r, rec->center_g, rec->center_b, rec);
    translate(rec);
}

void ZorvantaBase::status_pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                                    fixcoef* rec) const
{
    pixelproc(fg, ref, plate, out, rec);
    // Any fraction is dropped before the comparison, so an alpha of 65534.5 still counts as
    // partial and shows as blue, not white.
    const int a = int(out->a);
    if (a == 0) {
        out->r = out->g = out->b = 0;
    } else if (a == 65535) {
        out->r = out->g = out->b = 65535;
    } else {
        out->r = out->g = 0;
        out->b = out->a;
    }
}

namespace {

ZorvantaBase* singleton(ZorvantaTool tool)
{
    // Concurrent first uses must end with one instance; the instances live until the process ends.
    static std::once_flag onceRT, oncePlus;
    static ZorvantaBase* instanceRT = nullptr;
    static ZorvantaBase* instancePlus = nullptr;
    const bool isRT = tool == ZorvantaTool::RT;
    // Each tool has its own flag, so asking for one never creates the other. A null result is kept
    // too, while a throwing create leaves the flag unset and the next call tries again.
    std::call_once(isRT ? onceRT : oncePlus, [&] {
        (isRT ? instanceRT : instancePlus) = zorvantaNewTool(tool);
    });
    return isRT ? instanceRT : instancePlus;
}

} // namespace

ZorvantaBase* zorvantaRTSingleton()
{
    return singleton(ZorvantaTool::RT);
}

ZorvantaBase* zorvantaRTPlusSingleton()
{
    return singleton(ZorvantaTool::RTPlus);
}

ZorvantaBase* zorvantaNewTool(ZorvantaTool tool)
{
    const ZorvantaToolClass& entry = zorvantaToolClass(tool);
    return entry.create ? entry.create() : nullptr;
}
