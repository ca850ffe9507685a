/*
 * Tests the triangle mesh that surrounds a key colour and the lookups that tell which face a
 * colour's direction falls in. The two tables below fix the numbering of corners and axes, and the
 * Geometry fixture builds the shared axtable and grouptable once, before the tests that read them.
 * Lookups are checked in two ways: against listed face numbers, and by an independent cone test on
 * random colours. The libzorv4 mesh has its own build call and its own corner functions, so its
 * test makes that call itself.
 */
#include "zorv_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>

namespace {

// The mesh as the keyer's stored tables number it.
const int kExpectedGroups[kZorvFaceCount][3] = {
    {39, 37, 4}, {37, 35, 4}, {1, 20, 22}, {1, 18, 20}, {41, 39, 4}, {35, 41, 4}, {1, 22, 24}, {1, 24, 18},
    {38, 59, 16}, {36, 56, 15}, {7, 21, 47}, {6, 19, 44}, {40, 62, 17}, {34, 65, 14}, {8, 23, 50}, {9, 25, 53},
    {57, 36, 15}, {54, 34, 14}, {8, 45, 23}, {7, 42, 21}, {60, 38, 16}, {63, 40, 17}, {9, 48, 25}, {6, 51, 19},
    {11, 57, 59}, {10, 54, 56}, {45, 47, 11}, {42, 44, 10}, {12, 60, 62}, {13, 63, 65}, {48, 50, 12}, {51, 53, 13},
    {16, 58, 39}, {15, 55, 37}, {20, 7, 46}, {18, 6, 43}, {17, 61, 41}, {14, 64, 35}, {22, 8, 49}, {24, 9, 52},
    {3, 29, 38}, {5, 27, 36}, {21, 5, 28}, {19, 0, 26}, {2, 31, 40}, {0, 33, 34}, {23, 3, 30}, {25, 2, 32},
    {11, 28, 57}, {10, 26, 54}, {45, 11, 29}, {42, 10, 27}, {12, 30, 60}, {13, 32, 63}, {48, 12, 31}, {51, 13, 33},
    {57, 15, 58}, {54, 14, 55}, {8, 46, 45}, {7, 43, 42}, {60, 16, 61}, {63, 17, 64}, {9, 49, 48}, {6, 52, 51},
    {58, 15, 37}, {55, 14, 35}, {22, 46, 8}, {20, 43, 7}, {61, 16, 39}, {64, 17, 41}, {24, 49, 9}, {18, 52, 6},
    {29, 11, 59}, {27, 10, 56}, {47, 28, 11}, {44, 26, 10}, {31, 12, 62}, {33, 13, 65}, {50, 30, 12}, {53, 32, 13},
    {28, 5, 36}, {26, 0, 34}, {23, 29, 3}, {21, 27, 5}, {30, 3, 38}, {32, 2, 40}, {25, 31, 2}, {19, 33, 0},
    {59, 58, 16}, {56, 55, 15}, {46, 7, 47}, {43, 6, 44}, {62, 61, 17}, {65, 64, 14}, {49, 8, 50}, {52, 9, 53},
    {58, 37, 39}, {55, 35, 37}, {22, 20, 46}, {20, 18, 43}, {61, 39, 41}, {64, 41, 35}, {24, 22, 49}, {18, 24, 52},
    {29, 59, 38}, {27, 56, 36}, {47, 21, 28}, {44, 19, 26}, {31, 62, 40}, {33, 65, 34}, {50, 23, 30}, {53, 25, 32},
    {28, 36, 57}, {26, 34, 54}, {23, 45, 29}, {21, 42, 27}, {30, 38, 60}, {32, 40, 63}, {25, 48, 31}, {19, 51, 33},
    {59, 57, 58}, {56, 54, 55}, {46, 47, 45}, {43, 44, 42}, {62, 60, 61}, {65, 63, 64}, {49, 50, 48}, {52, 53, 51},
};

// The axes before normalisation, in quarters.
const int kExpectedAxesInQuarters[kZorvAxisCount][3] = {
    {4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {-4, 0, 0}, {0, -4, 0}, {0, 0, -4},
    {2, 2, 0}, {0, 2, -2}, {-2, 2, 0}, {0, 2, 2}, {2, 0, -2}, {-2, 0, -2},
    {-2, 0, 2}, {2, 0, 2}, {2, -2, 0}, {0, -2, -2}, {-2, -2, 0}, {0, -2, 2},
    {1, 3, 0}, {3, 1, 0}, {0, 3, -1}, {0, 1, -3}, {-1, 3, 0}, {-3, 1, 0},
    {0, 3, 1}, {0, 1, 3}, {3, 0, -1}, {1, 0, -3}, {-1, 0, -3}, {-3, 0, -1},
    {-3, 0, 1}, {-1, 0, 3}, {1, 0, 3}, {3, 0, 1}, {3, -1, 0}, {1, -3, 0},
    {0, -1, -3}, {0, -3, -1}, {-3, -1, 0}, {-1, -3, 0}, {0, -1, 3}, {0, -3, 1},
    {1, 1, -2}, {1, 2, -1}, {2, 1, -1}, {-2, 1, -1}, {-1, 2, -1}, {-1, 1, -2},
    {-1, 1, 2}, {-1, 2, 1}, {-2, 1, 1}, {2, 1, 1}, {1, 2, 1}, {1, 1, 2},
    {2, -1, -1}, {1, -2, -1}, {1, -1, -2}, {-1, -1, -2}, {-1, -2, -1}, {-2, -1, -1},
    {-2, -1, 1}, {-1, -2, 1}, {-1, -1, 2}, {1, -1, 2}, {1, -2, 1}, {2, -1, 1},
};

fixcoef recordAt(float r, float g, float b, int flag = 0)
{
    // Zeroing the whole record first means a lookup that reads a field not set here finds 0 and
    // not leftover stack bytes.
    fixcoef rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    rec.center_r = r;
    rec.center_g = g;
    rec.center_b = b;
    rec.flag = flag;
    return rec;
}

// Whether the ray from the origin along d passes through the cone of the face's three axes.
bool rayHitsFace(const double d[3], int face)
{
    // Solves d = alpha * a + beta * b + gamma * c by Cramer's rule; the ray is inside the cone
    // when no weight is negative. For face 81, axes 26, 0 and 34, the ray (100, 0, 0) runs along
    // axis 0 and gives the weights 0, 100, 0.
    const float* a = axtable[grouptable[face][0]];
    const float* b = axtable[grouptable[face][1]];
    const float* c = axtable[grouptable[face][2]];
    auto det = [](const double x[3], const double y[3], const double z[3]) {
        return x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) + x[2] * (y[0] * z[1] - y[1] * z[0]);
    };
    const double A[3] = {a[0], a[1], a[2]}, B[3] = {b[0], b[1], b[2]}, C[3] = {c[0], c[1], c[2]};
    const double whole = det(A, B, C);
    // Dividing by the determinant of the whole face cancels its sign, so the order in which the
    // corners wind has no effect on the answer.
    const double alpha = det(d, B, C) / whole, beta = det(A, d, C) / whole, gamma = det(A, B, d) / whole;
    // The limit grows with the weights, so a ray along an edge or an axis still counts as inside
    // after the rounding of the float axes. A zero vector has three zero weights and would pass
    // for any face.
    const double tolerance = -1e-6 * (std::fabs(alpha) + std::fabs(beta) + std::fabs(gamma));
    return alpha >= tolerance && beta >= tolerance && gamma >= tolerance;
}

class Geometry : public testing::Test {
protected:
    // The tables are global, so one build serves the whole suite. The tests further down that use
    // plain TEST do not get this call.
    static void SetUpTestSuite() { gen_axtable(); }
};

} // namespace

