#include "zorv_lighting.h"

#include "zorv_angle_p.h"
#include "zorv_coef.h"
#include "zorv_convert_p.h"
#include "zorv_driver.h"
#include "zorv_edit.h"
#include "zorv_entry.h"
#include "zorv_histkey.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <memory>
#include <vector>

using namespace zorv_detail;

namespace {

std::atomic<int> gOuterGridBoundary{5};

constexpr float kInv65535 = 1.0f / 65535.0f;
constexpr float kInvSqrt2 = 0.707106781f;
constexpr float kTurn = 0.15915963f;   // 1/(2 pi): an angle as a fraction of a turn

struct HueSat {
    float hue;          // fraction of a turn
    double saturation;  // 0..1
};

// The chroma plane coordinates of a colour.
struct Chroma {
    float y, x;
};

Chroma chroma(const pixeli& p)
{
    const float r = float(p.r) * kInv65535, g = float(p.g) * kInv65535, b = float(p.b) * kInv65535;
    return {kInvSqrt2 * (-2 * r + g + b), kInvSqrt2 * (b - g)};
}

double saturationOf(Chroma c)
{
    const double s = std::sqrt(double(c.y) * c.y + double(c.x) * c.x);
    return s < 0 ? 0 : s > 1 ? 1 : s;
}

HueSat hueSat(const pixeli& p)
{
    const Chroma c = chroma(p);
    return {std::atan2(c.y, c.x) * kTurn, saturationOf(c)};
}

// How much a pixel's hue and relative saturation resemble the backing's: 1 within 1/6, 0 from 5/6.
// Most pixels lie clearly inside or clearly beyond that band; the quick arc tangent settles those,
// and the pixels near its edges or inside it take the library's.
struct Similarity {
    explicit Similarity(const fixcoef* rec)
        : c16{clampTrunc16(rec->center_r), clampTrunc16(rec->center_g), clampTrunc16(rec->center_b), 0}
    {
        const HueSat c = hueSat(c16);
        hueC = c.hue;
        satC = c.saturation;
        relative = satC >= 0.05;
        invSat = relative ? float(1.0 / satC) : 0;
    }

    float operator()(const pixeli& p) const
    {
        const Chroma c = chroma(p);
        double saturation = saturationOf(c), satRef = satC;
        if (relative) {
            saturation *= invSat;
            satRef = 1;
        }
        const double ds = saturation - satRef;
        const double quick = hueDistance(atan2Near(c.y, c.x) * kTurn);
        const double quick2 = quick * quick + ds * ds;
        if (quick2 < kSurelySimilar)
            return 1;
        if (quick2 > kSurelyDifferent)
            return 0;
        return exact(c, ds);
    }

    // operator() over n pixels into f. The quick test runs in float lanes over the whole row first:
    // float rounding moves the distance by less than 1e-5, far inside the margin, so every pixel it
    // settles comes out as the library's arc tangent would give it; the rest take operator().
    void row(const pixeli* p, int n, float* f) const
    {
        const float hc = hueC, ref = relative ? 1.0f : float(satC), scale = relative ? invSat : 1.0f;
        const float similarBelow = float(kSurelySimilar), differentAbove = float(kSurelyDifferent);
        int open = 0;   // whether a pixel was left to the exact test
        for (int x = 0; x < n; ++x) {
            const float r = float(p[x].r) * kInv65535, g = float(p[x].g) * kInv65535, b = float(p[x].b) * kInv65535;
            const float cy = kInvSqrt2 * (-2 * r + g + b), cx = kInvSqrt2 * (b - g);
            float saturation = std::sqrt(cy * cy + cx * cx);
            saturation = saturation > 1 ? 1.0f : saturation;
            const float ds = saturation * scale - ref;
            float hue = atan2Near(cy, cx) * kTurn;
            hue = hue - hc > 0.5f ? hue - 1 : hc - hue > 0.5f ? hue + 1 : hue;
            const float dh = 6 * hue - 6 * hc;
            const float quick2 = dh * dh + ds * ds;
            const float v = quick2 < similarBelow ? 1.0f : quick2 > differentAbove ? 0.0f : -1.0f;
            f[x] = v;
            open |= v < 0 ? 1 : 0;
        }
        for (int x = 0; open && x < n; ++x)
            if (f[x] < 0)
                f[x] = (*this)(p[x]);
    }

