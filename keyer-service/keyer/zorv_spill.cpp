#include "zorv_spill.h"

#include "ZorvThread.h"

namespace {

uint16_t clamped(int v)
{
    return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// The dominant backing channel comes down to about the mean of the other two, which each rise by
// the same amount.
void suppress(pixeli* img, int count, bool greenBacking)
{
    for (int i = 0; i < count; ++i) {
        pixeli& p = img[i];
        const int r = p.r, g = p.g, b = p.b;
        if (greenBacking) {
            if (2 * g > r + b) {
                const int d = (g >> 1) - (r >> 2) - (b >> 2);
                p.r = clamped(r + d);
                p.g = clamped(g - d);
                p.b = clamped(b + d);
            }
        } else if (2 * b > r + g) {
            const int d = (b >> 1) - (r >> 2) - (g >> 2);
            p.r = clamped(r + d);
            p.g = clamped(g + d);
            p.b = clamped(b - d);
        }
    }
}

} // namespace

// Spill suppression on a 1-D band of pixels.
class force_supression16_ZorvThread : public ZorvThread {
public:
    force_supression16_ZorvThread(int index, int count, int size, pixeli* img, fixcoef* rec)
        : ZorvThread(index, count, size), m_img(getRasterOffset(img)), m_rec(rec)
    {
    }
    void* run() override
    {
        suppress(m_img, length, m_rec->center_g > m_rec->center_b);
        return nullptr;
    }

private:
    pixeli* m_img;
    fixcoef* m_rec;
};

void force_supression(pixeli* img, int count, fixcoef* rec)
{
    const int threads = zorvantaRenderThreads();
    if (threads >= 2 && count >= 10) {
        runZorvStage(threads, [&](int i, int n) { return new force_supression16_ZorvThread(i, n, count, img, rec); });
        return;
    }
    suppress(img, count, rec->center_g > rec->center_b);
}
