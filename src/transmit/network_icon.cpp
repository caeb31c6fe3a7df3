// SPDX-License-Identifier: GPL-2.0-or-later
#include "transmit/network_icon.h"

// Grades a queue length against falling thresholds, so 80 to 159 gives 1; Update stores the level
// and restarts the interval, which an ignored report does not.
int32_t NetworkIcon::LevelFor(int32_t queueLength) {
  if (queueLength >= 160) {
    return 0;
  }
  if (queueLength >= 80) {
    return 1;
  }
  if (queueLength >= 20) {
    return 2;
  }
  return 3;
}

void NetworkIcon::Update(int32_t queueLength, uint32_t now) {
  if (!force_ && now - lastUpdate_ < kUpdateIntervalMs) {
    return;
  }
  level_ = LevelFor(queueLength);
  lastUpdate_ = now;
  force_ = false;
}
