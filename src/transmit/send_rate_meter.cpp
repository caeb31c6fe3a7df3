// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/send_rate_meter.h"

#include <cmath>

// Sums bytes over a window and turns them into a rate when it closes.
void SendRateMeter::Restart(uint32_t now) {
  bytes_ = 0;
  windowStart_ = now;
}

std::optional<int32_t> SendRateMeter::Add(uint32_t bodyBytes, uint32_t now) {
  bytes_ += bodyBytes;
  const uint32_t elapsed = now - windowStart_;
  if (elapsed < kWindowMs) {
    return std::nullopt;
  }
  // 500000 bytes in 2000 ms are 4000000 bits, giving 1953.
  const uint32_t bits = bytes_ * 8u;
  const double rate = std::floor(bits / (elapsed / 1000.0) / 1024.0 + 0.5);
  Restart(now);
  return static_cast<int32_t>(rate);
}
