/*
 * Checks how a keying record is prepared and then queried. zorvcoef_begin turns the centre, radii,
 * grain settings and flag word into planes, ratios, tolerances and a kernel pointer, so it runs
 * before a sphere record is measured. getsegment then names the face a colour lies in, and
 * crosspoint uses that face to place the colour against the three polyhedra.
 */
#include "zorv_coef.h"

#include "KeyerTestRecords.h"
#include "zorv_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(zorv_coef, ResetRecordGetsZeroPlanesAndZeroRatios)
{
    fixcoef rec = sphereRecord(1000, 2000, 3000, 0, 0, 0, 0);
    zorvcoef_begin(&rec);
    for (int f = 0; f < kZorvFaceCount; ++f) {
        EXPECT_EQ(rec.pl_mid[f].k, 0);
        EXPECT_EQ(rec.pl_out[f].n, 0);
        EXPECT_EQ(rec.a_in[f], 0);
        EXPECT_EQ(rec.b_out[f], 0);
    }
    // Preset to 9 so that the zeros below prove crosspoint writes the ratios even for the centre
    // itself, which has no direction.
    float t[3] = {9, 9, 9};
    int inside = 0;
    const pixeli centre{1000, 2000, 3000, 0};
    const int face = getsegment(&centre, &rec);
    EXPECT_EQ(face, 120);
    crosspoint(&centre, t, &inside, face, &rec);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[1], 0);
    EXPECT_EQ(t[2], 0);
    EXPECT_EQ(inside, 1);
    zorvcoef_finish(&rec);
}

TEST(zorv_coef, RatiosMeasureWhereTheRayMeetsEachPolyhedron)
{
    // Along a corner axis the ray meets every polyhedron at its vertex: ratio = radius / distance.
    fixcoef rec = sphereRecord(20000, 30000, 20000, 2000, 4000, 8000, 0);
    zorvcoef_begin(&rec);
    const pixeli c{24000, 30000, 20000, 0};   // 4000 above the centre in red
    float t[3];
    int inside;
    crosspoint(&c, t, &inside, getsegment(&c, &rec), &rec);
    // The order is inner, outer, middle: 2000 / 4000, 8000 / 4000, 4000 / 4000.
    EXPECT_NEAR(t[0], 0.5, 1e-5);
    EXPECT_NEAR(t[1], 2.0, 1e-5);
    EXPECT_NEAR(t[2], 1.0, 1e-5);
    float e[3];
    // Ecrosspoint has to agree bit for bit, hence the exact comparisons.
    Ecrosspoint(&c, e, getsegment(&c, &rec), &rec);
    EXPECT_EQ(e[0], t[0]);
    EXPECT_EQ(e[1], t[1]);
    EXPECT_EQ(e[2], t[2]);

    // Exactly on the middle face plane: ratio 1, outside the middle polyhedron.
    fixcoef onPlane = ratioRecord(1000, 1000, 1000, 500, 1000, 2000, 0);
    // The offset of 1000 equals the middle radius. The face is passed as 81 and zorvcoef_begin is
    // not run, so the ratios come from ratioRecord.
    const pixeli p{2000, 1000, 1000, 0};
    crosspoint(&p, t, &inside, 81, &onPlane);
    EXPECT_EQ(t[2], 1.0f);
    EXPECT_EQ(inside, 0);
}

TEST(zorv_coef, CentreCubeFollowsTheGrainSettings)
{
    fixcoef rec = sphereRecord(0, 0, 0, 0, 0, 0, 0);
    rec.grain_tol = 0.01f;
    zorvcoef_begin(&rec);
    EXPECT_EQ(rec.center_tol_f, 1);
    EXPECT_EQ(rec.center_tol, 1);
    EXPECT_EQ(rec.center_tol8, 1);

    rec.grain_level = 2;
    zorvcoef_begin(&rec);
    // The tolerance is grain_tol times full scale plus 1: 0.01 * 65535 + 1 = 656.35, and 0.01 *
    // 255 + 1 = 3.55 for eight bits. The integer forms truncate.
    EXPECT_NEAR(rec.center_tol_f, 656.35, 1e-3);
    EXPECT_EQ(rec.center_tol, 656);
    EXPECT_NEAR(rec.center_tol8_f, 3.55, 1e-5);
    EXPECT_EQ(rec.center_tol8, 3);
}

