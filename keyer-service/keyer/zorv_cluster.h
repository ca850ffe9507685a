#pragma once

// Colour-cluster detection: the main background and foreground colours of a photo found without a
// sample. The photo is counted in quantised YCbCr cells, neighbouring cells merge into clusters, the
// largest chromatic cluster is the background and the remaining clusters are ranked as foreground by
// size, compactness, nearness to the centre and saturation. Images inside are 8-bit blue, green, red.

#include "fixcoef.h"

#include <cstdint>

struct ColorNode {
    uint8_t y, u, v;
    int32_t count;      // pixels; -1 once merged away into the background
    int32_t spread;     // sum of the distances at which clusters were merged into this one
    uint32_t label;     // label of the cluster's pixels in the label map
    int32_t score;      // foreground rank, lower first
    int32_t chromatic;  // 1 coloured cells, 0 grey, black or white
};

struct YUVVal {
    uint8_t y, u, v;
};

struct RGBVal {
    uint8_t r, g, b;
    int32_t count;
    uint32_t label;
};

// Labels of the label map: 1 black, 2 white, 3.. grey levels, 259.. chromatic cells.
inline constexpr uint32_t kClusterLabelBlack = 1;
inline constexpr uint32_t kClusterLabelWhite = 2;
inline constexpr uint32_t kClusterLabelGrey = 3;
inline constexpr uint32_t kClusterLabelChromatic = 259;

// nB background and nF foreground colours of a 16-bit image (alpha 0 in the results). 0, or -1 for
// bad arguments. With no background colour asked for, the background is still found and kept out of
// the foreground colours.
int zorv_analyze(pixeli* image, int width, int height, int nB, int nF, pixeli* bgOut, pixeli* fgOut);
// The same; the guide image must be given and is not read.
int zorv_analyze_guide(pixeli* image, pixeli* guide, int width, int height, int nB, int nF, pixeli* bgOut,
                       pixeli* fgOut);

// The detection over w x h blue-green-red pixels. labels (w·h) receives each pixel's cluster label;
// outImage, when given, keeps the background cluster's pixels and turns all others white; bgColour,
// when given, is the background instead of the one found. Luminance bits outside 1..8 count as 1.
// Always 1.
int MakeDetection(const uint8_t* src, int width, int height, uint8_t* outImage, int32_t* labels,
                  const RGBVal* bgColour, RGBVal* bgResults, RGBVal* fgResults, int nB, int nF, int mergeDistance,
                  int luminanceBits, int fgMergeDistance);

// Clusters of nodes (sorted by count) merged within distance, consolidated by chroma within distance
// and luminance within tolerance; the first is the largest chromatic one when there is any. Answers
// the cluster count; clusters must have room for count entries.
int FoundBkColor(ColorNode* clusters, const ColorNode* nodes, int count, int distance, int tolerance);
// Background list entries 1..nB-1 from the nodes of the background's colour (entry 0 is the
// background node), the others into rest. tolerance is not read.
void FoundBkColorN(YUVVal background, ColorNode* bgList, const ColorNode* nodes, int nodeCount, int nB,
                   int32_t* labels, ColorNode* rest, int* restCount, int width, int height, int tolerance);
// nF foreground clusters picked from rest (changed: sorted and merged). nodes is not read.
void FoundFgColorN(ColorNode* rest, int restCount, ColorNode* fgList, const ColorNode* nodes, int nF,
                   int32_t* labels, int width, int height, int distance);
// Whether a node has the background's colour: close in chroma, or the same dominant channel. The
// last argument is not read.
bool CheckColorIsEqual(const ColorNode* node, YUVVal background, RGBVal backgroundRGB, int unused);
// Larger counts first.
int comparebyNodesCount(const ColorNode* a, const ColorNode* b);
// Lower scores first.
int comparebyNodesPlacement(const ColorNode* a, const ColorNode* b);
// length/3 blue-green-red pixels into three planes of full-range YCbCr.
void RGB2YUV444(const uint8_t* rgb, uint8_t* y, uint8_t* u, uint8_t* v, int length);
