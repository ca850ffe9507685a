/*
 * Models sets of Lab colours as ellipsoids, each a mean with a covariance, and measures how far a
 * colour lies from one by squared Mahalanobis distance. Samples are fitted by rangeOfType, which
 * drops excluded colours, fits once, then refits without outliers. rangesOfType calls it for one
 * cluster and for several, picks a set by coverage and volume, and may enlarge the result.
 * Symmetric matrices are packed throughout as six values in the order LL, La, Lb, aa, ab, bb, and
 * points are flat triples of floats. The conversions at the top share the same colour space.
 */
#include "CKColorRange.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace ckfilter {

namespace {

constexpr size_t kMinimumPoints = 8;
constexpr size_t kCloudLimit = 2000;
constexpr unsigned kLloydRounds = 12;

// The off-diagonal terms occur twice in the full matrix, hence the factor 2. With 0.04 for LL and
// a point 5 away in L alone, the result is 0.04 * 25 = 1.
double m2With(const double center[3], const double inv[6], const double p[3])
{
    const double dL = p[0] - center[0], da = p[1] - center[1], db = p[2] - center[2];
    return inv[0] * dL * dL + inv[3] * da * da + inv[5] * db * db
        + 2 * (inv[1] * dL * da + inv[2] * dL * db + inv[4] * da * db);
}

double determinant(const double c[6])
{
    return c[0] * (c[3] * c[5] - c[4] * c[4]) - c[1] * (c[1] * c[5] - c[4] * c[2]) + c[2] * (c[1] * c[4] - c[3] * c[2]);
}

void pointAt(const CKLabPoints& points, size_t i, double out[3])
{
    out[0] = points[i * 3];
    out[1] = points[i * 3 + 1];
    out[2] = points[i * 3 + 2];
}

// Null entries are skipped, and an empty list contains nothing.
bool insideAny(const std::vector<CKColorRangeRef>& ranges, const double p[3])
{
    for (const auto& range : ranges)
        if (range && range->contains(p))
            return true;
    return false;
}

// JSON has no NaN or infinity, so those become 0. Seventeen significant digits are enough to read
// back the same double.
std::string number(double v)
{
    if (!std::isfinite(v))
        return "0";
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// Standard base64 with padding. Bytes past the end count as zero while the bits are split, and '='
// then replaces the characters that hold no data: the single byte 0x41 becomes "QQ==".
std::string base64(const void* data, size_t size)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t b0 = bytes[i], b1 = i + 1 < size ? bytes[i + 1] : 0, b2 = i + 2 < size ? bytes[i + 2] : 0;
        const uint32_t triple = (b0 << 16) | (b1 << 8) | b2;
        out += alphabet[(triple >> 18) & 63];
        out += alphabet[(triple >> 12) & 63];
        out += i + 1 < size ? alphabet[(triple >> 6) & 63] : '=';
        out += i + 2 < size ? alphabet[triple & 63] : '=';
    }
    return out;
}

} // namespace

// Undoes the sRGB transfer curve; input outside 0..1 is clamped first. An encoded 0.5 gives about
// 0.214.
double CKSRGBDecode(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
}

// Takes linear values, so encoded sRGB must go through CKSRGBDecode first. X and Z are divided by
// the D65 white point, which makes r = g = b = 1 come out as L 100 with a and b at about 0.
void CKLabFromLinearSRGB(double r, double g, double b, double lab[3])
{
    const double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
    const double Y = 0.2126729 * r + 0.7151522 * g + 0.072175 * b;
    const double Z = (0.0193339 * r + 0.119192 * g + 0.9503041 * b) / 1.08883;
    // Near black the cube root is replaced by a straight line, because its slope grows without
    // bound at 0. At t = 0 the line gives 16/116, so L is 0.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.13793103448275862; };
    const double fx = f(X), fy = f(Y), fz = f(Z);
    lab[0] = 116 * fy - 16;
    lab[1] = 500 * (fx - fy);
    lab[2] = 200 * (fy - fz);
}

// Legacy box limits are 0..1 values in linear light: they are sRGB-encoded here, then spread over
// -128..127. For example 0.133 encodes to about 0.400, which is 102.05 of 255 and gives -25.95.
double CKLabABFromLegacyUnit(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    const double e = u <= 0.0031308 ? 12.92 * u : 1.055 * std::pow(u, 0.4166666666666667) - 0.055;
    return e * 255 - 128;
}

