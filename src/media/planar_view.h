// SPDX-License-Identifier: GPL-2.0-or-later
// A picture shown or converted where it lies, without copying it first.
#pragma once

#include <cstdint>

// A 4:2:0 picture whose planes may lie anywhere: rows yStride and
// chromaStride bytes apart, and in a chroma row the samples chromaStep
// bytes apart (1 in planes of their own, 2 with Cb and Cr interleaved in
// adjacent bytes).
struct PlanarView {
  const uint8_t* y;
  int yStride;
  const uint8_t* cb;
  const uint8_t* cr;
  int chromaStride;
  int chromaStep;
  int width;
  int height;
};
