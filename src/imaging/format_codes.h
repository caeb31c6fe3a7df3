// SPDX-License-Identifier: GPL-2.0-or-later
// Names of the pixel layouts that travel through the module.
#pragma once

#include <cstdint>

enum FormatCode : int32_t {
  kFormatUnset = -1,
  kFormatIYUV = 0,
  kFormatI420 = 1,  // Y, Cr, Cb planes
  kFormatY422 = 2,
  kFormatY411 = 3,
  kFormatNoSubType = 4,
  kFormatY41P = 7,
  kFormatYUY2 = 8,  // Y0 Cb Y1 Cr
  kFormatYUYV = 9,  // same byte order as YUY2
  kFormatYVYU = 10,
  kFormatUYVY = 11,  // Cb Y0 Cr Y1
  kFormatYV12 = 12,  // Y, Cb, Cr planes: what the encoder takes
  kFormatRGB555 = 13,
  kFormatRGB565 = 14,
  kFormatRGB32 = 19,  // B G R x
  kFormatARGB32 = 20,
  kFormatRGB24 = 21,  // B G R: the working layout
  kFormatH264 = 24,   // an encoded access unit
  kFormatMJPG = 26,
};