double CKLegacyUnitFromLabAB(double x)
{
    return CKSRGBDecode(std::clamp((x + 128) / 255, 0.0, 1.0));
}

// Returns how many points were used. A null selection means all of them; otherwise a zero byte
// skips its point. When nothing is selected it returns 0 and leaves mean and cov untouched, so
// callers must test the result before using them.
size_t ck_mean_cov(const float* points, size_t count, const uint8_t* selection, double mean[3], double cov[6])
{
    size_t k = 0;
    double sum[3] = {0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        if (selection && !selection[i])
            continue;
        ++k;
        for (int j = 0; j < 3; ++j)
            sum[j] += points[i * 3 + j];
    }
    if (k == 0)
        return 0;
    const double m[3] = {sum[0] / double(k), sum[1] / double(k), sum[2] / double(k)};
    double c[6] = {0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < count; ++i) {
        if (selection && !selection[i])
            continue;
        const double d0 = points[i * 3] - m[0], d1 = points[i * 3 + 1] - m[1], d2 = points[i * 3 + 2] - m[2];
        c[0] += d0 * d0;
        c[1] += d0 * d1;
        c[2] += d0 * d2;
        c[3] += d1 * d1;
        c[4] += d1 * d2;
        c[5] += d2 * d2;
    }
    // The sample covariance divides by k - 1; a single point would divide by zero, so it uses 1
    // and gets a zero matrix for the steps below to fill.
    const double divisor = k > 1 ? double(k - 1) : 1.0;
    for (double& v : c)
        v /= divisor;
    // Regularised: no axis thinner than 0.5, and a little of the mean variance on every axis.
    c[0] = std::max(c[0], 0.25);
    c[3] = std::max(c[3], 0.25);
    c[5] = std::max(c[5], 0.25);
    // This keeps the matrix invertible even for a perfectly flat colour. There each diagonal is
    // raised from 0 to 0.25, the ridge is 0.02 * 0.75 / 3 = 0.005, and the final variance is 0.255
    // on each axis.
    const double ridge = 0.02 * (c[0] + c[3] + c[5]) / 3;
    c[0] += ridge;
    c[3] += ridge;
    c[5] += ridge;
    std::copy(m, m + 3, mean);
    std::copy(c, c + 6, cov);
    return k;
}

// Inverts by cofactors over the determinant. It returns false, with inv unwritten, when the
// determinant is not finite or practically zero. The two arrays must not overlap, since c is still
// read after inv[0] is stored.
bool ck_invert_sym3(const double c[6], double inv[6])
{
    const double det = determinant(c);
    if (!std::isfinite(det) || !(std::abs(det) > 1e-30))
        return false;
    inv[0] = (c[3] * c[5] - c[4] * c[4]) / det;
    inv[1] = -(c[1] * c[5] - c[4] * c[2]) / det;
    inv[2] = (c[1] * c[4] - c[3] * c[2]) / det;
    inv[3] = (c[0] * c[5] - c[2] * c[2]) / det;
    inv[4] = -(c[0] * c[4] - c[2] * c[1]) / det;
    inv[5] = (c[0] * c[3] - c[1] * c[1]) / det;
    return true;
}

