// SPDX-License-Identifier: GPL-2.0-or-later
#include "runtime/tick_count.h"

#include <ctime>

uint32_t GetTickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Fractions of a millisecond are dropped: 5 s and 1,999,999 ns give 5001.
  const uint64_t ms =
      static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  // Keeps the low 32 bits, so 4294967301 becomes 5.
  return static_cast<uint32_t>(ms);
}
