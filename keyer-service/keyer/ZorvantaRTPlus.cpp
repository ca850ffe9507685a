/*
 * Keys pixels with distance surfaces: base, key and col each have seven heights in the record, at
 * the centre and the six corners of a hexagon. translate works out coefficients for the six
 * sectors; per pixel, frameOf finds the sector and ratios evaluates alpha and spill there. The
 * editing methods change the heights, by fitting them to samples or by the weights in contrib, and
 * the next translate carries the change to the keyer. bw selects the measuring rule, and translate
 * sets it to 3 when no backing is chosen.
 */
#include "ZorvantaRTPlus.h"

#include "Hexagon.h"
#include "zorv_edit_p.h"
#include "zorv_geometry.h"

#include <algorithm>
#include <cmath>

namespace {

// Index of a height within a vertex. The csm_remove_inconsistency methods restore base <= key <=
// col at each vertex separately.
enum Set { kBase = 0, kKey = 1, kCol = 2 };

// Vertices R, Q, P of each sector.
constexpr int kSectorVertices[6][3] = {{0, 1, 2}, {3, 2, 0}, {0, 4, 3}, {0, 1, 6}, {5, 6, 0}, {0, 4, 5}};
// The two corner vertices that a sector's colours contribute to.
constexpr int kSectorCorners[6][2] = {{1, 2}, {2, 3}, {3, 4}, {6, 1}, {5, 6}, {4, 5}};

// Scale and shift for a, then scale and shift for b, one column per sector. They fold each sector
// onto one triangle with R at (0, 0), Q at (2, 0) and P at (1, 2). The corner a = 1, b = 2 stays
// (1, 2) in sector 0, as its P, and becomes (2, 0) in sector 1, as its Q.
constexpr float kSectTab[4][6] = {
    {1, 1, -1, 1, 1, -1},
    {0, 1, 0, 0, 1, 0},
    {1, -1, 1, -1, 1, -1},
    {0, 2, 0, 0, 2, 0},
};

// Smallest ramp width, so that translate never divides by zero.
constexpr float kMinWidth = 0.015625f;

// The borders are the lines b = 0, b = 2a and b = -2a. (1, 1) gives 0, (0, 1) gives 1 and (-1, 1)
// gives 2; below the axis, (1, -1), (0, -1) and (-1, -1) give 3, 4 and 5. The origin lands in 3.
int sectorOf(float a, float b)
{
    if (b > 0)
        return 2 * a > b ? 0 : b > -2 * a ? 1 : 2;
    return b > 2 * a ? 5 : -2 * a > b ? 4 : 3;
}

float clampPlus16(float v)
{
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
}

// Coefficients of one distance surface over a sector: the plane through the base distances and the
// reciprocal of the ramp width, interpolated so that it takes 1/D, 1/E, 1/F at R, Q and P.
void surfaceCoefficients(float Rb, float Qb, float Pb, float Rx, float Qx, float Px, float* C)
{
    // These four subtract the base surface from z: without z they come to -Rb at (0, 0), -Qb at
    // (2, 0) and -Pb at (1, 2).
    C[0] = (Rb - Qb) / 2;
    C[1] = -(Pb - (Rb + Qb) / 2) / 2;
    C[2] = 1;
    C[3] = -Rb;
    // The floor also covers a key or col at or below base, and keeps the reciprocals at 64 or
    // less.
    const float D = std::max(Rx - Rb, kMinWidth), E = std::max(Qx - Qb, kMinWidth), F = std::max(Px - Pb, kMinWidth);
    const float I = E * D / (F * (D + E)) - 0.5f;
    const float H = (1 / E - 1 / D) / 2;
    C[4] = I * H;
    C[5] = H;
    C[6] = I / D;
    C[7] = 1 / D;
}

} // namespace

