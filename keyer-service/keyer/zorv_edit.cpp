/*
 * Reshapes the three nested polyhedra of a record around its centre colour: a vertex is a
 * direction from axtable with a distance in l_in, l_mid or l_out. An area edit may reduce its
 * samples to medians, offers them to the tool classes chosen by the record's flag, then finds the
 * face of each new colour and moves it when the colour lies on the wrong side. Samples act in turn
 * on the same distances, so order matters. Point edits scale the three vertices around one colour
 * by its weights. Neither restores the nesting; remove_inconsistence must follow, as in
 * EachSampleEdit.
 */
#include "zorv_edit.h"

#include "ZorvThread.h"
#include "ZorvantaBase.h"
#include "zorv_edit_p.h"
#include "zorv_geometry.h"
#include "zorv_select.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace zorv_detail;

namespace {

struct EditVec {
    float r, g, b;
};

EditVec operator-(EditVec a, EditVec b)
{
    return {a.r - b.r, a.g - b.g, a.b - b.b};
}
EditVec operator*(EditVec a, float s)
{
    return {a.r * s, a.g * s, a.b * s};
}
EditVec cross(EditVec a, EditVec b)
{
    return {a.g * b.b - a.b * b.g, a.b * b.r - a.r * b.b, a.r * b.g - a.g * b.r};
}
float dot(EditVec a, EditVec b)
{
    return a.r * b.r + a.g * b.g + a.b * b.b;
}
float length(EditVec a)
{
    // Squares of 16-bit differences reach about 4.3e9, more than float holds exactly, so the sum
    // is formed in double and narrowed after the root.
    return float(std::sqrt(double(a.r) * a.r + double(a.g) * a.g + double(a.b) * a.b));
}
EditVec colourOf(const pixeli* c)
{
    return {float(c->r), float(c->g), float(c->b)};
}
EditVec editCentreOf(const fixcoef* rec)
{
    return {rec->center_r, rec->center_g, rec->center_b};
}
EditVec axis(int v)
{
    return {axtable[v][0], axtable[v][1], axtable[v][2]};
}

// A jut and a dnt of the same layer share one array; the outer pair leaves the switch to reach the
// last return.
float* distancesOf(AreaEdit edit, fixcoef* rec)
{
    switch (edit) {
    case AreaEdit::JutIn:
    case AreaEdit::DntIn:
        return rec->l_in;
    case AreaEdit::JutMid:
    case AreaEdit::DntMid:
        return rec->l_mid;
    case AreaEdit::JutOut:
    case AreaEdit::DntOut:
        break;
    }
    return rec->l_out;
}

bool grows(AreaEdit edit)
{
    return edit == AreaEdit::JutIn || edit == AreaEdit::JutMid || edit == AreaEdit::JutOut;
}

// The tool operation of an area edit on one tool class.
void toolAreaEdit(ZorvantaBase* tool, AreaEdit edit, pixeli* samples, int count, fixcoef* rec)
{
    // A null singleton skips the tool step only; areaEdit still moves the record's own faces
    // afterwards.
    if (!tool)
        return;
    switch (edit) {
    case AreaEdit::JutIn:
        tool->cleanBGColor(samples, count, rec);
        break;
    case AreaEdit::JutMid:
        tool->makeFGTrans(samples, count, rec);
        break;
    case AreaEdit::JutOut:
        tool->spillSponge(samples, count, rec);
        break;
    case AreaEdit::DntOut:
        tool->cleanFGColor(samples, count, rec);
        break;
    case AreaEdit::DntMid:
        tool->matteSponge(samples, count, rec);
        break;
    case AreaEdit::DntIn:
        tool->restoreDetail(samples, count, rec);
        break;
    }
}

// Moves a sample 10 % further from the centre, as jut_out grows the outer polyhedron past it.
void pushOutward(pixeli* s, const fixcoef* rec)
{
    auto moved = [](uint16_t c, float centre) {
        // With a centre of 20000 a channel of 30000 becomes 31000. With a centre of 10000, 65000
        // gives 70500 and is held at 65535; without the clamp it would wrap to 4964 in 16 bits.
        const double v = double(centre) + 1.1 * (double(c) - double(centre));
        return uint16_t(v <= 0 ? 0 : v >= 65535 ? 65535 : int(v));
    };
    s->r = moved(s->r, rec->center_r);
    s->g = moved(s->g, rec->center_g);
    s->b = moved(s->b, rec->center_b);
}

enum class PointEdit { JutOut, JutMid, JutIn, DntOut, DntMid, DntIn };

int toolPointEdit(ZorvantaBase* tool, PointEdit edit, pixeli* colour, fixcoef* rec)
{
    switch (edit) {
    case PointEdit::JutOut:
        return tool->spillMinus(colour, 1, rec);
    case PointEdit::JutMid:
        return tool->matteMinus(colour, 1, rec);
    case PointEdit::JutIn:
        return tool->detailMinus(colour, 1, rec);
    case PointEdit::DntOut:
        return tool->spillPlus(colour, 1, rec);
    case PointEdit::DntMid:
        return tool->mattePlus(colour, 1, rec);
    case PointEdit::DntIn:
        return tool->detailPlus(colour, 1, rec);
    }
    return -1;
}

// Lets the selected tool classes act first, then scales the record's own distances. The weights
// from getcontrib share the change among the three corners, so a colour close to one vertex moves
// mostly that vertex.
void pointEdit(PointEdit edit, pixeli colour, fixcoef* rec, float amount)
{
    pixeli one[1] = {colour};
    // The two flags are tested independently: with both set, RTPlus runs first and RT second, on
    // the same array and record.
    if (rec->flag & kZorvFlagRTPlus) {
        if (ZorvantaBase* plus = zorvantaRTPlusSingleton())
            toolPointEdit(plus, edit, one, rec);
    }
    if (rec->flag & kZorvFlagRT) {
        if (ZorvantaBase* rt = zorvantaRTSingleton())
            toolPointEdit(rt, edit, one, rec);
    }
    float* X = edit == PointEdit::JutOut || edit == PointEdit::DntOut ? rec->l_out
               : edit == PointEdit::JutMid || edit == PointEdit::DntMid ? rec->l_mid
                                                                        : rec->l_in;
    const bool grow = edit == PointEdit::JutOut || edit == PointEdit::JutMid || edit == PointEdit::JutIn;
    int group[3];
    getgroup(getsegment(&one[0], rec), group);
    float w[3];
    // A colour at the centre or without usable weights leaves the distances alone, though a tool
    // class may already have acted.
    if (getcontrib(&one[0], group, w, rec) < 0)
        return;
    for (int k = 0; k < 3; ++k) {
        // The two rates nearly undo each other: at weight 1 and amount 1, 1.07 * 0.9346 is
        // 1.00002. At weight 0.5 a grow multiplies by 1.035.
        const float factor = grow ? 1 + 0.07f * amount * w[k] : 1 - 0.0654f * amount * w[k];
        X[group[k]] = X[group[k]] * factor;
    }
}

// The synthetic colours: two blocks of cyan-ish colours (red the smallest channel, at least M below
// the others) and white, turned by the backing's hue so that they lie in the far half of the circle.
void fillFakeForeground(pixeli* buffer, const fixcoef* rec, float margin)
{
    float hc, sc, vc;
    rgb_to_hsv(rec->center_r / 65535.0f, rec->center_g / 65535.0f, rec->center_b / 65535.0f, &hc, &sc, &vc);
    float r0, g0, b0;
    // Gives red the backing's saturation and value, so that r0 - g0 is the backing's chroma
    // whatever its hue.
    hsv_to_rgb(0, sc, vc, &r0, &g0, &b0);
    const float chroma = std::min(r0 - g0, r0 - b0);
    // A weakly coloured backing gets a wider gap: with a chroma of 0.04 a margin of 0.02 is raised
    // to 0.06.
    margin = std::max(margin, 0.1f - chroma);
    const float M = 65535.0f * margin;

    // Both tables run from the middle level up, then down to 0, so K covers 0 to 49 and L covers 0
    // to 99 once each. Two blocks of 50 by 100 fill exactly the kFakeCount entries the buffer must
    // hold.
    int K[50], L[100];
    for (int i = 0; i < 25; ++i)
        K[i] = 25 + i;
    for (int i = 0; i < 25; ++i)
        K[25 + i] = 24 - i;
    for (int i = 0; i < 50; ++i)
        L[i] = 50 + i;
    for (int i = 0; i < 50; ++i)
        L[50 + i] = 49 - i;

    const float stepK = 65535.0f / 49.0f, stepL = 65535.0f / 99.0f;
    const pixeli white{65535, 65535, 65535, 0};
    int n = 0;
    for (int block = 0; block < 2; ++block) {
        for (int k : K) {
            for (int l : L) {
                pixeli& e = buffer[n++];
                const float outerChannel = float(k) * stepK, innerChannel = float(l) * stepL;
                // Block 0 keeps blue at the k level and green at the l level; block 1 the other way round.
                const float G = block == 0 ? innerChannel : outerChannel;
                const float B = block == 0 ? outerChannel : innerChannel;
                const float smaller = block == 0 ? G : B;
                // A block keeps the half where its inner channel is not the larger one, so red,
                // set M below it, is never above green or blue; the other half turns white. In
                // block 0 with M = 6553.5, l = 33 puts G near 21845 and red at 15291.
                if ((block == 0 && B >= G) || (block == 1 && G >= B)) {
                    e.r = uint16_t(int(std::max(smaller - M, 0.0f)));
                    e.g = uint16_t(int(G));
                    e.b = uint16_t(int(B));
                } else {
                    e.r = white.r;
                    e.g = white.g;
                    e.b = white.b;
                }
            }
        }
    }
    for (int i = 0; i < n; ++i) {
        pixeli& e = buffer[i];
        // White has no hue to turn, and skipping it keeps it exact through the conversions.
        if (e.r == 65535 && e.g == 65535 && e.b == 65535)
            continue;
        float he, se, ve;
        rgb_to_hsv(e.r / 65535.0f, e.g / 65535.0f, e.b / 65535.0f, &he, &se, &ve);
        float r, g, b;
        // Apart from greys, the colours have hues from 2 to 4 around cyan at 3, so adding the
        // backing's hue lands opposite it: a green backing at 2 turns cyan to 5, which is magenta.
        // hsv_to_rgb wraps sums of 6 and more.
        hsv_to_rgb(he + hc, se, ve, &r, &g, &b);
        auto channel = [](float v) {
            const float x = v * 65535.0f;
            return uint16_t(x <= 0 ? 0 : x >= 65535 ? 65535 : int(x));
        };
        e.r = channel(r);
        e.g = channel(g);
        e.b = channel(b);
    }
}

constexpr int kFakeCount = 10000;

} // namespace

