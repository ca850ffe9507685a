/*
 * Heights change in two stages: Zshift records a pending height and marks the facets it touches in
 * dirty, then applyZshift or cancelZshift makes the current and pending sets equal and clears the
 * marks. getVolumeDiff compares the two sets, so a trial can be measured before it is committed.
 * convergence builds on this: it finds the point's facet, tries planes through the point, steps
 * their slopes towards a smaller volume change and commits the last heights.
 */
#include "Hexagon.h"

#include <algorithm>

namespace {

constexpr double kPositions[7][2] = {{0, 0}, {1, 0}, {0.5, 1}, {-0.5, 1}, {-1, 0}, {-0.5, -1}, {0.5, -1}};

// Corners of facet t besides the centre: t + 1 and t + 2, vertex 7 read as 1.
int firstCorner(int facet)
{
    return facet + 1;
}
int secondCorner(int facet)
{
    return facet == 5 ? 1 : facet + 2;
}

// The edges through the centre have slopes 2 and -2, so two comparisons settle each half: (0.5,
// 0.5) gives 0.5 < 1, facet 0. The centre itself falls to facet 5.
int facetOf(double px, double py)
{
    if (py > 0)
        return py < 2 * px ? 0 : py > -2 * px ? 1 : 2;
    return py > 2 * px ? 3 : py < -2 * px ? 4 : 5;
}

constexpr double clampUnit(double z)
{
    return z < 0 ? 0 : z > 1 ? 1 : z;
}

} // namespace

Hexagon::Hexagon()
{
    for (int v = 0; v < 7; ++v) {
        vert[v][0] = kPositions[v][0];
        vert[v][1] = kPositions[v][1];
        vert[v][2] = 0;
    }
    // Gives zpend its first values.
    cancelZshift();
}

Hexagon::~Hexagon() = default;

void Hexagon::setVertexZ(int v, double z)
{
    Zshift(v, clampUnit(z));
    // Commits any other pending heights as well.
    applyZshift();
}

void Hexagon::Zshift(int v, double z)
{
    if (v < 0 || v > 6)
        return;
    zpend[v] = z;
    // Corner 2 marks facets 0 and 1 (0x03), corner 1 wraps round to facets 0 and 5, and the centre
    // belongs to all six.
    if (v == 0)
        dirty = 0x3F;
    else if (v == 1)
        dirty |= 0x21;
    else
        dirty |= uint8_t((1u << (v - 2)) | (1u << (v - 1)));
}

void Hexagon::applyZshift()
{
    for (int v = 0; v < 7; ++v)
        vert[v][2] = zpend[v];
    dirty = 0;
}

void Hexagon::cancelZshift()
{
    for (int v = 0; v < 7; ++v)
        zpend[v] = vert[v][2];
    dirty = 0;
}

double Hexagon::getRawVolume(double a, double b, double c) const
{
    double h[3] = {a, b, c};
    std::sort(h, h + 3);
    const double d = h[2] - h[0];
    // This is the mean height: 0, 0.5 and 1 give 1 · 1.5 / 3 = 0.5, times the base area 0.5 makes
    // 0.25. Equal heights skip the division by d.
    const double v = d > 0 ? h[0] + d * (1 + (h[1] - h[0]) / d) * 0.33333333 : h[0];
    return 0.5 * v;
}

double Hexagon::getVolumeDiff() const
{
    double sum = 0;
    for (int t = 0; t < 6; ++t) {
        if (!(dirty & (1u << t)))
            continue;
        const int i = firstCorner(t), j = secondCorner(t);
        sum += getRawVolume(zpend[0], zpend[i], zpend[j]) - getRawVolume(vert[0][2], vert[i][2], vert[j][2]);
    }
    // The sign is dropped only after summing, so a rise in one facet offsets a fall in another.
    return sum < 0 ? -sum : sum;
}

void Hexagon::getNormal(int facet, double z0, double z1, double z2, double* gx, double* gy) const
{
    const int i = firstCorner(facet), j = secondCorner(facet);
    const double ux = vert[i][0] - vert[0][0], uy = vert[i][1] - vert[0][1], uz = z1 - z0;
    const double vx = vert[j][0] - vert[0][0], vy = vert[j][1] - vert[0][1], vz = z2 - z0;
    // The corners are fixed, and every facet has the determinant 1: it is never 0.
    const double det = ux * vy - uy * vx;
    *gx = (uy * vz - uz * vy) / det;
    *gy = (uz * vx - ux * vz) / det;
}

void Hexagon::convergence(double (&p)[3], HexDir dir)
{
    const double px = p[0], py = p[1], pz = p[2];
    const int s = facetOf(px, py);
    const int idx[3] = {0, firstCorner(s), secondCorner(s)};
    double gx, gy;
    getNormal(s, vert[0][2], vert[idx[1]][2], vert[idx[2]][2], &gx, &gy);
    // Surface height at the point minus pz; within 0.001 the point counts as touching and nothing
    // moves.
    const double c = gx * (vert[0][0] - px) + gy * (vert[0][1] - py) + (vert[0][2] - pz);
    if (c > -0.001 && c < 0.001)
        return;
    const bool above = c <= 0;
    if ((dir == exclude && above) || (dir == include && !above))
        return;

    double dx[3], dy[3];
    for (int k = 0; k < 3; ++k) {
        dx[k] = vert[idx[k]][0] - px;
        dy[k] = vert[idx[k]][1] - py;
    }
    // Leaves its trial heights pending. Moving the centre marks all six facets, so the neighbours'
    // volumes count too.
    auto volumeAt = [&](double hx, double hy) {
        for (int k = 0; k < 3; ++k)
            Zshift(idx[k], pz - (hx * dx[k] + hy * dy[k]));
        return getVolumeDiff();
    };
    constexpr double kStep = 0.017;
    double Z[3] = {};
    gx = gy = 0;
    for (int iteration = 0; iteration < 500; ++iteration) {
        bool outside = false;
        for (int k = 0; k < 3; ++k) {
            Z[k] = pz - (gx * dx[k] + gy * dy[k]);
            outside = outside || Z[k] < 0 || Z[k] > 1;
        }
        if (outside) {
            for (double& z : Z)
                z = clampUnit(z);
            getNormal(s, Z[0], Z[1], Z[2], &gx, &gy);
            continue;
        }
        // The surface never moves the wrong way: include only raises heights, exclude only lowers them.
        for (int k = 0; k < 3; ++k) {
            const double current = vert[idx[k]][2];
            if (dir == include ? Z[k] < current : Z[k] > current)
                Z[k] = current;
        }
        getNormal(s, Z[0], Z[1], Z[2], &gx, &gy);
        const double vxMinus = volumeAt(gx - kStep, gy), vxPlus = volumeAt(gx + kStep, gy);
        const double vyMinus = volumeAt(gx, gy - kStep), vyPlus = volumeAt(gx, gy + kStep);
        // Steps towards the side with the smaller volume change.
        gx += vxMinus - vxPlus;
        gy += vyMinus - vyPlus;
    }
    // Replaces the last probe's trial heights, which would otherwise be committed.
    for (int k = 0; k < 3; ++k)
        Zshift(idx[k], Z[k]);
    applyZshift();
}
