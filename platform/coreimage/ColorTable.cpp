#include "ColorTable.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <list>
#include <utility>

namespace {

constexpr int kN = ColorTable::kPoints;
constexpr int kCells = kN - 1;
// Floats between neighbouring entries along each channel.
constexpr int kStepB = 4;
constexpr int kStepG = kN * kStepB;
constexpr int kStepR = kN * kStepG;
constexpr int kRun = 256; // colours per call of the chain
// The largest bend at a cell's corners that the cell may have: linear interpolation across a kink
// is off by at most the smaller bend at the ends of the edge it crosses, across a smooth curve by
// an eighth of the bend.
constexpr float kBendBound = 4 * ColorTable::kBound;
// Byte values per cell along a channel, at most; and exact blocks a table makes at most (about 6 MB).
constexpr int kSpan = 255 / kCells + 2;
constexpr int kMaxBlocks = 512;

std::atomic<int> g_built{0};

// Where each byte value falls on the lattice: the offset of the cell's first entry along one
// channel and the fraction of the way to the next.
struct Axis
{
    std::array<int, 256> cell{};
    std::array<float, 256> fraction{};
    std::array<int, 256> offset{}; // from the cell's first byte value
    std::array<int, kCells> first{}; // each cell's first byte value and how many it has
    std::array<int, kCells> count{};
};

const Axis& axis()
{
    static const Axis table = [] {
        Axis made;
        for (int v = 0; v < 256; ++v) {
            const double x = double(v) * kCells / 255.0;
            const int cell = std::min(int(x), kCells - 1);
            made.cell[size_t(v)] = cell;
            made.fraction[size_t(v)] = float(x - cell);
            if (made.count[size_t(cell)]++ == 0)
                made.first[size_t(cell)] = v;
            made.offset[size_t(v)] = v - made.first[size_t(cell)];
        }
        return made;
    }();
    return table;
}

// The tetrahedron of the cell that holds the point: from the cell's first corner towards its
// opposite one, the channel with the largest fraction first.
inline __m128 tetrahedral(const float* first, float fr, float fg, float fb)
{
    float f1 = fr, f2 = fg, f3 = fb;
    int o1 = kStepR, o2 = kStepG, o3 = kStepB;
    if (f1 < f2) {
        std::swap(f1, f2);
        std::swap(o1, o2);
    }
    if (f2 < f3) {
        std::swap(f2, f3);
        std::swap(o2, o3);
    }
    if (f1 < f2) {
        std::swap(f1, f2);
        std::swap(o1, o2);
    }
    const float* p1 = first + o1;
    const float* p2 = p1 + o2;
    const __m128 c0 = _mm_loadu_ps(first), c1 = _mm_loadu_ps(p1), c2 = _mm_loadu_ps(p2), c3 = _mm_loadu_ps(p2 + o3);
    __m128 v = _mm_add_ps(c0, _mm_mul_ps(_mm_sub_ps(c1, c0), _mm_set1_ps(f1)));
    v = _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(c2, c1), _mm_set1_ps(f2)));
    return _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(c3, c2), _mm_set1_ps(f3)));
}

// Colour times alpha, alpha kept.
inline __m128 premultiplied(__m128 v)
{
    const __m128 alpha = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    const __m128 colour = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    const __m128 factor = _mm_or_ps(_mm_and_ps(colour, alpha), _mm_andnot_ps(colour, _mm_set1_ps(1.0f)));
    return _mm_mul_ps(v, factor);
}

} // namespace

ColorTable::ColorTable(Chain chain) : m_chain(std::move(chain)) {}

std::shared_ptr<const ColorTable> ColorTable::shared(const QByteArray& key, Chain chain)
{
    // Most recently asked for first. A table dropped here lives on in the images that hold it.
    // Never destroyed: renders may still run on worker threads while the process exits.
    static auto* mutex = new std::mutex;
    static auto* keptTables = new std::list<std::pair<QByteArray, std::shared_ptr<const ColorTable>>>;
    auto& kept = *keptTables;
    std::lock_guard lock(*mutex);
    for (auto it = kept.begin(); it != kept.end(); ++it)
        if (it->first == key) {
            kept.splice(kept.begin(), kept, it);
            return kept.front().second;
        }
    kept.emplace_front(key, std::make_shared<const ColorTable>(std::move(chain)));
    if (kept.size() > size_t(kKept))
        kept.pop_back();
    return kept.front().second;
}

int ColorTable::builtCount()
{
    return g_built.load(std::memory_order_relaxed);
}

