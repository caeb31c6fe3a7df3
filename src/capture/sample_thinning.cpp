// SPDX-License-Identifier: GPL-2.0-or-later
#include "capture/sample_thinning.h"

namespace {

// Drops camera samples so that roughly the wanted number per second remains. Measure counts the
// samples it is given and reports their rate, which the caller hands back to Keep; Keep then thins
// by counting samples or, where no simple ratio fits, by elapsed time. The counter and the clock
// are shared state without a lock, so calls must come from one thread.
constexpr uint32_t kMeasureSpanMs = 2000;

int32_t ThinModeFor(int32_t measured, int32_t target) {
  if (measured - target <= 1) {
    return 0;
  }
  if (target > 0 && measured % target == 0) {
    return measured / target;
  }
  if (measured == 25) {
    return target == 15 ? 2 : -1;
  }
  return measured == 15 ? 3 : -1;
}

int32_t Distance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

}  // namespace

void SampleThinning::Measure(uint32_t nowMs, int32_t* measuredRate) {
  if (!measuring_) {
    measuring_ = true;
    measureStartMs_ = nowMs;
  }
  ++sampleCount_;
  // Unsigned subtraction stays right when the millisecond counter wraps to zero.
  const uint32_t elapsedMs = nowMs - measureStartMs_;
  if (elapsedMs >= kMeasureSpanMs) {
    *measuredRate = static_cast<int32_t>(sampleCount_ / (elapsedMs / 1000.0) + 0.5);
    measureStartMs_ = nowMs;
    sampleCount_ = 0;
  }
}

// Keeps while the counter is below keepBelow; past it the counter starts
// again at 1 and the sample is dropped.
bool SampleThinning::CountedKeep(int32_t keepBelow) {
  // With keepBelow 3 the counter runs 1, 2, 3: keep, keep, drop, which turns 15 samples per second
  // into 10.
  const int32_t count = thinCounter_++;
  if (count < keepBelow) {
    return true;
  }
  thinCounter_ = 1;
  return false;
}

bool SampleThinning::Keep(uint32_t nowMs, int32_t targetRate, int32_t cameraRate, int32_t measuredRate,
                          int32_t* thinMode) {
  *thinMode = ThinModeFor(measuredRate, targetRate);
  if (*thinMode == 0 || Distance(targetRate, measuredRate) <= 1 || targetRate >= measuredRate) {
    return true;
  }
  if (!decided_) {
    decided_ = true;
    lastDeliveryMs_ = nowMs;
  }
  if (cameraRate == 30) {
    if (targetRate <= 10) {
      *thinMode = 1;
      const int32_t count = thinCounter_++;
      if (count >= 2) {
        thinCounter_ = 0;
        return true;  // one in three
      }
      return false;
    }
    if (targetRate < 15) {
      return true;
    }
    *thinMode = 2;
    return CountedKeep(2);  // one in two
  }
  if (*thinMode > 0) {
    return CountedKeep(*thinMode);  // drops one in thinMode
  }
  // The 5 ms of slack let slightly early samples through: at target 12 the wait is 78 ms, so
  // samples 40 ms apart pass at 80 ms instead of 120.
  if (nowMs - lastDeliveryMs_ >= static_cast<uint32_t>(1000 / targetRate - 5)) {
    lastDeliveryMs_ = nowMs;
    return true;
  }
  return false;
}

SampleThinning& ModuleSampleThinning() {
  static SampleThinning thinning;
  return thinning;
}
