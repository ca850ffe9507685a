/*
 * Keys pixels by one number: how far a colour lies from the backing towards the grey axis, with
 * the backing itself at 0. The csm, Plus/Minus and modify operations move three distances in the
 * record; translate turns these and the centre into proj, alpha_ramp and spill_ramp. The pixel
 * loops are const and read those members, so a changed distance has no effect on them until
 * translate runs again. In them keyRatios either rejects a pixel or yields its alpha and the share
 * of backing colour to swap for the plate.
 */
#include "ZorvantaRT.h"

#include "zorv_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Distance from the grey axis of a colour on 0..1, and its two chroma coordinates.
void chroma(float r, float g, float b, float* U, float* V, float* H)
{
    const float c1 = zorvInvSqrt3, c2 = zorvInvSqrt2;
    *U = -2 * c1 * c2 * r + c1 * c2 * g + c1 * c2 * b;
    *V = -c2 * g + c2 * b;
    *H = std::sqrt(*U * *U + *V * *V);
}

float clamp16(float v)
{
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

// num / den where den may have vanished: an infinity becomes the largest magnitude that the fixed
// form keeps, and 0/0 becomes 0.
float quotient(float num, float den)
{
    if (den != 0)
        return num / den;
    if (num == 0)
        return 0;
    // The sign bit counts even for a zero, so 1 over a negative zero gives -4096.
    return (std::signbit(num) != std::signbit(den)) ? -4096.0f : 4096.0f;
}

// A ramp over [from, to]: slope 1/(to - from), offset -from/(to - from). A width that has all but
// vanished gives the fixed form, a steep step instead of an infinity.
void ramp(float from, float to, float* slope, float* offset)
{
    const float width = to - from;
    // From 0.05 to 0.85 the slope is 1.25 and the offset -0.0625, which maps 0.05 to 0 and 0.85 to
    // 1. With both ends at 0.05 the quotients are 4096 and -4096.
    const bool fixed = std::fabs(width) <= 0.0000001f;
    ZorvantaBase::float_to_fix(*slope, quotient(1, width), fixed);
    ZorvantaBase::float_to_fix(*offset, quotient(-from, width), fixed);
}

} // namespace

void ZorvantaRT::set_center_backing(float r, float g, float b, fixcoef* rec)
{
    float U, V, H;
    chroma(r / 65535.0f, g / 65535.0f, b / 65535.0f, &U, &V, &H);
    backing(r, g, b, rec);
    float* d = rec->rt_dlen;
    d[0] = 0.05f;
    // With bw 0 the ramps end at H, where the grey axis lies on the key coordinate, so neutral
    // colours start out opaque. The other cases look at green alone: g = 65535 gives 0 for bw 1
    // and 1.732 otherwise.
    if (bw == 0)
        d[1] = d[2] = H;
    else if (bw == 1)
        d[1] = d[2] = float(1.732 * (1 - g / 65535.0f));
    else
        d[1] = d[2] = float(1.732 * (g / 65535.0f));
}

void ZorvantaRT::translate(fixcoef* rec)
{
    regist_bw(rec);
    const float c1 = zorvInvSqrt3, c2 = zorvInvSqrt2;
    const float r = rec->center_r / 65535.0f, g = rec->center_g / 65535.0f, b = rec->center_b / 65535.0f;
    const float L = c1 * (r + g + b);
    float U, V, H;
    chroma(r, g, b, &U, &V, &H);
    float cosA = 0, sinA = 0;
    if (std::fabs(double(H)) >= 0.00001) {   // a backing on the grey axis has no chroma direction
        // Negated, so that the direction points from the backing to grey: the last row of xform
        // then gives -H + H = 0 for the backing and 0 + H for a grey.
        cosA = -U / H;
        sinA = -V / H;
    }
    const float x[9] = {c1,
                        -L,
                        -2 * c1 * c2 * sinA,
                        c1 * c2 * sinA + c2 * cosA,
                        c1 * c2 * sinA - c2 * cosA,
                        -2 * c1 * c2 * cosA,
                        c1 * c2 * cosA - c2 * sinA,
                        c1 * c2 * cosA + c2 * sinA,
                        H};
    std::copy(x, x + 9, xform);

    const float* d = rec->rt_dlen;
    float alphaSlope, alphaOffset, spillSlope, spillOffset;
    ramp(d[0], d[1], &alphaSlope, &alphaOffset);
    ramp(d[0], d[2], &spillSlope, &spillOffset);
    proj[0] = xform[5];
    proj[1] = xform[6];
    proj[2] = xform[7];
    // Channels arrive on 0..65535 while xform is built for 0..1. Scaling just the constant terms,
    // here and in the ramps, puts the results on 0..65535 too.
    proj[3] = 65535 * xform[8];
    alpha_ramp[0] = alphaSlope;
    alpha_ramp[1] = 65535 * alphaOffset;
    spill_ramp[0] = spillSlope;
    spill_ramp[1] = 65535 * spillOffset;
    if (rec->center_r == 0 && rec->center_g == 0 && rec->center_b == 0) {
        // No backing chosen: everything opaque, next to nothing replaced.
        alpha_ramp[0] = 0;
        alpha_ramp[1] = 65535;
        spill_ramp[0] = 0;
        // Leaves keyRatios a share of (65536 - 65535) / 65535, a single 16-bit step.
        spill_ramp[1] = 65535;
    }
}