    // The distance from the library's arc tangent, for the pixels the quick test leaves open.
    float exact(Chroma c, double ds) const
    {
        const double dh = hueDistance(std::atan2(c.y, c.x) * kTurn);
        const double d = std::sqrt(dh * dh + ds * ds);
        double e = 1.5 * (d < 1 ? d : 1) - 0.25;
        e = e < 0 ? 0 : e > 1 ? 1 : e;
        return float(1 - e);
    }

    // Six times the hue's distance from the backing's, the shorter way round.
    double hueDistance(float hue) const
    {
        if (hue - hueC > 0.5f)
            hue -= 1;
        else if (hueC - hue > 0.5f)
            hue += 1;
        return double(6 * hue) - double(6 * hueC);
    }

    // The quick arc tangent moves the distance by far less than 0.001 (a turn is 2 pi radians, six
    // times that is the hue distance's scale); where the two sides of the wrap meet, both distances
    // are near 3 and give 0 alike.
    static constexpr double kMargin = 0.001;
    static_assert(6 * kAtan2NearError / 6.2831853 * 10 < kMargin);
    static constexpr double kSurelySimilar = (1.0 / 6 - kMargin) * (1.0 / 6 - kMargin);
    static constexpr double kSurelyDifferent = (5.0 / 6 + kMargin) * (5.0 / 6 + kMargin);

    pixeli c16;
    float hueC;
    double satC;
    bool relative;
    float invSat;
};

int cellIndex(float v)
{
    const int i = truncInt(v);
    return i < 0 ? 0 : i >= kLightingGridMax ? kLightingGridMax - 1 : i;
}

// Bilinear interpolation of the grid colours; an index past the last grid point reads the last one.
class GridColour {
public:
    GridColour(const LightingGrid& G) : m_G(G)
    {
        m_i0.resize(size_t(G.width));
        m_i1.resize(size_t(G.width));
        m_fx.resize(size_t(G.width));
        for (int x = 0; x < G.width; ++x)
            split(float(x) * G.invCellW, G.nx, &m_i0[size_t(x)], &m_i1[size_t(x)], &m_fx[size_t(x)]);
        // The runs of columns between the same two grid columns, the same on every row.
        for (int x0 = 0; x0 < G.width;) {
            int x1 = x0 + 1;
            while (x1 < G.width && m_i0[size_t(x1)] == m_i0[size_t(x0)] && m_i1[size_t(x1)] == m_i1[size_t(x0)])
                ++x1;
            m_spanEnd.push_back(x1);
            x0 = x1;
        }
    }

    void row(int y)
    {
        split(float(y) * m_G.invCellH, m_G.ny, &m_j0, &m_j1, &m_fy);
    }

    // The row's colours at columns from..to-1 into r, g and b (alpha 65535 implied, indexed by
    // column): at(x) for each x, with the four grid colours of a cell span taken once for the span.
    void fillColumns(int from, int to, int32_t* r, int32_t* g, int32_t* b) const
    {
        const float fy = m_fy, oy = 1 - fy;
        // The first span ending past from; spans start where the one before ends.
        size_t k = size_t(std::upper_bound(m_spanEnd.begin(), m_spanEnd.end(), from) - m_spanEnd.begin());
        for (int x0 = from; x0 < to && k < m_spanEnd.size(); ++k) {
            const int i0 = m_i0[size_t(x0)], i1 = m_i1[size_t(x0)];
            const int x1 = std::min(m_spanEnd[k], to);
            const pixeli& c00 = m_G.cell[i0][m_j0].colour;
            const pixeli& c01 = m_G.cell[i0][m_j1].colour;
            const pixeli& c10 = m_G.cell[i1][m_j0].colour;
            const pixeli& c11 = m_G.cell[i1][m_j1].colour;
            spanChannel(r, x0, x1, oy, fy, c00.r, c01.r, c10.r, c11.r);
            spanChannel(g, x0, x1, oy, fy, c00.g, c01.g, c10.g, c11.g);
            spanChannel(b, x0, x1, oy, fy, c00.b, c01.b, c10.b, c11.b);
            x0 = x1;
        }
    }

