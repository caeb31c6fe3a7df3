// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

// Monotonic milliseconds, wrapping at 2^32 like the tick counts that the
// module's intervals are written for: always compare by unsigned difference.
uint32_t GetTickCount();
