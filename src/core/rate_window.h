// SPDX-License-Identifier: GPL-2.0-or-later
// Rates measured over windows of at least three seconds.
#pragma once

#include <cstdint>

inline constexpr uint32_t kRateWindowMs = 3000;

// Frames per second entering the pipeline.
class InputRateWindow {
 public:
  // Counts a frame; when the window closes, *rate gets the rounded rate and
  // true is returned (the closing frame is not counted).
  bool Count(uint32_t now, int32_t* rate);

 private:
  uint32_t start_ = 0;
  int32_t count_ = 0;
};

// Encoded kbit/s.
class ByteRateWindow {
 public:
  bool Add(uint32_t now, int32_t bytes, int32_t* rateKbps);

 private:
  uint32_t start_ = 0;
  uint32_t sum_ = 0;
};
