// SPDX-License-Identifier: GPL-2.0-or-later
// The camera pixel formats the module knows, as V4L2 four-character codes,
// each with its format code. The order is a preference: the webcam driver
// tries the rows in this order when no exact format is offered.
#pragma once

#include <cstdint>

// The code V4L2 builds from four characters (first character lowest).
constexpr uint32_t FourCharCode(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

struct MediaTypeRow {
  uint32_t fourcc;
  int32_t format;
};

inline constexpr int kMediaTypeCount = 16;
extern const MediaTypeRow kMediaTypeTable[kMediaTypeCount];

// The format code of the first row with that code, or -1.
int32_t LookupMediaType(uint32_t fourcc);
