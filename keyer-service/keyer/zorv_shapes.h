#pragma once

// The render batch: the keyer shapes collected for one rendering into a 16-bit mask, and the box of
// everything rendered so far.

#include "ZorvantaShapeImpl.h"
#include "fixcoef.h"

#include <vector>

struct ShapeRenderBatch {
    std::vector<ZorvantaShapeImpl*> shapes;   // in the order added; not owned
    double width = 0;                         // image size in pixels
    double height = 0;
    int bbox[4] = {0, 0, -1, -1};             // inclusive x0, y0, x1, y1; x0 > x1 means empty
    bool complete = true;                     // false once a shape could not be added
};

// A new batch for an image of width × height pixels, or null when none can be made.
ShapeRenderBatch* render_begin(double width, double height);
// Appends a shape (not copied); nothing unless both are non-null.
void render_addShape(ShapeRenderBatch* batch, ZorvantaShapeImpl* shape);
// Renders the batch's shapes in order into a 16-bit RGBA image of the batch's size (rows of 4·width
// values, one after another); nothing for a null batch. width, height and rowBytes are not read.
// 1, or -1 when not every shape was rendered as asked (a null batch or image, a shape left out of
// the batch, a working buffer that could not be had): the shapes drawn so far stay drawn.
int render_RGBA16(ShapeRenderBatch* batch, pixeli* image, int width, int height, int rowBytes);
// Copies the box of everything rendered so far as x0, y0, x1, y1; nothing when box is null.
void getBoundingBox(ShapeRenderBatch* batch, int box[4]);
// Releases the batch, not its shapes; null is ignored.
void render_finish(ShapeRenderBatch* batch);
