#include "zorv_cluster.h"

#include "ZorvThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

uint8_t clamp8(int v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

YUVVal toYUV(int r, int g, int b)
{
    return {clamp8((19595 * r + 38470 * g + 7471 * b) >> 16),
            clamp8(((32768 * b - 11059 * r - 21709 * g) >> 16) + 128),
            clamp8(((32768 * r - 27439 * g - 5329 * b) >> 16) + 128)};
}

RGBVal toRGB(int y, int u, int v)
{
    RGBVal c{};
    c.r = clamp8(((y << 16) + 91881 * v - 11760768) >> 16);
    c.g = clamp8(((y << 16) - 22554 * u - 46802 * v + 8877568) >> 16);
    c.b = clamp8(((y << 16) + 116130 * u - 14864640) >> 16);
    return c;
}

int distance(const ColorNode& a, int y, int u, int v)
{
    return std::abs(int(a.y) - y) + std::abs(int(a.u) - u) + std::abs(int(a.v) - v);
}

int distance(const ColorNode& a, const ColorNode& b)
{
    return distance(a, b.y, b.u, b.v);
}

// Merges b's colour and count into a; the caller relabels b's pixels.
void mergeInto(ColorNode& a, const ColorNode& b)
{
    const int64_t nA = a.count, nB = b.count, n = nA + nB;
    if (n != 0) {
        a.y = clamp8(int((int64_t(a.y) * nA + int64_t(b.y) * nB + n / 2) / n));
        a.u = clamp8(int((int64_t(a.u) * nA + int64_t(b.u) * nB + n / 2) / n));
        a.v = clamp8(int((int64_t(a.v) * nA + int64_t(b.v) * nB + n / 2) / n));
    }
    a.count = int32_t(n);
}

bool byCount(const ColorNode& a, const ColorNode& b)
{
    return comparebyNodesCount(&a, &b) < 0;
}

// The merges of one step, recorded as label -> label and resolved once for the whole step instead
// of rewriting the label map at every merge.
class LabelTable {
public:
    void merge(uint32_t from, uint32_t into)
    {
        const size_t need = size_t(std::max(from, into)) + 1;
        if (m_parent.size() < need) {
            const size_t old = m_parent.size();
            m_parent.resize(need);
            for (size_t i = old; i < need; ++i)
                m_parent[i] = uint32_t(i);
        }
        m_parent[from] = into;
    }

    // Each label's final cluster (labels past the table stay as they are); the table is emptied.
    std::vector<uint32_t> roots()
    {
        std::vector<uint32_t> root(m_parent.size());
        for (size_t i = 0; i < m_parent.size(); ++i) {
            uint32_t l = uint32_t(i);
            // A cluster merged away is never a target again, so chains end; the bound keeps a
            // caller's odd table from looping.
            for (size_t steps = 0; m_parent[l] != l && steps < m_parent.size(); ++steps)
                l = m_parent[l];
            root[i] = l;
        }
        m_parent.clear();
        return root;
    }

private:
    std::vector<uint32_t> m_parent;
};

// Where the labels of the label map have gone through the merges of several steps, so that the
// map is read through it instead of being rewritten after every step; it is rewritten once, when
// its caller wants the final labels.
class MergedLabels {
public:
    void take(LabelTable& table)
    {
        const std::vector<uint32_t> root = table.roots();
        const size_t n = std::max(m_to.size(), root.size());
        const size_t old = m_to.size();
        m_to.resize(n);
        for (size_t l = old; l < n; ++l)
            m_to[l] = uint32_t(l);
        for (uint32_t& to : m_to)
            if (to < root.size())
                to = root[to];
    }
    uint32_t operator()(int32_t label) const
    {
        const uint32_t l = uint32_t(label);
        return l < m_to.size() ? m_to[l] : l;
    }
    size_t size() const { return m_to.size(); }
    void apply(int32_t* labels, size_t count) const
    {
        if (m_to.empty())
            return;
        for (size_t i = 0; i < count; ++i)
            labels[i] = int32_t((*this)(labels[i]));
    }

private:
    std::vector<uint32_t> m_to;
};

// The channel (0 red, 1 green, 2 blue) that exceeds both others by more than 20, or -1.
int dominantChannel(const RGBVal& c)
{
    const int v[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; ++k)
        if (v[k] - v[(k + 1) % 3] > 20 && v[k] - v[(k + 2) % 3] > 20)
            return k;
    return -1;
}

// The node of each used chromatic cell: a table over every cell when the photo has more pixels than
// there are cells and the table stays within 8.6 MB (up to 5 luminance bits), else a hash table of
// the cells in use (finer cells would take up to 67 MB of table for a few thousand used ones).
class CellIndex {
public:
    CellIndex(int luminanceBits, size_t pixels)
        : m_dense(luminanceBits <= 5 && ((size_t(1) << luminanceBits) + 1) * 65536 <= pixels)
    {
        if (m_dense) {
            const size_t cells = ((size_t(1) << luminanceBits) + 1) * 65536;
            if (!m_table.reset(cells))
                throw std::bad_alloc();
            std::memset(m_table.get(), 0, cells * sizeof(uint32_t));
        } else {
            m_keys.assign(1024, kEmpty);
            m_values.assign(1024, 0);
        }
    }

    // The slot holding node index + 1 for the cell (0 while unused).
    uint32_t& operator[](uint32_t key)
    {
        if (m_dense)
            return m_table[key];
        if ((m_used + 1) * 2 > m_keys.size())
            grow();
        size_t i = slotOf(key);
        if (m_keys[i] == kEmpty) {
            m_keys[i] = key;
            ++m_used;
        }
        return m_values[i];
    }

private:
    static constexpr uint32_t kEmpty = 0xffffffffu;

    size_t slotOf(uint32_t key) const
    {
        const size_t mask = m_keys.size() - 1;
        size_t i = size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (m_keys[i] != kEmpty && m_keys[i] != key)
            i = (i + 1) & mask;
        return i;
    }

    void grow()
    {
        std::vector<uint32_t> keys(m_keys.size() * 2, kEmpty), values(m_keys.size() * 2, 0);
        keys.swap(m_keys);
        values.swap(m_values);
        for (size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] == kEmpty)
                continue;
            const size_t i = slotOf(keys[k]);
            m_keys[i] = keys[k];
            m_values[i] = values[k];
        }
    }

    bool m_dense;
    ZorvScratch<uint32_t> m_table;
    std::vector<uint32_t> m_keys, m_values;
    size_t m_used = 0;
};

