#pragma once

// Per-pixel keying kernels: each keys a run of 16-bit pixels into colour and matte. The three digits
// of a built-in kernel's name stand for flags 0x10000 (float arithmetic), 0x10 (no plate) and 0x4
// (the mask also scales the alpha).

#include "fixcoef.h"

#define ZORV_KERNEL16(name) \
    void name(pixeli* fg, pixeli* fg2, pixeli* plate, pixeli* mask, pixeli* out, int count, fixcoef* rec)
#define ZORV_KERNEL8(name)                                                                                  \
    void name(pixel_bgr8* fg, pixel_bgr8* fg2, pixel_bgr8* plate, pixel_bgr8* mask, pixel_bgr8* out, \
              unsigned char* alpha, int count, fixcoef* rec)

ZORV_KERNEL16(zorvproc_0_0_0);
ZORV_KERNEL16(zorvproc_0_0_1);
ZORV_KERNEL16(zorvproc_0_1_0);
ZORV_KERNEL16(zorvproc_0_1_1);
ZORV_KERNEL16(zorvproc_1_0_0);
ZORV_KERNEL16(zorvproc_1_0_1);
ZORV_KERNEL16(zorvproc_1_1_0);
ZORV_KERNEL16(zorvproc_1_1_1);

// Tool-class kernels: the whole run goes to the class's process-wide singleton.
ZORV_KERNEL16(zorvproc_rt);
ZORV_KERNEL16(zorvproc_rt_extmask);
ZORV_KERNEL16(zorvproc_rtplus);
ZORV_KERNEL16(zorvproc_rtplus_extmask);

// 8-bit kernels exist as operations and do nothing: the 8-bit entry point keys through its own path.
ZORV_KERNEL8(zorvproc8_0_0_0);
ZORV_KERNEL8(zorvproc8_0_0_1);
ZORV_KERNEL8(zorvproc8_0_1_0);
ZORV_KERNEL8(zorvproc8_0_1_1);
ZORV_KERNEL8(zorvproc8_1_0_0);
ZORV_KERNEL8(zorvproc8_1_0_1);
ZORV_KERNEL8(zorvproc8_1_1_0);
ZORV_KERNEL8(zorvproc8_1_1_1);

#undef ZORV_KERNEL16
#undef ZORV_KERNEL8