ZorvantaRTPlus::Frame ZorvantaRTPlus::frameOf(float R, float G, float B, bool chromaticRule) const
{
    // The _w tables expect channels on 0..65535, so colours on 0..1 must not be passed in here.
    const float* x = xform_w;
    Frame f;
    const float luma = x[0] * (R + G + B) + x[1];
    const float chroma2 = x[5] * R + x[6] * G + x[7] * B + x[8];
    f.b = x[2] * R + x[3] * G + x[4] * B;
    // The chromatic rule takes the height z along the chroma direction and uses brightness as a
    // plane coordinate; the other rule swaps the two.
    if (chromaticRule) {
        f.a = luma;
        f.z = chroma2;
    } else {
        f.a = chroma2;
        f.z = luma;
    }
    f.sector = sectorOf(f.a, f.b);
    // The position within the folded triangle, as surfaceCoefficients expects it.
    f.r = sect_tab_w[0][f.sector] * f.a + sect_tab_w[1][f.sector];
    f.t = sect_tab_w[2][f.sector] * f.b + sect_tab_w[3][f.sector];
    return f;
}

void ZorvantaRTPlus::ratios(const Frame& f, double* alpha, double* sigma) const
{
    // The column of this sector: entries 0 to 7 make alpha, 8 to 15 the spill.
    double C[16];
    for (int j = 0; j < 16; ++j)
        C[j] = sect_coef_w[j][f.sector];
    // r and t each carry the factor 65535, so their product sheds it once; the products of two
    // brackets below do the same.
    const double r = f.r, t = f.t, z = f.z, u = r * t / 65535;
    // Reciprocal ramp width times height above the base surface. At a vertex with base 0.05 and
    // key 0.85, a height of 0.45 gives 1.25 * 0.4, half of full alpha.
    const double a = (C[4] * u + C[5] * r + C[6] * t + C[7]) * (C[0] * r + C[1] * t + C[2] * z + C[3]) / 65535;
    const double s = (C[12] * u + C[13] * r + C[14] * t + C[15]) * (C[8] * r + C[9] * t + C[10] * z + C[11]) / 65535;
    *alpha = std::clamp(a, 0.0, 65535.0);
    *sigma = std::clamp(s, 0.0, 65535.0);
}

void ZorvantaRTPlus::translate(fixcoef* rec)
{
    regist_bw(rec);
    static const float g = float(1.0 / std::sqrt(3.0)), h = float(1.0 / std::sqrt(2.0));
    const float nr = rec->center_r / 65535.0f, ng = rec->center_g / 65535.0f, nb = rec->center_b / 65535.0f;
    const float L = g * (nr + ng + nb);
    const float X = g * h * (-2 * nr + ng + nb), Y = h * (nb - ng);
    const float m = std::sqrt(X * X + Y * Y);
    float s1 = 0, s2 = 0;
    if (std::fabs(m) >= 1e-5f) {   // a backing on the grey axis has no chroma direction
        // Points from the backing towards grey, which puts the backing at height -m + m = 0 and
        // the greys at m.
        s1 = -X / m;
        s2 = -Y / m;
    }
    const float gh = g * h;
    if (bw == 0) {
        const float x[9] = {g, -L, -2 * gh * s2, gh * s2 + h * s1, gh * s2 - h * s1, -2 * gh * s1, gh * s1 - h * s2,
                            gh * s1 + h * s2, m};
        std::copy(x, x + 9, xform);
    } else if (bw == 1) {
        // Height is brightness counted from black: 0 there and about 1.732 at white. The plane is
        // spanned by the two chroma coordinates.
        const float x[9] = {g, 0, -2 * gh, gh, gh, 0, h, -h, 0};
        std::copy(x, x + 9, xform);
    } else {
        // The same plane with the height turned round: white is at 0 and black at about 1.732.
        const float x[9] = {-g, float(1.0 / double(g)), -2 * gh, gh, gh, 0, h, -h, 0};
        std::copy(x, x + 9, xform);
    }
    for (int row = 0; row < 4; ++row)
        std::copy(kSectTab[row], kSectTab[row] + 6, sect_tab[row]);

    const auto& d = rec->rtplus_dlen;
    for (int s = 0; s < 6; ++s) {
        // Both halves start from the same base heights; key ends the alpha ramp and col the spill
        // ramp.
        const int R = kSectorVertices[s][0], Q = kSectorVertices[s][1], P = kSectorVertices[s][2];
        float C[16];
        surfaceCoefficients(d[R][kBase], d[Q][kBase], d[P][kBase], d[R][kKey], d[Q][kKey], d[P][kKey], C);
        surfaceCoefficients(d[R][kBase], d[Q][kBase], d[P][kBase], d[R][kCol], d[Q][kCol], d[P][kCol], C + 8);
        for (int j = 0; j < 16; ++j)
            sect_coef[j][s] = C[j];
    }

    // The _w copies serve channels on 0..65535, for which just the constant terms need scaling.
    // The plain tables stay on 0..1, the scale that get_contribute works in.
    std::copy(xform, xform + 9, xform_w);
    xform_w[1] *= 65535;
    xform_w[8] *= 65535;
    // Rows 1 and 3 hold the shifts, the constant terms of the fold.
    for (int row = 0; row < 4; ++row)
        for (int s = 0; s < 6; ++s)
            sect_tab_w[row][s] = sect_tab[row][s] * (row == 1 || row == 3 ? 65535.0f : 1.0f);
    // Entries 3, 7, 11 and 15 are the constants of the four brackets in ratios.
    for (int j = 0; j < 16; ++j)
        for (int s = 0; s < 6; ++s)
            sect_coef_w[j][s] = sect_coef[j][s] * (j % 4 == 3 ? 65535.0f : 1.0f);

    // Has to come last, because the choice of xform above still reads bw.
    if (rec->center_r == 0 && rec->center_g == 0 && rec->center_b == 0)
        bw = 3;   // no backing: pass everything through
}