// Slots for the labels of some clusters, so that one pass over the label map serves all of them.
class LabelSlots {
public:
    // labels are final clusters; the map's labels are read through merged.
    LabelSlots(const std::vector<uint32_t>& labels, const MergedLabels& merged)
    {
        uint32_t top = 0;
        for (uint32_t l : labels)
            top = std::max(top, l);
        std::vector<int> slotOfFinal(size_t(top) + 1, -1);
        for (uint32_t l : labels)
            if (slotOfFinal[l] < 0)
                slotOfFinal[l] = m_count++;
        m_slot.assign(std::max(slotOfFinal.size(), merged.size()), -1);
        for (size_t l = 0; l < m_slot.size(); ++l) {
            const uint32_t final = merged(int32_t(l));
            m_slot[l] = final < slotOfFinal.size() ? slotOfFinal[final] : -1;
        }
        m_final = std::move(slotOfFinal);
    }
    // The slot of a label of the map.
    int of(int32_t label) const
    {
        return label >= 0 && size_t(label) < m_slot.size() ? m_slot[size_t(label)] : -1;
    }
    // The slot of a final cluster.
    int ofCluster(uint32_t label) const { return label < m_final.size() ? m_final[label] : -1; }
    int count() const { return m_count; }

private:
    std::vector<int> m_slot, m_final;
    int m_count = 0;
};

