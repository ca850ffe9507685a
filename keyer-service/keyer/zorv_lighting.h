#pragma once

// The lighting simulation's working record and its two phases, run by the driver's pre-pass.

#include "fixcoef.h"

struct LightingCell {
    pixeli colour;
    int state;   // 0 backing sample, 1 filled, 2 open
    int count;   // neighbours in state 0
};

inline constexpr int kLightingGridMax = 100;

struct LightingGrid {
    LightingCell cell[kLightingGridMax][kLightingGridMax];   // [column][row]
    int nx, ny;
    int width, height;
    float cellW, cellH;
    pixeli* src;
    pixeli* dst;
    fixcoef* rec;
    int inner;
    int firstRow, lastRow;
    float invCellW, invCellH;
};

// Samples the grid and learns which grid points show backing; false when none does.
bool lightingGridPhase(LightingGrid* grid);
// Writes the simulated foreground (mode 0) or background (mode 1) into grid->dst, on the calling
// thread or split in row bands over the worker threads.
void lightingApplyPhase(LightingGrid* grid, int mode);
void lightingApplyPhaseThreaded(LightingGrid* grid, int mode);
