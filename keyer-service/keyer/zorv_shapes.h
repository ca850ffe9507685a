#pragma once

// The render batch through which the driver's mask stage rasterises keyer shapes.

#include "fixcoef.h"

struct ShapeRenderBatch;

// A new batch for an image of width × height pixels.
ShapeRenderBatch* render_begin(double width, double height);
// Appends a shape (not copied); nothing unless both are non-null.
void render_addShape(ShapeRenderBatch* batch, ZorvantaShapeImpl* shape);
// Renders the batch's shapes into a 16-bit RGBA image; nothing for a null batch.
void render_RGBA16(ShapeRenderBatch* batch, pixeli* image, int width, int height, int rowBytes);
// Copies the box of everything rendered so far as x0, y0, x1, y1.
void getBoundingBox(ShapeRenderBatch* batch, int box[4]);
// Releases the batch, not its shapes; null is ignored.
void render_finish(ShapeRenderBatch* batch);