// Ranks foreground clusters: far from the centre, spread out, grey and small clusters rank behind.
// The map's labels are read through merged.
void scoreClusters(ColorNode* clusters, int m, int reference, const int32_t* labels, const MergedLabels& merged,
                   int width, int height)
{
    std::vector<uint32_t> scored;
    for (int i = 0; i < m; ++i) {
        if (reference - clusters[i].count > 100)
            clusters[i].score = 1000000;
        else
            scored.push_back(clusters[i].label);
    }
    if (scored.empty())
        return;
    const LabelSlots slots(scored, merged);
    struct Stats {
        int64_t fromCentre = 0, fromMiddle = 0;
        int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
        int64_t nearest = INT64_MAX;
        int mx = 0, my = 0;
    };
    const size_t count = size_t(slots.count());
    std::vector<Stats> stats(count);
    const int cx = width / 2, cy = height / 2;
    // The distance sums come from each cluster's pixel counts per column and per row when those fit
    // in a few megabytes, which spares a pass over the label map; otherwise from the pixels.
    const bool projected = count * (size_t(width) + size_t(height)) <= (size_t(1) << 22);
    std::vector<int32_t> columns(projected ? count * size_t(width) : 0), rows(projected ? count * size_t(height) : 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int k = slots.of(labels[size_t(y) * size_t(width) + size_t(x)]);
            if (k < 0)
                continue;
            Stats& s = stats[size_t(k)];
            if (projected) {
                ++columns[size_t(k) * size_t(width) + size_t(x)];
                ++rows[size_t(k) * size_t(height) + size_t(y)];
            } else {
                s.fromCentre += std::abs(x - cx) + std::abs(y - cy);
            }
            s.x0 = std::min(s.x0, x);
            s.y0 = std::min(s.y0, y);
            s.x1 = std::max(s.x1, x);
            s.y1 = std::max(s.y1, y);
        }
    }
    // The middle pixel: nearest to the box centre, the first in row order on a tie (doubled
    // coordinates keep the half-pixel centre exact).
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int k = slots.of(labels[size_t(y) * size_t(width) + size_t(x)]);
            if (k < 0)
                continue;
            Stats& s = stats[size_t(k)];
            const int64_t d = std::abs(2 * int64_t(x) - (s.x0 + s.x1)) + std::abs(2 * int64_t(y) - (s.y0 + s.y1));
            if (d < s.nearest) {
                s.nearest = d;
                s.mx = x;
                s.my = y;
            }
        }
    }
    if (projected) {
        for (size_t k = 0; k < count; ++k) {
            Stats& s = stats[k];
            const int32_t* column = &columns[k * size_t(width)];
            const int32_t* row = &rows[k * size_t(height)];
            for (int x = 0; x < width; ++x) {
                s.fromCentre += int64_t(column[x]) * std::abs(x - cx);
                s.fromMiddle += int64_t(column[x]) * std::abs(x - s.mx);
            }
            for (int y = 0; y < height; ++y) {
                s.fromCentre += int64_t(row[y]) * std::abs(y - cy);
                s.fromMiddle += int64_t(row[y]) * std::abs(y - s.my);
            }
        }
    } else {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int k = slots.of(labels[size_t(y) * size_t(width) + size_t(x)]);
                if (k < 0)
                    continue;
                Stats& s = stats[size_t(k)];
                s.fromMiddle += std::abs(x - s.mx) + std::abs(y - s.my);
            }
        }
    }
    // An image narrower than 4 pixels weighs the count by 1 instead of dividing by zero.
    const int countDivisor = std::max(width / 4, 1);
    for (int i = 0; i < m; ++i) {
        ColorNode& c = clusters[i];
        if (reference - c.count > 100)
            continue;
        const Stats& s = stats[size_t(slots.ofCluster(c.label))];
        const int64_t n = std::max<int64_t>(c.count, 1);
        int64_t g = s.fromCentre / n;
        if (g <= 5)
            g = 1000000;
        const int64_t w = s.fromMiddle / n;
        const int saturation = std::abs(int(c.u) - 127) + std::abs(int(c.v) - 127) + std::abs(int(c.v) - int(c.u));
        const double score = 0.8 * double(g) + 0.5 * double(w) - double(saturation) * double(width / 200) -
                             double(c.count / countDivisor);
        c.score = int32_t(std::clamp(score, -2147483520.0, 2147483520.0));
    }
}

