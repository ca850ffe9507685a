/*
 * Builds two triangle meshes over the unit sphere, each by splitting an octahedron into 128 faces,
 * and turns faces, axes and per-axis distances into points around a record's centre. The first
 * mesh lives in axtable and grouptable, which gen_axtable must fill before the helpers that index
 * them give useful results. The libzorv4 mesh keeps its own tables and numbering, and its
 * accessors build it on first use. Axis and face numbers are not interchangeable between the two,
 * so distances indexed for one mesh must not be passed to the other's functions.
 */
#include "zorv_geometry.h"

#include "ZorvThread.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

float axtable[kZorvAxisCount][3];
int grouptable[kZorvFaceCount][3];

const float zorvInvSqrt3 = float(1.0 / std::sqrt(3.0));
const float zorvInvSqrt2 = float(1.0 / std::sqrt(2.0));

namespace {

// Ends are axtable indices. Direction matters: subdivide reads a face's layout from which ends its
// edges share.
struct Edge {
    int from, to;
};

// e0, e1 and e2 index the edge list. Either e0 and e2 start at the same axis, or they end at the
// same axis; subdivide relies on this and keeps it for the faces it makes.
struct Face {
    int e0, e1, e2, number;
};

// Splits each face into four and adds 0, step, 2 * step or 3 * step to its number, the last for
// the centre piece. With shift 3, face 3 becomes 3, 11, 19 and 27; with shift 5, face 11 then
// becomes 11, 43, 75 and 107. These offsets match the 8 * k1 and 32 * k2 terms of drawtritable, so
// the order of the pieces cannot change on its own.
void subdivide(std::vector<Edge>& edges, std::vector<Face>& faces, int& nextAxis, int shift)
{
    // One midpoint per edge, not per face, so two faces that share an edge also share the new
    // axis.
    std::vector<int> mid(edges.size());
    for (size_t j = 0; j < edges.size(); ++j) {
        const float* from = axtable[edges[j].from];
        const float* to = axtable[edges[j].to];
        float* m = axtable[nextAxis];
        for (int c = 0; c < 3; ++c)
            m[c] = to[c] + (from[c] - to[c]) * 0.5f;
        mid[j] = nextAxis++;
    }
    std::vector<Edge> newEdges;
    newEdges.reserve(edges.size() * 2 + faces.size() * 3);
    // The halves of edge j must land at 2j and 2j + 1, where firstHalf and secondHalf look for
    // them. Inner edges are therefore appended only after this loop.
    for (size_t j = 0; j < edges.size(); ++j) {
        newEdges.push_back({edges[j].from, mid[j]});
        newEdges.push_back({mid[j], edges[j].to});
    }
    auto firstHalf = [](int e) { return 2 * e; };
    auto secondHalf = [](int e) { return 2 * e + 1; };
    auto addEdge = [&](int from, int to) {
        newEdges.push_back({from, to});
        return int(newEdges.size()) - 1;
    };
    const int step = 1 << shift;
    std::vector<Face> newFaces;
    newFaces.reserve(faces.size() * 4);
    for (const Face& f : faces) {
        const int m0 = mid[size_t(f.e0)], m1 = mid[size_t(f.e1)], m2 = mid[size_t(f.e2)];
        // e0 and e2 start at a common corner here and end at one in the else branch. The centre
        // piece always gets the opposite layout from its parent, while the corner pieces keep it.
        if (edges[size_t(f.e0)].from == edges[size_t(f.e2)].from) {
            const int q0 = addEdge(m2, m1), q1 = addEdge(m0, m2), q2 = addEdge(m0, m1);
            newFaces.push_back({q0, q1, q2, f.number + 3 * step});
            newFaces.push_back({firstHalf(f.e0), q1, firstHalf(f.e2), f.number});
            newFaces.push_back({secondHalf(f.e0), firstHalf(f.e1), q2, f.number + step});
            newFaces.push_back({q0, secondHalf(f.e1), secondHalf(f.e2), f.number + 2 * step});
        } else {
            const int q0 = addEdge(m1, m2), q1 = addEdge(m2, m0), q2 = addEdge(m1, m0);
            newFaces.push_back({q0, q1, q2, f.number + 3 * step});
            newFaces.push_back({secondHalf(f.e0), q1, secondHalf(f.e2), f.number});
            newFaces.push_back({firstHalf(f.e0), secondHalf(f.e1), q2, f.number + step});
            newFaces.push_back({q0, firstHalf(f.e1), firstHalf(f.e2), f.number + 2 * step});
        }
    }
    edges.swap(newEdges);
    faces.swap(newFaces);
}

void buildAxtable()
{
    const float corners[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
    std::memcpy(axtable, corners, sizeof corners);
    std::vector<Edge> edges = {{1, 0}, {1, 5}, {1, 3}, {1, 2}, {0, 5}, {5, 3},
                               {3, 2}, {2, 0}, {0, 4}, {5, 4}, {3, 4}, {2, 4}};
    // The last value is the octant: 1 for +r, 2 for +g, 4 for +b. The first face joins axes 1, 0
    // and 5, that is +g, +r and -b, giving 3, the same bits the face lookup computes from the
    // signs of the differences.
    std::vector<Face> faces = {{0, 4, 1, 3}, {1, 5, 2, 2},  {2, 6, 3, 6},   {3, 7, 0, 7},
                               {9, 4, 8, 1}, {10, 5, 9, 0}, {11, 6, 10, 4}, {8, 7, 11, 5}};
    int nextAxis = 6;
    subdivide(edges, faces, nextAxis, 3);
    subdivide(edges, faces, nextAxis, 5);
    // In both edge layouts these three ends are the three different corners of the face.
    for (const Face& f : faces) {
        int* group = grouptable[f.number];
        group[0] = edges[size_t(f.e0)].from;
        group[1] = edges[size_t(f.e1)].from;
        group[2] = edges[size_t(f.e2)].to;
    }
    // Scaling to unit length waits until both splits are done. The lookup tests shares of the flat
    // octahedron (G > R + B, G > 3 * (R + B)), and midpoints of already scaled axes would move the
    // face borders away from those tests.
    for (float* axis : axtable) {
        const float length = float(std::sqrt(double(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2])));
        for (int c = 0; c < 3; ++c)
            axis[c] /= length;
    }
}

} // namespace