void ColorTable::share(Phase& phase, int parts, const std::function<void(int)>& part) const
{
    for (int i; (i = phase.next.fetch_add(1)) < parts;) {
        part(i);
        if (phase.done.fetch_add(1) + 1 == parts) {
            std::lock_guard lock(m_mutex);
            m_finished.notify_all();
        }
    }
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [&] { return phase.done.load() == parts; });
}

bool ColorTable::ready() const
{
    if (!m_ready.load(std::memory_order_acquire)) {
        std::call_once(m_allocated, [this] {
            m_entries.resize(size_t(kN) * kN * kN * 4);
            m_sliceWorst.assign(size_t(kCells), 0.0f);
            m_exactCells.assign(size_t(kCells) * kCells * kCells, 0);
            m_bends.assign(size_t(kN) * kN * kN, 0.0f);
        });
        share(m_fill, kN, [this](int red) { fillSlice(red); });
        share(m_bend, kN, [this](int red) { bendSlice(red); });
        share(m_check, kCells, [this](int red) { checkSlice(red); });
        std::lock_guard lock(m_mutex);
        if (!m_ready.load(std::memory_order_relaxed)) {
            m_worst = *std::max_element(m_sliceWorst.begin(), m_sliceWorst.end());
            m_exactCount = int(std::count(m_exactCells.begin(), m_exactCells.end(), 1));
            m_usable = m_exactCount < kCells * kCells * kCells;
            m_blockOf.assign(m_exactCells.size(), -1);
            for (int cell = 0, next = 0; cell < int(m_exactCells.size()); ++cell)
                if (m_exactCells[size_t(cell)])
                    m_blockOf[size_t(cell)] = next++;
            m_blocks = std::make_unique<ExactBlock[]>(size_t(m_exactCount));
            g_built.fetch_add(1, std::memory_order_relaxed);
            m_ready.store(true, std::memory_order_release);
        }
    }
    return m_usable;
}

void ColorTable::fillSlice(int red) const
{
    alignas(16) float planes[4][kRun];
    const CIImage::ColorPlanes run{planes[0], planes[1], planes[2], planes[3], 0};
    constexpr int kColours = kN * kN;
    for (int start = 0; start < kColours; start += kRun) {
        const int count = std::min(kRun, kColours - start);
        for (int i = 0; i < kRun; ++i) {
            const int at = std::min(start + i, kColours - 1);
            planes[0][i] = float(red) / kCells;
            planes[1][i] = float(at / kN) / kCells;
            planes[2][i] = float(at % kN) / kCells;
            planes[3][i] = 1.0f;
        }
        CIImage::ColorPlanes part = run;
        part.count = (count + 3) & ~3;
        m_chain(part);
        float* entry = m_entries.data() + (size_t(red) * kColours + size_t(start)) * 4;
        for (int i = 0; i < count; ++i, entry += 4) {
            entry[0] = planes[0][i];
            entry[1] = planes[1][i];
            entry[2] = planes[2][i];
            entry[3] = planes[3][i];
        }
    }
}

void ColorTable::exact(const float* rgb, float* out, int count) const
{
    alignas(16) float planes[4][kRun];
    for (int start = 0; start < count; start += kRun) {
        const int n = std::min(kRun, count - start);
        for (int i = 0; i < kRun; ++i) {
            const float* c = rgb + size_t(std::min(start + i, count - 1)) * 3;
            planes[0][i] = c[0];
            planes[1][i] = c[1];
            planes[2][i] = c[2];
            planes[3][i] = 1.0f;
        }
        m_chain({planes[0], planes[1], planes[2], planes[3], (n + 3) & ~3});
        for (int i = 0; i < n; ++i) {
            const __m128 v = _mm_setr_ps(planes[0][i], planes[1][i], planes[2][i], planes[3][i]);
            _mm_storeu_ps(out + size_t(start + i) * 4, premultiplied(v));
        }
    }
}

void ColorTable::interpolate(int r, int g, int b, float fr, float fg, float fb, float* out) const
{
    const float* first = m_entries.data() + size_t(r) * kStepR + size_t(g) * kStepG + size_t(b) * kStepB;
    _mm_storeu_ps(out, premultiplied(tetrahedral(first, fr, fg, fb)));
}

