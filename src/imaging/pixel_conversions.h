// SPDX-License-Identifier: GPL-2.0-or-later
// The plain conversions between pixel layouts, table-driven and one pixel at
// a time: the fallback on processors without the vector kernels and the
// reference those kernels must match bit for bit. They check nothing: the
// callers (img_convert_ex) have checked the pointers and sizes.
//
// Row order: BGR24ToPlanar and the packed conversions keep the rows in their
// order; PlanarToBGR24 writes source row r to row height - 1 - r, so its
// result is bottom row first and callers flip it when they need top first.
#pragma once

#include <cstdint>

#include "imaging/planar_layout.h"

// Y into y (width x height), the block averages of Cb and Cr into cb and cr;
// cbFull and crFull (width x height each) hold the per-pixel values first.
void BGR24ToPlanarScalar(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, uint8_t* cbFull,
                         uint8_t* crFull, int width, int height);
// A pixel in the last odd column or row takes the chroma of its neighbouring
// block; a picture one pixel wide or high has no chroma and comes out grey.
// bottomUp: source row r to row height - 1 - r, as the header says; else
// top row first.
void PlanarToBGR24Scalar(const PlanarView& picture, uint8_t* bgr, bool bottomUp);
// The same conversion resampled to outWidth x outHeight, top row first:
// output pixel (x, r) is source pixel (x * width / outWidth, r * height /
// outHeight), the one a nearest-neighbour stretch of the whole conversion
// would show there. Costs the output's pixels, not the source's, and reads
// the picture where it lies.
void PlanarToBGR24Sampled(const PlanarView& picture, uint8_t* bgr, int outWidth, int outHeight);

void RGB32ToBGR24(const uint8_t* source, uint8_t* bgr, int width, int height);
void RGB555ToBGR24(const uint8_t* source, uint8_t* bgr, int width, int height);
void RGB565ToBGR24(const uint8_t* source, uint8_t* bgr, int width, int height);

// Positions of the four bytes of a packed 4:2:2 pixel pair.
struct PackedYUVOrder {
  int y0;
  int cb;
  int y1;
  int cr;
};
inline constexpr PackedYUVOrder kOrderYUY2{0, 1, 2, 3};
inline constexpr PackedYUVOrder kOrderUYVY{1, 0, 3, 2};

// Chroma from the upper row of each row pair only; an odd last row or
// column is left out.
void PackedYUVToPlanar(const uint8_t* source, uint8_t* planar, int width, int height, PackedYUVOrder order);

// Code 1 to code 12: the Y plane copied, the two chroma planes exchanged.
void SwapChromaPlanes(const uint8_t* source, uint8_t* planar, int width, int height);
