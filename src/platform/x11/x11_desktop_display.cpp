// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/x11/x11_desktop_display.h"

// Opens and closes the display connection on behalf of the screen grabber and window query that
// use it.
bool X11DesktopDisplay::Open() {
  int error = 0;
  if (connection_.display() && connection_.IsBroken()) {
    // The grabber lets go of the broken connection before Open replaces it.
    Release();
  }
  if (!connection_.Open(&error)) {
    lastError_ = error;
    return false;
  }
  return true;
}

void X11DesktopDisplay::Release() {
  // Goes first, while the connection the grabber refers to still exists.
  screen_.Release();
  connection_.Close();
}

std::unique_ptr<IDesktopDisplay> CreateDesktopDisplay(GrabMethod method) {
  return std::make_unique<X11DesktopDisplay>(method);
}
