/*
 * Turns foreground pixels into keyed colour and alpha in 16-bit, 8-bit and float form, and
 * composites keyed pixels over a background. The 16-bit and 8-bit runs first look for a kernel in
 * the record; otherwise a pixel goes to the tool object when a tool flag is set, or is keyed from
 * its ratios to the inner, middle and outer polyhedra. An inner ratio of 1 or more means backing,
 * an outer ratio of 1 or less foreground; between them the colour is pushed away from the centre
 * and alpha may be partial. The status functions report that decision in a marker pixel.
 */
#include "zorv_entry.h"

#include "ZorvantaBase.h"
#include "zorv_workers.h"
#include "zorv_kernel_p.h"

#include <algorithm>
#include <iterator>
#include <optional>

using namespace zorv_detail;

namespace {

constexpr float kMaskScale8 = 1.0f / 255.0f;   // 0.00392156886 in single precision

bool usesToolClass(const fixcoef* rec)
{
    return rec->flag & (kZorvFlagRTPlus | kZorvFlagRT);
}

// The factor 257 maps 0 to 255 exactly onto 0 to 65535, and a later shift by 8 returns the same
// byte: 128 becomes 32896, and 32896 >> 8 is 128.
pixeli widened(const pixel_bgr8& p)
{
    return {uint16_t(p.r * 257), uint16_t(p.g * 257), uint16_t(p.b * 257), 0};
}

// A float pixel rounded to 16 bits per colour channel, for the tests of the float path.
pixeli rounded(const pixelf* p)
{
    return {clampTrunc16(p->r + 0.5f), clampTrunc16(p->g + 0.5f), clampTrunc16(p->b + 0.5f), 0};
}

pixelf floats(const pixeli* p)
{
    return {float(p->r), float(p->g), float(p->b), float(p->a)};
}

// Backing test of the status and float paths: centre cube with center_tol, then t_in >= 1. q is
// complete when the answer is false; the outer and middle ratios of a backing pixel are not needed.
bool isBacking(const pixeli* c, const Centre& cc, const fixcoef* rec, Ratios* q)
{
    if (inCentreCube<Arith::Pixel>(c, cc, false))
        return true;
    const Lookup k = lookupOf<Arith::Pixel>(c, rec);
    const float tIn = innerRatio(k, rec);
    if (tIn >= 1)
        return true;
    *q = completeRatios(k, tIn, rec);
    return false;
}

// super_key_npm of a record keyed without a tool class, its centre taken once per run.
void superKeyOne(const pixelf* fg, const pixelf* fg2, const pixelf* plate, pixelf* out, const Centre& cc,
                 const fixcoef* rec);

} // namespace

int zorvproc(pixeli* fg, pixeli* plate, pixeli* fg2, pixeli* plate2, pixeli* mask, pixeli* out, int count,
             fixcoef* rec)
{
    // A kernel takes over the whole run, so the mask and tool checks below are not reached.
    if (rec->kernel16) {
        rec->kernel16(fg, fg2, plate2, mask, out, count, rec);
        return 1;
    }
    if (rec->flag & kZorvFlagExtMask) {
        for (int i = 0; i < count; ++i) {
            const uint16_t m = mask[i].g;
            // A full mask decides the pixel alone, so keying it is skipped. Other mask values act
            // after keying and change only alpha.
            if (m == 65535) {
                setTransparent(out + i);
                continue;
            }
            key_pixel(fg + i, fg2 + i, plate2 ? plate2 + i : nullptr, out + i, rec);
            out[i].a = scaledAlpha(out[i].a, m);
        }
        return 1;
    }
    for (int i = 0; i < count; ++i)
        key_pixel(fg + i, fg2 + i, plate2 ? plate2 + i : nullptr, out + i, rec);
    return 1;
}

void key_pixel(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* out, fixcoef* rec)
{
    if (usesToolClass(rec)) {
        // Without a tool object nothing is written and out keeps what it held.
        if (rec->tool_obj)
            rec->tool_obj->pixelproc(fg, fg2, plate, out, rec);
        return;
    }
    const Centre cc = centreOf(rec);
    // The third argument compares addresses, not colours: a caller without a second foreground
    // must pass the same pointer twice, or the pixel counts as having one.
    if (rec->flag & kZorvFlagNoPlate)
        keyOne<Arith::Pixel, true>(fg, fg2, fg2 != fg, plate, out, cc, rec);
    else
        keyOne<Arith::Pixel, false>(fg, fg2, fg2 != fg, plate, out, cc, rec);
}

