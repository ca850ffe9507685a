#include "zorv_autodetect.h"

#include "ZorvThread.h"
#include "hgram.h"
#include "zorv_angle_p.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr float kInvSqrt6 = 0.408248290f;   // 1/sqrt(6)
constexpr float kInvSqrt2 = 0.707106781f;   // 1/sqrt(2)
constexpr uint8_t kUnsaturated = 255;       // hue entry of a pixel too grey to vote
constexpr int kAutodetectEntries = 256;
constexpr int kSearchFrom = 24;             // greens and blues lie between entries 24 and 100
constexpr int kSearchTo = 100;
constexpr int kMaxPeaks = 20;

// Per hue entry: how many pixels voted and the sums of their chroma coordinates (as the integers
// -2r + g + b and b - g) and of their colours. Integer sums are exact whatever the band split, and
// do not stall the way 32-bit float sums do over a 24-megapixel photo.
struct EntrySums {
    int64_t count = 0;
    int64_t a = 0, v = 0;
    int64_t r = 0, g = 0, b = 0;

    void add(const EntrySums& o)
    {
        count += o.count;
        a += o.a;
        v += o.v;
        r += o.r;
        g += o.g;
        b += o.b;
    }
};

using BandSums = std::array<EntrySums, kAutodetectEntries>;

struct Peak {
    int entry;
    float share;
    float saturation;
    float tightness;
    float meanA, meanV;
};

// The window of entries within 3 of a peak, limited to the histogram.
int windowLow(int p)
{
    return p - 3 < 0 ? 0 : p - 3;
}
int windowHigh(int p)
{
    return p + 3 > kAutodetectEntries - 1 ? kAutodetectEntries - 1 : p + 3;
}

EntrySums windowSums(const BandSums& sums, int p)
{
    EntrySums total;
    for (int e = windowLow(p); e <= windowHigh(p); ++e)
        total.add(sums[size_t(e)]);
    return total;
}

// The hue entry (0..127) of a saturated chroma (a, v): the turn from the direction of v, on 128
// entries. The quick arc tangent decides where the angle lies clearly inside an entry; near an
// entry's edge (or the turn's start) the library's atan2 does, so the entry is the library's.
int hueEntry(float a, float v)
{
    // The quick angle is off by at most kAtan2NearError; the sums and quotient below add a few
    // float roundings. Eight times the error in radians, 20.4 times that in entries, is far beyond.
    constexpr float kNearTurnStart = 8 * zorv_detail::kAtan2NearError;
    constexpr float kNearEdge = kNearTurnStart * 128.0f / 6.2832f;
    float t = zorv_detail::atan2Near(a, v) + 1.5708f;
    if (std::fabs(t) > kNearTurnStart) {
        if (t < 0)
            t += 6.2832f;
        const float u = t / 6.2832f * 128.0f;
        const float within = u - float(int(u));
        if (within > kNearEdge && within < 1 - kNearEdge)
            return int(u);
    }
    t = std::atan2(a, v) + 1.5708f;
    if (t < 0)
        t += 6.2832f;
    return int(t / 6.2832f * 128.0f);
}

bool rejected(const pixeli& c, int kind, const int* lowest, const int* highest)
{
    if (kind == 1 && c.b > c.g)
        return true;
    if (kind == 2 && c.g > c.b)
        return true;
    const int rgb[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k) {
        if (lowest && rgb[k] < lowest[k])
            return true;
        if (highest && rgb[k] > highest[k])
            return true;
    }
    return false;
}

} // namespace

void pix_backcolor_proc(const pixeli* colour, float along[4], float across[4])
{
    const float r = float(colour->r) / 65535.0f, g = float(colour->g) / 65535.0f, b = float(colour->b) / 65535.0f;
    const float e = (-2 * r + g + b) * kInvSqrt6, f = (b - g) * kInvSqrt2;
    const float c = std::sqrt(e * e + f * f);
    float p = 0, q = 1;
    if (std::fabs(c) >= 1e-5f) {
        p = -e / c;
        q = -f / c;
    }
    // U = (-2, 1, 1)/sqrt(6), V = (0, -1, 1)/sqrt(2) over red, green, blue.
    const float U[3] = {-2 * kInvSqrt6, kInvSqrt6, kInvSqrt6};
    const float V[3] = {0, -kInvSqrt2, kInvSqrt2};
    for (int k = 0; k < 3; ++k) {
        along[k] = p * U[k] + q * V[k];
        across[k] = q * U[k] - p * V[k];
    }
    along[3] = c * 65535.0f;
    across[3] = 0;
}

