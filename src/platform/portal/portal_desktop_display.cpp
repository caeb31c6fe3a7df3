// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/portal/portal_desktop_display.h"

#include <cerrno>
#include <string>

#include "runtime/debug_log.h"

// Opens the portal session first, then the PipeWire stream on the node and descriptor it granted,
// and keeps both until Release. Once the cast has ended, Open fails with ENODEV until Release
// clears open_. The end is found by polling SourceEnded, which passes a closed session on to the
// stream as its end.
bool PortalDesktopDisplay::Open() {
  if (open_) {
    if (!SourceEnded()) {
      return true;
    }
    lastError_ = ENODEV;
    return false;
  }
  std::string token = tokens_.Load();
  ScreenCastStream granted;
  if (!cast_.Start(&token, &granted, &lastError_)) {
    return false;
  }
  // Each start hands out a new token; the old one is spent.
  tokens_.Save(token);
  if (!stream_.Start(granted.pipewireFd, granted.node, &lastError_)) {
    // stream_.Start has taken over the descriptor even on failure, so only the session is left to
    // close.
    cast_.Close();
    return false;
  }
  int32_t width = 0, height = 0;
  stream_.PictureSize(&width, &height);
  DebugLog("Portal ScreenCast: sharing PipeWire node %u, %dx%d", granted.node, width, height);
  open_ = true;
  endLogged_ = false;
  return true;
}

bool PortalDesktopDisplay::SourceEnded() {
  if (!open_) {
    return false;
  }
  if (cast_.Closed()) {
    stream_.MarkEnded("the portal closed the session");
  }
  std::string reason;
  if (!stream_.Ended(&reason)) {
    return false;
  }
  // Callers may poll this, so the reason is logged once per opening.
  if (!endLogged_) {
    DebugLog("Portal ScreenCast: the screen cast ended: %s", reason.c_str());
    endLogged_ = true;
  }
  lastError_ = ENODEV;
  return true;
}

void PortalDesktopDisplay::Release() {
  screen_.Release();
  stream_.Stop();
  cast_.Close();
  x11_.Close();
  open_ = false;
}

std::unique_ptr<IDesktopDisplay> CreatePortalDesktopDisplay() {
  return std::make_unique<PortalDesktopDisplay>();
}
