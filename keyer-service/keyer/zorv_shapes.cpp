#include "zorv_shapes.h"

// Shapes and their rasteriser arrive with the shape work. Until then no batch can be made: every
// operation takes its null-batch path, so a shape stage renders nothing into the mask.

ShapeRenderBatch* render_begin(double, double)
{
    return nullptr;
}

void render_addShape(ShapeRenderBatch*, ZorvantaShapeImpl*)
{
}

void render_RGBA16(ShapeRenderBatch*, pixeli*, int, int, int)
{
}

void getBoundingBox(ShapeRenderBatch* batch, int box[4])
{
    if (!batch && box) {
        box[0] = box[1] = 0;
        box[2] = box[3] = -1;
    }
}

void render_finish(ShapeRenderBatch*)
{
}
