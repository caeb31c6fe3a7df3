// SPDX-License-Identifier: GPL-2.0-or-later
// Which camera samples the webcam driver passes on: the camera runs at its
// own rate, the host asks for fewer frames. One state for the module: only
// the one camera in use feeds it, from its streaming thread.
#pragma once

#include <cstdint>

class SampleThinning {
 public:
  // Counts a sample; every 2 s or more it updates measuredRate to the
  // samples per second since the last update.
  void Measure(uint32_t nowMs, int32_t* measuredRate);
  // Whether to keep this sample at targetRate when the camera was opened
  // at cameraRate and measuredRate samples per second arrive. thinMode is
  // the driver's record of the mode in use.
  bool Keep(uint32_t nowMs, int32_t targetRate, int32_t cameraRate, int32_t measuredRate, int32_t* thinMode);

 private:
  bool CountedKeep(int32_t keepBelow);

  uint32_t sampleCount_ = 0;
  uint32_t measureStartMs_ = 0;
  bool measuring_ = false;
  int32_t thinCounter_ = 1;
  uint32_t lastDeliveryMs_ = 0;
  bool decided_ = false;
};

SampleThinning& ModuleSampleThinning();