void gen_axtable()
{
    // Both pointers are set together, so memory from malloc is not handed to a foreign free.
    if (!gZorvCB->alloc) {
        gZorvCB->alloc = &std::malloc;
        gZorvCB->free = &std::free;
    }
    // The tables are read without a lock by every keying thread; building them once keeps every
    // later call from writing under a reader.
    static std::once_flag once;
    std::call_once(once, buildAxtable);
}

// Uses the same arithmetic as crosspoint. A denominator of exactly 0 yields ratio 0 instead of an
// infinity or a NaN.
void Ecrosspoint(const pixeli* c, float out[3], int face, const fixcoef* rec)
{
    const float r = c->r, g = c->g, b = c->b;
    const plane& pi = rec->pl_in[face];
    const float dIn = pi.k * r + pi.l * g + pi.m * b - rec->b_in[face];
    out[0] = dIn == 0 ? 0.0f : rec->a_in[face] / dIn;
    const plane& po = rec->pl_out[face];
    const float dOut = po.k * r + po.l * g + po.m * b - rec->b_out[face];
    out[1] = dOut == 0 ? 0.0f : rec->a_out[face] / dOut;
    const plane& pm = rec->pl_mid[face];
    const float dMid = pm.k * r + pm.l * g + pm.m * b - rec->b_mid[face];
    out[2] = dMid == 0 ? 0.0f : rec->a_mid[face] / dMid;
}

