/*
 * Mixes a keyed image with a background pixel by pixel and interpolates two settings records. Each
 * compositing entry point ends in blendPixel, so they share its rounding and its handling of
 * alpha; they differ in where the weight comes from and which pixels are visited. The whole-image
 * composite runs compositeRows either once or in bands on workers, and the bands share no output
 * pixels. The record blend is separate: it works field by field and then hands the same records
 * and weight to the two tool-class singletons.
 */
#include "zorv_composite.h"

#include "ZorvThread.h"
#include "ZorvantaBase.h"

#include <cstring>

namespace {

inline void blendPixel(const pixeli& fg, const pixeli& bg, pixeli& out, uint16_t a)
{
    // The two end weights copy the whole pixel, alpha included, and so avoid any rounding of the
    // colour.
    if (a == 0) {
        out = bg;
        return;
    }
    if (a == 65535) {
        out = fg;
        return;
    }
    // For fg.r 40000, bg.r 10000 and a 32768, x is just over 0.5 and the sum of about 25000.2
    // truncates to 25000.
    const float x = float(a) * (1.0f / 65535.0f);
    out.r = uint16_t(int(float(fg.r) * x + float(bg.r) * (1 - x)));
    out.g = uint16_t(int(float(fg.g) * x + float(bg.g) * (1 - x)));
    out.b = uint16_t(int(float(fg.b) * x + float(bg.b) * (1 - x)));
}

void compositeRows(const pixeli* fg, const pixeli* bg, pixeli* out, pixeli* maskOut, int count)
{
    for (int i = 0; i < count; ++i) {
        // Taken by value before the blend, so the mask still gets the key's alpha if out is the
        // same run as fg.
        const uint16_t a = fg[i].a;
        blendPixel(fg[i], bg[i], out[i], a);
        maskOut[i].r = maskOut[i].g = maskOut[i].b = a;
    }
}

float compositeBlend(float u, float t, float a, float b)
{
    return u * a + t * b;
}

// Truncates toward zero: 3 and 4 at t = 0.5 give 3.5, stored as 3.
int blendInt(float u, float t, int a, int b)
{
    return int(u * float(a) + t * float(b));
}

} // namespace

// doComposite on a band of rows.
class doComposite_ZorvThread : public ZorvThread {
public:
    // The base is constructed before the members, so the band is known when getRasterOffset moves
    // each pointer to its first row.
    doComposite_ZorvThread(int index, int count, int w, int h, pixeli* fg, pixeli* bg, pixeli* out, pixeli* maskOut)
        : ZorvThread(index, count, w, h, true), m_fg(getRasterOffset(fg)), m_bg(getRasterOffset(bg)),
          m_out(getRasterOffset(out)), m_maskOut(getRasterOffset(maskOut))
    {
    }
    void* run() override
    {
        compositeRows(m_fg, m_bg, m_out, m_maskOut, width * length);
        return nullptr;
    }

private:
    pixeli *m_fg, *m_bg, *m_out, *m_maskOut;
};

int doComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* maskOut, int w, int h)
{
    const int threads = zorvantaRenderThreads();
    // Small images stay on the calling thread.
    if (threads >= 2 && w >= 10 && h >= 10) {
        try {
            return runZorvStage(threads, [&](int i, int n) {
                       return new doComposite_ZorvThread(i, n, w, h, fg, bg, out, maskOut);
                   })
                       ? 1
                       : -1;
        } catch (...) {
            return -1;   // a worker could not be made
        }
    }
    // An empty image writes nothing and still counts as success.
    if (w > 0 && h > 0)
        compositeRows(fg, bg, out, maskOut, w * h);
    return 1;
}

void doObeyMaskComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* mask, int w, int h)
{
    const int count = w > 0 && h > 0 ? w * h : 0;
    for (int i = 0; i < count; ++i)
        blendPixel(fg[i], bg[i], out[i], mask[i].a);
}

void doObeyMaskComposite(pixeli* fg, pixeli* bg, pixeli* out, pixeli* mask, int w, int, const int* rect)
{
    // The corners are not clipped to the image, so the caller must keep them inside it.
    if (!rect || rect[0] > rect[2] || rect[1] > rect[3])
        return;
    for (int y = rect[1]; y <= rect[3]; ++y) {
        for (int x = rect[0]; x <= rect[2]; ++x) {
            // Widened before multiplying so that a large image cannot overflow int. With w = 10,
            // rect {2, 1, 4, 1} visits pixels 12 to 14.
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            blendPixel(fg[i], bg[i], out[i], mask[i].a);
        }
    }
}