template <typename Pixel>
bool ZorvantaRTPlus::keyRatios(const Pixel* fg, const Pixel* ref, const fixcoef* rec, double* alpha,
                               double* sigma) const
{
    // The reference can only veto; alpha and sigma are overwritten by the pass over the pixel
    // itself. They are written before a rejection too, so they count only when the answer is true.
    // If ref is fg, the single pass uses the record's tolerance.
    const Pixel* cur = ref;
    float tol = rec->center_tol_f;
    for (;;) {
        const Frame f = frameOf(float(cur->r), float(cur->g), float(cur->b), bw == 0);
        // ratios clamps alpha, so the test against 0 below catches colours at or under the base
        // surface, for float pixels as well.
        ratios(f, alpha, sigma);
        const bool centre = std::fabs(float(cur->r) - rec->center_r) < tol &&
                            std::fabs(float(cur->g) - rec->center_g) < tol &&
                            std::fabs(float(cur->b) - rec->center_b) < tol;
        if (centre || *alpha == 0)
            return false;
        if (cur == fg)
            return true;
        cur = fg;   // the reference passed: now the pixel itself
        tol = 1.0f;
    }
}

void ZorvantaRTPlus::pixelproc(const pixeli* fg, const pixeli* ref, const pixeli* plate, const pixeli* mask,
                               pixeli* out, const fixcoef* rec, int count) const
{
    const bool flat = rec->flag & (kZorvFlagNoPlate | kZorvFlagFlatPlate);
    const float centre[3] = {rec->center_r, rec->center_g, rec->center_b};
    for (int i = 0; i < count; ++i) {
        // Without a backing the pixel is copied at full alpha, and neither plate nor mask is
        // consulted.
        if (bw == 3) {
            out[i] = {fg[i].r, fg[i].g, fg[i].b, 65535};
            continue;
        }
        double alpha, sigma;
        if (!keyRatios(fg + i, ref + i, rec, &alpha, &sigma)) {
            out[i] = {0, 0, 0, 0};
            continue;
        }
        // sigma climbs from 0 at the base surface to 65535 at col, so k falls from full
        // replacement to none.
        const double k = 1 - sigma / 65535;
        // Without a plate image the replacement is black, as in the built-in kernels.
        const pixeli p = flat ? rec->trans : plate ? plate[i] : pixeli{0, 0, 0, 0};
        const float f[3] = {float(fg[i].r), float(fg[i].g), float(fg[i].b)};
        const float pc[3] = {float(p.r), float(p.g), float(p.b)};
        uint16_t c[3];
        for (int n = 0; n < 3; ++n) {
            // With bw 1 nothing is subtracted for the centre: 1000 with a plate of 20000 and k =
            // 0.5 becomes 11000. Otherwise the centre's share goes out as the plate's comes in.
            const double v = bw == 1 ? f[n] + pc[n] * k : f[n] + (pc[n] - centre[n]) * k;
            c[n] = uint16_t(clampPlus16(float(v)));
        }
        double a = std::clamp(alpha, 0.0, 65535.0);
        // Applied after keying: 65535 in the mask removes all opacity, while the colours stay as
        // computed.
        if (mask)
            a = a * (65535 - double(mask[i].g)) * (1.0 / 65535);
        out[i] = {c[0], c[1], c[2], uint16_t(a)};
    }
}