// The 8-bit pixels the detection reads: packed blue, green, red bytes.
struct PackedBgr {
    const uint8_t* bytes;
    int r(size_t i) const { return bytes[3 * i + 2]; }
    int g(size_t i) const { return bytes[3 * i + 1]; }
    int b(size_t i) const { return bytes[3 * i]; }
};

// 16-bit pixels read as the 8-bit ones they give, each channel shifted right by shift and cut to
// 8 bits, without a converted copy of the photo.
struct ShiftedPixels {
    const pixeli* pixels;
    int shift;
    int r(size_t i) const { return uint8_t(pixels[i].r >> shift); }
    int g(size_t i) const { return uint8_t(pixels[i].g >> shift); }
    int b(size_t i) const { return uint8_t(pixels[i].b >> shift); }
};

// What the first pass gathers of each colour node: its pixels' channel sums and count, and the label
// those pixels carry in the label map.
struct NodeTally {
    int64_t r = 0, g = 0, b = 0;
    int32_t count = 0;
    uint32_t label = 0;
};

// The mean colour, pixel count and label of each cluster of both lists. A cluster's pixels are those
// of the nodes whose label ends in it, so the nodes' sums give its sums without another pass over
// the pixels.
void clusterResults(const std::vector<NodeTally>& tallies, const MergedLabels& merged, const ColorNode* first,
                    int nFirst, RGBVal* firstResults, const ColorNode* second, int nSecond, RGBVal* secondResults)
{
    nFirst = std::max(nFirst, 0);
    nSecond = std::max(nSecond, 0);
    if (nFirst + nSecond == 0)
        return;
    std::vector<uint32_t> wanted;
    for (int i = 0; i < nFirst; ++i)
        wanted.push_back(first[i].label);
    for (int i = 0; i < nSecond; ++i)
        wanted.push_back(second[i].label);
    const LabelSlots slots(wanted, merged);
    struct Sums {
        int64_t r = 0, g = 0, b = 0, count = 0;
    };
    std::vector<Sums> sums(size_t(slots.count()));
    for (const NodeTally& t : tallies) {
        const int k = slots.of(int32_t(t.label));
        if (k < 0)
            continue;
        Sums& s = sums[size_t(k)];
        s.b += t.b;
        s.g += t.g;
        s.r += t.r;
        s.count += t.count;
    }
    auto fill = [&](const ColorNode* clusters, int n, RGBVal* results) {
        for (int i = 0; i < n; ++i) {
            const Sums& s = sums[size_t(slots.ofCluster(clusters[i].label))];
            const int64_t d = std::max<int64_t>(s.count, 1);
            results[i] = {clamp8(int(s.r / d)), clamp8(int(s.g / d)), clamp8(int(s.b / d)), int32_t(s.count),
                          clusters[i].label};
        }
    };
    fill(first, nFirst, firstResults);
    fill(second, nSecond, secondResults);
}

} // namespace

int comparebyNodesCount(const ColorNode* a, const ColorNode* b)
{
    return b->count - a->count;
}

int comparebyNodesPlacement(const ColorNode* a, const ColorNode* b)
{
    return a->score - b->score;
}

void RGB2YUV444(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int length)
{
    for (int i = 0; i < length / 3; ++i) {
        const YUVVal c = toYUV(rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i]);
        y[i] = c.y;
        u[i] = c.u;
        v[i] = c.v;
    }
}

bool CheckColorIsEqual(const ColorNode* node, YUVVal background, RGBVal backgroundRGB, int)
{
    if (!node->chromatic)
        return false;
    if (std::abs(int(node->u) - int(background.u)) < 20 && std::abs(int(node->v) - int(background.v)) < 20)
        return true;
    const int k = dominantChannel(backgroundRGB);
    return k >= 0 && k == dominantChannel(toRGB(node->y, node->u, node->v));
}