// face must be 0..127; it is not checked.
void getgroup(int face, int out[3])
{
    std::memcpy(out, grouptable[face], sizeof grouptable[face]);
}

// Walks from the record's centre along the unit axis; distances holds one entry per axis and is
// indexed by axis number.
void getcoord(const float* distances, int axis, float out[3], const fixcoef* rec)
{
    out[0] = rec->center_r + axtable[axis][0] * distances[axis];
    out[1] = rec->center_g + axtable[axis][1] * distances[axis];
    out[2] = rec->center_b + axtable[axis][2] * distances[axis];
}

void gettripoint(triangle* out, int face, const float* distances, const fixcoef* rec)
{
    getcoord(distances, grouptable[face][0], out->c0, rec);
    getcoord(distances, grouptable[face][1], out->c1, rec);
    getcoord(distances, grouptable[face][2], out->c2, rec);
}

// Cross product of (c2 - c0) and (c1 - c0), not scaled to unit length. The operand order fixes the
// sign: corners (0,0,0), (1,0,0), (0,1,0) give (0,0,-1). A triangle with no area gives a zero
// vector.
void getnormal(float out[3], const triangle* t)
{
    const float a[3] = {t->c2[0] - t->c0[0], t->c2[1] - t->c0[1], t->c2[2] - t->c0[2]};
    const float b[3] = {t->c1[0] - t->c0[0], t->c1[1] - t->c0[1], t->c1[2] - t->c0[2]};
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Lists the faces touching an axis in ascending order. The six octahedron corners, axes 0 to 5,
// touch only four faces and the others six, so callers must use the returned count; the remaining
// entries of out are left unwritten.
int getsegmentbyaxis(int axis, int out[6])
{
    int found = 0;
    for (int face = 0; face < kZorvFaceCount && found < 6; ++face) {
        const int* g = grouptable[face];
        if (g[0] == axis || g[1] == axis || g[2] == axis)
            out[found++] = face;
    }
    return found;
}

// The libzorv4 mesh -----------------------------------------------------------------------------

namespace {

// The 14-bit shift and the 16384 steps in getThreeNumber, and the 16 faces per octant in
// getsegment_libzorv4, all assume 4 here and must change with it.
constexpr int kLibzorv4N = 4;   // segments per octant edge

float gAxes4[kZorvAxisCount][3];
int gFaces4[kZorvFaceCount][3];
// Face number within the all-positive octant, indexed by the three quarter numbers from
// getThreeNumber; -1 where no triangle was recorded.
int gLookup4[kLibzorv4N * kLibzorv4N * kLibzorv4N];
int gAxisCount4 = 0;
int gFaceCount4 = 0;

// Finds or appends an axis by exact float comparison. This merges shared corners only because
// equal input points normalise to identical values.
int axisOf(const float p[3])
{
    for (int i = 0; i < gAxisCount4; ++i)
        if (gAxes4[i][0] == p[0] && gAxes4[i][1] == p[1] && gAxes4[i][2] == p[2])
            return i;
    if (gAxisCount4 >= kZorvAxisCount)
        return kZorvAxisCount - 1;   // cannot happen with n = 4; never write past the table
    std::memcpy(gAxes4[gAxisCount4], p, sizeof gAxes4[0]);
    return gAxisCount4++;
}

void normalised(const float in[3], float out[3])
{
    const float length = float(std::sqrt(double(in[0] * in[0] + in[1] * in[1] + in[2] * in[2])));
    for (int c = 0; c < 3; ++c)
        out[c] = in[c] / length;
}

// Records one flat triangle: its lookup cell if it lies in the all-positive octant, then its three
// unit axes.
void addTriangle(const float a[3], const float b[3], const float c[3])
{
    const float centroid[3] = {(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3};
    // The cell comes from the flat centroid, before normalising, because the lookup also works on
    // plain shares of the sum. It must be stored before gFaceCount4 advances, as it names the face
    // about to be added.
    if (centroid[0] > 0 && centroid[1] > 0 && centroid[2] > 0) {
        int p, q, r;
        getThreeNumber(uint64_t(centroid[0] * 65535), uint64_t(centroid[1] * 65535), uint64_t(centroid[2] * 65535),
                       &p, &q, &r);
        gLookup4[p * kLibzorv4N * kLibzorv4N + q * kLibzorv4N + r] = gFaceCount4;
    }
    float P0[3], P1[3], P2[3];
    normalised(a, P0);
    normalised(b, P1);
    normalised(c, P2);
    const int i0 = axisOf(P0), i1 = axisOf(P1), i2 = axisOf(P2);
    const float u[3] = {P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]};
    const float v[3] = {P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2]};
    const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    // Mirroring an octant reverses its winding, so the last two corners are swapped where needed
    // to keep the cross product pointing away from the origin.
    const bool outward = n[0] * P0[0] + n[1] * P0[1] + n[2] * P0[2] >= 0;
    if (gFaceCount4 >= kZorvFaceCount)
        return;
    int* face = gFaces4[gFaceCount4++];
    face[0] = i0;
    face[1] = outward ? i1 : i2;
    face[2] = outward ? i2 : i1;
}

void buildLibzorv4()
{
    for (int& entry : gLookup4)
        entry = -1;
    gAxisCount4 = 0;
    gFaceCount4 = 0;
    // The order is part of the face numbering: the row index has bit 0 set for negative r, bit 1
    // for g and bit 2 for b, matching the mask m in getsegment_libzorv4. Each row yields 16 faces
    // in the same sequence, so the first octant's lookup serves all eight.
    const int signs[8][3] = {{1, 1, 1},  {-1, 1, 1},  {1, -1, 1},  {-1, -1, 1},
                             {1, 1, -1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, -1}};
    for (const auto& s : signs) {
        const float A[3] = {float(s[0]), 0, 0}, B[3] = {0, float(s[1]), 0}, C[3] = {0, 0, float(s[2])};
        makePolygons(A, B, C);
    }
}

std::once_flag gLibzorv4Once;

void ensureLibzorv4()
{
    std::call_once(gLibzorv4Once, buildLibzorv4);
}

} // namespace