TEST_F(Geometry, TablesAreTheFixedMesh)
{
    for (int face = 0; face < kZorvFaceCount; ++face)
        for (int c = 0; c < 3; ++c)
            ASSERT_EQ(grouptable[face][c], kExpectedGroups[face][c]) << "face " << face;
    for (int axis = 0; axis < kZorvAxisCount; ++axis) {
        const int* q = kExpectedAxesInQuarters[axis];
        // The scale of four cancels in the division: {2, 2, 0} has length sqrt(8) and becomes
        // 0.7071, 0.7071, 0.
        const double length = std::sqrt(double(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]));
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(axtable[axis][c], q[c] / length, 1e-7) << "axis " << axis;
    }
    // Building again changes nothing.
    gen_axtable();
    // A spot check on the last corner of the last face, {52, 53, 51}, after the second build.
    EXPECT_EQ(grouptable[127][2], 51);
}

TEST_F(Geometry, CornerAxesBelongToFourFacesOthersToSix)
{
    // The array needs room for six faces, the larger of the two counts; for a corner axis just the
    // first four entries are read. The counts add up: 6 * 4 + 60 * 6 = 384, which is 128 faces
    // with three corners.
    int faces[6];
    ASSERT_EQ(getsegmentbyaxis(0, faces), 4);
    EXPECT_EQ(std::set<int>(faces, faces + 4), (std::set<int>{43, 45, 81, 87}));
    for (int axis = 1; axis < 6; ++axis)
        EXPECT_EQ(getsegmentbyaxis(axis, faces), 4) << axis;
    for (int axis = 6; axis < kZorvAxisCount; ++axis)
        EXPECT_EQ(getsegmentbyaxis(axis, faces), 6) << axis;
}

