// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "platform/window_query.h"
#include "platform/x11/x11_connection.h"

class X11WindowQuery : public IWindowQuery {
 public:
  // Failing calls leave their X error code (or errno) in *lastError.
  X11WindowQuery(X11Connection& connection, int32_t* lastError)
      : connection_(connection), lastError_(lastError) {}

  WindowHandle DesktopWindow() override;
  bool IsWindow(WindowHandle window) override;
  bool GetWindowRect(WindowHandle window, Rect* rect) override;
  bool ScreenToClient(WindowHandle window, int32_t* x, int32_t* y) override;

 private:
  Display* Connected();

  X11Connection& connection_;
  int32_t* lastError_;
};