// Fits one ellipsoid, or returns null when fewer than kMinimumPoints remain after the exclusions
// or the matrix cannot be inverted. Callers have to check for null.
CKColorRangeRef CKColorRange::rangeOfType(int64_t type, const CKLabPoints& offered,
                                          const std::vector<CKColorRangeRef>& excluding)
{
    // Floats left over after the last whole triple are ignored.
    const size_t offeredCount = offered.size() / 3;
    CKLabPoints points;
    size_t dropped = 0;
    if (excluding.empty()) {
        points.assign(offered.begin(), offered.begin() + ptrdiff_t(offeredCount * 3));
    } else {
        points.reserve(offeredCount * 3);
        for (size_t i = 0; i < offeredCount; ++i) {
            double p[3];
            pointAt(offered, i, p);
            // Colours already claimed by an excluding range must not shape this one; they are
            // counted for the contaminated share below.
            if (insideAny(excluding, p)) {
                ++dropped;
                continue;
            }
            points.insert(points.end(), offered.begin() + ptrdiff_t(i * 3), offered.begin() + ptrdiff_t(i * 3 + 3));
        }
    }
    const size_t n = points.size() / 3;
    if (n < kMinimumPoints)
        return nullptr;
    auto range = std::make_shared<CKColorRange>();
    if (!ck_mean_cov(points.data(), n, nullptr, range->m_center, range->m_cov)
        || !ck_invert_sym3(range->m_cov, range->m_inv))
        return nullptr;

    // One trimming pass: points outside the first ellipsoid are left out of a second fit, so a few
    // strays do not inflate the range.
    std::vector<uint8_t> inliers(n, 0);
    size_t s = 0;
    for (size_t i = 0; i < n; ++i) {
        double p[3];
        pointAt(points, i, p);
        if (m2With(range->m_center, range->m_inv, p) <= CKColorRangeRadius2) {
            inliers[i] = 1;
            ++s;
        }
    }
    range->m_kept = n;
    // With s equal to n the refit would repeat the first, and with fewer than kMinimumPoints it
    // would be unreliable; in both cases the first fit stands and m_kept stays n.
    if (s >= kMinimumPoints && s < n) {
        double mean[3], cov[6], inv[6];
        if (ck_mean_cov(points.data(), n, inliers.data(), mean, cov) && ck_invert_sym3(cov, inv)) {
            std::copy(mean, mean + 3, range->m_center);
            std::copy(cov, cov + 6, range->m_cov);
            std::copy(inv, inv + 6, range->m_inv);
        }
        range->m_kept = s;
    }
    // The step is rounded up so that the stored cloud never exceeds kCloudLimit points: 2000
    // points give step 1, while 2001 give step 2 and 1001 stored points. The cloud is taken from
    // before the trimming, so it includes the outliers.
    const size_t step = (n + kCloudLimit - 1) / kCloudLimit;
    for (size_t i = 0; i < n; i += step)
        range->m_cloud.insert(range->m_cloud.end(), points.begin() + ptrdiff_t(i * 3), points.begin() + ptrdiff_t(i * 3 + 3));
    range->m_type = type;
    range->m_count = n;
    // With 80 points left and 20 dropped this is 0.2. n is at least kMinimumPoints here, so the
    // divisor cannot be zero.
    range->m_contaminated = double(dropped) / double(n + dropped);
    range->m_scale = 1;
    return range;
}