int FoundBkColor(ColorNode* clusters, const ColorNode* nodes, int count, int distanceLimit, int tolerance)
{
    if (count <= 0)
        return 0;
    clusters[0] = nodes[0];
    int k = 1;
    for (int i = 1; i < count; ++i) {
        if (nodes[i].count < 30)
            break;
        int best = 0, bestDistance = distance(clusters[0], nodes[i]);
        for (int j = 1; j < k; ++j) {
            const int d = distance(clusters[j], nodes[i]);
            if (d < bestDistance) {
                best = j;
                bestDistance = d;
            }
        }
        if (bestDistance < distanceLimit) {
            clusters[best].spread += bestDistance;
            mergeInto(clusters[best], nodes[i]);
        } else {
            clusters[k++] = nodes[i];
        }
    }
    // Clusters of one chroma and near luminance become one; start over after every pass that merged.
    int i = 0;
    while (i < k) {
        bool removed = false;
        for (int j = 0; j < k;) {
            if (j == i) {
                ++j;
                continue;
            }
            const int uv = std::abs(int(clusters[i].u) - int(clusters[j].u)) +
                           std::abs(int(clusters[i].v) - int(clusters[j].v));
            if (uv < distanceLimit && std::abs(int(clusters[i].y) - int(clusters[j].y)) < tolerance) {
                clusters[i].spread += uv;
                mergeInto(clusters[i], clusters[j]);
                std::copy(clusters + j + 1, clusters + k, clusters + j);
                --k;
                if (j < i)
                    --i;
                removed = true;
            } else {
                ++j;
            }
        }
        i = removed ? 0 : i + 1;
    }
    std::sort(clusters, clusters + k, byCount);
    if (!clusters[0].chromatic) {
        // With no chromatic cluster at all the largest one stays the background.
        for (int j = 1; j < k; ++j) {
            if (clusters[j].chromatic) {
                clusters[0] = clusters[j];
                break;
            }
        }
    }
    return k;
}

namespace {

// FoundBkColorN with the merges added to merged instead of rewriting the label map.
void foundBkColorN(YUVVal background, ColorNode* bgList, const ColorNode* nodes, int nodeCount, int nB,
                   ColorNode* rest, int* restCount, MergedLabels& merged)
{
    const RGBVal backgroundRGB = toRGB(background.y, background.u, background.v);
    std::vector<ColorNode> candidates;
    int nRest = 0;
    for (int i = 0; i < nodeCount; ++i) {
        if (nodes[i].label == bgList[0].label)
            continue;
        if (CheckColorIsEqual(&nodes[i], background, backgroundRGB, 0))
            candidates.push_back(nodes[i]);
        else
            rest[nRest++] = nodes[i];
    }
    *restCount = nRest;
    if (nB <= 1)
        return;

    std::sort(candidates.begin(), candidates.end(), byCount);
    LabelTable table;
    while (int(candidates.size()) > nB - 1) {
        const ColorNode last = candidates.back();
        size_t target = 0;
        if (distance(last, candidates[0]) >= 3 || last.chromatic != candidates[0].chromatic) {
            int best = -1, bestDistance = 0;
            for (size_t j = 1; j + 1 < candidates.size(); ++j) {
                if (candidates[j].chromatic != last.chromatic)
                    continue;
                const int d = distance(last, candidates[j]);
                if (best < 0 || d < bestDistance) {
                    best = int(j);
                    bestDistance = d;
                }
                if (d < 3)
                    break;
            }
            if (best >= 0)
                target = size_t(best);
        }
        mergeInto(candidates[target], last);
        table.merge(last.label, candidates[target].label);
        candidates.pop_back();
    }
    merged.take(table);
    for (int k = 1; k < nB; ++k) {
        // Fewer candidates than places: the last one repeats, or the background itself when there is none.
        bgList[k] = candidates.empty() ? bgList[0] : candidates[std::min(size_t(k - 1), candidates.size() - 1)];
    }
    std::sort(bgList, bgList + nB, byCount);
}

// FoundFgColorN reading the label map through merged and adding its merges to it.
void foundFgColorN(ColorNode* rest, int n, ColorNode* fgList, int nF, const int32_t* labels, MergedLabels& merged,
                   int width, int height, int distanceLimit)
{
    if (nF <= 0)
        return;
    std::sort(rest, rest + std::max(n, 0), byCount);
    if (n <= nF) {
        for (int i = 0; i < nF; ++i)
            fgList[i] = n > 0 ? rest[std::min(i, n - 1)] : ColorNode{};
        return;
    }
    LabelTable table;
    int merges = 0;
    bool done = false;
    while (!done) {
        int mergedInPass = 0;
        for (int j = 0; j < n && !done; ++j) {
            int t = j;
            while (t < n && rest[t].count == 0)
                ++t;
            if (t == n)
                break;
            for (int k = 0; k < n && !done; ++k) {
                if (k == t || rest[k].count == 0 || distance(rest[t], rest[k]) >= distanceLimit)
                    continue;
                mergeInto(rest[t], rest[k]);
                table.merge(rest[k].label, rest[t].label);
                rest[k].count = 0;
                ++merges;
                ++mergedInPass;
                done = n - merges == nF;
            }
        }
        if (mergedInPass == 0)
            done = true;
    }
    merged.take(table);
    std::sort(rest, rest + n, byCount);
    const int m = n - merges;
    scoreClusters(rest, m, rest[nF - 1].count, labels, merged, width, height);
    std::sort(rest, rest + m, [](const ColorNode& a, const ColorNode& b) { return comparebyNodesPlacement(&a, &b) < 0; });
    std::copy(rest, rest + nF, fgList);
}

} // namespace