void ZorvantaRTPlus::pixelproc(const pixeli* fg, const pixeli* ref, const pixeli* plate, pixeli* out,
                               fixcoef* rec) const
{
    pixelproc(fg, ref, plate, nullptr, out, rec, 1);
}

void ZorvantaRTPlus::super_pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                                     fixcoef* rec) const
{
    if (bw == 3) {
        *out = {fg->r, fg->g, fg->b, 65535};
        return;
    }
    double alpha, sigma;
    if (!keyRatios(fg, ref, rec, &alpha, &sigma)) {
        *out = {0, 0, 0, 0};
        return;
    }
    // As in the integer loop, but the colours are left unclamped; alpha is already within 0..65535
    // from ratios.
    const double k = 1 - sigma / 65535;
    const bool flat = rec->flag & (kZorvFlagNoPlate | kZorvFlagFlatPlate);
    const float pc[3] = {flat ? float(rec->trans.r) : plate ? plate->r : 0,
                         flat ? float(rec->trans.g) : plate ? plate->g : 0,
                         flat ? float(rec->trans.b) : plate ? plate->b : 0};
    const float f[3] = {fg->r, fg->g, fg->b};
    const float centre[3] = {rec->center_r, rec->center_g, rec->center_b};
    float c[3];
    for (int n = 0; n < 3; ++n)
        c[n] = float(bw == 1 ? f[n] + pc[n] * k : f[n] + (pc[n] - centre[n]) * k);
    *out = {c[0], c[1], c[2], float(alpha)};
}

void ZorvantaRTPlus::pixelproc(const pixelf* fg, const pixelf* ref, const pixelf* plate, pixelf* out,
                               fixcoef* rec) const
{
    super_pixelproc(fg, ref, plate, out, rec);
    // Alpha needs no clamp here: it is 0, 65535 or a value that ratios has limited.
    out->r = clampPlus16(out->r);
    out->g = clampPlus16(out->g);
    out->b = clampPlus16(out->b);
}

void ZorvantaRTPlus::set_center_backing(float r, float g, float b, fixcoef* rec)
{
    const float c1 = zorvInvSqrt3, c2 = zorvInvSqrt2;
    const float nr = r / 65535.0f, ng = g / 65535.0f, nb = b / 65535.0f;
    const float X = c1 * c2 * (-2 * nr + ng + nb), Y = c2 * (nb - ng);
    const float m = std::sqrt(X * X + Y * Y);
    backing(r, g, b, rec);
    auto& d = rec->rtplus_dlen;
    for (int v = 0; v < 7; ++v) {
        d[v][kBase] = 0.05f;
        // With bw 0 every vertex reaches to the grey axis. In the other cases the corners reach
        // less far than the centre: bw 1 with ng = 0 gives 1.732 at vertex 0 and 0.866 at the
        // corners.
        float reach;
        if (bw == 0)
            reach = m;
        else if (bw == 1)
            reach = float((v == 0 ? 1 - ng : 0.5 - ng) * 1.732);
        else
            reach = float((v == 0 ? ng : ng - 0.5) * 1.732);
        d[v][kKey] = d[v][kCol] = reach;
    }
}