    pixeli at(int x) const
    {
        const int i0 = m_i0[size_t(x)], i1 = m_i1[size_t(x)];
        const float fx = m_fx[size_t(x)], fy = m_fy;
        const pixeli& c00 = m_G.cell[i0][m_j0].colour;
        const pixeli& c01 = m_G.cell[i0][m_j1].colour;
        const pixeli& c10 = m_G.cell[i1][m_j0].colour;
        const pixeli& c11 = m_G.cell[i1][m_j1].colour;
        const float w00 = (1 - fx) * (1 - fy), w01 = (1 - fx) * fy, w10 = fx * (1 - fy), w11 = fx * fy;
        auto mix = [&](uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
            return clampTrunc16(w00 * float(a) + w01 * float(b) + w10 * float(c) + w11 * float(d));
        };
        return {mix(c00.r, c01.r, c10.r, c11.r), mix(c00.g, c01.g, c10.g, c11.g), mix(c00.b, c01.b, c10.b, c11.b),
                65535};
    }

private:
    // at()'s mix of one channel over columns x0..x1-1 of one cell span, in the same operations.
    void spanChannel(int32_t* out, int x0, int x1, float oy, float fy, uint16_t a, uint16_t b, uint16_t c,
                     uint16_t d) const
    {
        const float A = float(a), B = float(b), C = float(c), D = float(d);
        const float* fxs = m_fx.data();
        for (int x = x0; x < x1; ++x) {
            const float fx = fxs[x];
            const float w00 = (1 - fx) * oy, w01 = (1 - fx) * fy, w10 = fx * oy, w11 = fx * fy;
            float v = w00 * A + w01 * B + w10 * C + w11 * D;
            // clampTrunc16 in a form the compiler can run on several columns at once.
            v = v > 0 ? v : 0.0f;
            v = v < 65535.0f ? v : 65535.0f;
            out[x] = int32_t(v);
        }
    }

    static void split(float g, int n, int* i0, int* i1, float* f)
    {
        const float fl = std::floor(g);
        int i = truncInt(fl);
        *f = g - fl;
        i = i < 0 ? 0 : i > n - 1 ? n - 1 : i;
        *i0 = i;
        *i1 = i + 1 > n - 1 ? n - 1 : i + 1;
    }

