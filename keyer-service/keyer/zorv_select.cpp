/*
 * Builds a keying record around one backing colour and later moves its polyhedra with sliders.
 * Selection sets the centre first, gives the shapes their starting sizes, dents against generated
 * colours and ends by making the shapes agree. Tuning takes two calls in order: registration
 * stores the colour's indexes, weights and current distances in the process-wide gTuneAxis, and a
 * slider call then works from that stored state, so both must be given the same record. The
 * record's flags decide which tool classes are told as well.
 */
#include "zorv_select.h"

#include "ZorvThread.h"
#include "ZorvantaBase.h"
#include "zorv_edit.h"

#include <utility>

namespace {

// The registered tuning axis; shared by the whole process like the tool-class singletons.
struct TuneAxis {
    // Indexes into l_in, l_mid and l_out, chosen by getcontrib; weights and the saved distances
    // run parallel to this array.
    int group[3];
    float weights[3];
    float savedInner[3];
    float savedMiddle[3];
    float savedOuter[3];
};
TuneAxis gTuneAxis = {};

constexpr std::pair<int, int> kMedianNetwork[] = {
    {0, 3}, {1, 4}, {2, 5}, {0, 1}, {0, 2}, {4, 5}, {3, 5}, {6, 1}, {2, 3}, {6, 2},
    {6, 4}, {3, 4}, {1, 4}, {7, 1}, {2, 3}, {7, 2}, {1, 3}, {1, 2}, {8, 2}, {8, 1},
};

template <typename Pixel>
Pixel medianOfNine(Pixel* window)
{
    // A swap leaves the smaller alpha at i. The first six pixels lose their smallest and largest,
    // then pixels 6, 7 and 8 join one at a time. Two extremes drop out after 6 and again after 7,
    // so the last three steps order 8, 1 and 2, with the median in slot 1.
    for (const auto& [i, j] : kMedianNetwork) {
        if (window[i].a > window[j].a)
            std::swap(window[i], window[j]);
    }
    return window[1];
}

enum class Tuned { Outer, Middle, Inner };

void forTools(const fixcoef* rec, void (*call)(ZorvantaBase*, fixcoef*, float), fixcoef* target, float value)
{
    if (rec->flag & kZorvFlagRTPlus) {
        if (ZorvantaBase* plus = zorvantaRTPlusSingleton())
            call(plus, target, value);
    }
    if (rec->flag & kZorvFlagRT) {
        if (ZorvantaBase* rt = zorvantaRTSingleton())
            call(rt, target, value);
    }
}

void modify(Tuned which, fixcoef* rec, int apply, float value)
{
    switch (which) {
    case Tuned::Outer:
        forTools(rec, [](ZorvantaBase* t, fixcoef* r, float v) { t->modify_col(v, r); }, rec, value);
        break;
    case Tuned::Middle:
        forTools(rec, [](ZorvantaBase* t, fixcoef* r, float v) { t->modify_key(v, r); }, rec, value);
        break;
    case Tuned::Inner:
        forTools(rec, [](ZorvantaBase* t, fixcoef* r, float v) { t->modify_base(v, r); }, rec, value);
        break;
    }
    // The tool classes have been told by now; the record's own distances move only when apply is
    // 1.
    if (apply != 1)
        return;
    float* X = which == Tuned::Outer ? rec->l_out : which == Tuned::Middle ? rec->l_mid : rec->l_in;
    const float* saved = which == Tuned::Outer    ? gTuneAxis.savedOuter
                         : which == Tuned::Middle ? gTuneAxis.savedMiddle
                                                  : gTuneAxis.savedInner;
    // The offset starts from the saved distances, not the current ones, so repeated slider calls
    // do not add up. For example, value 0.75 gives 32767.5, and a weight of 0.5 then moves that
    // distance out by 16383.75.
    const float offset = 2.0f * (value - 0.5f) * 65535.0f;
    for (int k = 0; k < 3; ++k)
        X[gTuneAxis.group[k]] = offset * gTuneAxis.weights[k] + saved[k];
    for (int k = 0; k < 3; ++k) {
        // Keeps the distances at 1 or more; the negated test also catches a NaN, which would pass
        // a plain "less than 1".
        if (!(X[gTuneAxis.group[k]] > 1))
            X[gTuneAxis.group[k]] = 1;
    }
    remove_inconsistence(which == Tuned::Inner ? 0 : 1, rec);
}

// Releases a synthetic-colour buffer however the edit that uses it ends.
struct ZorvBuffer {
    pixeli* data = nullptr;
    ~ZorvBuffer() { zorvFree(data); }
};

} // namespace