void ColorTable::bendSlice(int red) const
{
    // The second difference of the entries along each channel and along the grey diagonal, the
    // largest component: how far the chain bends at each lattice point. A kink inside a cell (a
    // colour held to [0, 1], a switch between two curves) shows at the cell's corners, however
    // small the part of the cell beyond it.
    const float* e = m_entries.data();
    const int steps[4] = {kStepR, kStepG, kStepB, kStepR + kStepG + kStepB};
    for (int g = 0; g < kN; ++g)
        for (int b = 0; b < kN; ++b) {
            const int at[3] = {red, g, b};
            const float* centre = e + red * kStepR + g * kStepG + b * kStepB;
            __m128 bend = _mm_setzero_ps();
            for (int d = 0; d < 4; ++d) {
                const bool inside = d < 3 ? at[d] > 0 && at[d] < kCells
                                          : std::min({red, g, b}) > 0 && std::max({red, g, b}) < kCells;
                if (!inside)
                    continue;
                const __m128 c = _mm_loadu_ps(centre);
                const __m128 second = _mm_sub_ps(_mm_add_ps(_mm_loadu_ps(centre - steps[d]), _mm_loadu_ps(centre + steps[d])), _mm_add_ps(c, c));
                bend = _mm_max_ps(bend, _mm_max_ps(second, _mm_sub_ps(_mm_setzero_ps(), second)));
            }
            bend = _mm_max_ps(bend, _mm_shuffle_ps(bend, bend, _MM_SHUFFLE(2, 3, 0, 1)));
            bend = _mm_max_ps(bend, _mm_shuffle_ps(bend, bend, _MM_SHUFFLE(1, 0, 3, 2)));
            m_bends[(size_t(red) * kN + size_t(g)) * kN + size_t(b)] = _mm_cvtss_f32(bend);
        }
}

void ColorTable::checkSlice(int red) const
{
    // Cells bending too much are refused first; each other cell is checked at one point inside it,
    // off the diagonal that all six tetrahedra share, its fractions ordered differently from cell
    // to cell so that each tetrahedron is checked.
    static constexpr float kPoint[6][3] = {{0.25f, 0.5f, 0.75f}, {0.25f, 0.75f, 0.5f}, {0.5f, 0.25f, 0.75f},
                                           {0.5f, 0.75f, 0.25f}, {0.75f, 0.25f, 0.5f}, {0.75f, 0.5f, 0.25f}};
    constexpr int kSlice = kCells * kCells;
    std::vector<int> checked;
    checked.reserve(kSlice);
    for (int cell = 0; cell < kSlice; ++cell) {
        const int g = cell / kCells, b = cell % kCells;
        float bend = 0;
        for (int corner = 0; corner < 8; ++corner)
            bend = std::max(bend, m_bends[(size_t(red + (corner >> 2)) * kN + size_t(g + ((corner >> 1) & 1))) * kN
                                          + size_t(b + (corner & 1))]);
        if (bend > kBendBound)
            m_exactCells[size_t(red) * kSlice + size_t(cell)] = 1;
        else
            checked.push_back(cell);
    }
    const int count = int(checked.size());
    std::vector<float> rgb(size_t(count) * 3), exactOut(size_t(count) * 4);
    for (int n = 0; n < count; ++n) {
        const int g = checked[size_t(n)] / kCells, b = checked[size_t(n)] % kCells;
        const float* p = kPoint[(g + b + red) % 6];
        rgb[size_t(n) * 3] = (float(red) + p[0]) / kCells;
        rgb[size_t(n) * 3 + 1] = (float(g) + p[1]) / kCells;
        rgb[size_t(n) * 3 + 2] = (float(b) + p[2]) / kCells;
    }
    if (count > 0)
        exact(rgb.data(), exactOut.data(), count);
    float worst = 0;
    for (int n = 0; n < count; ++n) {
        const int g = checked[size_t(n)] / kCells, b = checked[size_t(n)] % kCells;
        const float* p = kPoint[(g + b + red) % 6];
        float table[4];
        interpolate(red, g, b, p[0], p[1], p[2], table);
        float cellWorst = 0;
        for (int i = 0; i < 4; ++i)
            cellWorst = std::max(cellWorst, std::abs(table[i] - exactOut[size_t(n) * 4 + size_t(i)]));
        if (cellWorst > kBound)
            m_exactCells[size_t(red) * kSlice + size_t(checked[size_t(n)])] = 1;
        else
            worst = std::max(worst, cellWorst);
    }
    m_sliceWorst[size_t(red)] = worst;
}

