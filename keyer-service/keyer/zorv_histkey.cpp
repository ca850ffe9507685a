#include "zorv_histkey.h"

#include "ZorvThread.h"
#include "hgram.h"
#include "zorv_autodetect.h"
#include "zorv_convert_p.h"
#include "zorv_edit.h"
#include "zorv_edit_p.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace zorv_detail;

namespace {

constexpr int kEntries = 256;
constexpr size_t kGridListLimit = 10000;   // the grid form keeps its polyhedron edits bounded

// The samples: every strideX-th column of every strideY-th row (the list form has strides 1 and 1).
struct Samples {
    pixeli* image;
    int width;
    int sx, sy;
    int nx, ny;

    size_t count() const { return size_t(nx) * size_t(ny); }
    const pixeli* row(int j) const { return image + size_t(j) * size_t(sy) * size_t(width); }
};

// The axes come from a 16-bit backing colour: each weight lies within -1.7..1.7 and the offset within
// 0..2 x 65535, so every projection of a 16-bit sample lies far inside the int range and the plain
// conversion truncates as truncInt does, in a loop the compiler can vectorise.
struct Projection {
    float along[4], across[4];

    int A(const pixeli& s) const
    {
        return int(along[0] * float(s.r) + along[1] * float(s.g) + along[2] * float(s.b) + along[3]);
    }
    int C(const pixeli& s) const
    {
        return int(across[0] * float(s.r) + across[1] * float(s.g) + across[2] * float(s.b));
    }
};

struct Range {
    int low, high;
    bool holds(int e) const { return e >= low && e <= high; }
};

// f(i, sample) for the nx samples of a row, every sx-th pixel; the stride 1 of the list form gets a
// loop of its own, which the compiler can vectorise.
template <typename F>
inline void eachInRow(const pixeli* row, int nx, int sx, F f)
{
    if (sx == 1) {
        for (int i = 0; i < nx; ++i)
            f(i, row[i]);
    } else {
        for (int i = 0; i < nx; ++i)
            f(i, row[size_t(i) * size_t(sx)]);
    }
}

// The distance entries of a row's samples, computed as the row is read (one per worker): an entry
// depends on the colour alone, and recomputing it costs less than storing one per pixel.
template <typename EntryOf>
class RowEntries {
public:
    RowEntries(const Samples& S, const EntryOf& entryOf) : m_S(S), m_entryOf(entryOf), m_e(size_t(S.nx)) {}

    const int16_t* operator()(int j)
    {
        int16_t* e = m_e.data();
        eachInRow(m_S.row(j), m_S.nx, m_S.sx, [&](int i, const pixeli& s) { e[i] = int16_t(m_entryOf(s)); });
        return e;
    }

private:
    const Samples& m_S;
    const EntryOf& m_entryOf;
    std::vector<int16_t> m_e;
};

// Widens a range by f times its width on each side; false when it collapsed.
bool widen(Range& r, float f)
{
    if (r.low > r.high || f == 0)
        return true;
    const float w = float(r.high - r.low + 1);
    r.low = truncInt(float(r.low) - w * f);
    r.high = truncInt(float(r.high) + w * f);
    return r.low <= r.high;
}

// One gathered list of samples, from the allocate/free pair.
struct Gathered {
    ZorvScratch<pixeli> list;
    size_t count = 0;     // samples in the list
    size_t matched = 0;   // samples that matched, before de-duplication or the cut
};

// The bands' distinct colours, each band's in order of first appearance and with the set of them.
struct BandColours {
    explicit BandColours(int bands) : colours(size_t(bands)), sets(size_t(bands)), kept(size_t(bands)) {}