TEST(zorv_coef, KernelFollowsTheFlagWord)
{
    struct Case {
        int flag;
        zorvkernel16 kernel;
    };
    // The kernel name's digits follow 0x10000, 0x10 and 0x4 in that order. 0x800 overrides the
    // first two, 0x1000 overrides 0x800, and 0x4 still selects the extmask form of either.
    const Case cases[] = {
        {0, &zorvproc_0_0_0},
        {0x4, &zorvproc_0_0_1},
        {0x10, &zorvproc_0_1_0},
        {0x14, &zorvproc_0_1_1},
        {0x10000, &zorvproc_1_0_0},
        {0x10004, &zorvproc_1_0_1},
        {0x10010, &zorvproc_1_1_0},   // the keying service's records
        {0x10014, &zorvproc_1_1_1},
        {0x800 | 0x10010, &zorvproc_rt},
        {0x800 | 0x4, &zorvproc_rt_extmask},
        {0x1000 | 0x800, &zorvproc_rtplus},
        {0x1000 | 0x10014, &zorvproc_rtplus_extmask},
    };
    for (const Case& c : cases) {
        fixcoef rec = sphereRecord(0, 0, 0, 1, 2, 3, c.flag);
        // A non-null start value, so that the null check shows zorvcoef_begin clears it.
        rec.kernel8 = reinterpret_cast<zorvkernel8>(&zorvproc8_0_0_0);
        zorvcoef_begin(&rec);
        EXPECT_EQ(rec.kernel16, c.kernel) << std::hex << c.flag;
        EXPECT_EQ(rec.kernel8, nullptr);
        zorvcoef_finish(&rec);
        EXPECT_EQ(rec.tool_obj, nullptr);
    }
}

TEST(zorv_coef, PolyhedronSourcesFollowTheFlagWord)
{
    fixcoef both = sphereRecord(30000, 30000, 30000, 1000, 2000, 3000, kZorvFlagAllMid | kZorvFlagInnerMid);
    zorvcoef_begin(&both);
    // With this flag alone the outer polyhedron takes the middle one's values, while the inner
    // keeps its own.
    fixcoef inner = sphereRecord(30000, 30000, 30000, 1000, 2000, 3000, kZorvFlagInnerMid);
    zorvcoef_begin(&inner);
    for (int f = 0; f < kZorvFaceCount; ++f) {
        EXPECT_EQ(both.a_in[f], both.a_mid[f]);     // 0x80 wins over 0x100
        EXPECT_EQ(both.a_out[f], both.a_mid[f]);
        EXPECT_EQ(inner.a_out[f], inner.a_mid[f]);
        EXPECT_NE(inner.a_in[f], inner.a_mid[f]);
        EXPECT_EQ(inner.pl_out[f].n, inner.pl_mid[f].n);
    }
}

TEST(zorv_coef, IsCenterIsStrict)
{
    fixcoef rec = sphereRecord(1000, 1000, 1000, 0, 0, 0, 0);
    rec.grain_level = 1;
    // Ten steps of full scale plus 1 give a tolerance of about 11.
    rec.grain_tol = 10.0f / 65535.0f;
    zorvcoef_begin(&rec);
    const float tol = rec.center_tol_f;
    const pixelf inside{1000 + tol * 0.99f, 1000, 1000, 0};
    const pixelf edge{1000 + tol, 1000, 1000, 0};
    EXPECT_EQ(iscenter(&inside, &rec), 1);
    EXPECT_EQ(iscenter(&edge, &rec), 0);
    // Two channels are off by 10, a straight-line distance of about 14.1, yet this is the centre:
    // each channel is compared on its own.
    const pixeli near{1010, 990, 1000, 0};   // 10 < 11
    const pixeli far{1011, 1000, 1000, 0};
    EXPECT_EQ(iscenter(&near, &rec), 1);
    // Single precision may put tol slightly to either side of 11, so the expectation is computed
    // from it.
    EXPECT_EQ(iscenter(&far, &rec), int(11.0f < tol));
}

TEST(zorv_coef, Libzorv4PreparationFillsItsOwnPlanes)
{
    fixcoef rec = sphereRecord(30000, 30000, 30000, 1000, 2000, 3000, kZorvFlagLibzorv4 | kZorvFlagNoPlate);
    zorvcoef_libzorv4(&rec);
    EXPECT_NEAR(l_b, 30000.0 / 65535.0, 1e-6);
    // Every middle plane passes through its face's corners on the libzorv4 mesh.
    for (int f = 0; f < kZorvFaceCount; ++f) {
        int group[3];
        getgroup_libzorv4(f, group);
        for (int corner : group) {
            float p[3];
            getcoord_libzorv4(rec.l_mid, corner, p, &rec);
            const plane& pl = rec.pl_mid[f];
            // Dividing by this sum makes the residual independent of the plane's scaling; a zero
            // sum would be a degenerate plane and a division by zero.
            const float scale = std::fabs(pl.k) + std::fabs(pl.l) + std::fabs(pl.m);
            ASSERT_GT(scale, 0) << f;
            EXPECT_NEAR((pl.k * p[0] + pl.l * p[1] + pl.m * p[2] + pl.n) / scale, 0, 0.05) << f;
        }
    }
}