void zorvanta_select_bg(pixeli* sample, fixcoef* rec)
{
    setcentercolor(sample, rec);
    makesphereshape(1, 0, rec);
    makesphereshape(130560, 1, rec);
    makesphereshape(130560, 2, rec);
    {
        ZorvBuffer buffer;
        const int n = generate_fakefg(&buffer.data, rec);
        // Without synthetic colours there is nothing to dent against, so the two larger shapes
        // shrink to a quarter of their starting size instead.
        if (n > 0) {
            dnt_out(buffer.data, n, 1, rec);
        } else {
            makesphereshape(32640, 1, rec);
            makesphereshape(32640, 2, rec);
        }
    }
    remove_inconsistence(2, rec);
    if (rec->flag & kZorvFlagRTPlus) {
        if (ZorvantaBase* plus = zorvantaRTPlusSingleton())
            plus->selectBGColor(sample, 1, rec);
    }
    if (rec->flag & kZorvFlagRT) {
        if (ZorvantaBase* rt = zorvantaRTSingleton())
            rt->selectBGColor(sample, 1, rec);
    }
}

void zorvanta_select_bg_chromascreen(pixeli* sample, fixcoef* rec)
{
    setcentercolor(sample, rec);
    makesphereshape(1, 0, rec);
    makesphereshape(130560, 1, rec);
    makesphereshape(130560, 2, rec);
    {
        ZorvBuffer buffer;
        const int n = generate_fakefg2(&buffer.data, rec, 0.1f);
        dnt_out(buffer.data, n, 1, rec);
    }
    remove_inconsistence(2, rec);
}

int zorvanta_registtuneaxis(pixeli colour, fixcoef* rec)
{
    if (rec->flag & kZorvFlagRTPlus) {
        if (ZorvantaBase* plus = zorvantaRTPlusSingleton())
            plus->registerTuneColor(colour, rec);
    }
    if (rec->flag & kZorvFlagRT) {
        if (ZorvantaBase* rt = zorvantaRTSingleton())
            rt->registerTuneColor(colour, rec);
    }
    // The tool classes already hold the new colour when this fails, while the saved distances stay
    // those of the previous registration.
    if (getcontrib(&colour, gTuneAxis.group, gTuneAxis.weights, rec) == -1)
        return -1;
    for (int k = 0; k < 3; ++k) {
        gTuneAxis.savedInner[k] = rec->l_in[gTuneAxis.group[k]];
        gTuneAxis.savedMiddle[k] = rec->l_mid[gTuneAxis.group[k]];
        gTuneAxis.savedOuter[k] = rec->l_out[gTuneAxis.group[k]];
    }
    return 1;
}

void zorvanta_modify_color(fixcoef* rec, int apply, float value)
{
    modify(Tuned::Outer, rec, apply, value);
}

void zorvanta_modify_high(fixcoef* rec, int apply, float value)
{
    modify(Tuned::Middle, rec, apply, value);
}

void zorvanta_modify_low(fixcoef* rec, int apply, float value)
{
    modify(Tuned::Inner, rec, apply, value);
}

pixeli eval_median_pixel(pixeli* window)
{
    for (int i = 0; i < 9; ++i) {
        // The weights add up to 1, so luminance stays on the channel scale: (1000, 2000, 3000)
        // gives 1815.6, stored as 1815. The returned pixel carries this luminance as its alpha.
        const double luma = 0.299 * window[i].r + 0.5864 * window[i].g + 0.1146 * window[i].b;
        const long v = long(luma);
        window[i].a = uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
    }
    return medianOfNine(window);
}

pixelf eval_median_pixelf(pixelf* window)
{
    // Luminance is not clamped here, so values outside the nominal range still sort correctly.
    for (int i = 0; i < 9; ++i)
        window[i].a = float(0.299 * double(window[i].r) + 0.5864 * double(window[i].g) +
                            0.1146 * double(window[i].b));
    return medianOfNine(window);
}

const zorvanta_version* zorvanta_version_info()
{
    static const zorvanta_version version = {__DATE__, __TIME__, 0};
    return &version;
}
