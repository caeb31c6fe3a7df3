// SPDX-License-Identifier: GPL-2.0-or-later
// Local time shifted by the host's time base; the capture time of every
// media packet.
#pragma once

#include <cstdint>

#include "kavo/platform_types.h"

void SetTimeBase(int64_t offsetMs);
int64_t GetTimeBase();

// The plain local time.
void GetLocalTime(SystemTime* out);
// The local time shifted by the time base.
void GetSyncTime(SystemTime* out);
// The same, from a given wall-clock instant (microseconds since 1970).
void GetSyncTimeAt(int64_t unixMicroseconds, int64_t baseMs, SystemTime* out);
