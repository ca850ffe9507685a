#pragma once

// Filters for the output image of the colour-cluster detection, where background pixels keep their
// colour and every other pixel is white: closing holes and growing the background into similar
// border pixels, an in-place median, and comparisons of colour triples. Images are 8-bit blue,
// green, red; a pixel is white when its first byte is 255.

#include "zorv_cluster.h"

#include <cstdint>

// Paints white pixels of mask surrounded by colour (and, when colour n is the most frequent, white
// border pixels whose source colour is of the same kind) with colours[n]. An n outside the list
// does nothing.
void FilterMask(const uint8_t* src, uint8_t* mask, int width, int height, int n, const RGBVal* colours, int count);
// Whether one of the pixel's neighbours inside the image is not white.
bool ExistNeibourhood(const uint8_t* image, int width, int height, int x, int y);
// In-place median over windows of kernelWidth x kernelHeight (rows and columns within half a
// kernel of each pixel), channel by channel; pixels whose window would leave the image, and
// kernels below 1, are left as they are.
void Median_linear_rect(uint8_t* image, int width, int height, int16_t kernelWidth, int16_t kernelHeight);

// -1 when a is greater, else 1: descending order, never 0.
int compareByte(uint8_t a, uint8_t b);
int comparebyUV(const uint8_t* a, const uint8_t* b);
int comparebyYUV(const uint8_t* a, const uint8_t* b);
// 1 below 0, else 0.
int sign(int v);
