// SPDX-License-Identifier: GPL-2.0-or-later
// AVX2 versions of the two conversions that run on every frame. They give
// exactly the bytes of BGR24ToPlanarScalar and PlanarToBGR24Scalar
// (pixel_conversions.h), with the same row order and odd-size rules, and
// never touch memory outside the pictures. Call them only when
// Avx2Supported() is true.
#pragma once

#include <cstdint>

#include "media/planar_view.h"

bool Avx2Supported();

// Needs no scratch: each row pair's chroma is averaged in registers.
void BGR24ToPlanarAVX2(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, int width, int height);
// Reads the picture where it lies; a chroma step of 2 must be Cb and Cr
// interleaved in adjacent bytes. bottomUp: the rows as PlanarToBGR24Scalar
// writes them, else top row first.
void PlanarToBGR24AVX2(const PlanarView& picture, uint8_t* bgr, bool bottomUp);
// The sampled conversion of PlanarToBGR24Sampled (pixel_conversions.h), for
// an output at most kMaxSampledWidth wide; any chroma step.
inline constexpr int kMaxSampledWidth = 2048;
void PlanarToBGR24SampledAVX2(const PlanarView& picture, uint8_t* bgr, int outWidth, int outHeight);