    const LightingGrid& m_G;
    std::vector<int> m_i0, m_i1, m_spanEnd;
    std::vector<float> m_fx;
    int m_j0 = 0, m_j1 = 0;
    float m_fy = 0;
};

// src moved by f of the way from the local backing colour to the flat one. f == 0 gives src itself.
// clampTrunc16 of the sum in a form the compiler can run on several pixels at once (f is a finite
// share, so the sum is never NaN).
uint16_t shifted(uint16_t src, float f, uint16_t flat, uint16_t local)
{
    float v = float(src) + f * (float(flat) - float(local));
    v = v > 0 ? v : 0.0f;
    v = v < 65535.0f ? v : 65535.0f;
    return uint16_t(int32_t(v));
}

// shifted() on the red, green and blue of the row's pixels, four at a time, with alpha 65535: the
// same float operations in the same order, two pixels to a register, so that each pixel is stored
// whole. The answer is the number of leading pixels done; the caller does the rest.
int shiftRow(const pixeli* s, const float* f, const int32_t* bgR, const int32_t* bgG, const int32_t* bgB,
             uint16_t flatR, uint16_t flatG, uint16_t flatB, pixeli* d, int w)
{
    static_assert(sizeof(pixeli) == 8, "a pixel is four 16-bit channels");
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(65535.0f);
    const __m128 flatRv = _mm_set1_ps(float(flatR)), flatGv = _mm_set1_ps(float(flatG)),
                 flatBv = _mm_set1_ps(float(flatB));
    const __m128i bias = _mm_set1_epi32(32768), unbias = _mm_set1_epi16(int16_t(-32768));
    const __m128i opaque = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    auto shiftPair = [&](__m128i pixels, __m128 toFlat0, __m128 toFlat1, __m128 f0, __m128 f1) {
        const __m128i none = _mm_setzero_si128();
        const __m128 src0 = _mm_cvtepi32_ps(_mm_unpacklo_epi16(pixels, none));
        const __m128 src1 = _mm_cvtepi32_ps(_mm_unpackhi_epi16(pixels, none));
        __m128 v0 = _mm_add_ps(src0, _mm_mul_ps(f0, toFlat0));
        __m128 v1 = _mm_add_ps(src1, _mm_mul_ps(f1, toFlat1));
        v0 = _mm_min_ps(_mm_max_ps(v0, zero), top);
        v1 = _mm_min_ps(_mm_max_ps(v1, zero), top);
        // 0..65535 into unsigned 16 bits with the signed pack: shifted down, packed, shifted back.
        const __m128i i0 = _mm_sub_epi32(_mm_cvttps_epi32(v0), bias);
        const __m128i i1 = _mm_sub_epi32(_mm_cvttps_epi32(v1), bias);
        return _mm_or_si128(_mm_xor_si128(_mm_packs_epi32(i0, i1), unbias), opaque);
    };
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        // The four pixels' distances to the flat colour, one pixel to a register (alpha 0).
        __m128 toR = _mm_sub_ps(flatRv, _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgR + x))));
        __m128 toG = _mm_sub_ps(flatGv, _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgG + x))));
        __m128 toB = _mm_sub_ps(flatBv, _mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bgB + x))));
        __m128 toA = zero;
        _MM_TRANSPOSE4_PS(toR, toG, toB, toA);
        const __m128 fv = _mm_loadu_ps(f + x);
        const __m128 f0 = _mm_shuffle_ps(fv, fv, 0x00), f1 = _mm_shuffle_ps(fv, fv, 0x55),
                     f2 = _mm_shuffle_ps(fv, fv, 0xAA), f3 = _mm_shuffle_ps(fv, fv, 0xFF);
        const __m128i p01 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
        const __m128i p23 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x + 2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), shiftPair(p01, toR, toG, f0, f1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 2), shiftPair(p23, toB, toA, f2, f3));
    }
    return x;
}

} // namespace

struct LightingCellFlags {
    bool at[kLightingGridMax][kLightingGridMax];
    // The first row from which the pass that flagged a cell wrote its pixels flat itself: a cell
    // flagged on an earlier row is painted anyway, so its later rows skip the simulation. Rows of the
    // pass's own band only; kNotFilled where it wrote none.
    int filledFrom[kLightingGridMax][kLightingGridMax];
};

namespace {

constexpr int kNotFilled = INT32_MAX;

void clearFlags(LightingCellFlags& flags)
{
    for (int i = 0; i < kLightingGridMax; ++i) {
        for (int j = 0; j < kLightingGridMax; ++j) {
            flags.at[i][j] = false;
            flags.filledFrom[i][j] = kNotFilled;
        }
    }
}

// The columns' grid cells, as spans of columns sharing one cell: span k is columns
// [begin[k], end[k]) of cell column cell[k].
struct CellSpans {
    explicit CellSpans(const LightingGrid& G)
    {
        for (int x = 0; x < G.width; ++x) {
            const int c = cellIndex(float(x) * G.invCellW);
            if (cell.empty() || cell.back() != c) {
                cell.push_back(c);
                begin.push_back(x);
                end.push_back(x);
            }
            end.back() = x + 1;
        }
    }
    size_t size() const { return cell.size(); }
    std::vector<int> cell, begin, end;
};

} // namespace

