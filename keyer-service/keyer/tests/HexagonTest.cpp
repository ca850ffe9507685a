/*
 * Tests a surface of seven heights over a hexagon, where vertex 0 is shared by six triangular
 * facets. The tests start from a level surface, shift vertices or push the surface past a point,
 * then compare heights, volume change and the dirty bits. Expected surface heights come from
 * surfaceAt, which evaluates one facet's plane.
 */
#include "Hexagon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

Hexagon flat(double z)
{
    Hexagon h;
    for (int v = 0; v < 7; ++v)
        h.setVertexZ(v, z);
    return h;
}

std::vector<double> heights(const Hexagon& h)
{
    std::vector<double> z;
    for (int v = 0; v < 7; ++v)
        z.push_back(h.vertexZ(v));
    return z;
}

// Height of the surface over (x, y) within the given facet.
double surfaceAt(const Hexagon& h, int facet, double x, double y)
{
    // Facet f spans vertices 0, f + 1 and f + 2; facet 5 wraps round to 0, 6 and 1.
    const int i = facet + 1, j = facet == 5 ? 1 : facet + 2;
    double gx, gy;
    h.getNormal(facet, h.vertexZ(0), h.vertexZ(i), h.vertexZ(j), &gx, &gy);
    // The plane is measured from vertex 0, which stands over (0, 0); a positive gx or gy means
    // that the surface falls in that direction.
    return h.vertexZ(0) - gx * x - gy * y;
}

} // namespace

TEST(Hexagon, RawVolumeIsHalfTheMeanHeight)
{
    Hexagon h;
    EXPECT_DOUBLE_EQ(h.getRawVolume(1, 1, 1), 0.5);
    EXPECT_DOUBLE_EQ(h.getRawVolume(0, 0, 0), 0);
    EXPECT_NEAR(h.getRawVolume(1, 0, 0.5), 0.25, 1e-8);
    // The mean of 0.9, 0.3 and 0.3 is 0.5, and half of it is 0.25.
    EXPECT_NEAR(h.getRawVolume(0.9, 0.3, 0.3), 0.5 * 0.5, 1e-8);
}

TEST(Hexagon, ShiftsMarkTheFacetsOfTheirVertex)
{
    struct Case {
        int vertex;
        uint8_t dirty;
    };
    // Bit f stands for facet f. Vertex 1 borders facets 0 and 5, giving 0x01 + 0x20 = 0x21.
    // Indices 7 and -1 are no vertices and mark nothing.
    for (const Case& c : {Case{0, 0x3F}, Case{1, 0x21}, Case{2, 0x03}, Case{4, 0x0C}, Case{6, 0x30}, Case{7, 0x00},
                          Case{-1, 0x00}}) {
        Hexagon h;
        h.Zshift(c.vertex, 0.5);
        EXPECT_EQ(h.dirty, c.dirty) << c.vertex;
    }
    Hexagon h = flat(0.5);
    // The argument is the new height and not an offset: 0.7 adds 0.2 to the level 0.5, and 0.3
    // below takes 0.2 away.
    h.Zshift(1, 0.7);   // facets 0 and 5 gain what facets 2 and 3 lose
    h.Zshift(4, 0.3);
    EXPECT_NEAR(h.getVolumeDiff(), 0, 1e-8);   // up to the rounded third
    h.Zshift(2, 0.9);
    EXPECT_GT(h.getVolumeDiff(), 0.01);
    h.cancelZshift();
    EXPECT_EQ(h.dirty, 0);
    EXPECT_EQ(h.getVolumeDiff(), 0);
    EXPECT_EQ(h.vertexZ(2), 0.5);
}

TEST(Hexagon, HeightsAreClampedIntoTheUnitRange)
{
    Hexagon h;
    h.setVertexZ(2, 1.7);
    EXPECT_EQ(h.vertexZ(2), 1);
    h.setVertexZ(2, -0.2);
    EXPECT_EQ(h.vertexZ(2), 0);
    EXPECT_EQ(h.vertex(3)[0], -0.5);
    EXPECT_EQ(h.vertex(3)[1], 1);
}

TEST(Hexagon, PointsOnTheWantedSideChangeNothing)
{
    const std::vector<double> before = heights(flat(0.4));
    struct Case {
        double point[3];
        bool include;
    };
    const Case cases[] = {
        {{0.3, 0.2, 0.4005}, true},  {{0.3, 0.2, 0.3995}, false},   // within 0.001 of the surface
        {{0.3, 0.2, 0.2}, true},     {{-0.4, -0.5, 0.7}, false},   // already below / above
    };
    for (const Case& c : cases) {
        Hexagon h = flat(0.4);
        // The point is passed as a mutable array, so the const case is copied first.
        double p[3] = {c.point[0], c.point[1], c.point[2]};
        if (c.include)
            h.includePoint(p);
        else
            h.excludePoint(p);
        // Exact equality is meant: a point on the wanted side must not even cause rounding.
        EXPECT_EQ(heights(h), before);
    }
}

TEST(Hexagon, IncludeRaisesOnlyTheFacetOfThePoint)
{
    struct Case {
        double x, y;
        int facet;
        std::vector<int> moved;
    };
    const Case cases[] = {
        {0.5, 0, 5, {0, 6, 1}},    // y = 0, x > 0
        {-0.5, 0, 3, {0, 4, 5}},   // y = 0, x < 0
        {0.5, 0.3, 0, {0, 1, 2}},
        {0, 0.6, 1, {0, 2, 3}},
    };
    for (const Case& c : cases) {
        Hexagon h = flat(0.2);
        double p[3] = {c.x, c.y, 0.6};
        h.includePoint(p);
        EXPECT_GE(surfaceAt(h, c.facet, c.x, c.y), 0.6 - 0.002) << c.facet;
        // A last iteration that had to clamp commits its heights as they are, so a moved corner may
        // end a little below where it started; the others keep their heights.
        for (int v = 0; v < 7; ++v) {
            // The three corners of the point's facet may move; the other four must keep 0.2
            // exactly.
            const bool moves = std::find(c.moved.begin(), c.moved.end(), v) != c.moved.end();
            if (!moves) {
                EXPECT_EQ(h.vertexZ(v), 0.2) << c.facet << " vertex " << v;
            }
            EXPECT_GE(h.vertexZ(v), 0.0);
            EXPECT_LE(h.vertexZ(v), 1.0);
        }
    }
}

TEST(Hexagon, ExcludeLowersTheSurfaceBelowThePoint)
{
    Hexagon h = flat(0.8);
    double p[3] = {-0.3, -0.6, 0.3};   // facet 4
    h.excludePoint(p);
    EXPECT_LE(surfaceAt(h, 4, -0.3, -0.6), 0.3 + 0.002);
    for (int v = 0; v < 7; ++v) {
        EXPECT_LE(h.vertexZ(v), 0.8);
        EXPECT_GE(h.vertexZ(v), 0.0);
    }
    // Facet 4 spans vertices 0, 5 and 6, so vertices 1 and 2 stay untouched.
    EXPECT_EQ(h.vertexZ(1), 0.8);
    EXPECT_EQ(h.vertexZ(2), 0.8);
}