// Runs the same test on the reference and then on the pixel itself; the reference can only veto,
// since alpha and share come from the last pass. If ref and fg are the same pointer there is one
// pass, with the record's tolerance. The share falls as the spill ramp climbs: a ramp value of 0
// gives 1, and 32768 gives about 0.5. On false, alpha and share stay unwritten.
template <typename Pixel>
bool ZorvantaRT::keyRatios(const Pixel* fg, const Pixel* ref, const fixcoef* rec, bool clampAlpha, float* alpha,
                           float* share) const
{
    float thr = rec->center_tol_f;
    const Pixel* m = ref;
    float X, A;
    for (;;) {
        X = proj[0] * float(m->r) + proj[1] * float(m->g) + proj[2] * float(m->b) + proj[3];
        // Below base this is negative. Clamped, it becomes 0 and the pixel is rejected below;
        // unclamped, it passes the test against 0.
        const float raw = alpha_ramp[0] * X + alpha_ramp[1];
        A = clampAlpha ? clamp16(raw) : raw;
        const bool centre = std::fabs(float(m->r) - rec->center_r) < thr &&
                            std::fabs(float(m->g) - rec->center_g) < thr &&
                            std::fabs(float(m->b) - rec->center_b) < thr;
        if (centre || A == 0)
            return false;
        if (m == fg)
            break;
        m = fg;   // the reference passed: now the pixel itself
        thr = 1;
    }
    *alpha = A;
    *share = clamp16(65536 - (spill_ramp[0] * X + spill_ramp[1])) / 65535.0f;
    return true;
}

void ZorvantaRT::pixelproc(const pixeli* fg, const pixeli* ref, const pixeli* plate, pixeli* out, const fixcoef* rec,
                           int count) const
{
    pixelproc_mask(fg, ref, plate, nullptr, out, rec, count);
}

void ZorvantaRT::pixelproc_mask(const pixeli* fg, const pixeli* ref, const pixeli* plate, const pixeli* mask,
                                pixeli* out, const fixcoef* rec, int count) const
{
    const bool flat = rec->flag & (kZorvFlagNoPlate | kZorvFlagFlatPlate);
    const float centre[3] = {rec->center_r, rec->center_g, rec->center_b};
    // The inputs of pixel i are read before out[i] is written, so out may be the same array as any
    // of them.
    for (int i = 0; i < count; ++i) {
        float A, S;
        if (!keyRatios(fg + i, ref + i, rec, true, &A, &S)) {
            out[i] = {0, 0, 0, 0};
            continue;
        }
        // Without a plate image the replacement is black, as in the built-in kernels.
        const pixeli rep = flat ? rec->trans : plate ? plate[i] : pixeli{0, 0, 0, 0};
        const float f[3] = {float(fg[i].r), float(fg[i].g), float(fg[i].b)};
        const float p[3] = {float(rep.r), float(rep.g), float(rep.b)};
        uint16_t c[3];
        // Takes out S of the centre and puts in S of the replacement: 40000 with centre 60000,
        // replacement 10000 and S = 0.5 becomes 15000. The clamp must precede the cast, as
        // converting a float outside the uint16_t range is undefined.
        for (int k = 0; k < 3; ++k)
            c[k] = uint16_t(clamp16(f[k] + (p[k] - centre[k]) * S));
        float a = A;
        // A mask value of 65535 brings alpha to 0, and 0 leaves it alone; the colours are not
        // touched.
        if (mask)
            a = A * (65535 - float(mask[i].g)) / 65535;
        out[i] = {c[0], c[1], c[2], uint16_t(a)};
    }
}

void ZorvantaRT::pixelproc(const pixeli* fg, const pixeli* ref, const pixeli* plate, pixeli* out,
                           fixcoef* rec) const
{
    pixelproc_mask(fg, ref, plate, nullptr, out, rec, 1);
}

