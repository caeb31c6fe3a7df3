// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop capture on Wayland desktops: a ScreenCast portal session and
// its PipeWire stream, opened once and kept until Release.
#pragma once

#include "platform/desktop_display.h"
#include "platform/portal/pipewire_screen_stream.h"
#include "platform/portal/portal_screen_cast.h"
#include "platform/portal/portal_screen_grabber.h"
#include "platform/portal/portal_window_query.h"
#include "platform/portal/restore_token_store.h"
#include "platform/x11/x11_connection.h"

class PortalDesktopDisplay : public IDesktopDisplay {
 public:
  PortalDesktopDisplay() : windows_(stream_, x11_, &lastError_), screen_(cast_, stream_, &lastError_) {}
  ~PortalDesktopDisplay() override { Release(); }

  bool Open() override;
  bool Prepare() override { return Open(); }
  void Release() override;
  IWindowQuery& Windows() override { return windows_; }
  IScreenGrabber& Screen() override { return screen_; }
  int32_t LastError() override { return lastError_; }
  bool SourceEnded() override;

 private:
  int32_t lastError_ = 0;
  bool open_ = false;
  bool endLogged_ = false;
  RestoreTokenStore tokens_;
  PortalScreenCast cast_;
  PipewireScreenStream stream_;
  X11Connection x11_;  // the host's windows are checked on XWayland
  PortalWindowQuery windows_;
  PortalScreenGrabber screen_;
};