// Cuts one octant face into rows starting at A. Row j gives j + 1 triangles plus j inverted ones
// between them, so 1 + 3 + 5 + 7 = 16. It appends to the shared tables without locking; the
// call_once around buildLibzorv4 provides that.
void makePolygons(const float A[3], const float B[3], const float C[3])
{
    const int n = kLibzorv4N;
    // Point s of the line at fraction t between A→B and A→C; row lines shared by neighbouring rows
    // are computed by the same expression, so shared points compare exactly equal.
    auto linePoint = [&](int row, int s, float out[3]) {
        const float t = float(row) / float(n);
        float left[3], right[3];
        for (int c = 0; c < 3; ++c) {
            left[c] = A[c] + (B[c] - A[c]) * t;
            right[c] = A[c] + (C[c] - A[c]) * t;
        }
        // Row 0 is the single point A, where s / row would be 0 / 0.
        const float u = row == 0 ? 0.0f : float(s) / float(row);
        for (int c = 0; c < 3; ++c)
            out[c] = left[c] + (right[c] - left[c]) * u;
    };
    for (int j = 0; j < n; ++j) {
        for (int s = 0; s <= j; ++s) {
            float upper[3], lower[3], lowerNext[3];
            linePoint(j, s, upper);
            linePoint(j + 1, s, lower);
            linePoint(j + 1, s + 1, lowerNext);
            addTriangle(upper, lower, lowerNext);
            if (s < j) {
                float upperNext[3];
                linePoint(j, s + 1, upperNext);
                addTriangle(upper, upperNext, lowerNext);
            }
        }
    }
}

