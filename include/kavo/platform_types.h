// SPDX-License-Identifier: GPL-2.0-or-later
// Plain types that stand where the host-facing records used Windows types.
#pragma once

#include <cstdint>

#define KAVO_API __attribute__((visibility("default")))

// An X11 window id; 0 means no window.
using WindowHandle = uintptr_t;

struct Rect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};
static_assert(sizeof(Rect) == 16);

// Field order of the Windows calendar record, so hosts can port code as is.
struct SystemTime {
  uint16_t year;
  uint16_t month;
  uint16_t dayOfWeek;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
static_assert(sizeof(SystemTime) == 16);