void FoundBkColorN(YUVVal background, ColorNode* bgList, const ColorNode* nodes, int nodeCount, int nB,
                   int32_t* labels, ColorNode* rest, int* restCount, int width, int height, int)
{
    MergedLabels merged;
    foundBkColorN(background, bgList, nodes, nodeCount, nB, rest, restCount, merged);
    merged.apply(labels, size_t(width) * size_t(height));
}

void FoundFgColorN(ColorNode* rest, int n, ColorNode* fgList, const ColorNode*, int nF, int32_t* labels, int width,
                   int height, int distanceLimit)
{
    MergedLabels merged;
    foundFgColorN(rest, n, fgList, nF, labels, merged, width, height, distanceLimit);
    merged.apply(labels, size_t(width) * size_t(height));
}

namespace {

template <typename Source>
int makeDetection(const Source& src, int width, int height, uint8_t* outImage, int32_t* labels,
                  const RGBVal* bgColour, RGBVal* bgResults, RGBVal* fgResults, int nB, int nF, int mergeDistance,
                  int luminanceBits, int fgMergeDistance, bool finalLabels)
{
    const int c = luminanceBits < 1 || luminanceBits > 8 ? 1 : luminanceBits;
    const int s = 8 - c;
    const int half = s > 0 ? 1 << (s - 1) : 0;
    const size_t pixels = size_t(width) * size_t(height);

    // Count the colours: chromatic cells by (yq, u, v) and grey levels by y, each labelled in order
    // of first appearance.
    CellIndex cells(c, pixels);
    uint32_t greyNode[256] = {};
    std::vector<ColorNode> nodes;
    std::vector<NodeTally> tallies;   // per node, in the order nodes are made
    std::vector<uint32_t> cellOf;   // per node: its cell, or 0x80000000 | grey entry
    uint32_t nextGrey = kClusterLabelGrey, nextChromatic = kClusterLabelChromatic;
    for (size_t i = 0; i < pixels; ++i) {
        const int r = src.r(i), g = src.g(i), b = src.b(i);
        const YUVVal p = toYUV(r, g, b);
        uint32_t* slot;
        uint32_t key;
        if (p.y >= 249 || p.y <= 6 || (std::abs(int(p.u) - 127) <= 2 && std::abs(int(p.v) - 127) <= 2)) {
            const int entry = p.y >= 249 ? 255 : p.y <= 6 ? 0 : p.y;
            slot = &greyNode[entry];
            key = 0x80000000u | uint32_t(entry);
            if (*slot == 0) {
                ColorNode node{};
                // Grey levels sit 3 below their entry; black and white at 0 and 255.
                node.y = uint8_t(entry == 0 || entry == 255 ? entry : entry - 3);
                node.u = node.v = 127;
                node.label = entry == 0 ? kClusterLabelBlack : entry == 255 ? kClusterLabelWhite : nextGrey++;
                nodes.push_back(node);
                tallies.push_back({0, 0, 0, 0, node.label});
                cellOf.push_back(key);
                *slot = uint32_t(nodes.size());
            }
        } else {
            const uint32_t yq = uint32_t(p.y + half) >> s;
            key = (yq << 16) | (uint32_t(p.u) << 8) | p.v;
            slot = &cells[key];
            if (*slot == 0) {
                ColorNode node{};
                node.y = uint8_t(std::min<uint32_t>(yq << s, 255));   // the top level would wrap to 0
                node.u = p.u;
                node.v = p.v;
                node.label = nextChromatic++;
                node.chromatic = 1;
                nodes.push_back(node);
                tallies.push_back({0, 0, 0, 0, node.label});
                cellOf.push_back(key);
                *slot = uint32_t(nodes.size());
            }
        }
        NodeTally& t = tallies[*slot - 1];
        t.r += r;
        t.g += g;
        t.b += b;
        ++t.count;
        labels[i] = int32_t(t.label);
    }
    for (size_t k = 0; k < nodes.size(); ++k)
        nodes[k].count = tallies[k].count;
    // Node order: chromatic cells by (yq, u, v), then the grey entries by y.
    {
        std::vector<size_t> order(nodes.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const bool greyA = cellOf[a] & 0x80000000u, greyB = cellOf[b] & 0x80000000u;
            if (greyA != greyB)
                return greyB;
            return (cellOf[a] & 0x7fffffffu) < (cellOf[b] & 0x7fffffffu);
        });
        std::vector<ColorNode> ordered;
        ordered.reserve(nodes.size());
        for (size_t i : order)
            ordered.push_back(nodes[i]);
        nodes.swap(ordered);
    }
    std::sort(nodes.begin(), nodes.end(), byCount);
    const int n = int(nodes.size());