namespace {

constexpr int kChunk8 = 256;

// The 8-bit path's results of a chunk, kept in the worker's own buffer (an 8-bit store may alias
// anything, so results written straight into the caller's bytes would make every pixel reload the
// record).
struct Results8 {
    pixeli at[kChunk8];
};

// Colours already keyed in this run without a plate: the result depends on the colour alone, and a
// photo's backing repeats few 8-bit colours. Direct-mapped by a hash of the colour.
class Memo8 {
public:
    // Only the keys need a start value, since a result is read only after its key has matched or
    // been filled in.
    Memo8() { std::fill(std::begin(m_key), std::end(m_key), kEmpty); }
    template <typename Key>
    const pixeli& get(const pixel_bgr8& p, Key key)
    {
        const uint32_t c = uint32_t(p.r) << 16 | uint32_t(p.g) << 8 | p.b;
        // The top 12 bits of the product choose one of 4096 slots. A different colour in the slot
        // is replaced, so the returned reference holds its value only until the next call.
        const uint32_t slot = (c * 2654435761u) >> (32 - kBits);
        if (m_key[slot] != c) {
            m_key[slot] = c;
            key(&m_value[slot]);
        }
        return m_value[slot];
    }

private:
    static constexpr int kBits = 12;
    static constexpr uint32_t kEmpty = 0xffffffffu;   // no 24-bit colour
    uint32_t m_key[1 << kBits];
    pixeli m_value[1 << kBits];
};

template <bool NoPlate>
void key8Chunks(pixel_bgr8* fg, pixel_bgr8* fg2, pixel_bgr8* plate2, pixel_bgr8* mask, pixel_bgr8* out,
                unsigned char* alpha, int count, const fixcoef* rec)
{
    const bool scale = rec->flag & kZorvFlagExtMask;
    const bool separate = fg2 != fg;
    const Centre cc = centreOf(rec);
    std::optional<Memo8> memo;
    // The memo is valid only where the colour alone decides the result, so a plate or a second
    // foreground rules it out. Runs shorter than its 4096 slots go without it, as filling the key
    // table has a cost of its own.
    if (NoPlate && !separate && count >= 4096)
        memo.emplace();
    Results8 R;
    for (int done = 0; done < count; done += kChunk8) {
        const int n = std::min(kChunk8, count - done);
        pixel_bgr8* f8 = fg + done;
        for (int i = 0; i < n; ++i) {
            pixeli f = widened(f8[i]);
            if (memo) {
                R.at[i] = memo->get(f8[i], [&](pixeli* result) {
                    *result = {};
                    keyOne<Arith::Pixel, true>(&f, &f, false, nullptr, result, cc, rec);
                });
                continue;
            }
            pixeli f2 = widened(fg2[done + i]);
            pixeli p = plate2 ? widened(plate2[done + i]) : pixeli{};
            pixeli& result = R.at[i];
            result = {};
            // The same pixel when fg2 is fg: the grain re-test must not run then.
            keyOne<Arith::Pixel, NoPlate>(&f, separate ? &f2 : &f, separate, plate2 ? &p : nullptr, &result, cc, rec);
        }
        pixel_bgr8* o = out + done;
        unsigned char* a = alpha + done;
        // The chunk is keyed in full before its first byte is stored, so an out that is the same
        // array as fg does not disturb pixels still to be read.
        for (int i = 0; i < n; ++i) {
            const pixeli& result = R.at[i];
            o[i] = {uint8_t(result.b >> 8), uint8_t(result.g >> 8), uint8_t(result.r >> 8)};
            const uint8_t a8 = uint8_t(result.a >> 8);
            if (scale) {
                // A mask green of 55 leaves 200 / 255 of the alpha, so 200 becomes 156; the cast
                // drops the fraction.
                const float v = float(a8) * (float(255 - mask[done + i].g) * kMaskScale8);
                a[i] = uint8_t(v > 0 ? (v >= 255 ? 255 : int(v)) : 0);
            } else {
                a[i] = a8;
            }
        }
    }
}

} // namespace

