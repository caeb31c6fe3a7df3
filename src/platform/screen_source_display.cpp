// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/desktop_display.h"
#include "platform/screen_source.h"
#include "runtime/debug_log.h"

// Creates the desktop display for the source that ChooseScreenSource picks, after logging that
// choice with its reason; the caller owns the result.
std::unique_ptr<IDesktopDisplay> CreateScreenSourceDisplay() {
  std::string why;
  const ScreenSource source = ChooseScreenSource(&why);
  DebugLog("Desktop capture: %s (%s)", ScreenSourceName(source), why.c_str());
  return source == ScreenSource::kPortal ? CreatePortalDesktopDisplay() : CreateDesktopDisplay();
}
