#pragma once

// The polyhedron mesh shared by the three polyhedra of a record (66 axes, 128 faces), the face lookup
// of a colour and the ratios of a colour against one face. The lookup and ratio forms run once per
// pixel and are inline here.

#include "fixcoef.h"

#include <cstdint>
#include <cstdlib>

struct triangle {
    float c0[3], c1[3], c2[3];
};

extern float axtable[kZorvAxisCount][3];
extern int grouptable[kZorvFaceCount][3];

// 1/sqrt(3) and 1/sqrt(2) as single floats.
extern const float zorvInvSqrt3;
extern const float zorvInvSqrt2;

// Builds axtable and grouptable. The content never changes, so the tables are built once per process
// and later calls only make sure the allocate/free pair is installed.
void gen_axtable();

inline int drawtritable(int o, float s1, float s2, float s3, float s4, float s5, float s6)
{
    int k1, k2;
    if (s1 > s2) {
        k1 = 0;
        k2 = s1 > 3 * s2 ? 0 : 3 * s3 > s4 ? 1 : 3 * s5 > s6 ? 2 : 3;
    } else if (s3 > s4) {
        k1 = 1;
        k2 = 3 * s1 > s2 ? 0 : s3 > 3 * s4 ? 1 : 3 * s5 > s6 ? 2 : 3;
    } else if (s5 > s6) {
        k1 = 2;
        k2 = 3 * s1 > s2 ? 0 : 3 * s3 > s4 ? 1 : s5 > 3 * s6 ? 2 : 3;
    } else {
        k1 = 3;
        k2 = s2 > 3 * s1 ? 0 : s4 > 3 * s3 ? 1 : s6 > 3 * s5 ? 2 : 3;
    }
    return o + 8 * k1 + 32 * k2;
}

inline int drawtritable(int o, int s1, int s2, int s3, int s4, int s5, int s6)
{
    // First-level tests in integers; the tests with a factor 3 in single precision.
    const float f1 = float(s1), f2 = float(s2), f3 = float(s3), f4 = float(s4), f5 = float(s5), f6 = float(s6);
    int k1, k2;
    if (s1 > s2) {
        k1 = 0;
        k2 = f1 > 3 * f2 ? 0 : 3 * f3 > f4 ? 1 : 3 * f5 > f6 ? 2 : 3;
    } else if (s3 > s4) {
        k1 = 1;
        k2 = 3 * f1 > f2 ? 0 : f3 > 3 * f4 ? 1 : 3 * f5 > f6 ? 2 : 3;
    } else if (s5 > s6) {
        k1 = 2;
        k2 = 3 * f1 > f2 ? 0 : 3 * f3 > f4 ? 1 : f5 > 3 * f6 ? 2 : 3;
    } else {
        k1 = 3;
        k2 = f2 > 3 * f1 ? 0 : f4 > 3 * f3 ? 1 : f6 > 3 * f5 ? 2 : 3;
    }
    return o + 8 * k1 + 32 * k2;
}

namespace zorv_detail {

template <typename T>
inline int segmentOfDifferences(T dr, T dg, T db)
{
    const int o = (dr > 0 ? 1 : 0) | (dg > 0 ? 2 : 0) | (db > 0 ? 4 : 0);
    const T R = dr < 0 ? -dr : dr, G = dg < 0 ? -dg : dg, B = db < 0 ? -db : db;
    // Octants 1, 2, 4 and 7 take the order (G, B, R); the others (G, R, B).
    const bool gbr = o == 1 || o == 2 || o == 4 || o == 7;
    const T p1 = G, p2 = gbr ? B : R, p3 = gbr ? R : B;
    return drawtritable(o, p1, p2 + p3, p2, p1 + p3, p3, p1 + p2);
}

// The face of a colour whose differences from the centre lie within +-65535, as segmentOfDifferences<int>
// finds it: every sum and triple of them stays below 2^24, exact in single precision, so comparing
// them as integers decides as comparing them as floats does.
inline int segmentOfSmallDifferences(int dr, int dg, int db)
{
    const int o = (dr > 0 ? 1 : 0) | (dg > 0 ? 2 : 0) | (db > 0 ? 4 : 0);
    const int R = std::abs(dr), G = std::abs(dg), B = std::abs(db);
    const bool gbr = o == 1 || o == 2 || o == 4 || o == 7;
    const int s1 = G, s3 = gbr ? B : R, s5 = gbr ? R : B;
    const int s2 = s3 + s5, s4 = s1 + s5, s6 = s1 + s3;
    int k1, k2;
    if (s1 > s2) {
        k1 = 0;
        k2 = s1 > 3 * s2 ? 0 : 3 * s3 > s4 ? 1 : 3 * s5 > s6 ? 2 : 3;
    } else if (s3 > s4) {
        k1 = 1;
        k2 = 3 * s1 > s2 ? 0 : s3 > 3 * s4 ? 1 : 3 * s5 > s6 ? 2 : 3;
    } else if (s5 > s6) {
        k1 = 2;
        k2 = 3 * s1 > s2 ? 0 : 3 * s3 > s4 ? 1 : s5 > 3 * s6 ? 2 : 3;
    } else {
        k1 = 3;
        k2 = s2 > 3 * s1 ? 0 : s4 > 3 * s3 ? 1 : s6 > 3 * s5 ? 2 : 3;
    }
    return o + 8 * k1 + 32 * k2;
}

} // namespace zorv_detail

