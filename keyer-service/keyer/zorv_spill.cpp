/*
 * Pulls the backing colour out of keyed pixels in place. Whichever of green and blue has the
 * larger centre in the record counts as the backing, and a pixel changes only where that channel
 * exceeds the mean of the other two. The 16-bit entry cuts a long run into worker bands; the 8-bit
 * and float entries do the same arithmetic in one loop on the calling thread. Alpha is left alone.
 */
#include "zorv_spill.h"

#include "ZorvThread.h"

namespace {

// The dominant backing channel comes down to about the mean of the other two, which each rise by
// the same amount. Integer channels halve and quarter by shifts; Max is the channel's full scale.
template <typename Pixel, int Max>
void suppress(Pixel* img, int count, bool greenBacking)
{
    // Clamps before narrowing: r = g = 65535 with b = 0 gives d = 16384, and red at 81919 would
    // wrap in its channel.
    auto limited = [](int v) { return decltype(img->r)(v < 0 ? 0 : v > Max ? Max : v); };
    for (int i = 0; i < count; ++i) {
        Pixel& p = img[i];
        const int r = p.r, g = p.g, b = p.b;
        if (greenBacking) {
            if (2 * g > r + b) {
                // With r 100, g 200, b 60, d is 100 - 25 - 15 = 60, giving 160, 140, 120: green
                // lands on the mean of the other two.
                const int d = (g >> 1) - (r >> 2) - (b >> 2);
                p.r = limited(r + d);
                p.g = limited(g - d);
                p.b = limited(b + d);
            }
        } else if (2 * b > r + g) {
            const int d = (b >> 1) - (r >> 2) - (g >> 2);
            p.r = limited(r + d);
            p.g = limited(g + d);
            p.b = limited(b - d);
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
        suppress<pixeli, 65535>(m_img, length, m_rec->center_g > m_rec->center_b);
        return nullptr;
    }

private:
    pixeli* m_img;
    fixcoef* m_rec;
};

int force_supression(pixeli* img, int count, fixcoef* rec)
{
    const int threads = zorvantaRenderThreads();
    // Fewer than ten pixels, or a single configured thread, take the direct call below.
    if (threads >= 2 && count >= 10) {
        try {
            return runZorvStage(threads, [&](int i, int n) { return new force_supression16_ZorvThread(i, n, count, img, rec); })
                       ? 1
                       : -1;
        } catch (...) {
            return -1;   // a worker could not be made
        }
    }
    suppress<pixeli, 65535>(img, count, rec->center_g > rec->center_b);
    return 1;
}

void force_supression8(pixel_bgr8* img, int count, fixcoef* rec)
{
    suppress<pixel_bgr8, 255>(img, count, rec->center_g > rec->center_b);
}

void force_supressionF(pixelf* img, int count, fixcoef* rec)
{
    const bool greenBacking = rec->center_g > rec->center_b;
    auto limited = [](float v) { return v < 0 ? 0.0f : v > 65535 ? 65535.0f : v; };
    for (int i = 0; i < count; ++i) {
        pixelf& p = img[i];
        const float r = p.r, g = p.g, b = p.b;
        if (greenBacking) {
            if (2 * g > r + b) {
                // Fractions survive here: g = 3 with r = b = 0 gives d = 1.5, where the integer
                // pass gives 1.
                const float d = g * 0.5f - r * 0.25f - b * 0.25f;
                p.r = limited(r + d);
                p.g = limited(g - d);
                p.b = limited(b + d);
            }
        } else if (2 * b > r + g) {
            const float d = b * 0.5f - r * 0.25f - g * 0.25f;
            p.r = limited(r + d);
            p.g = limited(g + d);
            p.b = limited(b - d);
        }
    }
}