const float* ColorTable::exactBlock(int cell) const
{
    ExactBlock& block = m_blocks[size_t(m_blockOf[size_t(cell)])];
    if (block.state.load(std::memory_order_acquire) == 2)
        return block.values.get();
    const Axis& a = axis();
    const int cr = cell / (kCells * kCells), cg = cell / kCells % kCells, cb = cell % kCells;
    const int nr = a.count[size_t(cr)], ng = a.count[size_t(cg)], nb = a.count[size_t(cb)];
    const int colours = nr * ng * nb;
    // The pixel that brings the count to the cell's colours makes the block, once.
    if (block.hits.load(std::memory_order_relaxed) >= colours
        || block.hits.fetch_add(1, std::memory_order_relaxed) + 1 != colours
        || m_blocksMade.fetch_add(1, std::memory_order_relaxed) >= kMaxBlocks)
        return nullptr;
    block.state.store(1, std::memory_order_relaxed);
    // Every byte colour of the cell, as a pixel of it is read.
    std::vector<float> rgb(size_t(colours) * 3), results(size_t(colours) * 4);
    for (int r = 0, n = 0; r < nr; ++r)
        for (int g = 0; g < ng; ++g)
            for (int b = 0; b < nb; ++b, ++n) {
                rgb[size_t(n) * 3] = float(a.first[size_t(cr)] + r) * (1.0f / 255.0f);
                rgb[size_t(n) * 3 + 1] = float(a.first[size_t(cg)] + g) * (1.0f / 255.0f);
                rgb[size_t(n) * 3 + 2] = float(a.first[size_t(cb)] + b) * (1.0f / 255.0f);
            }
    exact(rgb.data(), results.data(), colours);
    block.values = std::make_unique<float[]>(size_t(kSpan) * kSpan * kSpan * 4);
    for (int r = 0, n = 0; r < nr; ++r)
        for (int g = 0; g < ng; ++g)
            for (int b = 0; b < nb; ++b, ++n)
                std::memcpy(block.values.get() + ((r * kSpan + g) * kSpan + b) * 4, results.data() + size_t(n) * 4,
                            4 * sizeof(float));
    block.state.store(2, std::memory_order_release);
    return block.values.get();
}

bool ColorTable::mapOpaque(const uchar* in, float* out, int pixels) const
{
    const Axis& a = axis();
    const float* entries = m_entries.data();
    const uchar* exactCells = m_exactCells.data();
    // Pixels in cells the table does not follow, done exactly together afterwards.
    int exactAt[kRun];
    int exactCount = 0;
    int blockCell = -1;
    const float* block = nullptr;
    // The last pixel's bytes and result: a flat area (a clipped backdrop, a plain wall) is read from
    // the table once and then copied. Nothing to copy while the value cannot match four bytes.
    quint64 lastBytes = ~quint64(0);
    __m128 lastValue = _mm_setzero_ps();
    for (int start = 0; start < pixels; start += kRun) {
        const int end = std::min(pixels, start + kRun);
        for (int i = start; i < end; ++i) {
            const uchar* p = in + ptrdiff_t(i) * 4;
            quint32 bytes;
            std::memcpy(&bytes, p, sizeof bytes);
            if (bytes == lastBytes) {
                _mm_storeu_ps(out + ptrdiff_t(i) * 4, lastValue);
                continue;
            }
            if (p[3] != 0xFF)
                return false;
            const int cr = a.cell[p[0]], cg = a.cell[p[1]], cb = a.cell[p[2]];
            const int cell = (cr * kCells + cg) * kCells + cb;
            if (exactCells[cell]) {
                // Neighbouring pixels mostly share their cell: its block is asked for once.
                if (cell != blockCell || !block) {
                    blockCell = cell;
                    block = exactBlock(cell);
                }
                if (block) {
                    const int at = (a.offset[p[0]] * kSpan + a.offset[p[1]]) * kSpan + a.offset[p[2]];
                    lastValue = _mm_loadu_ps(block + ptrdiff_t(at) * 4);
                    lastBytes = bytes;
                    _mm_storeu_ps(out + ptrdiff_t(i) * 4, lastValue);
                } else {
                    exactAt[exactCount++] = i;
                }
                continue;
            }
            const float* first = entries + cr * kStepR + cg * kStepG + cb * kStepB;
            lastValue = premultiplied(tetrahedral(first, a.fraction[p[0]], a.fraction[p[1]], a.fraction[p[2]]));
            lastBytes = bytes;
            _mm_storeu_ps(out + ptrdiff_t(i) * 4, lastValue);
        }
        if (exactCount > 0) {
            float rgb[kRun * 3];
            alignas(16) float result[kRun * 4];
            for (int j = 0; j < exactCount; ++j)
                for (int c = 0; c < 3; ++c)
                    rgb[j * 3 + c] = float(in[ptrdiff_t(exactAt[j]) * 4 + c]) * (1.0f / 255.0f);
            exact(rgb, result, exactCount);
            for (int j = 0; j < exactCount; ++j)
                std::memcpy(out + ptrdiff_t(exactAt[j]) * 4, result + j * 4, 4 * sizeof(float));
            exactCount = 0;
        }
    }
    return true;
}
