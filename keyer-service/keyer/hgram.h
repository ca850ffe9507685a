#pragma once

// The keyer's integer histogram: votes, smoothing, differences and the peak and slope searches of
// background detection and histogram keying.

#include <cstddef>
#include <cstdint>
#include <vector>

class hgram {
public:
    explicit hgram(int n);
    ~hgram();
    hgram(const hgram&) = default;
    // Copies the source's entry count and entries.
    hgram& operator=(const hgram& source);

    // Adds 1 to entry i; an index outside the entries is ignored.
    void vote_entry(int i);
    // Each entry becomes (b(i-1) + 2 b(i) + b(i+1)) / 4 of the old values; the ends weigh themselves 3.
    void smooth();
    // b(i) = b(i+1) - b(i); one entry fewer.
    void diff();
    // Scales the entries so that they sum to about 21600 (180 x 120). Entries summing to 0 stay as they are.
    void normalize_180x120();
    // The first local maximum from start (at least 1) below the last entry, or -1.
    int search_pinnacle_from(int start) const;
    // On a difference histogram, with c(i) = b(i) / 7: the first rise to a positive local maximum
    // above start, or -1.
    int diff_detect_forward_increase_from(int start) const;
    // The first local minimum below -40 from start + 1 downwards, or -1.
    int diff_detect_reverse_increase_from(int start) const;
    // Over the non-zero entries: smallest and largest value (each starting from 0), lowest and highest index.
    void get_info(int* minValue, int* maxValue, int* first, int* last) const;
    // Scans down from the top for a region above threshold and a second one below it; true when the
    // second was found (a its lowest index, b its top, c the top of the first, d where the first ended).
    bool find(int* a, int* b, int* c, int* d, int threshold) const;
    void reverse_entry();
    void report() const;

    int entry(int i) const { return bins[size_t(i)]; }
    int count() const { return binCount; }

    std::vector<int32_t> bins;
    int binCount = 0;
};
