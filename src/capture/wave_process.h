// SPDX-License-Identifier: GPL-2.0-or-later
// The level of a block of 16-bit PCM for the preview's level bars.
#pragma once

#include <cstdint>

class WaveProcess {
 public:
  // Created on first use; keeps no state.
  static WaveProcess& Instance();
  virtual ~WaveProcess() = default;

  // 0 to 21 from the peak of the first channel of interleaved stereo
  // (every other sample): silence gives 11, a full-scale peak 21, a block
  // without samples 0.
  int32_t Level(const uint8_t* samples, int32_t byteLength) const;
};
