// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <functional>

// Monotonic milliseconds, wrapping at 2^32 like the tick counts that the
// module's intervals are written for: always compare by unsigned difference.
uint32_t GetTickCount();

// Where a component reads the time; tests hand in a clock of their own.
using TickSource = std::function<uint32_t()>;
