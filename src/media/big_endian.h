// SPDX-License-Identifier: GPL-2.0-or-later
// Big-endian integers of 1 to 8 bytes, as FLV, AVCC and AMF write them.
#pragma once

#include <cstdint>

inline void WriteBigEndian(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
  }
}

inline uint64_t ReadBigEndian(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    value = (value << 8) | in[i];
  }
  return value;
}
