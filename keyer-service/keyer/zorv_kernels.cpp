/*
 * Row kernels that key count pixels from fg into out. Eight entry points are instances of one
 * template over keyOne, differing in arithmetic, in the use of the plate and in whether a partial
 * mask scales alpha; four more hand the whole run to a shared tool object. The pixel_bgr8 entry
 * points have empty bodies and leave their buffers as they are.
 */
#include "zorv_kernels.h"

#include "ZorvantaBase.h"
#include "zorv_kernel_p.h"

using namespace zorv_detail;

namespace {

// The three digits in the entry point names follow these parameters in order, so zorvproc_1_0_1 is
// float arithmetic, with plate, with mask scaling. With NoPlate the plate's colours have no
// effect; without it, a null plate counts as black.
template <bool FloatArith, bool NoPlate, bool MaskScale>
void builtInKernel(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    constexpr Arith A = FloatArith ? Arith::Float : Arith::Integer;
    const Centre cc = centreOf(rec);
    // When fg2 is another buffer, keyOne tests its pixel first and then looks up fg, and either
    // can make the pixel transparent. Passing the same pointer skips that second lookup.
    const bool separate = fg2 != fg;
    for (int i = 0; i < count; ++i) {
        const pixeli* m = mask ? mask + i : nullptr;
        pixeli* o = out + i;
        // Only the mask's green channel is read. Full exclusion skips the keying; without
        // MaskScale any lower value has no effect.
        if (m && m->g == 65535)
            setTransparent(o);
        else
            keyOne<A, NoPlate>(fg + i, fg2 + i, separate, plate ? plate + i : nullptr, o, cc, rec);
        if constexpr (MaskScale) {
            // Alpha alone is scaled, the colour stays: alpha 40000 under a mask of 32768 ends near
            // 20000. The mask is read again here after o was written, so out must not share its
            // buffer.
            if (m)
                o->a = scaledAlpha(o->a, m->g);
        }
    }
}

void toolKernel(ZorvantaTool tool, const pixeli* fg, const pixeli* fg2, const pixeli* plate, const pixeli* mask,
                pixeli* out, int count, const fixcoef* rec)
{
    ZorvantaBase* shared = tool == ZorvantaTool::RT ? zorvantaRTSingleton() : zorvantaRTPlusSingleton();
    const ZorvantaToolClass& entry = zorvantaToolClass(tool);
    // Without a shared object or a run function, or with a count of zero or less, nothing is
    // called and out keeps its previous content.
    if (shared && entry.pixelprocRun && count > 0)
        entry.pixelprocRun(shared, fg, fg2, plate, mask, out, rec, count);
}

} // namespace

void zorvproc_0_0_0(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    builtInKernel<false, false, false>(fg, fg2, plate, mask, out, count, rec);
}
void zorvproc_0_0_1(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    builtInKernel<false, false, true>(fg, fg2, plate, mask, out, count, rec);
}
void zorvproc_0_1_0(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    builtInKernel<false, true, false>(fg, fg2, plate, mask, out, count, rec);
}
void zorvproc_0_1_1(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    builtInKernel<false, true, true>(fg, fg2, plate, mask, out, count, rec);
}
void zorvproc_1_0_0(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    builtInKernel<true, false, false>(fg, fg2, plate, mask, out, count, rec);
}
void zorvproc_1_0_1(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    builtInKernel<true, false, true>(fg, fg2, plate, mask, out, count, rec);
}
void zorvproc_1_1_0(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    builtInKernel<true, true, false>(fg, fg2, plate, mask, out, count, rec);
}
void zorvproc_1_1_1(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    builtInKernel<true, true, true>(fg, fg2, plate, mask, out, count, rec);
}

void zorvproc_rt(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    // The mask argument is dropped here and a null goes to the tool; the extmask variant passes it
    // on.
    toolKernel(ZorvantaTool::RT, fg, fg2, plate, nullptr, out, count, rec);
}
void zorvproc_rt_extmask(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    toolKernel(ZorvantaTool::RT, fg, fg2, plate, mask, out, count, rec);
}
void zorvproc_rtplus(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
{
    toolKernel(ZorvantaTool::RTPlus, fg, fg2, plate, nullptr, out, count, rec);
}
void zorvproc_rtplus_extmask(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count,
                             fixcoef* rec)
{
    toolKernel(ZorvantaTool::RTPlus, fg, fg2, plate, mask, out, count, rec);
}

#define ZORV_NOOP_KERNEL8(name)                                                                          \
    void name(pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, pixel_bgr8*, unsigned char*, int, fixcoef*) \
    {                                                                                                    \
    }
ZORV_NOOP_KERNEL8(zorvproc8_0_0_0)
ZORV_NOOP_KERNEL8(zorvproc8_0_0_1)
ZORV_NOOP_KERNEL8(zorvproc8_0_1_0)
ZORV_NOOP_KERNEL8(zorvproc8_0_1_1)
ZORV_NOOP_KERNEL8(zorvproc8_1_0_0)
ZORV_NOOP_KERNEL8(zorvproc8_1_0_1)
ZORV_NOOP_KERNEL8(zorvproc8_1_1_0)
ZORV_NOOP_KERNEL8(zorvproc8_1_1_1)
#undef ZORV_NOOP_KERNEL8
