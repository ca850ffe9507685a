/*
 * Derives from a record's centre colour, flags and distance tables what the pixel kernels need:
 * face planes with two coefficients per face, centre tolerances, a kernel pointer and, for RT
 * flags, a tool object. zorvcoef_begin fills all of this for the basic mesh, and zorvcoef_finish
 * releases the tool object. zorvcoef_libzorv4 has to run after zorvcoef_begin, because both write
 * the same plane arrays and the later call wins. The iscenter tests depend on the tolerance that
 * zorvcoef_begin sets.
 */
#include "zorv_coef.h"

#include "ZorvantaBase.h"
#include "zorv_geometry.h"
#include "zorv_kernels.h"

#include <cmath>
#include <limits>

// Shared by the whole process, not kept per record: each zorvcoef_libzorv4 call that reaches the
// assignment replaces the value for everyone.
float l_b = 0;

namespace {

// Converting an out-of-range float to int is undefined in C++, so the value is clamped first and
// NaN becomes 0.
int truncatedInt(float value)
{
    // Written as a negated comparison so that NaN, which fails every ordering test, also enters
    // this branch.
    if (!(value > float(std::numeric_limits<int>::min())))
        return value != value ? 0 : std::numeric_limits<int>::min();
    // The int maximum rounds up to 2147483648 as a float, hence >= rather than >.
    if (value >= float(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(value);
}

struct Sources {
    const float* in;
    const float* mid;
    const float* out;
};

Sources sourcesFor(const fixcoef* rec)
{
    // Tested first, so this flag wins when both are set.
    if (rec->flag & kZorvFlagAllMid)
        return {rec->l_mid, rec->l_mid, rec->l_mid};
    if (rec->flag & kZorvFlagInnerMid)
        return {rec->l_in, rec->l_mid, rec->l_mid};
    return {rec->l_in, rec->l_mid, rec->l_out};
}

// The plane passes through c0 with normal n, so a is n·(c0 - centre), b is n·centre, and a + b
// equals -pl->n. With n = (1, 0, 0), c0 red 50000 and centre red 20000, pl->n is -50000, a is
// 30000 and b is 20000.
void faceCoefficients(const float c0[3], const float n[3], const fixcoef* rec, plane* pl, float* a, float* b)
{
    pl->k = n[0];
    pl->l = n[1];
    pl->m = n[2];
    pl->n = -(n[0] * c0[0] + n[1] * c0[1] + n[2] * c0[2]);
    *a = -(pl->n + pl->k * rec->center_r + pl->l * rec->center_g + pl->m * rec->center_b);
    *b = pl->k * rec->center_r + pl->l * rec->center_g + pl->m * rec->center_b;
}

// Corners of a face of the basic or the libzorv4 mesh.
void corners(bool libzorv4, int face, const float* distances, const fixcoef* rec, triangle* t)
{
    if (!libzorv4) {
        gettripoint(t, face, distances, rec);
        return;
    }
    int group[3];
    getgroup_libzorv4(face, group);
    getcoord_libzorv4(distances, group[0], t->c0, rec);
    getcoord_libzorv4(distances, group[1], t->c1, rec);
    getcoord_libzorv4(distances, group[2], t->c2, rec);
}

void preparePlanes(fixcoef* rec, bool libzorv4)
{
    const Sources s = sourcesFor(rec);
    const float* tables[3] = {s.in, s.mid, s.out};
    plane* planes[3] = {rec->pl_in, rec->pl_mid, rec->pl_out};
    float* as[3] = {rec->a_in, rec->a_mid, rec->a_out};
    float* bs[3] = {rec->b_in, rec->b_mid, rec->b_out};
    for (int face = 0; face < kZorvFaceCount; ++face) {
        for (int p = 0; p < 3; ++p) {
            triangle t;
            corners(libzorv4, face, tables[p], rec, &t);
            float n[3];
            getnormal(n, &t);
            faceCoefficients(t.c0, n, rec, &planes[p][face], &as[p][face], &bs[p][face]);
        }
    }
}

// Makes the record's own instance of a tool class and brings the shared singleton up to date.
void prepareTool(fixcoef* rec, ZorvantaTool tool)
{
    ZorvantaBase* shared = tool == ZorvantaTool::RT ? zorvantaRTSingleton() : zorvantaRTPlusSingleton();
    if (shared)
        shared->translate(rec);
    // Created before the old object is deleted, so an exception here leaves tool_obj valid.
    ZorvantaBase* own = zorvantaNewTool(tool);
    // With both flags set the RT instance replaces the RT+ one; do not leak the first.
    delete rec->tool_obj;
    // Stored before translate, so if that throws the record still owns the object and
    // zorvcoef_finish can delete it.
    rec->tool_obj = own;
    if (own)
        own->translate(rec);
}

} // namespace

zorvkernel16 zorvChooseKernel16(int flag)
{
    const bool mask = flag & kZorvFlagExtMask;
    if (flag & kZorvFlagRTPlus)
        return mask ? &zorvproc_rtplus_extmask : &zorvproc_rtplus;
    if (flag & kZorvFlagRT)
        return mask ? &zorvproc_rt_extmask : &zorvproc_rt;
    // The order must match the index bits: float kernels 4, no plate 2, mask 1. Float kernels with
    // a mask give 5, zorvproc_1_0_1.
    static const zorvkernel16 builtIn[8] = {&zorvproc_0_0_0, &zorvproc_0_0_1, &zorvproc_0_1_0, &zorvproc_0_1_1,
                                            &zorvproc_1_0_0, &zorvproc_1_0_1, &zorvproc_1_1_0, &zorvproc_1_1_1};
    const int index = (flag & kZorvFlagFloatKernels ? 4 : 0) + (flag & kZorvFlagNoPlate ? 2 : 0) + (mask ? 1 : 0);
    return builtIn[index];
}

// The centre, flags, grain values and distance tables must be filled in beforehand. A record
// already in use needs zorvcoef_finish first, since tool_obj is overwritten here without a delete.
int zorvcoef_begin(fixcoef* rec)
{
    rec->tool_obj = nullptr;
    rec->center_tol_f = 1;
    rec->center_tol = 1;
    rec->center_tol8_f = 1;
    rec->center_tol8 = 1;
    if (rec->grain_level != 0) {
        // A grain_tol of 0.01 gives 656.35, truncated to 656, and 3.55, truncated to 3, on the
        // 8-bit scale.
        rec->center_tol_f = 1 + 65535 * rec->grain_tol;
        rec->center_tol = truncatedInt(rec->center_tol_f);
        rec->center_tol8_f = 1 + 255 * rec->grain_tol;
        rec->center_tol8 = truncatedInt(rec->center_tol8_f);
    }
    rec->kernel16 = zorvChooseKernel16(rec->flag);
    rec->kernel8 = nullptr;
    rec->center_px.r = rec->center_r;
    rec->center_px.g = rec->center_g;
    rec->center_px.b = rec->center_b;
    preparePlanes(rec, false);
    try {
        if (rec->flag & kZorvFlagRTPlus)
            prepareTool(rec, ZorvantaTool::RTPlus);
        if (rec->flag & kZorvFlagRT)
            prepareTool(rec, ZorvantaTool::RT);
    } catch (...) {
        // A failed tool class leaves tool_obj as it stood; the entry points then write nothing.
    }
    return 1;
}

// The RT flags must be unchanged since zorvcoef_begin, as the delete depends on them.
int zorvcoef_finish(fixcoef* rec)
{
    if ((rec->flag & kZorvFlagRTPlus) && rec->tool_obj) {
        delete rec->tool_obj;
        rec->tool_obj = nullptr;
    }
    if ((rec->flag & kZorvFlagRT) && rec->tool_obj) {
        delete rec->tool_obj;
        rec->tool_obj = nullptr;
    }
    rec->tool_obj = nullptr;
    return 1;
}

// The comparison is strict, so the default tolerance of 1 accepts only an exact match of
// whole-number channels.
int iscenter(const pixeli* c, const fixcoef* rec)
{
    const int dr = std::abs(int(c->r) - int(rec->center_r));
    const int dg = std::abs(int(c->g) - int(rec->center_g));
    const int db = std::abs(int(c->b) - int(rec->center_b));
    return float(dr) < rec->center_tol_f && float(dg) < rec->center_tol_f && float(db) < rec->center_tol_f;
}

int iscenter(const pixelf* c, const fixcoef* rec)
{
    return std::fabs(c->r - rec->center_r) < rec->center_tol_f && std::fabs(c->g - rec->center_g) < rec->center_tol_f &&
           std::fabs(c->b - rec->center_b) < rec->center_tol_f;
}

int zorvcoef_libzorv4(fixcoef* rec)
{
    gen_axtable_libzorv4();
    preparePlanes(rec, true);
    // Left at its previous value when either mid flag is set. A centre of (0, 65535, 0) gives
    // 0.59.
    if (!(rec->flag & (kZorvFlagAllMid | kZorvFlagInnerMid)))
        l_b = float((0.3 * rec->center_r + 0.59 * rec->center_g + 0.11 * rec->center_b) / 65535.0);
    return 1;
}