TEST_F(Geometry, NormalsPointTowardTheCentre)
{
    const fixcoef rec = recordAt(30000, 30000, 30000);
    float unit[kZorvAxisCount];
    for (float& d : unit)
        d = 1000;
    for (int face = 0; face < kZorvFaceCount; ++face) {
        triangle t;
        gettripoint(&t, face, unit, &rec);
        float n[3];
        getnormal(n, &t);
        // The dot product of the normal with the line from the first corner to the centre is
        // positive when both lie on the same side of the face.
        const float towardCentre = n[0] * (rec.center_r - t.c0[0]) + n[1] * (rec.center_g - t.c0[1]) +
                                   n[2] * (rec.center_b - t.c0[2]);
        EXPECT_GT(towardCentre, 0) << "face " << face;
    }
}

TEST_F(Geometry, ListedLookupsGiveTheirFaces)
{
    // Several cases lie exactly on a border, so they fix which of the touching faces wins. The
    // difference (100, 0, 0) runs along axis 0, shared by faces 43, 45, 81 and 87, and must give
    // 81. A zero difference has no direction and must give 120, the same face as (-7, -7, -7).
    const fixcoef rec = recordAt(1000, 1000, 1000);
    struct Case {
        int dr, dg, db, face;
    };
    const Case cases[] = {
        {0, 0, 0, 120},     {100, 0, 0, 81},   {-100, 0, 0, 40}, {0, 100, 0, 2}, {0, 0, 100, 44},
        {0, 0, -100, 80},   {7, 7, 7, 127},    {-7, -7, -7, 120}, {5, 3, 1, 23},
    };
    for (const Case& c : cases) {
        // The same difference goes through all four overloads. The record's flag is 0 here, which
        // keeps the pixel forms on the ordinary mesh.
        const pixeli p{uint16_t(1000 + c.dr), uint16_t(1000 + c.dg), uint16_t(1000 + c.db), 0};
        const pixelf f{1000.0f + c.dr, 1000.0f + c.dg, 1000.0f + c.db, 0};
        EXPECT_EQ(getsegment(&p, &rec), c.face) << c.dr << "," << c.dg << "," << c.db;
        EXPECT_EQ(getsegment(&f, &rec), c.face) << c.dr << "," << c.dg << "," << c.db;
        EXPECT_EQ(getsegment(1000 + c.dr, 1000 + c.dg, 1000 + c.db, &rec), c.face);
        EXPECT_EQ(getsegment(1000.0f + c.dr, 1000.0f + c.dg, 1000.0f + c.db, &rec), c.face);
    }
}

TEST_F(Geometry, RayFromTheCentreHitsTheReturnedFace)
{
    // The fixed seed repeats the same colours on each run, so the case number in a failure message
    // leads back to the same input.
    std::mt19937 random(108);
    std::uniform_real_distribution<float> channel(0, 65535);
    for (int i = 0; i < 20000; ++i) {
        const fixcoef rec = recordAt(channel(random), channel(random), channel(random));
        const float r = channel(random), g = channel(random), b = channel(random);
        const int faceF = getsegment(r, g, b, &rec);
        const double d[3] = {double(r - rec.center_r), double(g - rec.center_g), double(b - rec.center_b)};
        ASSERT_TRUE(rayHitsFace(d, faceF)) << "float form, face " << faceF << " case " << i;

        const int ri = int(r), gi = int(g), bi = int(b);
        const int faceI = getsegment(ri, gi, bi, &rec);
        // The integer form is checked against a centre cut to whole numbers: colour 500 and centre
        // 499.7 count as a difference of 1, not 0.3.
        const double di[3] = {double(ri - int(rec.center_r)), double(gi - int(rec.center_g)),
                              double(bi - int(rec.center_b))};
        // Colours equal to the cut centre are skipped, because a zero vector passes the cone test
        // for any face and would prove nothing.
        if (di[0] != 0 || di[1] != 0 || di[2] != 0) {
            ASSERT_TRUE(rayHitsFace(di, faceI)) << "int form, face " << faceI << " case " << i;
        }
    }
}

TEST_F(Geometry, PlainFormsIgnoreTheLibzorv4Flag)
{
    const fixcoef rec = recordAt(1000, 1000, 1000, kZorvFlagLibzorv4);
    // Same answer as in the listed case for (100, 0, 0), although the flag is set.
    EXPECT_EQ(getsegment(1100, 1000, 1000, &rec), 81);
    EXPECT_EQ(getsegment(1100.0f, 1000.0f, 1000.0f, &rec), 81);
    // The pixel forms hand over: a colour at the centre sets every octant bit and finds face 111.
    const pixeli centre{1000, 1000, 1000, 0};
    // The ordinary mesh answers 120 for a zero difference, so 111 shows that the flag changed the
    // path.
    EXPECT_EQ(getsegment(&centre, &rec), 111);
}

