#pragma once

// Pieces shared by the keyer's image drivers (16-bit, 8-bit, float and layered).

#include "fixcoef.h"

#include <algorithm>

namespace zorv_detail {

// Puts the whole flag word back when a driver changed it, whatever way the call ends.
struct FlagGuard {
    fixcoef* rec;
    int saved;
    bool active = false;

    void change(int clearBits)
    {
        saved = rec->flag;
        active = true;
        rec->flag &= ~clearBits;
    }
    void restore()
    {
        if (active)
            rec->flag = saved;
        active = false;
    }
    ~FlagGuard() { restore(); }
};

// The rectangle that margins {left, right, top, bottom} leave inside a w × h image, held to the
// image as grain removal holds it: a negative margin counts as 0, and margins that meet or cross
// leave nothing inside. Stored and hand-made records carry any value.
struct MarginRect {
    int x0, x1, y0, y1;
    bool isEmpty() const { return x0 > x1 || y0 > y1; }
    int width() const { return x1 - x0 + 1; }
};

inline MarginRect marginRect(const int* margins, int w, int h)
{
    auto last = [](int margin, int size) { return int(std::min<long long>((long long)size - 1 - margin, size - 1)); };
    return {std::max(margins[0], 0), last(margins[1], w), std::max(margins[2], 0), last(margins[3], h)};
}

// Whether the kernel runs row by row inside the margin rectangle rather than over the whole image:
// only a margin above 0 takes anything away.
inline bool usesMargins(const int* margins, int w, int h)
{
    return margins && w > 1 && h > 1 && (margins[0] > 0 || margins[1] > 0 || margins[2] > 0 || margins[3] > 0);
}

template <typename T>
T* offsetOrNull(T* p, size_t o)
{
    return p ? p + o : nullptr;
}

} // namespace zorv_detail
