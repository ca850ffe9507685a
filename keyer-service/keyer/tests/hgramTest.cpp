/*
 * Checks the histogram on small hand-made inputs: voting, smoothing, differences, scaling to a
 * fixed total, and the searches for peaks, slopes and regions. withEntries builds a histogram from
 * a list and entries reads it back up to count(), so the tests compare plain vectors even where an
 * operation changes the number of entries.
 */
#include "hgram.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

hgram withEntries(const std::vector<int>& values)
{
    hgram h(int(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        h.bins[i] = values[i];
    return h;
}

std::vector<int> entries(const hgram& h)
{
    return std::vector<int>(h.bins.begin(), h.bins.begin() + h.count());
}

} // namespace

TEST(Histogram, VotesOnlyInsideTheEntries)
{
    hgram h(4);
    for (int i : {-1, 0, 3, 4, 1000, 3})
        h.vote_entry(i);
    EXPECT_EQ(entries(h), (std::vector<int>{1, 0, 0, 2}));
}

TEST(Histogram, SmoothAndDiffFollowTheirFormulas)
{
    hgram h = withEntries({4, 8, 0, 12});
    h.smooth();   // (12+8)/4, (4+16+0)/4, (8+0+12)/4, (0+36)/4
    EXPECT_EQ(entries(h), (std::vector<int>{5, 5, 5, 9}));
    h = withEntries({-3, 4, 1});
    h.smooth();   // integer division truncates toward zero
    EXPECT_EQ(entries(h), (std::vector<int>{-1, 1, 1}));

    hgram d = withEntries({1, 4, 2, 2});
    // Each entry becomes its successor minus itself: 4 - 1, 2 - 4 and 2 - 2. The last entry has no
    // successor, so the count drops from 4 to 3.
    d.diff();
    EXPECT_EQ(entries(d), (std::vector<int>{3, -2, 0}));
}

TEST(Histogram, NormaliseScalesTo21600AndLeavesAnEmptyHistogramAlone)
{
    hgram exact = withEntries({10800, 5400, 5400});
    exact.normalize_180x120();
    EXPECT_EQ(entries(exact), (std::vector<int>{10800, 5400, 5400}));

    hgram half = withEntries({1, 3});
    // The total is 4, so each entry is multiplied by 21600 / 4 = 5400.
    half.normalize_180x120();
    EXPECT_EQ(entries(half), (std::vector<int>{5400, 16200}));

    hgram empty(5);
    empty.normalize_180x120();
    EXPECT_EQ(entries(empty), (std::vector<int>(5, 0)));
    hgram cancelling = withEntries({3, -3});
    // The entries add up to 0 although none of them is 0, so there is no total to divide by and
    // they stay as they are.
    cancelling.normalize_180x120();
    EXPECT_EQ(entries(cancelling), (std::vector<int>{3, -3}));
}

TEST(Histogram, PeakAndSlopeSearches)
{
    const hgram h = withEntries({0, 5, 5, 2, 9, 9, 1});
    EXPECT_EQ(h.search_pinnacle_from(0), 1);   // a rise, then nothing higher: a plateau's start counts
    EXPECT_EQ(h.search_pinnacle_from(3), 4);
    // Entry 6 is the last one, so no rise can follow it and the search gives -1.
    EXPECT_EQ(h.search_pinnacle_from(6), -1);

    // c(i) = b(i)/7: 0, 1, 2, 2, 0
    const hgram d = withEntries({0, 7, 14, 14, 6});
    EXPECT_EQ(d.diff_detect_forward_increase_from(0), 2);
    EXPECT_EQ(d.diff_detect_forward_increase_from(2), -1);

    // c(i): 0, -50, -60, -10, 0
    const hgram r = withEntries({0, -350, -420, -70, 0});
    EXPECT_EQ(r.diff_detect_reverse_increase_from(3), 2);
    EXPECT_EQ(r.diff_detect_reverse_increase_from(100), 2);   // held to the entries that have one above
    EXPECT_EQ(r.diff_detect_reverse_increase_from(0), -1);
}

TEST(Histogram, InfoAndRegions)
{
    const hgram h = withEntries({0, 3, 0, 7, 2, 0});
    int lo, hi, first, last;
    h.get_info(&lo, &hi, &first, &last);
    EXPECT_EQ(lo, 0);   // the smallest value starts from 0
    EXPECT_EQ(hi, 7);
    // The bounds are the outermost filled entries. The empty entry 2 between them does not end the
    // range.
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 4);

    // From the top: a region at 39..36, a gap of 10 entries, a second region at 25..20.
    std::vector<int> values(40, 0);
    for (int i = 36; i <= 39; ++i)
        values[size_t(i)] = 10;
    for (int i = 20; i <= 25; ++i)
        values[size_t(i)] = 10;
    int a = -1, b = -1, c = -1, d = -1;
    EXPECT_TRUE(withEntries(values).find(&a, &b, &c, &d, 5));
    // The search runs downwards, so c and d describe the upper region. d is 35, the first entry
    // below the region, while a is 20, the last filled entry of the lower one.
    EXPECT_EQ(c, 39);
    EXPECT_EQ(d, 35);
    EXPECT_EQ(b, 25);
    EXPECT_EQ(a, 20);

    // A dip of a few entries does not start a second region.
    std::vector<int> dip(40, 0);
    for (int i = 30; i <= 39; ++i)
        dip[size_t(i)] = i == 35 ? 0 : 10;
    // Only entry 35 is empty here, so 39 down to 30 counts as one region and the result is false.
    EXPECT_FALSE(withEntries(dip).find(&a, &b, &c, &d, 5));

    hgram reversed = withEntries({1, 2, 3});
    reversed.reverse_entry();
    EXPECT_EQ(entries(reversed), (std::vector<int>{3, 2, 1}));
}
