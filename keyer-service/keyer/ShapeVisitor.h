#pragma once

// What a keyer shape's outline is sent to: the rasteriser, or anything else that draws outlines.

#include "ZorvantaShapeImpl.h"

class ShapeVisitor {
public:
    // A new shape: empty outline, not inverted, alpha 1.
    virtual void beginShape() = 0;
    // x, y as fractions of the image width and height: the first vertex moves, each later one draws.
    virtual void addVertex(double x, double y) = 0;
    // A cubic Bézier segment from (x0, y0) over (x1, y1) and (x2, y2) to (x3, y3), in fractions,
    // joined to the outline.
    virtual void addCurve(double x0, double y0, double x1, double y1, double x2, double y2, double x3,
                          double y3) = 0;
    // Draws the current shape, softened by blur pixels, and combines it by compMode.
    virtual void endShape(int blur, int compMode) = 0;
    // The current shape covers the outside of its outline.
    virtual void invertShape() = 0;
    virtual void setShapeAlpha(float alpha) = 0;

protected:
    ~ShapeVisitor() = default;   // visitors are never deleted through this interface
};

// Sends a shape's outline as addCurve calls: the closed uniform cubic B-spline of its points, each
// repeated by its multiplicity (limited to 1..3), one segment per repeated point. A shape with fewer
// than three points sends nothing.
void acceptZorvantaShapeVisitor(ZorvantaShapeImpl* shape, ShapeVisitor* visitor);
