#pragma once

// A height surface over a fixed hexagon: heights at the centre and the six corners, a plane over
// each of the six triangles (facets). includePoint and excludePoint reshape the surface so that a
// point ends below or above it, moving only the centre and the two corners of the point's facet,
// and keeping the change of the volume under the surface small. The RT+ tool class fits its
// distance surfaces to sample colours with it.

#include <cstdint>

class Hexagon {
public:
    enum HexDir { include = 0, exclude = 1 };

    Hexagon();
    virtual ~Hexagon();

    // z clamped into [0, 1], then made current.
    void setVertexZ(int vertex, double z);
    double vertexZ(int vertex) const { return vert[vertex][2]; }
    double* vertex(int vertex) { return vert[vertex]; }

    // Pending height of a vertex (0..6; others ignored); marks the facets that use it.
    void Zshift(int vertex, double z);
    void applyZshift();
    void cancelZshift();

    // Volume over one facet with the heights a, b, c.
    double getRawVolume(double a, double b, double c) const;
    // Net change of volume that the pending heights would make.
    double getVolumeDiff() const;
    // Slopes (gx, gy) of the plane through the facet's vertices at heights z0 (centre), z1, z2:
    // height z0 - gx·(x - x0) - gy·(y - y0).
    void getNormal(int facet, double z0, double z1, double z2, double* gx, double* gy) const;

    void convergence(double (&point)[3], HexDir dir);
    void includePoint(double (&point)[3]) { convergence(point, include); }
    void excludePoint(double (&point)[3]) { convergence(point, exclude); }

    double vert[7][3];
    double zpend[7];
    uint8_t dirty = 0;
};