void ZorvantaRTPlus::fitSurface(pixeli* samples, int count, int set, bool include, fixcoef* rec)
{
    // Starts from the present heights of one set, so the fit adjusts that surface rather than
    // building a new one.
    Hexagon hexagon;
    for (int v = 0; v < 7; ++v)
        hexagon.setVertexZ(v, rec->rtplus_dlen[v][set]);
    // Brings the transform in line with the record's centre before samples are converted. The
    // sector coefficients made here predate the fit, so keying needs another translate.
    translate(rec);
    // A colour the surface has been fitted to needs no second fit: each is fed once.
    zorv_detail::ColourSet seen;
    for (int i = 0; i < count; ++i) {
        if (!seen.insert(samples[i]))
            continue;
        float o0, o1, o2;
        transfer(samples[i].r / 65535.0f, samples[i].g / 65535.0f, samples[i].b / 65535.0f, o0, o1, o2);
        double point[3] = {o0, o1, o2};
        if (include)
            hexagon.includePoint(point);
        else
            hexagon.excludePoint(point);
    }
    // Writes back this set alone, which may now cross the other two; the callers repair the order.
    for (int v = 0; v < 7; ++v)
        rec->rtplus_dlen[v][set] = float(hexagon.vertexZ(v));
}

void ZorvantaRTPlus::csm_dent_key(pixeli* samples, int count, fixcoef* rec)
{
    // The repair that follows obeys the set just fitted, so the fit is kept and the other heights
    // move. The other csm fits pair up in the same way.
    fitSurface(samples, count, kKey, false, rec);
    csm_remove_inconsistency_obey_key(rec);
}

void ZorvantaRTPlus::csm_dent_base(pixeli* samples, int count, fixcoef* rec)
{
    fitSurface(samples, count, kBase, false, rec);
    csm_remove_inconsistency_obey_base(rec);
}

void ZorvantaRTPlus::csm_dent_col(pixeli* samples, int count, fixcoef* rec)
{
    fitSurface(samples, count, kCol, false, rec);
    csm_remove_inconsistency_obey_col(rec);
}

void ZorvantaRTPlus::csm_jut_out(pixeli* samples, int count, fixcoef* rec)
{
    fitSurface(samples, count, kCol, true, rec);
    csm_remove_inconsistency_obey_col(rec);
}

void ZorvantaRTPlus::csm_ljut_out(pixeli* samples, int count, fixcoef* rec)
{
    // The samples matter here: this is the plain outward fit of col, without a step size.
    csm_jut_out(samples, count, rec);
}

void ZorvantaRTPlus::csm_jut_base(pixeli* samples, int count, fixcoef* rec)
{
    fitSurface(samples, count, kBase, true, rec);
    csm_remove_inconsistency_obey_base(rec);
}

void ZorvantaRTPlus::csm_jut_in_out(pixeli* samples, int count, fixcoef* rec)
{
    fitSurface(samples, count, kKey, true, rec);
    csm_remove_inconsistency_obey_key(rec);
}

void ZorvantaRTPlus::csm_remove_inconsistency(fixcoef* rec)
{
    for (auto& v : rec->rtplus_dlen) {
        v[kKey] = std::max(v[kBase], v[kKey]);
        v[kCol] = std::max(v[kKey], v[kCol]);
    }
}

void ZorvantaRTPlus::csm_remove_inconsistency_obey_base(fixcoef* rec)
{
    csm_remove_inconsistency(rec);
}

void ZorvantaRTPlus::csm_remove_inconsistency_obey_key(fixcoef* rec)
{
    // key is kept; base comes down to it and col goes up to it where they cross.
    for (auto& v : rec->rtplus_dlen) {
        v[kBase] = std::min(v[kBase], v[kKey]);
        v[kCol] = std::max(v[kKey], v[kCol]);
    }
}

void ZorvantaRTPlus::csm_remove_inconsistency_obey_col(fixcoef* rec)
{
    for (auto& v : rec->rtplus_dlen) {
        // key first, because base has to be compared with the lowered key.
        v[kKey] = std::min(v[kKey], v[kCol]);
        v[kBase] = std::min(v[kBase], v[kKey]);
    }
}