// The integer loop's formula for one float pixel, with only the share clamped: colours may leave
// 0..65535, and a pixel below base can come out with a negative alpha.
void ZorvantaRT::super_pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                                 fixcoef* rec) const
{
    float A, S;
    if (!keyRatios(fg, ref, rec, false, &A, &S)) {
        *out = {0, 0, 0, 0};
        return;
    }
    const bool flat = rec->flag & (kZorvFlagNoPlate | kZorvFlagFlatPlate);
    const float p[3] = {flat ? float(rec->trans.r) : plate ? plate->r : 0,
                        flat ? float(rec->trans.g) : plate ? plate->g : 0,
                        flat ? float(rec->trans.b) : plate ? plate->b : 0};
    out->r = fg->r + (p[0] - rec->center_r) * S;
    out->g = fg->g + (p[1] - rec->center_g) * S;
    out->b = fg->b + (p[2] - rec->center_b) * S;
    out->a = A;
}

void ZorvantaRT::pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                           fixcoef* rec) const
{
    super_pixelproc(fg, ref, plate, out, rec);
    out->r = clamp16(out->r);
    out->g = clamp16(out->g);
    out->b = clamp16(out->b);
}

float ZorvantaRT::reducedCoordinate(const pixeli* samples, int count, bool minimum, fixcoef* rec)
{
    // Must precede transfer, so that the samples are measured from the record's present centre.
    // The ramps built here still hold the distances from before the caller's change.
    translate(rec);
    // Without samples the minimum stays 6400 and the maximum ends as 0, so the callers'
    // comparisons leave ordinary distances alone.
    float m = minimum ? 6400.0f : -6400.0f;
    for (int i = 0; i < count; ++i) {
        float o0, o1, z;
        transfer(samples[i].r / 65535.0f, samples[i].g / 65535.0f, samples[i].b / 65535.0f, o0, o1, z);
        m = minimum ? std::min(m, z) : std::max(m, z);
    }
    return std::max(m, 0.0f);
}

void ZorvantaRT::csm_dent_key(pixeli* samples, int count, fixcoef* rec)
{
    // The nearest sample decides: samples at 0.5 and 0.6 bring a key of 0.8 down to 0.5, from
    // where on both are opaque.
    const float m = reducedCoordinate(samples, count, true, rec);
    if (m < rec->rt_dlen[1])
        rec->rt_dlen[1] = m;
    csm_remove_inconsistency_obey_key(rec);
}

void ZorvantaRT::csm_dent_base(pixeli* samples, int count, fixcoef* rec)
{
    // base is the lowest of the three, so lowering it cannot break their order and no repair
    // follows.
    const float m = reducedCoordinate(samples, count, true, rec);
    if (m < rec->rt_dlen[0])
        rec->rt_dlen[0] = m;
}

void ZorvantaRT::csm_dent_col(pixeli* samples, int count, fixcoef* rec)
{
    // A lowered col may pass key and base, which then give way to it.
    const float m = reducedCoordinate(samples, count, true, rec);
    if (m < rec->rt_dlen[2])
        rec->rt_dlen[2] = m;
    csm_remove_inconsistency_obey_col(rec);
}

void ZorvantaRT::csm_jut_out(pixeli* samples, int count, fixcoef* rec)
{
    const float m = reducedCoordinate(samples, count, false, rec);
    if (m > rec->rt_dlen[2])
        rec->rt_dlen[2] = m;
}

void ZorvantaRT::csm_ljut_out(pixeli*, int, fixcoef* rec)
{
    // The samples play no part: col grows by a hundredth of the step, up to 1.
    rec->rt_dlen[2] = float(std::min(double(rec->rt_dlen[2]) + get_spillsponge_step() / 100.0, 1.0));
}

void ZorvantaRT::csm_jut_base(pixeli* samples, int count, fixcoef* rec)
{
    const float m = reducedCoordinate(samples, count, false, rec);
    if (m > rec->rt_dlen[0])
        rec->rt_dlen[0] = m;
}

void ZorvantaRT::csm_jut_in_out(pixeli* samples, int count, fixcoef* rec)
{
    // A raised key may overtake col, which the repair then lifts along.
    const float m = reducedCoordinate(samples, count, false, rec);
    if (m > rec->rt_dlen[1])
        rec->rt_dlen[1] = m;
    csm_remove_inconsistency_obey_key(rec);
}

void ZorvantaRT::csm_remove_inconsistency(fixcoef* rec)
{
    // Restores base <= key <= col by pushing upwards: 0.3, 0.2, 0.25 becomes 0.3 three times.
    float* d = rec->rt_dlen;
    d[1] = std::max(d[0], d[1]);
    d[2] = std::max(d[1], d[2]);
}

void ZorvantaRT::csm_remove_inconsistency_obey_base(fixcoef* rec)
{
    csm_remove_inconsistency(rec);
}

