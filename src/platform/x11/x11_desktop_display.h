// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "platform/desktop_display.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_screen_grabber.h"
#include "platform/x11/x11_window_query.h"

// Bundles one X11 connection with the window query and screen grabber that work on it. Both get a
// reference to the connection and a pointer to lastError_, so a failure in either can be read
// through LastError.
class X11DesktopDisplay : public IDesktopDisplay {
 public:
  explicit X11DesktopDisplay(GrabMethod method)
      : windows_(connection_, &lastError_),
        screen_(connection_, &lastError_, method == GrabMethod::kSharedMemory) {}
  ~X11DesktopDisplay() override { Release(); }

  bool Open() override;
  void Release() override;
  IWindowQuery& Windows() override { return windows_; }
  IScreenGrabber& Screen() override { return screen_; }
  int32_t LastError() override { return lastError_; }

 private:
  // Declared with connection_ ahead of its users, so both outlive them at destruction.
  int32_t lastError_ = 0;
  X11Connection connection_;
  X11WindowQuery windows_;
  X11ScreenGrabber screen_;
};