// Tries 1 to K clusters, each count from scratch, and returns one set of ranges. More clusters are
// accepted only if they still cover the samples and are clearly tighter. The result is empty when
// there are too few points or no cluster could be fitted.
std::vector<CKColorRangeRef> CKColorRange::rangesOfType(int64_t type, const CKLabPoints& points, unsigned maxClusters,
                                                        double growToCover, const std::vector<CKColorRangeRef>& excluding)
{
    const size_t n = points.size() / 3;
    if (n < kMinimumPoints)
        return {};
    // A cluster needs at least 2% of the points: 20 out of 1000, but never fewer than
    // kMinimumPoints.
    const size_t minimumCluster = std::max<size_t>(kMinimumPoints, n / 50);
    const unsigned K = std::clamp(maxClusters, 1u, 8u);

    std::vector<CKColorRangeRef> accepted, best;
    bool hasAccepted = false;
    // Starting below zero lets the first fitted set become the fallback even if it covers nothing.
    double bestCoverage = -1;
    double lastVolume = std::numeric_limits<double>::infinity();

    for (unsigned k = 1; k <= K; ++k) {
        std::vector<CKColorRangeRef> candidates;
        if (k == 1) {
            if (auto range = rangeOfType(type, points, excluding))
                candidates.push_back(range);
        } else {
            // Seeding uses no random numbers, so the same samples give the same ranges on each
            // run. The centroid comes first, then repeatedly the point farthest from its nearest
            // seed.
            std::vector<std::array<double, 3>> seeds;
            {
                double mean[3] = {0, 0, 0};
                for (size_t i = 0; i < n; ++i)
                    for (int j = 0; j < 3; ++j)
                        mean[j] += points[i * 3 + j];
                seeds.push_back({mean[0] / double(n), mean[1] / double(n), mean[2] / double(n)});
            }
            auto distance2 = [&](size_t i, const std::array<double, 3>& s) {
                const double d0 = points[i * 3] - s[0], d1 = points[i * 3 + 1] - s[1], d2 = points[i * 3 + 2] - s[2];
                return d0 * d0 + d1 * d1 + d2 * d2;
            };
            while (seeds.size() < k) {
                size_t farthest = 0;
                // Starting at -1 guarantees a pick even when the points are identical. The
                // duplicate seed this produces attracts nothing, because ties go to the lower
                // index, and its empty cluster is discarded later.
                double farthestDistance = -1;
                for (size_t i = 0; i < n; ++i) {
                    double nearest = std::numeric_limits<double>::infinity();
                    for (const auto& s : seeds)
                        nearest = std::min(nearest, distance2(i, s));
                    if (nearest > farthestDistance) {
                        farthestDistance = nearest;
                        farthest = i;
                    }
                }
                seeds.push_back({points[farthest * 3], points[farthest * 3 + 1], points[farthest * 3 + 2]});
            }
            std::vector<unsigned> assignment(n, 0);
            for (unsigned round = 0; round < kLloydRounds; ++round) {
                for (size_t i = 0; i < n; ++i) {
                    unsigned nearest = 0;
                    double nearestDistance = std::numeric_limits<double>::infinity();
                    for (unsigned s = 0; s < seeds.size(); ++s) {
                        const double d = distance2(i, seeds[s]);
                        if (d < nearestDistance) {
                            nearestDistance = d;
                            nearest = s;
                        }
                    }
                    assignment[i] = nearest;
                }
                if (round + 1 == kLloydRounds)
                    break; // the last round's assignment defines the clusters
                std::vector<std::array<double, 4>> sums(seeds.size(), {0, 0, 0, 0});
                for (size_t i = 0; i < n; ++i) {
                    auto& s = sums[assignment[i]];
                    s[0] += points[i * 3];
                    s[1] += points[i * 3 + 1];
                    s[2] += points[i * 3 + 2];
                    s[3] += 1;
                }
                // A seed with no points stays where it is, which avoids dividing by zero.
                for (size_t s = 0; s < seeds.size(); ++s)
                    if (sums[s][3] > 0)
                        seeds[s] = {sums[s][0] / sums[s][3], sums[s][1] / sums[s][3], sums[s][2] / sums[s][3]};
            }
            for (unsigned s = 0; s < seeds.size(); ++s) {
                CKLabPoints cluster;
                for (size_t i = 0; i < n; ++i)
                    if (assignment[i] == s)
                        cluster.insert(cluster.end(), points.begin() + ptrdiff_t(i * 3), points.begin() + ptrdiff_t(i * 3 + 3));
                // Points of a discarded cluster still count in the coverage below, so losing many
                // of them counts against this k.
                if (cluster.size() / 3 < minimumCluster)
                    continue;
                if (auto range = rangeOfType(type, cluster, excluding))
                    candidates.push_back(range);
            }
        }
        if (candidates.empty())
            continue;
        size_t covered = 0;
        for (size_t i = 0; i < n; ++i) {
            double p[3];
            pointAt(points, i, p);
            if (insideAny(candidates, p))
                ++covered;
        }
        const double coverage = double(covered) / double(n);
        // The square root of the determinant is proportional to an ellipsoid's volume, so the sum
        // compares how tightly each set wraps the colours. Overlaps are counted twice.
        double volume = 0;
        for (const auto& range : candidates)
            volume += std::sqrt(std::max(0.0, determinant(range->m_cov)));
        // The comparison is strict, so equal coverage keeps the set with fewer clusters.
        if (coverage > bestCoverage) {
            bestCoverage = coverage;
            best = candidates;
        }
        // The first set with 95% coverage is accepted whatever its volume, as lastVolume starts at
        // infinity. If that volume is 100, a later set must stay below 80, and the next is
        // measured against the newly accepted one.
        if (coverage >= 0.95 && volume < 0.8 * lastVolume) {
            accepted = candidates;
            hasAccepted = true;
            lastVolume = volume;
        }
    }
    std::vector<CKColorRangeRef> result = hasAccepted ? accepted : best;
    if (growToCover > 0 && !result.empty()) {
        // Each point is recorded with its nearest range alone, so a range grows for its own points
        // and not for those of a neighbour.
        std::vector<std::vector<double>> recorded(result.size());
        for (size_t i = 0; i < n; ++i) {
            double p[3];
            pointAt(points, i, p);
            size_t nearest = 0;
            double nearestM2 = std::numeric_limits<double>::infinity();
            for (size_t r = 0; r < result.size(); ++r) {
                const double m2 = result[r]->mahalanobis2(p);
                if (m2 < nearestM2) {
                    nearestM2 = m2;
                    nearest = r;
                }
            }
            recorded[nearest].push_back(nearestM2);
        }
        for (size_t r = 0; r < result.size(); ++r) {
            auto& values = recorded[r];
            if (values.empty()) {
                result[r] = result[r]->rangeScaledBy(1);
                continue;
            }
            std::sort(values.begin(), values.end());
            const size_t c = values.size();
            // Picks the distance at the requested fraction of the sorted list: with 10 values and
            // 0.5 it is index 5, the sixth smallest. The minimum keeps a fraction of 1 inside the
            // list.
            const double q = values[std::min(c - 1, size_t(std::floor(double(c) * growToCover)))];
            // If q is twice CKColorRangeRadius2, the factor 2 halves the distance and puts that
            // point on the boundary. The clamp prevents shrinking and stops growth at 4, which is
            // twice the width along each axis.
            result[r] = result[r]->rangeScaledBy(std::clamp(q / CKColorRangeRadius2, 1.0, 4.0));
        }
    }
    return result;
}

