// SPDX-License-Identifier: GPL-2.0-or-later
// The one channel through which every part of the module reports to the
// video core: status events, and captured data from the drivers.
#pragma once

#include <cstdint>

class CStreamNotify {
 public:
  virtual ~CStreamNotify() = default;
  // b and c may carry an address (see the event table in kavo/events.h).
  virtual void OnNotify(int32_t type, int32_t a, intptr_t b, intptr_t c) = 0;
  // type 1: a VideoFrame, 16: an AudioBlock. The caller clears *stopFlag
  // before the call; the receiver sets it to 1 when it wants no more data.
  virtual void OnStreamData(int32_t type, const void* source, void* record, int32_t reserved,
                            uint8_t* stopFlag) = 0;
};