namespace zorv_detail {

// Open addressing with linear probing over a table whose size is a power of two. The fourth
// channel is not part of the key, so colours that differ only there count as equal.
bool ColourSet::insert(const pixeli& c)
{
    // Three 16-bit channels fill the low 48 bits, so no key equals the initial m_lastKey of all
    // ones, and key + 1 cannot overflow.
    const uint64_t key = uint64_t(c.r) | uint64_t(c.g) << 16 | uint64_t(c.b) << 32;
    if (key == m_lastKey)   // runs of one colour are the common case in sampled areas
        return false;
    m_lastKey = key;
    // Growing before the probe keeps the table at most half full, so a probe meets an empty slot
    // and ends. The first insert makes 64 slots; the 33rd new colour doubles them to 128.
    if ((m_used + 1) * 2 > m_slots.size())
        grow();
    const size_t mask = m_slots.size() - 1;
    size_t i = size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask;
    while (m_slots[i] != 0) {
        if (m_slots[i] == key + 1)
            return false;
        i = (i + 1) & mask;
    }
    // Black has key 0 and is stored as 1, which keeps it apart from an empty slot.
    m_slots[i] = key + 1;
    ++m_used;
    return true;
}

bool ColourSet::contains(const pixeli& c) const
{
    // Without slots the mask would wrap to all ones and the loop would read from an empty vector.
    if (m_slots.empty())
        return false;
    const uint64_t key = uint64_t(c.r) | uint64_t(c.g) << 16 | uint64_t(c.b) << 32;
    const size_t mask = m_slots.size() - 1;
    for (size_t i = size_t((key * 0x9E3779B97F4A7C15ull) >> 20) & mask; m_slots[i] != 0; i = (i + 1) & mask) {
        if (m_slots[i] == key + 1)
            return true;
    }
    return false;
}

void ColourSet::grow()
{
    std::vector<uint64_t> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 64 : old.size() * 2, 0);
    const size_t mask = m_slots.size() - 1;
    for (uint64_t stored : old) {
        if (stored == 0)
            continue;
        // Stored values carry the added 1, which has to come off before hashing, or later lookups
        // would start at another slot. The entries all differ, so the first free slot will do.
        size_t i = size_t(((stored - 1) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
        while (m_slots[i] != 0)
            i = (i + 1) & mask;
        m_slots[i] = stored;
    }
}

namespace {

// Moves the face of the sample's group as the edit wants, once the sample was found on the side the
// edit works on: X[group] grow (swell) or shrink (push) to put the sample on the other side.
void moveFace(bool grow, pixeli* s, int group[3], float* X, fixcoef* rec)
{
    // The searches work on this copy, so one that fails leaves X as it was.
    float d[3] = {X[group[0]], X[group[1]], X[group[2]]};
    float w[3];
    if (getcontrib(s, group, w, rec) < 0)
        return;
    if (grow) {
        if (swell_plane(s, group, w, d, rec) >= 0) {
            // With nearly all weight on one corner swell_plane sets that distance outright,
            // possibly below the old one; taking the maximum keeps a grow from pulling a vertex
            // in.
            for (int k = 0; k < 3; ++k)
                X[group[k]] = std::max(X[group[k]], d[k]);
        }
    } else if (push_plane(s, group, w, d, rec) >= 0) {
        // The minimum does the same for a dent: no vertex moves outward.
        for (int k = 0; k < 3; ++k)
            X[group[k]] = std::min(X[group[k]], d[k]);
    }
}

// Whether a sample on this side of its face is one the edit moves the face for.
bool acts(bool grow, int side)
{
    // Side 1 is on or beyond the face, where a grow has work; side -1 is inside, where a dent has
    // work.
    return grow ? side == 1 : side == -1;
}

// A sample's group and its side of the face as the record stood before the edit.
struct SampleSide {
    uint8_t group[3];
    int8_t side;
};
static_assert(kZorvAxisCount <= 255, "a group's vertices fit in a byte");

// Lists shorter than this are edited on the calling thread: starting the workers would cost more.
constexpr int kEditOnWorkersFrom = 4096;

} // namespace

// Tests each new colour against distances that earlier samples may already have moved. JutOut
// writes the moved colours back into the array, which is the caller's own unless median_prefilter
// supplied another.
int areaEdit(AreaEdit edit, pixeli* samples, int width, int height, fixcoef* rec)
{
    int n = width * height;
    if (width <= 0 || height <= 0)
        n = 0;
    pixeli* S = n > 0 ? median_prefilter(samples, width, height, rec, &n) : samples;

    // The tool classes come first, so with JutOut they receive the samples before pushOutward
    // moves them.
    if (rec->flag & kZorvFlagRTPlus)
        toolAreaEdit(zorvantaRTPlusSingleton(), edit, S, n, rec);
    if (rec->flag & kZorvFlagRT)
        toolAreaEdit(zorvantaRTSingleton(), edit, S, n, rec);

    float* X = distancesOf(edit, rec);
    const bool grow = grows(edit);
    ColourSet seen;
    int tried = 0;
    for (int i = 0; i < n; ++i) {
        pixeli* s = S + i;
        if (edit == AreaEdit::JutOut)
            pushOutward(s, rec);
        // The check follows the outward move, so colours which that move made equal are tried
        // once.
        if (!seen.insert(*s))
            continue;
        ++tried;
        int group[3];
        getgroup(getsegment(s, rec), group);
        const float d[3] = {X[group[0]], X[group[1]], X[group[2]]};
        if (acts(grow, face_side_test(d, group, s, rec)))
            moveFace(grow, s, group, X, rec);
    }
    // Only an array made by median_prefilter differs from samples, and it belongs to this
    // function.
    if (S != samples)
        zorvFree(S);
    return tried;
}

// Splits areaEdit into a parallel pass of side tests and a sequential pass that moves faces. No
// colour may repeat in the list, which is why count can be answered as the number tried.
int areaEditOfDistinctColours(AreaEdit edit, pixeli* samples, int count, fixcoef* rec)
{
    const int workers = std::min(zorvantaRenderThreads(), kZorvMaxThreads);
    // JutOut stays with areaEdit because it changes the samples before testing them; the tool
    // classes are called only there.
    if (count < kEditOnWorkersFrom || workers <= 1 || edit == AreaEdit::JutOut ||
        (rec->flag & (kZorvFlagRT | kZorvFlagRTPlus | kZorvFlagMedianSamples)))
        return areaEdit(edit, samples, count, 1, rec);
    ZorvScratch<SampleSide> sides{size_t(count)};
    if (!sides)
        return areaEdit(edit, samples, count, 1, rec);   // the same record, on this thread

    float* X = distancesOf(edit, rec);
    const bool ok = runZorvRows(workers, 1, count, [&](int, int first, int rows) {
        for (int i = first; i < first + rows; ++i) {
            int group[3];
            getgroup(getsegment(samples + i, rec), group);
            const float d[3] = {X[group[0]], X[group[1]], X[group[2]]};
            // Each index writes its own element and X is only read in this pass, so no lock is
            // needed.
            sides[size_t(i)] = {{uint8_t(group[0]), uint8_t(group[1]), uint8_t(group[2])},
                                int8_t(face_side_test(d, group, samples + i, rec))};
        }
    });
    if (!ok)
        return areaEdit(edit, samples, count, 1, rec);   // X is as it was: the same record, on this thread

    // In list order, as areaEdit goes: a side found before the edit holds while none of its group's
    // distances has moved; a sample whose face moved is tested again against the record as it is.
    const bool grow = grows(edit);
    // Kept per vertex rather than per face, because faces share vertices and one move can change
    // the side test of several.
    bool moved[kZorvAxisCount] = {};
    for (int i = 0; i < count; ++i) {
        const SampleSide& known = sides[size_t(i)];
        int group[3] = {known.group[0], known.group[1], known.group[2]};
        int side = known.side;
        // The group from the first pass is kept and only the side is tested again, so moving
        // distances must not change which group a colour falls into.
        if (moved[group[0]] || moved[group[1]] || moved[group[2]]) {
            const float d[3] = {X[group[0]], X[group[1]], X[group[2]]};
            side = face_side_test(d, group, samples + i, rec);
        }
        if (!acts(grow, side))
            continue;
        moveFace(grow, samples + i, group, X, rec);
        // Set even if moveFace changed nothing; that costs extra tests but cannot change the
        // result.
        for (int k = 0; k < 3; ++k)
            moved[group[k]] = true;
    }
    return count;
}

// JutOut takes the plain form because areaEdit moves the sample before testing it, so a test on
// the sample as given would not match. The flag is read once, here, and the record must outlive
// this object.
EachSampleEdit::EachSampleEdit(AreaEdit edit, int mode, fixcoef* rec)
    : m_edit(edit), m_mode(mode), m_rec(rec),
      m_plain((rec->flag & (kZorvFlagRT | kZorvFlagRTPlus)) != 0 || edit == AreaEdit::JutOut)
{
}

void EachSampleEdit::edit(const pixeli& sample)
{
    ++m_count;
    pixeli s = sample;
    // The first sample goes through in full even if it needs no move, because remove_inconsistence
    // may still have to repair the record as it was handed over.
    if (!m_plain && m_consistent) {
        if (m_settled.contains(s))
            return;
        // The side test the edit itself starts with: on the wanted side the edit changes nothing,
        // and remove_inconsistence after it finds nothing to restore.
        int group[3];
        getgroup(getsegment(&s, m_rec), group);
        const float* X = distancesOf(m_edit, m_rec);
        const float d[3] = {X[group[0]], X[group[1]], X[group[2]]};
        const int side = face_side_test(d, group, &s, m_rec);
        if (grows(m_edit) ? side != 1 : side != -1) {
            m_settled.insert(s);
            return;
        }
    }
    // A colour that needed a move is not put into m_settled here; if it comes again, the side test
    // decides.
    areaEdit(m_edit, &s, 1, 1, m_rec);
    remove_inconsistence(m_mode, m_rec);
    m_consistent = true;
}

} // namespace zorv_detail

// Expresses the direction from the centre to the colour as weights over the vertex directions A, B
// and C. The plane through A and the ray cuts the edge BC at P, a fraction s of the way from B to
// C; the ray crosses the line from A to P a fraction t of the way along. The weights sum to 1.
int getcontrib(const pixeli* colour, int group[3], float weights[3], const fixcoef* rec)
{
    const EditVec d = colourOf(colour) - editCentreOf(rec);
    const float len = length(d);
    if (len < 1)
        return -1;
    getgroup(getsegment(colour, rec), group);
    const EditVec u = d * (1.0f / len);
    const EditVec A = axis(group[0]), B = axis(group[1]), C = axis(group[2]);

    if (length(cross(B, u)) < 0.0001f) {
        weights[0] = 0, weights[1] = 1, weights[2] = 0;
        return 1;
    }
    if (length(cross(C, u)) < 0.0001f) {
        weights[0] = 0, weights[1] = 0, weights[2] = 1;
        return 1;
    }
    // Besides giving A the whole weight, this keeps the general case from starting with a cross
    // product near zero, which would leave n without a direction.
    if (length(cross(A, u)) < 0.0001f) {
        weights[0] = 1, weights[1] = 0, weights[2] = 0;
        return 1;
    }
    const EditVec n = cross(A, u);
    const EditVec E = B - C;
    const float den = dot(n, E);
    if (std::fabs(den) < 0.0001f) {
        std::fputs("Error : Axis mis-definision (1)\n", stderr);
        return -2;
    }
    // Solves dot(n, B - E * s) = 0. A value outside 0 to 1 means that the plane misses the edge
    // between B and C, so the group has no weights for this colour.
    const float s = dot(n, B) / den;
    if (s > 1 || s < 0)
        return -3;
    const EditVec P = B - E * s;
    // m is perpendicular to the ray within the plane of A and u, so the point sought between A and
    // P is the one whose dot product with m is 0.
    const EditVec m = cross(u, n);
    if (length(m) < 0.00001f) {
        std::fputs("Error : Axis mis-definision (2)\n", stderr);
        return -4;
    }
    const float den2 = dot(m, A - P);
    if (std::fabs(den2) < 0.00001f) {
        std::fputs("Error : Axis mis-definision (3)\n", stderr);
        return -5;
    }
    const float t = std::clamp(dot(m, A) / den2, 0.0f, 1.0f);
    // With s = 0.25 and t = 0.8 the weights are 0.2, 0.6 and 0.2.
    weights[0] = 1 - t;
    weights[1] = t * (1 - s);
    weights[2] = t * s;
    return 1;
}

// Compares how far the face plane and the colour lie from the centre along the face normal. A
// plane at 10000 and a colour at 8000 give 1.25, above 1, so the colour is inside. Both terms use
// the same normal, so its sign and length cancel out.
int face_side_test(const float* d, const int* group, const pixeli* colour, const fixcoef* rec)
{
    triangle t;
    for (int k = 0; k < 3; ++k) {
        float* corner = k == 0 ? t.c0 : k == 1 ? t.c1 : t.c2;
        corner[0] = rec->center_r + axtable[group[k]][0] * d[k];
        corner[1] = rec->center_g + axtable[group[k]][1] * d[k];
        corner[2] = rec->center_b + axtable[group[k]][2] * d[k];
    }
    float nv[3];
    getnormal(nv, &t);
    const EditVec N{nv[0], nv[1], nv[2]};
    const EditVec centre = editCentreOf(rec);
    const float o = -dot(N, EditVec{t.c0[0], t.c0[1], t.c0[2]});
    const float a = -(dot(N, centre) + o);
    const float c = dot(N, colourOf(colour)) - dot(N, centre);
    // A colour at the centre, or in a direction parallel to the face, counts as outside: a dent
    // skips it, and for a grow getcontrib turns the centre away.
    if (c == 0)
        return 1;
    return a / c > 1 ? -1 : 1;
}

// Bisects the scale x of a face whose corners lie at w * x, though never below their present
// distances. The step halves from 196605 to 0.75 in 18 rounds, so x ends within about one unit of
// the scale at which the colour changes side.
int swell_plane(const pixeli* colour, const int* group, const float* w, float* d, const fixcoef* rec)
{
    for (int k = 0; k < 3; ++k) {
        // The colour lies practically along this vertex, so the distance is set directly, 1 %
        // beyond it, and the other two corners stay.
        if (w[k] > 0.999f) {
            d[k] = 1.01f * length(colourOf(colour) - editCentreOf(rec));
            return 1;
        }
    }
    constexpr float kRange = 196605;   // three times full scale
    float step = kRange, x = kRange;
    do {
        const float c[3] = {std::max(w[0] * x, d[0]), std::max(w[1] * x, d[1]), std::max(w[2] * x, d[2])};
        const int r = face_side_test(c, group, colour, rec);
        step = step / 2;
        x = r > 0 ? x + step : x - step;
        // The first round tests the full range; a colour still outside sends x past it, and the
        // search gives up before d is written.
        if (x > kRange || x < 0)
            return -1;
    } while (step > 1);
    for (int k = 0; k < 3; ++k)
        d[k] = std::max(d[k], w[k] * x);
    return 1;
}

namespace {

// The dented distance of a corner at inverse scale x; corners without weight, or a scale that has
// vanished, keep their distance instead of dividing by zero.
float dentedDistance(float d, float w, float x)
{
    // At weight 0.5 the candidate is 32767.5 for x = 4 and 26214 for x = 5: a larger x dents
    // deeper, and a distance that is already smaller is kept.
    const float wx = w * x;
    return w > 0 && wx > 0 ? std::min(d, 65535.0f / wx) : d;
}

} // namespace

// Bisects over the inverse scale, so the directions are swapped against swell_plane: a colour that
// has come outside lets x fall and the dent become shallower. The first round tries the deepest
// dent and answers -1 if the colour is still inside.
int push_plane(const pixeli* colour, const int* group, const float* w, float* d, const fixcoef* rec)
{
    for (int k = 0; k < 3; ++k) {
        if (w[k] > 0.999f) {
            d[k] = 0.99f * length(colourOf(colour) - editCentreOf(rec));
            return 1;
        }
    }
    constexpr float kRange = 196605;
    float step = kRange, x = kRange;
    do {
        const float c[3] = {dentedDistance(d[0], w[0], x), dentedDistance(d[1], w[1], x),
                            dentedDistance(d[2], w[2], x)};
        const int r = face_side_test(c, group, colour, rec);
        // Distances go with 1 / x and change fast where x is small, so this search continues until
        // the step is below 0.1, which takes 21 rounds.
        step = step / 2;
        x = r > 0 ? x - step : x + step;
        if (x > kRange || x < 0)
            return -1;
    } while (step > 0.1f);
    for (int k = 0; k < 3; ++k)
        d[k] = dentedDistance(d[k], w[k], x);
    return 1;
}

// The outer rows and columns have no full window and are dropped, so 5 x 4 samples give 3 x 2
// medians. A returned pointer that differs from samples is the caller's to free with zorvFree.
pixeli* median_prefilter(pixeli* samples, int width, int height, const fixcoef* rec, int* n)
{
    if (!(rec->flag & kZorvFlagMedianSamples) || width < 3 || height < 3) {
        *n = width * height;
        return samples;
    }
    pixeli* medians = zorvAllocate<pixeli>(size_t(width - 2) * size_t(height - 2));
    if (!medians) {
        *n = 0;   // no buffer: the edit has no samples rather than reading through a null pointer
        return samples;
    }
    *n = (width - 2) * (height - 2);
    int next = 0;
    for (int y = 1; y <= height - 2; ++y) {
        for (int x = 1; x <= width - 2; ++x) {
            pixeli window[9];
            int j = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    window[j++] = samples[size_t(y + dy) * size_t(width) + size_t(x + dx)];
            medians[next++] = eval_median_pixel(window);
        }
    }
    return medians;
}

void jut_in(pixeli* samples, int width, int height, fixcoef* rec)
{
    areaEdit(AreaEdit::JutIn, samples, width, height, rec);
}
void jut_mid(pixeli* samples, int width, int height, fixcoef* rec)
{
    areaEdit(AreaEdit::JutMid, samples, width, height, rec);
}
void jut_out(pixeli* samples, int width, int height, fixcoef* rec)
{
    areaEdit(AreaEdit::JutOut, samples, width, height, rec);
}
void dnt_out(pixeli* samples, int width, int height, fixcoef* rec)
{
    areaEdit(AreaEdit::DntOut, samples, width, height, rec);
}
void dnt_mid(pixeli* samples, int width, int height, fixcoef* rec)
{
    areaEdit(AreaEdit::DntMid, samples, width, height, rec);
}
void dnt_in(pixeli* samples, int width, int height, fixcoef* rec)
{
    areaEdit(AreaEdit::DntIn, samples, width, height, rec);
}

void ljut_out(pixeli colour, fixcoef* rec, float amount)
{
    pointEdit(PointEdit::JutOut, colour, rec, amount);
}
void ljut_mid(pixeli colour, fixcoef* rec, float amount)
{
    pointEdit(PointEdit::JutMid, colour, rec, amount);
}
void ljut_in(pixeli colour, fixcoef* rec, float amount)
{
    pointEdit(PointEdit::JutIn, colour, rec, amount);
}
void ldnt_out(pixeli colour, fixcoef* rec, float amount)
{
    pointEdit(PointEdit::DntOut, colour, rec, amount);
}
void ldnt_mid(pixeli colour, fixcoef* rec, float amount)
{
    pointEdit(PointEdit::DntMid, colour, rec, amount);
}
void ldnt_in(pixeli colour, fixcoef* rec, float amount)
{
    pointEdit(PointEdit::DntIn, colour, rec, amount);
}

// Hue runs from 0 to 6, not in degrees: red is 0, green 2 and blue 4. Greys and black get hue 0.
void rgb_to_hsv(float r, float g, float b, float* h, float* s, float* v)
{
    const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
    *v = mx;
    *s = mx > 0 ? (mx - mn) / mx : 0;
    if (*s == 0) {
        *h = 0;
        return;
    }
    // s > 0 means mx > mn, so the spread below is never 0.
    const float spread = mx - mn;
    const float rc = (mx - r) / spread, gc = (mx - g) / spread, bc = (mx - b) / spread;
    float hue = r == mx ? bc - gc : g == mx ? 2 + rc - bc : 4 + gc - rc;
    // Red with more blue than green comes out negative: (1, 0, 0.5) gives -0.5, which becomes 5.5.
    if (hue < 0)
        hue += 6;
    *h = hue;
}

// Wraps the hue into 0 to 6, which fillFakeForeground relies on when it adds two hues. The whole
// part selects the sextant and the fraction blends within it: h = 5.5 with s = v = 1 gives (1, 0,
// 0.5).
void hsv_to_rgb(float h, float s, float v, float* r, float* g, float* b)
{
    if (s < 0.00001f) {
        *r = *g = *b = v;
        return;
    }
    while (h < 0)
        h += 6;
    while (h >= 6)
        h -= 6;
    s = std::min(s, 1.0f);
    const int i = std::clamp(int(h), 0, 5);
    const float f = h - float(i);
    const float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
    switch (i) {
    case 0: *r = v, *g = t, *b = p; break;
    case 1: *r = q, *g = v, *b = p; break;
    case 2: *r = p, *g = v, *b = t; break;
    case 3: *r = p, *g = q, *b = v; break;
    case 4: *r = t, *g = p, *b = v; break;
    default: *r = v, *g = p, *b = q; break;
    }
}

int generate_fakefg(pixeli** out, fixcoef* rec)
{
    *out = zorvAllocate<pixeli>(kFakeCount);
    if (!*out)
        return 0;   // no buffer: no synthetic colours
    float h, s, v;
    rgb_to_hsv(rec->center_r / 65535.0f, rec->center_g / 65535.0f, rec->center_b / 65535.0f, &h, &s, &v);
    // Weak saturation is refused outright, medium saturation only near black or white: s = 0.5
    // with v = 0.95 answers 0, while s = 0.7 with the same v is filled.
    if (s < 0.1f || (s < 0.6f && (v < 0.07f || v > 0.93f)))
        return 0;
    fillFakeForeground(*out, rec, 0.1f);
    return kFakeCount;
}

int generate_fakefg2(pixeli** out, fixcoef* rec, float margin)
{
    *out = zorvAllocate<pixeli>(kFakeCount);
    if (!*out)
        return 0;
    // The backing is not judged here; for a grey one the chroma is 0 and the margin is at least
    // 0.1.
    fillFakeForeground(*out, rec, margin);
    return kFakeCount;
}

void setcentercolor(const pixeli* colour, fixcoef* rec)
{
    rec->center_r = float(colour->r);
    rec->center_g = float(colour->g);
    rec->center_b = float(colour->b);
}

// Equal distances satisfy the nesting, and they start above 0 because point edits multiply and
// could never raise a 0.
void makesmallestshape(fixcoef* rec)
{
    for (int i = 0; i < kZorvAxisCount; ++i)
        rec->l_in[i] = rec->l_mid[i] = rec->l_out[i] = 1.0f;
}

// Sets one layer without comparing it with the other two, so the nesting may need
// remove_inconsistence afterwards.
void makesphereshape(int64_t radius, int which, fixcoef* rec)
{
    float* X = which == 0 ? rec->l_in : which == 1 ? rec->l_mid : rec->l_out;
    for (int i = 0; i < kZorvAxisCount; ++i)
        X[i] = float(radius);
}

// In modes 0 and 2 the order of the two steps matters, since the second reads what the first has
// just settled. For in, mid, out of 5, 3, 4 mode 0 gives 5, 5, 5; for 5, 6, 4 mode 2 gives 4, 4,
// 4.
void remove_inconsistence(int mode, fixcoef* rec)
{
    for (int i = 0; i < kZorvAxisCount; ++i) {
        float& in = rec->l_in[i];
        float& mid = rec->l_mid[i];
        float& out = rec->l_out[i];
        switch (mode) {
        case 0:
            mid = std::max(mid, in);
            out = std::max(out, mid);
            break;
        case 1:
            in = std::min(in, mid);
            out = std::max(out, mid);
            break;
        case 2:
            mid = std::min(mid, out);
            in = std::min(in, mid);
            break;
        default:
            return;
        }
    }
}
