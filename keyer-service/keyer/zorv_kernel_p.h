#pragma once

// The per-pixel keying rule shared by the kernels and the generic entry points.

#include "fixcoef.h"
#include "zorv_convert_p.h"
#include "zorv_geometry.h"

#include <limits>

namespace zorv_detail {

inline constexpr float kMaskScale = 1.0f / 65535.0f;   // 1.52590219e-05 in single precision

inline uint16_t scaledAlpha(uint16_t alpha, uint16_t exclusion)
{
    return clampTrunc16(float(alpha) * (float(65535 - exclusion) * kMaskScale));
}

inline void setTransparent(pixeli* out)
{
    *out = {0, 0, 0, 0};
}

struct Ratios {
    float in, out, mid;
    int inside;
};

// How the lookups of one kernel family are done.
enum class Arith {
    Float,      // float channels, center_tol_f, float centre
    Integer,    // integer channels, center_tol, truncated centre; plain lookups
    Pixel,      // as Integer, but pixel lookups that honour 0x8000 and the float centre for colours
};

// A colour's face and float channels as the family looks them up.
struct Lookup {
    float r, g, b;
    int face;
};

template <Arith A>
inline Lookup lookupOf(const pixeli* c, const fixcoef* rec)
{
    if constexpr (A == Arith::Float)
        return {float(c->r), float(c->g), float(c->b), getsegment(float(c->r), float(c->g), float(c->b), rec)};
    else if constexpr (A == Arith::Integer)
        return {float(c->r), float(c->g), float(c->b), getsegment(int(c->r), int(c->g), int(c->b), rec)};
    else
        return {float(c->r), float(c->g), float(c->b), getsegment(c, rec)};
}

// The inner ratio alone: most pixels of a backing screen are decided by it.
inline float innerRatio(const Lookup& k, const fixcoef* rec)
{
    const plane& pi = rec->pl_in[k.face];
    const float dIn = pi.k * k.r + pi.l * k.g + pi.m * k.b - rec->b_in[k.face];
    return dIn == 0 ? 0.0f : rec->a_in[k.face] / dIn;
}

// The outer and middle ratios and the inside flag, exactly as crosspoint computes them.
inline Ratios completeRatios(const Lookup& k, float tIn, const fixcoef* rec)
{
    Ratios q;
    q.in = tIn;
    const plane& po = rec->pl_out[k.face];
    const float dOut = po.k * k.r + po.l * k.g + po.m * k.b - rec->b_out[k.face];
    q.out = dOut == 0 ? 0.0f : rec->a_out[k.face] / dOut;
    const plane& pm = rec->pl_mid[k.face];
    const float dMid = pm.k * k.r + pm.l * k.g + pm.m * k.b - rec->b_mid[k.face];
    if (dMid == 0) {
        q.mid = 0;
        q.inside = 1;
    } else {
        q.mid = rec->a_mid[k.face] / dMid;
        q.inside = q.mid <= 1 ? 0 : 1;
    }
    return q;
}

template <Arith A>
inline Ratios ratiosOf(const pixeli* c, const fixcoef* rec)
{
    const Lookup k = lookupOf<A>(c, rec);
    return completeRatios(k, innerRatio(k, rec), rec);
}

// The centre colour as the family uses it.
struct Centre {
    float f[3];   // float centre
    int i[3];     // truncated centre
    float tolF;
    int tol;
};

inline Centre centreOf(const fixcoef* rec)
{
    Centre c;
    c.f[0] = rec->center_r;
    c.f[1] = rec->center_g;
    c.f[2] = rec->center_b;
    for (int k = 0; k < 3; ++k)
        c.i[k] = int(c.f[k]);
    c.tolF = rec->center_tol_f;
    c.tol = rec->center_tol;
    return c;
}

template <Arith A>
inline bool inCentreCube(const pixeli* c, const Centre& cc, bool unitTolerance)
{
    const uint16_t ch[3] = {c->r, c->g, c->b};
    if constexpr (A == Arith::Float) {
        const float tol = unitTolerance ? 1.0f : cc.tolF;
        for (int k = 0; k < 3; ++k) {
            const float d = float(ch[k]) - cc.f[k];
            if (!(d < tol && -d < tol))
                return false;
        }
    } else {
        const int tol = unitTolerance ? 1 : cc.tol;
        for (int k = 0; k < 3; ++k) {
            const int d = int(ch[k]) - cc.i[k];
            if (!(d < tol && -d < tol))
                return false;
        }
    }
    return true;
}

inline uint16_t zoneAlpha(const Ratios& q)
{
    if (!q.inside)
        return 65535;   // between the middle and the outer polyhedron
    // t_mid > 1 > t_in here, so the denominator is positive.
    const float J = q.mid <= 1 ? 1.0f : (1 - q.in) / (q.mid - q.in);
    return clampTrunc16(65535.0f * J);
}

// Keys one pixel (steps 2 to 7 of the kernels); the caller handles the mask.
template <Arith A, bool NoPlate>
inline void keyOne(const pixeli* fg, const pixeli* fg2, bool separate, const pixeli* plate, pixeli* out,
                   const Centre& cc, const fixcoef* rec)
{
    if (inCentreCube<A>(fg2, cc, false)) {
        setTransparent(out);
        return;
    }
    Lookup k = lookupOf<A>(fg2, rec);
    float tIn = innerRatio(k, rec);
    if (tIn >= 1) {
        setTransparent(out);
        return;
    }
    if (separate) {
        if (inCentreCube<A>(fg, cc, true)) {
            setTransparent(out);
            return;
        }
        k = lookupOf<A>(fg, rec);
        tIn = innerRatio(k, rec);
        if (tIn >= 1) {
            setTransparent(out);
            return;
        }
    }
    const Ratios q = completeRatios(k, tIn, rec);
    if (q.out <= 1) {
        *out = {fg->r, fg->g, fg->b, 65535};
        return;
    }
    const uint16_t ch[3] = {fg->r, fg->g, fg->b};
    uint16_t result[3];
    // In the zone t_in < 1 < t_out, so t_out - t_in is positive.
    [[maybe_unused]] const float u = NoPlate ? 0.0f : (1 - q.in) / (q.out - q.in);
    [[maybe_unused]] const uint16_t P[3] = {plate ? plate->r : uint16_t(0), plate ? plate->g : uint16_t(0),
                                            plate ? plate->b : uint16_t(0)};
    for (int c = 0; c < 3; ++c) {
        if constexpr (A == Arith::Float) {
            const float p = (float(ch[c]) - cc.f[c]) * q.out + cc.f[c];
            if constexpr (NoPlate) {
                result[c] = clampTrunc16(p);
            } else {
                const float floor0 = p < 0 ? 0.0f : p;
                result[c] = clampTrunc16(float(P[c]) + (floor0 - float(P[c])) * u);
            }
        } else {
            int p;
            if constexpr (A == Arith::Integer)
                p = truncInt(float(int(ch[c]) - cc.i[c]) * q.out + float(cc.i[c]));
            else
                p = truncInt((float(ch[c]) - cc.f[c]) * q.out + cc.f[c]);
            if constexpr (NoPlate) {
                result[c] = clampInt16(p);
            } else {
                if (p < 0)
                    p = 0;
                result[c] = clampInt16(truncInt(float(p - int(P[c])) * u + float(P[c])));
            }
        }
    }
    out->r = result[0];
    out->g = result[1];
    out->b = result[2];
    out->a = zoneAlpha(q);
}

} // namespace zorv_detail
