// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/wave_process.h"

#include <algorithm>
#include <cstring>

// Reduces a block of samples to the highest signed value of one channel and scales that to a small
// level; negative peaks do not count.
WaveProcess& WaveProcess::Instance() {
  static WaveProcess instance;
  return instance;
}

int32_t WaveProcess::Level(const uint8_t* samples, int32_t byteLength) const {
  int32_t maximum = -32767;
  const int32_t sampleCount = samples != nullptr && byteLength > 0 ? byteLength / 2 : 0;
  for (int32_t index = 0; index < sampleCount; index += 2) {
    int16_t sample;
    memcpy(&sample, samples + index * 2, sizeof(sample));
    maximum = std::max<int32_t>(maximum, sample);
  }
  // Silence gives 32768 * 22 >> 16 = 11; without samples the start value gives 22 >> 16 = 0.
  return ((maximum + 32768) * 22) >> 16;
}
