#pragma once

// The per-pixel part of the chroma key ("chromaKey"), shared by the filter and its row kernels. The
// rows are compiled twice, for SSE2 and for AVX2 with FMA, and chosen by what the processor has.

#include "FilterRegistration.h"

#include <cstddef>
#include <cstdint>

namespace ckfilter {

inline constexpr size_t kMaxKernelRanges = 16;
// sRGB decoding is tabulated at 16 steps per 8-bit level and read at the nearest entry.
inline constexpr int kDecodeSteps = 255 * 16;

struct KernelRange
{
    float center[3];
    float inverse[6]; // LL, La, Lb, aa, ab, bb
    float inner2, outer2;
    bool keep;
};

struct Ranges
{
    KernelRange items[kMaxKernelRanges];
    uint32_t count = 0;
};

struct KeyParameters
{
    float box[4] = {0, 0, 0, 0}; // Lab a min, a max, b min, b max
    float blur = 0;               // soft edge of the box tests, in Lab units
    uint32_t rangeCount = 0;
    bool hasKeepMask = false;
    bool hasMap = false;          // without a map, argument 3 is a single clear pixel that is never read
    const float* decode = nullptr; // kDecodeSteps + 1 entries
};

// The sRGB decoding table (kDecodeSteps + 1 entries), made once per process.
const float* chromaKeyDecodeTable();

// The alpha of one pixel; src and lin are premultiplied RGBA, map the override map's pixel.
float keyPixel(const KeyParameters& p, const Ranges& ranges, const float* src, const float* lin, const float* map);

// Keys every row of the output. Inputs: image, image in linear sRGB, map, packed ranges, keep mask.
void keyRowsSse2(const KeyParameters& p, const Ranges& ranges, const PixelTile* in, const PixelTile* output);
void keyRowsAvx2(const KeyParameters& p, const Ranges& ranges, const PixelTile* in, const PixelTile* output);

} // namespace ckfilter
