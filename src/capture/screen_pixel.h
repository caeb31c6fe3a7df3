// SPDX-License-Identifier: GPL-2.0-or-later
// Reading and writing one pixel of a grabbed screen picture, by screen
// format code (19: B G R x, 21: B G R, 14: 5-6-5, 13: 5-5-5, both 16-bit
// little-endian). The 16-bit channels are widened without replicating
// their high bits, as the 5-5-5 decoding always did.
#pragma once

#include <cstdint>

#include "imaging/format_codes.h"

struct Bgr {
  uint8_t b;
  uint8_t g;
  uint8_t r;
};

inline bool IsScreenFormat(int32_t format) {
  return format == kFormatRGB32 || format == kFormatRGB24 || format == kFormatRGB565 ||
         format == kFormatRGB555;
}

inline int ScreenBytesPerPixel(int32_t format) {
  return format == kFormatRGB32 ? 4 : format == kFormatRGB24 ? 3 : 2;
}

template <int32_t Format>
inline Bgr LoadPixel(const uint8_t* p) {
  if constexpr (Format == kFormatRGB32 || Format == kFormatRGB24) {
    return {p[0], p[1], p[2]};
  } else {
    const unsigned v = p[0] | p[1] << 8;
    if constexpr (Format == kFormatRGB565) {
      return {uint8_t((v << 3) & 0xf8), uint8_t((v >> 3) & 0xfc), uint8_t((v >> 8) & 0xf8)};
    } else {
      return {uint8_t((v << 3) & 0xf8), uint8_t((v >> 2) & 0xf8), uint8_t((v >> 7) & 0xf8)};
    }
  }
}

template <int32_t Format>
inline void StorePixel(uint8_t* p, Bgr c) {
  if constexpr (Format == kFormatRGB32 || Format == kFormatRGB24) {
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  } else {
    unsigned v;
    if constexpr (Format == kFormatRGB565) {
      v = (c.r >> 3) << 11 | (c.g >> 2) << 5 | c.b >> 3;
    } else {
      v = (c.r >> 3) << 10 | (c.g >> 3) << 5 | c.b >> 3;
    }
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
}

// Calls f.template operator()<Format>() for a screen format; false for a
// format that is not one.
template <typename F>
inline bool DispatchScreenFormat(int32_t format, F&& f) {
  switch (format) {
    case kFormatRGB32:
      f.template operator()<kFormatRGB32>();
      return true;
    case kFormatRGB24:
      f.template operator()<kFormatRGB24>();
      return true;
    case kFormatRGB565:
      f.template operator()<kFormatRGB565>();
      return true;
    case kFormatRGB555:
      f.template operator()<kFormatRGB555>();
      return true;
    default:
      return false;
  }
}