int zorvproc_8(pixel_bgr8* fg, pixel_bgr8* plate, pixel_bgr8* fg2, pixel_bgr8* plate2, pixel_bgr8* mask,
               pixel_bgr8* out, unsigned char* alpha, int count, fixcoef* rec)
{
    if (rec->kernel8) {
        rec->kernel8(fg, fg2, plate2, mask, out, alpha, count, rec);
        return 1;
    }
    if (!usesToolClass(rec)) {
        // key_pixel's rule, with the centre taken once per run.
        if (rec->flag & kZorvFlagNoPlate)
            key8Chunks<true>(fg, fg2, plate2, mask, out, alpha, count, rec);
        else
            key8Chunks<false>(fg, fg2, plate2, mask, out, alpha, count, rec);
        return 1;
    }
    const bool scale = rec->flag & kZorvFlagExtMask;
    for (int i = 0; i < count; ++i) {
        pixeli f = widened(fg[i]);
        pixeli f2 = widened(fg2[i]);
        pixeli p = plate2 ? widened(plate2[i]) : pixeli{};
        // Cleared because key_pixel writes nothing when the tool object is missing; the pixel then
        // comes out as 0 with alpha 0.
        pixeli result{};
        // f and f2 are separate locals, so their addresses always differ. Whether there is a
        // second foreground has to be taken from the caller's pointers and passed on by handing
        // key_pixel the same address twice.
        const bool separate = fg2 != fg;
        key_pixel(&f, separate ? &f2 : &f, plate2 ? &p : nullptr, &result, rec);
        out[i] = {uint8_t(result.b >> 8), uint8_t(result.g >> 8), uint8_t(result.r >> 8)};
        const uint8_t a8 = uint8_t(result.a >> 8);
        if (scale) {
            const float v = float(a8) * (float(255 - mask[i].g) * kMaskScale8);
            alpha[i] = uint8_t(v > 0 ? (v >= 255 ? 255 : int(v)) : 0);
        } else {
            alpha[i] = a8;
        }
    }
    return 1;
}

int super_zorvproc(pixelf* fg, pixelf* plate, pixelf* fg2, pixelf* plate2, pixelf* mask, pixelf* out, int count,
                   fixcoef* rec)
{
    const bool scale = rec->flag & kZorvFlagExtMask;
    const bool tool = usesToolClass(rec);
    const Centre cc = centreOf(rec);
    for (int i = 0; i < count; ++i) {
        // Without a tool class superKeyOne is called directly, so the centre taken above serves
        // the whole run instead of being derived for each pixel.
        if (tool)
            super_key_npm(fg + i, fg2 + i, plate2 ? plate2 + i : nullptr, out + i, rec);
        else
            superKeyOne(fg + i, fg2 + i, plate2 ? plate2 + i : nullptr, out + i, cc, rec);
        if (scale)
            out[i].a = (out[i].a * (65535.0f - mask[i].g)) * kMaskScale;
    }
    return 1;
}

void super_key_npm(pixelf* fg, pixelf* fg2, pixelf* plate, pixelf* out, fixcoef* rec)
{
    if (usesToolClass(rec)) {
        if (rec->tool_obj)
            rec->tool_obj->super_pixelproc(fg, fg2, plate, out, rec);
        return;
    }
    superKeyOne(fg, fg2, plate, out, centreOf(rec), rec);
}

