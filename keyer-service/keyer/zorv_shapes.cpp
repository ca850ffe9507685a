#include "zorv_shapes.h"

#include <new>

ShapeRenderBatch* render_begin(double width, double height)
{
    ShapeRenderBatch* batch = new (std::nothrow) ShapeRenderBatch;
    if (batch) {
        batch->width = width;
        batch->height = height;
    }
    return batch;
}

void render_addShape(ShapeRenderBatch* batch, ZorvantaShapeImpl* shape)
{
    if (!batch || !shape)
        return;
    try {
        batch->shapes.push_back(shape);
    } catch (...) {
        batch->complete = false;   // no room: the shape is left out of this rendering
    }
}

void getBoundingBox(ShapeRenderBatch* batch, int box[4])
{
    if (!box)
        return;
    static constexpr int kEmpty[4] = {0, 0, -1, -1};   // a batch that could not be made rendered nothing
    for (int i = 0; i < 4; ++i)
        box[i] = batch ? batch->bbox[i] : kEmpty[i];
}

void render_finish(ShapeRenderBatch* batch)
{
    delete batch;
}
