#pragma once

// The lighting simulation: evens out an unevenly lit backing. The image is sampled on a coarse grid,
// each sample keyed with a simple model around the backing colour; grid points that do not show
// backing are filled from their neighbours, and the grid, interpolated over the image, estimates the
// backing's local colour. From it the apply phase writes a simulated foreground (mode 0: the local
// backing colour swapped for the flat one, as far as each pixel's hue resembles the backing's) or a
// simulated background (mode 1: the interpolated backing). Grid cells holding a pixel of clearly
// different hue are painted with the flat backing colour in both modes.

#include "ZorvThread.h"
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

// Samples the grid and learns which grid points show backing: 1, 0 when none does, -1 when a working
// buffer could not be had.
int lightingGridPhase(LightingGrid* grid);
// The sampling model: a record set up for the backing c as backing selection does, with an inner
// sphere of the given size; false when the synthetic colours had no buffer.
bool lightingPrepareKeyer(pixeli c, fixcoef* rec, int inner);
// Writes the simulated foreground (mode 0) or background (mode 1) into grid->dst over the rows
// firstRow..lastRow, on the calling thread or split in row bands over the worker threads. Both give
// the same bytes: a cell is painted when any pixel of it, in whatever band, flagged it.
void lightingApplyPhase(LightingGrid* grid, int mode);
// The threaded form answers false when a band did not complete.
bool lightingApplyPhaseThreaded(LightingGrid* grid, int mode);

struct LightingCellFlags;

// The apply phase's first pass on a band of rows: the simulated pixels, and the cells their
// dissimilar pixels flag (into the worker's own flags).
class phase_calculateGenerateSimulatedForeground_ZorvThread : public ZorvThread {
public:
    phase_calculateGenerateSimulatedForeground_ZorvThread(int index, int count, const LightingGrid& grid, int mode,
                                                          LightingCellFlags* flags);
    void* run() override;

    int mode;
    LightingGrid grid;

private:
    LightingCellFlags* m_flags;
};

// The pre-pass of the driver with the record's grid and inner size, mode 0 and 1. With dst null the
// grid colours go to gridOut, column by column (one per grid point). 1, or -1 as doAdjustLighting.
int generateAdjustLightingSimulatedFG(pixeli* src, pixeli* dst, int w, int h, fixcoef* rec, pixeli* gridOut);
int generateAdjustLightingSimulatedBG(pixeli* src, pixeli* dst, int w, int h, fixcoef* rec, pixeli* gridOut);
// Float forms over channels from 0 to maxval; gridOut is not used. 1, or -1 (dst untouched when a
// working buffer could not be had, not a lit image when a band failed).
int generateAdjustLightingSimulatedFG_Float(pixelf* src, pixelf* dst, int w, int h, fixcoef* rec, pixeli* gridOut,
                                            float maxval);
int generateAdjustLightingSimulatedBG_Float(pixelf* src, pixelf* dst, int w, int h, fixcoef* rec, pixeli* gridOut,
                                            float maxval);
// Mode 0 against a plate of the backing instead of the grid; no cells are painted. 1, or -1 when a
// band did not complete (dst is then not a lit image).
int generateDiffKeyBasedAdjustLightingSimulatedFG(pixeli* src, pixeli* plate, pixeli* dst, int w, int h,
                                                  const float backing[3]);

// How many pixels the outer grid rows and columns are moved into the image; kept within 0..10,
// process-wide, initially 5.
void setZorvantaAdjustLightingOuterGridBoundry(int pixels);
int getZorvantaAdjustLightingOuterGridBoundry();

namespace zorv_detail {

// The float pre-pass behind the float forms: src's channels are read as value·srcScale (the float
// driver's view of its caller's image, which stays as it was). false, with dst untouched, when a
// working buffer could not be had.
bool lightingFloat(const pixelf* src, float srcScale, pixelf* dst, int w, int h, fixcoef* rec, int mode, float maxval);

} // namespace zorv_detail
