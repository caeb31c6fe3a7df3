// SPDX-License-Identifier: GPL-2.0-or-later
// Questions about windows of the host's display.
#pragma once

#include <cstdint>

#include "kavo/platform_types.h"

class IWindowQuery {
 public:
  virtual ~IWindowQuery() = default;
  // The window that stands for the whole screen (the root window).
  virtual WindowHandle DesktopWindow() = 0;
  // False for a handle that names no existing window; never an error.
  virtual bool IsWindow(WindowHandle window) = 0;
  // The window's outer rectangle (its border included) on the screen.
  virtual bool GetWindowRect(WindowHandle window, Rect* rect) = 0;
  // Turns a point on the screen into the window's own coordinates.
  virtual bool ScreenToClient(WindowHandle window, int32_t* x, int32_t* y) = 0;
};
