#pragma once

// Records for the keyer's tests.

#include "fixcoef.h"
#include "zorv_coef.h"
#include "zorv_geometry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

// A record reset as the keying service resets its records, centred on a colour, with polyhedra of
// the given radii on every axis.
inline fixcoef sphereRecord(float r, float g, float b, float inner, float middle, float outer, int flag)
{
    gen_axtable();
    fixcoef rec;
    std::memset(static_cast<void*>(&rec), 0, sizeof rec);
    initialize_data(&rec);
    rec.center_r = r;
    rec.center_g = g;
    rec.center_b = b;
    rec.flag = flag;
    for (int i = 0; i < kZorvAxisCount; ++i) {
        rec.l_in[i] = inner;
        rec.l_mid[i] = middle;
        rec.l_out[i] = outer;
    }
    return rec;
}

// A prepared record whose every face measures the red difference from the centre, so that a colour
// c gets the exact ratios aIn/(c.r - centre.r), aOut/(...), aMid/(...) whatever its face.
inline fixcoef ratioRecord(float r, float g, float b, float aIn, float aMid, float aOut, int flag)
{
    fixcoef rec = sphereRecord(r, g, b, 0, 0, 0, flag);
    zorvcoef_begin(&rec);
    for (int f = 0; f < kZorvFaceCount; ++f) {
        rec.pl_in[f] = rec.pl_mid[f] = rec.pl_out[f] = {1, 0, 0, 0};
        rec.b_in[f] = rec.b_mid[f] = rec.b_out[f] = r;
        rec.a_in[f] = aIn;
        rec.a_mid[f] = aMid;
        rec.a_out[f] = aOut;
    }
    return rec;
}

// The green backing of greenScreen() and a record keyed for it.
inline fixcoef greenScreenRecord(int flag)
{
    return sphereRecord(8000, 42000, 9000, 6000, 14000, 22000, flag);
}

// A green-screen photo: an uneven green backing, a skin-toned ellipse with a soft edge and thin dark
// strands across the edge. Deterministic.
inline std::vector<pixeli> greenScreen(int w, int h)
{
    std::vector<pixeli> image(size_t(w) * size_t(h));
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const float jitter = float(noise >> 24) - 128;   // -128..127
            const float shade = 1.0f - 0.1f * float(y) / float(h);
            const float bg[3] = {8000 + jitter, 42000 * shade + jitter, 9000 - jitter};
            const float fgc[3] = {50000, 38000 - 4 * jitter, 30000};
            const float dx = (float(x) - w * 0.5f) / (w * 0.3f), dy = (float(y) - h * 0.55f) / (h * 0.4f);
            const float d = dx * dx + dy * dy;
            float cover = d < 0.9f ? 1.0f : d > 1.1f ? 0.0f : (1.1f - d) / 0.2f;
            if ((x * 7 + y * 3) % 97 < 2 && d < 1.4f)
                cover = 0.85f;   // strands reaching into the backing
            pixeli& p = image[size_t(y) * size_t(w) + size_t(x)];
            p.r = uint16_t(bg[0] + (fgc[0] - bg[0]) * cover);
            p.g = uint16_t(bg[1] + (fgc[1] - bg[1]) * cover);
            p.b = uint16_t(bg[2] + (fgc[2] - bg[2]) * cover);
            p.a = 65535;
        }
    }
    return image;
}

// A photo on a backing of the given colour (with a little deterministic noise and a gentle shade):
// a red rectangle on the left and a skin-toned ellipse on the right, both well inside the frame.
inline std::vector<pixeli> screenPhoto(int w, int h, pixeli backing)
{
    std::vector<pixeli> image(size_t(w) * size_t(h));
    uint32_t noise = 777;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int jitter = int(noise >> 24) - 128;
            const float shade = 1.0f - 0.05f * float(y) / float(h);
            pixeli p{uint16_t(std::clamp(int(backing.r * shade) + jitter, 0, 65535)),
                     uint16_t(std::clamp(int(backing.g * shade) + jitter, 0, 65535)),
                     uint16_t(std::clamp(int(backing.b * shade) - jitter, 0, 65535)), 65535};
            const float dx = (float(x) - w * 0.68f) / (w * 0.18f), dy = (float(y) - h * 0.5f) / (h * 0.3f);
            if (x > w / 8 && x < w * 3 / 8 && y > h / 4 && y < h * 3 / 4)
                p = {uint16_t(52000 + jitter), uint16_t(7000 + jitter), uint16_t(6000 + jitter), 65535};   // red
            else if (dx * dx + dy * dy < 1)
                p = {uint16_t(54000 + jitter), uint16_t(40000 + jitter), uint16_t(32000 + jitter), 65535};   // skin
            image[size_t(y) * size_t(w) + size_t(x)] = p;
        }
    }
    return image;
}

// The part of screenPhoto that is backing, with a margin around the subjects.
inline bool isScreenBacking(int x, int y, int w, int h)
{
    const float dx = (float(x) - w * 0.68f) / (w * 0.22f), dy = (float(y) - h * 0.5f) / (h * 0.36f);
    const bool nearRed = x > w / 8 - 3 && x < w * 3 / 8 + 3 && y > h / 4 - 3 && y < h * 3 / 4 + 3;
    return !nearRed && dx * dx + dy * dy >= 1;
}

// The inside of screenPhoto's subjects, away from their edges.
inline bool isScreenSubject(int x, int y, int w, int h)
{
    const float dx = (float(x) - w * 0.68f) / (w * 0.14f), dy = (float(y) - h * 0.5f) / (h * 0.25f);
    const bool inRed = x > w / 8 + 3 && x < w * 3 / 8 - 3 && y > h / 4 + 3 && y < h * 3 / 4 - 3;
    return inRed || dx * dx + dy * dy < 1;
}

inline bool sameBytes(const void* a, const void* b, size_t bytes)
{
    return std::memcmp(a, b, bytes) == 0;
}

template <typename T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

inline bool samePolyhedra(const fixcoef& a, const fixcoef& b)
{
    return std::memcmp(a.l_in, b.l_in, sizeof a.l_in) == 0 && std::memcmp(a.l_mid, b.l_mid, sizeof a.l_mid) == 0 &&
           std::memcmp(a.l_out, b.l_out, sizeof a.l_out) == 0;
}
