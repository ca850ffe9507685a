#pragma once

// Pieces shared by the keyer's image drivers (16-bit, 8-bit, float and layered).

#include "fixcoef.h"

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

// Whether the kernel runs row by row inside the margin rectangle rather than over the whole image.
inline bool usesMargins(const int* margins, int w, int h)
{
    return margins && w > 1 && h > 1 && (margins[0] != 0 || margins[1] != 0 || margins[2] != 0 || margins[3] != 0);
}

template <typename T>
T* offsetOrNull(T* p, size_t o)
{
    return p ? p + o : nullptr;
}

} // namespace zorv_detail
