// SPDX-License-Identifier: GPL-2.0-or-later
#include "device_id.h"

#include <cstring>

#include "audio_engine.h"

namespace audio_engine {

// Turns source names into identifiers and recognises the two reserved ones by comparing all 16
// bytes.
DeviceId DeviceIdForSourceName(const std::string& sourceName) {
  using Uint128 = unsigned __int128;
  const Uint128 offsetBasis = (Uint128{0x6c62272e07bb0142ULL} << 64) | 0x62b821756295c58dULL;
  const Uint128 prime = (Uint128{1} << 88) | 0x13b;
  Uint128 hash = offsetBasis;
  // Unsigned, because a negative char would sign-extend and disturb the upper hash bits.
  for (unsigned char byte : sourceName) {
    hash ^= byte;
    // Overflow wraps modulo 2^128, as FNV-1a requires.
    hash *= prime;
  }
  DeviceId id{};
  for (int i = 15; i >= 0; --i) {
    id[i] = static_cast<uint8_t>(hash & 0xff);
    hash >>= 8;
  }
  return id;
}

bool IsDefaultSourceId(const uint8_t id[16]) {
  static const uint8_t zeros[16] = {};
  return memcmp(id, zeros, 16) == 0;
}

bool IsTestToneId(const uint8_t id[16]) { return memcmp(id, kAudioTestToneId, 16) == 0; }

}  // namespace audio_engine