namespace {

// Decides on values rounded to 16 bits but computes the output from the unrounded fg. Backing in
// either foreground makes the pixel transparent.
void superKeyOne(const pixelf* fg, const pixelf* fg2, const pixelf* plate, pixelf* out, const Centre& cc,
                 const fixcoef* rec)
{
    Ratios q{};
    const pixeli c2 = rounded(fg2);
    if (isBacking(&c2, cc, rec, &q)) {
        *out = {0, 0, 0, 0};
        return;
    }
    // The second test replaces the ratios of fg2 with those of fg, and these are what the colour
    // and alpha below use.
    if (fg2 != fg) {
        const pixeli c = rounded(fg);
        if (isBacking(&c, cc, rec, &q)) {
            *out = {0, 0, 0, 0};
            return;
        }
    }
    if (q.out <= 1) {
        *out = {fg->r, fg->g, fg->b, 65535};
        return;
    }
    const float centre[3] = {rec->center_px.r, rec->center_px.g, rec->center_px.b};
    const float ch[3] = {fg->r, fg->g, fg->b};
    float result[3];
    const bool noPlate = rec->flag & kZorvFlagNoPlate;
    // Here the inner ratio is below 1 and the outer above it, so the divisor is positive and u
    // lies between 0 and 1: 0.5 and 1.5 give 0.5.
    const float u = (1 - q.in) / (q.out - q.in);
    const float P[3] = {plate ? plate->r : 0, plate ? plate->g : 0, plate ? plate->b : 0};
    for (int k = 0; k < 3; ++k) {
        // Stretches the colour away from the centre by the outer ratio. Unless the no-plate flag
        // is set, u then mixes the result with the plate, and a null plate counts as black.
        const float p = (ch[k] - centre[k]) * q.out + centre[k];
        result[k] = noPlate ? p : (p - P[k]) * u + P[k];
    }
    // Alpha reaches full at the middle polyhedron, not the outer one: with an inner ratio of 0.5,
    // a middle ratio of 1.25 gives two thirds.
    const float J = !q.inside ? 1.0f : q.mid <= 1 ? 1.0f : (1 - q.in) / (q.mid - q.in);
    *out = {result[0], result[1], result[2], 65535.0f * J};
}

} // namespace

// Keys one pixel without a plate and describes it in stat: all channels 0 for backing, green, blue
// and alpha full for foreground. In between, alpha repeats the output alpha and blue holds the
// same fraction measured to the outer polyhedron.
void key_npm3(pixeli* in, pixeli* out, pixeli* stat, fixcoef* rec)
{
    if (usesToolClass(rec)) {
        if (!rec->tool_obj)
            return;
        const pixelf f = floats(in);
        pixelf result{};
        rec->tool_obj->pixelproc(&f, &f, nullptr, &result, rec);
        *out = {clampTrunc16(result.r + 0.5f), clampTrunc16(result.g + 0.5f), clampTrunc16(result.b + 0.5f),
                clampTrunc16(result.a + 0.5f)};
        *stat = {0, 0, out->a, out->a};
        return;
    }
    // The foreground marker is written too, so that no channel keeps what the caller left there.
    stat->r = stat->g = stat->b = 0;
    const Centre cc = centreOf(rec);
    auto transparent = [&] {
        *out = {0, 0, 0, 0};
        stat->b = stat->a = 0;
    };
    if (inCentreCube<Arith::Pixel>(in, cc, false))
        return transparent();
    float t[3];
    Ecrosspoint(in, t, getsegment(in, rec), rec);
    // The crossings come in the order inner, outer, middle, so the indices do not follow the
    // nesting.
    const float tIn = t[0], tOut = t[1], tMid = t[2];
    if (tIn >= 1)
        return transparent();
    if (tOut <= 1) {
        *out = {in->r, in->g, in->b, 65535};
        stat->g = stat->b = stat->a = 65535;
        return;
    }
    const uint16_t ch[3] = {in->r, in->g, in->b};
    uint16_t colour[3];
    for (int k = 0; k < 3; ++k)
        colour[k] = clampTrunc16((float(ch[k]) - cc.f[k]) * tOut + cc.f[k]);
    auto unit = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
    // Without the inside flag the middle ratio may equal the inner one; the quotient then tends to +inf.
    const float v = tMid == tIn ? 1.0f : unit((1 - tIn) / (tMid - tIn));
    const float w = unit((1 - tIn) / (tOut - tIn));
    *out = {colour[0], colour[1], colour[2], clampTrunc16(65535.0f * v)};
    stat->a = out->a;
    stat->b = clampTrunc16(65535.0f * w);
}