    // Marks in kept the colours of each band that no earlier band holds, every band on a worker of
    // its own: taken band by band in order, they are the colours in order of first appearance over
    // the whole image, as one set filled band after band would keep them. The answer is the number
    // kept, or -1 when a band did not complete.
    int64_t markFirstAppearances()
    {
        const int bands = int(colours.size());
        std::vector<size_t> counts(size_t(bands), 0);
        const bool ok = runZorvRows(bands, bands, bands, [&](int, int first, int rows) {
            for (int b = first; b < first + rows; ++b) {
                const std::vector<pixeli>& mine = colours[size_t(b)];
                std::vector<uint8_t>& keep = kept[size_t(b)];
                keep.assign(mine.size(), 0);
                size_t n = 0;
                for (size_t k = 0; k < mine.size(); ++k) {
                    bool earlier = false;
                    for (int e = 0; e < b && !earlier; ++e)
                        earlier = sets[size_t(e)].contains(mine[k]);
                    keep[k] = earlier ? 0 : 1;
                    n += earlier ? 0 : 1;
                }
                counts[size_t(b)] = n;
            }
        });
        if (!ok)
            return -1;
        int64_t total = 0;
        for (size_t n : counts)
            total += int64_t(n);
        return total;
    }

    // f(colour) for every colour kept, in order.
    template <typename F>
    void eachKept(F f) const
    {
        for (size_t b = 0; b < colours.size(); ++b)
            for (size_t k = 0; k < colours[b].size(); ++k)
                if (kept[b][k])
                    f(colours[b][k]);
    }

    std::vector<std::vector<pixeli>> colours;
    std::vector<ColourSet> sets;
    std::vector<std::vector<uint8_t>> kept;
};

// The list of samples whose entry lies in range and that pass keep(), each turned into make(s).
//  - distinct: each colour once, in order of first appearance. The polyhedron edits try each
//    colour once anyway, so the record comes out the same as from the whole list.
//  - otherwise every match, or, with a limit, at most limit of them taken at an even stride.
template <typename EntryOf, typename Keep, typename Make>
bool gather(const Samples& S, const EntryOf& entryOf, Range range, bool distinct, size_t limit, bool fill,
            Keep keep, Make make, Gathered& out)
{
    const int bands = zorvRowBandCount(S.nx, S.ny);
    std::vector<size_t> matches(static_cast<size_t>(bands), 0);
    if (distinct) {
        BandColours found(bands);
        const bool ok = runZorvRows(bands, S.nx, S.ny, [&](int band, int first, int rows) {
            ColourSet seen;   // the worker's own: sets side by side would share cache lines
            std::vector<pixeli> mine;
            RowEntries<EntryOf> entries(S, entryOf);
            size_t n = 0;
            for (int j = first; j < first + rows; ++j) {
                const pixeli* row = S.row(j);
                const int16_t* e = entries(j);
                for (int i = 0; i < S.nx; ++i) {
                    const pixeli& s = row[size_t(i) * size_t(S.sx)];
                    if (!range.holds(e[i]) || !keep(s))
                        continue;
                    ++n;
                    if (fill && seen.insert(s))
                        mine.push_back(s);
                }
            }
            matches[size_t(band)] = n;
            found.colours[size_t(band)] = std::move(mine);
            found.sets[size_t(band)] = std::move(seen);
        });
        if (!ok)
            return false;
        for (size_t n : matches)
            out.matched += n;
        if (!fill || out.matched == 0)
            return true;
        const int64_t distinctCount = found.markFirstAppearances();
        if (distinctCount < 0 || !out.list.reset(size_t(distinctCount)))
            return false;
        found.eachKept([&](const pixeli& s) { out.list[out.count++] = make(s); });
        return true;
    }

    const bool counted = runZorvRows(bands, S.nx, S.ny, [&](int band, int first, int rows) {
        RowEntries<EntryOf> entries(S, entryOf);
        size_t n = 0;
        for (int j = first; j < first + rows; ++j) {
            const pixeli* row = S.row(j);
            const int16_t* e = entries(j);
            for (int i = 0; i < S.nx; ++i)
                if (range.holds(e[i]) && keep(row[size_t(i) * size_t(S.sx)]))
                    ++n;
        }
        matches[size_t(band)] = n;
    });
    if (!counted)
        return false;
    std::vector<size_t> offset(static_cast<size_t>(bands), 0);
    for (int b = 0; b < bands; ++b) {
        offset[size_t(b)] = out.matched;
        out.matched += matches[size_t(b)];
    }
    if (!fill || out.matched == 0)
        return true;
    const size_t stride = limit && out.matched > limit ? out.matched / limit : 1;
    out.count = limit && out.matched > limit ? limit : out.matched;
    if (!out.list.reset(out.count))
        return false;
    return runZorvRows(bands, S.nx, S.ny, [&](int band, int first, int rows) {
        RowEntries<EntryOf> entries(S, entryOf);
        size_t g = offset[size_t(band)];
        for (int j = first; j < first + rows; ++j) {
            const pixeli* row = S.row(j);
            const int16_t* e = entries(j);
            for (int i = 0; i < S.nx; ++i) {
                const pixeli& s = row[size_t(i) * size_t(S.sx)];
                if (!range.holds(e[i]) || !keep(s))
                    continue;
                if (g % stride == 0 && g / stride < out.count)
                    out.list[g / stride] = make(s);
                ++g;
            }
        }
    });
}

// The lowest and highest distance entry of each run of kRun samples along a row, noted while the
// histogram is counted: a later pass for the samples within a range skips the runs that hold none.
struct EntryRuns {
    static constexpr int kRun = 64;