void ZorvantaRTPlus::get_contribute(const pixeli* samples, int count)
{
    // Works in the plain xform, so translate must have run for the present centre. An average
    // colour near the plane's origin moves vertex 0 alone; one further out moves its sector's two
    // corners fully and the centre by 0.3. For a = 0.3, c = 0.1 the sum of squares is 0.1 and the
    // sector 0, so corners 1 and 2 get 1.
    std::fill(contrib, contrib + 7, 0.0f);
    float sr = 0, sg = 0, sb = 0;
    for (int i = 0; i < count; ++i) {
        sr += float(samples[i].r);
        sg += float(samples[i].g);
        sb += float(samples[i].b);
    }
    // With no samples this divides by 1 and the average is black.
    const float n = float(std::max(count, 1));
    const float r = sr / n / 65535.0f, g = sg / n / 65535.0f, b = sb / n / 65535.0f;
    const float a = xform[0] * (r + g + b) + xform[1];
    const float c = xform[2] * r + xform[3] * g + xform[4] * b;
    if (a * a + c * c < 0.04f) {
        contrib[0] = 1;
        return;
    }
    contrib[0] = 0.3f;
    const int s = sectorOf(a, c);
    contrib[kSectorCorners[s][0]] = 1;
    contrib[kSectorCorners[s][1]] = 1;
}

int ZorvantaRTPlus::step(pixeli* samples, int count, int set, double sign, fixcoef* rec)
{
    if (count < 1)
        return -1;
    // Replaces the weights in contrib, which modify reads too. Vertex 0 then moves by 0.012 or
    // 0.04 and a weighted corner by 0.04; vertices of weight 0 stay.
    get_contribute(samples, count);
    for (int v = 0; v < 7; ++v)
        rec->rtplus_dlen[v][set] = float(rec->rtplus_dlen[v][set] + sign * 0.04 * contrib[v]);
    return 1;
}

int ZorvantaRTPlus::spillMinus(pixeli* samples, int count, fixcoef* rec)
{
    // The weights are never negative, so col can only rise, and as the top of the order it needs
    // no repair.
    return step(samples, count, kCol, 1, rec);
}

int ZorvantaRTPlus::spillPlus(pixeli* samples, int count, fixcoef* rec)
{
    const int r = step(samples, count, kCol, -1, rec);
    // Keeps a lowered col from falling below key; after -1 the record is left as it was.
    if (r == 1)
        csm_remove_inconsistency_obey_key(rec);
    return r;
}

int ZorvantaRTPlus::matteMinus(pixeli* samples, int count, fixcoef* rec)
{
    const int r = step(samples, count, kKey, 1, rec);
    if (r == 1)
        csm_remove_inconsistency_obey_key(rec);
    return r;
}

int ZorvantaRTPlus::mattePlus(pixeli* samples, int count, fixcoef* rec)
{
    const int r = step(samples, count, kKey, -1, rec);
    // base holds, so key stops there.
    if (r == 1)
        csm_remove_inconsistency_obey_base(rec);
    return r;
}

int ZorvantaRTPlus::detailMinus(pixeli* samples, int count, fixcoef* rec)
{
    const int r = step(samples, count, kBase, 1, rec);
    if (r == 1)
        csm_remove_inconsistency_obey_base(rec);
    return r;
}

int ZorvantaRTPlus::detailPlus(pixeli* samples, int count, fixcoef* rec)
{
    const int r = step(samples, count, kBase, -1, rec);
    if (r == 1) {
        // Lowering base keeps the order, but distances must not go below 0.
        for (auto& v : rec->rtplus_dlen)
            v[kBase] = std::max(v[kBase], 0.0f);
    }
    return r;
}

int ZorvantaRTPlus::registerTuneColor(pixeli colour, fixcoef* rec)
{
    // Sets both things that modify builds on: the weights for this colour and the snapshot of the
    // heights.
    get_contribute(&colour, 1);
    regist_offset_shape(rec);
    return 1;
}

void ZorvantaRTPlus::regist_offset_shape(fixcoef* rec)
{
    for (int v = 0; v < 7; ++v) {
        reg_base[v] = rec->rtplus_dlen[v][kBase];
        reg_key[v] = rec->rtplus_dlen[v][kKey];
        reg_col[v] = rec->rtplus_dlen[v][kCol];
    }
}

