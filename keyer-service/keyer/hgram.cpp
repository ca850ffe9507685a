/*
 * Keeps a histogram in bins[0] to bins[binCount - 1] and works on it in place. The vector may be
 * longer than binCount, since diff lowers the count and assignment does not shrink the storage, so
 * loops are bounded by binCount and not by bins.size(). diff turns votes into signed slopes, which
 * the two diff_detect searches read.
 */
#include "hgram.h"

#include <algorithm>

hgram::hgram(int n) : bins(size_t(n > 0 ? n : 0), 0), binCount(n > 0 ? n : 0)
{
}

hgram::~hgram() = default;

hgram& hgram::operator=(const hgram& source)
{
    if (this == &source)
        return *this;
    binCount = source.binCount;
    // Storage grows but does not shrink. After a copy from a smaller histogram, old entries remain
    // past binCount and must not be read.
    if (bins.size() < size_t(binCount))
        bins.resize(size_t(binCount));
    std::copy_n(source.bins.begin(), binCount, bins.begin());
    return *this;
}

void hgram::vote_entry(int i)
{
    if (i >= 0 && i < binCount)
        ++bins[size_t(i)];
}

void hgram::smooth()
{
    const int n = binCount;
    if (n < 2)
        return;
    // The old value of the left neighbour has to be kept because bins is overwritten as the loop
    // goes. {0, 8, 0} becomes {2, 4, 2}.
    int32_t previous = bins[0];
    bins[0] = (3 * bins[0] + bins[1]) / 4;
    for (int i = 1; i < n - 1; ++i) {
        const int32_t current = bins[size_t(i)];
        bins[size_t(i)] = (previous + 2 * current + bins[size_t(i) + 1]) / 4;
        previous = current;
    }
    bins[size_t(n) - 1] = (previous + 3 * bins[size_t(n) - 1]) / 4;
}

void hgram::diff()
{
    if (binCount < 1)
        return;
    // Going upwards, entry i + 1 is still the old value when it is read. {2, 5, 1} becomes {3,
    // -4}.
    for (int i = 0; i < binCount - 1; ++i)
        bins[size_t(i)] = bins[size_t(i) + 1] - bins[size_t(i)];
    --binCount;
}

void hgram::normalize_180x120()
{
    int64_t sum = 0;
    for (int i = 0; i < binCount; ++i)
        sum += bins[size_t(i)];
    if (sum == 0)
        return;   // nothing to scale: dividing would turn every entry into a number that is not one
    const float f = 21600.0f / float(sum);
    for (int i = 0; i < binCount; ++i) {
        const float v = float(bins[size_t(i)]) * f;
        // 2147483520 is the largest float below 2^31; converting a larger one to int32_t would be
        // undefined.
        bins[size_t(i)] = v >= 2147483520.0f ? 2147483520 : v <= -2147483520.0f ? -2147483520 : int32_t(v);
    }
}

int hgram::search_pinnacle_from(int start) const
{
    for (int i = std::max(start, 1); i < binCount - 1; ++i) {
        // Strict on the left and loose on the right, so a plateau is found at its first entry: {0,
        // 5, 5, 1} gives 1.
        if (bins[size_t(i) - 1] < bins[size_t(i)] && bins[size_t(i)] >= bins[size_t(i) + 1])
            return i;
    }
    return -1;
}

int hgram::diff_detect_forward_increase_from(int start) const
{
    auto c = [this](int i) { return bins[size_t(i)] / 7; };
    for (int i = std::max(start + 1, 1); i < binCount - 1; ++i) {
        if (c(i) > 0 && c(i) > c(i - 1) && c(i) >= c(i + 1))
            return i;
    }
    return -1;
}

int hgram::diff_detect_reverse_increase_from(int start) const
{
    // The division truncates towards zero, so an entry must be -287 or lower to pass the -40 test.
    auto c = [this](int i) { return bins[size_t(i)] / 7; };
    // The test reads one entry above: start from the last entry that has one.
    for (int i = std::min(start + 1, binCount - 2); i >= 1; --i) {
        if (c(i) < -40 && c(i) < c(i + 1) && c(i) <= c(i - 1))
            return i;
    }
    return -1;
}

void hgram::get_info(int* minValue, int* maxValue, int* first, int* last) const
{
    // With no non-zero entry, first stays at binCount - 1 and last at 0.
    int lo = 0, hi = 0, f = binCount - 1, l = 0;
    for (int i = 0; i < binCount; ++i) {
        const int v = bins[size_t(i)];
        if (v == 0)
            continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        f = std::min(f, i);
        l = std::max(l, i);
    }
    *minValue = lo;
    *maxValue = hi;
    *first = f;
    *last = l;
}

// The results are written during the scan, so some may be set even when the answer is false.
bool hgram::find(int* a, int* b, int* c, int* d, int threshold) const
{
    bool seen = false, gap = false, second = false, found = false;
    for (int i = binCount - 1; i >= 0; --i) {
        if (bins[size_t(i)] > threshold) {
            if (!seen) {
                seen = true;
                *c = i;
            }
            if (gap) {
                if (!second) {
                    if (*d - i > 7 || *c - i > 20) {
                        second = true;
                        *b = i;
                    } else {
                        gap = false;   // the dip was too short: still the first region
                    }
                }
                if (second) {   // also on the second region's first entry, so a one-entry region counts
                    *a = i;
                    found = true;
                }
            } else if (*c - i > 20) {
                gap = true;
                *d = i;
            }
        } else if (seen && !gap) {
            gap = true;
            *d = i;
        }
    }
    return found;
}

void hgram::reverse_entry()
{
    std::reverse(bins.begin(), bins.begin() + binCount);
}

void hgram::report() const
{
}