int autodetection_bgcolor_common(pixeli* image, int width, int height, pixeli* out, const int* lowest,
                                 const int* highest, int kind)
{
    if (!image || !out || width <= 0 || height <= 0)
        return -1;
    const size_t n = size_t(width) * size_t(height);
    ZorvScratch<uint8_t> hue(n);
    if (!hue)
        return -1;

    // One pass: each pixel's hue entry (or none) and the per-entry sums, band by band.
    const int bands = zorvRowBandCount(width, height);
    std::vector<BandSums> bandSums(static_cast<size_t>(bands));
    const bool complete = runZorvRows(bands, width, height, [&](int band, int first, int rows) {
        BandSums& sums = bandSums[size_t(band)];
        const size_t begin = size_t(first) * size_t(width), end = begin + size_t(rows) * size_t(width);
        for (size_t i = begin; i < end; ++i) {
            const pixeli& p = image[i];
            const int ai = -2 * int(p.r) + int(p.g) + int(p.b), vi = int(p.b) - int(p.g);
            const float a = float(ai) * kInvSqrt6, v = float(vi) * kInvSqrt2;
            if (!(std::sqrt(a * a + v * v) > 3000.0f)) {
                hue[i] = kUnsaturated;
                continue;
            }
            const int e = hueEntry(a, v);
            hue[i] = uint8_t(e);
            EntrySums& s = sums[size_t(e)];
            ++s.count;
            s.a += ai;
            s.v += vi;
            s.r += p.r;
            s.g += p.g;
            s.b += p.b;
        }
    });
    if (!complete)
        return -1;
    BandSums sums{};
    for (const BandSums& b : bandSums)
        for (int e = 0; e < kAutodetectEntries; ++e)
            sums[size_t(e)].add(b[size_t(e)]);

    hgram histogram(kAutodetectEntries);
    for (int e = 0; e < kAutodetectEntries; ++e)
        histogram.bins[size_t(e)] = int32_t(sums[size_t(e)].count > INT32_MAX ? INT32_MAX : sums[size_t(e)].count);
    for (int k = 0; k < 4; ++k)
        histogram.smooth();

    std::vector<Peak> peaks;
    int start = kSearchFrom;
    for (int k = 0; k < kMaxPeaks; ++k) {
        const int p = histogram.search_pinnacle_from(start);
        if (p == -1 || p > kSearchTo)
            break;
        const EntrySums w = windowSums(sums, p);
        Peak peak{p, float(double(w.count) / double(n)), 0, 0, 0, 0};
        if (w.count > 0) {
            peak.meanA = float(double(w.a) / double(w.count)) * kInvSqrt6;
            peak.meanV = float(double(w.v) / double(w.count)) * kInvSqrt2;
            peak.saturation = std::sqrt(peak.meanA * peak.meanA + peak.meanV * peak.meanV) / 65535.0f;
        }
        peaks.push_back(peak);
        start = p + 1;
    }

    // Tightness, for the peaks that can be chosen: the mean distance of their pixels' chroma from
    // its mean. One more pass covers all of them.
    std::vector<int> candidates;
    for (size_t k = 0; k < peaks.size(); ++k)
        if (peaks[k].share > 0.05f)
            candidates.push_back(int(k));
    if (!candidates.empty()) {
        std::array<std::vector<int>, kAutodetectEntries> peaksAt;
        for (int k : candidates)
            for (int e = windowLow(peaks[size_t(k)].entry); e <= windowHigh(peaks[size_t(k)].entry); ++e)
                peaksAt[size_t(e)].push_back(k);
        std::vector<std::vector<double>> distance(static_cast<size_t>(bands), std::vector<double>(peaks.size(), 0.0));
        const bool measured = runZorvRows(bands, width, height, [&](int band, int first, int rows) {
            std::vector<double>& sum = distance[size_t(band)];
            const size_t begin = size_t(first) * size_t(width), end = begin + size_t(rows) * size_t(width);
            for (size_t i = begin; i < end; ++i) {
                if (hue[i] == kUnsaturated || peaksAt[hue[i]].empty())
                    continue;
                const pixeli& p = image[i];
                const float a = float(-2 * int(p.r) + int(p.g) + int(p.b)) * kInvSqrt6;
                const float v = float(int(p.b) - int(p.g)) * kInvSqrt2;
                for (int k : peaksAt[hue[i]]) {
                    const float da = a - peaks[size_t(k)].meanA, dv = v - peaks[size_t(k)].meanV;
                    sum[size_t(k)] += std::sqrt(double(da) * da + double(dv) * dv);
                }
            }
        });
        if (!measured)
            return -1;
        for (int k : candidates) {
            double total = 0;
            for (const std::vector<double>& d : distance)
                total += d[size_t(k)];
            const double count = double(windowSums(sums, peaks[size_t(k)].entry).count);
            peaks[size_t(k)].tightness = float((65535.0 - total / count) / 65535.0);
        }
    }

    for (;;) {
        int chosen = -1;
        float best = 0;
        for (int k : candidates) {
            const Peak& peak = peaks[size_t(k)];
            if (!(peak.share > 0.05f))
                continue;
            const float score = peak.share * peak.tightness * peak.saturation;
            if (score > best) {
                best = score;
                chosen = k;
            }
        }
        if (chosen < 0)
            return -1;
        const EntrySums w = windowSums(sums, peaks[size_t(chosen)].entry);
        const double count = double(w.count);
        out->r = uint16_t(double(w.r) / count);
        out->g = uint16_t(double(w.g) / count);
        out->b = uint16_t(double(w.b) / count);
        if (!rejected(*out, kind, lowest, highest))
            return 1;
        peaks[size_t(chosen)].share = 0;
    }
}

int autodetection_bgcolor(pixeli* image, int width, int height, pixeli* out, const int* lowest, const int* highest)
{
    return autodetection_bgcolor_common(image, width, height, out, lowest, highest, 0);
}

int autodetection_bgcolor_green(pixeli* image, int width, int height, pixeli* out, const int* lowest,
                                const int* highest)
{
    return autodetection_bgcolor_common(image, width, height, out, lowest, highest, 1);
}

int autodetection_bgcolor_blue(pixeli* image, int width, int height, pixeli* out, const int* lowest,
                               const int* highest)
{
    return autodetection_bgcolor_common(image, width, height, out, lowest, highest, 2);
}
