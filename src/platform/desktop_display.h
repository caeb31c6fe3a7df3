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
  // Drops the connection and everything made on it.
  virtual void Release() = 0;
  virtual IWindowQuery& Windows() = 0;
  virtual IScreenGrabber& Screen() = 0;
  // Why the last failing call failed: an X error code, or an errno value.
  virtual int32_t LastError() = 0;
};

enum class GrabMethod {
  kSharedMemory,  // MIT-SHM when the server offers it, else plain requests
  kPlainRequests,
};

// The X11 implementation on the default display.
std::unique_ptr<IDesktopDisplay> CreateDesktopDisplay(GrabMethod method = GrabMethod::kSharedMemory);