namespace {

using CellFlags = LightingCellFlags;

// The first pass of the apply phase over rows first..last: simulated pixels into dst, flags for
// every cell holding a pixel of clearly different hue. A cell already flagged on an earlier row of
// the pass takes the flat backing colour at once, as the second pass would paint it.
void applyRows(const LightingGrid& G, int mode, int first, int last, CellFlags& flags)
{
    const Similarity similar(G.rec);
    GridColour grid(G);
    const int w = G.width;
    const CellSpans spans(G);
    // The backing's colour along the row, from the grid.
    std::vector<int32_t> bgR(static_cast<size_t>(w)), bgG(static_cast<size_t>(w)), bgB(static_cast<size_t>(w));
    std::vector<float> factor(static_cast<size_t>(w));
    const uint16_t flatR = similar.c16.r, flatG = similar.c16.g, flatB = similar.c16.b;
    const pixeli flat{flatR, flatG, flatB, 65535};
    for (int y = first; y <= last; ++y) {
        grid.row(y);
        const int gy = cellIndex(float(y) * G.invCellH);
        const pixeli* s = G.src + size_t(y) * size_t(w);
        pixeli* d = G.dst + size_t(y) * size_t(w);
        float* f = factor.data();
        for (size_t k = 0; k < spans.size(); ++k) {
            const int x0 = spans.begin[k], x1 = spans.end[k];
            bool& flagged = flags.at[spans.cell[k]][gy];
            if (flagged) {
                std::fill(d + x0, d + x1, flat);
                int& from = flags.filledFrom[spans.cell[k]][gy];
                from = std::min(from, y);
                continue;
            }
            grid.fillColumns(x0, x1, bgR.data(), bgG.data(), bgB.data());
            similar.row(s + x0, x1 - x0, f + x0);
            int different = 0;
            for (int x = x0; x < x1; ++x)
                different |= f[x] < 0.2f;
            flagged = different != 0;
            if (mode == 0) {
                const int done = x0 + shiftRow(s + x0, f + x0, bgR.data() + x0, bgG.data() + x0, bgB.data() + x0,
                                               flatR, flatG, flatB, d + x0, x1 - x0);
                for (int x = done; x < x1; ++x)
                    d[x] = {shifted(s[x].r, f[x], flatR, uint16_t(bgR[size_t(x)])),
                            shifted(s[x].g, f[x], flatG, uint16_t(bgG[size_t(x)])),
                            shifted(s[x].b, f[x], flatB, uint16_t(bgB[size_t(x)])), 65535};
            } else {
                for (int x = x0; x < x1; ++x)
                    d[x] = {uint16_t(bgR[size_t(x)]), uint16_t(bgG[size_t(x)]), uint16_t(bgB[size_t(x)]), 65535};
            }
        }
    }
}

// The second pass: every pixel of a flagged cell takes the flat backing colour (alpha stays 65535,
// as the first pass wrote it), except the rows the first pass over the same rows already wrote flat
// (filled, from that pass's flags).
void paintFlagged(const LightingGrid& G, int first, int last, const CellFlags& flags, const CellFlags& filled)
{
    const Similarity similar(G.rec);
    const int w = G.width;
    const CellSpans spans(G);
    const pixeli flat{similar.c16.r, similar.c16.g, similar.c16.b, 65535};
    for (int y = first; y <= last; ++y) {
        const int gy = cellIndex(float(y) * G.invCellH);
        pixeli* d = G.dst + size_t(y) * size_t(w);
        for (size_t k = 0; k < spans.size(); ++k) {
            const int c = spans.cell[k];
            if (flags.at[c][gy] && y < filled.filledFrom[c][gy])
                std::fill(d + spans.begin[k], d + spans.end[k], flat);
        }
    }
}

// The mean of the 3 x 3 pixels around (x, y), rows and columns clamped into the image; alpha 65535.
pixeli sampleMean(const LightingGrid& G, int x, int y)
{
    double sum[3] = {0, 0, 0};
    for (int dy = -1; dy <= 1; ++dy) {
        const int yy = std::clamp(y + dy, 0, G.height - 1);
        for (int dx = -1; dx <= 1; ++dx) {
            const int xx = std::clamp(x + dx, 0, G.width - 1);
            const pixeli& p = G.src[size_t(yy) * size_t(G.width) + size_t(xx)];
            sum[0] += p.r;
            sum[1] += p.g;
            sum[2] += p.b;
        }
    }
    return {clampTrunc16(double(truncInt(sum[0] / 9))), clampTrunc16(double(truncInt(sum[1] / 9))),
            clampTrunc16(double(truncInt(sum[2] / 9))), 65535};
}

// Fills the open cells one by one from their settled neighbours: first the cell with the most
// backing neighbours, then the one with most settled ones, then the first in scan order.
void fillOpenCells(LightingGrid& G)
{
    const int nx = G.nx, ny = G.ny;
    auto inside = [&](int i, int j) { return i >= 0 && j >= 0 && i < nx && j < ny; };
    int open = 0;
    for (int i = 0; i < nx; ++i) {
        for (int j = 0; j < ny; ++j) {
            int n = 0;
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di)
                    if ((di || dj) && inside(i + di, j + dj) && G.cell[i + di][j + dj].state == 0)
                        ++n;
            G.cell[i][j].count = n;
            open += G.cell[i][j].state == 2 ? 1 : 0;
        }
    }
    // aux = count + filled neighbours, kept up to date as cells fill.
    std::vector<int> filled(size_t(kLightingGridMax) * kLightingGridMax, 0);
    auto filledAround = [&](int i, int j) -> int& { return filled[size_t(i) * kLightingGridMax + size_t(j)]; };
    constexpr float kCorner = 0.70710677f;
    for (; open > 0; --open) {
        int bi = -1, bj = -1, bestCount = -1, bestAux = -1;
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i) {
                const LightingCell& c = G.cell[i][j];
                if (c.state != 2)
                    continue;
                const int aux = c.count + filledAround(i, j);
                if (c.count > bestCount || (c.count == bestCount && aux > bestAux)) {
                    bi = i;
                    bj = j;
                    bestCount = c.count;
                    bestAux = aux;
                }
            }
        }
        float sum[3] = {0, 0, 0}, weight = 0;
        for (int dj = -1; dj <= 1; ++dj) {
            for (int di = -1; di <= 1; ++di) {
                if ((!di && !dj) || !inside(bi + di, bj + dj) || G.cell[bi + di][bj + dj].state == 2)
                    continue;
                const float k = di && dj ? kCorner : 1.0f;
                const pixeli& c = G.cell[bi + di][bj + dj].colour;
                sum[0] += k * float(c.r);
                sum[1] += k * float(c.g);
                sum[2] += k * float(c.b);
                weight += k;
            }
        }
        LightingCell& cell = G.cell[bi][bj];
        if (weight > 0)
            cell.colour = {clampTrunc16(sum[0] / weight), clampTrunc16(sum[1] / weight), clampTrunc16(sum[2] / weight), 0};
        else
            cell.colour = {0, 0, 0, 0};   // no settled neighbour: cannot happen on a grid with a backing sample
        cell.state = 1;
        for (int dj = -1; dj <= 1; ++dj)
            for (int di = -1; di <= 1; ++di)
                if ((di || dj) && inside(bi + di, bj + dj))
                    ++filledAround(bi + di, bj + dj);
    }
}

