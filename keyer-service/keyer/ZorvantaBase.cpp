#include "ZorvantaBase.h"

#include "zorv_geometry.h"

#include <algorithm>
#include <cmath>
#include <mutex>

int ZorvantaBase::aux_mtxmode = 0;
int ZorvantaBase::spill_sponge_step_int = 6;

void ZorvantaBase::initialize(fixcoef* rec)
{
    set_center_backing(rec->center_r, rec->center_g, rec->center_b, rec);
    translate(rec);
}

namespace {

// Mean colour of the samples in single precision, as the backing of selectBGColor.
void meanColour(const pixeli* samples, int count, float* r, float* g, float* b)
{
    float sr = 0, sg = 0, sb = 0;
    for (int i = 0; i < count; ++i) {
        sr += float(samples[i].r);
        sg += float(samples[i].g);
        sb += float(samples[i].b);
    }
    *r = sr / float(count);
    *g = sg / float(count);
    *b = sb / float(count);
}

} // namespace

int ZorvantaBase::cleanBGColor(pixeli* samples, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    csm_jut_base(samples, count, rec);
    csm_remove_inconsistency_obey_base(rec);
    return 1;
}

int ZorvantaBase::cleanFGColor(pixeli* samples, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    csm_dent_col(samples, count, rec);
    csm_remove_inconsistency_obey_col(rec);
    return 1;
}

int ZorvantaBase::selectBGColor(pixeli* samples, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    float r, g, b;
    meanColour(samples, count, &r, &g, &b);
    set_center_backing(r, g, b, rec);
    csm_jut_base(samples, count, rec);
    return 1;
}

int ZorvantaBase::matteSponge(pixeli* samples, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    csm_dent_key(samples, count, rec);
    csm_remove_inconsistency_obey_key(rec);
    return 1;
}

int ZorvantaBase::restoreDetail(pixeli* samples, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    csm_dent_base(samples, count, rec);
    return 1;
}

int ZorvantaBase::makeFGTrans(pixeli* samples, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    csm_jut_in_out(samples, count, rec);
    return 1;
}

int ZorvantaBase::popDecolor(pixeli* samples, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    csm_jut_out(samples, count, rec);
    return 1;
}

int ZorvantaBase::spillSponge(pixeli* samples, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    double sr = 0, sg = 0, sb = 0;
    for (int i = 0; i < count; ++i) {
        sr += samples[i].r;
        sg += samples[i].g;
        sb += samples[i].b;
    }
    pixeli mean{uint16_t(int(sr / count)), uint16_t(int(sg / count)), uint16_t(int(sb / count)), 0};
    csm_ljut_out(&mean, 1, rec);
    return 1;
}

void ZorvantaBase::backing(float r, float g, float b, fixcoef* rec)
{
    rec->center_r = r;
    rec->center_g = g;
    rec->center_b = b;
    regist_bw(rec);
}

void ZorvantaBase::regist_bw(const fixcoef* rec)
{
    const float c1 = zorvInvSqrt3, c2 = zorvInvSqrt2;
    const float r = rec->center_r / 65535.0f, g = rec->center_g / 65535.0f, b = rec->center_b / 65535.0f;
    const float U = -2 * c1 * c2 * r + c1 * c2 * g + c1 * c2 * b;
    const float V = -c2 * g + c2 * b;
    const float H = std::sqrt(U * U + V * V);
    if (H > 0.05f)
        bw = 0;
    else
        bw = g < 0.5f ? 1 : 2;
}

void ZorvantaBase::transfer(float r, float g, float b, float& o0, float& o1, float& o2) const
{
    if (aux_mtxmode >= 1 && aux_mtxmode <= 5) {
        const int e = aux_mtxmode - 1;
        const float* A = aux_mtx;
        o0 = A[e] * r + A[e + 5] * g + A[e + 10] * b + A[e + 15];
        o1 = A[e + 20] * r + A[e + 25] * g + A[e + 30] * b + A[e + 35];
        o2 = A[e + 40] * r + A[e + 45] * g + A[e + 50] * b + A[e + 55];
        return;
    }
    const float* x = xform;
    o1 = 0.5f * (x[2] * r + x[3] * g + x[4] * b);
    const float luma = x[0] * r + x[0] * g + x[0] * b + x[1];
    const float chroma = x[5] * r + x[6] * g + x[7] * b + x[8];
    if (bw == 0) {
        o0 = 0.5f * luma;
        o2 = chroma;
    } else {
        o0 = 0.5f * chroma;
        o2 = luma;
    }
}

void ZorvantaBase::float_to_fix(float& out, float x, bool fixed)
{
    if (!fixed) {
        out = x;
        return;
    }
    if (x != x) {   // no sign and no size: no slope at all
        out = 0;
        return;
    }
    const float magnitude = std::min(std::fabs(x), 4096.0f);
    const float v = std::trunc(65536.0f * magnitude);
    out = x < 0 ? -v : v;
}

int ZorvantaBase::get_spillsponge_step()
{
    return spill_sponge_step_int;
}

void ZorvantaBase::status_pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                                    fixcoef* rec) const
{
    pixelproc(fg, ref, plate, out, rec);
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
