// SPDX-License-Identifier: GPL-2.0-or-later
// The level of the on-screen network icon, from the queue length the send
// queue reports: 3 for a short queue, 0 for the worst band.
#pragma once

#include <atomic>
#include <cstdint>

class NetworkIcon {
 public:
  // What the icon shows until the first update (drawn like level 3).
  static constexpr int32_t kNoLevel = 250;
  static constexpr uint32_t kUpdateIntervalMs = 5000;

  static int32_t LevelFor(int32_t queueLength);

  // The first report updates at once; later ones at most every 5 s.
  void Update(int32_t queueLength, uint32_t now);
  int32_t Level() const { return level_.load(); }

 private:
  std::atomic<int32_t> level_{kNoLevel};
  bool force_ = true;
  uint32_t lastUpdate_ = 0;
};