// Pairs zorvcoef_begin with zorvcoef_finish however the grid phase ends.
struct PreparedRecord {
    fixcoef* rec;
    explicit PreparedRecord(fixcoef* r) : rec(r) { zorvcoef_begin(rec); }
    ~PreparedRecord() { zorvcoef_finish(rec); }
};

} // namespace

void setZorvantaAdjustLightingOuterGridBoundry(int pixels)
{
    gOuterGridBoundary.store(pixels < 0 ? 0 : pixels > 10 ? 10 : pixels, std::memory_order_relaxed);
}

int getZorvantaAdjustLightingOuterGridBoundry()
{
    return gOuterGridBoundary.load(std::memory_order_relaxed);
}

bool lightingPrepareKeyer(pixeli c, fixcoef* F, int inner)
{
    setcentercolor(&c, F);
    makesphereshape(inner, 0, F);
    makesphereshape(130560, 1, F);
    makesphereshape(130560, 2, F);
    pixeli* list = nullptr;
    const int n = generate_fakefg(&list, F);
    if (!list)
        return false;   // without the synthetic colours the model would not be the one asked for
    if (n > 0) {
        dnt_out(list, n, 1, F);
    } else {
        makesphereshape(32640, 1, F);
        makesphereshape(32640, 2, F);
    }
    zorvFree(list);
    remove_inconsistence(2, F);
    return true;
}

