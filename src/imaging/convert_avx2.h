// SPDX-License-Identifier: GPL-2.0-or-later
// AVX2 versions of the two conversions that run on every frame. They give
// exactly the bytes of BGR24ToPlanarScalar and PlanarToBGR24Scalar
// (pixel_conversions.h), with the same row order and odd-size rules, and
// never touch memory outside the pictures. Call them only when
// Avx2Supported() is true.
#pragma once

#include <cstdint>

bool Avx2Supported();

// Needs no scratch: each row pair's chroma is averaged in registers.
void BGR24ToPlanarAVX2(const uint8_t* bgr, uint8_t* y, uint8_t* cb, uint8_t* cr, int width, int height);
void PlanarToBGR24AVX2(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* bgr, int width,
                       int height);