void gen_axtable_libzorv4()
{
    ensureLibzorv4();
}

// Scales each value to its share of the sum in 16 bits and keeps the top two bits, the quarter it
// falls in. Inputs 30, 60, 10 give 19660, 39321, 6553 and so 1, 2, 0. An all-zero input returns
// zeros before the division.
void getThreeNumber(uint64_t a, uint64_t b, uint64_t c, int* p, int* q, int* r)
{
    const uint64_t s = a + b + c;
    if (s == 0) {
        *p = *q = *r = 0;
        return;
    }
    uint32_t A = uint32_t((a * 65536 / s) & 0xFFFF);
    const uint32_t B = uint32_t((b * 65536 / s) & 0xFFFF);
    const uint32_t C = uint32_t((c * 65536 / s) & 0xFFFF);
    if (A % 16384 == 0 && B % 16384 == 0 && C % 16384 == 0)
        A = A == 0 ? A + 8192 : A - 8192;   // a grid point of the subdivision: step off it
    const int n = kLibzorv4N;
    *p = std::min(int(A >> 14), n - 1);
    *q = std::min(int(B >> 14), n - 1);
    *r = std::min(int(C >> 14), n - 1);
}

// Finds the face from the octant and the quantised direction from the centre. With centre (100,
// 100, 100) and colour (130, 160, 90), the distances are 30, 60, 10 and m is 4; cell 1, 2, 0 holds
// face 4, so the result is 16 * 4 + 4 = 68.
int getsegment_libzorv4(int r, int g, int b, const fixcoef* rec)
{
    ensureLibzorv4();
    const float centre[3] = {rec->center_r, rec->center_g, rec->center_b};
    const int value[3] = {r, g, b};
    uint16_t D[3];
    int m = 0;
    for (int ch = 0; ch < 3; ++ch) {
        // The fraction is dropped and 16 bits are kept, so a distance has to stay below 65536.
        D[ch] = uint16_t(int64_t(std::fabs(centre[ch] - float(value[ch]))));
        // A channel equal to the centre counts as the negative side.
        if (centre[ch] >= float(value[ch]))
            m |= 1 << ch;
    }
    int p, q, s;
    getThreeNumber(D[0], D[1], D[2], &p, &q, &s);
    const int face = 16 * m + gLookup4[p * kLibzorv4N * kLibzorv4N + q * kLibzorv4N + s];
    if (face < 0 || face >= kZorvFaceCount) {
        std::fputs("Zorvanta: internal error at getsegment1\n", stderr);
        return 0;
    }
    return face;
}

int getsegment_libzorv4(const pixeli* c, const fixcoef* rec)
{
    return getsegment_libzorv4(int(c->r), int(c->g), int(c->b), rec);
}

// Truncates the channels to integers first, unlike the float getsegment, which compares with the
// fractions kept.
int getsegment_libzorv4(float r, float g, float b, const fixcoef* rec)
{
    return getsegment_libzorv4(int(r), int(g), int(b), rec);
}

int getsegment_libzorv4(const pixelf* c, const fixcoef* rec)
{
    return getsegment_libzorv4(int(c->r), int(c->g), int(c->b), rec);
}

// axis and distances follow the libzorv4 numbering, not that of axtable.
void getcoord_libzorv4(const float* distances, int axis, float out[3], const fixcoef* rec)
{
    ensureLibzorv4();
    out[0] = rec->center_r + gAxes4[axis][0] * distances[axis];
    out[1] = rec->center_g + gAxes4[axis][1] * distances[axis];
    out[2] = rec->center_b + gAxes4[axis][2] * distances[axis];
}

// Returns axis numbers for getcoord_libzorv4; face must be 0..127 and is not checked.
void getgroup_libzorv4(int face, int out[3])
{
    ensureLibzorv4();
    std::memcpy(out, gFaces4[face], sizeof gFaces4[face]);
}