    YUVVal background;
    if (bgColour) {
        background = toYUV(bgColour->r, bgColour->g, bgColour->b);
    } else {
        std::vector<ColorNode> clusters(nodes.size());
        FoundBkColor(clusters.data(), nodes.data(), n, mergeDistance, s > 0 ? 256 / s : 256);
        background = {clusters[0].y, clusters[0].u, clusters[0].v};
        if (nB == 1 && nF == 0) {
            const RGBVal rgb = toRGB(background.y, background.u, background.v);
            bgResults[0].r = rgb.r;
            bgResults[0].g = rgb.g;
            bgResults[0].b = rgb.b;
            return 1;
        }
    }

    int bgNode = 0;
    const int d0 = distance(nodes[0], background.y, background.u, background.v);
    for (int j = 1; j < n; ++j) {
        if (distance(nodes[size_t(j)], background.y, background.u, background.v) < d0) {
            bgNode = j;
            break;
        }
    }
    LabelTable table;
    ColorNode& bg = nodes[size_t(bgNode)];
    for (int j = 0; j < n; ++j) {
        ColorNode& other = nodes[size_t(j)];
        if (j == bgNode || other.count == -1 || distance(bg, other) >= mergeDistance)
            continue;
        mergeInto(bg, other);
        table.merge(other.label, bg.label);
        other.count = -1;
    }
    // The map is read through the merges from here on and rewritten once at the end, if at all.
    MergedLabels merged;
    merged.take(table);