    // false when the notes had no buffer; the pass then reads every run.
    bool reset(const Samples& S)
    {
        perRow = (S.nx + kRun - 1) / kRun;
        const size_t count = size_t(perRow) * size_t(S.ny);
        return low.reset(count) && high.reset(count);
    }
    void note(int j, const int16_t* e, int nx)
    {
        for (int r = 0; r < perRow; ++r) {
            const int i0 = r * kRun, i1 = std::min(nx, i0 + kRun);
            int16_t lo = e[i0], hi = e[i0];
            for (int i = i0 + 1; i < i1; ++i) {
                lo = std::min(lo, e[i]);
                hi = std::max(hi, e[i]);
            }
            low[size_t(j) * size_t(perRow) + size_t(r)] = lo;
            high[size_t(j) * size_t(perRow) + size_t(r)] = hi;
        }
    }
    bool mayHold(int j, int r, Range range) const
    {
        const size_t k = size_t(j) * size_t(perRow) + size_t(r);
        return high[k] >= range.low && low[k] <= range.high;
    }

    int perRow = 0;
    ZorvScratch<int16_t> low, high;
};

// The distinct form of gather for two lists of every sample, the inner range within the outer one,
// in one pass: a colour's entry depends on the colour alone, so the inner list is the outer list's
// colours whose entry lies in the inner range, in the same order, as a gather of its own would give.
template <typename EntryOf>
bool gatherDistinctNested(const Samples& S, const EntryOf& entryOf, Range outerRange, Range innerRange,
                          const EntryRuns* runs, Gathered& all, Gathered& within)
{
    const int bands = zorvRowBandCount(S.nx, S.ny);
    std::vector<size_t> matches(static_cast<size_t>(bands), 0), innerMatches(static_cast<size_t>(bands), 0);
    BandColours found(bands);
    const bool ok = runZorvRows(bands, S.nx, S.ny, [&](int band, int first, int rows) {
        ColourSet seen;   // the worker's own: sets side by side would share cache lines
        std::vector<pixeli> mine;
        RowEntries<EntryOf> entries(S, entryOf);
        size_t n = 0, m = 0;
        auto take = [&](const pixeli& s, int16_t e) {
            if (!outerRange.holds(e))
                return;
            ++n;
            m += innerRange.holds(e) ? 1 : 0;
            if (seen.insert(s))
                mine.push_back(s);
        };
        for (int j = first; j < first + rows; ++j) {
            const pixeli* row = S.row(j);
            if (!runs) {
                const int16_t* e = entries(j);
                eachInRow(row, S.nx, S.sx, [&](int i, const pixeli& s) { take(s, e[i]); });
                continue;
            }
            // The samples in order as above, less the runs that hold no entry of the range.
            for (int r = 0; r < runs->perRow; ++r) {
                if (!runs->mayHold(j, r, outerRange))
                    continue;
                const int i0 = r * EntryRuns::kRun, i1 = std::min(S.nx, i0 + EntryRuns::kRun);
                int16_t e[EntryRuns::kRun];
                for (int i = i0; i < i1; ++i)
                    e[i - i0] = int16_t(entryOf(row[size_t(i) * size_t(S.sx)]));
                for (int i = i0; i < i1; ++i)
                    take(row[size_t(i) * size_t(S.sx)], e[i - i0]);
            }
        }
        matches[size_t(band)] = n;
        found.colours[size_t(band)] = std::move(mine);
        found.sets[size_t(band)] = std::move(seen);
        innerMatches[size_t(band)] = m;
    });
    if (!ok)
        return false;
    for (int b = 0; b < bands; ++b) {
        all.matched += matches[size_t(b)];
        within.matched += innerMatches[size_t(b)];
    }
    if (all.matched == 0)
        return true;
    const int64_t distinctCount = found.markFirstAppearances();
    if (distinctCount < 0 || !all.list.reset(size_t(distinctCount)) ||
        (within.matched > 0 && !within.list.reset(size_t(distinctCount))))
        return false;
    found.eachKept([&](const pixeli& s) {
        all.list[all.count++] = s;
        if (within.matched > 0 && innerRange.holds(entryOf(s)))
            within.list[within.count++] = s;
    });
    return true;
}

} // namespace