// t = 0 yields a and t = 1 yields b; out may be a itself, since each blended field is read before
// it is written.
void weightave(fixcoef* out, const fixcoef* a, const fixcoef* b, float t)
{
    const float u = 1 - t;
    out->center_r = compositeBlend(u, t, a->center_r, b->center_r);
    out->center_g = compositeBlend(u, t, a->center_g, b->center_g);
    out->center_b = compositeBlend(u, t, a->center_b, b->center_b);
    out->flag = 0;
    out->FGdefocuslevel = a->FGdefocuslevel;
    out->BGdefocuslevel = a->BGdefocuslevel;
    // memcpy must not be given overlapping buffers, and blending in place already has the names.
    if (out != a) {
        std::memcpy(out->maskfilename, a->maskfilename, sizeof out->maskfilename);
        std::memcpy(out->transfilename, a->transfilename, sizeof out->transfilename);
    }
    // Ends the names even if a's arrays were filled to the last byte.
    out->maskfilename[kZorvNameSize - 1] = 0;
    out->transfilename[kZorvNameSize - 1] = 0;
    auto channel = [&](uint16_t x, uint16_t y) {
        // For t = 2, x = 10000 and y = 50000 this is 90000, which is limited to 65535.
        const int v = blendInt(u, t, x, y);
        return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);   // a weight outside 0..1 must not wrap
    };
    out->trans.r = channel(a->trans.r, b->trans.r);
    out->trans.g = channel(a->trans.g, b->trans.g);
    out->trans.b = channel(a->trans.b, b->trans.b);
    for (int i = 0; i < kZorvAxisCount; ++i) {
        out->l_in[i] = compositeBlend(u, t, a->l_in[i], b->l_in[i]);
        out->l_mid[i] = compositeBlend(u, t, a->l_mid[i], b->l_mid[i]);
        out->l_out[i] = compositeBlend(u, t, a->l_out[i], b->l_out[i]);
    }
    // The colour correction: twelve foreground floats, then twelve background floats.
    float fixcoef::*const correction[] = {
        &fixcoef::huefg,    &fixcoef::lumfg,    &fixcoef::satfg,    &fixcoef::redpedfg, &fixcoef::grnpedfg,
        &fixcoef::blupedfg, &fixcoef::redvalfg, &fixcoef::grnvalfg, &fixcoef::bluvalfg, &fixcoef::redgamfg,
        &fixcoef::grngamfg, &fixcoef::blugamfg, &fixcoef::huebg,    &fixcoef::lumbg,    &fixcoef::satbg,
        &fixcoef::redpedbg, &fixcoef::grnpedbg, &fixcoef::blupedbg, &fixcoef::redvalbg, &fixcoef::grnvalbg,
        &fixcoef::bluvalbg, &fixcoef::redgambg, &fixcoef::grngambg, &fixcoef::blugambg,
    };
    // A correction field left out of the list would keep out's old value.
    for (auto field : correction)
        out->*field = compositeBlend(u, t, a->*field, b->*field);
    int fixcoef::*const wipes[] = {&fixcoef::g1xs, &fixcoef::g1ys, &fixcoef::g1xe, &fixcoef::g1ye,
                                   &fixcoef::g2xs, &fixcoef::g2ys, &fixcoef::g2xe, &fixcoef::g2ye,
                                   &fixcoef::f1xs, &fixcoef::f1ys, &fixcoef::f1xe, &fixcoef::f1ye};
    for (auto field : wipes)
        out->*field = blendInt(u, t, a->*field, b->*field);

    // Either instance may be absent; its distances are then not blended here.
    ZorvantaBase* plus = zorvantaRTPlusSingleton();
    ZorvantaBase* rt = zorvantaRTSingleton();
    if (plus)
        plus->weightave(out, a, b, t);
    if (rt)
        rt->weightave(out, a, b, t);

    // Not interpolated: even at t = 1, a's level stands beside b's tolerance.
    out->grain_level = a->grain_level;
    out->grain_tol = compositeBlend(u, t, a->grain_tol, b->grain_tol);
}