int lightingGridPhase(LightingGrid* G)
{
    std::unique_ptr<fixcoef> F(new (std::nothrow) fixcoef);
    if (!F)
        return -1;
    std::memset(static_cast<void*>(F.get()), 0, sizeof(fixcoef));
    init_KEYp(F.get());
    F->flag |= kZorvFlagNoPlate;
    const pixeli c{clampTrunc16(G->rec->center_r), clampTrunc16(G->rec->center_g), clampTrunc16(G->rec->center_b), 0};
    if (!lightingPrepareKeyer(c, F.get(), G->inner))
        return -1;
    const HistogramKeying how{false, false, true, false, false, true, 0, 0, 1.0f, 1.0f, 1, 1};
    if (histogramKey(c, G->src, G->width, G->height, F.get(), how) < 0)
        return -1;   // no working buffer: the model would not be the one asked for

    bool anyBacking = false;
    {
        PreparedRecord prepared(F.get());
        const int B = getZorvantaAdjustLightingOuterGridBoundry();
        for (int j = 0; j < G->ny; ++j) {
            int y = truncInt(float(j) * G->cellH);
            y += j == 0 ? B : 0;
            y -= j == G->ny - 1 ? B : 0;
            for (int i = 0; i < G->nx; ++i) {
                int x = truncInt(float(i) * G->cellW);
                x += i == 0 ? B : 0;
                x -= i == G->nx - 1 ? B : 0;
                pixeli s = sampleMean(*G, x, y);
                pixeli o{};
                zorvproc(&s, nullptr, &s, nullptr, nullptr, &o, 1, F.get());
                LightingCell& cell = G->cell[i][j];
                cell.colour = s;
                cell.state = float(o.a) < 19660.5f ? 0 : 2;
                anyBacking = anyBacking || cell.state == 0;
            }
        }
    }
    if (!anyBacking)
        return 0;
    fillOpenCells(*G);
    return true;
}

phase_calculateGenerateSimulatedForeground_ZorvThread::phase_calculateGenerateSimulatedForeground_ZorvThread(
    int index, int count, const LightingGrid& G, int mode, LightingCellFlags* flags)
    : ZorvThread(index, count, G.width, G.lastRow - G.firstRow + 1, true), mode(mode), grid(G), m_flags(flags)
{
    // The band's rows, counted from the rows the whole phase covers.
    grid.firstRow = G.firstRow + start;
    grid.lastRow = grid.firstRow + length - 1;
    grid.height = length;
}

void* phase_calculateGenerateSimulatedForeground_ZorvThread::run()
{
    if (length > 0)
        applyRows(grid, mode, grid.firstRow, grid.lastRow, *m_flags);
    return nullptr;
}

void lightingApplyPhase(LightingGrid* G, int mode)
{
    auto flags = std::make_unique<CellFlags>();
    clearFlags(*flags);
    applyRows(*G, mode, G->firstRow, G->lastRow, *flags);
    paintFlagged(*G, G->firstRow, G->lastRow, *flags, *flags);
}

bool lightingApplyPhaseThreaded(LightingGrid* G, int mode)
{
    const int rows = G->lastRow - G->firstRow + 1;
    const int bands = zorvRowBandCount(G->width, rows);
    if (bands <= 1) {
        lightingApplyPhase(G, mode);
        return true;
    }
    // Each band flags into its own cells; the cells are flagged over the whole image before any band
    // paints, so the bytes do not depend on where the bands split the cells. Both passes split the
    // rows alike (ZorvThread row banding), so each band paints past the rows it wrote flat itself.
    std::vector<CellFlags> bandFlags(static_cast<size_t>(bands));
    for (CellFlags& f : bandFlags)
        clearFlags(f);
    if (!runZorvStage(bands, [&](int i, int n) {
            return new phase_calculateGenerateSimulatedForeground_ZorvThread(i, n, *G, mode, &bandFlags[size_t(i)]);
        }))
        return false;
    auto flags = std::make_unique<CellFlags>();
    clearFlags(*flags);
    for (const CellFlags& f : bandFlags)
        for (int i = 0; i < kLightingGridMax; ++i)
            for (int j = 0; j < kLightingGridMax; ++j)
                flags->at[i][j] = flags->at[i][j] || f.at[i][j];
    return runZorvRows(bands, G->width, rows, [&](int band, int first, int count) {
        if (count > 0)
            paintFlagged(*G, G->firstRow + first, G->firstRow + first + count - 1, *flags, bandFlags[size_t(band)]);
    });
}

