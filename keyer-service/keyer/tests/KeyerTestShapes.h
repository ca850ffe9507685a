/*
 * Builds a shape from a list of points and hands it over in a ShapePtr, which gives it back
 * through freeShape when it goes out of scope.
 */
#pragma once

// Shapes for the keyer's tests, owned by the test.

#include "ZorvantaShapeImpl.h"

#include <initializer_list>
#include <memory>

struct ShapeFree {
    void operator()(ZorvantaShapeImpl* shape) const { freeShape(shape); }
};
using ShapePtr = std::unique_ptr<ZorvantaShapeImpl, ShapeFree>;

struct ShapePoint {
    float x, y;
    // How many times the point counts in the outline; 3 makes a sharp corner.
    int kind;
};

inline ShapePtr makeShape(std::initializer_list<ShapePoint> points, float alpha = 1, float blurRadius = 0,
                          bool inverted = false, int compMode = kZorvShapeAdd)
{
    ShapePtr shape(allocateShape());
    shape->alpha = alpha;
    shape->blurRadius = blurRadius;
    shape->inverted = inverted;
    shape->compMode = compMode;
    // The four arrays run in parallel, so a point has to add one entry to each of them.
    for (const ShapePoint& p : points) {
        shape->px.push_back(p.x);
        shape->py.push_back(p.y);
        shape->pointKind.push_back(p.kind);
        shape->pointMark.push_back(0);
    }
    return shape;
}

// A rectangle with sharp corners, in fractions of the image.
inline ShapePtr makeRectangle(float x0, float y0, float x1, float y1, float alpha = 1, float blurRadius = 0,
                              bool inverted = false, int compMode = kZorvShapeAdd)
{
    // The corners run round the rectangle in order; swapping two would make the outline cross
    // itself.
    return makeShape({{x0, y0, 3}, {x1, y0, 3}, {x1, y1, 3}, {x0, y1, 3}}, alpha, blurRadius, inverted, compMode);
}