// Gives the same kind of marker as key_npm3 without producing a colour. A missing tool object
// leaves stat untouched.
void key_npm_status(pixeli* in, pixeli* stat, fixcoef* rec)
{
    if (usesToolClass(rec)) {
        if (!rec->tool_obj)
            return;
        const pixelf f = floats(in);
        pixelf result{};
        rec->tool_obj->status_pixelproc(&f, &f, nullptr, &result, rec);
        *stat = {clampTrunc16(result.r + 0.5f), clampTrunc16(result.g + 0.5f), clampTrunc16(result.b + 0.5f),
                 clampTrunc16(result.a + 0.5f)};
        return;
    }
    const Centre cc = centreOf(rec);
    Ratios q{};
    if (isBacking(in, cc, rec, &q)) {
        *stat = {0, 0, 0, 0};
        return;
    }
    if (q.out <= 1) {
        *stat = {0, 65535, 65535, 65535};
        return;
    }
    const float w = (1 - q.in) / (q.out - q.in);
    const float a = q.mid <= 1 ? 1.0f : (1 - q.in) / (q.mid - q.in);
    *stat = {0, 0, clampTrunc16(65535.0f * w), clampTrunc16(65535.0f * a)};
}

void key_npm_procd(pixeli* in, pixeli* out, fixcoef* rec)
{
    if (rec->flag & kZorvFlagNoPlate) {
        key_pixel(in, in, in, out, rec);
        return;
    }
    // The plate is one constant colour from the record. Passing in as both foregrounds tells
    // key_pixel that there is no second one.
    pixeli plate{rec->trans.r, rec->trans.g, rec->trans.b, 0};
    key_pixel(in, in, &plate, out, rec);
}

void key_npm_procd_nm(pixeli* in, pixeli* out, fixcoef* rec)
{
    key_npm_procd(in, out, rec);
}

// Answers 0 on completion, unlike zorvproc, which answers 1.
int zorvproc_procd(pixeli* in, pixeli* out, int count, fixcoef* rec)
{
    for (int i = 0; i < count; ++i)
        key_npm_procd(in + i, out + i, rec);
    return 0;
}

int zorvproc_procd_nm(pixeli* in, pixeli* out, int count, fixcoef* rec)
{
    const int saved = rec->flag;
    // Replaces all flags for the run: with the mask flag cleared the null mask is not read, and
    // with the tool flags cleared key_pixel keys the pixels itself. The record is altered until
    // the flag is put back, so nothing else may use it meanwhile.
    rec->flag = kZorvFlagNoPlate;
    const int result = zorvproc(in, nullptr, in, in, nullptr, out, count, rec);
    rec->flag = saved;
    return result;
}

void zorvstatproc(pixeli* in, pixeli*, pixeli*, pixeli*, pixeli* stat, int count, fixcoef* rec)
{
    for (int i = 0; i < count; ++i)
        key_npm_status(in + i, stat + i, rec);
}

int zorvcomposite(pixeli* img, pixeli* bg, int count)
{
    const int workers = zorvantaRenderThreads();
    // Short runs and single-thread settings are done on the calling thread, where the answer is 1;
    // only the worker path can answer -1.
    if (workers < 2 || count < 100) {
        zorvcompositeLoop(img, bg, count);
        return 1;
    }
    try {
        return runZorvStage(workers, [&](int i, int n) { return new zorvcompositeLoop_ZorvThread(i, n, count, img, bg); })
                   ? 1
                   : -1;
    } catch (...) {
        return -1;   // a worker could not be made
    }
}

void zorvcompositeLoop(pixeli* img, const pixeli* bg, int count)
{
    for (int i = 0; i < count; ++i) {
        // The weights a + 1 and 65536 - a make both ends exact: a = 65535 keeps the image and a =
        // 0 gives the background. They sum to 65537, so two full channels give 65535 * 65537,
        // which shifts down to 65535. The image's alpha stays as it was.
        const uint64_t a = img[i].a;
        img[i].r = uint16_t((img[i].r * (a + 1) + bg[i].r * (65536 - a)) >> 16);
        img[i].g = uint16_t((img[i].g * (a + 1) + bg[i].g * (65536 - a)) >> 16);
        img[i].b = uint16_t((img[i].b * (a + 1) + bg[i].b * (65536 - a)) >> 16);
    }
}