    // Without background colours asked for, the background is still found so that it stays out of
    // the foreground colours.
    const int bgPlaces = std::max(nB, 1);
    std::vector<ColorNode> bgList(static_cast<size_t>(bgPlaces));
    bgList[0] = bg;
    std::sort(nodes.begin(), nodes.end(), byCount);
    int remaining = 0;
    while (remaining < n && nodes[size_t(remaining)].count != -1)
        ++remaining;
    std::vector<ColorNode> rest(size_t(std::max(remaining, 1)));
    int restCount = 0;
    foundBkColorN(background, bgList.data(), nodes.data(), remaining, bgPlaces, rest.data(), &restCount, merged);
    std::vector<ColorNode> fgList(size_t(std::max(nF, 0)));
    if (nF > 0)
        foundFgColorN(rest.data(), restCount, fgList.data(), nF, labels, merged, width, height, fgMergeDistance);

    clusterResults(tallies, merged, bgList.data(), nB, bgResults, fgList.data(), nF, fgResults);

    if (outImage) {
        const uint32_t keep = bgList[0].label;
        for (size_t i = 0; i < pixels; ++i) {
            if (merged(labels[i]) == keep) {
                outImage[3 * i] = uint8_t(src.b(i));
                outImage[3 * i + 1] = uint8_t(src.g(i));
                outImage[3 * i + 2] = uint8_t(src.r(i));
            } else {
                outImage[3 * i] = outImage[3 * i + 1] = outImage[3 * i + 2] = 255;
            }
        }
    }
    if (finalLabels)
        merged.apply(labels, pixels);
    return 1;
}

} // namespace

int MakeDetection(const uint8_t* src, int width, int height, uint8_t* outImage, int32_t* labels,
                  const RGBVal* bgColour, RGBVal* bgResults, RGBVal* fgResults, int nB, int nF, int mergeDistance,
                  int luminanceBits, int fgMergeDistance)
{
    return makeDetection(PackedBgr{src}, width, height, outImage, labels, bgColour, bgResults, fgResults, nB, nF,
                         mergeDistance, luminanceBits, fgMergeDistance, true);
}

namespace {

int analyze(pixeli* image, int width, int height, int nB, int nF, pixeli* bgOut, pixeli* fgOut)
{
    if ((nB <= 0 && nF <= 0) || width <= 0 || height <= 0 || !image || (nB > 0 && !bgOut) || (nF > 0 && !fgOut))
        return -1;
    nB = std::max(nB, 0);
    nF = std::max(nF, 0);
    const size_t pixels = size_t(width) * size_t(height);
    try {
        ZorvScratch<int32_t> labels(pixels);
        if (!labels)
            return -1;
        bool wide = false;
        for (size_t i = 0; i < pixels && !wide; ++i)
            wide = image[i].r > 255 || image[i].g > 255 || image[i].b > 255;
        const int shift = wide ? 8 : 0;
        std::vector<RGBVal> bg(static_cast<size_t>(nB)), fg(static_cast<size_t>(nF));
        makeDetection(ShiftedPixels{image, shift}, width, height, nullptr, labels.get(), nullptr, bg.data(), fg.data(),
                      nB, nF, 40, 3, 10, false);
        auto result = [shift](const RGBVal& c) {
            return pixeli{uint16_t(c.r << shift), uint16_t(c.g << shift), uint16_t(c.b << shift), 0};
        };
        for (int i = 0; i < nB; ++i)
            bgOut[i] = result(bg[size_t(i)]);
        for (int i = 0; i < nF; ++i)
            fgOut[i] = result(fg[size_t(i)]);
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

} // namespace

int zorv_analyze(pixeli* image, int width, int height, int nB, int nF, pixeli* bgOut, pixeli* fgOut)
{
    return analyze(image, width, height, nB, nF, bgOut, fgOut);
}

int zorv_analyze_guide(pixeli* image, pixeli* guide, int width, int height, int nB, int nF, pixeli* bgOut,
                       pixeli* fgOut)
{
    if (!guide || nB <= 0)
        return -1;
    return analyze(image, width, height, nB, nF, bgOut, fgOut);
}
