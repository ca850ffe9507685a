#include "zorv_lighting.h"

// The grid and apply phases arrive with the lighting simulation. Until then the grid phase finds no
// backing sample, so the pre-pass stops after copying the source: the lighting copy equals the
// foreground and keying is unchanged.

bool lightingGridPhase(LightingGrid*)
{
    return false;
}

void lightingApplyPhase(LightingGrid*, int)
{
}

void lightingApplyPhaseThreaded(LightingGrid*, int)
{
}
