#pragma once

// Colour ranges of the chroma key: ellipsoids in CIE Lab, each a centre and a covariance, fitted to
// sampled Lab points; and the colour conversions the plug-in shares.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ckfilter {

// The squared Mahalanobis radius that defines being inside a range.
inline constexpr double CKColorRangeRadius2 = 9.35;

double CKSRGBDecode(double x);
void CKLabFromLinearSRGB(double r, double g, double b, double lab[3]);
double CKLabABFromLegacyUnit(double u);
double CKLegacyUnitFromLabAB(double x);

// Lab point lists: consecutive L, a, b floats.
using CKLabPoints = std::vector<float>;

// Mean and covariance (LL, La, Lb, aa, ab, bb) of the selected points; answers their number.
size_t ck_mean_cov(const float* points, size_t count, const uint8_t* selection, double mean[3], double cov[6]);
bool ck_invert_sym3(const double cov[6], double inverse[6]);

class CKColorRange;
using CKColorRangeRef = std::shared_ptr<const CKColorRange>;

class CKColorRange
{
public:
    enum Type : int64_t { Lose = 0, Keep = 1 };

    static CKColorRangeRef rangeOfType(int64_t type, const CKLabPoints& points,
                                       const std::vector<CKColorRangeRef>& excluding);
    static std::vector<CKColorRangeRef> rangesOfType(int64_t type, const CKLabPoints& points, unsigned maxClusters,
                                                     double growToCover, const std::vector<CKColorRangeRef>& excluding);

    double mahalanobis2(const double point[3]) const;
    bool contains(const double point[3], double radius2 = CKColorRangeRadius2) const
    {
        return mahalanobis2(point) <= radius2;
    }
    CKColorRangeRef rangeScaledBy(double factor) const;

    int64_t type() const { return m_type; }
    const double* center() const { return m_center; }
    void getCovariance(double out[6]) const;
    void getInverseCovariance(double out[6]) const;
    double scale() const { return m_scale; }
    uint64_t count() const { return m_count; }
    uint64_t kept() const { return m_kept; }
    double contaminated() const { return m_contaminated; }
    const CKLabPoints& cloud() const { return m_cloud; }
    double sigmaL() const;
    double sigmaA() const;
    double sigmaB() const;

    // The dictionary form as JSON (the cloud as {"$data": base64 of its floats}); `extra` holds
    // further members ("\"kInner2\":..."), written before the closing brace.
    std::string dictionaryJson(const std::string& extra = {}) const;

private:
    int64_t m_type = Lose;
    double m_center[3] = {0, 0, 0};
    double m_cov[6] = {0, 0, 0, 0, 0, 0};
    double m_inv[6] = {0, 0, 0, 0, 0, 0};
    double m_scale = 1;
    uint64_t m_count = 0;
    uint64_t m_kept = 0;
    double m_contaminated = 0;
    CKLabPoints m_cloud;
};

} // namespace ckfilter
