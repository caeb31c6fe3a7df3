// SPDX-License-Identifier: GPL-2.0-or-later
// Windows as the screen cast sees them: the host's handles are still X11
// (XWayland) windows and are checked there, but the region is measured in
// the stream's coordinates, whatever window the host names.
#pragma once

#include "platform/portal/pipewire_screen_stream.h"
#include "platform/window_query.h"
#include "platform/x11/x11_window_query.h"

class PortalWindowQuery : public IWindowQuery {
 public:
  PortalWindowQuery(PipewireScreenStream& stream, X11Connection& connection, int32_t* lastError)
      : stream_(stream), x11_(connection, lastError) {}

  WindowHandle DesktopWindow() override { return x11_.DesktopWindow(); }
  bool IsWindow(WindowHandle window) override { return x11_.IsWindow(window); }
  bool GetWindowRect(WindowHandle window, Rect* rect) override;
  bool ScreenToClient(WindowHandle, int32_t*, int32_t*) override { return true; }

 private:
  PipewireScreenStream& stream_;
  X11WindowQuery x11_;
};