int generateAdjustLightingSimulatedFG(pixeli* src, pixeli* dst, int w, int h, fixcoef* rec, pixeli* gridOut)
{
    return doAdjustLighting(src, dst, w, h, rec->light_grid, rec->light_inner, rec, gridOut, 0);
}

int generateAdjustLightingSimulatedBG(pixeli* src, pixeli* dst, int w, int h, fixcoef* rec, pixeli* gridOut)
{
    return doAdjustLighting(src, dst, w, h, rec->light_grid, rec->light_inner, rec, gridOut, 1);
}

namespace zorv_detail {

bool lightingFloat(const pixelf* src, float srcScale, pixelf* dst, int w, int h, fixcoef* rec, int mode, float maxval)
{
    if (w <= 0 || h <= 0)
        return true;
    const size_t n = size_t(w) * size_t(h);
    ZorvScratch<pixeli> A(n), B(n);
    if (!A || !B)
        return false;
    const float in = 65535.0f / maxval;
    for (size_t i = 0; i < n; ++i) {
        A[i] = {clampTrunc16((src[i].r * srcScale) * in), clampTrunc16((src[i].g * srcScale) * in),
                clampTrunc16((src[i].b * srcScale) * in), clampTrunc16(src[i].a * in)};
    }
    if (doAdjustLighting(A.get(), B.get(), w, h, rec->light_grid, rec->light_inner, rec, nullptr, mode) != 1)
        return false;
    const float out = maxval / 65535.0f;
    for (size_t i = 0; i < n; ++i)
        dst[i] = {float(B[i].r) * out, float(B[i].g) * out, float(B[i].b) * out, float(B[i].a) * out};
    return true;
}

} // namespace zorv_detail

int generateAdjustLightingSimulatedFG_Float(pixelf* src, pixelf* dst, int w, int h, fixcoef* rec, pixeli*,
                                            float maxval)
{
    return lightingFloat(src, 1.0f, dst, w, h, rec, 0, maxval) ? 1 : -1;
}

int generateAdjustLightingSimulatedBG_Float(pixelf* src, pixelf* dst, int w, int h, fixcoef* rec, pixeli*,
                                            float maxval)
{
    return lightingFloat(src, 1.0f, dst, w, h, rec, 1, maxval) ? 1 : -1;
}

int generateDiffKeyBasedAdjustLightingSimulatedFG(pixeli* src, pixeli* plate, pixeli* dst, int w, int h,
                                                  const float backing[3])
{
    if (!src || !plate || !dst || !backing || w <= 0 || h <= 0)
        return 1;
    fixcoef centre{};
    centre.center_r = backing[0];
    centre.center_g = backing[1];
    centre.center_b = backing[2];
    const Similarity similar(&centre);
    try {
        const bool complete = runZorvRows(zorvRowBandCount(w, h), w, h, [&](int, int first, int rows) {
            std::vector<float> factor(static_cast<size_t>(w));
            for (int y = first; y < first + rows; ++y) {
                const pixeli* s = src + size_t(y) * size_t(w);
                const pixeli* p = plate + size_t(y) * size_t(w);
                pixeli* d = dst + size_t(y) * size_t(w);
                similar.row(s, w, factor.data());
                for (int x = 0; x < w; ++x) {
                    const float f = factor[size_t(x)];
                    d[x] = {shifted(s[x].r, f, similar.c16.r, p[x].r), shifted(s[x].g, f, similar.c16.g, p[x].g),
                            shifted(s[x].b, f, similar.c16.b, p[x].b), 65535};
                }
            }
        });
        return complete ? 1 : -1;
    } catch (...) {
        return -1;   // no room for a band's row of factors, or no worker
    }
}