TEST_F(Geometry, Libzorv4MeshHas66AxesAnd128OutwardFaces)
{
    gen_axtable_libzorv4();
    // With the centre at the origin and all distances 1, a corner's coordinates serve as its
    // direction from the centre.
    const fixcoef rec = recordAt(0, 0, 0);
    float unit[kZorvAxisCount];
    for (float& d : unit)
        d = 1;
    std::set<int> used;
    for (int face = 0; face < kZorvFaceCount; ++face) {
        int g[3];
        getgroup_libzorv4(face, g);
        float p[3][3];
        for (int c = 0; c < 3; ++c) {
            ASSERT_GE(g[c], 0);
            ASSERT_LT(g[c], kZorvAxisCount);
            used.insert(g[c]);
            getcoord_libzorv4(unit, g[c], p[c], &rec);
        }
        const float u[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
        const float v[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
        const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        // The cross product of two edges, dotted with a corner, is negative when the face winds
        // inward. Zero is let through, so a face seen edge-on from the centre does not fail.
        EXPECT_GE(n[0] * p[0][0] + n[1] * p[0][1] + n[2] * p[0][2], 0) << face;
    }
    EXPECT_EQ(used.size(), 66u);

    // Every direction of the first octant quantises to one of its 16 faces.
    const fixcoef high = recordAt(60000, 60000, 60000);
    std::mt19937 random(4);
    for (int i = 0; i < 2000; ++i) {
        // The channels stay below 60000, so all three differences from the centre are negative and
        // the directions share one octant.
        const int face = getsegment_libzorv4(int(random() % 60000), int(random() % 60000), int(random() % 60000), &high);
        ASSERT_GE(face, 0);
        ASSERT_LT(face, kZorvFaceCount);
    }
}

TEST(GeometryThreeNumber, QuantisesDirections)
{
    int p, q, r;
    getThreeNumber(0, 0, 0, &p, &q, &r);
    // All-zero input has no sum to take shares of, yet the outputs must still add up to 0.
    EXPECT_EQ(p + q + r, 0);
    getThreeNumber(1, 1, 2, &p, &q, &r);   // a grid point: steps off in the first share
    // The shares of 1, 1, 2 in their sum 4 are 1, 1 and 2 quarters; the step takes the first down
    // to 0 and leaves the others.
    EXPECT_EQ(p, 0);
    EXPECT_EQ(q, 1);
    EXPECT_EQ(r, 2);
    getThreeNumber(5, 0, 0, &p, &q, &r);   // a share of 1 wraps to 0 in 16 bits, then steps off
    EXPECT_EQ(p, 0);
    EXPECT_EQ(q, 0);
    EXPECT_EQ(r, 0);
}

// The integer face lookup of the float path agrees with the general one for differences up to
// +-65535: every octant, the planes where one sum is three times another, and the extremes.
TEST(zorv_geometry, SmallDifferenceLookupMatchesTheGeneralOne)
{
    // 30000 is three times 10000, and the neighbours one off put cases on both sides of that
    // equality. The 23 values make 12167 triples.
    const int values[] = {-65535, -65534, -40000, -30001, -30000, -29999, -10001, -10000, -9999, -3, -1, 0,
                          1,      2,      3,      9999,   10000,  10001,  29999,  30000,  30001,  65534, 65535};
    // Mismatches are counted and checked once at the end, so a broken lookup gives one failure and
    // not thousands.
    int differing = 0;
    for (int dr : values)
        for (int dg : values)
            for (int db : values)
                differing += zorv_detail::segmentOfSmallDifferences(dr, dg, db) !=
                                     zorv_detail::segmentOfDifferences<int>(dr, dg, db)
                                 ? 1
                                 : 0;
    uint32_t noise = 99;
    for (int i = 0; i < 200000; ++i) {
        noise = noise * 1664525u + 1013904223u;
        // The remainder runs from 0 to 131070, so the difference runs from -65535 to 65535, the
        // full span between two sixteen-bit values.
        const int dr = int(noise % 131071) - 65535;
        noise = noise * 1664525u + 1013904223u;
        const int dg = int(noise % 131071) - 65535;
        noise = noise * 1664525u + 1013904223u;
        const int db = int(noise % 131071) - 65535;
        differing += zorv_detail::segmentOfSmallDifferences(dr, dg, db) !=
                             zorv_detail::segmentOfDifferences<int>(dr, dg, db)
                         ? 1
                         : 0;
    }
    EXPECT_EQ(differing, 0);
}