bool dominant_channel_test(const pixeli* p, const pixeli* k, float factor)
{
    if (int(p->r) + int(p->g) + int(p->b) < 30720)
        return false;
    if (k->b > k->g && k->b > k->r)
        return float(p->b) > float(p->g) * factor && float(p->b) > float(p->r) * factor;
    if (k->g > k->b && k->g > k->r) {
        if (int(p->g) > 2 * int(p->b))
            return double(p->g) * 1.2 > double(p->r);
        return float(p->g) > float(p->b) * factor && float(p->g) > float(p->r) * factor;
    }
    return p->r > p->b && p->r > p->g;
}

void dominance_boundary_proc(const pixeli* sample, const pixeli* backing, pixeli* out, float fraction, float factor)
{
    const float dr = float(sample->r) - float(backing->r), dg = float(sample->g) - float(backing->g),
                db = float(sample->b) - float(backing->b);
    const float length = std::sqrt(dr * dr + dg * dg + db * db);
    if (length == 0) {
        // No direction to search along: the sample is its own boundary.
        out->r = sample->r;
        out->g = sample->g;
        out->b = sample->b;
        return;
    }
    const float d[3] = {dr / length, dg / length, db / length};
    const int p[3] = {sample->r, sample->g, sample->b};
    int q[3] = {p[0], p[1], p[2]};
    int s = 1, step = 32768;
    for (int k = 0; k < 15; ++k) {
        bool outside = false;
        for (int c = 0; c < 3; ++c) {
            q[c] = truncInt(float(q[c]) + float(s) * (d[c] * float(step)));
            outside = outside || q[c] < 0 || q[c] > 65535;
        }
        if (outside) {
            s = -1;
        } else {
            const pixeli at{uint16_t(q[0]), uint16_t(q[1]), uint16_t(q[2]), 0};
            s = dominant_channel_test(&at, backing, factor) ? 1 : -1;
        }
        step /= 2;
    }
    out->r = clampTrunc16(float(q[0] - p[0]) * fraction + float(p[0]));
    out->g = clampTrunc16(float(q[1] - p[1]) * fraction + float(p[1]));
    out->b = clampTrunc16(float(q[2] - p[2]) * fraction + float(p[2]));
}