// The value is squared, so compare it with a squared radius such as CKColorRangeRadius2.
double CKColorRange::mahalanobis2(const double point[3]) const
{
    return m2With(m_center, m_inv, point);
}

// Returns an enlarged copy and leaves this range alone, since other holders may share it. Factors
// below 1 act as 1. Covariance and inverse are scaled in opposite directions so that they stay
// inverses, and m_scale accumulates over repeated calls.
CKColorRangeRef CKColorRange::rangeScaledBy(double factor) const
{
    const double s = std::max(factor, 1.0);
    auto scaled = std::make_shared<CKColorRange>(*this);
    for (int i = 0; i < 6; ++i) {
        scaled->m_cov[i] = m_cov[i] * s;
        scaled->m_inv[i] = m_inv[i] / s;
    }
    scaled->m_scale = m_scale * s;
    return scaled;
}

void CKColorRange::getCovariance(double out[6]) const
{
    std::copy(m_cov, m_cov + 6, out);
}

void CKColorRange::getInverseCovariance(double out[6]) const
{
    std::copy(m_inv, m_inv + 6, out);
}

// The sigmas are standard deviations along the plain L, a and b axes, not along the ellipsoid's
// own tilted ones. For a fitted range they include the added minimum variance, so they do not fall
// below 0.5.
double CKColorRange::sigmaL() const { return std::sqrt(m_cov[0]); }
double CKColorRange::sigmaA() const { return std::sqrt(m_cov[3]); }
double CKColorRange::sigmaB() const { return std::sqrt(m_cov[5]); }

// Builds the JSON by hand. The cloud is written as base64 of the raw floats in the machine's byte
// order, 12 bytes per point. The extra text is inserted unescaped, so it must already be valid
// members such as "auto":1, without a leading comma.
std::string CKColorRange::dictionaryJson(const std::string& extra) const
{
    auto list = [](const double* v, int n) {
        std::string s = "[";
        for (int i = 0; i < n; ++i) {
            if (i)
                s += ',';
            s += number(v[i]);
        }
        s += ']';
        return s;
    };
    const double sigma[3] = {sigmaL(), sigmaA(), sigmaB()};
    std::string json = std::string("{\"type\":") + std::to_string(m_type) + ",\"center\":" + list(m_center, 3)
        + ",\"sigma\":" + list(sigma, 3) + ",\"cov\":" + list(m_cov, 6) + ",\"invcov\":" + list(m_inv, 6)
        + ",\"count\":" + std::to_string(m_count) + ",\"kept\":" + std::to_string(m_kept)
        + ",\"cloud\":{\"$data\":\"" + base64(m_cloud.data(), m_cloud.size() * sizeof(float)) + "\"}"
        + ",\"contaminated\":" + number(m_contaminated) + ",\"scale\":" + number(m_scale);
    if (!extra.empty())
        json += "," + extra;
    return json + "}";
}

} // namespace ckfilter
