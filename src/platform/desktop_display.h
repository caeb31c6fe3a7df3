// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop capture's own connection to the display, and what it offers.
// Not thread-safe: its user serialises the calls.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/screen_grabber.h"
#include "platform/window_query.h"

class IDesktopDisplay {
 public:
  virtual ~IDesktopDisplay() = default;
  // Connects, or checks that the connection still works; a lost one is
  // reopened. Every other call connects first when needed.
  virtual bool Open() = 0;
  // Called when the capture is created: a source that asks the user (the
  // screen cast's dialog) does so here, so that a refusal is the create
  // call's error. Others connect when the capture starts.
  virtual bool Prepare() { return true; }
  // Drops the connection and everything made on it.
  virtual void Release() = 0;
  virtual IWindowQuery& Windows() = 0;
  virtual IScreenGrabber& Screen() = 0;
  // Why the last failing call failed: an X error code, or an errno value.
  virtual int32_t LastError() = 0;
  // True once the source has gone for good (the user stopped sharing, the
  // compositor went away): reopening would ask the user again.
  virtual bool SourceEnded() { return false; }
};

enum class GrabMethod {
  kSharedMemory,  // MIT-SHM when the server offers it, else plain requests
  kPlainRequests,
};

// The X11 implementation on the default display.
std::unique_ptr<IDesktopDisplay> CreateDesktopDisplay(GrabMethod method = GrabMethod::kSharedMemory);
// The ScreenCast portal and PipeWire (Wayland desktops).
std::unique_ptr<IDesktopDisplay> CreatePortalDesktopDisplay();
// The one of the two that the session calls for (see screen_source.h);
// logs which one and why.
std::unique_ptr<IDesktopDisplay> CreateScreenSourceDisplay();