void ZorvantaRTPlus::modify(float value, int set, const float* registered, fixcoef* rec)
{
    // At 0.5 the heights return to the snapshot. With 0.05 registered, a value of 0.7 gives 0.25
    // at weight 1, 0.11 at weight 0.3 and 0.05 at weight 0. Calls do not add up, since each starts
    // from the snapshot.
    for (int v = 0; v < 7; ++v)
        rec->rtplus_dlen[v][set] = float(std::max(0.0, (double(value) - 0.5) * contrib[v] + registered[v]));
}

void ZorvantaRTPlus::modify_col(float value, fixcoef* rec)
{
    modify(value, kCol, reg_col, rec);
    csm_remove_inconsistency_obey_key(rec);
}

void ZorvantaRTPlus::modify_key(float value, fixcoef* rec)
{
    modify(value, kKey, reg_key, rec);
    csm_remove_inconsistency_obey_base(rec);
}

void ZorvantaRTPlus::modify_base(float value, fixcoef* rec)
{
    modify(value, kBase, reg_base, rec);
    csm_remove_inconsistency_obey_key(rec);
}

int ZorvantaRTPlus::modifyCol(float value, int vertex, fixcoef* rec)
{
    // Sets one height directly: vertex must be 0 to 6, and neither the order of the sets nor the
    // floor at 0 is enforced. The same goes for modifyKey and modifyBase.
    rec->rtplus_dlen[vertex][kCol] = value;
    return 1;
}

int ZorvantaRTPlus::modifyKey(float value, int vertex, fixcoef* rec)
{
    rec->rtplus_dlen[vertex][kKey] = value;
    return 1;
}

int ZorvantaRTPlus::modifyBase(float value, int vertex, fixcoef* rec)
{
    rec->rtplus_dlen[vertex][kBase] = value;
    return 1;
}

void ZorvantaRTPlus::weightave(fixcoef* out, const fixcoef* a, const fixcoef* b, float t)
{
    // Blends all 21 heights, with t = 0 giving a and t = 1 giving b; other fields of out are not
    // written.
    for (int v = 0; v < 7; ++v)
        for (int s = 0; s < 3; ++s)
            out->rtplus_dlen[v][s] = (1 - t) * a->rtplus_dlen[v][s] + t * b->rtplus_dlen[v][s];
}

void ZorvantaRTPlus::pixelstat(float r, float g, float b, float& o0, float& o1, float& o2, float& o3)
{
    static constexpr float kPaint[6][3] = {{65535, 0, 0},     {0, 65535, 0},     {0, 0, 65535},
                                           {65535, 65535, 0}, {65535, 0, 65535}, {0, 65535, 65535}};
    // Shows the sector as a flat colour, such as red for 0 and cyan for 5, using the chromatic
    // rule whatever bw is.
    const int s = frameOf(r, g, b, true).sector;
    o0 = kPaint[s][0];
    o1 = kPaint[s][1];
    o2 = kPaint[s][2];
    o3 = 65535;
}

void ZorvantaRTPlus::ljutproc(float r, float g, float b, float& out)
{
    const Frame f = frameOf(r, g, b, true);
    const int s = f.sector;
    // Only the spill half of the coefficients is evaluated, and the result is not clamped.
    const float(*C)[6] = sect_coef_w;
    out = (C[12][s] * f.r * f.t + C[13][s] * f.r + C[14][s] * f.t + C[15][s]) *
          (C[8][s] * f.r + C[9][s] * f.t + C[10][s] * f.z + C[11][s]);
}

ZorvantaBase* zorvantaCreateRTPlus()
{
    // Ownership passes to the caller.
    return new ZorvantaRTPlus;
}

void zorvantaRunRTPlus(const ZorvantaBase* tool, const pixeli* fg, const pixeli* ref, const pixeli* plate,
                       const pixeli* mask, pixeli* out, const fixcoef* rec, int count)
{
    // The cast is unchecked, so tool must be a ZorvantaRTPlus that has been translated. A null
    // mask is passed on and leaves alpha as keyed.
    static_cast<const ZorvantaRTPlus*>(tool)->pixelproc(fg, ref, plate, mask, out, rec, count);
}
