#pragma once

// Keyer shapes: closed outlines laid over the image in coordinates relative to its size, with an
// opacity, a soft edge, an optional inversion and a rule for combining each with the shapes before
// it. The outline is the closed uniform cubic B-spline of the points, each repeated by its
// multiplicity: 1 a smooth control point, 2 pulled closer, 3 a sharp corner on the outline.

#include <cstdint>
#include <cstdio>
#include <vector>

// Composite modes of a shape; any other value acts as kZorvShapeAdd.
inline constexpr int kZorvShapeAdd = 0;
inline constexpr int kZorvShapeSubtract = 1;
inline constexpr int kZorvShapeMinimum = 2;
inline constexpr int kZorvShapeMaximum = 3;

// The most points a shape read from text may have; a larger count is refused before anything is
// allocated. Shapes drawn by an operator have tens or hundreds.
inline constexpr int kZorvMaxShapePoints = 10000;

struct ZorvantaShapeImpl {
    bool inverted = false;
    float alpha = 0;
    float blurRadius = 0;              // tenths of the image width
    std::vector<float> px;             // fractions of the image width
    std::vector<float> py;             // fractions of the image height, 0 at the first row
    std::vector<int32_t> pointKind;    // multiplicity 1, 2 or 3
    std::vector<char> pointMark;       // one per point, always false; copied, never saved
    int32_t compMode = kZorvShapeAdd;
};

ZorvantaShapeImpl* allocateShape();
void freeShape(ZorvantaShapeImpl* shape);
// The destination becomes a full copy of the source; nothing unless both are given.
void copyShape(ZorvantaShapeImpl* source, ZorvantaShapeImpl* destination);
// *result becomes from, with the opacity blended as from·t + to·(1 − t), and the point positions
// too when both have as many points. Nothing unless from, to and *result are all given.
void animateShape(ZorvantaShapeImpl* from, ZorvantaShapeImpl* to, float t, ZorvantaShapeImpl** result);

int isInverted(ZorvantaShapeImpl* shape);
void setInverted(ZorvantaShapeImpl* shape, int inverted);
float getAlpha(ZorvantaShapeImpl* shape);
void setAlpha(ZorvantaShapeImpl* shape, float alpha);
float getBlurRadius(ZorvantaShapeImpl* shape);
void setBlurRadius(ZorvantaShapeImpl* shape, float blurRadius);
int getCompMode(ZorvantaShapeImpl* shape);
void setCompMode(ZorvantaShapeImpl* shape, int compMode);
int getNumPoints(ZorvantaShapeImpl* shape);
// Cuts every list to n entries or extends it with points (0, 0) of multiplicity 0, which the caller
// sets with addPoint before the shape is rendered.
void setNumPoints(ZorvantaShapeImpl* shape, int n);
// The point's position and whether its multiplicity is other than 1; an index outside the points
// writes nothing.
void getPoint(ZorvantaShapeImpl* shape, int index, float* x, float* y, bool* corner);
// Replaces point index (keeping its mark), or appends when index is not a point's; multiplicity 3
// with corner set, else 1.
void addPoint(ZorvantaShapeImpl* shape, int index, bool corner, float x, float y);

// The text form: inverted, alpha, blurRadius, compMode and the point count, one a line, then one
// line "x y multiplicity" per point. Numbers are written in the C locale.
void saveShape(ZorvantaShapeImpl* shape, FILE* stream);
// Reads exactly that form. Null when the text ends early, has no points, has more than
// kZorvMaxShapePoints, or holds a line that is not read whole as its numbers; a negative count gives
// a shape with no points.
ZorvantaShapeImpl* loadShape(FILE* stream);