// Face lookups that ignore flag 0x8000.
inline int getsegment(int r, int g, int b, const fixcoef* rec)
{
    return zorv_detail::segmentOfDifferences<int>(r - int(rec->center_r), g - int(rec->center_g),
                                                  b - int(rec->center_b));
}

inline int getsegment(float r, float g, float b, const fixcoef* rec)
{
    return zorv_detail::segmentOfDifferences<float>(r - rec->center_r, g - rec->center_g, b - rec->center_b);
}

int getsegment_libzorv4(int r, int g, int b, const fixcoef* rec);
int getsegment_libzorv4(const pixeli* c, const fixcoef* rec);
int getsegment_libzorv4(float r, float g, float b, const fixcoef* rec);
int getsegment_libzorv4(const pixelf* c, const fixcoef* rec);

// Face lookups that hand over to the libzorv4 mesh under flag 0x8000.
inline int getsegment(const pixeli* c, const fixcoef* rec)
{
    if (rec->flag & kZorvFlagLibzorv4)
        return getsegment_libzorv4(c, rec);
    return getsegment(int(c->r), int(c->g), int(c->b), rec);
}

inline int getsegment(const pixelf* c, const fixcoef* rec)
{
    if (rec->flag & kZorvFlagLibzorv4)
        return getsegment_libzorv4(c, rec);
    return getsegment(c->r, c->g, c->b, rec);
}

// Ratios of a colour against one face of the inner, outer and middle polyhedra: ratios[0] inner,
// ratios[1] outer, ratios[2] middle. *inside is 1 unless the middle ratio is 1 or less.
inline void crosspoint(float r, float g, float b, float ratios[3], int* inside, int face, const fixcoef* rec)
{
    const plane& pi = rec->pl_in[face];
    const float dIn = pi.k * r + pi.l * g + pi.m * b - rec->b_in[face];
    ratios[0] = dIn == 0 ? 0.0f : rec->a_in[face] / dIn;
    const plane& po = rec->pl_out[face];
    const float dOut = po.k * r + po.l * g + po.m * b - rec->b_out[face];
    ratios[1] = dOut == 0 ? 0.0f : rec->a_out[face] / dOut;
    const plane& pm = rec->pl_mid[face];
    const float dMid = pm.k * r + pm.l * g + pm.m * b - rec->b_mid[face];
    if (dMid == 0) {
        ratios[2] = 0;
        *inside = 1;
    } else {
        ratios[2] = rec->a_mid[face] / dMid;
        *inside = ratios[2] <= 1 ? 0 : 1;   // not a number sets it too
    }
}

inline void crosspoint(int r, int g, int b, float ratios[3], int* inside, int face, const fixcoef* rec)
{
    crosspoint(float(r), float(g), float(b), ratios, inside, face, rec);
}

inline void crosspoint(const pixeli* c, float ratios[3], int* inside, int face, const fixcoef* rec)
{
    crosspoint(float(c->r), float(c->g), float(c->b), ratios, inside, face, rec);
}

inline void crosspoint(const pixelf* c, float ratios[3], int* inside, int face, const fixcoef* rec)
{
    crosspoint(c->r, c->g, c->b, ratios, inside, face, rec);
}

// The same three ratios without the inside flag: out[0] inner, out[1] outer, out[2] middle.
void Ecrosspoint(const pixeli* c, float out[3], int face, const fixcoef* rec);

void getgroup(int face, int out[3]);
void getcoord(const float* distances, int axis, float out[3], const fixcoef* rec);
void gettripoint(triangle* out, int face, const float* distances, const fixcoef* rec);
void getnormal(float out[3], const triangle* t);
int getsegmentbyaxis(int axis, int out[6]);

// The libzorv4 mesh: its own axis and face numbering, and a lookup by quantised direction.
void gen_axtable_libzorv4();
void getcoord_libzorv4(const float* distances, int axis, float out[3], const fixcoef* rec);
void getgroup_libzorv4(int face, int out[3]);
void getThreeNumber(uint64_t a, uint64_t b, uint64_t c, int* p, int* q, int* r);
void makePolygons(const float A[3], const float B[3], const float C[3]);