void ZorvantaRT::csm_remove_inconsistency_obey_key(fixcoef* rec)
{
    // key stays put and its neighbours yield: 0.3, 0.2, 0.25 becomes 0.2, 0.2, 0.25.
    float* d = rec->rt_dlen;
    d[0] = std::min(d[0], d[1]);
    d[2] = std::max(d[1], d[2]);
}

void ZorvantaRT::csm_remove_inconsistency_obey_col(fixcoef* rec)
{
    // key is settled first because base is compared with the new key: 0.3, 0.4, 0.2 becomes 0.2
    // three times.
    float* d = rec->rt_dlen;
    d[1] = std::min(d[1], d[2]);
    d[0] = std::min(d[0], d[1]);
}

void ZorvantaRT::weightave(fixcoef* out, const fixcoef* a, const fixcoef* b, float t)
{
    // t = 0 gives a and t = 1 gives b. Just the distances are blended; the rest of out keeps its
    // content.
    for (int i = 0; i < 3; ++i)
        out->rt_dlen[i] = (1 - t) * a->rt_dlen[i] + t * b->rt_dlen[i];
}

int ZorvantaRT::spillMinus(pixeli*, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    // A wider spill ramp replaces more backing colour at the same coordinate. The samples are not
    // read; their count merely has to be positive.
    rec->rt_dlen[2] = float(rec->rt_dlen[2] + 0.04);
    return 1;
}

int ZorvantaRT::spillPlus(pixeli*, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    rec->rt_dlen[2] = float(rec->rt_dlen[2] - 0.04);
    // Stops col at key: with key 0.8, a col of 0.82 drops to 0.78 and returns to 0.8.
    csm_remove_inconsistency_obey_key(rec);
    return 1;
}

int ZorvantaRT::matteMinus(pixeli*, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    rec->rt_dlen[1] = float(rec->rt_dlen[1] + 0.04);
    csm_remove_inconsistency_obey_key(rec);
    return 1;
}

int ZorvantaRT::mattePlus(pixeli*, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    rec->rt_dlen[1] = float(rec->rt_dlen[1] - 0.04);
    // Stops key at base, the lower end of the alpha ramp.
    csm_remove_inconsistency_obey_base(rec);
    return 1;
}

int ZorvantaRT::detailMinus(pixeli*, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    rec->rt_dlen[0] = float(rec->rt_dlen[0] + 0.04);
    // A base that climbs past key or col takes them up with it.
    csm_remove_inconsistency_obey_base(rec);
    return 1;
}

int ZorvantaRT::detailPlus(pixeli*, int count, fixcoef* rec)
{
    if (count <= 0)
        return -1;
    rec->rt_dlen[0] = float(std::max(rec->rt_dlen[0] - 0.04, 0.0));
    return 1;
}

int ZorvantaRT::registerTuneColor(pixeli, fixcoef* rec)
{
    regist_offset_shape(rec);
    return 1;
}

void ZorvantaRT::regist_offset_shape(fixcoef* rec)
{
    std::copy(rec->rt_dlen, rec->rt_dlen + 3, offset_shape);
}

void ZorvantaRT::modify_base(float value, fixcoef* rec)
{
    // A value of 0.5 restores the registered distance; with 0.05 registered, 0.7 gives 0.25.
    // Starting from the snapshot keeps repeated calls from adding up, and the repair stops base at
    // key.
    rec->rt_dlen[0] = float(std::max(0.0, double(value) - 0.5 + offset_shape[0]));
    csm_remove_inconsistency_obey_key(rec);
}

void ZorvantaRT::modify_key(float value, fixcoef* rec)
{
    rec->rt_dlen[1] = float(std::max(0.0, double(value) - 0.5 + offset_shape[1]));
    csm_remove_inconsistency_obey_base(rec);
}

void ZorvantaRT::modify_col(float value, fixcoef* rec)
{
    rec->rt_dlen[2] = float(std::max(0.0, double(value) - 0.5 + offset_shape[2]));
    csm_remove_inconsistency_obey_key(rec);
}

ZorvantaBase* zorvantaCreateRT()
{
    // The caller owns the returned object.
    return new ZorvantaRT;
}

void zorvantaRunRT(const ZorvantaBase* tool, const pixeli* fg, const pixeli* ref, const pixeli* plate,
                   const pixeli* mask, pixeli* out, const fixcoef* rec, int count)
{
    // The cast is unchecked: tool must be a ZorvantaRT, translated for this record beforehand.
    const auto* rt = static_cast<const ZorvantaRT*>(tool);
    if (mask)
        rt->pixelproc_mask(fg, ref, plate, mask, out, rec, count);
    else
        rt->pixelproc(fg, ref, plate, out, rec, count);
}
