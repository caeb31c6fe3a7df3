// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/rate_window.h"

#include <cmath>

// Both counters open a window at their first call, add up, and at the first call at least
// kRateWindowMs later hand out a rounded rate over the time that really passed, then start afresh.
bool InputRateWindow::Count(uint32_t now, int32_t* rate) {
  if (start_ == 0) {
    start_ = now;
  }
  // Unsigned subtraction stays right when the millisecond clock wraps round.
  const uint32_t elapsed = now - start_;
  if (elapsed < kRateWindowMs) {
    ++count_;
    return false;
  }
  *rate = static_cast<int32_t>(std::floor(count_ / (elapsed / 1000.0) + 0.5));
  count_ = 0;
  start_ = now;
  return true;
}

bool ByteRateWindow::Add(uint32_t now, int32_t bytes, int32_t* rateKbps) {
  if (start_ == 0) {
    start_ = now;
  }
  sum_ += static_cast<uint32_t>(bytes);
  const uint32_t elapsed = now - start_;
  if (elapsed < kRateWindowMs) {
    return false;
  }
  const uint32_t bits = sum_ * 8u;
  *rateKbps = static_cast<int32_t>(std::floor(bits / (elapsed / 1000.0) / 1024.0 + 0.5));
  sum_ = 0;
  start_ = now;
  return true;
}