namespace zorv_detail {

int histogramKey(const pixeli& backing, pixeli* image, int width, int height, fixcoef* rec,
                 const HistogramKeying& how)
{
    if (!image || width <= 0 || height <= 0)
        return 0;
    Samples S{image, width, how.grid ? std::max(how.strideX, 1) : 1, how.grid ? std::max(how.strideY, 1) : 1, 0, 0};
    S.nx = (width + S.sx - 1) / S.sx;
    S.ny = (height + S.sy - 1) / S.sy;
    const size_t n = S.count();

    Projection P;
    pix_backcolor_proc(&backing, P.along, P.across);

    // The mean direction of the samples from the backing within the chroma frame.
    const int bands = zorvRowBandCount(S.nx, S.ny);
    std::vector<int64_t> sumA(static_cast<size_t>(bands), 0), sumC(static_cast<size_t>(bands), 0);
    if (!runZorvRows(bands, S.nx, S.ny, [&](int band, int first, int rows) {
            int64_t a = 0, c = 0;
            for (int j = first; j < first + rows; ++j) {
                eachInRow(S.row(j), S.nx, S.sx, [&](int, const pixeli& s) {
                    a += P.A(s);
                    c += P.C(s);
                });
            }
            sumA[size_t(band)] = a;
            sumC[size_t(band)] = c;
        }))
        return -1;
    int64_t totalA = 0, totalC = 0;
    for (int b = 0; b < bands; ++b) {
        totalA += sumA[size_t(b)];
        totalC += sumC[size_t(b)];
    }
    const int mA = truncInt(double(totalA) / double(n)), mC = truncInt(double(totalC) / double(n));
    const double L = std::sqrt(double(mA) * mA + double(mC) * mC);
    float dA = 1, dC = 0;
    if (std::fabs(L) >= 9268) {
        dA = float(mA / L);
        dC = float(mC / L);
    }

    // Each sample's distance entry, and the histogram of them. |dA|, |dC| <= 1 keep the projection
    // inside the int range (see Projection).
    auto entryOf = [&](const pixeli& s) { return distanceEntry(int(dA * float(P.A(s)) + dC * float(P.C(s)))); };
    std::vector<std::vector<int64_t>> votes(static_cast<size_t>(bands), std::vector<int64_t>(kEntries, 0));
    // The distinct lists of the foreground are gathered in one pass over the samples, which can skip
    // the runs noted to lie outside the foreground's range.
    const bool distinct = !how.grid && !(rec->flag & (kZorvFlagRT | kZorvFlagRTPlus));
    EntryRuns runs;
    const bool noteRuns = how.dentOuter && how.dentMid && distinct && runs.reset(S);
    if (!runZorvRows(bands, S.nx, S.ny, [&](int band, int first, int rows) {
            // Neighbouring samples count into four tables in turn: a run of one entry (a backing is
            // one) would otherwise wait on each increment before the next. A band holds fewer than
            // 2^31 samples, so no count overflows.
            uint32_t counts[4][kEntries] = {};
            RowEntries<decltype(entryOf)> entries(S, entryOf);
            for (int j = first; j < first + rows; ++j) {
                const int16_t* e = entries(j);
                if (noteRuns)
                    runs.note(j, e, S.nx);
                int i = 0;
                for (; i + 4 <= S.nx; i += 4)
                    for (int k = 0; k < 4; ++k)
                        if (uint16_t(e[i + k]) < kEntries)
                            ++counts[k][e[i + k]];
                for (; i < S.nx; ++i)
                    if (uint16_t(e[i]) < kEntries)
                        ++counts[0][e[i]];
            }
            std::vector<int64_t>& v = votes[size_t(band)];
            for (int d = 0; d < kEntries; ++d)
                v[size_t(d)] = int64_t(counts[0][d]) + counts[1][d] + counts[2][d] + counts[3][d];
        }))
        return -1;
    hgram histogram(kEntries);
    for (int d = 0; d < kEntries; ++d) {
        int64_t total = 0;
        for (const auto& v : votes)
            total += v[size_t(d)];
        histogram.bins[size_t(d)] = int32_t(total > INT32_MAX ? INT32_MAX : total);
    }
    histogram.normalize_180x120();

    const int G = distanceEntry(truncInt(dA * float(truncInt(P.along[3]))));   // where a neutral grey falls
    const int M = 132 - (132 - G) / 2;
    for (int k = 0; k < 4; ++k)
        histogram.smooth();
    int minValue, maxValue, F, last;
    histogram.get_info(&minValue, &maxValue, &F, &last);
    hgram slope(kEntries);
    slope = histogram;
    slope.diff();

    auto orElse = [](int found, int fallback) { return found == -1 ? fallback : found; };
    Range back{orElse(slope.diff_detect_forward_increase_from(M), M), 131};
    Range fore{orElse(slope.diff_detect_forward_increase_from(F), F), orElse(slope.diff_detect_reverse_increase_from(M), M)};

    bool useBacking = how.useBacking;
    bool dentOuter = how.dentOuter;                                     // grid: the one foreground flag
    bool growTransition = how.grid ? how.dentOuter : how.growTransition;
    auto foregroundInUse = [&] { return dentOuter || growTransition; };

    if (useBacking && !widen(back, how.f1))
        useBacking = false;
    if (foregroundInUse() && !widen(fore, how.f2))
        dentOuter = growTransition = false;
    if (useBacking && dentOuter && fore.high >= back.low)
        dentOuter = growTransition = false;   // the foreground reaches into the backing

    // Gather every list before the first edit, so that a buffer that cannot be had changes nothing.
    const size_t limit = how.grid ? kGridListLimit : 0;
    auto any = [](const pixeli&) { return true; };
    auto same = [](const pixeli& s) { return s; };
    Gathered mid, outer, transition;
    Range foreLowered = fore;
    foreLowered.high = std::min(fore.high, G);
    if (dentOuter && how.dentMid && distinct) {
        if (!gatherDistinctNested(S, entryOf, fore, foreLowered, noteRuns ? &runs : nullptr, mid, outer))
            return -1;
    } else {
        if (dentOuter && how.dentMid && !gather(S, entryOf, fore, distinct, limit, true, any, same, mid))
            return -1;
        if (foregroundInUse() && !gather(S, entryOf, foreLowered, distinct, limit, dentOuter, any, same, outer))
            return -1;
    }
    if (growTransition) {
        const Range between{foreLowered.high, (M + G) / 2};
        const float f3 = how.f3, f4 = how.f4;
        auto dominated = [&](const pixeli& s) { return dominant_channel_test(&s, &backing, f4); };
        auto boundary = [&](const pixeli& s) {
            pixeli o = s;
            dominance_boundary_proc(&s, &backing, &o, f3, f4);
            return o;
        };
        if (!gather(S, entryOf, between, distinct, limit, true, dominated, boundary, transition))
            return -1;
    }

    bool used = false;
    if (useBacking && !how.noInnerGrowth) {
        EachSampleEdit grow(AreaEdit::JutIn, 0, rec);
        RowEntries<decltype(entryOf)> entries(S, entryOf);
        for (int j = 0; j < S.ny; ++j) {
            const pixeli* row = S.row(j);
            const int16_t* e = entries(j);
            for (int i = 0; i < S.nx; ++i)
                if (back.holds(e[i]))
                    grow.edit(row[size_t(i) * size_t(S.sx)]);
        }
        used = grow.count() > 0;
    }
    // The distinct lists hold each colour once, so their edits can test the samples on the workers.
    auto dent = [&](AreaEdit edit, Gathered& list) {
        if (distinct)
            areaEditOfDistinctColours(edit, list.list.get(), int(list.count), rec);
        else
            areaEdit(edit, list.list.get(), int(list.count), 1, rec);
        remove_inconsistence(2, rec);
    };
    if (mid.count > 0)
        dent(AreaEdit::DntMid, mid);
    if (outer.count > 0)
        dent(AreaEdit::DntOut, outer);
    if (transition.count > 0) {
        jut_out(transition.list.get(), int(transition.count), 1, rec);
        remove_inconsistence(2, rec);
    }
    return used || mid.matched > 0 || outer.matched > 0 || transition.matched > 0 ? 1 : 0;
}

} // namespace zorv_detail

int histogram_proc(pixeli backing, pixeli* samples, int width, int height, fixcoef* rec, bool useBacking,
                   bool dentOuter, bool growTransition, bool noInnerGrowth, bool dentMid, float f1, float f2,
                   float f3, float f4)
{
    const HistogramKeying how{false, useBacking, dentOuter, growTransition, noInnerGrowth, dentMid,
                              f1,    f2,         f3,        f4,             1,             1};
    return histogramKey(backing, samples, width, height, rec, how) == 1 ? 1 : 0;
}

int histogram_proc(pixeli backing, pixeli* image, int width, int height, fixcoef* rec, bool useBacking,
                   bool useForeground, float f1, float f2, bool noInnerGrowth, bool dentMid, int strideX,
                   int strideY, float f3, float f4)
{
    const HistogramKeying how{true, useBacking, useForeground, useForeground, noInnerGrowth, dentMid,
                              f1,   f2,         f3,            f4,            strideX,       strideY};
    return histogramKey(backing, image, width, height, rec, how) == 1 ? 1 : 0;
}
